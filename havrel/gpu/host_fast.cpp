#include "havrel/gpu/host_fast.h"
#include "havrel/gpu/host_fast_internal.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/runtime/gpu_kernel_host.h"

namespace hostfast {

std::atomic<bool>& Enabled()
{
    static std::atomic<bool> enabled{[] {
        const char* env = std::getenv("ORVANE_HOST_FAST");
        return !env || (std::strcmp(env, "off") != 0 && std::strcmp(env, "0") != 0);
    }()};
    return enabled;
}

// c[i], s[i] = cos and sin of arg[i] rounded to float, i < count.
HOST_FAST_CLONES
void SinCosRun(const double* arg, int count, float* c, float* s)
{
    int outside = 0;
    for (int i = 0; i < count; ++i) {
        const double x = arg[i];
        outside |= !(std::fabs(x) <= kSinCosLimit);
        double sx, cx;
        SinCos(x, sx, cx);
        c[i] = static_cast<float>(cx);
        s[i] = static_cast<float>(sx);
    }
    if (!outside)
        return;
    for (int i = 0; i < count; ++i) {
        if (!(std::fabs(arg[i]) <= kSinCosLimit)) {
            c[i] = static_cast<float>(std::cos(arg[i]));
            s[i] = static_cast<float>(std::sin(arg[i]));
        }
    }
}

} // namespace hostfast

namespace {

using hostfast::AlignedFloats;
using hostfast::AxisScratch;
using hostfast::BlockIndex;
using hostfast::Frequency;
using hostfast::V16;
using hostfast::ThreadAxisScratch;
using hostfast::Bands;
using hostfast::kBandRows;
using hostfast::SinCosRun;

// ====================================================================
// Per-atom sums
// ====================================================================

constexpr int kLanes = 16;      // grid points of one table block along x
constexpr int kRows = 4;        // rows summed at once (register block)
constexpr int kAtomBatch = 512; // atoms per table



// Per-atom factor tables of a batch of `count` atoms on an n x m grid:
// x factors in blocks of kLanes points, atom after atom (block xb of atom a:
// kLanes cos, then kLanes sin, at (xb count + a) 2 kLanes), zero past n; y
// factors row after row, atom after atom ((y count + a) 2: cos, sin).
struct PhaseTables {
    float* x = nullptr;
    float* y = nullptr;
    int count = 0;
    int n = 0, m = 0;
    int blocksX = 0;  // ceil(n / kLanes)
};

// Writes the x factors of atom a from the phases of its points (arg[x],
// x < n) into the table.
void PutX(const PhaseTables& t, int a, const double* arg, float* c, float* s)
{
    SinCosRun(arg, t.n, c, s);
    for (int xb = 0; xb < t.blocksX; ++xb) {
        float* e = t.x + (static_cast<std::size_t>(xb) * t.count + a) * 2 * kLanes;
        for (int l = 0; l < kLanes; ++l) {
            const int x = xb * kLanes + l;
            e[l] = x < t.n ? c[x] : 0.0f;
            e[kLanes + l] = x < t.n ? s[x] : 0.0f;
        }
    }
}

void PutY(const PhaseTables& t, int a, const double* arg, float* c, float* s)
{
    SinCosRun(arg, t.m, c, s);
    for (int y = 0; y < t.m; ++y) {
        float* e = t.y + (static_cast<std::size_t>(y) * t.count + a) * 2;
        e[0] = c[y];
        e[1] = s[y];
    }
}

// Atoms [first, end) of `count` for table block b of `blocks`.
void AtomRange(int count, unsigned blocks, int& first, int& end)
{
    const long long b = BlockIndex();
    first = static_cast<int>(b * count / blocks);
    end = static_cast<int>((b + 1) * count / blocks);
}

// For rows y0 .. y0 + rows - 1 (rows <= kRows) and the points of table
// block xb: acc += f exp(i u_a(x)) exp(i v_a(y)) for the atoms [a0, a1) in
// order, as the kernels add them (accRe, accIm and f: kLanes values per row).
// Pair: also accReB + i accImB += fB exp(i u_a(x)) exp(i v_a(y)), from the
// same phase factor.
template <bool Pair>
[[gnu::always_inline]] inline void SumBlockOf(const PhaseTables& t, int xb, int y0, int rows, int a0, int a1,
                                              const V16* f, V16* accRe, V16* accIm, const V16* fB, V16* accReB,
                                              V16* accImB)
{
    V16 ar[kRows], ai[kRows], fr[kRows];
    V16 br[Pair ? kRows : 1], bi[Pair ? kRows : 1], gr[Pair ? kRows : 1];
    for (int r = 0; r < kRows; ++r) {
        ar[r] = accRe[r];
        ai[r] = accIm[r];
        fr[r] = f[r];
        if constexpr (Pair) {
            br[r] = accReB[r];
            bi[r] = accImB[r];
            gr[r] = fB[r];
        }
    }
    const float* xs = t.x + static_cast<std::size_t>(xb) * t.count * 2 * kLanes;
    const float* ys[kRows];
    for (int r = 0; r < kRows; ++r)
        ys[r] = t.y + static_cast<std::size_t>(y0 + std::min(r, rows - 1)) * t.count * 2;
    for (int a = a0; a < a1; ++a) {
        const V16 c = *reinterpret_cast<const V16*>(xs + a * 2 * kLanes);
        const V16 s = *reinterpret_cast<const V16*>(xs + a * 2 * kLanes + kLanes);
#pragma GCC unroll 4
        for (int r = 0; r < kRows; ++r) {
            const float cy = ys[r][2 * a], sy = ys[r][2 * a + 1];
            const V16 pc = c * cy - s * sy, ps = c * sy + s * cy;
            ar[r] += fr[r] * pc;
            ai[r] += fr[r] * ps;
            if constexpr (Pair) {
                br[r] += gr[r] * pc;
                bi[r] += gr[r] * ps;
            }
        }
    }
    for (int r = 0; r < kRows; ++r) {
        accRe[r] = ar[r];
        accIm[r] = ai[r];
        if constexpr (Pair) {
            accReB[r] = br[r];
            accImB[r] = bi[r];
        }
    }
}

[[gnu::always_inline]] inline void SumBlock(const PhaseTables& t, int xb, int y0, int rows, int a0, int a1,
                                            const V16* f, V16* accRe, V16* accIm)
{
    SumBlockOf<false>(t, xb, y0, rows, a0, a1, f, accRe, accIm, nullptr, nullptr, nullptr);
}

// v := the count values at p, the rest of its kLanes 0 (a whole block in
// one unaligned load: a copy of a known size, not a library call).
[[gnu::always_inline]] inline void LoadLanes(V16& v, const float* p, int count)
{
    if (count == kLanes) {
        std::memcpy(&v, p, sizeof(V16));
        return;
    }
    v = V16{};
    for (int l = 0; l < count; ++l)
        v[l] = p[l];
}

[[gnu::always_inline]] inline void StoreLanes(float* p, const V16& v, int count)
{
    if (count == kLanes) {
        std::memcpy(p, &v, sizeof(V16));
        return;
    }
    for (int l = 0; l < count; ++l)
        p[l] = v[l];
}

// --- Cuda_calc_sctrng_fctr_TEM_4 / _TEM_3 ---

struct AtomSumLaunch {
    PhaseTables tables;
    int first = 0;       // the batch's first atom in the phase list
    int total = 0;       // atoms in the phase list (its y phases start there)
    unsigned blocks = 1; // of the table launch
    const float* single = nullptr;  // TEM_3: X, Y instead of a phase list
};

// Tables of the batch: u = qx X_a, v = qy Y_a in float, as the kernel forms them.
void Host_AtomSum_Tables(const float* phases, AtomSumLaunch launch)
{
    const PhaseTables& t = launch.tables;
    AxisScratch& scratch = ThreadAxisScratch();
    scratch.Fit(std::max(t.n, t.m));
    int first = 0, end = 0;
    AtomRange(t.count, launch.blocks, first, end);
    for (int a = first; a < end; ++a) {
        const float X = launch.single ? launch.single[0] : phases[launch.first + a];
        const float Y = launch.single ? launch.single[1] : phases[launch.total + launch.first + a];
        for (int x = 0; x < t.n; ++x)
            scratch.arg[x] = static_cast<double>(static_cast<float>(Frequency(x, t.n)) * X);
        PutX(t, a, scratch.arg, scratch.c, scratch.s);
        for (int y = 0; y < t.m; ++y)
            scratch.arg[y] = static_cast<double>(static_cast<float>(Frequency(y, t.m)) * Y);
        PutY(t, a, scratch.arg, scratch.c, scratch.s);
    }
}

// re + i im += f exp(i(u + v)) over the batch, for the block's band of rows.
HOST_FAST_CLONES
void AtomSumBand(float* re, float* im, const float* f, const PhaseTables& t, int band)
{
    const int y0 = band * kBandRows, y1 = std::min(t.m, y0 + kBandRows);
    for (int xb = 0; xb < t.blocksX; ++xb) {
        const int x0 = xb * kLanes, lanes = std::min(kLanes, t.n - x0);
        for (int y = y0; y < y1; y += kRows) {
            const int rows = std::min(kRows, y1 - y);
            V16 ar[kRows] = {}, ai[kRows] = {}, fr[kRows] = {};
            for (int r = 0; r < rows; ++r) {
                const std::size_t row = static_cast<std::size_t>(y + r) * static_cast<std::size_t>(t.n) + x0;
                LoadLanes(ar[r], re + row, lanes);
                LoadLanes(ai[r], im + row, lanes);
                LoadLanes(fr[r], f + row, lanes);
            }
            SumBlock(t, xb, y, rows, 0, t.count, fr, ar, ai);
            for (int r = 0; r < rows; ++r) {
                const std::size_t row = static_cast<std::size_t>(y + r) * static_cast<std::size_t>(t.n) + x0;
                StoreLanes(re + row, ar[r], lanes);
                StoreLanes(im + row, ai[r], lanes);
            }
        }
    }
}

void Host_AtomSum_Sum(float* re, float* im, const float* f, AtomSumLaunch launch)
{
    if (launch.tables.count == 0)
        return;  // no atoms: the launch only checks the arrays
    AtomSumBand(re, im, f, launch.tables, static_cast<int>(BlockIndex()));
}

// The same sum into two spectra at once: (re, im) with the factors f and
// (reB, imB) with fB, each atom's phase factor formed once for both.
HOST_FAST_CLONES
void AtomSumPairBand(float* re, float* im, const float* f, float* reB, float* imB, const float* fB,
                     const PhaseTables& t, int band)
{
    const int y0 = band * kBandRows, y1 = std::min(t.m, y0 + kBandRows);
    for (int xb = 0; xb < t.blocksX; ++xb) {
        const int x0 = xb * kLanes, lanes = std::min(kLanes, t.n - x0);
        for (int y = y0; y < y1; y += kRows) {
            const int rows = std::min(kRows, y1 - y);
            V16 ar[kRows] = {}, ai[kRows] = {}, fr[kRows] = {};
            V16 br[kRows] = {}, bi[kRows] = {}, gr[kRows] = {};
            for (int r = 0; r < rows; ++r) {
                const std::size_t row = static_cast<std::size_t>(y + r) * static_cast<std::size_t>(t.n) + x0;
                LoadLanes(ar[r], re + row, lanes);
                LoadLanes(ai[r], im + row, lanes);
                LoadLanes(fr[r], f + row, lanes);
                LoadLanes(br[r], reB + row, lanes);
                LoadLanes(bi[r], imB + row, lanes);
                LoadLanes(gr[r], fB + row, lanes);
            }
            SumBlockOf<true>(t, xb, y, rows, 0, t.count, fr, ar, ai, gr, br, bi);
            for (int r = 0; r < rows; ++r) {
                const std::size_t row = static_cast<std::size_t>(y + r) * static_cast<std::size_t>(t.n) + x0;
                StoreLanes(re + row, ar[r], lanes);
                StoreLanes(im + row, ai[r], lanes);
                StoreLanes(reB + row, br[r], lanes);
                StoreLanes(imB + row, bi[r], lanes);
            }
        }
    }
}

void Host_AtomSum_PairSum(float* re, float* im, const float* f, float* reB, float* imB, const float* fB,
                          AtomSumLaunch launch)
{
    if (launch.tables.count == 0)
        return;
    AtomSumPairBand(re, im, f, reB, imB, fB, launch.tables, static_cast<int>(BlockIndex()));
}

constinit const GpuKernel<const float*, AtomSumLaunch> kAtomSumTables =
    gpuBindKernel<GpuKernel<const float*, AtomSumLaunch>, &Host_AtomSum_Tables>("Host_AtomSum_Tables", nullptr);
constinit const GpuKernel<float*, float*, const float*, AtomSumLaunch> kAtomSumSum =
    gpuBindKernel<GpuKernel<float*, float*, const float*, AtomSumLaunch>, &Host_AtomSum_Sum>("Host_AtomSum_Sum",
                                                                                           nullptr);

constinit const GpuKernel<float*, float*, const float*, float*, float*, const float*, AtomSumLaunch> kAtomSumPairSum =
    gpuBindKernel<GpuKernel<float*, float*, const float*, float*, float*, const float*, AtomSumLaunch>,
                  &Host_AtomSum_PairSum>("Host_AtomSum_PairSum", nullptr);

// The tables of the calling thread, kept for its next call.
struct TableStore {
    AlignedFloats x, y;
    PhaseTables Fit(int count, int n, int m)
    {
        PhaseTables t;
        t.count = count;
        t.n = n;
        t.m = m;
        t.blocksX = (n + kLanes - 1) / kLanes;
        t.x = x.Get(static_cast<std::size_t>(t.blocksX) * count * 2 * kLanes);
        t.y = y.Get(static_cast<std::size_t>(m) * count * 2);
        return t;
    }
    void Trim()
    {
        x.Trim();
        y.Trim();
    }
};

TableStore& ThreadTables()
{
    thread_local TableStore store;
    return store;
}

// Table blocks: about 16 atoms each, at most 64.
unsigned TableBlocks(int count) { return static_cast<unsigned>(std::clamp((count + 15) / 16, 1, 64)); }

// With reB (the pair): the second spectrum (reB, imB, fB) in the same sums.
bool AtomSum(const char* who, float* re, float* im, const float* f, int n, int m, const float* phases, int count,
             const float* single, float* reB = nullptr, float* imB = nullptr, const float* fB = nullptr)
{
    TableStore& store = ThreadTables();
    // count < 1 adds nothing, but the launch is made (and refused) as the kernel's.
    const int batches = std::max(1, (count + kAtomBatch - 1) / kAtomBatch);
    for (int b = 0; b < batches; ++b) {
        AtomSumLaunch launch;
        launch.first = b * kAtomBatch;
        const int atoms = std::max(0, std::min(kAtomBatch, count - launch.first));
        launch.total = count;
        launch.single = single;
        launch.tables = store.Fit(atoms, n, m);
        launch.blocks = TableBlocks(atoms);
        if (atoms > 0 && !LaunchKernel(who, kAtomSumTables, gpuDim3(launch.blocks), gpuDim3(1), 0, phases, launch))
            return false;
        const gpuDim3 bands(atoms > 0 ? Bands(m) : 1u);
        if (reB ? !LaunchKernel(who, kAtomSumPairSum, bands, gpuDim3(1), 0, re, im, f, reB, imB, fB, launch)
                : !LaunchKernel(who, kAtomSumSum, bands, gpuDim3(1), 0, re, im, f, launch))
            return false;
    }
    store.Trim();
    return true;
}

// --- Cuda_Calc_Fhkl_DandT / _WandK ---

// The factors of one site record as the kernel forms them.
float DoyleTurner(const float* a, const float* b, float s2)
{
    float f = a[0] * std::exp(-b[0] * s2);
    f += a[1] * std::exp(-b[1] * s2);
    f += a[2] * std::exp(-b[2] * s2);
    f += a[3] * std::exp(-b[3] * s2);
    return f;
}

float WkNumerator(const float* A, const float* B, float s2)
{
    float sum = 0.0f;
    for (int i = 0; i < 6; ++i) {
        const float oneMinusE = -std::expm1(-B[i] * s2);
        sum = static_cast<float>(static_cast<double>(sum) + static_cast<double>(A[i]) * static_cast<double>(oneMinusE));
    }
    return sum;
}

float WkSeries(const float* A, const float* B, float s2)
{
    float f = 0.0f;
    for (int i = 0; i < 6; ++i) {
        const float b = B[i];
        const double quadratic =
            static_cast<double>(b) * static_cast<double>(b) * static_cast<double>(s2) / 2.0 - static_cast<double>(b);
        const float cubic = b * b * b * s2 * s2 * 0.166666672f;
        const float t = static_cast<float>(quadratic - static_cast<double>(cubic));
        f -= A[i] * t;
    }
    return f;
}

float SiteFactor(const Element& el, float s2, bool wk)
{
    float fe;
    if (!wk)
        fe = DoyleTurner(el.dtA, el.dtB, s2);
    else if (static_cast<double>(s2) > 2.5e-7)
        fe = WkNumerator(el.wkA, el.wkB, s2) / s2;
    else
        fe = WkSeries(el.wkA, el.wkB, s2);
    return fe * el.occupancy * std::exp(-el.debyeB * s2);
}

// s^2 of reflection (qx, qy), as the kernel forms it.
float ReflectionS2(const Pt_CalcFctr& p, float qx, float qy)
{
    const float h = std::fma(p.g1[0], qx, p.g2[0] * qy);
    const float k = std::fma(p.g1[1], qx, p.g2[1] * qy);
    const float l = std::fma(p.g1[2], qx, p.g2[2] * qy);
    const float* G = p.recipMetric;
    const float Q = h * (h * G[0]) + k * (k * G[1]) + l * (l * G[2]);
    const float C = h * k * G[3] + k * l * G[4] + h * l * G[5];
    const double form = 2.0 * static_cast<double>(C) + static_cast<double>(Q);
    return static_cast<float>(static_cast<double>(p.invVolumeSq) * (0.25 * form));
}

// What the census launch reads from the device records.
struct FhklCensus {
    Pt_CalcFctr p{};
    std::vector<int> sites;  // per record
    int positions = 0;       // sum of the records' site counts (those above 0)
};

struct FhklLaunch {
    FhklCensus* census = nullptr;
    PhaseTables tables;
    int first = 0;  // the batch's first position
    unsigned blocks = 1;
    // The batch's records: record e covers the batch's atoms [start[e], start[e + 1]).
    const int* start = nullptr;
    const int* record = nullptr;
    int records = 0;
    bool wk = false;
    bool last = false;  // the last batch writes |F|^2
    int firstBand = 0;  // the launch's block b sums band firstBand + b
};

struct CensusOut {
    FhklCensus* census;
};

void Host_Fhkl_Census(const Element* elements, const Pt_CalcFctr* p, CensusOut out)
{
    FhklCensus* census = out.census;
    census->p = *p;
    census->sites.clear();
    int total = 0;
    for (int e = 0; e < p->elementCount; ++e) {
        census->sites.push_back(elements[e].siteCount);
        total += std::max(0, elements[e].siteCount);
    }
    census->positions = total;
}

// Tables: u = 2 pi qx (g1 . r), v = 2 pi qy (g2 . r) with the kernel's 2 pi.
void Host_Fhkl_Tables(const Atmcoordi* positions, FhklLaunch launch)
{
    const PhaseTables& t = launch.tables;
    const Pt_CalcFctr& p = launch.census->p;
    AxisScratch& scratch = ThreadAxisScratch();
    scratch.Fit(std::max(t.n, t.m));
    int first = 0, end = 0;
    AtomRange(t.count, launch.blocks, first, end);
    constexpr double kTwoPi = 6.28318501;
    for (int a = first; a < end; ++a) {
        const Atmcoordi& r = positions[launch.first + a];
        const double px = kTwoPi * (static_cast<double>(p.g1[0]) * r.x + static_cast<double>(p.g1[1]) * r.y +
                                    static_cast<double>(p.g1[2]) * r.z);
        const double py = kTwoPi * (static_cast<double>(p.g2[0]) * r.x + static_cast<double>(p.g2[1]) * r.y +
                                    static_cast<double>(p.g2[2]) * r.z);
        for (int x = 0; x < t.n; ++x)
            scratch.arg[x] = Frequency(x, t.n) * px;
        PutX(t, a, scratch.arg, scratch.c, scratch.s);
        for (int y = 0; y < t.m; ++y)
            scratch.arg[y] = Frequency(y, t.m) * py;
        PutY(t, a, scratch.arg, scratch.c, scratch.s);
    }
}

HOST_FAST_CLONES
void FhklBand(float* out, const Element* elements, const FhklLaunch& launch, int band)
{
    const PhaseTables& t = launch.tables;
    const Pt_CalcFctr& p = launch.census->p;
    const std::size_t nm = static_cast<std::size_t>(t.n) * static_cast<std::size_t>(t.m);
    const int y0 = band * kBandRows, y1 = std::min(t.m, y0 + kBandRows);
    for (int xb = 0; xb < t.blocksX; ++xb) {
        const int x0 = xb * kLanes, lanes = std::min(kLanes, t.n - x0);
        for (int y = y0; y < y1; y += kRows) {
            const int rows = std::min(kRows, y1 - y);
            float s2[kRows][kLanes] = {};
            V16 ar[kRows] = {}, ai[kRows] = {};
            for (int r = 0; r < rows; ++r) {
                const std::size_t row = static_cast<std::size_t>(y + r) * static_cast<std::size_t>(t.n) + x0;
                LoadLanes(ar[r], out + row, lanes);
                LoadLanes(ai[r], out + nm + row, lanes);
                for (int l = 0; l < lanes; ++l)
                    s2[r][l] = ReflectionS2(p, static_cast<float>(Frequency(x0 + l, t.n)),
                                            static_cast<float>(Frequency(y + r, t.m)));
            }
            for (int e = 0; e < launch.records; ++e) {
                const Element& el = elements[launch.record[e]];
                V16 fr[kRows] = {};
                for (int r = 0; r < rows; ++r)
                    for (int l = 0; l < lanes; ++l)
                        fr[r][l] = SiteFactor(el, s2[r][l], launch.wk);
                SumBlock(t, xb, y, rows, launch.start[e], launch.start[e + 1], fr, ar, ai);
            }
            for (int r = 0; r < rows; ++r) {
                const std::size_t row = static_cast<std::size_t>(y + r) * static_cast<std::size_t>(t.n) + x0;
                StoreLanes(out + row, ar[r], lanes);
                StoreLanes(out + nm + row, ai[r], lanes);
                if (launch.last)
                    for (int l = 0; l < lanes; ++l)
                        out[2 * nm + row + l] = ar[r][l] * ar[r][l] + ai[r][l] * ai[r][l];
            }
        }
    }
}

void Host_Fhkl_Sum(float* out, const Element* elements, FhklLaunch launch)
{
    FhklBand(out, elements, launch, launch.firstBand + static_cast<int>(BlockIndex()));
}

constinit const GpuKernel<const Element*, const Pt_CalcFctr*, CensusOut> kFhklCensus =
    gpuBindKernel<GpuKernel<const Element*, const Pt_CalcFctr*, CensusOut>, &Host_Fhkl_Census>("Host_Fhkl_Census",
                                                                                            nullptr);
constinit const GpuKernel<const Atmcoordi*, FhklLaunch> kFhklTables =
    gpuBindKernel<GpuKernel<const Atmcoordi*, FhklLaunch>, &Host_Fhkl_Tables>("Host_Fhkl_Tables", nullptr);
constinit const GpuKernel<float*, const Element*, FhklLaunch> kFhklSum =
    gpuBindKernel<GpuKernel<float*, const Element*, FhklLaunch>, &Host_Fhkl_Sum>("Host_Fhkl_Sum", nullptr);

} // namespace

bool HostFastSelected() { return hostfast::Enabled().load(std::memory_order_relaxed) && !gpuUsingCudaBackend(); }

void SetHostFastEnabled(bool on) { hostfast::Enabled() = on; }

bool HostFastEnabled() { return hostfast::Enabled(); }

bool HostFastAtomSum(const char* who, float* re, float* im, const float* f, int n, int m, const float* phases,
                     int count)
{
    return AtomSum(who, re, im, f, n, m, phases, count, nullptr);
}

bool HostFastAtomSumPair(const char* who, float* re, float* im, const float* f, float* reB, float* imB,
                         const float* fB, int n, int m, const float* phases, int count)
{
    return AtomSum(who, re, im, f, n, m, phases, count, nullptr, reB, imB, fB);
}

bool HostFastAtomSumOne(const char* who, float* re, float* im, const float* f, int n, int m, float X, float Y)
{
    const float single[2] = {X, Y};
    return AtomSum(who, re, im, f, n, m, nullptr, 1, single);
}

bool HostFastFhkl(const char* who, float* out, const Element* elements, const Atmcoordi* positions,
                  const Pt_CalcFctr* p, int n, int m, bool wk, RunControl* control)
{
    FhklCensus census;
    if (!LaunchKernel(who, kFhklCensus, gpuDim3(1), gpuDim3(1), 0, elements, p, CensusOut{&census}))
        return false;
    // Batches of whole runs of positions; each record's positions may span
    // batches (a record is listed in every batch it reaches).
    struct Run {
        int record, first, count;
    };
    std::vector<Run> runs;
    {
        int at = 0;
        for (int e = 0; e < static_cast<int>(census.sites.size()); ++e) {
            const int sites = census.sites[static_cast<std::size_t>(e)];
            if (sites > 0)
                runs.push_back({e, at, sites});
            at += std::max(0, sites);
        }
    }
    TableStore& store = ThreadTables();
    const int total = census.positions;
    const int batches = std::max(1, (total + kAtomBatch - 1) / kAtomBatch);
    std::vector<int> start, record;
    for (int b = 0; b < batches; ++b) {
        const int first = b * kAtomBatch, atoms = std::max(0, std::min(kAtomBatch, total - first));
        start.clear();
        record.clear();
        for (const Run& r : runs) {
            const int lo = std::max(r.first, first), hi = std::min(r.first + r.count, first + atoms);
            if (lo >= hi)
                continue;
            record.push_back(r.record);
            start.push_back(lo - first);
        }
        start.push_back(atoms);
        FhklLaunch launch;
        launch.census = &census;
        launch.first = first;
        launch.tables = store.Fit(atoms, n, m);
        launch.blocks = TableBlocks(atoms);
        launch.start = start.data();
        launch.record = record.data();
        launch.records = static_cast<int>(record.size());
        launch.wk = wk;
        launch.last = b + 1 == batches;
        if (atoms > 0 && !LaunchKernel(who, kFhklTables, gpuDim3(launch.blocks), gpuDim3(1), 0, positions, launch))
            return false;
        // The bands in launches of kFhklRowsPerStep rows, a check point before each.
        const int bands = static_cast<int>(Bands(m));
        constexpr int kBandsPerStep = std::max(1, kFhklRowsPerStep / kBandRows);
        for (int first = 0; first < bands; first += kBandsPerStep) {
            if (!RunGoesOn(control))
                return false;
            launch.firstBand = first;
            const unsigned blocks = static_cast<unsigned>(std::min(kBandsPerStep, bands - first));
            if (!LaunchKernel(who, kFhklSum, gpuDim3(blocks), gpuDim3(1), 0, out, elements, launch))
                return false;
            // The bar over the bands of every batch.
            if (control)
                control->SetPos(RunPosition(static_cast<long long>(b) * bands + first + static_cast<long long>(blocks),
                                            static_cast<long long>(batches) * bands));
        }
    }
    store.Trim();
    return true;
}

