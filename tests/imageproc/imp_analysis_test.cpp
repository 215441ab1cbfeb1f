// The numbers of the imported-image window's commands: correlation maps,
// line profiles, calibration, sampling and rotation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "havrel/core/dib.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/text_format.h"
#include "havrel/imageproc/image_matching.h"
#include "havrel/imageproc/imp_analysis.h"
#include "recording_message_sink.h"
#include "stop_after.h"
#include "tests/gpu/runtime/emulated_devices.h"
#include "temp_dir.h"

using namespace orvane_test;

namespace {

class ImpAnalysis : public ::testing::Test {
protected:
    ImpAnalysis()
    {
        BuildGpuDeviceTable(app, 1);
        SetHavrelApp(&app);
    }
    ~ImpAnalysis() override
    {
        SetHavrelApp(nullptr);
        ReleaseGpuDeviceTable(app);
    }
    EmulatedDevices devices{1};
    CHavrelApp app;
};

CDIB MakeImage(int w, int h, const std::function<int(int x, int y)>& f)
{
    CDIB d;
    d.Create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            d.GetBits()[static_cast<std::size_t>(y) * d.Stride() + x] = static_cast<uint8_t>(f(x, y));
    return d;
}

int PixelAt(const CDIB& d, int x, int y)
{
    return d.GetBits()[static_cast<std::size_t>(y) * d.Stride() + x];
}

CDIB RandomImage(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> u(0, 255);
    return MakeImage(w, h, [&](int, int) { return u(rng); });
}

// Gaussian blobs at unequal places: no rotational symmetry, all inside the
// inscribed disc.
int Blobs(int x, int y, int n)
{
    const double c = n / 2.0;
    const struct {
        double x, y, s, a;
    } b[] = {{c + 0.25 * n, c, 3.0, 200}, {c - 0.1 * n, c + 0.2 * n, 4.0, 150}, {c - 0.15 * n, c - 0.15 * n, 2.5, 100}};
    double v = 20.0;
    for (const auto& g : b)
        v += g.a * std::exp(-((x - g.x) * (x - g.x) + (y - g.y) * (y - g.y)) / (2 * g.s * g.s));
    return static_cast<int>(std::min(255.0, v));
}

} // namespace

// The auto-correlation map at shift s is (1/N^2) sum_x g(x) g(x + s) with g
// the mean-free picture (the forward-scaled transform used twice), computed
// here directly in double precision; its maximum is the zero shift.
TEST_F(ImpAnalysis, AutoCorrelationIsTheDirectSumWithItsPeakAtTheOrigin)
{
    const int n = 32;
    const CDIB img = RandomImage(n, n, 7);
    FtData d;
    Load_Ft_Arrays(img, d);
    d.kind = kFtCorrelationMap;
    ASSERT_TRUE(Auto_Correlation(app, d, IsFftSize(n, n)));
    EXPECT_EQ(d.peakX, 0);
    EXPECT_EQ(d.peakY, 0);

    std::vector<double> g = ImagePixelsAsDoubles(img);
    double mean = 0.0;
    for (double v : g)
        mean += v;
    mean /= n * n;
    for (double& v : g)
        v -= mean;
    const double nn = static_cast<double>(n) * n;
    for (auto [sx, sy] : {std::pair{0, 0}, {3, 0}, {-5, 7}, {1, -1}}) {
        double sum = 0.0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                sum += g[y * n + x] * g[((y + sy + n) % n) * n + (x + sx + n) % n];
        // The map's display is quadrant-swapped: shift s at (n/2 + s).
        const double got = d.display[(n / 2 + sy) * n + n / 2 + sx];
        EXPECT_NEAR(got, sum / (nn * nn), 1e-4 * std::fabs(sum / (nn * nn)) + 1e-6) << sx << "," << sy;
    }
    EXPECT_NEAR(d.displayMax, d.display[(n / 2) * n + n / 2], 1e-9);
}

// A partner that is the picture moved by d peaks at d with a fit of 1, on
// the FFT and on the DFT sizes; a contrast-inverted partner (255 - value)
// matches at d as well, with a fit of -1 (the correlation coefficient of a
// mean-free picture with its negative), not at the map's maximum. The
// weights scale the fit's numerator and the real weight divides it out
// again.
TEST_F(ImpAnalysis, CrossCorrelationWithAShiftedCopyPeaksAtTheShift)
{
    const struct {
        int w, h, dx, dy;
        bool inverted;
    } cases[] = {{64, 64, 5, -3, false}, {32, 32, -7, 9, false}, {24, 20, 4, 2, false},
                 {64, 64, 0, 0, true},   {64, 64, 5, -3, true},  {32, 32, -7, 9, true}, {24, 20, 4, 2, true}};
    for (const auto& c : cases) {
        const CDIB img = RandomImage(c.w, c.h, 11);
        std::vector<double> partner(static_cast<std::size_t>(c.w * c.h));
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const int v = PixelAt(img, ((x - c.dx) % c.w + c.w) % c.w, ((y - c.dy) % c.h + c.h) % c.h);
                partner[y * c.w + x] = c.inverted ? 255 - v : v;
            }
        FtData d;
        Load_Ft_Arrays(img, d);
        d.kind = kFtCorrelationMap;
        double fit = 0.0;
        Messages().Clear();
        ASSERT_TRUE(Cross_Correlation(app, d, partner, {}, IsFftSize(c.w, c.h), &fit));
        EXPECT_EQ(d.peakX, c.dx) << c.w << (c.inverted ? " inverted" : "");
        EXPECT_EQ(d.peakY, c.dy) << c.w << (c.inverted ? " inverted" : "");
        EXPECT_NEAR(fit, c.inverted ? -1.0 : 1.0, 1e-4) << c.w << (c.inverted ? " inverted" : "");
    }
    // The same map through the convolution flag of a mirrored partner is
    // not asked here; the weights: a real weight of 0.5 halves the map and
    // the fit stays 1.
    const CDIB img = RandomImage(32, 32, 3);
    FtData full, half;
    Load_Ft_Arrays(img, full);
    Load_Ft_Arrays(img, half);
    double fitFull = 0, fitHalf = 0;
    ASSERT_TRUE(Cross_Correlation(app, full, ImagePixelsAsDoubles(img), {}, true, &fitFull));
    ASSERT_TRUE(Cross_Correlation(app, half, ImagePixelsAsDoubles(img), {0.5, 1.0, false}, true, &fitHalf));
    EXPECT_NEAR(half.displayMax, 0.5 * full.displayMax, 1e-6 * full.displayMax);
    EXPECT_NEAR(fitHalf, fitFull, 1e-6);
    // With itself as partner the map is the auto-correlation map.
    FtData ac;
    Load_Ft_Arrays(img, ac);
    ASSERT_TRUE(Auto_Correlation(app, ac, true));
    for (std::size_t i = 0; i < ac.Size(); ++i)
        ASSERT_NEAR(full.display[i], ac.display[i], 1e-6 * ac.displayMax);
}

// A flat picture has no energy once its mean is gone, and a real weight of
// 0 leaves no real part: the fit is then 0, not a 0/0 or x/0 in the title.
TEST_F(ImpAnalysis, CrossCorrelationFitWithoutEnergyOrWeightIsZero)
{
    CDIB flat;
    flat.Create(32, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            flat.GetBits()[y * flat.Stride() + x] = 77;
    FtData d;
    Load_Ft_Arrays(flat, d);
    double fit = -1.0;
    ASSERT_TRUE(Cross_Correlation(app, d, ImagePixelsAsDoubles(flat), {}, true, &fit));
    EXPECT_EQ(fit, 0.0);
    const CDIB img = RandomImage(32, 32, 5);
    FtData w;
    Load_Ft_Arrays(img, w);
    fit = -1.0;
    ASSERT_TRUE(Cross_Correlation(app, w, ImagePixelsAsDoubles(img), {0.0, 1.0, false}, true, &fit));
    EXPECT_EQ(fit, 0.0);
}

// The partner turned by 30 degrees is found turned back by 330 (360 - 30);
// with itself as partner the angle is 0 and the match close to 1.
TEST_F(ImpAnalysis, AngleCrossCorrelationFindsAKnownRotation)
{
    const int n = 64;
    const CDIB img = MakeImage(n, n, [&](int x, int y) { return Blobs(x, y, n); });
    const std::vector<uint8_t> pixels = ImagePixels(img);
    std::vector<uint8_t> turned(pixels.size());
    Rotate_For_Match(pixels.data(), turned.data(), 30.0, n, 20.0);

    FtData d;
    Load_Ft_Arrays(img, d);
    d.kind = kFtCorrelationMap;
    AngleCorrelationResult r;
    ASSERT_TRUE(Angle_Cross_Correlation(app, d, turned, {}, true, r));
    EXPECT_NEAR(r.bestAngle, 330.0, 1.0);
    EXPECT_GT(r.best, 0.9);
    EXPECT_LE(std::abs(d.peakX) + std::abs(d.peakY), 1);

    FtData self;
    Load_Ft_Arrays(img, self);
    ASSERT_TRUE(Angle_Cross_Correlation(app, self, pixels, {}, true, r));
    EXPECT_EQ(r.bestAngle, 0.0);
    EXPECT_NEAR(r.best, 1.0, 1e-3);
    EXPECT_EQ(self.peakX, 0);
    EXPECT_EQ(self.peakY, 0);

    // Its contrast-inverted copy: the match is at angle 0 and shift (0, 0),
    // with Mch -1.
    std::vector<uint8_t> inverted(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i)
        inverted[i] = static_cast<uint8_t>(255 - pixels[i]);
    FtData negative;
    Load_Ft_Arrays(img, negative);
    ASSERT_TRUE(Angle_Cross_Correlation(app, negative, inverted, {}, true, r));
    EXPECT_EQ(r.bestAngle, 0.0);
    EXPECT_NEAR(r.best, -1.0, 1e-3);
    EXPECT_EQ(negative.peakX, 0);
    EXPECT_EQ(negative.peakY, 0);
}

// A picture matched with itself scores 1 whatever its mean: outside its
// disc both it and its partner stand at the same value, also when the mean
// is not a whole grey level (the partner's pixels are bytes).
TEST_F(ImpAnalysis, APictureMatchedWithItselfScoresOneWhateverItsMean)
{
    const int n = 64;
    struct Case {
        int base;       // grey level under the blobs
        int extra;      // pixels raised by one: the mean's fraction
    };
    const Case cases[] = {{20, 0}, {20, 1}, {57, 1400}, {90, 2048}, {31, 3300}};
    for (const Case& c : cases) {
        int raised = 0;
        const CDIB img = MakeImage(n, n, [&](int x, int y) {
            const int v = Blobs(x, y, n) - 20 + c.base;
            return std::min(255, v + ((x * 7 + y * 13) % 4096 < c.extra && raised++ < c.extra ? 1 : 0));
        });
        const std::vector<uint8_t> pixels = ImagePixels(img);
        double mean = 0.0;
        for (uint8_t v : pixels)
            mean += v;
        mean /= static_cast<double>(pixels.size());
        const std::string what = "mean " + std::to_string(mean);

        FtData a;
        Load_Ft_Arrays(img, a);
        a.kind = kFtCorrelationMap;
        AngleCorrelationResult r;
        ASSERT_TRUE(Angle_Cross_Correlation(app, a, pixels, {}, true, r)) << what;
        EXPECT_NEAR(r.best, 1.0, 1e-6) << what;
        EXPECT_EQ(r.bestAngle, 0.0) << what;
        EXPECT_EQ(a.peakX, 0) << what;
        EXPECT_EQ(a.peakY, 0) << what;

        FtData x;
        Load_Ft_Arrays(img, x);
        x.kind = kFtCorrelationMap;
        double fit = -2.0;
        ASSERT_TRUE(Cross_Correlation(app, x, ImagePixelsAsDoubles(img), {}, true, &fit)) << what;
        EXPECT_NEAR(fit, 1.0, 1e-6) << what;
    }
}

TEST_F(ImpAnalysis, AStoppedAngleCorrelationEndsAtTheNextAngleWithoutAResult)
{
    const int n = 32;
    const CDIB img = MakeImage(n, n, [&](int x, int y) { return Blobs(x, y, n); });
    const std::vector<uint8_t> pixels = ImagePixels(img);
    FtData d;
    Load_Ft_Arrays(img, d);
    d.kind = kFtCorrelationMap;
    AngleCorrelationResult r;
    // The user stops once a quarter of the 360 angles are correlated.
    orvane_test::StopAtWork user(90, 360);
    Messages().Clear();
    EXPECT_FALSE(Angle_Cross_Correlation(app, d, pixels, {}, true, r, &user));
    EXPECT_TRUE(user.stopped);
    EXPECT_EQ(user.askedAfterStop, 0);
    ASSERT_FALSE(user.positions.empty());
    EXPECT_EQ(user.positions.back(), RunPosition(90, 360));
    EXPECT_EQ(user.unwatchedMoves, 0);
    EXPECT_EQ(r.best, 0.0);
    EXPECT_TRUE(Messages().Texts().empty());
    // Never stopped: asked at every one of the 360 angles, the bar never
    // back and full at the end, the result.
    orvane_test::StopAtWork never(2, 1);
    FtData whole;
    Load_Ft_Arrays(img, whole);
    ASSERT_TRUE(Angle_Cross_Correlation(app, whole, pixels, {}, true, r, &never));
    EXPECT_FALSE(never.stopped);
    EXPECT_GE(never.asked, 360);
    EXPECT_EQ(never.unwatchedMoves, 0);
    EXPECT_TRUE(std::is_sorted(never.positions.begin(), never.positions.end()));
    ASSERT_FALSE(never.positions.empty());
    EXPECT_EQ(never.positions.back(), 200);
    EXPECT_EQ(r.bestAngle, 0.0);
}

TEST_F(ImpAnalysis, DiscMasksKeepTheCircleAndFillOutside)
{
    const int n = 16;
    std::vector<uint8_t> b(n * n, 9);
    Mask_Outside_Disc(b.data(), n, 200.7);
    std::vector<double> d(n * n, 9.0);
    Mask_Outside_Disc_Double(d.data(), n, 200.7);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const bool outside = (x - 8) * (x - 8) + (y - 8) * (y - 8) > 64;
            EXPECT_EQ(b[y * n + x], outside ? 200 : 9) << x << "," << y;
            EXPECT_EQ(d[y * n + x], outside ? 200.7 : 9.0) << x << "," << y;
        }
    EXPECT_EQ(b[8 * n + 0], 9);  // on the circle: kept
}

// A ramp along x: the X line through any row is x / (nx - 1), the Y line
// through column c is constant c / (nx - 1); line count 3 + nx + 2 + ny.
TEST(ImpLineProfile, RampValuesAndLayout)
{
    FtData d;
    d.Alloc(8, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            d.display[y * 8 + x] = 10.0 + 2.0 * x;
    d.displayMin = 10.0;
    d.displayMax = 24.0;
    const std::string text = Line_Profile_Text(d, 2, 7);
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        ASSERT_FALSE(l.empty());
        EXPECT_EQ(l.back(), '\r');
        lines.push_back(l.substr(0, l.size() - 1));
    }
    ASSERT_EQ(lines.size(), 3u + 8u + 2u + 4u);
    EXPECT_EQ(lines[0], "Pixel   Intensity");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "X line");
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(lines[3 + x], std::to_string(x) + "   " + StrPrintf("%lf", x / 7.0)) << x;
    EXPECT_EQ(lines[11], "");
    EXPECT_EQ(lines[12], "Y line");
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(lines[13 + y], std::to_string(y) + "   1.000000");

    // A flat map writes zeros, not "nan".
    d.displayMax = d.displayMin;
    EXPECT_EQ(Line_Profile_Text(d, 0, 0).find("nan"), std::string::npos);

    TempDir dir;
    const auto path = dir.path() / "p.txt";
    ASSERT_TRUE(Write_Line_Profile(path.string(), d, 0, 0));
    EXPECT_FALSE(Write_Line_Profile((dir.path() / "no" / "p.txt").string(), d, 0, 0));
}

TEST(ImpCalibration, PixelSizeFromALineOfKnownLength)
{
    // The default line of a 512-wide picture: (128, y) to (384, y).
    const double l = Calibration_Line_Length(512 / 4, 256, 3 * 512 / 4, 256);
    EXPECT_EQ(l, 256.0);
    EXPECT_EQ(Format_Line_Length(l), "256.0");
    const double pixel = 100.0 / l;
    EXPECT_EQ(pixel, 0.390625);
    EXPECT_EQ(Covered_Real_Length(l, pixel), 100.0);
    // A 3-4-5 line of 5 pixels over 2 angstrom; a diagonal of 128 pixels.
    EXPECT_EQ(Calibration_Line_Length(1, 1, 4, 5), 5.0);
    EXPECT_EQ(Format_Line_Length(Calibration_Line_Length(0, 0, 128, 128)), "181.0");
    EXPECT_EQ(Format_Line_Length(12.34567), "12.35");
    EXPECT_EQ(Format_Line_Length(1234.6), "1235");
    EXPECT_EQ(Format_Line_Length(0.5), "0.500");
    // Cut down, not rounded: a product of 1234.99 shows 12.34.
    EXPECT_EQ(Covered_Real_Length(1234.99, 0.01), 12.34);
}

TEST(ImpSampling, CentredRegionAtMagnificationOneIsTheMiddleUnchanged)
{
    const CDIB src = MakeImage(512, 512, [](int x, int y) { return (x * 7 + y * 3) % 256; });
    for (int smooth : {0, 1}) {
        SamplingState s;
        s.srcWidth = s.srcHeight = 512;
        s.selection = 1;
        s.smooth = smooth;
        ASSERT_TRUE(SelectSamplingSize(s));
        Fit_Sampling_Magnification(s);
        Check_Sampling_Size(s);
        Set_Sampling_Scroll_Bars(s, false);
        EXPECT_EQ(s.size, 256);
        EXPECT_EQ(s.left, 128);
        EXPECT_EQ(s.top, 128);
        CDIB out;
        ASSERT_TRUE(Sample_Image(src, s, out));
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                ASSERT_EQ(PixelAt(out, x, y), PixelAt(src, x + 128, y + 128)) << smooth << " " << x << "," << y;
    }
}

// Magnification 2: nearest makes 2 x 2 blocks; bilinear on a linear ramp is
// exact (the ramp at half-pixel steps, truncated), the last row nearest.
TEST(ImpSampling, MagnificationTwoBlocksAndBilinearRamp)
{
    const CDIB src = MakeImage(256, 256, [](int x, int y) { return (x + 2 * y) % 256 < 200 ? x / 2 + y / 3 : 0; });
    SamplingState s;
    s.srcWidth = s.srcHeight = 256;
    s.size = 128;
    s.mag = 2.0;
    s.smooth = 0;
    Set_Sampling_Scroll_Bars(s, false);
    EXPECT_EQ(s.rangeX, 192);
    CDIB out;
    ASSERT_TRUE(Sample_Image(src, s, out));
    const int b = s.rangeY - s.top;
    for (int r = 0; r < 128; ++r)
        for (int c = 0; c < 128; ++c)
            ASSERT_EQ(PixelAt(out, c, r), PixelAt(src, s.left + c / 2, b + r / 2));

    const CDIB ramp = MakeImage(256, 256, [](int x, int y) { return (x + y) / 2; });
    s.smooth = 1;
    ASSERT_TRUE(Sample_Image(ramp, s, out));
    for (int r = 0; r < 127; ++r)
        for (int c = 0; c < 128; ++c) {
            const double want = 0.5 * ((s.left + c / 2.0) + (b + r / 2.0));
            // The source is already truncated, so the bilinear mean of two
            // neighbours is within one grey level of the continuous ramp.
            ASSERT_NEAR(PixelAt(out, c, r), want, 1.0) << c << "," << r;
        }
    for (int c = 0; c < 128; ++c)
        EXPECT_EQ(PixelAt(out, c, 127), PixelAt(ramp, s.left + c / 2, b + 127 / 2));
}

TEST(ImpSampling, SizeAndMagnificationRules)
{
    SamplingState s;
    s.srcWidth = s.srcHeight = 600;
    s.selection = 3;
    SelectSamplingSize(s);
    Fit_Sampling_Magnification(s);
    EXPECT_DOUBLE_EQ(s.mag, 1024.0 / 600.0);  // 1024 does not fit at 1.0
    s.mag = 1.0;  // typed, then Enter
    Check_Sampling_Size(s);
    EXPECT_EQ(s.size, 512);
    EXPECT_EQ(s.selection, 2);
    EXPECT_GE(s.left, 0);
    EXPECT_LE(s.left, s.rangeX);

    s.selection = -1;
    EXPECT_FALSE(SelectSamplingSize(s));
    EXPECT_EQ(s.size, 128);

    // A picture smaller than the output: the magnification is raised.
    SamplingState t;
    t.srcWidth = 100;
    t.srcHeight = 80;
    t.size = 128;
    Check_Sampling_Size(t);
    EXPECT_DOUBLE_EQ(t.mag, 1.6);
    EXPECT_EQ(t.rangeX, 20);
    EXPECT_EQ(t.rangeY, 0);
    EXPECT_EQ(t.barRangeY, 0);  // that bar is hidden
}

// 0 degrees is the identity; 90 degrees maps output (x, y) to source
// (w - y, x) (a transpose mirrored), so row 0 falls outside and takes the fill.
TEST(ImpRotation, ZeroIsIdentityAndQuarterTurnIsATranspose)
{
    const int n = 32;
    const CDIB src = RandomImage(n, n, 5);
    std::vector<uint8_t> out(n * n);
    Rotate_Image(src, out.data(), 0.0, n, n, 77.9);
    EXPECT_EQ(out, ImagePixels(src));
    Rotate_Image(src, out.data(), 90.0, n, n, 77.9);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            ASSERT_EQ(out[y * n + x], y == 0 ? 77 : PixelAt(src, n - y, x)) << x << "," << y;
    EXPECT_NEAR(Image_Mean(MakeImage(4, 3, [](int x, int) { return x; })), 1.5, 1e-12);
}

// A large picture turns in bands of rows with a check point before each and
// the bar over the rows; stopped at one, the call says so.
TEST(ImpRotation, ALargePictureTurnsInBandsThatCanBeStopped)
{
    const int w = 4096, h = 3000;
    const int band = static_cast<int>(kRotateBandPixels / w);
    ASSERT_LT(band, h);
    const CDIB src = RandomImage(w, h, 8);
    std::vector<uint8_t> plain(static_cast<std::size_t>(w) * h), watched(plain.size());
    ASSERT_TRUE(Rotate_Image(src, plain.data(), 17.0, w, h, 3.0));
    orvane_test::StopAtWork goesOn(2, 1);  // never stops
    ASSERT_TRUE(Rotate_Image(src, watched.data(), 17.0, w, h, 3.0, &goesOn));
    EXPECT_EQ(watched, plain);
    EXPECT_GE(goesOn.asked, (h + band - 1) / band);
    EXPECT_EQ(goesOn.unwatchedMoves, 0);
    ASSERT_FALSE(goesOn.positions.empty());
    const int step = RunPosition(band, h) + 1;
    EXPECT_LE(goesOn.positions.front(), step);
    for (std::size_t i = 1; i < goesOn.positions.size(); ++i) {
        EXPECT_GE(goesOn.positions[i], goesOn.positions[i - 1]);
        EXPECT_LE(goesOn.positions[i] - goesOn.positions[i - 1], step);
    }
    EXPECT_EQ(goesOn.positions.back(), 200);
    // Stopped by the user once a band is turned: the call says so, nothing
    // is asked after the stop, and the bar stood short of the end.
    orvane_test::StopAtWork user(band, h);
    EXPECT_FALSE(Rotate_Image(src, watched.data(), 17.0, w, h, 3.0, &user));
    EXPECT_TRUE(user.stopped);
    EXPECT_EQ(user.askedAfterStop, 0);
    ASSERT_FALSE(user.positions.empty());
    EXPECT_GE(user.positions.back(), RunPosition(band, h));
    EXPECT_LT(user.positions.back(), 200);
}

TEST(ImpImage, DoubledPictureIsTwoByTwoBlocks)
{
    const CDIB src = MakeImage(5, 3, [](int x, int y) { return x * 10 + y; });
    CDIB d;
    ASSERT_TRUE(Set_Image_Doubled(src, d));
    ASSERT_EQ(d.Width(), 10);
    ASSERT_EQ(d.Height(), 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(PixelAt(d, x, y), PixelAt(src, x / 2, y / 2));
}

namespace {

// A picture of n x n bytes whose mean is exactly 128: random grey values in
// a disc of radius n/4 about the centre on a background of 128, corrected
// one grey level at a time until the disc sums to 128 per pixel. Its
// partners below are then exact: a copy moved inside the inscribed disc,
// or 255 minus it (mean 127), masked with the same fill.
std::vector<uint8_t> MeanFreeDisc(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> u(0, 255);
    std::vector<uint8_t> p(static_cast<std::size_t>(n) * n, 128);
    std::vector<std::size_t> inside;
    long long excess = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if ((x - n / 2) * (x - n / 2) + (y - n / 2) * (y - n / 2) < n * n / 16) {
                const std::size_t i = static_cast<std::size_t>(y) * n + x;
                p[i] = static_cast<uint8_t>(u(rng));
                excess += p[i] - 128;
                inside.push_back(i);
            }
    for (std::size_t k = 0; excess != 0; k = (k + 1) % inside.size()) {
        uint8_t& v = p[inside[k]];
        if (excess > 0 && v > 0) {
            --v;
            --excess;
        } else if (excess < 0 && v < 255) {
            ++v;
            ++excess;
        }
    }
    return p;
}

CDIB ImageOf(const std::vector<uint8_t>& p, int n)
{
    return MakeImage(n, n, [&](int x, int y) { return p[static_cast<std::size_t>(y) * n + x]; });
}

} // namespace

// Correlation scores are coefficients of two mean-free pictures and lie in
// [-1, 1]. A picture against itself, against its negative and against a
// copy moved by (dx, dy) reaches 1 in size on X.Corre. and on X.
// Angle-Corre., whose rotation by 0 degrees is the identity, at the shift of
// the match; the negative's map has its extreme at -1, and so has its score. The transforms run in single precision (parts
// in 1e7 of the map); 256 x 256 is a size at which sums of the energies in
// single precision drifted above 1 by parts in 1e3.
TEST_F(ImpAnalysis, CorrelationScoresOfIdenticalInvertedAndMovedPicturesAreOneInSize)
{
    enum Partner { Identical, Inverted, Moved };
    const struct {
        int n;
        Partner partner;
        int dx, dy;
    } cases[] = {{256, Identical, 0, 0}, {256, Inverted, 0, 0}, {256, Moved, 9, -6},
                 {64, Identical, 0, 0},  {64, Inverted, 0, 0},  {64, Moved, -3, 4}};
    for (const auto& c : cases) {
        const int n = c.n;
        const std::vector<uint8_t> picture = MeanFreeDisc(n, 17u + static_cast<unsigned>(n));
        std::vector<uint8_t> partner = picture;
        if (c.partner == Moved)
            std::fill(partner.begin(), partner.end(), uint8_t{128});
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const uint8_t v = picture[static_cast<std::size_t>(y) * n + x];
                if (c.partner == Inverted)
                    partner[static_cast<std::size_t>(y) * n + x] = static_cast<uint8_t>(255 - v);
                else if (c.partner == Moved && v != 128)
                    partner[static_cast<std::size_t>(y + c.dy) * n + (x + c.dx)] = v;
            }
        const CDIB img = ImageOf(picture, n);
        const std::string what = std::to_string(n) + " partner " + std::to_string(static_cast<int>(c.partner));

        FtData x;
        Load_Ft_Arrays(img, x);
        x.kind = kFtCorrelationMap;
        double fit = -2.0;
        ASSERT_TRUE(Cross_Correlation(app, x, std::vector<double>(partner.begin(), partner.end()), {}, true, &fit));
        const double sign = c.partner == Inverted ? -1.0 : 1.0;
        EXPECT_NEAR(fit, sign, 1e-6) << what;
        EXPECT_LE(std::fabs(fit), 1.0) << what;
        EXPECT_EQ(x.peakX, c.dx) << what;
        EXPECT_EQ(x.peakY, c.dy) << what;
        // The map divided by the energies: +1 at the match, or -1 for the negative.
        double e = 0.0;
        for (uint8_t v : picture)
            e += (v - 128.0) * (v - 128.0);
        const double nn = static_cast<double>(n) * n;
        const double extreme = c.partner == Inverted ? x.displayMin : x.displayMax;
        EXPECT_NEAR(extreme * nn * nn / e, c.partner == Inverted ? -1.0 : 1.0, 1e-6) << what;

        FtData a;
        Load_Ft_Arrays(img, a);
        a.kind = kFtCorrelationMap;
        AngleCorrelationResult r;
        ASSERT_TRUE(Angle_Cross_Correlation(app, a, partner, {}, true, r));
        EXPECT_NEAR(r.best, sign, 1e-6) << what;
        EXPECT_LE(r.best, 1.0) << what;
        EXPECT_GE(r.best, -1.0) << what;
        EXPECT_EQ(r.bestAngle, 0.0) << what;
        EXPECT_EQ(a.peakX, c.dx) << what;
        EXPECT_EQ(a.peakY, c.dy) << what;
    }
}
