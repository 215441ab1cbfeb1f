/*
 * Builds the per-device FFT plan records and uploads them. The host tables of one axis length
 * (twiddles in the read order of the stages, and bit-reversal swap pairs) are computed once and
 * copied into one device block per axis; the X size also owns a square work buffer and the
 * transpose tile pairs. Init_Gpu_Fft_Plans first reallocates the blocks of each selectable device
 * whose sizes differ. MakeAxisTables and MakeTilePairs then fill those blocks, finding them by
 * their recorded size. PlanError carries the first failure across all these steps.
 */
#include "havrel/gpu/fft_plans.h"

#include <algorithm>
#include <cmath>

#include "havrel/gpu/kernel_launch.h"

namespace {

// Keeps the first failure of a build and logs every failed call.
struct PlanError {
    gpuError_t first = gpuSuccess;
    bool Check(const char* call, gpuError_t e)
    {
        if (e == gpuSuccess)
            return true;
        CheckGpuCall("FFT plans", call, e);
        if (first == gpuSuccess)
            first = e;
        return false;
    }
};

// Gives the smallest b with 2^b ≥ n, which is exact for the power-of-two sizes accepted here; 1024
// gives 10.
int Log2(int n)
{
    int b = 0;
    while ((1 << b) < n)
        ++b;
    return b;
}

// Reverses the low `bits` bits of v and drops the higher ones; v = 1 over 3 bits gives 4 (001 →
// 100).
unsigned ReverseBits(unsigned v, int bits)
{
    unsigned r = 0;
    for (int i = 0; i < bits; ++i) {
        r = (r << 1) | (v & 1u);
        v >>= 1;
    }
    return r;
}

bool Selectable(int d) { return gpuSetDevice(d) == gpuSuccess; }

int DeviceCount(const GpuDeviceTable& t)
{
    return std::min<int>(t.deviceCount, static_cast<int>(t.fftPlans.size()));
}

// Holds references into one plan's fields for one axis, so the same helpers serve X and Y; writing
// a member writes the plan itself.
struct AxisBlock {
    float*& cos;
    float*& sin;
    int32_t*& swapTo;
    int32_t*& swapFrom;
    int32_t& size;
    int32_t& log2n;
    int32_t& swapCount;
};
AxisBlock XBlock(GpuFftPlan& p) { return {p.cosX, p.sinX, p.swapToX, p.swapFromX, p.nx, p.log2Nx, p.swapCountX}; }
AxisBlock YBlock(GpuFftPlan& p) { return {p.cosY, p.sinY, p.swapToY, p.swapFromY, p.ny, p.log2Ny, p.swapCountY}; }

// The four tables share one allocation that starts at cos, so a single free releases all of them.
// Size, log2 and count go to 0 so the record reads as unsized.
void FreeAxis(AxisBlock a)
{
    gpuFree(a.cos);
    a.cos = nullptr;
    a.sin = nullptr;
    a.swapTo = nullptr;
    a.swapFrom = nullptr;
    a.size = 0;
    a.log2n = 0;
    a.swapCount = 0;
}

bool AllocateAxis(AxisBlock a, int n, PlanError& err)
{
    // Takes 16 bytes per element, four 4-byte words laid out as consecutive runs of n: cosines,
    // sines, swap targets, swap sources.
    if (!err.Check("table allocation", gpuMalloc(&a.cos, 16 * static_cast<std::size_t>(n))))
        return false;
    a.sin = a.cos + n;
    a.swapTo = reinterpret_cast<int32_t*>(a.cos + 2 * n);
    a.swapFrom = reinterpret_cast<int32_t*>(a.cos + 3 * n);
    a.size = n;
    return true;
}

void FreeSquare(GpuFftPlan& p)
{
    gpuFree(p.workRe);
    gpuFree(p.tileI);
    p.workRe = p.workIm = nullptr;
    p.tileI = p.tileJ = nullptr;
    p.tileCount = 0;
}

bool UploadAxis(AxisBlock a, const FftAxisTables& t, PlanError& err)
{
    // All four tables are copied with n · sizeof(float) bytes each, the int32 ones too.
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(t.n);
    if (!err.Check("table upload", gpuMemcpy(a.cos, t.cosines.data(), bytes, gpuMemcpyHostToDevice)) ||
        !err.Check("table upload", gpuMemcpy(a.sin, t.sines.data(), bytes, gpuMemcpyHostToDevice)) ||
        !err.Check("table upload", gpuMemcpy(a.swapTo, t.swapTo.data(), bytes, gpuMemcpyHostToDevice)) ||
        !err.Check("table upload", gpuMemcpy(a.swapFrom, t.swapFrom.data(), bytes, gpuMemcpyHostToDevice)))
        return false;
    a.swapCount = t.swapCount;
    a.log2n = t.log2n;
    return true;
}

bool MakeAxisTables(int n, GpuDeviceTable& table, AxisBlock (*axis)(GpuFftPlan&), PlanError& err)
{
    FftAxisTables t;
    if (!BuildFftAxisTables(n, t)) {
        if (err.first == gpuSuccess)
            err.first = gpuErrorInvalidValue;  // a refused size, not a device failure
        return false;
    }
    bool ok = true;
    for (int d = 0; d < DeviceCount(table); ++d) {
        AxisBlock a = axis(table.fftPlans[static_cast<std::size_t>(d)]);
        // Only blocks already allocated at this length are filled. A device that cannot be
        // selected, or whose block has another size, is left alone.
        if (a.size != n || !a.cos || !Selectable(d))
            continue;
        if (!UploadAxis(a, t, err)) {
            a.size = 0;  // rebuilt by the next Init_Gpu_Fft_Plans
            ok = false;
        }
    }
    table.SelectCudaDevice();
    return ok;
}

} // namespace

bool IsFftSizeSupported(int n) { return n >= kFftMinSize && n <= kFftMaxSize && (n & (n - 1)) == 0; }

bool BuildFftAxisTables(int n, FftAxisTables& out)
{
    if (!IsFftSizeSupported(n))
        return false;
    FftAxisTables t;
    t.n = n;
    t.log2n = Log2(n);
    const auto un = static_cast<std::size_t>(n);
    std::vector<float> c(un), s(un);
    // The constant is 2π rounded, so entry k of c and s is the natural-order twiddle at angle
    // k·2π/n.
    const float theta = 6.283185f / static_cast<float>(n);
    for (int k = 0; k < n; ++k) {
        const float angle = theta * static_cast<float>(k);
        c[static_cast<std::size_t>(k)] = static_cast<float>(std::cos(static_cast<double>(angle)));
        s[static_cast<std::size_t>(k)] = static_cast<float>(std::sin(static_cast<double>(angle)));
    }
    t.cosines = c;
    t.sines = s;
    // The twiddles of the stages, in the order group g reads them.
    for (int k = 0; k < n / 2; ++k) {
        // With n = 16 (log2n = 4), k runs 0..7 reversed over 3 bits: k = 1 reads c[4] and k = 3
        // reads c[6]. Entries n/2..n−1 keep their natural values.
        const unsigned r = ReverseBits(static_cast<unsigned>(k), t.log2n - 1);
        t.cosines[static_cast<std::size_t>(k)] = c[r];
        t.sines[static_cast<std::size_t>(k)] = s[r];
    }
    t.swapTo.assign(un, 0);
    t.swapFrom.assign(un, 0);
    // Each swap is recorded once, from its smaller index. For n = 8 that gives 1 ↔ 4 and 3 ↔ 6, so
    // swapCount = 2; indices equal to their own reversal (0, 2, 5, 7) need no swap.
    for (int i = 0; i < n; ++i) {
        const int j = static_cast<int>(ReverseBits(static_cast<unsigned>(i), t.log2n));
        if (j > i) {
            t.swapFrom[static_cast<std::size_t>(t.swapCount)] = i;
            t.swapTo[static_cast<std::size_t>(t.swapCount)] = j;
            ++t.swapCount;
        }
    }
    out = std::move(t);
    return true;
}

std::vector<int32_t> BuildTransposeTilePairs(int nx)
{
    const int t = nx / 16;
    const int count = t * (t + 1) / 2;
    std::vector<int32_t> pairs(2 * static_cast<std::size_t>(count));
    int k = 0;
    for (int J = 0; J < t; ++J) {
        for (int I = J; I < t; ++I, ++k) {
            pairs[static_cast<std::size_t>(k)] = I * 16;
            pairs[static_cast<std::size_t>(count + k)] = J * 16;
        }
    }
    return pairs;
}

namespace {

// The error a builder hands back: its first failure, if asked for.
bool Hand(bool ok, const PlanError& err, gpuError_t* error)
{
    // A false result with no recorded call failure is handed back as gpuErrorUnknown.
    if (error)
        *error = ok ? gpuSuccess : (err.first != gpuSuccess ? err.first : gpuErrorUnknown);
    return ok;
}

bool MakeTilePairs(GpuDeviceTable& table, PlanError& err);

} // namespace

bool Make_Fft_Tables_X(int n, GpuDeviceTable& table, gpuError_t* error)
{
    PlanError err;
    return Hand(MakeAxisTables(n, table, &XBlock, err), err, error);
}
bool Make_Fft_Tables_Y(int n, GpuDeviceTable& table, gpuError_t* error)
{
    PlanError err;
    return Hand(MakeAxisTables(n, table, &YBlock, err), err, error);
}

bool Make_Transpose_Tile_Pairs(GpuDeviceTable& table, gpuError_t* error)
{
    PlanError err;
    return Hand(MakeTilePairs(table, err), err, error);
}

namespace {

bool MakeTilePairs(GpuDeviceTable& table, PlanError& err)
{
    bool ok = true;
    for (int d = 0; d < DeviceCount(table); ++d) {
        GpuFftPlan& p = table.fftPlans[static_cast<std::size_t>(d)];
        // Devices with no usable X size, including a record reset to 0, get no tile pairs.
        if (p.nx < 16 || !Selectable(d))
            continue;
        const std::vector<int32_t> pairs = BuildTransposeTilePairs(p.nx);
        const int count = static_cast<int>(pairs.size() / 2);
        gpuFree(p.tileI);
        p.tileI = p.tileJ = nullptr;
        p.tileCount = 0;
        if (!err.Check("tile pair allocation", gpuMalloc(&p.tileI, 4 * pairs.size())) ||
            !err.Check("tile pair upload",
                       gpuMemcpy(p.tileI, pairs.data(), 4 * pairs.size(), gpuMemcpyHostToDevice))) {
            p.nx = 0;  // rebuilt by the next Init_Gpu_Fft_Plans
            ok = false;
            continue;
        }
        p.tileJ = p.tileI + count;
        p.tileCount = count;
    }
    table.SelectCudaDevice();
    return ok;
}

} // namespace

unsigned long long FftPlanBytes(int nx, int ny, const GpuDeviceTable& table)
{
    if (!IsFftSizeSupported(nx) || !IsFftSizeSupported(ny))
        return 0;
    const unsigned long long x = static_cast<unsigned long long>(nx), y = static_cast<unsigned long long>(ny);
    const unsigned long long tiles = (x / 16) * (x / 16 + 1) / 2;
    // Per device: the square work buffer (two planes of floats), a block of
    // four words an element of each axis, two words a tile pair; and the
    // host's tables the blocks are made from, once.
    const unsigned long long squareX = 8 * x * x + 16 * x + 8 * tiles, axisY = 16 * y;
    unsigned long long bytes = 0;
    bool any = false;
    for (int d = 0; d < DeviceCount(table); ++d) {
        const GpuFftPlan& p = table.fftPlans[static_cast<std::size_t>(d)];
        if (p.nx != nx)
            bytes += squareX;
        if (p.ny != ny)
            bytes += axisY;
        any = any || p.nx != nx || p.ny != ny;
    }
    // Worked example: nx = ny = 16 on one device with other sizes gives tiles = 1, squareX = 2048
    // + 256 + 8 = 2312 and axisY = 256, so 2568 + 16·32 + 8 = 3088 bytes.
    return any ? bytes + 16 * (x + y) + 8 * tiles : 0;
}

bool Init_Gpu_Fft_Plans(int nx, int ny, GpuDeviceTable& table, gpuError_t* error)
{
    PlanError err;
    if (!IsFftSizeSupported(nx) || !IsFftSizeSupported(ny)) {
        err.first = gpuErrorInvalidValue;
        return Hand(false, err, error);
    }
    bool ok = true;
    bool changedX = false, changedY = false;
    for (int d = 0; d < DeviceCount(table); ++d) {
        GpuFftPlan& p = table.fftPlans[static_cast<std::size_t>(d)];
        if ((p.nx == nx && p.ny == ny) || !Selectable(d))
            continue;  // up to date, or a device that keeps its old record
        if (p.nx != nx) {
            changedX = true;
            FreeAxis(XBlock(p));
            FreeSquare(p);
            // Two nx × nx planes of 4-byte floats in one allocation; workIm starts right after the
            // first plane.
            const std::size_t square = 8 * static_cast<std::size_t>(nx) * static_cast<std::size_t>(nx);
            if (!AllocateAxis(XBlock(p), nx, err) ||
                !err.Check("work buffer allocation", gpuMalloc(&p.workRe, square))) {
                // On failure both the axis block and the work buffer are dropped and nx goes to 0,
                // so the next call sees a size change and tries again.
                FreeAxis(XBlock(p));
                FreeSquare(p);
                ok = false;
            } else {
                p.workIm = p.workRe + static_cast<std::size_t>(nx) * static_cast<std::size_t>(nx);
            }
        }
        if (p.ny != ny) {
            changedY = true;
            FreeAxis(YBlock(p));
            if (!AllocateAxis(YBlock(p), ny, err)) {
                FreeAxis(YBlock(p));
                ok = false;
            }
        }
    }
    table.SelectCudaDevice();
    if (changedX)
        ok = MakeAxisTables(nx, table, &XBlock, err) && MakeTilePairs(table, err) && ok;
    if (changedY)
        ok = MakeAxisTables(ny, table, &YBlock, err) && ok;
    table.SelectCudaDevice();
    return Hand(ok, err, error);
}
