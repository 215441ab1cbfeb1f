// The beam panel's texts: into the parameter block and back, the brightness
// display, the live recalculation while the voltage is typed, the wheel
// table, the cluster-cell check and the two text exports, against values
// worked out here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "havrel/core/app_settings.h"
#include "havrel/core/crystal_model.h"
#include "havrel/core/text_format.h"
#include "havrel/probe/beam_panel_texts.h"
#include "havrel/probe/probe_optics.h"

namespace {

constexpr double kPi = 3.14159265358979;

// Relativistic electron wavelength in angstrom: h over sqrt(2 m0 e V (1 + eV / 2 m0 c^2)), times
// 1e10. It is about 0.02508 at 200 kV and 0.01969 at 300 kV, and the simulator's wavelength must
// match it to 3e-6.
double TextbookWavelength(double volts)
{
    const double h = 6.62607015e-34, m0 = 9.1093837e-31, e = 1.602176634e-19, c = 299792458.0;
    return h / std::sqrt(2.0 * m0 * e * volts * (1.0 + e * volts / (2.0 * m0 * c * c))) * 1e10;
}

// A block as the simulator seeds it at 200 kV, Cs 1 mm, 20 mrad.
ProbeParameters Seeded()
{
    ProbeParameters p;
    p.m_voltage = 200000.0f;
    p.m_Cs = 1e7f;
    p.m_alpha = 20.0f;
    p.m_alphaPrev = 20.0f;
    // The wavelength comes first because the Scherzer defocus uses it: -1.2 sqrt(1e7 * 0.02508) is
    // about -601 angstrom.
    p.m_lambda = Calc_Electron_Wavelength(p);
    Calc_Scherzer_Defocus(p);
    p.m_sourceFwhm = 0.1f;
    p.m_brightness = 7e8f;
    Calc_Relativistic_Voltage(p);
    // Copying m_kVr into m_kVrPrev sets the baseline against which a later voltage change scales
    // the brightness.
    p.m_kVrPrev = p.m_kVr;
    Calc_Probe_Current(p);
    Set_Pixel_Size(p, Calc_Sampling_Length(p));
    return p;
}

BeamPanelTexts Shown(const ProbeParameters& p)
{
    BeamPanelTexts t;
    t.SetPanelDefaults();
    t.Show_Beam_Parameters(p);
    return t;
}

} // namespace

TEST(BeamPanelTexts, BrightnessIsShownAsMantissaAndExponent)
{
    // The exponent stops at 8 in these rows: 1e9 shows as 10.0 with exponent 8, while smaller
    // values take their own power, such as 2.5e7 as 2.5 and 7.
    const struct {
        double b;
        const char* mantissa;
        int exponent;
    } table[] = {{7e8, "7.0", 8}, {6e8, "6.0", 8}, {1e9, "10.0", 8}, {2.5e7, "2.5", 7},
                 {10.0, "1.0", 1}, {9.0, "9.0", 0}, {0.0, "0.0", 0}};
    for (const auto& c : table) {
        const BrightnessText t = Format_Brightness(c.b);
        EXPECT_EQ(t.mantissa, c.mantissa) << c.b;
        EXPECT_EQ(t.exponent, c.exponent) << c.b;
    }
    // Typing mantissa 600 with exponent 6 gives 6e8, shown as 6.0 and 8,
    // and the current follows it.
    ProbeParameters p = Seeded();
    BeamPanelTexts t = Shown(p);
    EXPECT_EQ(t.Get(kFieldBrightness), "7.0");
    EXPECT_EQ(t.m_brightnessExp, 8);
    t.Set(kFieldBrightness, "600");
    t.m_brightnessExp = 6;
    // 600 times 10^6 is 6e8, which Live_Brightness stores and then rewrites as 6.0 with exponent
    // 8.
    ASSERT_TRUE(t.Live_Brightness(p));
    EXPECT_EQ(p.m_brightness, 6e8f);
    EXPECT_EQ(t.Get(kFieldBrightness), "6.0");
    EXPECT_EQ(t.m_brightnessExp, 8);
    // 6e8 * 9.8696 * 400 * 0.36 * 0.01 * 1e-13 is about 8.527e-4, shown times 1000 with five
    // decimals as 0.85273.
    const double current = 6e8 * kPi * kPi * 20.0 * 20.0 * 0.36 * 0.1 * 0.1 * 1e-13;
    EXPECT_NEAR(p.m_current, current, 1e-5 * current);
    EXPECT_EQ(t.Get(kFieldCurrent), StrPrintf("%.5lf", static_cast<double>(p.m_current) * 1000.0));
}

TEST(BeamPanelTexts, TypingThreeHundredInAccKvRecalculatesAtEachKeystroke)
{
    ProbeParameters p = Seeded();
    AppSettings app;
    BeamPanelTexts t = Shown(p);
    const double b0 = p.m_brightness;
    // Relativistic kilovolts at 200 kV: 200 * (1 + 0.1957) = 239.14, the divisor of the brightness
    // ratio below.
    const double kvr200 = 200.0 * (1.0 + 9.785e-7 * 200000.0);
    // Each prefix of the typed 300 is already a valid voltage, so every keystroke recalculates and
    // reports a change.
    for (const char* typed : {"3", "30", "300"}) {
        t.Set(kFieldKv, typed);
        bool changed = false;
        ASSERT_TRUE(t.Live_Voltage(p, app, changed)) << typed;
        EXPECT_TRUE(changed);
        const double volts = std::atof(typed) * 1000.0;
        const double lambda = TextbookWavelength(volts);
        EXPECT_NEAR(p.m_lambda, lambda, 3e-6 * lambda) << typed;
        EXPECT_NEAR(app.tem.accVoltage, volts, 1e-9);
        EXPECT_NEAR(app.tem.wavelength, lambda, 3e-6 * lambda);
        const double scherzer = -1.2 * std::sqrt(1e7 * lambda);
        EXPECT_NEAR(p.m_df, scherzer, 1e-5 * std::fabs(scherzer)) << typed;
        // The brightness goes with the relativistic voltage.
        const double kvr = volts / 1000.0 * (1.0 + 9.785e-7 * volts);
        // At 300 kV the ratio is 388.07 / 239.14, about 1.623, so the seeded 7e8 becomes about
        // 1.136e9.
        EXPECT_NEAR(p.m_brightness, b0 * kvr / kvr200, 1e-5 * b0 * kvr / kvr200) << typed;
        const double current = p.m_brightness * kPi * kPi * 400.0 * 0.36 * 0.01 * 1e-13;
        EXPECT_NEAR(p.m_current, current, 1e-5 * current);
    }
    // What the field shows when the focus leaves.
    EXPECT_EQ(t.Get(kFieldKv), "300.0");
    EXPECT_EQ(t.Get(kFieldDf), StrPrintf("%.1lf", static_cast<double>(p.m_df)));
    // The same voltage again is no change; a text without a number changes nothing.
    bool changed = true;
    t.Set(kFieldKv, "300");
    ASSERT_TRUE(t.Live_Voltage(p, app, changed));
    // Live_Voltage returns true for a parsable text even when nothing changed; "3x" returns false
    // before touching the block.
    EXPECT_FALSE(changed);
    const ProbeParameters before = p;
    t.Set(kFieldKv, "3x");
    EXPECT_FALSE(t.Live_Voltage(p, app, changed));
    EXPECT_EQ(p.m_voltage, before.m_voltage);
    EXPECT_EQ(p.m_brightness, before.m_brightness);
}

TEST(BeamPanelTexts, LiveCsAndHalfAngle)
{
    ProbeParameters p = Seeded();
    BeamPanelTexts t = Shown(p);
    t.Set(kFieldCs, "0.5");
    // Cs is typed in millimetres and stored in angstrom, 0.5 mm as 0.5e7, then reshown with five
    // decimals. The defocus follows to -1.2 sqrt(0.5e7 * 0.02508), about -425.
    ASSERT_TRUE(t.Live_Cs(p));
    EXPECT_EQ(t.Get(kFieldCs), "0.50000");
    const double scherzer = -1.2 * std::sqrt(0.5e7 * static_cast<double>(p.m_lambda));
    EXPECT_NEAR(p.m_df, scherzer, 1e-5 * std::fabs(scherzer));
    t.Set(kFieldHalfAngle, "10");
    ASSERT_TRUE(t.Live_HalfAngle(p));
    EXPECT_EQ(p.m_alphaPrev, 10.0f);
    EXPECT_EQ(t.Get(kFieldHalfAngle), "10.0");
    EXPECT_EQ(t.Get(kFieldSourceFwhm), "0.10");
    // Halving alpha to 10 mrad quarters the current through alpha^2: 7e8 * 9.8696 * 100 * 0.0036 *
    // 1e-13 is about 2.49e-4.
    const double current = 7e8 * kPi * kPi * 100.0 * 0.36 * 0.01 * 1e-13;
    EXPECT_NEAR(p.m_current, current, 1e-5 * current);
    t.Set(kFieldSourceFwhm, "-0.2");
    ASSERT_TRUE(t.Live_SourceFwhm(p));
    // A negative source size is stored as its magnitude.
    EXPECT_EQ(p.m_sourceFwhm, 0.2f);
}

TEST(BeamPanelTexts, ApplyPutsEveryTextIntoTheBlockAndTheTemCondition)
{
    ProbeParameters p = Seeded();
    p.m_tiltX = 3.0f;
    AppSettings app;
    BeamPanelTexts t;
    t.SetPanelDefaults();
    t.Set(kFieldDf, "-400");
    t.Set(kFieldCs, "1.2");
    t.Set(kFieldKv, "300");
    t.Set(kFieldSourceFwhm, "-0.3");
    t.Set(kFieldBrightness, "5");
    t.m_brightnessExp = 8;
    t.Set(kFieldPixel, "0.05");
    t.Set(kFieldHalfAngle, "25");
    t.Set(kFieldCc, "1.4");
    t.Set(kFieldDE, "0.4");
    t.Set(kFieldB4, "2.5");
    t.Set(kFieldB4Az, "30");
    t.Set(kFieldT6, "7");
    t.m_ccCalcFactor = 3;
    t.m_arraySize = 2;
    t.m_ppRadius = 0.7;
    t.m_ppPhase = 0.3;
    // Apply_Parameters reads every field at once. Array choice 2 gives n 1024, the 300 kV text
    // reports voltageChanged, brightness 5 with exponent 8 gives 5e8, the tilt is reset to 0, and
    // m_ccCalcFactor becomes m_ccSteps.
    const BeamPanelTexts::ApplyOutcome out = t.Apply_Parameters(p, app);
    EXPECT_TRUE(out.voltageChanged);
    EXPECT_EQ(p.m_n, 1024);
    EXPECT_EQ(p.m_df, -400.0f);
    EXPECT_EQ(p.m_Cs, 1.2e7f);
    EXPECT_EQ(p.m_voltage, 300000.0f);
    EXPECT_NEAR(p.m_lambda, TextbookWavelength(3e5), 3e-6 * TextbookWavelength(3e5));
    EXPECT_EQ(app.tem.accVoltage, 300000.0);
    EXPECT_NEAR(app.tem.wavelength, TextbookWavelength(3e5), 3e-6 * TextbookWavelength(3e5));
    EXPECT_EQ(p.m_sourceFwhm, 0.3f);
    EXPECT_EQ(p.m_brightness, 5e8f);
    EXPECT_EQ(p.m_pixel, 0.05f);
    // The reciprocal step follows pixel and grid: 1 / (0.05 * 1024) is about 0.01953.
    EXPECT_FLOAT_EQ(p.m_dk, 1.0f / (0.05f * 1024.0f));
    EXPECT_EQ(p.m_alpha, 25.0f);
    EXPECT_EQ(p.m_Cc, 1.4e7f);
    EXPECT_EQ(p.m_dE, 0.4f);
    EXPECT_EQ(app.tem.cs, static_cast<double>(1.2e7f));
    EXPECT_EQ(app.tem.cc, static_cast<double>(1.4e7f));
    EXPECT_EQ(app.tem.defocus, -400.0);
    EXPECT_EQ(app.tem.energySpread, static_cast<double>(0.4f));
    EXPECT_EQ(p.m_tiltX, 0.0f);
    EXPECT_EQ(p.m_B4, 2.5f);
    EXPECT_EQ(p.m_B4Az, 30.0f);
    EXPECT_EQ(p.m_T6, 7.0f);
    EXPECT_EQ(p.m_ccSteps, 3);
    EXPECT_EQ(p.m_ppRadius, static_cast<double>(0.7f));  // through single precision
    EXPECT_EQ(p.m_ppPhase, static_cast<double>(0.3f));
    // The reduced record follows: Cs 2 pi / 4 Cs lambda^3.
    const double l = static_cast<double>(p.m_lambda);
    // With lambda about 0.01969, lambda^3 is about 7.63e-6, so the reduced Cs is about pi/2 *
    // 1.2e7 * 7.63e-6, roughly 144.
    EXPECT_NEAR(p.m_abr.cs, 2 * kPi / 4 * 1.2e7 * l * l * l, 1e-4 * 2 * kPi / 4 * 1.2e7 * l * l * l);
    // Applying the same texts again: the voltage has not changed.
    EXPECT_FALSE(t.Apply_Parameters(p, app).voltageChanged);
    // A pixel of 0 would give an infinite step: the suggested one stands in.
    t.Set(kFieldPixel, "0");
    t.Apply_Parameters(p, app);
    EXPECT_EQ(p.m_pixel, Calc_Sampling_Length(p));
    EXPECT_TRUE(std::isfinite(p.m_dk));
    // Grid choices.
    for (auto [choice, n] : {std::pair{0, 256}, {1, 512}, {3, 2048}, {4, 4096}, {7, 256}, {-1, 256}})
        EXPECT_EQ(GridOfArraySize(choice), n) << choice;
}

TEST(BeamPanelTexts, ShowWritesTheBlockWithItsFormats)
{
    ProbeParameters p = Seeded();
    p.m_Cc = 1.3e7f;
    p.m_dE = 0.7f;
    p.m_ppRadius = 0.25;
    BeamPanelTexts t = Shown(p);
    // Show_Beam_Parameters writes kV, half angle, Cc, dE and source size with two decimals and Cs
    // with five. Only the pixel text's length is checked, as its value comes from the sampling
    // length.
    EXPECT_EQ(t.Get(kFieldKv), "200.00");
    EXPECT_EQ(t.Get(kFieldCs), "1.00000");
    EXPECT_EQ(t.Get(kFieldHalfAngle), "20.00");
    EXPECT_EQ(t.Get(kFieldCc), "1.30");
    EXPECT_EQ(t.Get(kFieldDE), "0.70");
    EXPECT_EQ(t.Get(kFieldSourceFwhm), "0.10");
    EXPECT_EQ(t.Get(kFieldPixel).size(), std::string("0.00000").size());
    EXPECT_EQ(t.m_ppRadius, 0.25);
    // The aberration texts are not refreshed.
    EXPECT_EQ(t.Get(kFieldA2), "0");
}

TEST(BeamPanelTexts, WheelTable)
{
    ProbeParameters p = Seeded();
    BeamPanelTexts t = Shown(p);
    t.Set(kFieldDf, "-100.00");
    // A whole notch is 120. The defocus step is 5 per notch and scales with the fraction, so -60
    // moves 2.5.
    EXPECT_TRUE(t.Step_Wheel(1, 120));
    EXPECT_EQ(t.Get(kFieldDf), "-95.00");
    EXPECT_TRUE(t.Step_Wheel(1, -60));  // half a notch: half a step
    EXPECT_EQ(t.Get(kFieldDf), "-97.50");

    const struct {
        int code, field;
        const char* start;
        int delta;
        const char* result;
    } table[] = {
        {2, kFieldSourceFwhm, "0.05", -120, "0.00"},   // at least 0
        {3, kFieldDE, "0.70", 240, "0.80"},
        {4, kFieldPixel, "0.03", -240, "0.02000"},     // at least 0.02
        {5, kFieldCs, "1.00000", 120, "1.00100"},
        {7, kFieldC5, "0", -120, "-0.10"},
        {9, kFieldA2Az, "0", 120, "5"},
        {13, kFieldA4Az, "10", -120, "8"},
        {26, kFieldB4, "1.00", 360, "1.03"},
        {29, kFieldKv, "1.5", -240, "1.00"},           // at least 1
        {37, kFieldT6, "0", 120, "0.10"},
    };
    // Worked from the rows: 240 and 360 are two and three notches, so dE steps 0.05 and B4 0.01
    // per notch. A4's azimuth steps 2, A2's 5, Cs 0.001 and C5 and T6 0.1, while source size,
    // pixel and kV stop at 0, 0.02 and 1.
    for (const auto& c : table) {
        t.Set(c.field, c.start);
        EXPECT_TRUE(t.Step_Wheel(c.code, c.delta)) << c.code;
        EXPECT_EQ(t.Get(c.field), c.result) << c.code;
    }
    // No step: the brightness, the unused codes, no focus.
    for (int code : {0, 30, 32, 35, 38})
        EXPECT_FALSE(t.Step_Wheel(code, 120)) << code;
}

TEST(BeamPanelTexts, WheelOnComa4DirectionChangesOnlyThatField)
{
    BeamPanelTexts t = Shown(Seeded());
    const BeamPanelTexts before = t;
    ASSERT_TRUE(t.Step_Wheel(25, 120));
    EXPECT_EQ(t.Get(kFieldB4Az), "5");
    // Every field in 1200..1599 other than the B4 azimuth keeps its text, and the two number
    // members stay as they were.
    for (int field = 1200; field < 1600; ++field) {
        if (field != kFieldB4Az) {
            EXPECT_EQ(t.Get(field), before.Get(field)) << field;
        }
    }
    EXPECT_EQ(t.m_ppRadius, before.m_ppRadius);
    EXPECT_EQ(t.m_ccCalcFactor, before.m_ccCalcFactor);
}

TEST(BeamPanelTexts, CcCalcFactorWheelStopsAtThirtyAndIgnoresPartNotches)
{
    BeamPanelTexts t;
    t.SetPanelDefaults();
    EXPECT_EQ(t.m_ccCalcFactor, 5);
    EXPECT_FALSE(t.Step_Wheel(31, 60));
    // The wheel counts only whole notches: 60 and -119 are none, and 130 is one.
    EXPECT_FALSE(t.Step_Wheel(31, -119));
    EXPECT_EQ(t.m_ccCalcFactor, 5);
    EXPECT_TRUE(t.Step_Wheel(31, 130));  // one whole notch and a part
    EXPECT_EQ(t.m_ccCalcFactor, 6);
    t.m_ccCalcFactor = 29;
    t.Step_Wheel(31, 120);
    EXPECT_EQ(t.m_ccCalcFactor, 30);
    t.Step_Wheel(31, 360);
    EXPECT_EQ(t.m_ccCalcFactor, 30);
    // 50 can be typed; the wheel brings it back within its stop.
    t.m_ccCalcFactor = 50;
    // A typed value above the stop stays until a whole notch comes; the result is then clamped to
    // 30 rather than stepped to 49.
    EXPECT_FALSE(t.Step_Wheel(31, 100));
    EXPECT_EQ(t.m_ccCalcFactor, 50);
    t.Step_Wheel(31, -120);
    EXPECT_EQ(t.m_ccCalcFactor, 30);
    t.m_ccCalcFactor = 1;
    t.Step_Wheel(31, -480);
    // Four notches down from 1 stop at 0.
    EXPECT_EQ(t.m_ccCalcFactor, 0);
}

TEST(BeamPanelTexts, PhasePlateRadiusNeverExceedsTheHalfAngle)
{
    BeamPanelTexts t;
    t.SetPanelDefaults();
    t.Set(kFieldHalfAngle, "1.00");
    t.m_ppRadius = 0.95;
    // The radius is clamped to the half angle typed in its field, 1.00, so 0.95 plus one notch
    // stops at 1.0 and further notches stay there. Thirty notches down reach 0.
    t.Step_Wheel(28, 120);
    EXPECT_EQ(t.m_ppRadius, 1.0);
    for (int i = 0; i < 20; ++i) {
        t.Step_Wheel(28, 120);
        EXPECT_LE(t.m_ppRadius, 1.0);
    }
    for (int i = 0; i < 30; ++i)
        t.Step_Wheel(28, -120);
    EXPECT_EQ(t.m_ppRadius, 0.0);
    t.Step_Wheel(27, 240);
    EXPECT_NEAR(t.m_ppPhase, 0.1, 1e-12);
}

TEST(BeamPanelTexts, CodesAndAberrationNamesOfTheFields)
{
    EXPECT_EQ(WheelCodeOfField(kFieldB4Az), 25);
    EXPECT_EQ(WheelCodeOfField(kFieldCcCalcFactor), 31);
    EXPECT_EQ(WheelCodeOfField(kFieldBrightness), 30);
    // The exponent field has code 0, which the wheel never steps.
    EXPECT_EQ(WheelCodeOfField(kFieldBrightnessExp), 0);
    EXPECT_EQ(WheelCodeOfField(kFieldT6), 37);
    const struct {
        int field;
        const char* name;
    } names[] = {{1276, "A2(A)"}, {1267, "A3(dgr)"}, {1280, "Q4(um)"}, {1290, "R5(dgr)"},
                 {1291, "C5(mm)"}, {1292, "T5(mm)"},  {1293, "T7(dgr)"}, {1338, "A6(dgr)"}};
    // Each name carries its unit in brackets; defocus and Cs have no name and give nullptr.
    for (const auto& n : names)
        EXPECT_STREQ(RonchiNameOfField(n.field), n.name) << n.field;
    EXPECT_EQ(RonchiNameOfField(kFieldDf), nullptr);
    EXPECT_EQ(RonchiNameOfField(kFieldCs), nullptr);
}

// Spaces around the number, a sign, a bare leading dot and an exponent are accepted. A comma, a
// lone sign, an incomplete exponent, inf and nan are not.
TEST(BeamPanelTexts, NumberTexts)
{
    for (const char* yes : {"12", " 1.5e3 ", "-0.2", "+3", ".5"})
        EXPECT_TRUE(IsNumberText(yes)) << yes;
    for (const char* no : {"", " ", "abc", "12abc", "1,5", "inf", "nan", "-", "1e"})
        EXPECT_FALSE(IsNumberText(no)) << no;
}

TEST(BeamPanelTexts, ClusterCellCheck)
{
    CrystalModel m;
    m.a = 40.0;
    m.b = 20.0;
    // Until clusterFlag is set, the check asks for the cell to be read first, whatever a and b
    // are.
    EXPECT_EQ(Check_Cluster_Cell(m, 256).message, "Firstly, please read the Cluster unit cell ");
    m.clusterFlag = 1;
    const CellCheck ok = Check_Cluster_Cell(m, 256);
    EXPECT_TRUE(ok.Ok());
    // In both cases the pixel text is the larger of a and b over the grid. 40 / 256 = 0.15625, and
    // 40 / 512 = 0.078125, which shows with five decimals as 0.07812.
    EXPECT_EQ(ok.pixelText, "0.15625");
    m.a = 20.0;
    m.b = 40.0;
    EXPECT_EQ(Check_Cluster_Cell(m, 512).pixelText, "0.07812");
    for (double a : {0.49, 10000.5, -1.0}) {
        m.a = a;
        // The a range is 0.5 to 10000 inclusive, so 0.49 and 10000.5 fail while both ends pass.
        EXPECT_EQ(Check_Cluster_Cell(m, 256).message, "Please set:  a <= 10000A, and a >= 0.5A ") << a;
    }
    m.a = 0.5;
    EXPECT_TRUE(Check_Cluster_Cell(m, 256).Ok());
    m.a = 10000.0;
    EXPECT_TRUE(Check_Cluster_Cell(m, 256).Ok());
}

TEST(BeamPanelTexts, TextExportsByteForByte)
{
    const std::vector<float> line = {0.001f, 0.5f, 2.0f};
    // Each intensity is multiplied by 1000 (0.001 becomes 1.000000), the pixel size takes four
    // decimals (0.12345 as 0.1235), and every line ends in CRLF.
    EXPECT_EQ(Intensity_Export_Text(0.12345f, line, 3),
              "Pixel size = 0.1235 (A/pixel)\r\n"
              "Intensity unit in pA \r\n"
              "Pixel  Intensity(X axis)\r\n"
              "   0     1.000000\r\n"
              "   1     500.000000\r\n"
              "   2     2000.000000\r\n");
    const std::vector<float> amp = {0.5f, 0.25f};
    const std::vector<float> phase = {-1.5707964f, 3.0f};
    // Amplitude and phase are printed unscaled with six decimals after a left-aligned index.
    EXPECT_EQ(Complex_Export_Text(0.1f, amp, phase, 2),
              "Pixel size = 0.1000 (A/pixel)\r\n"
              "X section \r\n"
              "Amplitude   Phase(rad) \r\n"
              "0      0.500000     -1.570796\r\n"
              "1      0.250000     3.000000\r\n");
}
