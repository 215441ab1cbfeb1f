// The STEM panel's values without a window: initial values, the wheel
// table, the default scan points, the detector limit, the scan origin and
// steps, the centring and the slice-thickness floor.
#include <gtest/gtest.h>

#include <cmath>

#include "havrel/probe/stem_dialog_fields.h"

TEST(StemDialogFields, InitialValues)
{
    const StemDialogFields f;
    EXPECT_EQ(f.m_reusePrpt, 0);
    EXPECT_EQ(f.m_scanStartX, 0.0);
    EXPECT_EQ(f.m_scanStartY, 0.0);
    EXPECT_EQ(f.m_dz, 5.0f);
    EXPECT_EQ(f.m_bright, 1.0);
    EXPECT_EQ(f.m_window, -1);
    EXPECT_EQ(f.m_inner, 25.0f);
    EXPECT_EQ(f.m_outer, 30.0f);
    EXPECT_EQ(f.m_pixelsX, 40);
    EXPECT_EQ(f.m_pixelsY, 40);
    EXPECT_EQ(f.m_pageKind, 0);
    EXPECT_EQ(f.m_scanAreaX, 3.96);
    EXPECT_EQ(f.m_scanAreaY, 3.96);
    EXPECT_EQ(f.m_mag, 1.0);
    EXPECT_EQ(f.m_showScanArea, 1);
    EXPECT_EQ(f.m_poolIntensity, 0);
    EXPECT_EQ(f.m_recipAp, 0);
    EXPECT_EQ(f.m_imageEverySlice, 1);
    EXPECT_EQ(f.m_recordCbd, 1);
    EXPECT_EQ(f.m_showDetector, 1);
    EXPECT_EQ(f.m_convoluteGauss, 1);
    EXPECT_EQ(f.m_iteration, 5);
    EXPECT_EQ(f.m_focusField, 0);
    EXPECT_EQ(f.m_lockedBeamMax, 1.0);
    EXPECT_EQ(Reciprocal_Aperture_Fraction(0), 1.0f);
    EXPECT_EQ(Reciprocal_Aperture_Fraction(1), 0.5f);
    EXPECT_EQ(Reciprocal_Aperture_Fraction(2), 0.6666667f);
}

TEST(StemDialogFields, WheelTable)
{
    struct Case {
        int code;
        int delta;
        double StemDialogFields::*member;  // null for the float and int fields
        double expected;
        StemWheelAfter after;
    };
    const Case cases[] = {
        {1, 120, &StemDialogFields::m_scanStartX, 0.1, StemWheelAfter::ScanArea},
        {2, -240, &StemDialogFields::m_scanStartY, -0.2, StemWheelAfter::ScanArea},
        {3, 120, &StemDialogFields::m_scanAreaX, 3.96 + 0.1, StemWheelAfter::ScanArea},
        {4, -120, &StemDialogFields::m_scanAreaY, 3.96 - 0.1, StemWheelAfter::ScanArea},
        {5, 120, &StemDialogFields::m_bright, 1.2, StemWheelAfter::Redraw},
        {5, -1200, &StemDialogFields::m_bright, 0.0, StemWheelAfter::Redraw},  // never below 0
        {6, 120, &StemDialogFields::m_mag, 1.2, StemWheelAfter::Redraw},
        {6, -1200, &StemDialogFields::m_mag, 0.1, StemWheelAfter::Redraw},     // 0.1..20
        {6, 120000, &StemDialogFields::m_mag, 20.0, StemWheelAfter::Redraw},
        {9, 120, &StemDialogFields::m_offAxisX, 0.1, StemWheelAfter::Redraw},
        {10, -120, &StemDialogFields::m_offAxisY, -0.1, StemWheelAfter::Redraw},
    };
    for (const Case& c : cases) {
        StemDialogFields f;
        f.m_focusField = c.code;
        EXPECT_EQ(Stem_Wheel_Step(f, c.delta), c.after) << c.code;
        EXPECT_NEAR(f.*c.member, c.expected, 1e-12) << c.code << " " << c.delta;
    }

    StemDialogFields f;
    f.m_focusField = 11;
    EXPECT_EQ(Stem_Wheel_Step(f, 120), StemWheelAfter::Controls);
    EXPECT_EQ(f.m_pixelsX, 41);
    EXPECT_EQ(Stem_Wheel_Step(f, 60), StemWheelAfter::Controls);  // half a notch: nothing
    EXPECT_EQ(f.m_pixelsX, 41);
    f.m_focusField = 12;
    Stem_Wheel_Step(f, -360);
    EXPECT_EQ(f.m_pixelsY, 37);

    // Detector radii: +0.1 mrad per notch, inner never beyond outer, outer never inside inner.
    f.m_inner = 29.95f;
    f.m_outer = 30.0f;
    f.m_focusField = 7;
    EXPECT_EQ(Stem_Wheel_Step(f, 120), StemWheelAfter::Redraw);
    EXPECT_EQ(f.m_inner, 30.0f);
    f.m_focusField = 8;
    Stem_Wheel_Step(f, -1200);
    EXPECT_EQ(f.m_outer, 30.0f);
    f.m_inner = 0.05f;
    f.m_focusField = 7;
    Stem_Wheel_Step(f, -120);
    EXPECT_EQ(f.m_inner, 0.0f);

    f.m_focusField = 0;
    const double before = f.m_bright;
    EXPECT_EQ(Stem_Wheel_Step(f, 120), StemWheelAfter::Nothing);
    EXPECT_EQ(f.m_bright, before);
}

TEST(StemDialogFields, DefaultScanPoints)
{
    struct Case {
        double a;
        int points;
    };
    // Area 3.96 A, grid 256: a = 40 gives 12; a = 400 gives 1 (a step of
    // 3.96 A); a = 4 gives 126 points first, whose 0.031 A step is below
    // 0.1 A, so trunc(2 x 3.96) = 7.
    for (const Case c : {Case{40.0, 12}, Case{400.0, 1}, Case{4.0, 7}}) {
        StemDialogFields f;
        Default_Scan_Points(f, 256, c.a, c.a);
        EXPECT_EQ(f.m_pixelsX, c.points) << c.a;
        EXPECT_EQ(f.m_pixelsY, c.points) << c.a;
    }
    // Each direction on its own edge.
    StemDialogFields f;
    f.m_scanAreaY = 20.0;
    Default_Scan_Points(f, 256, 40.0, 100.0);
    EXPECT_EQ(f.m_pixelsX, 12);
    EXPECT_EQ(f.m_pixelsY, 25);
    // A cell so large that less than one point results: still one point.
    Default_Scan_Points(f, 256, 4000.0, 4000.0);
    EXPECT_EQ(f.m_pixelsX, 1);
    EXPECT_EQ(f.m_pixelsY, 1);
    // No cell: the points stay.
    f.m_pixelsX = 9;
    Default_Scan_Points(f, 256, 0.0, 0.0);
    EXPECT_EQ(f.m_pixelsX, 9);
}

TEST(StemDialogFields, DetectorLimit)
{
    const float lambda = 0.0250793f;  // 200 kV
    const int n = 256;
    // The cell edge that puts the grid's reach at 212.7 mrad.
    const double edge = static_cast<double>(lambda * n) * 1000.0 / (2.0 * 212.7);
    const double kmax = Detector_Limit_Mrad(lambda, n, edge, edge / 2.0);
    EXPECT_NEAR(kmax, 212.7, 1e-9);
    // Independent: the scattering angle of the grid's Nyquist frequency.
    const double pixel = edge / n;
    EXPECT_NEAR(kmax, 1000.0 * 0.0250793 / (2.0 * pixel) / 1.0, 1e-3);
    EXPECT_EQ(Detector_Limit_Text(kmax), "213");

    StemDialogFields f;
    f.m_inner = 300.0f;
    EXPECT_TRUE(Limit_Inner_Detector(f, kmax));
    EXPECT_EQ(f.m_inner, 202.0f);
    EXPECT_FALSE(Limit_Inner_Detector(f, kmax));
    f.m_inner = 212.0f;
    EXPECT_FALSE(Limit_Inner_Detector(f, kmax));
    // The larger edge counts; a reach below 10 mrad leaves the inner radius at 0.
    EXPECT_NEAR(Detector_Limit_Mrad(lambda, n, edge / 2.0, edge), kmax, 1e-9);
    f.m_inner = 20.0f;
    EXPECT_TRUE(Limit_Inner_Detector(f, 8.5));
    EXPECT_EQ(f.m_inner, 0.0f);
    EXPECT_EQ(Detector_Limit_Mrad(lambda, n, 0.0, 0.0), 0.0);
}

TEST(StemDialogFields, ScanOriginStepsCentreAndSliceFloor)
{
    StemDialogFields f;
    f.m_scanStartX = -1.5;
    f.m_scanStartY = 2.0;
    float x = 0, y = 0;
    Get_Scan_Origin(f, 10.0, 20.0, x, y);
    EXPECT_EQ(x, 3.5f);
    EXPECT_EQ(y, 12.0f);

    f.m_scanAreaX = 4.0;
    f.m_scanAreaY = 3.0;
    f.m_pixelsX = 40;
    f.m_pixelsY = 20;
    double sx = -1, sy = -1;
    EXPECT_TRUE(Stem_Scan_Steps(f, sx, sy));
    EXPECT_DOUBLE_EQ(sx, 0.1);
    EXPECT_DOUBLE_EQ(sy, 0.15);
    f.m_pixelsY = 0;
    sx = sy = -1;
    EXPECT_FALSE(Stem_Scan_Steps(f, sx, sy));
    EXPECT_EQ(sx, -1);
    EXPECT_EQ(sy, -1);

    // 3.96 A: minus the truncated area, halved towards zero.
    StemDialogFields c;
    Centre_Scan_Area(c);
    EXPECT_EQ(c.m_scanStartX, -1.0);
    EXPECT_EQ(c.m_scanStartY, -1.0);
    c.m_scanAreaX = 5.5;
    c.m_scanAreaY = 10.0;
    Centre_Scan_Area(c);
    EXPECT_EQ(c.m_scanStartX, -2.0);
    EXPECT_EQ(c.m_scanStartY, -5.0);

    for (const auto& [in, out] : {std::pair{0.05f, 0.1f}, {0.1f, 0.1f}, {0.0f, 0.1f}, {0.2f, 0.2f}, {5.0f, 5.0f}}) {
        StemDialogFields d;
        d.m_dz = in;
        Apply_Dz_Floor(d);
        EXPECT_EQ(d.m_dz, out) << in;
    }
}
