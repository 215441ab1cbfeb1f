// The picture of the structure-factor map: which reflections become discs,
// where and how large, their labels, the zoom, and the 8-bit image.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/core/havrel_app.h"
#include "havrel/gpu/structure_factors.h"
#include "havrel/imaging/fhkl_map.h"
#include "tests/gpu/runtime/emulated_devices.h"

namespace {

// A map of n x n points, every |F|^2 = `fill`, F = (sqrt(fill), 0); silicon
// [110] geometry unless changed.
StructureFactorMap FlatMap(int n, float fill)
{
    StructureFactorMap m;
    m.nx = m.ny = n;
    const std::size_t cells = static_cast<std::size_t>(n) * n;
    m.intensity.assign(cells, fill);
    m.reF.assign(cells, std::sqrt(fill));
    m.imF.assign(cells, 0.0f);
    m.maxIntensity = fill;
    m.g1 = FhklReflection{-1, 1, 0, std::sqrt(2.0) / 5.43};
    m.g2 = FhklReflection{0, 0, 1, 1.0 / 5.43};
    m.cosG1G2 = 0.0;
    m.sinG1G2 = 1.0;
    m.cellVolume = 5.43 * 5.43 * 5.43;
    return m;
}

std::size_t At(const StructureFactorMap& m, int hp, int kp)
{
    return static_cast<std::size_t>(FhklGridIndex(kp, m.ny)) * m.nx + FhklGridIndex(hp, m.nx);
}

} // namespace

TEST(FhklMap, RadiusGrowsWithTheLogarithmAndNeverFallsBelowOne)
{
    // kR = 4 / log10(max): a maximum of 1e4 gives kR = 1.
    EXPECT_DOUBLE_EQ(FhklRadiusFactor(1e4), 1.0);
    EXPECT_DOUBLE_EQ(FhklRadiusFactor(100.0), 2.0);
    struct Case {
        double max, v;
        int radius;
    } cases[] = {
        {1e4, 1e4, 4},      // the strongest
        {1e4, 999.0, 2},    // trunc(2.9996)
        {1e4, 1000.0, 3},
        {1e4, 10.0, 1},
        {1e4, 5.0, 1},      // kR log10 v = 0.7: radius 1
        {1e4, 0.5, 1},      // kR log10 v = -0.3, strictly between -1 and 1
        {1e4, 0.002, 1},    // -2.7 would be a negative radius
        {100.0, 100.0, 4},
        {100.0, 40.0, 3},   // 2 * 1.602 = 3.2
        // A maximum with no positive logarithm: every disc the smallest.
        {1.0, 1.0, 1},
        {0.5, 0.4, 1},
        {0.0, 5.0, 1},
        {-1e10, 5.0, 1},
        {std::numeric_limits<double>::quiet_NaN(), 5.0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FhklSpotRadius(FhklRadiusFactor(c.max), c.v), c.radius) << c.max << " " << c.v;
    EXPECT_EQ(FhklRadiusFactor(1.0), 0.0);
    EXPECT_EQ(FhklRadiusFactor(0.0), 0.0);
    EXPECT_EQ(FhklRadiusFactor(std::numeric_limits<double>::infinity()), 0.0);
}

TEST(FhklMap, DrawingRangeHasOneMoreIndexOnTheNegativeSide)
{
    StructureFactorMap m = FlatMap(256, 10.0f);
    const FhklIndexRange r = FhklDrawingRange(m);
    EXPECT_EQ(r.hMin, -63);
    EXPECT_EQ(r.hMax, 62);
    EXPECT_EQ(r.kMin, -63);
    EXPECT_EQ(r.kMax, 62);

    // Every reflection of that range once, none beyond, on a picture large
    // enough to hold them all.
    FhklMapView view;
    view.mag = 10.0;
    view.size = 4096;
    view.minIntensity = 1.0;
    const std::vector<FhklSpot> spots = FhklMapSpots(m, view);
    EXPECT_EQ(spots.size(), std::size_t{4 * 63 * 63});
    std::set<std::pair<int, int>> seen;
    int hMin = 0, hMax = 0, kMin = 0, kMax = 0;
    for (const FhklSpot& s : spots) {
        seen.insert({s.hp, s.kp});
        hMin = std::min(hMin, s.hp);
        hMax = std::max(hMax, s.hp);
        kMin = std::min(kMin, s.kp);
        kMax = std::max(kMax, s.kp);
    }
    EXPECT_EQ(seen.size(), spots.size());
    EXPECT_EQ(hMin, -63);
    EXPECT_EQ(hMax, 62);
    EXPECT_EQ(kMin, -63);
    EXPECT_EQ(kMax, 62);
    // The drawing order: row 0, column 0 first: (0,0), (-1,0), (-1,-1), (0,-1).
    ASSERT_GE(spots.size(), 5u);
    EXPECT_EQ(std::make_pair(spots[0].hp, spots[0].kp), std::make_pair(0, 0));
    EXPECT_EQ(std::make_pair(spots[1].hp, spots[1].kp), std::make_pair(-1, 0));
    EXPECT_EQ(std::make_pair(spots[2].hp, spots[2].kp), std::make_pair(-1, -1));
    EXPECT_EQ(std::make_pair(spots[3].hp, spots[3].kp), std::make_pair(0, -1));
    EXPECT_EQ(std::make_pair(spots[4].hp, spots[4].kp), std::make_pair(1, 0));
}

TEST(FhklMap, OnlyIntensitiesAboveTheThresholdAreDrawn)
{
    StructureFactorMap m = FlatMap(16, 0.0f);
    m.intensity[At(m, 1, 0)] = 2.0f;         // exactly the threshold: not drawn
    m.intensity[At(m, -1, 1)] = 2.0001f;     // just above: drawn
    m.intensity[At(m, 2, -2)] = 1000.0f;
    m.maxIntensity = 1000.0;
    FhklMapView view;
    view.minIntensity = 2.0;
    const std::vector<FhklSpot> spots = FhklMapSpots(m, view);
    ASSERT_EQ(spots.size(), 2u);
    EXPECT_EQ(std::make_pair(spots[0].hp, spots[0].kp), std::make_pair(-1, 1));
    EXPECT_EQ(spots[0].radius, 1);  // 4/3 * 0.301 = 0.4
    EXPECT_EQ(std::make_pair(spots[1].hp, spots[1].kp), std::make_pair(2, -2));
    EXPECT_EQ(spots[1].radius, 4);
}

TEST(FhklMap, AMaximumWithoutAPositiveLogarithmDrawsEveryDiscSmallest)
{
    for (float max : {1.0f, 0.5f}) {
        StructureFactorMap m = FlatMap(16, max);
        FhklMapView view;
        view.minIntensity = 0.1;
        const std::vector<FhklSpot> spots = FhklMapSpots(m, view);
        EXPECT_EQ(spots.size(), std::size_t{4 * 3 * 3});
        for (const FhklSpot& s : spots)
            EXPECT_EQ(s.radius, 1);
    }
    // An empty map (zero maximum, nothing above the threshold): no disc.
    StructureFactorMap zero = FlatMap(16, 0.0f);
    FhklMapView view;
    view.minIntensity = 0.0;
    EXPECT_TRUE(FhklMapSpots(zero, view).empty());
    // A record without its grid draws nothing.
    StructureFactorMap none;
    none.nx = none.ny = 16;
    EXPECT_TRUE(FhklMapSpots(none, view).empty());
}

// A map whose strongest |F|^2 lies at or below the lowest minimum intensity
// the panel can set (0.001) showed no disc whatever the setting: it is drawn
// as the same map with its strongest at 1e4. A map above that is drawn as it
// is.
TEST(FhklMap, AMapNoMinimumIntensityCanShowIsDrawnScaledUp)
{
    StructureFactorMap strong = FlatMap(32, 0.0f);
    const double values[] = {1e4, 2000.0, 150.0, 8.0, 0.5};
    for (int i = 0; i < 5; ++i)
        strong.intensity[At(strong, i + 1, 0)] = static_cast<float>(values[i]);
    strong.maxIntensity = 1e4;
    FhklMapView view;
    view.minIntensity = 1.0;
    view.mag = 10.0;
    const std::vector<FhklSpot> expected = FhklMapSpots(strong, view);
    ASSERT_EQ(expected.size(), 4u);
    for (double factor : {1e-12, 1e-7, 1e-30}) {
        StructureFactorMap faint = strong;
        for (float& v : faint.intensity)
            v = static_cast<float>(v * factor);
        faint.maxIntensity *= factor;
        ASSERT_LE(faint.maxIntensity, 0.001);
        const std::vector<FhklSpot> spots = FhklMapSpots(faint, view);
        ASSERT_EQ(spots.size(), expected.size()) << factor;
        for (std::size_t k = 0; k < spots.size(); ++k) {
            EXPECT_EQ(spots[k].hp, expected[k].hp) << factor;
            // The strongest: 4, or 3 where the scaled maximum rounds below 1e4.
            if (spots[k].hp == 1)
                EXPECT_GE(spots[k].radius, 3) << factor;
            else
                EXPECT_EQ(spots[k].radius, expected[k].radius) << factor << " " << spots[k].hp;
        }
    }
    // Just above 0.001 the map is drawn as it is: a minimum intensity of 1
    // shows none of it.
    StructureFactorMap dim = strong;
    for (float& v : dim.intensity)
        v = static_cast<float>(v * 2e-7);
    dim.maxIntensity = 2e-3;
    EXPECT_EQ(FhklDrawingScale(dim.maxIntensity), 1.0);
    EXPECT_TRUE(FhklMapSpots(dim, view).empty());
    EXPECT_EQ(FhklDrawingScale(2215.0), 1.0);
    EXPECT_EQ(FhklDrawingScale(0.0), 1.0);
}

TEST(FhklMap, PositionsFollowAnObliqueCartesianConstruction)
{
    // gamma* = 60 degrees, |g1| = 0.3, |g2| = 0.2 1/A: g2 points up the screen
    // and g1 lies 60 degrees clockwise from it.
    StructureFactorMap m = FlatMap(32, 10.0f);
    const double gs = 60.0 * M_PI / 180.0;
    m.cosG1G2 = std::cos(gs);
    m.sinG1G2 = std::sin(gs);
    m.g1.length = 0.3;
    m.g2.length = 0.2;
    FhklMapView view;
    view.mag = 170.0;
    view.size = 256;
    const std::vector<FhklSpot> spots = FhklMapSpots(m, view);
    // The two base vectors in screen coordinates (x right, y up).
    const double g1x = 0.3 * std::sin(gs), g1y = 0.3 * std::cos(gs);
    const double g2x = 0.0, g2y = 0.2;
    std::set<std::pair<int, int>> drawn;
    for (const FhklSpot& s : spots) {
        const double gx = s.hp * g1x + s.kp * g2x, gy = s.hp * g1y + s.kp * g2y;
        EXPECT_EQ(s.x, static_cast<int>(std::trunc(view.mag * gx))) << s.hp << " " << s.kp;
        EXPECT_EQ(s.y, static_cast<int>(std::trunc(view.mag * gy))) << s.hp << " " << s.kp;
        drawn.insert({s.hp, s.kp});
    }
    // The clipping: a centre at or beyond the edge on its own side is left out.
    for (int kp = -7; kp <= 6; ++kp)
        for (int hp = -7; hp <= 6; ++hp) {
            const int x = static_cast<int>(std::trunc(view.mag * (hp * g1x + kp * g2x)));
            const int y = static_cast<int>(std::trunc(view.mag * (hp * g1y + kp * g2y)));
            const bool inside = (hp >= 0 ? x < 128 : x > -128) && (kp >= 0 ? y < 128 : y > -128);
            EXPECT_EQ(drawn.count({hp, kp}), inside ? 1u : 0u) << hp << " " << kp;
        }
    // (1, 2) at x = 170 * 0.2598 = 44.2, y = 170 * (0.15 + 0.4) = 93.5.
    EXPECT_EQ(drawn.count({1, 2}), 1u);
    for (const FhklSpot& s : spots)
        if (s.hp == 1 && s.kp == 2) {
            EXPECT_EQ(s.x, 44);
            EXPECT_EQ(s.y, 93);
        }
}

TEST(FhklMap, Labels)
{
    StructureFactorMap m = FlatMap(16, 1.0f);
    // (h', k') = (2, -1): F = 3 - 4i.
    m.reF[At(m, 2, -1)] = 3.0f;
    m.imF[At(m, 2, -1)] = -4.0f;
    m.intensity[At(m, 2, -1)] = 25.0f;
    const double omega = 5.43 * 5.43 * 5.43;

    // Miller indices: 2 (-1 1 0) - (0 0 1).
    EXPECT_EQ(FhklLabelHkl(m, 2, -1), "-2 2 -1");
    EXPECT_EQ(FhklLabelHkl(m, 0, 0), "0 0 0");
    // 47.87774 * 5 / Omega = 1.49522...: 4 significant digits.
    EXPECT_NEAR(47.87774 * 5.0 / omega, 1.49522, 1e-5);
    EXPECT_EQ(FhklLabelAmplitude(m, 2, -1), "1.495");
    m.intensity[At(m, 0, 0)] = 46.5528f * 46.5528f;  // F(000) of silicon
    EXPECT_EQ(FhklLabelAmplitude(m, 0, 0), "13.92");
    // atan2(-4, 3) / pi = -0.29517.
    EXPECT_EQ(FhklLabelPhase(m, 2, -1), "-0.295");
    // Re F = 0: +-0.5 or 0.
    m.reF[At(m, 1, 1)] = 0.0f;
    m.imF[At(m, 1, 1)] = 2.0f;
    EXPECT_EQ(FhklLabelPhase(m, 1, 1), "0.500");
    m.imF[At(m, 1, 1)] = -2.0f;
    EXPECT_EQ(FhklLabelPhase(m, 1, 1), "-0.500");
    m.imF[At(m, 1, 1)] = 0.0f;
    EXPECT_EQ(FhklLabelPhase(m, 1, 1), "0.000");
    m.reF[At(m, 1, 1)] = -1.0f;
    EXPECT_EQ(FhklLabelPhase(m, 1, 1), "1.000");
    // d-spacing of (-2 2 -1) in the cubic cell: a / 3.
    EXPECT_EQ(FhklLabelDSpacing(m, 2, -1), "1.810");
    EXPECT_EQ(FhklLabelDSpacing(m, 0, 0), "0.000");
    EXPECT_EQ(FhklLabelDSpacing(m, 0, 1), "5.430");
    // An oblique cell: 1 / |g| with |g|^2 = a^2 + b^2 + 2ab cos gamma*.
    m.cosG1G2 = 0.5;
    m.g1.length = 0.25;
    m.g2.length = 0.25;
    EXPECT_EQ(FhklLabelDSpacing(m, 1, 1), "2.309");   // 1 / (0.25 sqrt 3)
    EXPECT_EQ(FhklLabelDSpacing(m, 1, -1), "4.000");  // |g| = 0.25

    // The modes; "No index" writes nothing.
    EXPECT_EQ(FhklLabel(m, kLabelHkl, 2, -1), "-2 2 -1");
    EXPECT_EQ(FhklLabel(m, kLabelPhase, 2, -1), "-0.295");
    EXPECT_EQ(FhklLabel(m, kLabelNone, 2, -1), "");
    FhklMapView view;
    view.labelMode = kLabelNone;
    for (const FhklSpot& s : FhklMapSpots(m, view))
        EXPECT_TRUE(s.label.empty());
}

TEST(FhklMap, WheelZoomStaysWithinItsRange)
{
    struct Case {
        double mag;
        int delta;
        double after;
    } cases[] = {
        {80.0, 120, 90.0},  {80.0, -120, 70.0}, {80.0, 240, 90.0},  // one step per turn
        {20.0, -120, 10.0}, {10.0, -120, 10.0}, {15.0, -120, 10.0},
        {9995.0, 120, 10000.0}, {10000.0, 120, 10000.0},
        {5.0, 120, 15.0},   // a value below the range comes back into it
        {80.0, 0, 80.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(FhklWheelZoom(c.mag, c.delta), c.after) << c.mag << " " << c.delta;
    double mag = 80.0;
    for (int i = 0; i < 2000; ++i)
        mag = FhklWheelZoom(mag, 120);
    EXPECT_EQ(mag, 10000.0);
    for (int i = 0; i < 2000; ++i)
        mag = FhklWheelZoom(mag, -120);
    EXPECT_EQ(mag, 10.0);
}

TEST(FhklMap, PictureBecomesTheMarkedEightBitImage)
{
    // 2 x 2, top row: white, black; bottom row: pure blue, (30, 60, 90).
    const int size = 2, stride = 12;  // padded rows
    std::vector<uint8_t> px(static_cast<std::size_t>(stride * size), 0xEE);
    auto put = [&](int r, int c, uint8_t b, uint8_t g, uint8_t rr) {
        uint8_t* p = &px[static_cast<std::size_t>(r * stride + 4 * c)];
        p[0] = b;
        p[1] = g;
        p[2] = rr;
    };
    put(0, 0, 255, 255, 255);
    put(0, 1, 0, 0, 0);
    put(1, 0, 255, 0, 0);
    put(1, 1, 90, 60, 30);
    CDIB dib;
    ASSERT_TRUE(FhklPictureToDib(px.data(), size, stride, dib));
    ASSERT_EQ(dib.Width(), 2);
    ASSERT_EQ(dib.Height(), 2);
    const uint8_t* bits = dib.GetBits();
    // Stored bottom row first.
    EXPECT_EQ(bits[0], 85);   // the blue text
    EXPECT_EQ(bits[1], 60);
    EXPECT_EQ(bits[dib.Stride() + 0], 255);
    EXPECT_EQ(bits[dib.Stride() + 1], 0);
    const RGBQUAD* pal = dib.GetPalette();
    auto rgb = [&](int i) { return std::vector<int>{pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue}; };
    EXPECT_EQ(rgb(0), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(rgb(1), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(rgb(60), (std::vector<int>{0, 60, 0}));
    EXPECT_EQ(rgb(79), (std::vector<int>{0, 79, 0}));
    EXPECT_EQ(rgb(80), (std::vector<int>{200, 0, 0}));
    EXPECT_EQ(rgb(85), (std::vector<int>{200, 0, 0}));  // labels show red
    EXPECT_EQ(rgb(159), (std::vector<int>{200, 0, 0}));
    EXPECT_EQ(rgb(160), (std::vector<int>{0, 0, 200}));
    EXPECT_EQ(rgb(254), (std::vector<int>{0, 0, 200}));
    EXPECT_EQ(rgb(255), (std::vector<int>{255, 255, 255}));

    // A stride too short for the rows is refused and leaves the image.
    EXPECT_FALSE(FhklPictureToDib(px.data(), size, 7, dib));
    EXPECT_EQ(dib.GetBits()[0], 85);
}

TEST(FhklMap, DefaultSiliconSpotsSitWhereTheirIndicesSay)
{
    orvane_test::EmulatedDevices devices(1);
    CHavrelApp app;
    SetSiliconModel(app);
    app.scatteringFactors = 1;
    app.zoneAxis[0] = 1;
    app.zoneAxis[1] = 1;
    app.zoneAxis[2] = 0;
    app.nx = app.ny = 128;
    app.currentFile = "Si.txt";
    BuildGpuDeviceTable(app, 1);
    StructureFactorMap map;
    ASSERT_EQ(ComputeStructureFactors(app, map), gpuSuccess);
    ReleaseGpuDeviceTable(app);

    FhklMapView view;
    view.mag = 80.0;
    view.minIntensity = 1.0;
    view.size = 512;
    view.labelMode = kLabelHkl;
    const std::vector<FhklSpot> spots = FhklMapSpots(map, view);
    auto find = [&](const std::string& label) -> const FhklSpot* {
        for (const FhklSpot& s : spots)
            if (s.label == label)
                return &s;
        return nullptr;
    };
    // 000 at the centre, the largest disc.
    const FhklSpot* o = find("0 0 0");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->x, 0);
    EXPECT_EQ(o->y, 0);
    EXPECT_GE(o->radius, 3);
    for (const FhklSpot& s : spots)
        EXPECT_LE(s.radius, 4);
    // 1 -1 1 = -g1 + g2: left by 80 sqrt(2) / 5.43, up by 80 / 5.43.
    const FhklSpot* s111 = find("1 -1 1");
    ASSERT_NE(s111, nullptr);
    EXPECT_EQ(s111->x, static_cast<int>(std::trunc(-80.0 * std::sqrt(2.0) / 5.43)));
    EXPECT_EQ(s111->y, static_cast<int>(std::trunc(80.0 / 5.43)));
    // 2 -2 0 = -2 g1: on the horizontal axis.
    const FhklSpot* s220 = find("2 -2 0");
    ASSERT_NE(s220, nullptr);
    EXPECT_EQ(s220->y, 0);
    EXPECT_EQ(s220->x, static_cast<int>(std::trunc(-160.0 * std::sqrt(2.0) / 5.43)));
    // The diamond-forbidden 0 0 2 (and 0 0 -2) is not drawn; 0 0 4 is.
    EXPECT_EQ(find("0 0 2"), nullptr);
    EXPECT_EQ(find("0 0 -2"), nullptr);
    EXPECT_NE(find("0 0 4"), nullptr);
    // Friedel pairs in the same place mirrored.
    const FhklSpot* a = find("1 -1 -1");
    const FhklSpot* b = find("-1 1 1");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->x, -b->x);
    EXPECT_EQ(a->y, -b->y);
}
