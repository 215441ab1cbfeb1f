#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

#include "havrel/core/dib.h"
#include "havrel/core/havrel_app.h"
#include "havrel/imageproc/ft_data.h"
#include "recording_message_sink.h"
#include "tests/gpu/runtime/emulated_devices.h"

using namespace orvane_test;

namespace {

constexpr double kPi = 3.14159265358979323846;

class FtTransforms : public ::testing::Test {
protected:
    FtTransforms()
    {
        BuildGpuDeviceTable(app, 1);
        SetHavrelApp(&app);
    }
    ~FtTransforms() override
    {
        SetHavrelApp(nullptr);
        ReleaseGpuDeviceTable(app);
    }
    EmulatedDevices devices{1};
    CHavrelApp app;
};

// The forward transform written out: (1/N) sum f(x, y) exp(+2 pi i (kx x/Nx + ky y/Ny)).
std::vector<std::complex<double>> DirectForward(const std::vector<double>& re, const std::vector<double>& im, int nx,
                                                int ny)
{
    std::vector<std::complex<double>> out(static_cast<std::size_t>(nx * ny));
    for (int ky = 0; ky < ny; ++ky)
        for (int kx = 0; kx < nx; ++kx) {
            std::complex<double> s = 0.0;
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x) {
                    const double a = 2.0 * kPi * (static_cast<double>(kx) * x / nx + static_cast<double>(ky) * y / ny);
                    s += std::complex<double>(re[y * nx + x], im[y * nx + x]) * std::polar(1.0, a);
                }
            out[ky * nx + kx] = s / static_cast<double>(nx * ny);
        }
    return out;
}

FtData RandomData(int nx, int ny, unsigned seed)
{
    FtData d;
    d.Alloc(nx, ny);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (std::size_t i = 0; i < d.Size(); ++i) {
        d.re[i] = u(rng);
        d.im[i] = u(rng);
    }
    return d;
}

} // namespace

// The program's FFT (square powers of two), the GPU DFT (any size up to
// 1024) and the host DFT (beyond) against the transform written out, then
// back with the unscaled inverse; Parseval holds for the scaled forward.
TEST_F(FtTransforms, EveryPathMatchesTheDirectTransformAndComesBack)
{
    struct Case {
        int nx, ny;
        bool fft;
        bool host;
    };
    for (const Case c : {Case{16, 16, true, false}, Case{12, 10, false, false}, Case{7, 9, false, true}}) {
        FtData d = RandomData(c.nx, c.ny, 7u + static_cast<unsigned>(c.nx));
        const FtData original = d;
        const auto expect = DirectForward(d.re, d.im, c.nx, c.ny);
        if (c.host)
            HostDft2D(d.re.data(), d.im.data(), c.nx, c.ny, 1);
        else
            ASSERT_TRUE(TransformFtData(app, d, 1, c.fft)) << c.nx;
        double energyX = 0.0, energyK = 0.0;
        for (std::size_t i = 0; i < d.Size(); ++i) {
            EXPECT_NEAR(d.re[i], expect[i].real(), 1e-5) << c.nx << " element " << i;
            EXPECT_NEAR(d.im[i], expect[i].imag(), 1e-5) << c.nx << " element " << i;
            energyX += original.re[i] * original.re[i] + original.im[i] * original.im[i];
            energyK += d.re[i] * d.re[i] + d.im[i] * d.im[i];
        }
        // Parseval with the 1/N forward scaling: sum |F|^2 = sum |f|^2 / N.
        EXPECT_NEAR(energyK, energyX / static_cast<double>(d.Size()), 1e-5 * energyX) << c.nx;
        if (c.host)
            HostDft2D(d.re.data(), d.im.data(), c.nx, c.ny, 0);
        else
            ASSERT_TRUE(TransformFtData(app, d, 0, c.fft)) << c.nx;
        for (std::size_t i = 0; i < d.Size(); ++i) {
            EXPECT_NEAR(d.re[i], original.re[i], 1e-4) << c.nx;
            EXPECT_NEAR(d.im[i], original.im[i], 1e-4) << c.nx;
        }
    }
}

// Sides above the GPU DFT's 1024 go through the general-size FFT: the same
// numbers as the direct transform the window used before (direction, scaling
// and order of the spectrum), without a message.
TEST_F(FtTransforms, SidesAbove1024GiveTheDirectTransformInEveryDirection)
{
    struct Case {
        int nx, ny;
    };
    for (const Case c : {Case{1031, 3}, Case{2, 1100}, Case{1025, 2}})
        for (int direction : {1, -1, 0}) {
            FtData d = RandomData(c.nx, c.ny, 3u + static_cast<unsigned>(c.ny));
            FtData direct = d;
            ASSERT_TRUE(TransformFtData(app, d, direction, false)) << c.nx << " x " << c.ny;
            HostDft2D(direct.re.data(), direct.im.data(), c.nx, c.ny, direction);
            double diff = 0.0, ref = 0.0;
            for (std::size_t i = 0; i < d.Size(); ++i) {
                diff = std::max(diff, std::hypot(d.re[i] - direct.re[i], d.im[i] - direct.im[i]));
                ref = std::max(ref, std::hypot(direct.re[i], direct.im[i]));
            }
            EXPECT_LT(diff, 1e-12 * ref) << c.nx << " x " << c.ny << " direction " << direction;
        }
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
}

// A cosine of 3 cycles across x and 2 down y: two spots of power 1/16 at
// +-(3, 2), each at the quadrant-swapped place about the display centre;
// everything else is dark.
TEST_F(FtTransforms, ACosineGivesTwoSpotsAtPlusMinusK)
{
    const int n = 32;
    FtData d;
    d.Alloc(n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            d.re[y * n + x] = std::cos(2.0 * kPi * (3.0 * x / n + 2.0 * y / n));
    ASSERT_TRUE(TransformFtData(app, d, 1, true));
    Calc_Power_Spectrum(d);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const bool spot = (x == n / 2 + 3 && y == n / 2 + 2) || (x == n / 2 - 3 && y == n / 2 - 2);
            EXPECT_NEAR(d.display[y * n + x], spot ? 0.25 : 0.0, 1e-6) << x << "," << y;
        }
}

TEST(FtSize, OnlyEqualPowerOfTwoSidesPassWithTheRightMessage)
{
    Messages().Clear();
    EXPECT_TRUE(Check_FFT_Size(512, 512));
    EXPECT_TRUE(Check_FFT_Size(16, 16));
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_FALSE(Check_FFT_Size(256, 512));
    EXPECT_FALSE(Check_FFT_Size(8, 8));
    EXPECT_FALSE(Check_FFT_Size(4096, 4096));
    EXPECT_FALSE(Check_FFT_Size(500, 500));
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{kFtUnequalSizeMessage, kFtSizeNotEffectiveMessage,
                                                            kFtSizeNotEffectiveMessage, kFtSizeNotEffectiveMessage}));
}

// The power spectrum's range is searched only in display rows 3 .. Ny/2 - 11:
// a huge value at the zero frequency or in the upper half is not the maximum.
TEST(PowerSpectrum, RangeComesFromTheBandBelowTheCentre)
{
    const int n = 32;
    FtData d;
    d.Alloc(n, n);
    d.re[0] = 1000.0;                          // zero frequency -> display (16, 16)
    d.re[static_cast<std::size_t>(20 * n + 5)] = 3.0;  // -> display (21, 4): row 4, inside the band
    d.re[static_cast<std::size_t>(2 * n + 1)] = 50.0;  // -> display (17, 18): upper half, outside
    d.im[static_cast<std::size_t>(19 * n + 7)] = 0.5;  // -> display (23, 3): first band row
    Calc_Power_Spectrum(d);
    EXPECT_EQ(d.display[16 * n + 16], 1e6);
    EXPECT_EQ(d.display[4 * n + 21], 9.0);
    EXPECT_EQ(d.displayMax, 9.0);
    EXPECT_EQ(d.displayMin, 0.0);
}

// Spectra of 26 rows or fewer have no band: the range comes from the whole
// spectrum and the picture shows (it was all black with the range left at
// +-1e20). A band of equal values falls back alike.
TEST(PowerSpectrum, ShortSpectraTakeTheRangeFromTheWholeSpectrum)
{
    struct Case {
        int nx, ny;
    };
    for (const Case c : {Case{16, 1}, Case{8, 2}, Case{40, 26}, Case{64, 20}, Case{32, 28}}) {
        FtData d;
        d.Alloc(c.nx, c.ny);
        d.re[0] = 2.0;  // zero frequency: power 4
        d.re[1] = 0.5;  // power 0.25
        Calc_Power_Spectrum(d);
        EXPECT_EQ(d.displayMax, 4.0) << c.nx << " x " << c.ny;
        EXPECT_EQ(d.displayMin, 0.0) << c.nx << " x " << c.ny;
        d.displayOffset = 450;
        d.displayGain = 3.0;
        CDIB image;
        ASSERT_TRUE(Display_Log_Spectrum(d, image));
        int lit = 0;
        for (int y = 0; y < c.ny; ++y)
            for (int x = 0; x < c.nx; ++x)
                lit += image.GetBits()[static_cast<std::size_t>(y) * image.Stride() + x] > 0;
        EXPECT_EQ(lit, 2) << c.nx << " x " << c.ny << ": the two frequencies show";
    }
}

// The log display: grey = trunc(g (log10 v + 9)) - offset, g = gain 255 /
// (log10 max + 9), clamped; the offset 450 and gain 3 of an image's spectrum.
TEST(LogDisplay, GreyValuesFollowTheMapping)
{
    struct Case {
        double v, max, gain;
        int offset, grey;
    };
    const Case cases[] = {
        {1.0, 1.0, 1.0, 0, 255},        // the maximum itself
        {1e-9, 1.0, 1.0, 0, 0},         // the floor
        {1e-3, 1.0, 1.0, 0, 170},       // trunc(255 * 6 / 9) = 170
        {1e-3, 1.0, 1.0, 100, 70},      // the offset after truncation
        {1e-3, 1.0, 3.0, 450, 60},      // trunc(765 * 6 / 9) - 450 = 510 - 450
        {1e-6, 1.0, 3.0, 450, 0},       // 255 - 450 below 0
        {10.0, 10.0, 3.0, 450, 255},    // 765 - 450 above 255
        {0.0, 1.0, 1.0, 0, 0},          // no logarithm: black
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogGrey(c.v, c.max, c.gain, c.offset), c.grey) << c.v << " " << c.gain << " " << c.offset;

    FtData d;
    d.Alloc(4, 2);
    d.display = {1e-3, 1.0, 1e-9, 1e-6, 1e-3, 1e-3, 1e-3, 1e-3};
    d.displayMax = 1.0;
    d.displayGain = 1.0;
    d.displayOffset = 0;
    CDIB image;
    ASSERT_TRUE(Display_Log_Spectrum(d, image));
    ASSERT_EQ(image.Width(), 4);
    ASSERT_EQ(image.Height(), 2);
    // Array row y is bitmap row y.
    EXPECT_EQ(image.GetBits()[0], 170);
    EXPECT_EQ(image.GetBits()[1], 255);
    EXPECT_EQ(image.GetBits()[2], 0);
    EXPECT_EQ(image.GetBits()[3], 85);
    EXPECT_EQ(image.GetBits()[image.Stride()], 170);
}

// The log scale's floor comes from the maximum: 1e-9 while the maximum lies
// between 1 and 1e11 (the grey values above hold unchanged there), 9
// decades below a smaller maximum and 20 below a larger one. Whatever the
// size of the values, the maximum shows white, the floor black and the
// decade halfway between them mid-grey; a value a tenth of the maximum
// shows brighter than one a hundredth of it.
TEST(LogDisplay, TheFloorFollowsTheMaximumOutsideTheUsualRange)
{
    struct Case {
        double max, floor;  // the floor as a power of ten
    };
    const Case cases[] = {
        {1.0, -9.0},     {1e-3, -12.0},  {6e-10, std::log10(6e-10) - 9.0}, {1e-12, -21.0}, {1e-300, -309.0},
        {1e11, -9.0},    {1e3, -9.0},    {1e12, -8.0},                     {1e30, 10.0},   {1e300, 280.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(LogFloorExponent(c.max), c.floor, 1e-9) << c.max;
        const double span = std::log10(c.max) - c.floor;
        EXPECT_EQ(LogGrey(c.max, c.max, 1.0, 0), 255) << c.max;
        EXPECT_EQ(LogGrey(std::pow(10.0, c.floor), c.max, 1.0, 0), 0) << c.max;
        EXPECT_EQ(LogGrey(c.max * std::pow(10.0, -span / 2.0), c.max, 1.0, 0), 127) << c.max;
        EXPECT_GT(LogGrey(c.max / 10.0, c.max, 1.0, 0), LogGrey(c.max / 100.0, c.max, 1.0, 0)) << c.max;
        // The FT/IFT of a picture's values (offset 450, gain 3): the top
        // decade white, the floor's decade black, grey between.
        EXPECT_EQ(LogGrey(c.max, c.max, 3.0, 450), 255) << c.max;
        EXPECT_EQ(LogGrey(std::pow(10.0, c.floor + 1.0), c.max, 3.0, 450), 0) << c.max;
        const int mid = LogGrey(c.max * std::pow(10.0, -span * 0.25), c.max, 3.0, 450);
        EXPECT_GT(mid, 0) << c.max;
        EXPECT_LT(mid, 255) << c.max;
    }
    // In the usual range the grey value is the scale's with the floor at 1e-9.
    for (double max : {1.0, 37.0, 1e4, 1e11})
        for (double v : {1e-8, 1e-3, 0.5, max / 3.0}) {
            const double t = 3.0 * 255.0 / (std::log10(max) + 9.0) * (std::log10(v) + 9.0);
            const int expected = static_cast<int>(std::clamp<long long>(static_cast<long long>(t) - 450, 0, 255));
            EXPECT_EQ(LogGrey(v, max, 3.0, 450), expected) << v << " of " << max;
        }
    // A maximum that is not a positive number (an empty spectrum): the scale
    // of a maximum of 1, no grey value undefined.
    for (double max : {0.0, -1.0, std::nan("")}) {
        EXPECT_EQ(LogFloorExponent(max), -9.0);
        EXPECT_EQ(LogGrey(0.0, max, 1.0, 0), 0);
        EXPECT_EQ(LogGrey(1e-9, max, 1.0, 0), 0);
        EXPECT_EQ(LogGrey(1e-5, max, 1.0, 0), LogGrey(1e-5, 1.0, 1.0, 0));
        EXPECT_EQ(LogGrey(1.0, max, 1.0, 0), 255);
    }
}

TEST(LinearDisplay, OffsetSubtractedBeforeTruncation)
{
    EXPECT_EQ(LinearGrey(0.5, 0.0, 1.0, 1.0, 0), 127);
    EXPECT_EQ(LinearGrey(1.0, 0.0, 1.0, 1.0, 0), 255);
    EXPECT_EQ(LinearGrey(0.5, 0.0, 1.0, 1.0, 10), 117);
    EXPECT_EQ(LinearGrey(0.5, 0.0, 1.0, 2.0, 0), 255);
    EXPECT_EQ(LinearGrey(0.0, 0.0, 1.0, 1.0, -20), 20);
    // A contrast of 0: every grey is 0 minus the offset, clamped.
    EXPECT_EQ(LinearGrey(0.7, 0.0, 1.0, 0.0, -30), 30);
    EXPECT_EQ(LinearGrey(0.7, 0.0, 1.0, 0.0, 30), 0);
}

// The shifted real part: the peak is the signed shift of the first strictly
// largest element; correlation statistics follow.
TEST(ShiftedRealPart, PeakIsTheSignedShiftOfTheMaximum)
{
    const int n = 8;
    FtData d;
    d.Alloc(n, n);
    d.re[static_cast<std::size_t>(6 * n + 1)] = 5.0;  // (1, 6) -> shift (1, -2)
    d.re[static_cast<std::size_t>(2 * n + 2)] = 5.0;  // equal, visited earlier: (2, 2)
    double dev = 0.0, mean = 0.0;
    Normalize_Correlation(d, dev, mean);
    EXPECT_EQ(d.peakX, 2);
    EXPECT_EQ(d.peakY, 2);
    EXPECT_DOUBLE_EQ(mean, 10.0 / 64.0);
    EXPECT_DOUBLE_EQ(dev, 5.0 - 10.0 / 64.0);
    // Display (X, Y) from source ((X + 4) mod 8, (Y + 4) mod 8).
    EXPECT_EQ(d.display[static_cast<std::size_t>(2 * n + 5)], 5.0);
    d.re[static_cast<std::size_t>(6 * n + 1)] = 6.0;
    Shift_Real_Find_Peak(d);
    EXPECT_EQ(d.peakX, 1);
    EXPECT_EQ(d.peakY, -2);
}

TEST(ComplexProducts, MultiplyAndConjugateWithScales)
{
    double aRe[2] = {1.0, 0.0}, aIm[2] = {2.0, 1.0};
    const double bRe[2] = {3.0, 0.0}, bIm[2] = {-1.0, 1.0};
    double cRe[2] = {1.0, 0.0}, cIm[2] = {2.0, 1.0};
    Multiply(2, aRe, aIm, bRe, bIm, 1.0, -1.0);
    // (1+2i)(3-i) = 5+5i; i * i = -1
    EXPECT_EQ(aRe[0], 5.0);
    EXPECT_EQ(aIm[0], -5.0);
    EXPECT_EQ(aRe[1], -1.0);
    EXPECT_EQ(aIm[1], 0.0);
    Multiply_Conj(2, cRe, cIm, bRe, bIm, 2.0, 1.0);
    // (1+2i)(3+i) = 1+7i; i * (-i) = 1
    EXPECT_EQ(cRe[0], 2.0);
    EXPECT_EQ(cIm[0], 7.0);
    EXPECT_EQ(cRe[1], 2.0);
    EXPECT_EQ(cIm[1], 0.0);
}

// A window that holds no display array shows the same values, range, peak
// and picture as one that stores them: the spectrum, the real part and the
// shifted real part worked out as they show, on even and odd sizes.
TEST(ShownValues, WorkedOutAsTheyShowTheyAreTheStoredOnesExactly)
{
    struct Size {
        int nx, ny;
    };
    struct Fill {
        const char* name;
        bool (*fill)(FtData&, RunControl*);
        FtShown shown;
        bool linear;
    };
    const Fill fills[] = {
        {"spectrum", [](FtData& d, RunControl* c) { return Calc_Power_Spectrum(d, c); }, FtShown::PowerSpectrum, false},
        {"real part", [](FtData& d, RunControl* c) { return Copy_Real_Part(d, c); }, FtShown::RealPart, true},
        {"shifted real part", [](FtData& d, RunControl* c) { return Shift_Real_Find_Peak(d, c); },
         FtShown::ShiftedRealPart, true},
    };
    std::mt19937 random(11);
    std::uniform_real_distribution<double> value(-3.0, 5.0);
    for (const Size size : {Size{32, 32}, Size{33, 27}, Size{64, 20}, Size{100, 64}, Size{7, 1}})
        for (const Fill& f : fills) {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(size.nx) + " x " + std::to_string(size.ny));
            FtData stored;
            stored.Alloc(size.nx, size.ny);
            for (std::size_t i = 0; i < stored.Size(); ++i) {
                stored.re[i] = value(random);
                stored.im[i] = value(random);
            }
            FtData worked = stored;
            worked.storeDisplay = false;
            ASSERT_TRUE(f.fill(stored, nullptr));
            ASSERT_TRUE(f.fill(worked, nullptr));
            EXPECT_EQ(stored.shown, FtShown::Array);
            EXPECT_EQ(worked.shown, f.shown);
            EXPECT_TRUE(worked.display.empty());
            ASSERT_TRUE(HasShownValues(worked));
            EXPECT_EQ(worked.displayMax, stored.displayMax);
            EXPECT_EQ(worked.displayMin, stored.displayMin);
            EXPECT_EQ(worked.peakX, stored.peakX);
            EXPECT_EQ(worked.peakY, stored.peakY);
            for (std::size_t i = 0; i < stored.Size(); ++i)
                ASSERT_EQ(ShownValue(worked, i), stored.display[i]) << i;
            // The whole picture, and a part of it drawn again.
            for (FtData* d : {&stored, &worked}) {
                d->displayOffset = 3;
                d->displayGain = 1.5;
            }
            CDIB a, b;
            ASSERT_TRUE(f.linear ? Display_Linear(stored, a) : Display_Log_Spectrum(stored, a));
            ASSERT_TRUE(f.linear ? Display_Linear(worked, b) : Display_Log_Spectrum(worked, b));
            EXPECT_EQ(a.ToBmpBytes(), b.ToBmpBytes());
            const GreyMapping m = f.linear ? LinearMapping(stored) : LogMapping(stored);
            Render_Part(stored, m, a, 1, size.nx - 1, 0, size.ny / 2 + 1);
            Render_Part(worked, m, b, 1, size.nx - 1, 0, size.ny / 2 + 1);
            EXPECT_EQ(a.ToBmpBytes(), b.ToBmpBytes());
        }
}
