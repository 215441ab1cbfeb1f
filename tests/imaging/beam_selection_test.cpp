#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "havrel/imaging/beam_selection.h"

namespace {

// An n x m wave with every pixel of intensity `fill`, square reciprocal grid of step d.
struct Wave {
    Wave(int nx, int ny, double d, float fill = 1.0f)
        : re(static_cast<std::size_t>(nx) * ny, fill), im(static_cast<std::size_t>(nx) * ny, 0.0f)
    {
        in.waveRe = re.data();
        in.waveIm = im.data();
        in.nx = nx;
        in.ny = ny;
        in.dx = in.dy = d;
        in.cosGammaStar = 0.0;
        in.sinGammaStar = 1.0;
        in.tem.wavelength = 0.025;
    }
    float& At(int h, int k) { return re[static_cast<std::size_t>(((k + in.ny) % in.ny) * in.nx + (h + in.nx) % in.nx)]; }
    std::vector<float> re, im;
    DiffractionWaveInput in;
};

bool Listed(const ApertureBeams& b, int h, int k)
{
    for (int i = 0; i < b.count; ++i)
        if (b.h[static_cast<std::size_t>(i)] == h && b.k[static_cast<std::size_t>(i)] == k)
            return true;
    return false;
}

} // namespace

TEST(BeamSelection, BeamOnTheApertureCircleIsLeftOut)
{
    Wave w(32, 32, 0.25);
    ApertureBeams b;
    EXPECT_EQ(Select_Aperture_Beams(w.in, 0.5, 1e-6, b), 0.5);
    // h^2 + k^2 < 4: the origin, four axial and four diagonal neighbours; (2, 0) lies on the circle.
    EXPECT_EQ(b.count, 9);
    EXPECT_TRUE(Listed(b, 1, 1));
    EXPECT_TRUE(Listed(b, -1, 0));
    EXPECT_FALSE(Listed(b, 2, 0));
    EXPECT_FALSE(Listed(b, 0, -2));
    EXPECT_DOUBLE_EQ(b.apertureIntensity, 9.0);
    // Storage order: row 0 column 0 first; negative indices come from the upper halves.
    EXPECT_EQ(b.h[0], 0);
    EXPECT_EQ(b.k[0], 0);
    EXPECT_EQ(b.h[2], -1);
    EXPECT_EQ(b.k[2], 0);
    EXPECT_EQ(b.k[static_cast<std::size_t>(b.count - 1)], -1);
    // g^2 = (dy k)^2 + (dx h)^2 (+ the oblique term).
    EXPECT_FLOAT_EQ(b.g2[2], 0.0625f);
}

TEST(BeamSelection, ObliqueGridUsesTheMetric)
{
    Wave w(32, 32, 0.1);
    w.in.cosGammaStar = 0.5;
    w.in.sinGammaStar = std::sqrt(0.75);
    ApertureBeams b;
    Select_Aperture_Beams(w.in, 0.15, 1e-6, b);
    // |h g1 + k g2|^2 = 0.01 (h^2 + k^2 + h k): (1, -1) has 0.01 and is in, (1, 1) has 0.03 and is out.
    EXPECT_TRUE(Listed(b, 1, -1));
    EXPECT_FALSE(Listed(b, 1, 1));
    for (int i = 0; i < b.count; ++i) {
        const double h = b.h[static_cast<std::size_t>(i)], k = b.k[static_cast<std::size_t>(i)];
        EXPECT_NEAR(b.g2[static_cast<std::size_t>(i)], 0.01 * (h * h + k * k + h * k), 1e-8);
    }
}

TEST(BeamSelection, RadiusIsLimitedByTheTighterAxis)
{
    Wave w(64, 32, 0.1);
    w.in.dy = 0.2;
    w.in.cosGammaStar = 0.6;
    w.in.sinGammaStar = 0.8;
    ApertureBeams b;
    // min(60 x 0.8 x 0.1, 28 x 0.8 x 0.2) / 2.5 = min(1.92, 1.792)
    EXPECT_NEAR(Select_Aperture_Beams(w.in, 10.0, 1e-6, b), 1.792, 1e-12);
    EXPECT_NEAR(ApertureRadiusLimit(64, 32, 0.1, 0.2, 0.8), 1.792, 1e-12);
    EXPECT_EQ(Select_Aperture_Beams(w.in, 0.3, 1e-6, b), 0.3);
}

TEST(BeamSelection, ThresholdIsTheCutOffTimesTheRunnerUpMaximum)
{
    Wave w(64, 64, 0.1, 0.0f);
    // Storage order of pixels 1, 2, 3, 5: intensities 4, 9, 1, 16 -> reference 9.
    w.re[0] = 10.0f;  // the transmitted beam: listed, but never the reference
    w.re[1] = 2.0f;
    w.re[2] = 3.0f;
    w.re[3] = 1.0f;
    w.re[5] = 4.0f;
    w.re[6] = 1.5f;  // 2.25 = exactly the threshold: left out
    w.re[7] = 1.6f;  // 2.56: in
    EXPECT_DOUBLE_EQ(ReferenceIntensity(w.re.data(), w.im.data(), 64 * 64), 9.0);
    ApertureBeams b;
    Select_Aperture_Beams(w.in, 10.0, 0.25, b);
    EXPECT_EQ(b.count, 5);
    EXPECT_TRUE(Listed(b, 0, 0));
    EXPECT_TRUE(Listed(b, 1, 0));
    EXPECT_TRUE(Listed(b, 2, 0));
    EXPECT_FALSE(Listed(b, 3, 0));
    EXPECT_TRUE(Listed(b, 5, 0));
    EXPECT_FALSE(Listed(b, 6, 0));
    EXPECT_TRUE(Listed(b, 7, 0));
    EXPECT_NEAR(b.apertureIntensity, 100.0 + 4.0 + 9.0 + 16.0 + 2.56, 1e-5);
}

TEST(BeamSelection, ApertureMisalignmentShiftsTheCentre)
{
    TemCondition tem;
    tem.wavelength = 0.025;
    tem.apertureShiftAmp = 2.1;  // mrad
    // Square grid: tx = 2.1 cos(phi), ty = -2.1 sin(phi); shift = 0.001 t / (d lambda) = 8.4 t / 2.1.
    tem.apertureShiftDir = 0.0;
    EXPECT_EQ(ApertureCentreShift(tem, 0.01, 0.01, 0.0, 1.0), (std::array<int, 2>{8, 0}));
    tem.apertureShiftDir = 90.0;
    EXPECT_EQ(ApertureCentreShift(tem, 0.01, 0.01, 0.0, 1.0), (std::array<int, 2>{0, -8}));
    tem.apertureShiftDir = 180.0;
    EXPECT_EQ(ApertureCentreShift(tem, 0.01, 0.01, 0.0, 1.0), (std::array<int, 2>{-8, 0}));
    // gamma* = 60 deg: sx = trunc(0.0021/(0.01 sin 60 x 0.025)) = trunc(9.699),
    // sy = trunc(0.001 (0 - 0.5 x 2.1 / sin 60)/(0.01 x 0.025)) = trunc(-4.850).
    tem.apertureShiftDir = 0.0;
    EXPECT_EQ(ApertureCentreShift(tem, 0.01, 0.01, 0.5, std::sqrt(0.75)), (std::array<int, 2>{9, -4}));
    // No wavelength: no shift instead of an undefined conversion; none without misalignment.
    TemCondition blank;
    EXPECT_EQ(ApertureCentreShift(blank, 0.01, 0.01, 0.0, 1.0), (std::array<int, 2>{0, 0}));
    blank.apertureShiftAmp = 1.0;
    EXPECT_EQ(ApertureCentreShift(blank, 0.01, 0.01, 0.0, 1.0)[1], 0);

    // The selected disc is centred on the shift, the g^2 stay unshifted.
    Wave w(64, 64, 0.01);
    w.in.tem.apertureShiftAmp = 2.1;
    w.in.tem.apertureShiftDir = 0.0;
    ApertureBeams b;
    Select_Aperture_Beams(w.in, 0.025, 1e-6, b);
    EXPECT_TRUE(Listed(b, 8, 0));
    EXPECT_TRUE(Listed(b, 10, 0));
    EXPECT_TRUE(Listed(b, 6, 0));
    EXPECT_FALSE(Listed(b, 0, 0));
    EXPECT_FALSE(Listed(b, 11, 0));
    for (int i = 0; i < b.count; ++i) {
        const double h = b.h[static_cast<std::size_t>(i)], k = b.k[static_cast<std::size_t>(i)];
        EXPECT_NEAR(b.g2[static_cast<std::size_t>(i)], 1e-4 * (h * h + k * k), 1e-9);
    }
}

TEST(BeamSelection, ReleasedListReadsEmpty)
{
    Wave w(16, 16, 0.1);
    ApertureBeams b;
    Select_Aperture_Beams(w.in, 0.25, 1e-6, b);
    ASSERT_GT(b.count, 0);
    b.Release();
    EXPECT_EQ(b.count, 0);
    EXPECT_TRUE(b.h.empty());
    // Radius 0 lists nothing.
    Select_Aperture_Beams(w.in, 0.0, 1e-6, b);
    EXPECT_EQ(b.count, 0);
    EXPECT_EQ(b.apertureIntensity, 0.0);
}

// Before there is a wave, the count of the beams an aperture can take is
// that of the beams the selection lists from a wave lit everywhere, on
// square and oblique grids and with apertures past the grid's limit; a
// disc of radius R steps holds about pi R^2 of them.
TEST(BeamSelection, TheBeamCountBeforeAWaveIsThatOfAWaveLitEverywhere)
{
    struct Case {
        int nx, ny;
        double d, cosG, r;
    };
    const Case cases[] = {{64, 64, 0.05, 0.0, 0.8}, {64, 32, 0.05, 0.0, 0.6}, {128, 64, 0.02, 0.5, 0.5},
                          {64, 64, 0.05, 0.0, 5.0}, {32, 32, 0.1, 0.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nx) + "x" + std::to_string(c.ny) + " r " + std::to_string(c.r));
        Wave w(c.nx, c.ny, c.d);
        w.in.cosGammaStar = c.cosG;
        w.in.sinGammaStar = std::sqrt(1.0 - c.cosG * c.cosG);
        ApertureBeams listed;
        Select_Aperture_Beams(w.in, c.r, 0.0, listed);
        EXPECT_EQ(ApertureBeamCount(c.nx, c.ny, c.d, c.d, w.in.cosGammaStar, w.in.sinGammaStar, c.r),
                  listed.count);
    }
    // Radius 40 steps on a 256^2 grid: pi 40^2 within the circle's rim.
    const long long disc = ApertureBeamCount(256, 256, 0.01, 0.01, 0.0, 1.0, 0.4);
    EXPECT_NEAR(static_cast<double>(disc), 3.14159265 * 1600.0, 2.0 * 3.14159265 * 40.0);
}
