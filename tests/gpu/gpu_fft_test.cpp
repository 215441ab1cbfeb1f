/*
 * Checks the GPU 2-D and row FFT entry points on one emulated device against the double-precision
 * references. Run uploads a FloatImage into two DeviceArrays and builds plans for planX x planY
 * into table.fftPlans[0]. It then applies a list of Transform callables in order, downloads the
 * result and requires that the emulator raised no check reports. Forward and Inverse wrap the
 * square transforms, whose second size argument is either ny or kFftColumnPath to pick the other
 * square path. The NX wrappers take non-square sizes. The tests cover round trips, sign and scale,
 * the unscaled, accumulating and row variants, bit-for-bit repeats under shuffled thread order,
 * plan mismatches and every length from 16 to 2048.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/gpu_fft.h"
#include "tests/gpu/fft_reference.h"
#include "tests/gpu/runtime/emulated_devices.h"

using namespace orvane_test;

namespace {

using Transform = std::function<bool(float* re, float* im, const GpuFftPlan& plan)>;

class GpuFft : public ::testing::Test {
protected:
    GpuFft() { BuildGpuDeviceTable(table, 1); }
    ~GpuFft() override { ReleaseGpuDeviceTable(table); }

    // Runs the transforms in order on a device copy of `img` with a plan of
    // planX x planY, and returns the result.
    FloatImage Run(FloatImage img, int planX, int planY, const std::vector<Transform>& transforms)
    {
        // Plans are built on every Run, so calls in one test may use different plan sizes.
        EXPECT_TRUE(Init_Gpu_Fft_Plans(planX, planY, table));
        const std::size_t count = img.re.size();
        DeviceArray<float> re(count), im(count);
        EXPECT_EQ(re.Upload(img.re.data(), count), gpuSuccess);
        EXPECT_EQ(im.Upload(img.im.data(), count), gpuSuccess);
        for (const Transform& t : transforms)
            EXPECT_TRUE(t(re.get(), im.get(), table.fftPlans[0]));
        EXPECT_EQ(re.Download(img.re.data(), count), gpuSuccess);
        EXPECT_EQ(im.Download(img.im.data(), count), gpuSuccess);
        EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
        return img;
    }

    // The sizes are captured by value, so the returned Transform does not depend on this call's
    // arguments.
    static Transform Forward(int n, int ny)
    {
        return [=](float* re, float* im, const GpuFftPlan& p) { return Gpu_Fft_2D_Forward(re, im, n, ny, p); };
    }
    static Transform Inverse(int n, int ny)
    {
        return [=](float* re, float* im, const GpuFftPlan& p) { return Gpu_Fft_2D_Inverse(re, im, n, ny, p); };
    }
    static Transform ForwardNX(int nx, int ny)
    {
        return [=](float* re, float* im, const GpuFftPlan& p) { return Gpu_Fft_2D_Forward_NX(re, im, nx, ny, p); };
    }
    static Transform InverseNX(int nx, int ny)
    {
        return [=](float* re, float* im, const GpuFftPlan& p) { return Gpu_Fft_2D_Inverse_NX(re, im, nx, ny, p); };
    }

    // Built before table and destroyed after it, so the table is released while the emulated
    // device still exists.
    EmulatedDevices devices{1};
    GpuDeviceTable table;
};

// The forward transform of a point at (1, 0): exp(+2 pi i kx / nx) / (nx ny) everywhere.
void ExpectDeltaSpectrum(const FloatImage& f, int nx, int ny)
{
    for (int ky = 0; ky < ny; ++ky) {
        for (int kx = 0; kx < nx; ++kx) {
            const std::size_t i = static_cast<std::size_t>(ky * nx + kx);
            // A point at x = 1 contributes one term, exp(+2 pi i kx / nx), divided by nx ny. For
            // 64 x 32 every magnitude is 1/2048 against an absolute tolerance of 1e-6.
            const Complex expected = std::polar(1.0 / (nx * ny), 2.0 * M_PI * kx / nx);
            ASSERT_NEAR(f.re[i], expected.real(), 1e-6) << kx << ", " << ky;
            ASSERT_NEAR(f.im[i], expected.imag(), 1e-6) << kx << ", " << ky;
        }
    }
}

// Real 1 at (x, y), at index y nx + x; every other value is zero.
FloatImage Delta(int nx, int ny, int x, int y)
{
    FloatImage f;
    f.re.assign(static_cast<std::size_t>(nx * ny), 0.0f);
    f.im.assign(static_cast<std::size_t>(nx * ny), 0.0f);
    f.re[static_cast<std::size_t>(y * nx + x)] = 1.0f;
    return f;
}

} // namespace

TEST_F(GpuFft, ForwardThenInverseReturnsTheInput)
{
    const FloatImage nonSquare = RandomImage(256, 512, 1);
    const FloatImage a = Run(nonSquare, 256, 512, {ForwardNX(256, 512), InverseNX(256, 512)});
    EXPECT_LT(MaxDifference(a.re, nonSquare.re), 1e-5);
    EXPECT_LT(MaxDifference(a.im, nonSquare.im), 1e-5);

    const FloatImage square = RandomImage(512, 512, 2);
    // The same square data through both square paths.
    for (int ny : {512, kFftColumnPath}) {
        const FloatImage b = Run(square, 512, 512, {Forward(512, ny), Inverse(512, ny)});
        EXPECT_LT(MaxDifference(b.re, square.re), 1e-5) << ny;
        EXPECT_LT(MaxDifference(b.im, square.im), 1e-5) << ny;
    }
}

TEST_F(GpuFft, PointSpectrumCarriesThePositiveExponentAndTheWholeScale)
{
    ExpectDeltaSpectrum(Run(Delta(64, 32, 1, 0), 64, 32, {ForwardNX(64, 32)}), 64, 32);
    ExpectDeltaSpectrum(Run(Delta(64, 64, 1, 0), 64, 64, {Forward(64, 64)}), 64, 64);
    ExpectDeltaSpectrum(Run(Delta(64, 64, 1, 0), 64, 64, {Forward(64, kFftColumnPath)}), 64, 64);

    // exp(-2 pi i 3x / n) in every row is one spectral line at (3, 0).
    const int n = 32;
    FloatImage wave = Delta(n, n, 0, 0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            wave.re[static_cast<std::size_t>(y * n + x)] = static_cast<float>(std::cos(2 * M_PI * 3 * x / n));
            wave.im[static_cast<std::size_t>(y * n + x)] = static_cast<float>(-std::sin(2 * M_PI * 3 * x / n));
        }
    // Forward multiplies by exp(+2 pi i kx x / n), which cancels the wave only at kx = 3. There n²
    // unit terms over n² give 1 at index 3, and 0 everywhere else.
    const FloatImage line = Run(wave, n, n, {Forward(n, n)});
    for (int i = 0; i < n * n; ++i) {
        ASSERT_NEAR(line.re[static_cast<std::size_t>(i)], i == 3 ? 1.0 : 0.0, 1e-6) << i;
        ASSERT_NEAR(line.im[static_cast<std::size_t>(i)], 0.0, 1e-6) << i;
    }
    // The inverse of a point at the origin is 1 everywhere.
    const FloatImage ones = Run(Delta(16, 64, 0, 0), 16, 64, {InverseNX(16, 64)});
    for (std::size_t i = 0; i < ones.re.size(); ++i) {
        ASSERT_FLOAT_EQ(ones.re[i], 1.0f);
        ASSERT_FLOAT_EQ(ones.im[i], 0.0f);
    }
}

TEST_F(GpuFft, UnscaledForwardAccumulatingInverseAndRowTransforms)
{
    const int n = 64;
    const FloatImage img = RandomImage(n, n, 3);
    const FloatImage scaled = Run(img, n, n, {Forward(n, n)});
    const FloatImage unscaled =
        Run(img, n, n, {[=](float* re, float* im, const GpuFftPlan& p) { return Gpu_Fft_2D_Forward_NN(re, im, n, p); }});
    for (std::size_t i = 0; i < img.re.size(); ++i) {
        // Unscaled differs by n² = 4096, so the tolerance grows by the same factor.
        ASSERT_NEAR(unscaled.re[i], scaled.re[i] * n * n, 1e-6 * n * n);
        ASSERT_NEAR(unscaled.im[i], scaled.im[i] * n * n, 1e-6 * n * n);
    }

    // re = scale * Re(inverse), acc grows by the same; im is not the imaginary part.
    const float scale = 0.25f;
    std::vector<float> acc0(img.re.size());
    // A non-zero starting pattern shows that acc is added to rather than overwritten.
    for (std::size_t i = 0; i < acc0.size(); ++i)
        acc0[i] = static_cast<float>(i % 7);
    DeviceArray<float> acc(acc0.size());
    ASSERT_EQ(acc.Upload(acc0.data(), acc0.size()), gpuSuccess);
    const FloatImage accumulated = Run(img, n, n, {[&](float* re, float* im, const GpuFftPlan& p) {
                                           return Gpu_Fft_2D_Inverse_Accumulate(re, im, acc.get(), n, scale, p);
                                       }});
    const std::vector<Complex> inverse = DirectDft2D(img.ToComplex(), n, n, false);
    std::vector<float> acc1(acc0.size());
    ASSERT_EQ(acc.Download(acc1.data(), acc1.size()), gpuSuccess);
    double imagDiff = 0.0;
    for (std::size_t i = 0; i < inverse.size(); ++i) {
        ASSERT_NEAR(accumulated.re[i], scale * inverse[i].real(), 2e-4);
        // acc grows by exactly what was written to re.
        ASSERT_NEAR(acc1[i] - acc0[i], accumulated.re[i], 1e-4);
        imagDiff = std::max(imagDiff, std::abs(accumulated.im[i] - inverse[i].imag()));
    }
    // The imaginary output is far from the inverse's imaginary part, by more than 1 somewhere.
    EXPECT_GT(imagDiff, 1.0);

    // Rows: forward scaled by 1/n, inverse unscaled, each row by itself.
    const FloatImage rows = RandomImage(128, 16, 4);
    for (bool forward : {true, false}) {
        std::vector<Complex> expected = rows.ToComplex();
        // 16 independent lines of 128, stride 1, each starting 128 apart.
        DirectDft(expected, 128, 16, 1, 128, forward);
        const Deviation d = Compare(Run(rows, 128, 16, {[=](float* re, float* im, const GpuFftPlan& p) {
                                            return forward ? Gpu_Fft_Rows_Forward(re, im, 128, 16, p)
                                                           : Gpu_Fft_Rows_Inverse(re, im, 128, 16, p);
                                        }}),
                                    expected);
        EXPECT_LT(d.maxError, 2e-6 * d.maxReference) << forward;
    }
}

TEST_F(GpuFft, ShuffledThreadOrderGivesTheSameBits)
{
    const FloatImage img = RandomImage(64, 32, 5);
    const FloatImage square = RandomImage(64, 64, 6);
    const FloatImage a = Run(img, 64, 32, {ForwardNX(64, 32)});
    // A forward on one square path followed by an inverse on the other.
    const FloatImage b = Run(square, 64, 64, {Forward(64, 64), Inverse(64, kFftColumnPath)});
    // From here on the emulator runs threads in a shuffled order from seed 4242. EXPECT_EQ on the
    // vectors then requires identical bits.
    gpuhost::SetShuffledThreads(true, 4242);
    const FloatImage c = Run(img, 64, 32, {ForwardNX(64, 32)});
    const FloatImage d = Run(square, 64, 64, {Forward(64, 64), Inverse(64, kFftColumnPath)});
    EXPECT_EQ(a.re, c.re);
    EXPECT_EQ(a.im, c.im);
    EXPECT_EQ(b.re, d.re);
    EXPECT_EQ(b.im, d.im);
}

TEST_F(GpuFft, APlanThatDoesNotFitIsRefused)
{
    ASSERT_TRUE(Init_Gpu_Fft_Plans(64, 32, table));
    DeviceArray<float> re(64 * 64), im(64 * 64);
    testing::internal::CaptureStderr();
    // The request is larger than the 64 x 32 plan; the log line checked below comes from this
    // call.
    EXPECT_FALSE(Gpu_Fft_2D_Forward(re.get(), im.get(), 128, 128, table.fftPlans[0]));
    // 64 x 64 does not match the 64 x 32 plan either.
    EXPECT_FALSE(Gpu_Fft_2D_Forward_NX(re.get(), im.get(), 64, 64, table.fftPlans[0]));
    EXPECT_FALSE(Gpu_Fft_2D_Forward_NN(re.get(), im.get(), 64, table.fftPlans[0]));  // the plan is not square
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Gpu_Fft_2D_Forward: the plan (64 x 32) does not fit a 128 x 128 transform"), std::string::npos)
        << log;
}

// A separable image a(x) b(y) and its spectrum A(kx) B(ky) from two direct
// double-precision DFTs.
struct Separable {
    FloatImage image;
    std::vector<Complex> spectrum;
};
// The 2-D transform of a(x) b(y) is A(kx) B(ky), and the forward scale 1/(nx ny) splits into 1/nx
// and 1/ny. Two 1-D DFTs thus give the reference at O(nx² + ny²) cost instead of a full 2-D direct
// DFT, which matters at n = 2048. The seeds differ, so a and b differ.
Separable MakeSeparable(int nx, int ny, unsigned seed, bool forward)
{
    const std::vector<Complex> a = RandomImage(nx, 1, seed).ToComplex(), b = RandomImage(ny, 1, seed + 1).ToComplex();
    std::vector<Complex> sa = a, sb = b;
    DirectDft(sa, nx, 1, 1, nx, forward);
    DirectDft(sb, ny, 1, 1, ny, forward);
    Separable s;
    const std::size_t count = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    s.image.re.resize(count);
    s.image.im.resize(count);
    s.spectrum.resize(count);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(nx) + static_cast<std::size_t>(x);
            const Complex v = a[static_cast<std::size_t>(x)] * b[static_cast<std::size_t>(y)];
            s.image.re[i] = static_cast<float>(v.real());
            s.image.im[i] = static_cast<float>(v.imag());
            s.spectrum[i] = sa[static_cast<std::size_t>(x)] * sb[static_cast<std::size_t>(y)];
        }
    return s;
}

TEST_F(GpuFft, MatchesADirectDftOnRandomData)
{
    for (const auto& size : {std::pair{64, 32}, std::pair{32, 128}, std::pair{64, 64}}) {
        const int nx = size.first, ny = size.second;  // plain locals: the lambdas capture them
        const FloatImage img = RandomImage(nx, ny, static_cast<unsigned>(nx + ny));
        // Gpu_Fft_2D_Pair picks the forward and inverse entry points for this size; the lambdas
        // below call through it.
        const GpuFftPair pair = Gpu_Fft_2D_Pair(nx, ny);
        const Deviation fwd = Compare(Run(img, nx, ny, {[&](float* re, float* im, const GpuFftPlan& p) {
                                          return pair.forward(re, im, nx, ny, p);
                                      }}),
                                      DirectDft2D(img.ToComplex(), nx, ny, true));
        EXPECT_LE(fwd.maxError, 2e-6 * fwd.maxReference) << nx << " x " << ny;
        const Deviation inv = Compare(Run(img, nx, ny, {[&](float* re, float* im, const GpuFftPlan& p) {
                                          return pair.inverse(re, im, nx, ny, p);
                                      }}),
                                      DirectDft2D(img.ToComplex(), nx, ny, false));
        EXPECT_LE(inv.maxError, 2e-6 * inv.maxReference) << nx << " x " << ny;
    }
}

// Every supported length against a double-precision DFT of the same data:
// n x 16 and 16 x n through the non-square pair (every line kernel of the
// pair sees length n) and n x n through both square paths, forward and
// inverse, with separable data.
class GpuFftSizes : public GpuFft, public ::testing::WithParamInterface<int> {};

TEST_P(GpuFftSizes, MatchesADoublePrecisionDft)
{
    const int n = GetParam();
    // The tolerance grows with the number of stages: about 8e-7 at n = 16 and 2.2e-6 at n = 2048.
    const double tolerance = 2e-7 * std::log2(n);  // relative to the largest value
    for (bool forward : {true, false}) {
        for (const auto& [nx, ny] : {std::pair{n, 16}, std::pair{16, n}}) {
            // The seed depends on the shape, so n x 16 and 16 x n get different data.
            const Separable s = MakeSeparable(nx, ny, static_cast<unsigned>(n + nx), forward);
            const Deviation d =
                Compare(Run(s.image, nx, ny, {forward ? ForwardNX(nx, ny) : InverseNX(nx, ny)}), s.spectrum);
            EXPECT_LE(d.maxError, tolerance * d.maxReference) << nx << " x " << ny << " forward " << forward;
        }
        const Separable s = MakeSeparable(n, n, static_cast<unsigned>(3 * n), forward);
        for (int path : {n, kFftColumnPath}) {
            const Deviation d = Compare(Run(s.image, n, n, {forward ? Forward(n, path) : Inverse(n, path)}), s.spectrum);
            EXPECT_LE(d.maxError, tolerance * d.maxReference) << n << " square, path " << path << " forward " << forward;
        }
    }
}

// The powers of two from 16 to 2048, the range the size check accepts.
INSTANTIATE_TEST_SUITE_P(AllLengths, GpuFftSizes, ::testing::Values(16, 32, 64, 128, 256, 512, 1024, 2048));
