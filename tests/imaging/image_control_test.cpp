// The Image Control panel without its dialog: stepping by spin and wheel
// with the bounds, rounding without drift, the Scherzer coupling, the shift
// wrap, the dose cap, thickness stepping and the apply routine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "havrel/core/havrel_app.h"
#include "havrel/gpu/structure_factors.h"
#include "havrel/imaging/crystal_diffraction_run.h"
#include "havrel/imaging/image_control.h"
#include "havrel/multislice/cluster_specimen.h"
#include "tests/gpu/runtime/emulated_devices.h"
#include "tests/support/stop_after.h"
#include "tests/support/tcc_block.h"

TEST(ImageControl, SpinStepsWithTheirBounds)
{
    struct Case {
        int code;
        float start;
        int coarse;
        int delta;  // the spin's proposed change: negative = up arrow
        float expected;
    } cases[] = {
        {kFieldDf, -500.0f, 0, -1, -499.0f}, {kFieldDf, -500.0f, 1, -1, -490.0f}, {kFieldDf, -500.0f, 0, 1, -501.0f},
        {kFieldCs, 1.2f, 0, -1, 1.201f},     {kFieldCs, 1.2f, 1, 1, 1.195f},      {kFieldC5, 0.0f, 1, -1, 0.5f},
        {kFieldMag, 1.0f, 0, 1, 0.1f},       {kFieldMag, 999.5f, 0, -1, 1000.0f}, {kFieldMag, 5.0f, 1, -1, 6.0f},
        // Two-fold, three-fold and coma azimuths wrap; the others go to 0.
        {kFieldA2az, 360.0f, 0, -1, 1.0f},   {kFieldA3az, 360.0f, 0, -1, 1.0f},   {kFieldB2az, 360.0f, 0, -1, 1.0f},
        {kFieldA2az, -360.0f, 0, 1, -1.0f},  {kFieldA4az, 360.0f, 0, -1, 0.0f},   {kFieldS3az, 360.0f, 0, -1, 0.0f},
        {kFieldTiltAz, 358.0f, 1, -1, 0.0f}, {kFieldApMisalignAz, 360.0f, 0, -1, 0.0f},
        {kFieldA2, 0.0f, 1, -1, 5.0f},       {kFieldAperture, 0.5f, 1, -1, 0.55f}, {kFieldPpPhase, 0.5f, 0, 1, 0.49f},
    };
    for (const Case& c : cases) {
        ImageControlFields f;
        const int spin = SpinIdOfField(c.code);
        ASSERT_NE(spin, 0) << c.code;
        ASSERT_EQ(FieldCodeOfSpin(spin), c.code);
        f.m_coarse = c.coarse;
        float* v = nullptr;
        switch (c.code) {
        case kFieldDf: v = &f.m_df; break;
        case kFieldCs: v = &f.m_Cs; break;
        case kFieldC5: v = &f.m_C5; break;
        case kFieldMag: v = &f.m_mag; break;
        case kFieldA2az: v = &f.m_A2az; break;
        case kFieldA3az: v = &f.m_A3az; break;
        case kFieldB2az: v = &f.m_B2az; break;
        case kFieldA4az: v = &f.m_A4az; break;
        case kFieldS3az: v = &f.m_S3az; break;
        case kFieldTiltAz: v = &f.m_tiltAz; break;
        case kFieldApMisalignAz: v = &f.m_apMisalignAz; break;
        case kFieldA2: v = &f.m_A2; break;
        case kFieldAperture: v = &f.m_aperture; break;
        case kFieldPpPhase: v = &f.m_ppPhase; break;
        }
        ASSERT_NE(v, nullptr);
        *v = c.start;
        EXPECT_TRUE(SpinStep(f, c.code, c.delta));
        EXPECT_NEAR(*v, c.expected, 1e-5) << "code " << c.code << " from " << c.start;
    }
    ImageControlFields f;
    EXPECT_FALSE(SpinStep(f, kFieldDf, 0));
    EXPECT_FALSE(SpinStep(f, kFieldPpRadius, -1));  // no spin button
    EXPECT_TRUE(SpinStep(f, kFieldShiftX, -1));
    EXPECT_EQ(f.m_shiftX, 2);
    f.m_coarse = 1;
    EXPECT_TRUE(SpinStep(f, kFieldShiftY, 1));
    EXPECT_EQ(f.m_shiftY, -10);
}

TEST(ImageControl, WheelStepsRoundWithoutDrift)
{
    ImageControlFields f;
    EXPECT_EQ(f.m_focusField, kFieldDf);  // before any focus, the wheel edits the defocus
    f.m_focusField = kFieldCs;
    f.m_Cs = 1.2f;
    WheelStep(f, 120, false, false, 0.0251);
    EXPECT_FLOAT_EQ(f.m_Cs, 1.201f);  // not 1.2011
    for (int i = 0; i < 9; ++i)
        WheelStep(f, 120, false, false, 0.0251);
    EXPECT_FLOAT_EQ(f.m_Cs, 1.21f);
    WheelStep(f, 60, false, false, 0.0251);  // whole notches: half a notch does nothing
    EXPECT_FLOAT_EQ(f.m_Cs, 1.21f);
    WheelStep(f, -240, false, false, 0.0251);
    EXPECT_FLOAT_EQ(f.m_Cs, 1.208f);

    // Cut fields that truncated lost a step on values like 0.29 (28.999 -> 28).
    f.m_focusField = kFieldAlpha;
    f.m_alpha = 0.28f;
    WheelStep(f, 120, false, false, 0.0251);
    EXPECT_FLOAT_EQ(f.m_alpha, 0.29f);
    f.m_focusField = kFieldDE;
    f.m_dE = 0.5f;
    WheelStep(f, 240, false, false, 0.0251);
    EXPECT_FLOAT_EQ(f.m_dE, 0.52f);

    struct Case {
        int code;
        float start;
        int coarse;
        int delta;
        float expected;
    } cases[] = {
        {kFieldMag, 999.6f, 0, 120, 1000.0f},     {kFieldMag, 0.5f, 0, -240, 0.1f},
        {kFieldA2az, 359.0f, 1, 120, 360.0f},     {kFieldA2az, -359.0f, 0, -240, -360.0f},
        {kFieldTilt, 99.95f, 0, 120, 0.0f},       {kFieldTilt, 1.0f, 1, 120, 1.5f},
        {kFieldTiltAz, 359.0f, 0, 240, 0.0f},     {kFieldApMisalign, 59.5f, 1, 120, 60.0f},
        {kFieldApMisalignAz, 360.0f, 0, 120, 0.0f}, {kFieldPpFringe, 0.1f, 1, -120, 0.0f},
        {kFieldC5, 999.9f, 0, 120, 1000.0f},      {kFieldC5, 1000.0f, 0, 120, 1100.0f},
        {kFieldC5, 1000.0f, 1, 120, 2000.0f},     {kFieldRotation, 10.0f, 1, 120, 10.1f},
        {kFieldA2, 0.0f, 1, 360, 30.0f},          {kFieldA4, 0.0f, 0, 120, 0.2f},
    };
    for (const Case& c : cases) {
        ImageControlFields g;
        g.m_focusField = c.code;
        g.m_coarse = c.coarse;
        float* v = nullptr;
        switch (c.code) {
        case kFieldMag: v = &g.m_mag; break;
        case kFieldA2az: v = &g.m_A2az; break;
        case kFieldTilt: v = &g.m_tilt; break;
        case kFieldTiltAz: v = &g.m_tiltAz; break;
        case kFieldApMisalign: v = &g.m_apMisalign; break;
        case kFieldApMisalignAz: v = &g.m_apMisalignAz; break;
        case kFieldPpFringe: v = &g.m_ppFringe; break;
        case kFieldC5: v = &g.m_C5; break;
        case kFieldRotation: v = &g.m_rotation; break;
        case kFieldA2: v = &g.m_A2; break;
        case kFieldA4: v = &g.m_A4; break;
        }
        ASSERT_NE(v, nullptr);
        *v = c.start;
        WheelStep(g, c.delta, false, false, 0.0251);
        EXPECT_NEAR(*v, c.expected, 1e-4) << "code " << c.code << " from " << c.start;
    }
    // The shift's step is whole before it is added: half a notch adds nothing.
    ImageControlFields s;
    s.m_focusField = kFieldShiftX;
    WheelStep(s, 60, false, false, 0.0251);
    EXPECT_EQ(s.m_shiftX, 0);
    WheelStep(s, 360, false, false, 0.0251);
    EXPECT_EQ(s.m_shiftX, 3);
}

TEST(ImageControl, ScherzerCoupling)
{
    ImageControlFields f;
    f.m_df = -501.0f;
    f.m_C5 = 3.0f;
    WheelStep(f, 120, true, false, 0.0251);  // Shift: df -500, Cs and C5 follow
    EXPECT_FLOAT_EQ(f.m_df, -500.0f);
    EXPECT_NEAR(f.m_Cs, 0.747, 0.0005);
    EXPECT_NEAR(f.m_Cs, 3.0 * 250000.0 * 1e-7 / (4.0 * 0.0251), 1e-5);
    EXPECT_EQ(f.m_C5, 0.0f);
    Set_Scherzer_Aberrations(f, 500.0f, false, 0.0251);
    EXPECT_NEAR(f.m_Cs, -0.747, 0.0005);

    // Ctrl: the C5 rule. Cs = 2 pi df^2 1e-7 / (2.55^2 lambda),
    // C5 = 0.11 x 3 pi^2 df^3 1e-7 / (2.55^3 lambda^2) with the sign of df^3.
    Set_Scherzer_Aberrations(f, -500.0f, true, 0.0251);
    const double pi = 3.14159, lambda = 0.0251;
    EXPECT_NEAR(f.m_Cs, 2 * pi * 250000.0 * 1e-7 / (2.55 * 2.55 * lambda), 1e-4);
    EXPECT_NEAR(f.m_C5, 0.11 * 3 * pi * pi * -1.25e8 * 1e-7 / (2.55 * 2.55 * 2.55 * lambda * lambda), 0.05);
    EXPECT_LT(f.m_C5, 0.0f);
    Set_Scherzer_Aberrations(f, 500.0f, true, 0.0251);
    EXPECT_LT(f.m_Cs, 0.0f);
    EXPECT_GT(f.m_C5, 0.0f);

    // Without Shift the coupling stays off.
    ImageControlFields g;
    g.m_Cs = 1.2f;
    WheelStep(g, 120, false, false, 0.0251);
    EXPECT_FLOAT_EQ(g.m_Cs, 1.2f);
}

TEST(ImageControl, ShiftWrapDoseCapAndThicknessIndex)
{
    const int N = 64;
    struct {
        int in, out;
    } shifts[] = {{2 * N, 0}, {2 * N + 3, 3}, {-2 * N, 0}, {2 * N - 1, 2 * N - 1}, {-2 * N - 5, -5}, {N, N}, {7 * N + 1, 1}};
    for (auto s : shifts)
        EXPECT_EQ(WrapShift(s.in, N), s.out) << s.in;

    EXPECT_EQ(Limit_Dose(20.0, 1024, 1024, 1.0), 20.0);  // 2.1e7 electrons: below the cap
    const double capped = Limit_Dose(1000.0, 1024, 1024, 1.0);
    EXPECT_EQ(capped, std::trunc(5.24288e8 / (1024.0 * 1024.0)));  // 500
    EXPECT_EQ(capped, 500.0);
    EXPECT_EQ(Limit_Dose(1000.0, 512, 512, 2.0), 1000.0);  // 2.6e8 electrons: below the cap
    EXPECT_EQ(Limit_Dose(12.7, 512, 512, 1.0), 12.0);      // truncated to a whole number

    int index = 1;
    EXPECT_FALSE(StepThicknessIndex(index, 5, false));  // "<" at slice 1
    EXPECT_TRUE(StepThicknessIndex(index, 5, true));
    EXPECT_EQ(index, 2);
    index = 5;
    EXPECT_FALSE(StepThicknessIndex(index, 5, true));  // ">" at the last slice
    index = -1;
    EXPECT_FALSE(StepThicknessIndex(index, 0, true));  // nothing stored
    EXPECT_FALSE(StepThicknessIndex(index, 0, false));
    EXPECT_EQ(ApertureSizeText(0.5f), "2.0000");
    EXPECT_EQ(ApertureSizeText(0.0f), "-");
}

namespace {

// The road up to the first image, 64 x 64 Si [110].
class Panel : public ::testing::Test {
protected:
    Panel()
    {
        BuildGpuDeviceTable(app, 1);
        SetHavrelApp(&app);
        SetSiliconModel(app);
        app.zoneAxis[0] = 1, app.zoneAxis[1] = 1, app.zoneAxis[2] = 0;
        app.nx = app.ny = 64;
        app.tem.accVoltage = 200000.0;
        app.CalcElectronWavelength();
        app.thickness = 40.0;
        app.imageWindowSize = 128;
        StructureFactorMap map;
        EXPECT_EQ(ComputeStructureFactors(app, map), gpuSuccess);
        ClusterSpecimen s;
        EXPECT_TRUE(MakeSpecimenFromStructureFactors(map, app, s));
        EXPECT_TRUE(TakeStructureFactorPotential(s, app));
        FillDiffractionRecord(s, app, 0, d);
        EXPECT_TRUE(RunDiffMss(s, d, app, app.fftMethod));
        d.tem.objAperture = 0.9;
        ImagingAppInputs inputs = ImagingAppInputs::FromSettings(app);
        const CalcImageOutcome out = FormFirstImage(d, state, app, inputs, app);
        img = state.imageSlots.At(out.slot);
        t.diffraction = &d;
        t.imaging = &state;
        t.app = &app;
        t.cutOffIntensity = app.cutOffIntensity;
        t.table = &app;
        SeedImageControl(f, *img);
    }
    ~Panel() override
    {
        SetHavrelApp(nullptr);
        ReleaseGpuDeviceTable(app);
    }
    orvane_test::EmulatedDevices devices{1};
    CHavrelApp app;
    DiffractionRecord d;
    DiffractionImagingState state;
    ImageApplyTargets t;
    ImageControlFields f;
    ImageWindowState* img = nullptr;
};

} // namespace

TEST_F(Panel, RepeatedSeedAndApplyKeepTheValuesTheUserTyped)
{
    // Cs 1.0694 mm and Cc 1.3 mm go into the optics through a float field
    // (1.3f mm is 12999999.5 A); every new seed must show them as typed.
    ASSERT_NE(img, nullptr);
    f.m_Cs = 1.0694f;
    f.m_Cc = 1.3f;
    f.m_df = -123.4567f;
    f.m_dE = 0.7f;
    f.m_aperture = 0.9f;
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(Apply_Image_Control(f, *img, t).imageValid);
        ImageControlFields seeded;
        SeedImageControl(seeded, *img);
        EXPECT_EQ(seeded.m_Cs, 1.0694f) << round;
        EXPECT_EQ(seeded.m_Cc, 1.3f) << round;
        EXPECT_EQ(seeded.m_df, -123.4567f) << round;
        EXPECT_EQ(seeded.m_dE, 0.7f) << round;
        EXPECT_EQ(seeded.m_aperture, 0.9f) << round;
        f = seeded;
    }
    EXPECT_EQ(app.tem.cs, static_cast<double>(1.0694f) * 1e7);
    EXPECT_EQ(app.tem.cc, static_cast<double>(1.3f) * 1e7);
}

TEST_F(Panel, ApplyFormsTheImageAndSaysWhatToRedraw)
{
    ASSERT_NE(img, nullptr);
    EXPECT_FLOAT_EQ(f.m_aperture, 0.9f);
    f.m_df = -500.0f;
    f.m_Cs = 1.2f;
    ImageApplyResult r = Apply_Image_Control(f, *img, t);
    EXPECT_TRUE(r.imageValid);
    EXPECT_FALSE(r.beamsSelected);  // the aperture has not changed
    EXPECT_EQ(img->optics.tem.defocus, -500.0);
    EXPECT_EQ(app.tem.defocus, -500.0);
    EXPECT_NEAR(app.tem.cs, 1.2e7, 1.0);
    EXPECT_EQ(app.imageAberrations.df, -500.0);
    // The CTF copies are the window's optics; with the plate off the copied
    // phase is the stored 1.570795.
    EXPECT_EQ(app.ctfAberrations.df, -500.0);
    EXPECT_EQ(app.ctfImaging.chiCoef[kChiCs], img->optics.constants.chiCoef[kChiCs]);
    EXPECT_EQ(app.ctfImaging.phasePlatePhase, 1.570795);
    EXPECT_EQ(app.ctfPhasePlateOn, 0);
    EXPECT_EQ(img->title.substr(img->title.find(" df=")), " df=-500 T= 40. kv=200.");
    const std::vector<uint8_t> first = img->display;

    // A shift of one period is the same picture, wrapped back into range.
    f.m_shiftX = 2 * img->nx;
    r = Apply_Image_Control(f, *img, t);
    EXPECT_EQ(f.m_shiftX, 0);
    EXPECT_EQ(img->display, first);
    f.m_shiftX = img->nx;
    Apply_Image_Control(f, *img, t);
    EXPECT_EQ(img->display, first);

    // A smaller aperture selects the beams again and redraws the pattern.
    const int beams = img->beams.count;
    f.m_aperture = 0.5f;
    r = Apply_Image_Control(f, *img, t);
    EXPECT_TRUE(r.beamsSelected);
    EXPECT_TRUE(r.patternChanged);
    EXPECT_LT(img->beams.count, beams);
    EXPECT_FLOAT_EQ(static_cast<float>(d.tem.objAperture), 0.5f);
    EXPECT_EQ(f.m_apertureText, "2.0000");

    // Rotation reaches the pattern and the cluster window's link.
    double clusterRotation = 0.0;
    int cx = 0, cy = 0;
    double cmag = 0.0;
    t.cluster = ClusterDisplayLink{&clusterRotation, &cx, &cy, &cmag};
    f.m_rotation = 30.0f;
    r = Apply_Image_Control(f, *img, t);
    EXPECT_TRUE(r.patternChanged);
    EXPECT_TRUE(r.clusterChanged);
    EXPECT_EQ(clusterRotation, 30.0);
    EXPECT_EQ(d.imageGeom.rotation(), 30.0);
    r = Apply_Image_Control(f, *img, t);
    EXPECT_FALSE(r.clusterChanged);

    // "take effect": the caller runs the noise step, which caps the dose and
    // records it in the window.
    f.m_takeEffect = 1;
    f.m_dose = 1e9f;
    r = Apply_Image_Control(f, *img, t);
    EXPECT_TRUE(r.applyDose);
    EXPECT_EQ(DoseApplied(img->optics.tem), -1.0);
    const std::vector<uint8_t> clean = img->display;
    const DoseNoiseOutcome noise = Apply_Dose(f, *img);
    ASSERT_TRUE(noise.ok);
    EXPECT_LE(static_cast<double>(f.m_dose) * img->dispSize * img->dispSize / (f.m_mag * f.m_mag), 5.24288e8);
    EXPECT_EQ(f.m_dose, std::trunc(f.m_dose));
    EXPECT_EQ(DoseApplied(img->optics.tem), static_cast<double>(f.m_dose));
    EXPECT_NE(img->display, clean);
    EXPECT_EQ(*std::max_element(img->display.begin(), img->display.end()), 255);
    // The next apply forms the image again without noise.
    f.m_takeEffect = 0;
    Apply_Image_Control(f, *img, t);
    EXPECT_EQ(img->display, clean);
    EXPECT_EQ(DoseApplied(img->optics.tem), -1.0);
}

TEST_F(Panel, ApplyNeedsNoWindowsAroundIt)
{
    // The thickness-series export applies with nothing but the window record.
    ImageApplyTargets bare;
    bare.table = &app;
    f.m_df = -300.0f;
    const ImageApplyResult r = Apply_Image_Control(f, *img, bare);
    EXPECT_TRUE(r.imageValid);
    EXPECT_FALSE(r.patternChanged);
    EXPECT_EQ(img->optics.tem.defocus, -300.0);
}

TEST_F(Panel, ThicknessSteppingRestoresTheStoredWaves)
{
    ASSERT_GT(d.sliceWaveCount, 2);
    ASSERT_EQ(d.sliceIndex, d.sliceWaveCount);
    const int last = d.sliceIndex;
    EXPECT_FALSE(Step_Thickness(f, *img, t, true));  // ">" at the last stored slice
    ASSERT_TRUE(Step_Thickness(f, *img, t, false));
    EXPECT_EQ(d.sliceIndex, last - 1);
    EXPECT_EQ(d.waveRe, d.sliceWaveRe[static_cast<std::size_t>(last - 2)]);
    const double T = (last - 1) * d.sliceThickness;
    EXPECT_EQ(img->thickness, T);
    EXPECT_EQ(f.m_thicknessText, ThicknessText(T));
    EXPECT_NE(img->title.find(" T= " + ThicknessText(T) + " "), std::string::npos);
    EXPECT_NE(d.caption.find("T=" + CaptionThicknessText(T) + " "), std::string::npos);
    EXPECT_GT(img->beams.count, 0);  // the beams were chosen again
    while (Step_Thickness(f, *img, t, false)) {
    }
    EXPECT_EQ(d.sliceIndex, 1);
}

// The panel filled from its window shows the aperture as it was set, to the
// third decimal and beyond, and an apply of that fill keeps it everywhere
// (the same beams, the same value in the window, the pattern and the
// application).
// A pattern without per-slice waves (as an n-Diff pattern): the panel shows
// its thickness, nothing of the pattern or the image changes, and there is
// no step to take; with one stored wave neither, with two or more there is.
TEST_F(Panel, APatternWithoutStoredWavesShowsItsThicknessAndHasNoSteps)
{
    ASSERT_GT(d.sliceWaveCount, 2);
    EXPECT_TRUE(HasThicknessSteps(d));
    DiffractionRecord series = d;
    series.DropWaveCopies();
    series.sliceIndex = -1;
    series.thickness = 45.5;
    series.MakeCaption();
    const std::string caption = series.caption;
    img->thickness = 45.5;
    img->title = "title";
    ImageControlFields panel;
    Show_Thickness(panel, *img, series);
    EXPECT_EQ(panel.m_thicknessText, "45.5");
    EXPECT_EQ(series.thickness, 45.5);
    EXPECT_EQ(series.sliceIndex, -1);
    EXPECT_EQ(series.caption, caption);
    EXPECT_EQ(img->thickness, 45.5);
    EXPECT_EQ(img->title, "title");
    EXPECT_FALSE(HasThicknessSteps(series));
    t.diffraction = &series;
    EXPECT_FALSE(Step_Thickness(panel, *img, t, true));
    EXPECT_FALSE(Step_Thickness(panel, *img, t, false));

    DiffractionRecord one = d;
    ASSERT_TRUE(one.AllocWaveCopies(1));
    one.sliceIndex = 1;
    EXPECT_FALSE(HasThicknessSteps(one));
    ASSERT_TRUE(one.AllocWaveCopies(2));
    one.sliceIndex = 2;
    EXPECT_TRUE(HasThicknessSteps(one));
}

TEST_F(Panel, TheFillFromTheWindowKeepsTheApertureAsSet)
{
    ASSERT_NE(img, nullptr);
    for (const float aperture : {0.635f, 1.255f, 0.9f, 0.005f, 0.3333f}) {
        SCOPED_TRACE(aperture);
        f.m_aperture = aperture;
        ASSERT_TRUE(Apply_Image_Control(f, *img, t).imageValid);
        const std::vector<int> beams = img->beams.h;
        ImageControlFields seeded;
        SeedImageControl(seeded, *img);
        EXPECT_EQ(seeded.m_aperture, aperture);
        EXPECT_EQ(seeded.m_apertureText, ApertureSizeText(aperture));
        ASSERT_TRUE(Apply_Image_Control(seeded, *img, t).imageValid);
        EXPECT_EQ(seeded.m_aperture, aperture);
        EXPECT_EQ(img->optics.tem.objAperture, static_cast<double>(aperture));
        EXPECT_EQ(d.tem.objAperture, static_cast<double>(aperture));
        EXPECT_EQ(app.tem.objAperture, static_cast<double>(aperture));
        EXPECT_EQ(img->beams.h, beams);
    }
    // A window whose aperture came from the settings as a double.
    img->optics.tem.objAperture = 0.635;
    ImageControlFields seeded;
    SeedImageControl(seeded, *img);
    EXPECT_EQ(seeded.m_aperture, 0.635f);
}

namespace {

// What a stopped apply must leave as it was.
struct Seen {
    std::vector<float> image;
    std::vector<uint8_t> display;
    std::vector<int> beams, listed;
    std::string title, caption, apertureText, thicknessText;
    double windowAperture, windowDefocus, patternAperture, appAperture, appDefocus, appMag, ctfDefocus, thickness;
    int sliceIndex;
    std::vector<float> wave;

};

// The names of the values that differ.
std::string Differences(const Seen& a, const Seen& b)
{
    std::string out;
    const auto note = [&out](bool same, const char* name) {
        if (!same)
            out += std::string(name) + " ";
    };
    note(a.image == b.image, "image");
    note(a.display == b.display, "display");
    note(a.beams == b.beams, "beams");
    note(a.listed == b.listed, "listed");
    note(a.title == b.title, "title");
    note(a.caption == b.caption, "caption");
    note(a.apertureText == b.apertureText, "apertureText");
    note(a.thicknessText == b.thicknessText, "thicknessText");
    note(a.windowAperture == b.windowAperture, "windowAperture");
    note(a.windowDefocus == b.windowDefocus, "windowDefocus");
    note(a.patternAperture == b.patternAperture, "patternAperture");
    note(a.appAperture == b.appAperture, "appAperture");
    note(a.appDefocus == b.appDefocus, "appDefocus");
    note(a.appMag == b.appMag, "appMag");
    note(a.ctfDefocus == b.ctfDefocus, "ctfDefocus");
    note(a.thickness == b.thickness, "thickness");
    note(a.sliceIndex == b.sliceIndex, "sliceIndex");
    note(a.wave == b.wave, "wave");
    return out;
}

Seen Look(const ImageControlFields& f, const ImageWindowState& img, const DiffractionRecord& d,
          const DiffractionImagingState& state, const AppSettings& app)
{
    return Seen{img.waveRe,
                img.display,
                img.beams.h,
                std::vector<int>(state.beams.h.begin(), state.beams.h.begin() + std::max(state.beams.count, 0)),
                img.title,
                d.caption,
                f.m_apertureText,
                f.m_thicknessText,
                img.optics.tem.objAperture,
                img.optics.tem.defocus,
                d.tem.objAperture,
                app.tem.objAperture,
                app.tem.defocus,
                app.imageMag,
                app.ctfAberrations.df,
                img.thickness,
                d.sliceIndex,
                d.waveRe};
}

} // namespace

// A TCC apply stopped by the user once its bar (the pairs summed) has
// reached a point: the earlier image, the window's and the application's
// values, the beams and the fields stay as they were; let go on, the same
// apply forms the new image, with a check point before every move of its
// bar.
TEST_F(Panel, AStoppedTccApplyLeavesEverythingAsItWas)
{
    ASSERT_NE(img, nullptr);
    t.cpuImaging = 0;
    // Small blocks of pairs: a stop in the middle of the sum.
    const orvane_test::TccPairsPerBlock blocks(500);
    ASSERT_TRUE(Apply_Image_Control(f, *img, t).imageValid);
    const Seen before = Look(f, *img, d, state, app);
    f.m_aperture = 1.6f;
    f.m_df = -250.0f;
    f.m_mag = 3.0f;
    const ImageControlFields typed = f;
    // Stopped once the first pairs, half of them, three quarters are summed.
    for (const int at : {1, 100, 150}) {
        SCOPED_TRACE(at);
        orvane_test::StopAtWork user(at, 200);
        t.control = &user;
        f = typed;
        const ImageApplyResult r = Apply_Image_Control(f, *img, t);
        EXPECT_TRUE(r.stopped);
        EXPECT_TRUE(user.stopped);
        EXPECT_EQ(user.askedAfterStop, 0);
        // The stop fell inside the sum: past the point, short of the end.
        ASSERT_FALSE(user.positions.empty());
        EXPECT_GE(user.positionAtStop, at);
        EXPECT_LT(user.positionAtStop, 200);
        EXPECT_EQ(user.unwatchedMoves, 0);
        const Seen after = Look(f, *img, d, state, app);
        EXPECT_EQ(Differences(after, before), "");
        // The fields as they came in (the panel shows its earlier values).
        EXPECT_EQ(f.m_aperture, typed.m_aperture);
        EXPECT_EQ(f.m_df, typed.m_df);
    }
    orvane_test::StopAtWork goesOn(201, 200);
    t.control = &goesOn;
    f = typed;
    const ImageApplyResult r = Apply_Image_Control(f, *img, t);
    EXPECT_FALSE(r.stopped);
    EXPECT_FALSE(goesOn.stopped);
    EXPECT_TRUE(r.imageValid);
    // The bar over the pairs: never back, many moves, each after a check point, full at the end.
    ASSERT_FALSE(goesOn.positions.empty());
    EXPECT_TRUE(std::is_sorted(goesOn.positions.begin(), goesOn.positions.end()));
    EXPECT_GT(goesOn.positions.size(), 5u);
    EXPECT_EQ(goesOn.unwatchedMoves, 0);
    EXPECT_EQ(goesOn.positions.back(), 200);
    EXPECT_NE(img->waveRe, before.image);
    EXPECT_EQ(app.tem.defocus, -250.0);
    EXPECT_GT(img->beams.count, static_cast<int>(before.beams.size()));
}

TEST_F(Panel, AStoppedTccThicknessStepOrSeriesFrameLeavesTheEarlierOne)
{
    ASSERT_NE(img, nullptr);
    t.cpuImaging = 0;
    ASSERT_TRUE(Apply_Image_Control(f, *img, t).imageValid);
    ASSERT_GT(d.sliceIndex, 1);
    const Seen before = Look(f, *img, d, state, app);
    orvane_test::StopAfter user(0);
    t.control = &user;
    ImageApplyResult r;
    EXPECT_TRUE(Step_Thickness(f, *img, t, false, &r));
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(Differences(Look(f, *img, d, state, app), before), "") << "changed by a stopped step";

    orvane_test::StopAfter again(0);
    bool stopped = false;
    EXPECT_FALSE(FormSeriesFrame(*img, &d, -800.0, 0, app, &again, &stopped));
    EXPECT_TRUE(stopped);
    EXPECT_EQ(Differences(Look(f, *img, d, state, app), before), "") << "changed by a stopped frame";
    EXPECT_EQ(d.tem.defocus, img->optics.tem.defocus);

    // Let go on, both make the new one.
    orvane_test::StopAfter goesOn(1 << 30);
    t.control = &goesOn;
    EXPECT_TRUE(Step_Thickness(f, *img, t, false, &r));
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(d.sliceIndex, before.sliceIndex - 1);
    EXPECT_NE(img->waveRe, before.image);
    EXPECT_TRUE(FormSeriesFrame(*img, &d, -800.0, 0, app, &goesOn, &stopped));
    EXPECT_FALSE(stopped);
    EXPECT_EQ(img->optics.tem.defocus, -800.0);
}

TEST(ImageControl, NewPanelTakesTheWindowsPanelValues)
{
    ImageControlValues p;
    p.C5 = 2.5f;
    p.A2 = 12.0f;
    p.A2az = 30.0f;
    p.tilt = 1.5f;
    ImageControlFields f;
    TakeWindowPanelValues(f, p);
    EXPECT_EQ(f.m_C5, 2.5f);
    EXPECT_EQ(f.m_A2, 12.0f);
    EXPECT_EQ(f.m_A2az, 30.0f);
    EXPECT_EQ(f.m_tilt, 1.5f);
    EXPECT_EQ(f.m_ppPhase, 0.0f);  // the window's values, whatever they are
    EXPECT_EQ(f.m_ppFringeFactor, 0.0f);
    p.ppOn = 1;
    p.ppPhase = 0.25;
    p.ppRadius = 0.3;
    p.ppFringeFactor = 0.8;
    TakeWindowPanelValues(f, p);
    EXPECT_EQ(f.m_ppOn, 1);
    EXPECT_EQ(f.m_ppPhase, 0.25f);
    EXPECT_EQ(f.m_ppRadius, 0.3f);
    EXPECT_EQ(f.m_ppFringeFactor, 0.8f);
}
