// What the STEM scan's propagation steps take from the run: the detector
// list ordered by column, the columns of the reciprocal wave that are read
// after a forward transform, and the propagator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "havrel/gpu/device_array.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/gpu/host_fast.h"
#include "havrel/gpu/host_fft.h"
#include "havrel/probe/stem_slice_propagation.h"
#include "tests/gpu/runtime/emulated_devices.h"
#include "tests/support/device_table.h"

using namespace orvane_test;

namespace {

// The fused host path on for the test, as it was afterwards.
struct FusedPath {
    bool fast = HostFastEnabled(), fft = HostFftEnabled();
    FusedPath()
    {
        SetHostFastEnabled(true);
        SetHostFftEnabled(true);
        Gpu_Fft_2D_SetProductFusion(true);
    }
    ~FusedPath()
    {
        SetHostFastEnabled(fast);
        SetHostFftEnabled(fft);
    }
};

// The keys column * n + row of the pixels, sorted: written out directly.
std::vector<int> ByColumn(const std::vector<int>& pixels, int n)
{
    std::vector<int> keys;
    for (int k : pixels)
        keys.push_back(k % n * n + k / n);
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace

TEST(StemSlicePropagation, TheDetectorListByColumnHoldsEveryPixelInColumnOrder)
{
    EmulatedDevices devices(1);
    ScopedDeviceTable table(1);
    FusedPath fused;
    ASSERT_TRUE(Gpu_Fft_2D_ProductFused());
    constexpr int n = 8;
    struct Case {
        const char* what;
        std::vector<int> pixels;
        bool ok;
    };
    const Case cases[] = {
        {"ascending", {1, 2, 9, 15, 17, 40, 47, 63}, true},
        {"one column", {3, 11, 19, 27}, true},
        {"out of order", {40, 2, 63, 9, 1}, true},
        {"empty", {}, true},
        {"beyond the wave", {1, 64}, false},
        {"negative", {-1, 5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> keys = {7};
        EXPECT_EQ(StemDetectorByColumn(c.pixels.data(), static_cast<int>(c.pixels.size()), n, keys), c.ok);
        EXPECT_EQ(keys, c.ok ? ByColumn(c.pixels, n) : std::vector<int>{});
    }
}

// The columns read: those of the propagator's nonzero values and of the
// detector pixels; none left out (an empty answer) when every column is
// read, or when a pixel lies outside the wave.
TEST(StemSlicePropagation, TheColumnsReadAreThoseOfThePropagatorAndTheDetector)
{
    EmulatedDevices devices(1);
    ScopedDeviceTable table(1);
    FusedPath fused;
    constexpr int n = 16;
    std::vector<float> re(n * n, 0.0f), im(n * n, 0.0f);
    // Columns 0 .. 3 and 13 .. 15 of some rows; column 2 by its imaginary part only.
    for (int y : {0, 5, 15})
        for (int x : {0, 1, 3, 13, 14, 15})
            re[static_cast<std::size_t>(y * n + x)] = 0.5f;
    im[static_cast<std::size_t>(7 * n + 2)] = -0.25f;
    DeviceArray<float> dRe(re.size()), dIm(im.size());
    dRe.Upload(re.data(), re.size());
    dIm.Upload(im.data(), im.size());
    SliceWave wave;
    wave.n = n;
    wave.propRe = dRe.get();
    wave.propIm = dIm.get();
    const std::vector<int> detector = {4 * n + 6, 9 * n + 6, 12 * n + 9};
    std::vector<unsigned char> columns;
    StemReciprocalColumnsRead(wave, detector.data(), static_cast<int>(detector.size()), columns);
    std::vector<unsigned char> expected(n, 0);
    for (int x : {0, 1, 2, 3, 6, 9, 13, 14, 15})
        expected[static_cast<std::size_t>(x)] = 1;
    EXPECT_EQ(columns, expected);

    std::vector<int> every;
    for (int x = 0; x < n; ++x)
        every.push_back(3 * n + x);
    StemReciprocalColumnsRead(wave, every.data(), static_cast<int>(every.size()), columns);
    EXPECT_TRUE(columns.empty());
    const std::vector<int> outside = {5, n * n};
    StemReciprocalColumnsRead(wave, outside.data(), static_cast<int>(outside.size()), columns);
    EXPECT_TRUE(columns.empty());
}

// The propagator over dz on an oblique grid: exp(+i pi lambda dz k^2)
// strictly inside |k| < kmax (the smaller of nx dkx f/2 and ny dky f/2),
// 0 outside, at every pixel whatever thread made its row; the band limit
// in mrad is kx,lim lambda 1000.
TEST(StemSlicePropagation, ThePropagatorIsTheFresnelFactorInsideTheBandLimit)
{
    constexpr int nx = 96, ny = 64;
    const double dkx = 0.031, dky = 0.047, cosGammaStar = 0.2, dz = 1.9525, lambda = 0.0197, f = 2.0 / 3.0;
    std::vector<float> re, im;
    const double mrad = BuildClusterPropagator(re, im, nx, ny, dkx, dky, cosGammaStar, dz, lambda, f);
    EXPECT_NEAR(mrad, nx * dkx * f / 2 * lambda * 1000.0, 1e-9);
    ASSERT_EQ(re.size(), static_cast<std::size_t>(nx * ny));
    ASSERT_EQ(im.size(), re.size());
    const double kmax = std::min(nx * dkx, ny * dky) * f / 2;
    int inside = 0;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const double kx = (i < nx / 2 ? i : i - nx) * dkx, ky = (j < ny / 2 ? j : j - ny) * dky;
            const double k2 = kx * kx + ky * ky + 2 * cosGammaStar * kx * ky;
            const std::size_t p = static_cast<std::size_t>(j) * nx + i;
            if (k2 < kmax * kmax) {
                ++inside;
                const double phase = 3.14159265358979 * lambda * dz * k2;
                ASSERT_NEAR(re[p], std::cos(phase), 2e-6 + 1e-7 * phase) << i << " " << j;
                ASSERT_NEAR(im[p], std::sin(phase), 2e-6 + 1e-7 * phase) << i << " " << j;
            } else {
                ASSERT_EQ(re[p], 0.0f) << i << " " << j;
                ASSERT_EQ(im[p], 0.0f) << i << " " << j;
            }
        }
    EXPECT_GT(inside, nx * ny / 4);
}
