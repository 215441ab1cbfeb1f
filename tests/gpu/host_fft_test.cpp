// The host fast path of the FFT and the DFT: equal to the kernel path within
// float rounding for every transform and length, equal to direct double
// DFTs, on every engine the processor can run, and launched like a kernel.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "havrel/core/havrel_app.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/gpu_dft.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/gpu/host_fast.h"
#include "havrel/gpu/host_fft.h"
#include "havrel/gpu/potential_wrappers.h"
#include "havrel/gpu/stem_probe_wrappers.h"
#include "recording_message_sink.h"
#include "tests/gpu/fft_reference.h"
#include "tests/gpu/runtime/emulated_devices.h"

using namespace orvane_test;

namespace {

// Restores the fast path's switch and engine.
class FastPathState {
public:
    FastPathState() : enabled_(HostFftEnabled()), isa_(HostFftActiveIsa()) {}
    ~FastPathState()
    {
        SetHostFftEnabled(enabled_);
        SetHostFftIsa(isa_);
    }

private:
    bool enabled_;
    HostFftIsa isa_;
};

// Restores the column passes' automatic grouping.
struct ColumnGroupState {
    ~ColumnGroupState() { SetHostFftColumnGroup(-1); }
};

// The column groupings: in place (0), and copied in groups of 1, 2 and 4 panels.
constexpr int kColumnGroups[] = {0, 1, 2, 4};

// Random values in [-0.5, 0.5): no large zero-frequency term, so the rms of
// a spectrum measures all its values.
FloatImage CenteredImage(int nx, int ny, unsigned seed)
{
    FloatImage f = RandomImage(nx, ny, seed);
    for (std::size_t i = 0; i < f.re.size(); ++i) {
        f.re[i] -= 0.5f;
        f.im[i] -= 0.5f;
    }
    return f;
}

double Rms(const std::vector<float>& re, const std::vector<float>& im)
{
    double s = 0.0;
    for (std::size_t i = 0; i < re.size(); ++i)
        s += static_cast<double>(re[i]) * re[i] + static_cast<double>(im[i]) * im[i];
    return std::sqrt(s / static_cast<double>(re.size()));
}

// Largest difference of a and b over the rms of b (real parts alone when
// realOnly).
double RelativeDifference(const FloatImage& a, const FloatImage& b, bool realOnly = false)
{
    const std::vector<float> zero(b.re.size(), 0.0f);
    double m = MaxDifference(a.re, b.re);
    if (!realOnly)
        m = std::max(m, MaxDifference(a.im, b.im));
    return m / Rms(b.re, realOnly ? zero : b.im);
}

double RelativeDeviation(const FloatImage& a, const std::vector<Complex>& b)
{
    const Deviation d = Compare(a, b);
    double s = 0.0;
    for (const Complex& c : b)
        s += std::norm(c);
    return d.maxError / std::sqrt(s / static_cast<double>(b.size()));
}

// Float rounding of a transform of these lengths (both paths), over the rms.
constexpr double kPathTolerance = 1e-5;
// The fast path against a double DFT.
constexpr double kExactTolerance = 3e-6;

enum class Kind { Forward, Inverse, ForwardColumns, InverseColumns, ForwardNX, InverseNX, ForwardNN, Accumulate,
                  RowsForward, RowsInverse };

const char* Name(Kind k)
{
    static const char* names[] = {"Forward", "Inverse", "ForwardColumns", "InverseColumns", "ForwardNX",
                                  "InverseNX", "ForwardNN", "Accumulate", "RowsForward", "RowsInverse"};
    return names[static_cast<int>(k)];
}

struct Result {
    FloatImage image;
    std::vector<float> acc;
};

class HostFft : public ::testing::Test {
protected:
    // The fast path on, whatever ORVANE_HOST_FFT says: these tests are about it.
    HostFft()
    {
        SetHostFftEnabled(true);
        BuildGpuDeviceTable(table, 1);
    }
    ~HostFft() override { ReleaseGpuDeviceTable(table); }

    // Runs transform `kind` of an nx x ny image (ny rows) on device arrays.
    Result Run(Kind kind, int nx, int ny, const FloatImage& img, bool fast)
    {
        SetHostFftEnabled(fast);
        const bool rows = kind == Kind::RowsForward || kind == Kind::RowsInverse;
        EXPECT_TRUE(Init_Gpu_Fft_Plans(nx, rows ? 16 : ny, table));
        const GpuFftPlan plan = table.fftPlans[0];
        const std::size_t count = img.re.size();
        DeviceArray<float> re(count), im(count), acc(count);
        std::vector<float> accStart(count, 0.25f);
        re.Upload(img.re.data(), count);
        im.Upload(img.im.data(), count);
        acc.Upload(accStart.data(), count);
        bool ok = false;
        switch (kind) {
        case Kind::Forward: ok = Gpu_Fft_2D_Forward(re.get(), im.get(), nx, ny, plan); break;
        case Kind::Inverse: ok = Gpu_Fft_2D_Inverse(re.get(), im.get(), nx, ny, plan); break;
        case Kind::ForwardColumns: ok = Gpu_Fft_2D_Forward(re.get(), im.get(), nx, kFftColumnPath, plan); break;
        case Kind::InverseColumns: ok = Gpu_Fft_2D_Inverse(re.get(), im.get(), nx, kFftColumnPath, plan); break;
        case Kind::ForwardNX: ok = Gpu_Fft_2D_Forward_NX(re.get(), im.get(), nx, ny, plan); break;
        case Kind::InverseNX: ok = Gpu_Fft_2D_Inverse_NX(re.get(), im.get(), nx, ny, plan); break;
        case Kind::ForwardNN: ok = Gpu_Fft_2D_Forward_NN(re.get(), im.get(), nx, plan); break;
        case Kind::Accumulate: ok = Gpu_Fft_2D_Inverse_Accumulate(re.get(), im.get(), acc.get(), nx, 0.5f, plan); break;
        case Kind::RowsForward: ok = Gpu_Fft_Rows_Forward(re.get(), im.get(), nx, ny, plan); break;
        case Kind::RowsInverse: ok = Gpu_Fft_Rows_Inverse(re.get(), im.get(), nx, ny, plan); break;
        }
        EXPECT_TRUE(ok) << Name(kind) << " " << nx << " x " << ny;
        Result r{img, std::vector<float>(count)};
        re.Download(r.image.re.data(), count);
        im.Download(r.image.im.data(), count);
        acc.Download(r.acc.data(), count);
        EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
        return r;
    }

    // The fast path against the kernel path on every engine.
    void ExpectPathsAgree(Kind kind, int nx, int ny)
    {
        const FloatImage img = CenteredImage(nx, ny, static_cast<unsigned>(nx * 7 + ny));
        const Result kernels = Run(kind, nx, ny, img, false);
        for (HostFftIsa isa : HostFftSupportedIsas()) {
            ASSERT_TRUE(SetHostFftIsa(isa));
            const Result fast = Run(kind, nx, ny, img, true);
            const char* what = HostFftIsaName(isa);
            if (kind == Kind::Accumulate) {
                // re holds the scaled real part, acc grew by it, im kept the row pass.
                EXPECT_LT(RelativeDifference(fast.image, kernels.image, true), kPathTolerance) << what;
                FloatImage fa{fast.acc, fast.acc}, ka{kernels.acc, kernels.acc};
                EXPECT_LT(RelativeDifference(fa, ka, true), kPathTolerance) << what;
                FloatImage fi{fast.image.im, fast.image.im}, ki{kernels.image.im, kernels.image.im};
                EXPECT_LT(RelativeDifference(fi, ki, true), kPathTolerance) << what;
            } else {
                EXPECT_LT(RelativeDifference(fast.image, kernels.image), kPathTolerance)
                    << Name(kind) << " " << nx << " x " << ny << " " << what;
            }
        }
    }

    EmulatedDevices devices{1};
    GpuDeviceTable table;
    FastPathState state;
};

} // namespace

TEST_F(HostFft, EqualsTheKernelPathForEveryLengthAndTransform)
{
    for (int n = 16; n <= 2048; n *= 2) {
        SCOPED_TRACE(n);
        // Long rows and long columns, few lines: each length on both axes.
        ExpectPathsAgree(Kind::ForwardNX, n, 16);
        ExpectPathsAgree(Kind::InverseNX, 16, n);
        ExpectPathsAgree(Kind::ForwardNX, 32, n);
        ExpectPathsAgree(Kind::InverseNX, n, 32);
        // Rows alone, with a panel that is not full.
        ExpectPathsAgree(Kind::RowsForward, n, 3);
        ExpectPathsAgree(Kind::RowsInverse, n, 19);
        if (n > 256)
            continue;
        for (Kind k : {Kind::Forward, Kind::Inverse, Kind::ForwardColumns, Kind::InverseColumns, Kind::ForwardNN,
                       Kind::Accumulate})
            ExpectPathsAgree(k, n, n);
    }
    ExpectPathsAgree(Kind::Forward, 512, 512);
    ExpectPathsAgree(Kind::InverseNX, 512, 128);
}

TEST_F(HostFft, EveryColumnGroupingEqualsTheKernelPath)
{
    // Groups that cover the columns exactly, groups cut short, a lone panel;
    // scaled, unscaled and accumulating stores.
    ColumnGroupState restore;
    for (int g : kColumnGroups) {
        SCOPED_TRACE(g);
        SetHostFftColumnGroup(g);
        ExpectPathsAgree(Kind::Forward, 128, 128);
        ExpectPathsAgree(Kind::InverseNX, 16, 256);
        ExpectPathsAgree(Kind::ForwardNX, 32, 64);
        ExpectPathsAgree(Kind::ForwardNN, 64, 64);
        ExpectPathsAgree(Kind::Accumulate, 64, 64);
        ExpectPathsAgree(Kind::InverseNX, 64, 512);
    }
}

TEST_F(HostFft, ColumnGroupsOffTheCacheLinesGiveTheSameResult)
{
    // A lead panel before the first whole line, then groups.
    ColumnGroupState restore;
    const int nx = 128, ny = 32;
    const FloatImage img = CenteredImage(nx, ny, 49);
    SetHostFftColumnGroup(0);
    const Result aligned = Run(Kind::ForwardNX, nx, ny, img, true);
    const std::size_t count = img.re.size();
    for (int g : kColumnGroups) {
        SetHostFftColumnGroup(g);
        DeviceArray<float> re(count + 16), im(count + 16);
        re.Upload(img.re.data(), count, 5);
        im.Upload(img.im.data(), count, 11);
        ASSERT_TRUE(Gpu_Fft_2D_Forward_NX(re.get() + 5, im.get() + 11, nx, ny, table.fftPlans[0]));
        FloatImage out = img;
        re.Download(out.re.data(), count, 5);
        im.Download(out.im.data(), count, 11);
        EXPECT_LT(RelativeDifference(out, aligned.image), 1e-6) << g;
    }
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST_F(HostFft, EqualsTheDirectDoubleDft)
{
    for (const auto& [nx, ny] : {std::pair{64, 32}, std::pair{16, 512}, std::pair{256, 16}}) {
        const FloatImage img = CenteredImage(nx, ny, 41);
        for (HostFftIsa isa : HostFftSupportedIsas()) {
            ASSERT_TRUE(SetHostFftIsa(isa));
            for (bool forward : {true, false}) {
                const Result fast = Run(forward ? Kind::ForwardNX : Kind::InverseNX, nx, ny, img, true);
                EXPECT_LT(RelativeDeviation(fast.image, DirectDft2D(img.ToComplex(), nx, ny, forward)),
                          kExactTolerance)
                    << nx << " x " << ny << " " << HostFftIsaName(isa) << " " << forward;
            }
        }
    }
}

// Rows of zeros (a probe's spectrum outside its aperture) are their own row
// transform and skipped; a panel with one value left in its last row, or a
// NaN, is transformed as any other.
TEST_F(HostFft, RowsOfZerosGiveTheKernelPathsTransform)
{
    const int n = 128;
    FloatImage img = CenteredImage(n, n, 71);
    for (int y = 20; y < n - 12; ++y)
        for (int x = 0; x < n; ++x) {
            img.re[static_cast<std::size_t>(y) * n + x] = 0.0f;
            img.im[static_cast<std::size_t>(y) * n + x] = y % 2 ? -0.0f : 0.0f;
        }
    img.im[static_cast<std::size_t>(63) * n + 77] = 0.5f;  // rows 48..63: one value in the last
    for (Kind k : {Kind::ForwardNN, Kind::Forward, Kind::Inverse, Kind::RowsForward}) {
        SCOPED_TRACE(Name(k));
        const Result kernels = Run(k, n, n, img, false);
        const Result fast = Run(k, n, n, img, true);
        EXPECT_LT(RelativeDifference(fast.image, kernels.image), kPathTolerance);
    }
    FloatImage withNaN = img;
    withNaN.re[static_cast<std::size_t>(90) * n + 5] = std::nanf("");
    const Result fast = Run(Kind::Forward, n, n, withNaN, true);
    EXPECT_TRUE(std::isnan(fast.image.re[static_cast<std::size_t>(90) * n + 3]));
}

TEST_F(HostFft, ResultsDoNotDependOnTheThreadCount)
{
    const FloatImage img = CenteredImage(256, 64, 42);
    gpuhost::SetHostThreads(1);
    const Result one = Run(Kind::ForwardNX, 256, 64, img, true);
    gpuhost::SetHostThreads(4);
    const Result four = Run(Kind::ForwardNX, 256, 64, img, true);
    EXPECT_EQ(one.image.re, four.image.re);
    EXPECT_EQ(one.image.im, four.image.im);
}

TEST_F(HostFft, ArraysOffTheCacheLinesGiveTheSameResult)
{
    // Rows that start inside a 64-byte line are cut before it (and the real
    // and imaginary arrays may sit differently): same lines, same result.
    const int nx = 64, ny = 32;
    const FloatImage img = CenteredImage(nx, ny, 48);
    const Result aligned = Run(Kind::ForwardNX, nx, ny, img, true);
    ASSERT_TRUE(Init_Gpu_Fft_Plans(nx, ny, table));
    const std::size_t count = img.re.size();
    for (const auto& [offRe, offIm] : {std::pair{3, 3}, std::pair{12, 5}, std::pair{1, 0}}) {
        DeviceArray<float> re(count + 16), im(count + 16);
        re.Upload(img.re.data(), count, static_cast<std::size_t>(offRe));
        im.Upload(img.im.data(), count, static_cast<std::size_t>(offIm));
        ASSERT_TRUE(Gpu_Fft_2D_Forward_NX(re.get() + offRe, im.get() + offIm, nx, ny, table.fftPlans[0]));
        FloatImage out = img;
        re.Download(out.re.data(), count, static_cast<std::size_t>(offRe));
        im.Download(out.im.data(), count, static_cast<std::size_t>(offIm));
        EXPECT_LT(RelativeDifference(out, aligned.image), 1e-6) << offRe << ", " << offIm;
    }
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST_F(HostFft, EachPassIsOneLaunchOnTheCurrentDeviceWithItsChecks)
{
    ASSERT_TRUE(HostFftSelected());
    ASSERT_TRUE(Init_Gpu_Fft_Plans(64, 64, table));
    const FloatImage img = CenteredImage(64, 64, 43);
    DeviceArray<float> re(img.re.size()), im(img.im.size());
    re.Upload(img.re.data(), img.re.size());
    im.Upload(img.im.data(), img.im.size());
    const uint64_t before = gpuhost::GetCounters().launches;
    ASSERT_TRUE(Gpu_Fft_2D_Forward(re.get(), im.get(), 64, 64, table.fftPlans[0]));
    EXPECT_EQ(gpuhost::GetCounters().launches - before, 2u);  // rows, columns

    // Host memory is no device array: refused as the kernels are, nothing written.
    FloatImage host = img;
    EXPECT_FALSE(Gpu_Fft_2D_Forward(host.re.data(), host.im.data(), 64, 64, table.fftPlans[0]));
    EXPECT_FALSE(gpuhost::TakeCheckReports().empty());
    EXPECT_EQ(host.re, img.re);
}

namespace {

// A wave, the factor it is multiplied by, weights and the two sums, on the
// device at `offset` floats into their arrays (rows off the 64-byte lines).
struct ProductCase {
    int n = 0;
    bool forward = true;
    bool weighted = true;
    int offset = 0;
    // The factor zero on the rows of the middle third (a propagator's cut
    // band): the rows it clears need no transform.
    bool band = false;
    // The elastic detector sum over every third pixel, before the product.
    bool listed = false;
    // The factor a phase grating of the factor's real parts as potential.
    bool grating = false;
};

struct ProductResult {
    FloatImage wave;
    float sum = 0.0f;
    float total = 0.0f;
    float listSum = 0.0f;
};

// The wave times the factor and the transform: in the row pass (fused) or
// as the element-wise product (after the weighted sum) and the transform.
ProductResult RunProduct(const ProductCase& c, const GpuFftPlan& plan, bool fused)
{
    const int n = c.n;
    const std::size_t count = static_cast<std::size_t>(n) * n, size = count + 16;
    const FloatImage wave = CenteredImage(n, n, 61);
    FloatImage factor = CenteredImage(n, n, 62);
    if (c.band)
        for (std::size_t k = count / 3; k < 2 * count / 3; ++k)
            factor.re[k] = factor.im[k] = 0.0f;
    const FloatImage weights = RandomImage(n, n, 63);
    const std::size_t o = static_cast<std::size_t>(c.offset);
    std::vector<int> pixels;
    for (int k = 5; k < n * n; k += 3)
        pixels.push_back(k);
    const int listCount = c.listed ? static_cast<int>(pixels.size()) : 0;
    DeviceArray<int> list(pixels.size());
    list.Upload(pixels.data(), pixels.size());
    DeviceArray<float> re(size), im(size), fRe(size), fIm(size), w(size), sums(3),
        listPartials(static_cast<std::size_t>(StemIntensPartialCount(listCount)));
    re.Upload(wave.re.data(), count, o);
    im.Upload(wave.im.data(), count, o);
    fRe.Upload(factor.re.data(), count, o);
    fIm.Upload(factor.im.data(), count, o);
    w.Upload(weights.re.data(), count, o);
    const float start[3] = {0.25f, 1.0f, 0.125f};
    sums.Upload(start, 3);
    float* const r = re.get() + o;
    float* const i = im.get() + o;
    const float* const wo = c.weighted ? w.get() + o : nullptr;
    bool ok = false;
    if (fused && c.grating) {
        Fft2DInputProduct p;
        p.grating = fRe.get() + o;
        p.sigma = 7.5f;
        ok = c.forward ? Gpu_Fft_2D_Forward_Product(r, i, n, n, plan, p) : Gpu_Fft_2D_Inverse_Product(r, i, n, n, plan, p);
    } else if (c.grating) {
        ok = Launch_Calc_PhaseGrating(fRe.get() + o, r, i, 7.5f, n, n) &&
             (c.forward ? Gpu_Fft_2D_Forward(r, i, n, n, plan) : Gpu_Fft_2D_Inverse(r, i, n, n, plan));
    } else if (fused) {
        Fft2DInputProduct p{fRe.get() + o, fIm.get() + o, wo, 0.5f, sums.get(), sums.get() + 1,
                            list.get(), listCount, 0.75f, sums.get() + 2};
        ok = c.forward ? Gpu_Fft_2D_Forward_Product(r, i, n, n, plan, p) : Gpu_Fft_2D_Inverse_Product(r, i, n, n, plan, p);
    } else {
        ok = Launch_Calc_STEM_Intens(sums.get(), listPartials.get(), r, i, 0.75f, list.get(), listCount, 2) &&
             (!wo || Launch_Calc_STEM_Intens_TDS(sums.get(), sums.get() + 1, r, i, wo, 0.5f, 0, 0, 0,
                                                 static_cast<int>(count))) &&
             Launch_Multiple_Ph_or_Pr(fRe.get() + o, fIm.get() + o, r, i, n, n) &&
             (c.forward ? Gpu_Fft_2D_Forward(r, i, n, n, plan) : Gpu_Fft_2D_Inverse(r, i, n, n, plan));
    }
    EXPECT_TRUE(ok);
    ProductResult out{wave};
    re.Download(out.wave.re.data(), count, o);
    im.Download(out.wave.im.data(), count, o);
    float got[3] = {};
    sums.Download(got, 3);
    out.sum = got[0];
    out.total = got[1];
    out.listSum = got[2];
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
    return out;
}

// Restores the element-wise fast paths' switch and the fusion.
struct ProductState {
    bool fast = HostFastEnabled();
    ~ProductState()
    {
        SetHostFastEnabled(fast);
        Gpu_Fft_2D_SetProductFusion(true);
    }
};

} // namespace

// The transmission or propagator product (and the thermal-diffuse sum before
// it) inside the row pass: the transformed wave equals the separate product
// and transform bit for bit on every engine, the sum equals the separate sum
// within the rounding of its double additions, the total takes it once.
TEST_F(HostFft, AnInputProductInTheRowPassEqualsTheProductThenTheTransform)
{
    ProductState keep;
    SetHostFastEnabled(true);
    ASSERT_TRUE(Gpu_Fft_2D_ProductFused());
    const ProductCase cases[] = {{16, true, true, 0},        {64, false, false, 0},      {64, true, true, 5},
                                 {256, true, true, 0},       {256, false, true, 3},      {256, true, false, 12},
                                 {256, false, false, 0, true}, {128, false, true, 7, true}, {64, true, true, 0, true},
                                 {256, false, false, 0, true, true}, {64, false, true, 5, false, true},
                                 {16, true, false, 0, false, true},  {256, true, false, 0, false, false, true},
                                 {64, false, false, 9, false, false, true}};
    for (const ProductCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << (c.forward ? " forward" : " inverse")
                                        << (c.weighted ? " weighted" : "") << " offset " << c.offset
                                        << (c.band ? " band" : "") << (c.listed ? " listed" : "")
                                        << (c.grating ? " grating" : ""));
        ASSERT_TRUE(Init_Gpu_Fft_Plans(c.n, c.n, table));
        for (HostFftIsa isa : HostFftSupportedIsas()) {
            SCOPED_TRACE(HostFftIsaName(isa));
            ASSERT_TRUE(SetHostFftIsa(isa));
            const ProductResult fused = RunProduct(c, table.fftPlans[0], true);
            const ProductResult steps = RunProduct(c, table.fftPlans[0], false);
            EXPECT_EQ(fused.wave.re, steps.wave.re);
            EXPECT_EQ(fused.wave.im, steps.wave.im);
            if (c.weighted && !c.grating) {
                EXPECT_NE(fused.sum, 0.25f);
                EXPECT_NEAR(fused.sum, steps.sum, 2e-7 * std::fabs(steps.sum));
                EXPECT_EQ(fused.total, 1.0f + fused.sum);
            } else {
                EXPECT_EQ(fused.sum, 0.25f);
                EXPECT_EQ(fused.total, 1.0f);
            }
            if (c.listed) {
                EXPECT_NE(fused.listSum, 0.125f);
                EXPECT_NEAR(fused.listSum, steps.listSum, 2e-7 * std::fabs(steps.listSum));
            } else {
                EXPECT_EQ(fused.listSum, 0.125f);
            }
        }
    }
}

// Against the kernels (the element-wise kernels and the line kernels), and
// the same on any number of threads.
TEST_F(HostFft, AnInputProductInTheRowPassEqualsTheKernelPathOnAnyThreadCount)
{
    ProductState keep;
    const ProductCase c{512, true, true, 0, false, true};
    ASSERT_TRUE(Init_Gpu_Fft_Plans(c.n, c.n, table));
    SetHostFastEnabled(true);
    gpuhost::SetHostThreads(1);
    const ProductResult one = RunProduct(c, table.fftPlans[0], true);
    gpuhost::SetHostThreads(4);
    const ProductResult four = RunProduct(c, table.fftPlans[0], true);
    EXPECT_EQ(one.wave.re, four.wave.re);
    EXPECT_EQ(one.wave.im, four.wave.im);
    EXPECT_EQ(one.sum, four.sum);
    EXPECT_EQ(one.listSum, four.listSum);
    SetHostFastEnabled(false);
    SetHostFftEnabled(false);
    EXPECT_FALSE(Gpu_Fft_2D_ProductFused());
    const ProductResult kernels = RunProduct(c, table.fftPlans[0], false);
    EXPECT_LT(RelativeDifference(four.wave, kernels.wave), kPathTolerance);
    EXPECT_NEAR(four.sum, kernels.sum, 1e-6 * std::fabs(kernels.sum));
    EXPECT_NEAR(four.listSum, kernels.listSum, 1e-6 * std::fabs(kernels.listSum));
    // Where the fused path does not serve the call it refuses it, untouched.
    const FloatImage before = kernels.wave;
    DeviceArray<float> re(before.re.size()), im(before.im.size());
    re.Upload(before.re.data(), before.re.size());
    im.Upload(before.im.data(), before.im.size());
    EXPECT_FALSE(Gpu_Fft_2D_Forward_Product(re.get(), im.get(), c.n, c.n, table.fftPlans[0],
                                            Fft2DInputProduct{re.get(), im.get()}));
    std::vector<float> after(before.re.size());
    re.Download(after.data(), after.size());
    EXPECT_EQ(after, before.re);
}

TEST(HostFftDevices, TransformsOnTwoDevicesAtOnceMatchOneAtATime)
{
    EmulatedDevices devices(2);
    FastPathState state;
    SetHostFftEnabled(true);
    GpuDeviceTable table;
    BuildGpuDeviceTable(table, 2);
    ASSERT_TRUE(Init_Gpu_Fft_Plans(128, 64, table));
    const FloatImage img = CenteredImage(128, 64, 44);
    const std::size_t count = img.re.size();
    // Forward, then `pairs` inverse and forward pairs, on device d.
    const auto transform = [&](int d, int pairs, FloatImage& out) {
        gpuSetDevice(d);
        DeviceArray<float> re(count), im(count);
        re.Upload(img.re.data(), count);
        im.Upload(img.im.data(), count);
        bool ok = Gpu_Fft_2D_Forward_NX(re.get(), im.get(), 128, 64, table.fftPlans[d]);
        for (int i = 0; i < pairs; ++i)
            ok = ok && Gpu_Fft_2D_Inverse_NX(re.get(), im.get(), 128, 64, table.fftPlans[d]) &&
                 Gpu_Fft_2D_Forward_NX(re.get(), im.get(), 128, 64, table.fftPlans[d]);
        re.Download(out.re.data(), count);
        im.Download(out.im.data(), count);
        return ok;
    };
    FloatImage alone = img;
    ASSERT_TRUE(transform(0, 0, alone));
    FloatImage out[2] = {img, img};
    bool ok[2] = {false, false};
    std::thread workers[2];
    for (int d = 0; d < 2; ++d)
        workers[d] = std::thread([&, d] { ok[d] = transform(d, 20, out[d]); });
    for (std::thread& w : workers)
        w.join();
    for (int d = 0; d < 2; ++d) {
        EXPECT_TRUE(ok[d]);
        EXPECT_LT(RelativeDifference(out[d], alone), 1e-5);
    }
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
    gpuSetDevice(0);
    ReleaseGpuDeviceTable(table);
}

namespace {

// A registered application object, for the front ends.
class HostFftFrontEnds : public ::testing::Test {
protected:
    HostFftFrontEnds()
    {
        SetHostFftEnabled(true);  // restored by `state`
        BuildGpuDeviceTable(app, 1);
        SetHavrelApp(&app);
    }
    ~HostFftFrontEnds() override
    {
        SetHavrelApp(nullptr);
        ReleaseGpuDeviceTable(app);
    }
    EmulatedDevices devices{1};
    CHavrelApp app;
    FastPathState state;
};

// The 2-D DFT of g(x) h(y) is G(kx) H(ky): exact references of large images
// from two 1-D DFTs.
struct Separable {
    FloatImage image;
    std::vector<Complex> g, h;
};

Separable SeparableImage(int nx, int ny, unsigned seed)
{
    const FloatImage gx = CenteredImage(nx, 1, seed), hy = CenteredImage(ny, 1, seed + 1);
    Separable s{FloatImage{}, gx.ToComplex(), hy.ToComplex()};
    s.image.re.resize(static_cast<std::size_t>(nx) * ny);
    s.image.im.resize(s.image.re.size());
    for (int y = 0; y < ny; ++y) {
        for (int x = 0; x < nx; ++x) {
            // Products of float values: exact in double, rounded once to float.
            const Complex v = s.g[static_cast<std::size_t>(x)] * s.h[static_cast<std::size_t>(y)];
            s.image.re[static_cast<std::size_t>(y) * nx + x] = static_cast<float>(v.real());
            s.image.im[static_cast<std::size_t>(y) * nx + x] = static_cast<float>(v.imag());
        }
    }
    // The reference transforms the rounded image's factors; the rounding of
    // the products is far below the tolerance.
    return s;
}

std::vector<Complex> SeparableSpectrum(const Separable& s, int nx, int ny, bool forward)
{
    std::vector<Complex> g = s.g, h = s.h;
    DirectDft(g, nx, 1, 1, nx, forward);
    DirectDft(h, ny, 1, 1, ny, forward);
    std::vector<Complex> out(static_cast<std::size_t>(nx) * ny);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            out[static_cast<std::size_t>(y) * nx + x] = g[static_cast<std::size_t>(x)] * h[static_cast<std::size_t>(y)];
    return out;
}

} // namespace

TEST_F(HostFftFrontEnds, DftOfAnySizeEqualsTheDirectDft)
{
    // Mixed radices, generic radices (7 .. 31), Bluestein (97, 509), one-point
    // and one-stage axes.
    const std::pair<int, int> sizes[] = {{100, 60}, {97, 7}, {11, 13}, {1, 50}, {50, 1}, {243, 8},
                                         {1018, 3}, {29, 31}, {5, 3},  {2, 1}};
    for (HostFftIsa isa : HostFftSupportedIsas()) {
        ASSERT_TRUE(SetHostFftIsa(isa));
        for (const auto& [nx, ny] : sizes) {
            const FloatImage img = CenteredImage(nx, ny, static_cast<unsigned>(nx + 3 * ny));
            for (int flag : {1, 0, -1}) {
                FloatImage f = img;
                ASSERT_TRUE(Gpu_DFT_2D(f.re.data(), f.im.data(), nx, ny, flag));
                EXPECT_LT(RelativeDeviation(f, DirectDft2D(img.ToComplex(), nx, ny, flag != 0)), kExactTolerance)
                    << nx << " x " << ny << " flag " << flag << " " << HostFftIsaName(isa);
            }
        }
    }
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST_F(HostFftFrontEnds, DftOfRowsOffTheCacheLinesEqualsTheDirectDftInEveryColumnGrouping)
{
    // Row lengths that are no multiple of 16 floats: every row starts at
    // another place in its line, groups end inside a line; a generic radix
    // and Bluestein on the columns.
    ColumnGroupState restore;
    const std::pair<int, int> sizes[] = {{200, 30}, {100, 97}, {37, 21}, {1000, 8}};
    for (int g : kColumnGroups) {
        SetHostFftColumnGroup(g);
        for (const auto& [nx, ny] : sizes) {
            const FloatImage img = CenteredImage(nx, ny, static_cast<unsigned>(nx + 5 * ny));
            for (int flag : {1, 0}) {
                FloatImage f = img;
                ASSERT_TRUE(Gpu_DFT_2D(f.re.data(), f.im.data(), nx, ny, flag));
                EXPECT_LT(RelativeDeviation(f, DirectDft2D(img.ToComplex(), nx, ny, flag != 0)), kExactTolerance)
                    << nx << " x " << ny << " flag " << flag << " group " << g;
            }
        }
    }
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST_F(HostFftFrontEnds, Dft1000x1000EqualsTheDirectDft)
{
    const Separable s = SeparableImage(1000, 1000, 45);
    for (bool forward : {true, false}) {
        FloatImage f = s.image;
        ASSERT_TRUE(Gpu_DFT_2D(f.re.data(), f.im.data(), 1000, 1000, forward ? 1 : 0));
        EXPECT_LT(RelativeDeviation(f, SeparableSpectrum(s, 1000, 1000, forward)), kExactTolerance) << forward;
    }
}

TEST_F(HostFftFrontEnds, FrontEndsAndDftEqualTheKernelPath)
{
    // `transform` of img on the fast path, against the same on the kernels.
    const auto expectPathsAgree = [](const FloatImage& img, auto transform) {
        FloatImage fast = img, kernels = img;
        SetHostFftEnabled(true);
        ASSERT_TRUE(transform(fast.re.data(), fast.im.data()));
        SetHostFftEnabled(false);
        ASSERT_TRUE(transform(kernels.re.data(), kernels.im.data()));
        EXPECT_LT(RelativeDifference(fast, kernels), kPathTolerance);
    };
    for (int flag : {1, 0}) {
        SCOPED_TRACE(flag);
        expectPathsAgree(CenteredImage(128, 32, 46),
                         [flag](float* re, float* im) { return Fft_2D_Float(re, im, 128, 32, flag); });
        expectPathsAgree(CenteredImage(100, 60, 47),
                         [flag](float* re, float* im) { return Gpu_DFT_2D(re, im, 100, 60, flag); });
    }
    // The double front end computes in single precision on the fast path too.
    std::vector<double> re(64 * 16, 0.1), im(64 * 16, 0.0);
    SetHostFftEnabled(true);
    ASSERT_TRUE(Fft_2D_Double(re.data(), im.data(), 64, 16, 1));
    EXPECT_EQ(re[0], static_cast<double>(static_cast<float>(re[0])));
    EXPECT_NEAR(re[0], 0.1, 1e-7);
    EXPECT_TRUE(Messages().Texts().empty());
}

namespace {

// A propagation step's inputs: the wave, the transmission, the weights of
// the thermal-diffuse sum and the propagator, on the device at `offset`
// floats into their arrays; with a band, the propagator is zero on the
// columns of the middle third and the step is told so.
struct StepCase {
    int n = 0;
    int offset = 0;
    bool band = false;
};

struct StepResult {
    FloatImage wave;
    float sums[3] = {};
};

// Transmission and forward transform, then propagator and inverse transform:
// as one propagation step, or as the two transforms with their products.
// The detector sum goes over every third pixel outside the band.
StepResult RunStep(const StepCase& c, const GpuFftPlan& plan, bool step)
{
    const int n = c.n;
    const std::size_t count = static_cast<std::size_t>(n) * n, size = count + 16;
    const FloatImage wave = CenteredImage(n, n, 71);
    const FloatImage trans = CenteredImage(n, n, 72);
    FloatImage prop = CenteredImage(n, n, 73);
    const FloatImage weights = RandomImage(n, n, 74);
    std::vector<unsigned char> columns(static_cast<std::size_t>(n), 1);
    if (c.band)
        for (int x = n / 3; x < 2 * n / 3; ++x)
            columns[static_cast<std::size_t>(x)] = 0;
    for (std::size_t k = 0; k < count; ++k)
        if (!columns[k % static_cast<std::size_t>(n)])
            prop.re[k] = prop.im[k] = 0.0f;
    std::vector<int> pixels, keys;
    for (int k = 2; k < n * n; k += 3)
        if (columns[static_cast<std::size_t>(k % n)]) {
            pixels.push_back(k);
            keys.push_back(k % n * n + k / n);
        }
    std::sort(keys.begin(), keys.end());
    const std::size_t o = static_cast<std::size_t>(c.offset);
    DeviceArray<float> re(size), im(size), tRe(size), tIm(size), pRe(size), pIm(size), w(size), sums(3);
    DeviceArray<int> list(pixels.size());
    list.Upload(pixels.data(), pixels.size());
    re.Upload(wave.re.data(), count, o);
    im.Upload(wave.im.data(), count, o);
    tRe.Upload(trans.re.data(), count, o);
    tIm.Upload(trans.im.data(), count, o);
    pRe.Upload(prop.re.data(), count, o);
    pIm.Upload(prop.im.data(), count, o);
    w.Upload(weights.re.data(), count, o);
    const float start[3] = {0.25f, 1.0f, 0.125f};
    sums.Upload(start, 3);
    float* const r = re.get() + o;
    float* const i = im.get() + o;
    const Fft2DInputProduct transmit{tRe.get() + o, tIm.get() + o, w.get() + o, 0.5f, sums.get(), sums.get() + 1};
    Fft2DInputProduct propagate{pRe.get() + o, pIm.get() + o};
    propagate.listScale = 0.75f;
    propagate.listSum = sums.get() + 2;
    propagate.listCount = static_cast<int>(pixels.size());
    // Two slices: the second with its own sums' slot (the totals add up).
    bool ok = true;
    for (int slice = 0; slice < 2; ++slice) {
        if (step) {
            propagate.list = keys.data();
            propagate.columns = c.band ? columns.data() : nullptr;
            // The first step leaves its rows to the second one's row pass.
            propagate.rowsLeft = slice == 0;
            Fft2DInputProduct t = transmit;
            t.inverseRowsFirst = slice == 1;
            ok = ok && Gpu_Fft_2D_Forward_Propagate_Inverse(r, i, n, n, plan, t, propagate);
        } else {
            propagate.list = list.get();
            ok = ok && Gpu_Fft_2D_Forward_Product(r, i, n, n, plan, transmit) &&
                 Gpu_Fft_2D_Inverse_Product(r, i, n, n, plan, propagate);
        }
    }
    EXPECT_TRUE(ok);
    StepResult out{wave};
    re.Download(out.wave.re.data(), count, o);
    im.Download(out.wave.im.data(), count, o);
    sums.Download(out.sums, 3);
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
    return out;
}

} // namespace

// Two propagation steps (the columns forward and back in one pass, the
// detector sum and the propagator between; the first step's inverse rows
// taken in the second one's row pass) against the forward and inverse
// transforms with their products: the wave within float rounding (the
// inverse takes its passes in the other order), the thermal-diffuse sum
// the same, the detector sum within the rounding of its double additions;
// rows off the 64-byte lines (panels that are not full), and columns of the
// propagator's zero band left out.
TEST_F(HostFft, APropagationStepEqualsTheForwardAndInverseTransformsWithTheirProducts)
{
    ProductState keep;
    SetHostFastEnabled(true);
    ASSERT_TRUE(Gpu_Fft_2D_ProductFused());
    const StepCase cases[] = {{64, 0, false}, {64, 5, true}, {128, 3, true}, {32, 0, true}, {16, 7, false},
                              {256, 0, true}};
    for (const StepCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " offset " << c.offset << (c.band ? " band" : ""));
        ASSERT_TRUE(Init_Gpu_Fft_Plans(c.n, c.n, table));
        for (HostFftIsa isa : HostFftSupportedIsas()) {
            SCOPED_TRACE(HostFftIsaName(isa));
            ASSERT_TRUE(SetHostFftIsa(isa));
            const StepResult one = RunStep(c, table.fftPlans[0], true);
            const StepResult two = RunStep(c, table.fftPlans[0], false);
            EXPECT_LT(RelativeDifference(one.wave, two.wave), 3e-6);
            EXPECT_EQ(one.sums[0], two.sums[0]);
            EXPECT_EQ(one.sums[1], two.sums[1]);
            EXPECT_NE(one.sums[2], 0.125f);
            EXPECT_NEAR(one.sums[2], two.sums[2], 2e-7 * std::fabs(two.sums[2]));
        }
    }
}

// A plane wave through vacuum, against the closed form: with the
// transmission 1, a step turns exp(-2 pi i (a x + b y) / n) (the forward
// transform's delta of weight 1 at (a, b)) into the same wave times the
// propagator's phase at (a, b), and the detector sum gains listScale times
// the delta's intensity 1 when (a, b) is listed. Two chained steps (the
// first leaving its rows to the second) give twice the phase.
TEST_F(HostFft, APlaneWaveStepsThroughVacuumWithThePropagatorsPhase)
{
    ProductState keep;
    SetHostFastEnabled(true);
    ASSERT_TRUE(Gpu_Fft_2D_ProductFused());
    constexpr double kTwoPi = 6.283185307179586;
    struct Case {
        int n, a, b;
        bool listed, band;
    };
    const Case cases[] = {{64, 3, 5, true, false}, {64, 61, 2, false, true}, {128, 7, 120, true, true},
                          {32, 0, 0, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " (" << c.a << ", " << c.b << ")");
        const int n = c.n;
        const std::size_t count = static_cast<std::size_t>(n) * n;
        ASSERT_TRUE(Init_Gpu_Fft_Plans(n, n, table));
        // The propagator: a phase 0.3 (f_x^2 + f_y^2) / n over the signed
        // frequencies, zero on the middle third of the columns with a band.
        std::vector<float> wRe(count), wIm(count), one(count, 1.0f), zero(count, 0.0f), pRe(count), pIm(count);
        std::vector<unsigned char> columns(static_cast<std::size_t>(n), 1);
        if (c.band)
            for (int x = n / 3; x < 2 * n / 3; ++x)
                columns[static_cast<std::size_t>(x)] = 0;
        ASSERT_EQ(columns[static_cast<std::size_t>(c.a)], 1);
        const auto signedF = [n](int i) { return i < n / 2 ? i : i - n; };
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const std::size_t k = static_cast<std::size_t>(y) * n + x;
                const double w = -kTwoPi * (static_cast<double>(c.a) * x + static_cast<double>(c.b) * y) / n;
                wRe[k] = static_cast<float>(std::cos(w));
                wIm[k] = static_cast<float>(std::sin(w));
                const double phase = 0.3 * (signedF(x) * signedF(x) + signedF(y) * signedF(y)) / n;
                pRe[k] = columns[static_cast<std::size_t>(x)] ? static_cast<float>(std::cos(phase)) : 0.0f;
                pIm[k] = columns[static_cast<std::size_t>(x)] ? static_cast<float>(std::sin(phase)) : 0.0f;
            }
        const double phase = 0.3 * (signedF(c.a) * signedF(c.a) + signedF(c.b) * signedF(c.b)) / n;
        // The detector: a few pixels by column, then row, with (a, b) or not.
        std::vector<int> keys = {1 * n + 2, 4 * n + 9};
        if (c.listed)
            keys.push_back(c.a * n + c.b);
        std::sort(keys.begin(), keys.end());
        for (int steps = 1; steps <= 2; ++steps) {
            SCOPED_TRACE(testing::Message() << steps << " steps");
            DeviceArray<float> re(count), im(count), tRe(count), tIm(count), dRe(count), dIm(count), sum(1);
            re.Upload(wRe.data(), count);
            im.Upload(wIm.data(), count);
            tRe.Upload(one.data(), count);
            tIm.Upload(zero.data(), count);
            dRe.Upload(pRe.data(), count);
            dIm.Upload(pIm.data(), count);
            const float start = 0.5f;
            sum.Upload(&start, 1);
            Fft2DInputProduct propagate{dRe.get(), dIm.get()};
            propagate.list = keys.data();
            propagate.listCount = static_cast<int>(keys.size());
            propagate.listScale = 0.75f;
            propagate.listSum = sum.get();
            propagate.columns = c.band ? columns.data() : nullptr;
            bool ok = true;
            for (int s = 0; s < steps; ++s) {
                Fft2DInputProduct transmit{tRe.get(), tIm.get()};
                transmit.inverseRowsFirst = s > 0;
                propagate.rowsLeft = s + 1 < steps;
                ok = ok && Gpu_Fft_2D_Forward_Propagate_Inverse(re.get(), im.get(), n, n, table.fftPlans[0], transmit,
                                                                propagate);
            }
            ASSERT_TRUE(ok);
            std::vector<float> outRe(count), outIm(count);
            re.Download(outRe.data(), count);
            im.Download(outIm.data(), count);
            double worst = 0.0;
            const double cr = std::cos(steps * phase), ci = std::sin(steps * phase);
            for (std::size_t k = 0; k < count; ++k) {
                const double er = wRe[k] * cr - wIm[k] * ci, ei = wRe[k] * ci + wIm[k] * cr;
                worst = std::max(worst, std::hypot(outRe[k] - er, outIm[k] - ei));
            }
            EXPECT_LT(worst, 2e-5);
            float got = 0.0f;
            sum.Download(&got, 1);
            EXPECT_NEAR(got, start + (c.listed ? 0.75 * steps : 0.0), 1e-5);
            EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
        }
    }
}

// A forward transform told which columns are read: those columns equal the
// whole transform's bit for bit.
TEST_F(HostFft, AForwardTransformOfSomeColumnsGivesThoseColumnsOfTheWholeTransform)
{
    ProductState keep;
    SetHostFastEnabled(true);
    for (int n : {64, 128}) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(Init_Gpu_Fft_Plans(n, n, table));
        const std::size_t count = static_cast<std::size_t>(n) * n;
        const FloatImage wave = CenteredImage(n, n, 81), factor = CenteredImage(n, n, 82);
        std::vector<unsigned char> columns(static_cast<std::size_t>(n), 0);
        for (int x = 0; x < n; ++x)
            columns[static_cast<std::size_t>(x)] = x < n / 4 || x > 3 * n / 4 || x == n / 2;
        FloatImage results[2] = {wave, wave};
        for (int part = 0; part < 2; ++part) {
            DeviceArray<float> re(count), im(count), fRe(count), fIm(count);
            re.Upload(wave.re.data(), count);
            im.Upload(wave.im.data(), count);
            fRe.Upload(factor.re.data(), count);
            fIm.Upload(factor.im.data(), count);
            Fft2DInputProduct p{fRe.get(), fIm.get()};
            p.columns = part ? columns.data() : nullptr;
            ASSERT_TRUE(Gpu_Fft_2D_Forward_Product(re.get(), im.get(), n, n, table.fftPlans[0], p));
            re.Download(results[part].re.data(), count);
            im.Download(results[part].im.data(), count);
        }
        int differ = 0;
        for (std::size_t k = 0; k < count; ++k) {
            if (columns[k % static_cast<std::size_t>(n)]) {
                ASSERT_EQ(results[1].re[k], results[0].re[k]) << k;
                ASSERT_EQ(results[1].im[k], results[0].im[k]) << k;
            } else {
                differ += results[1].re[k] != results[0].re[k];
            }
        }
        EXPECT_GT(differ, 0);  // the others were left out
    }
}

// A transform of a wave in a band of rows: the rows outside it may hold
// anything; the result is the transform of the wave with them cleared, bit
// for bit, on arrays off the 64-byte lines and at a length whose columns
// are otherwise copied in groups.
TEST_F(HostFft, ABandTransformTakesTheRowsOutsideTheBandAsZeros)
{
    struct Case {
        int n, reach, offset;
    };
    for (const Case c : {Case{64, 5, 0}, Case{64, 0, 5}, Case{256, 40, 3}, Case{2048, 100, 0}}) {
        SCOPED_TRACE(testing::Message() << c.n << " reach " << c.reach << " offset " << c.offset);
        ASSERT_TRUE(Init_Gpu_Fft_Plans(c.n, c.n, table));
        const std::size_t count = static_cast<std::size_t>(c.n) * c.n, o = static_cast<std::size_t>(c.offset);
        const FloatImage wave = CenteredImage(c.n, c.n, 91);
        FloatImage cleared = wave;
        for (int y = c.reach + 1; y < c.n - c.reach; ++y)
            for (int x = 0; x < c.n; ++x) {
                cleared.re[static_cast<std::size_t>(y) * c.n + x] = 0.0f;
                cleared.im[static_cast<std::size_t>(y) * c.n + x] = 0.0f;
            }
        FloatImage results[2] = {wave, wave};
        for (int band = 0; band < 2; ++band) {
            const FloatImage& in = band ? wave : cleared;
            DeviceArray<float> re(count + 16), im(count + 16);
            re.Upload(in.re.data(), count, o);
            im.Upload(in.im.data(), count, o);
            ASSERT_TRUE(band ? Gpu_Fft_2D_Forward_NN_Band(re.get() + o, im.get() + o, c.n, table.fftPlans[0], c.reach)
                             : Gpu_Fft_2D_Forward_NN(re.get() + o, im.get() + o, c.n, table.fftPlans[0]));
            re.Download(results[band].re.data(), count, o);
            im.Download(results[band].im.data(), count, o);
        }
        EXPECT_EQ(results[1].re, results[0].re);
        EXPECT_EQ(results[1].im, results[0].im);
        EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
    }
}

// On the kernel path the rows outside the band are cleared first: the same
// transform as that of the cleared wave.
TEST_F(HostFft, ABandTransformOnTheKernelPathClearsTheRowsOutsideTheBand)
{
    FastPathState keep;
    SetHostFftEnabled(false);
    const int n = 64, reach = 6;
    ASSERT_TRUE(Init_Gpu_Fft_Plans(n, n, table));
    const std::size_t count = static_cast<std::size_t>(n) * n;
    const FloatImage wave = CenteredImage(n, n, 92);
    FloatImage cleared = wave;
    for (std::size_t k = static_cast<std::size_t>(reach + 1) * n; k < static_cast<std::size_t>(n - reach) * n; ++k)
        cleared.re[k] = cleared.im[k] = 0.0f;
    FloatImage results[2] = {wave, wave};
    for (int band = 0; band < 2; ++band) {
        const FloatImage& in = band ? wave : cleared;
        DeviceArray<float> re(count), im(count);
        re.Upload(in.re.data(), count);
        im.Upload(in.im.data(), count);
        ASSERT_TRUE(band ? Gpu_Fft_2D_Forward_NN_Band(re.get(), im.get(), n, table.fftPlans[0], reach)
                         : Gpu_Fft_2D_Forward_NN(re.get(), im.get(), n, table.fftPlans[0]));
        re.Download(results[band].re.data(), count);
        im.Download(results[band].im.data(), count);
    }
    EXPECT_EQ(results[1].re, results[0].re);
    EXPECT_EQ(results[1].im, results[0].im);
}
