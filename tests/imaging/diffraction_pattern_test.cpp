// The drawn diffraction pattern without its window: which beams become
// spots, where (checked on a hexagonal zone against a Cartesian construction
// written here), how large, their labels, the overlay circles, the palette,
// the panel's clamps and the CBED renderers' geometry and scales.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/imaging/diffraction_pattern.h"

namespace {

constexpr double kPiTest = 3.14159265358979323846;

// A record of nx x ny beams, all dark, drawn on an S x S picture.
DiffractionRecord Pattern(int nx, int ny, int S = 512)
{
    DiffractionRecord d;
    d.nx = nx;
    d.ny = ny;
    d.dispSize = S;
    d.maxH = nx / 2 - 1;
    d.maxK = ny / 2 - 1;
    d.diffMag = 100.0;
    d.minIntensity = 1.0;
    d.cosGammaStar = 0.0;
    d.sinGammaStar = 1.0;
    d.axisX = DiffractionAxis{1, 0, 0, 0.25, 0.25};
    d.axisY = DiffractionAxis{0, 1, 0, 0.25, 0.25};
    const std::size_t n = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    d.waveRe.assign(n, 0.0f);
    d.waveIm.assign(n, 0.0f);
    d.intensity.assign(n, 0.0f);
    return d;
}

std::size_t At(const DiffractionRecord& d, int h, int k)
{
    return static_cast<std::size_t>(k < 0 ? d.ny + k : k) * static_cast<std::size_t>(d.nx) +
           static_cast<std::size_t>(h < 0 ? d.nx + h : h);
}

void SetBeam(DiffractionRecord& d, int h, int k, float re, float im)
{
    d.waveRe[At(d, h, k)] = re;
    d.waveIm[At(d, h, k)] = im;
    d.intensity[At(d, h, k)] = re * re + im * im;
}

std::map<std::pair<int, int>, DiffSpot> ByIndex(const std::vector<DiffSpot>& spots)
{
    std::map<std::pair<int, int>, DiffSpot> m;
    for (const DiffSpot& s : spots)
        m[{s.h, s.k}] = s;
    return m;
}

} // namespace

TEST(DiffractionPattern, ThresholdIsHalfAThousandthOfTheMinimumIntensity)
{
    DiffractionRecord d = Pattern(16, 16);
    d.minIntensity = 2.0;
    const float t = 0.0005f * 2.0f;
    d.intensity[At(d, 0, 0)] = 1.0f;
    d.intensity[At(d, 1, 0)] = t;                              // exactly the threshold: not drawn
    d.intensity[At(d, 2, 0)] = std::nextafter(t, 1.0f);        // just above: drawn
    d.intensity[At(d, -1, 0)] = 0.5f * t;
    d.patternMax = 1.0;
    const auto spots = ByIndex(DiffPatternSpots(d, kDiffLabelNone));
    EXPECT_EQ(spots.size(), 2u);
    EXPECT_EQ(spots.count({1, 0}), 0u);
    ASSERT_EQ(spots.count({2, 0}), 1u);
    // f log10(I 1e5 + 1) is below 1 for it: the smallest spot.
    EXPECT_EQ(spots.at({2, 0}).radius, 1);
    // The strongest: 4, or 3 when f log10(max 1e5 + 1) rounds below 4.
    EXPECT_GE(spots.at({0, 0}).radius, 3);
    EXPECT_TRUE(spots.at({0, 0}).label.empty());
}

TEST(DiffractionPattern, RadiiLieBetweenOneAndFour)
{
    // A table of intensities over twelve decades with the strongest 1.
    DiffractionRecord d = Pattern(32, 32);
    float v = 1.0f;
    for (int h = 0; h < 12; ++h, v *= 0.1f)
        SetBeam(d, h, 0, std::sqrt(v), 0.0f);
    d.minIntensity = 0.001;
    d.CalcIntensity();
    EXPECT_DOUBLE_EQ(d.patternMax, 1.0);
    const double f = PatternRadiusFactor(d.patternMax);
    EXPECT_DOUBLE_EQ(f, 4.0 / std::log10(1e5 + 1.0));
    int previous = 5;
    for (const auto& [hk, s] : ByIndex(DiffPatternSpots(d, kDiffLabelNone))) {
        EXPECT_GE(s.radius, 1);
        EXPECT_LE(s.radius, 4);
        const double I = d.intensity[At(d, hk.first, hk.second)];
        EXPECT_EQ(s.radius, std::max(1, static_cast<int>(std::trunc(f * std::log10(I * 1e5 + 1.0))))) << hk.first;
        EXPECT_LE(s.radius, previous);  // weaker beams never grow
        previous = s.radius;
    }
    // A stale maximum below a beam still draws at most radius 4.
    EXPECT_EQ(PatternSpotRadius(f, 1e6), 4);
    // A zero, negative or NaN maximum: the neutral picture, every radius 1.
    for (double m : {0.0, -1.0, std::nan("")}) {
        EXPECT_EQ(PatternRadiusFactor(m), 0.0) << m;
        EXPECT_EQ(PatternSpotRadius(PatternRadiusFactor(m), 1.0), 1) << m;
    }
    d.patternMax = 0.0;
    for (const DiffSpot& s : DiffPatternSpots(d, kDiffLabelNone))
        EXPECT_EQ(s.radius, 1);
}

// A pattern whose strongest beam lies at or below the lowest threshold the
// panel can set (0.0005 x 0.001) showed no spot whatever the setting: it is
// drawn as the same pattern with its strongest beam at 1, the incident
// intensity. A pattern just above that
// threshold is drawn as it is: the Minimum Intensity setting shows it.
TEST(DiffractionPattern, APatternNoThresholdCanShowIsDrawnScaledToTheIncidentBeam)
{
    DiffractionRecord unit = Pattern(32, 32);
    float v = 1.0f;
    for (int h = 0; h < 8; ++h, v *= 0.1f)
        SetBeam(unit, h, 0, std::sqrt(v), 0.0f);
    unit.minIntensity = 1.0;
    unit.CalcIntensity();
    ASSERT_DOUBLE_EQ(unit.patternMax, 1.0);
    const auto expected = ByIndex(DiffPatternSpots(unit, kDiffLabelNone));
    ASSERT_EQ(expected.size(), 4u);  // 1 .. 1e-3 above 5e-4
    for (double factor : {1e-12, 1e-20, 4e-7}) {
        DiffractionRecord faint = unit;
        for (float& I : faint.intensity)
            I = static_cast<float>(I * factor);
        faint.patternMax *= factor;
        EXPECT_DOUBLE_EQ(PatternDrawingScale(faint.patternMax), 1.0 / faint.patternMax);
        const auto spots = ByIndex(DiffPatternSpots(faint, kDiffLabelNone));
        ASSERT_EQ(spots.size(), expected.size()) << factor;
        for (const auto& [hk, s] : expected) {
            ASSERT_EQ(spots.count(hk), 1u) << factor << " " << hk.first;
            // The strongest: 4, or 3 where the scaled maximum rounds below 1.
            if (hk.first == 0)
                EXPECT_GE(spots.at(hk).radius, 3) << factor;
            else
                EXPECT_EQ(spots.at(hk).radius, s.radius) << factor << " " << hk.first;
        }
    }
    // Above the lowest threshold the pattern is drawn as it is: with the
    // setting of 1 none of it shows, with 0.001 its strongest beam does.
    DiffractionRecord dim = unit;
    for (float& I : dim.intensity)
        I = static_cast<float>(I * 1e-6);
    dim.patternMax = 1e-6;
    EXPECT_EQ(PatternDrawingScale(dim.patternMax), 1.0);
    EXPECT_TRUE(DiffPatternSpots(dim, kDiffLabelNone).empty());
    dim.minIntensity = kMinIntensityMin;
    EXPECT_EQ(DiffPatternSpots(dim, kDiffLabelNone).size(), 1u);
    EXPECT_EQ(PatternDrawingScale(0.0), 1.0);
}

TEST(DiffractionPattern, HexagonalZoneMatchesACartesianConstruction)
{
    // gamma* = 60 degrees, steps of 0.3 and 0.2 1/A; rotations of 0, 30 and
    // -47 degrees. The Cartesian picture: the second axis up the screen, the
    // first at gamma* clockwise from it, both turned counter-clockwise by rho.
    for (double rotation : {0.0, 30.0, -47.0}) {
        DiffractionRecord d = Pattern(32, 32, 600);
        d.cosGammaStar = 0.5;
        d.sinGammaStar = std::sqrt(3.0) / 2.0;
        d.axisX.step = 0.3;
        d.axisY.step = 0.2;
        d.diffMag = 150.0;
        d.imageGeom.rotation() = rotation;
        for (int k = -3; k <= 3; ++k)
            for (int h = -3; h <= 3; ++h)
                SetBeam(d, h, k, 0.5f, 0.0f);
        d.CalcIntensity();
        const auto spots = ByIndex(DiffPatternSpots(d, kDiffLabelNone));
        EXPECT_EQ(spots.size(), 49u) << rotation;
        const double g = 60.0 * kPiTest / 180.0, rho = rotation * kPiTest / 180.0;
        const double a1[2] = {0.3 * std::sin(g), 0.3 * std::cos(g)}, a2[2] = {0.0, 0.2};
        for (const auto& [hk, s] : spots) {
            const double px = hk.first * a1[0] + hk.second * a2[0], py = hk.first * a1[1] + hk.second * a2[1];
            const double X = 150.0 * (px * std::cos(rho) - py * std::sin(rho));
            const double Y = 150.0 * (px * std::sin(rho) + py * std::cos(rho));
            EXPECT_NEAR(s.x, X, 1.0) << hk.first << "," << hk.second << " rot " << rotation;
            EXPECT_NEAR(s.y, Y, 1.0) << hk.first << "," << hk.second << " rot " << rotation;
            // Truncation towards zero.
            if (std::fabs(X - std::round(X)) > 1e-6) {
                EXPECT_EQ(s.x, static_cast<int>(std::trunc(X)));
            }
            if (std::fabs(Y - std::round(Y)) > 1e-6) {
                EXPECT_EQ(s.y, static_cast<int>(std::trunc(Y)));
            }
            // The d-spacing label is one over the Cartesian length.
            if (hk != std::pair<int, int>{0, 0}) {
                char text[32];
                std::snprintf(text, sizeof text, "%.3f", 1.0 / std::hypot(px, py));
                EXPECT_EQ(Label_DSpacing(d, hk.first, hk.second), text);
            }
        }
        // The six first-order spots of equal steps sit 60 degrees apart.
        d.axisY.step = 0.3;
        const auto six = ByIndex(DiffPatternSpots(d, kDiffLabelNone));
        const std::pair<int, int> ring[6] = {{1, 0}, {0, 1}, {-1, 1}, {-1, 0}, {0, -1}, {1, -1}};
        for (const auto& hk : ring)
            EXPECT_NEAR(std::hypot(six.at(hk).x, six.at(hk).y), 45.0, 1.5) << hk.first << "," << hk.second;
    }
}

TEST(DiffractionPattern, QuadrantsInFftOrderAndTheEdgeOfThePicture)
{
    DiffractionRecord d = Pattern(16, 8, 200);
    d.diffMag = 100.0;  // 25 pixels per index, the edge at 100
    SetBeam(d, -1, 0, 1.0f, 0.0f);   // column nx - 1
    SetBeam(d, -3, 0, 1.0f, 0.0f);   // x = -75
    SetBeam(d, 1, 1, 1.0f, 0.0f);
    SetBeam(d, 0, -3, 1.0f, 0.0f);   // row ny - 3: k = -maxK
    SetBeam(d, 0, -4, 1.0f, 0.0f);   // k = -4: outside the drawn range (-3 .. 2)
    SetBeam(d, 4, 0, 1.0f, 0.0f);    // x = 100 = S/2: at the edge, not drawn
    SetBeam(d, -4, 0, 1.0f, 0.0f);   // x = -100: not drawn
    SetBeam(d, 7, 0, 1.0f, 0.0f);    // h = 7 = maxH: outside the drawn range (-7 .. 6)
    d.CalcIntensity();
    const auto spots = DiffPatternSpots(d, kDiffLabelHkl);
    std::vector<std::pair<int, int>> order;
    for (const DiffSpot& s : spots)
        order.emplace_back(s.h, s.k);
    // Row j = 0: i = 0 gives (-1, 0), i = 2 gives (-3, 0); j = 1: (1, 1); j = 2: (0, -3).
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{-1, 0}, {-3, 0}, {1, 1}, {0, -3}}));
    ASSERT_EQ(spots.size(), 4u);
    EXPECT_EQ(spots[0].x, -25);
    EXPECT_EQ(spots[0].y, 0);
    EXPECT_EQ(spots[0].label, "-1 0 0");
    EXPECT_EQ(spots[3].y, -75);
    EXPECT_EQ(spots[3].label, "0 -3 0");
}

TEST(DiffractionPattern, LabelsOfEachMode)
{
    DiffractionRecord d = Pattern(16, 16);
    d.axisX = DiffractionAxis{-1, 1, 0, 0.26, 0.26};
    d.axisY = DiffractionAxis{0, 0, 1, 0.184, 0.184};
    SetBeam(d, 0, 0, 0.8f, 0.0f);
    SetBeam(d, 1, 1, 0.0f, 0.3f);
    SetBeam(d, -1, 2, -0.25f, 0.0f);
    SetBeam(d, 2, -1, 0.0f, -0.1f);
    SetBeam(d, 1, 0, 0.1f, 0.1f);
    d.CalcIntensity();
    struct Case {
        int mode, h, k;
        const char* text;
    } cases[] = {
        {kDiffLabelHkl, 1, 1, "-1 1 1"},       {kDiffLabelHkl, -1, 2, "1 -1 2"},   {kDiffLabelHkl, 0, 0, "0 0 0"},
        {kDiffLabelAmplitude, 0, 0, "0.800"},  {kDiffLabelAmplitude, 1, 1, "0.300"},
        {kDiffLabelPhase, 1, 1, "0.500"},      {kDiffLabelPhase, 2, -1, "-0.500"}, {kDiffLabelPhase, -1, 2, "1.000"},
        {kDiffLabelPhase, 0, 0, "0.000"},      {kDiffLabelPhase, 1, 0, "0.250"},   {kDiffLabelPhase, 3, 3, "0.000"},
        {kDiffLabelDSpacing, 0, 0, "0.000"},   {kDiffLabelDSpacing, 1, 0, "3.846"}, {kDiffLabelDSpacing, 0, -2, "2.717"},
        {kDiffLabelNone, 1, 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiffLabel(d, c.mode, c.h, c.k), c.text) << c.mode << " " << c.h << "," << c.k;
    // The spots carry the label of the mode.
    for (const DiffSpot& s : DiffPatternSpots(d, kDiffLabelAmplitude))
        EXPECT_EQ(s.label, Label_Amplitude(d, s.h, s.k));
}

TEST(DiffractionPattern, ApertureAndPhasePlateCircles)
{
    DiffractionRecord d = Pattern(16, 16);
    d.diffMag = 200.0;
    d.tem.wavelength = 0.025;
    d.tem.objAperture = 0.5;  // 1/A
    DiffCircle c = ApertureCircle(d);
    EXPECT_EQ(c.radius, 100);
    EXPECT_EQ(c.cx, 0);
    EXPECT_EQ(c.cy, 0);
    EXPECT_EQ(c.colourEntry, 0);
    // 10 mrad along 0 degrees on an oblique grid (gamma* 60 degrees):
    // t = M 0.01 / lambda = 80 pixels; sx = t / sin, sy = -cos t / sin.
    d.cosGammaStar = 0.5;
    d.sinGammaStar = std::sqrt(3.0) / 2.0;
    d.tem.apertureShiftAmp = 10.0;
    d.tem.apertureShiftDir = 0.0;
    c = ApertureCircle(d);
    EXPECT_EQ(c.cx, static_cast<int>(80.0 / (std::sqrt(3.0) / 2.0)));
    EXPECT_EQ(c.cy, static_cast<int>(-0.5 * 80.0 / (std::sqrt(3.0) / 2.0)));
    // 90 degrees, 10.1 mrad: only the vertical part, 80.8 pixels.
    d.tem.apertureShiftAmp = 10.1;
    d.tem.apertureShiftDir = 90.0;
    c = ApertureCircle(d);
    EXPECT_EQ(c.cx, 0);
    EXPECT_EQ(c.cy, 80);
    // Phase plate: 2.1 mrad and 2.1 + 0.5 mrad at 200 px per 1/A and 0.025 A
    // (16.8 and 20.8 pixels).
    d.tem.phasePlateR = 2.1;
    d.tem.phasePlateF = 0.5;
    EXPECT_EQ(PhasePlateInnerCircle(d).radius, 16);
    EXPECT_EQ(PhasePlateInnerCircle(d).colourEntry, 4);
    EXPECT_EQ(PhasePlateOuterCircle(d).radius, 20);
    EXPECT_EQ(PhasePlateOuterCircle(d).colourEntry, 9);
}

TEST(DiffractionPattern, ThreeBandPaletteAndTheGreyOfTheDrawnPicture)
{
    RGBQUAD pal[256];
    SetDiffPatternPalette(pal);
    auto rgb = [&](int i) { return std::vector<int>{pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue}; };
    EXPECT_EQ(rgb(0), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(rgb(1), (std::vector<int>{0, 200, 200}));
    EXPECT_EQ(rgb(79), (std::vector<int>{0, 200, 200}));
    EXPECT_EQ(rgb(80), (std::vector<int>{0, 80, 200}));
    EXPECT_EQ(rgb(159), (std::vector<int>{0, 159, 200}));
    EXPECT_EQ(rgb(160), (std::vector<int>{200, 0, 0}));
    EXPECT_EQ(rgb(254), (std::vector<int>{200, 0, 0}));
    EXPECT_EQ(rgb(255), (std::vector<int>{255, 255, 255}));

    // A 2 x 2 picture, top row first: white, black / label grey C0 C0 C0, green.
    const uint8_t bgrx[] = {255, 255, 255, 0, 0, 0, 0, 0, 0xC0, 0xC0, 0xC0, 0, 0, 255, 0, 0};
    CDIB dib;
    ASSERT_TRUE(PatternPictureToDib(bgrx, 2, 8, dib));
    ASSERT_EQ(dib.Width(), 2);
    // Stored bottom-up: the top row of the picture is the last stored row.
    const uint8_t* top = dib.GetBits() + dib.Stride();
    const uint8_t* bottom = dib.GetBits();
    EXPECT_EQ(top[0], 255);
    EXPECT_EQ(top[1], 0);
    EXPECT_EQ(bottom[0], 192);  // labels: red band
    EXPECT_EQ(bottom[1], 85);   // aperture (entry 0, green): blue band
    EXPECT_EQ(dib.GetPalette()[192].rgbRed, 200);
    EXPECT_FALSE(PatternPictureToDib(bgrx, 2, 4, dib));
}

TEST(DiffractionPattern, PanelClampsAndRounding)
{
    struct Case {
        double in, mag, min;
    } cases[] = {{5.0, 10.0, 5.0}, {50.0, 50.0, 20.0}, {20000.0, 10000.0, 20.0}, {0.0, 10.0, 0.001},
                 {-3.0, 10.0, 0.001}, {0.5, 10.0, 0.5}, {std::nan(""), 10.0, 0.001}};
    for (const Case& c : cases) {
        EXPECT_EQ(ClampDiffMag(c.in), c.mag) << c.in;
        EXPECT_EQ(ClampMinIntensity(c.in), c.min) << c.in;
    }
    const std::pair<double, int> rounding[] = {{0.0, 0},  {0.49, 0}, {0.5, 1},  {-0.5, -1}, {1.5, 2},
                                               {-2.5, -3}, {-2.49, -2}, {7.0, 7}, {1e30, 1000000000}};
    for (const auto& [x, r] : rounding)
        EXPECT_EQ(Round_Half_Away(x), r) << x;
}

namespace {

// A CBED record on a square grid whose centred source (table B) holds
// distinct values: pixel (r, c) = 1 + r n + c.
DiffractionRecord Cbed(int n, double dx)
{
    DiffractionRecord d = Pattern(n, n);
    d.axisX.step = d.axisY.step = dx;
    d.accumB.assign(3, {});
    d.accumB[0].resize(static_cast<std::size_t>(n) * n);
    for (std::size_t i = 0; i < d.accumB[0].size(); ++i)
        d.accumB[0][i] = static_cast<float>(i + 1);
    d.accumB[1].assign(static_cast<std::size_t>(n) * n, 0.0f);
    d.accumIndex = 0;
    return d;
}

} // namespace

TEST(DiffractionPattern, CbedRenderAtZoomOneIsTheCentredSourceWhenTheGridSpans1024)
{
    DiffractionRecord d = Cbed(512, 0.02);  // 512 x 0.02 = 10.24 1/A
    std::vector<float> f;
    Render_Pattern_Float(d, f, 1.0, false);
    ASSERT_EQ(f.size(), 512u * 512u);
    EXPECT_DOUBLE_EQ(d.patternMax, 512.0 * 512.0);  // statistics of the table-B buffer
    bool same = true;
    for (int r = 0; r < 512 && same; ++r)
        for (int c = 0; c < 512; ++c)
            if (f[static_cast<std::size_t>(511 - r) * 512 + c] != d.accumB[0][static_cast<std::size_t>(r) * 512 + c]) {
                same = false;
                ADD_FAILURE() << r << "," << c;
                break;
            }
    // 16 bit, linear: 65535 / max I, flipped the same way.
    std::vector<uint16_t> w;
    Render_Pattern_16bit(d, w, 1.0, false, -1.0);
    const double scale = 65535.0 / (512.0 * 512.0);
    for (const auto& [r, c] : std::vector<std::pair<int, int>>{{0, 0}, {3, 500}, {256, 256}, {511, 511}})
        EXPECT_EQ(w[static_cast<std::size_t>(511 - r) * 512 + c],
                  static_cast<uint16_t>(std::trunc(scale * (1.0 + r * 512 + c))));
    // 8 bit, sqrt, brightness 2, a display maximum of 10000: rows as stored.
    CDIB dib;
    ASSERT_TRUE(dib.Create(512, 512));
    Render_Pattern_8bit(d, dib, 1.0, 2.0, true, 10000.0);
    for (const auto& [r, c] : std::vector<std::pair<int, int>>{{0, 0}, {0, 3}, {1, 0}, {100, 7}, {511, 511}}) {
        const double v = std::min(255.0, std::trunc(2.0 * 255.0 / 100.0 * std::sqrt(1.0 + r * 512 + c)));
        EXPECT_EQ(dib.GetBits()[static_cast<std::size_t>(r) * dib.Stride() + c], static_cast<int>(v)) << r << "," << c;
    }
}

TEST(DiffractionPattern, CbedRenderSpansTenPointTwoFourOverTheZoom)
{
    // An independent check of the geometry: an output column c stands for
    // (c - n/2) 10.24 / (z n) 1/A and must read the source column nearest to
    // it (frequency (col - n/2) dx); beyond the source's span it is 0.
    for (double dx : {0.02, 0.035})
        for (double z : {1.0, 2.0, 3.0, 0.5}) {
            const int n = 128;
            DiffractionRecord d = Cbed(n, dx);
            std::vector<float> f;
            Render_Pattern_Float(d, f, z, false);
            for (int r = 0; r < n; r += 9)
                for (int c = 0; c < n; ++c) {
                    const float v = f[static_cast<std::size_t>(n - 1 - r) * n + c];
                    const double gc = (c - n / 2) * 10.24 / (z * n), gr = (r - n / 2) * 10.24 / (z * n);
                    const bool inside = std::fabs(gc / dx) < n / 2 - 0.5 && std::fabs(gr / dx) < n / 2 - 0.5;
                    if (v == 0.0f) {
                        EXPECT_FALSE(inside) << dx << " z " << z << " " << r << "," << c;
                        continue;
                    }
                    const int index = static_cast<int>(v) - 1;
                    const int sr = index / n, sc = index % n;
                    EXPECT_LE(std::fabs((sc - n / 2) * dx - gc), dx / 2 + 1e-9) << dx << " z " << z << " c " << c;
                    EXPECT_LE(std::fabs((sr - n / 2) * dx - gr), dx / 2 + 1e-9) << dx << " z " << z << " r " << r;
                }
        }
}

TEST(DiffractionPattern, CbedRenderersOfNothingDrawNothing)
{
    DiffractionRecord d = Cbed(64, 0.02);
    std::vector<float> f;
    std::vector<uint16_t> w;
    CDIB dib;
    ASSERT_TRUE(dib.Create(64, 64));
    // Zoom 0 or negative: an all-zero picture.
    for (double z : {0.0, -1.0, std::nan("")}) {
        Render_Pattern_Float(d, f, z, true);
        for (float v : f)
            ASSERT_EQ(v, 0.0f) << z;
        Render_Pattern_8bit(d, dib, z, 1.0, false, -1.0);
        for (int i = 0; i < 64 * 64; ++i)
            ASSERT_EQ(dib.GetBits()[i], 0) << z;
    }
    // An all-zero pattern and no display maximum: zero, not a division by zero.
    std::fill(d.accumB[0].begin(), d.accumB[0].end(), 0.0f);
    Render_Pattern_16bit(d, w, 1.0, true, -1.0);
    for (uint16_t v : w)
        ASSERT_EQ(v, 0);
    // Without a second buffer in table B the intensity is the source, and
    // its statistics are taken.
    DiffractionRecord p = Pattern(64, 64);
    p.axisX.step = p.axisY.step = 0.16;  // 64 x 0.16 = 10.24
    p.intensity[At(p, 5, 7)] = 3.0f;
    Render_Pattern_Float(p, f, 1.0, true);
    EXPECT_DOUBLE_EQ(p.patternMax, 3.0);
    EXPECT_FLOAT_EQ(f[static_cast<std::size_t>(63 - 7) * 64 + 5], std::sqrt(3.0f));
}

TEST(DiffractionPattern, IntensityOfTheWaveAndItsEightBitPicture)
{
    DiffractionRecord d = Pattern(4, 4);
    SetBeam(d, 0, 0, 0.6f, 0.8f);
    SetBeam(d, 1, 0, 0.3f, 0.0f);
    d.CalcIntensity();
    EXPECT_FLOAT_EQ(static_cast<float>(d.patternMax), 1.0f);
    CDIB dib;
    ASSERT_TRUE(dib.Create(4, 4));
    Render_Intensity_8bit(d, 2.0, dib);
    EXPECT_EQ(dib.GetBits()[0], 255);                                       // limited
    EXPECT_EQ(dib.GetBits()[1], static_cast<int>(std::trunc(0.09f * 2.0 * 255.0)));
    Pattern_Stats(d);
    EXPECT_DOUBLE_EQ(d.patternMin, 0.0);
    EXPECT_NEAR(d.patternMean, (1.0 + 0.09) / 16.0, 1e-7);
}
