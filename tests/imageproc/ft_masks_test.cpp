#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

#include "havrel/imageproc/contrast_brightness.h"
#include "havrel/imageproc/ft_masks.h"

namespace {

// A transform whose every element holds a distinct value, so that the
// masked copy shows exactly which elements passed.
FtData Numbered(int n)
{
    FtData d;
    d.Alloc(n, n);
    for (std::size_t i = 0; i < d.Size(); ++i) {
        d.re[i] = 1.0 + static_cast<double>(i);
        d.im[i] = -0.5 * static_cast<double>(i);
    }
    return d;
}

// The frequency (kx, ky) of element (x, y): kx = x or x - N, and the row
// holds -ky.
std::pair<int, int> FrequencyOf(std::size_t i, int n)
{
    int x = static_cast<int>(i) % n, y = static_cast<int>(i) / n;
    int kx = x < n / 2 ? x : x - n;
    int ry = y < n / 2 ? y : y - n;
    return {kx, -ry};
}

std::set<std::pair<int, int>> Passed(const FtData& source, const FtData& target, double factor = 1.0)
{
    std::set<std::pair<int, int>> out;
    for (std::size_t i = 0; i < target.Size(); ++i) {
        if (target.re[i] == 0.0 && target.im[i] == 0.0)
            continue;
        EXPECT_DOUBLE_EQ(target.re[i], factor * source.re[i]) << i;
        out.insert(FrequencyOf(i, source.nx));
    }
    return out;
}

} // namespace

// A Single mask clicked 40 px right of the client centre is centred on the
// client centre with radius 40; applying it keeps the frequencies within 40
// of the centre used for applying (one pixel lower: ky offset +1).
TEST(Masks, SingleMaskKeepsTheDiscAroundTheCentre)
{
    const int n = 128;
    FtMaskList list;
    Add_Mask(list, 99, 0, kMaskSingle, 1.0, {n / 2 + 40, n / 2}, n, n);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.current, 1);
    EXPECT_EQ(list.masks[0].radius, 40);
    EXPECT_EQ(list.masks[0].cx, 64);
    EXPECT_EQ(list.masks[0].cy, 64);
    const FtData src = Numbered(n);
    FtData dst;
    Apply_Masks(src, list, 1.0, 0.0, dst);
    const auto passed = Passed(src, dst);
    // Client centre (64, 64) is frequency (0, 1) about C = (64, 63).
    std::set<std::pair<int, int>> expect;
    for (int ky = -45; ky <= 45; ++ky)
        for (int kx = -45; kx <= 45; ++kx)
            if (kx * kx + (ky - 1) * (ky - 1) < 40 * 40)
                expect.insert({kx, ky});
    EXPECT_EQ(passed, expect);
}

// A Pair keeps both Friedel mates; a Quad adds the two quarter turns; the
// drawing places the copies about C.
TEST(Masks, PairAndQuadReachTheSymmetricPositions)
{
    const int n = 64;
    const FtData src = Numbered(n);
    FtMaskList pair;
    Add_Mask(pair, 2, 0, kMaskPair, 1.0, {n / 2 + 10, n / 2 - 1 + 5}, n, n);
    FtData dst;
    Apply_Masks(src, pair, 1.0, 0.0, dst);
    const auto p = Passed(src, dst);
    EXPECT_TRUE(p.count({10, 5}) && p.count({-10, -5}));
    EXPECT_TRUE(p.count({11, 5}) && p.count({-11, -5}));
    EXPECT_FALSE(p.count({12, 5}));
    EXPECT_EQ(p.size(), 2u * 9u);  // radius 2: 9 points each side

    FtMaskList quad;
    Add_Mask(quad, 1, 0, kMaskQuad, 1.0, {n / 2 + 10, n / 2 - 1}, n, n);
    const auto centres = MaskCircleCentres(quad.masks[0], n, n);
    ASSERT_EQ(centres.size(), 4u);
    const int cx = n / 2, cy = n / 2 - 1;
    EXPECT_EQ(centres[0].x - cx, 10);
    EXPECT_EQ(centres[1].x - cx, -10);
    EXPECT_EQ(centres[2].x - cx, 0);
    EXPECT_EQ(centres[2].y - cy, 10);
    EXPECT_EQ(centres[3].y - cy, -10);
    Apply_Masks(src, quad, 1.0, 0.0, dst);
    EXPECT_EQ(Passed(src, dst), (std::set<std::pair<int, int>>{{10, 0}, {-10, 0}, {0, -10}, {0, 10}}));
}

// A "-" mask with divisor 1 on the region of a "+" mask cancels it; a
// divisor scales what passes; the zero frequency gets Amp e^{i pi Phase}.
TEST(Masks, SignDivisorAndZeroFrequencyFactor)
{
    const int n = 32;
    const FtData src = Numbered(n);
    FtMaskList list;
    Add_Mask(list, 3, 0, kMaskPair, 1.0, {20, 18}, n, n);
    Add_Mask(list, 3, 1, kMaskPair, 1.0, {20, 18}, n, n);
    FtData dst;
    Apply_Masks(src, list, 1.0, 0.0, dst);
    for (std::size_t i = 0; i < dst.Size(); ++i)
        ASSERT_EQ(dst.re[i], 0.0) << i;

    FtMaskList halved;
    Add_Mask(halved, 3, 0, kMaskPair, 2.0, {20, 18}, n, n);
    Apply_Masks(src, halved, 1.0, 0.0, dst);
    EXPECT_EQ(Passed(src, dst, 0.5).size(), 2u * 25u);  // the loop stops short of +radius

    FtMaskList centre;
    Add_Mask(centre, 0, 0, kMaskSingle, 1.0, {n / 2 + 2, n / 2}, n, n);
    Apply_Masks(src, centre, 2.0, 0.5, dst);  // times 2i
    EXPECT_NEAR(dst.re[0], -2.0 * src.im[0], 1e-9);
    EXPECT_NEAR(dst.im[0], 2.0 * src.re[0], 1e-9);
}

TEST(Masks, HexDrawsSixCirclesAtSixtyDegreeSteps)
{
    FtMask m;
    Init_Mask(m, 0, 5, 0, kMaskHex, 1.0, {64 + 40, 63}, 128, 128);
    const auto c = MaskCircleCentres(m, 128, 128);
    ASSERT_EQ(c.size(), 6u);
    // Angles 0, 180, 240, 60, 120, 300 about C = (64, 63).
    const double expect[] = {0, 180, 240, 60, 120, 300};
    for (int i = 0; i < 6; ++i) {
        const double a = std::atan2(c[i].y - 63, c[i].x - 64) * 180.0 / 3.14159265358979;
        EXPECT_NEAR(std::fmod(a + 360.0, 360.0), expect[i], 2.0) << i;
        // Each turn cuts its offset toward zero, and the later turns start
        // from cut points: the radius shrinks by up to two pixels.
        EXPECT_NEAR(std::hypot(c[i].x - 64, c[i].y - 63), 39.0, 1.0) << i;
    }
}

// The turned offset is cut toward zero before the centre is added: a point
// 3.5 pixels left of the centre lands 3 pixels left of it, not 4.
TEST(Masks, RotatePointCutsTheTurnedOffsetBeforeAddingTheCentre)
{
    struct Case {
        MaskPoint p, c;
        double degrees;
        MaskPoint expect;
    } cases[] = {
        {{10, 0}, {0, 0}, 90.0, {0, 10}},
        {{107, 100}, {100, 100}, 120.0, {97, 106}},     // (-3.5, 6.06) -> (-3, 6)
        {{100, 107}, {100, 100}, 150.0, {97, 94}},      // (-3.5, -6.06) -> (-3, -6)
        {{64 + 40, 63}, {64, 63}, 60.0, {83, 97}},      // (19.99999, 34.64) -> (19, 34)
        {{64 - 40, 63}, {64, 63}, 60.0, {45, 29}},      // (-19.99999, -34.64) -> (-19, -34)
    };
    for (const Case& k : cases) {
        const MaskPoint q = Rotate_Point(k.p, k.c, k.degrees);
        EXPECT_EQ(q.x, k.expect.x) << k.p.x << "," << k.p.y << " by " << k.degrees;
        EXPECT_EQ(q.y, k.expect.y) << k.p.x << "," << k.p.y << " by " << k.degrees;
    }
    // The hex mask's circles about (64, 63) from a click 40 to the right:
    // the mirrored pair of each turned point keeps the centre between them.
    FtMask m;
    Init_Mask(m, 0, 5, 0, kMaskHex, 1.0, {64 + 40, 63}, 128, 128);
    const auto c = MaskCircleCentres(m, 128, 128);
    ASSERT_EQ(c.size(), 6u);
    EXPECT_EQ(c[2].x, 45);  // (24, 63) turned by 60 degrees: (-19.99999, -34.64) -> (-19, -34)
    EXPECT_EQ(c[2].y, 29);
}

TEST(Masks, DeleteKeepsTheCurrentIndexInRange)
{
    FtMaskList list;
    for (int i = 0; i < 3; ++i)
        Add_Mask(list, 4, 0, kMaskPair, 1.0, {10 * i, 5}, 64, 64);
    Delete_Mask(list);  // the third, current
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.current, 2);
    Add_Mask(list, 4, 0, kMaskPair, 1.0, {30, 5}, 64, 64);
    list.current = 1;
    Delete_Mask(list);
    EXPECT_EQ(list.current, 1);
    EXPECT_EQ(list.masks[0].cx, 10);  // the former second
    EXPECT_EQ(list.masks[0].index, 1);
    Delete_Mask(list);
    Delete_Mask(list);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.current, 0);
    Delete_Mask(list);
    EXPECT_EQ(list.Count(), 0);
}

TEST(Masks, MarkerDragStaysOnItsCircle)
{
    EXPECT_EQ(DragMarkerEnd({1, 1}, 511, 256, 512, 512).x, 502);
    EXPECT_EQ(DragMarkerEnd({1, 1}, 511, 256, 512, 512).y, 251);
    EXPECT_EQ(DragMarkerEnd({7, 9}, 256, 256, 512, 512).x, 7);  // on the centre: unchanged
}

TEST(ContrastBrightness, StepsAndWheel)
{
    EXPECT_EQ(StepBrightness(-490, false), -500);
    EXPECT_EQ(StepBrightness(-500, false), -500);
    EXPECT_EQ(StepBrightness(995, true), 1000);
    EXPECT_DOUBLE_EQ(StepContrast(250.0, true), 200.0);
    EXPECT_DOUBLE_EQ(StepContrast(0.1, false), 0.1);
    double c = 1.0;
    for (int i = 0; i < 10; ++i)
        c = WheelContrast(c, -120);
    EXPECT_NEAR(c, 0.0, 1e-12);  // no limit on the wheel
    EXPECT_EQ(WheelBrightness(450, 240), 470);
    EXPECT_EQ(WheelBrightness(-495, -120), -505);
    // Steps of a tenth read as tenths: five up from 3 are 3.5 (the panel
    // shows "3.5"), three wheel notches from 1 are 1.3; a typed 1.255 steps
    // to 1.355.
    double s = 3.0;
    for (int i = 0; i < 5; ++i)
        s = StepContrast(s, true);
    EXPECT_EQ(s, 3.5);
    double w = 1.0;
    for (int i = 0; i < 3; ++i)
        w = WheelContrast(w, 120);
    EXPECT_EQ(w, 1.3);
    EXPECT_EQ(StepContrast(1.255, true), 1.355);
}
