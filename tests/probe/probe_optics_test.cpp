// The derived values of the probe optics against textbook values and closed
// forms computed here in double precision.
#include <gtest/gtest.h>

#include <cmath>

#include "havrel/probe/probe_optics.h"

namespace {

// The π value used by the closed forms below; its digits are well inside the relative tolerances
// of 1e-5 and above that the tests apply.
constexpr double kPi = 3.14159265358979;

// lambda = h / sqrt(2 m0 e V (1 + e V / (2 m0 c^2))), in angstrom.
double TextbookWavelength(double volts)
{
    // SI values of Planck's constant, the electron rest mass, the elementary charge and c, so the
    // square root gives metres and the factor 1e10 converts to angstrom.
    const double h = 6.62607015e-34, m0 = 9.1093837e-31, e = 1.602176634e-19, c = 299792458.0;
    return h / std::sqrt(2.0 * m0 * e * volts * (1.0 + e * volts / (2.0 * m0 * c * c))) * 1e10;
}

// Derives the wavelength from the voltage before Cs is set; Cs is in angstrom, so 1e7 here is 1
// mm.
ProbeParameters At(float volts, float csAngstrom)
{
    ProbeParameters p;
    p.m_voltage = volts;
    p.m_lambda = Calc_Electron_Wavelength(p);
    p.m_Cs = csAngstrom;
    return p;
}

TEST(ProbeOptics, WavelengthMatchesTheRelativisticFormula)
{
    EXPECT_NEAR(At(200000.0f, 0.0f).m_lambda, 0.025079, 5e-7);
    // The tolerance is relative (2e-6), so the check tightens as the wavelength shrinks at higher
    // voltage.
    for (float kv : {60.0f, 80.0f, 120.0f, 200.0f, 300.0f, 400.0f, 1000.0f})
        EXPECT_NEAR(At(kv * 1000.0f, 0.0f).m_lambda, TextbookWavelength(kv * 1000.0), 2e-6 * TextbookWavelength(kv * 1000.0))
            << kv << " kV";
}

TEST(ProbeOptics, RelativisticVoltageAndBrightnessScaling)
{
    ProbeParameters p;
    p.m_voltage = 200000.0f;
    Calc_Relativistic_Voltage(p);
    // 239.14 is V(1 + eV/2m0c²) in kV: 200 × (1 + 200/1021.998) = 239.14; at 400 kV the same form
    // gives 556.56.
    EXPECT_NEAR(p.m_kVr, 239.14, 0.005);
    // Brightness is rescaled by the ratio of the new kVr to kVrPrev, so kVrPrev must hold the old
    // value before the voltage changes; the scaling then stores the new kVr as the previous one.
    p.m_kVrPrev = p.m_kVr;
    p.m_brightness = 7e8f;
    p.m_voltage = 400000.0f;
    Calc_Relativistic_Voltage(p);
    EXPECT_NEAR(p.m_kVr, 556.56, 0.005);
    Scale_Brightness_To_Voltage(p);
    EXPECT_NEAR(p.m_brightness / 7e8, 556.56 / 239.14, 1e-4);
    EXPECT_EQ(p.m_kVrPrev, p.m_kVr);

    p.m_voltage = 500.0f;
    Calc_Relativistic_Voltage(p);
    // A voltage below 1 kV is raised to 1000 V, and kVr is then computed from 1000 V: 1 × (1 +
    // 1/1022) = 1.0009785.
    EXPECT_EQ(p.m_voltage, 1000.0f);
    EXPECT_NEAR(p.m_kVr, 1.0009785, 1e-6);
}

TEST(ProbeOptics, ScherzerDefocusIsSymmetricInTheSignOfCs)
{
    for (float cs : {1e7f, 5e6f, 1.2e6f}) {
        ProbeParameters p = At(200000.0f, cs);
        Calc_Scherzer_Defocus(p);
        // Worked value: Cs = 1e7, λ = 0.025079 gives −1.2 × √250790 ≈ −600.9 Å; a negative Cs
        // flips the sign.
        const double expected = -1.2 * std::sqrt(static_cast<double>(cs) * p.m_lambda);
        EXPECT_NEAR(p.m_df, expected, 1e-4 * std::fabs(expected));
        p.m_Cs = -cs;
        Calc_Scherzer_Defocus(p);
        EXPECT_NEAR(p.m_df, -expected, 1e-4 * std::fabs(expected));
    }
    ProbeParameters zero = At(200000.0f, 0.0f);
    // A nonzero start shows that zero Cs writes 0 into m_df rather than leaving it untouched.
    zero.m_df = 123.0f;
    Calc_Scherzer_Defocus(zero);
    EXPECT_EQ(zero.m_df, 0.0f);
}

TEST(ProbeOptics, ProbeCurrentOfAGaussianSourceImage)
{
    struct Case {
        float brightness, alpha, fwhm;
    };
    for (const Case c : {Case{7e8f, 20.0f, 0.1f}, Case{1e9f, 10.0f, 0.5f}, Case{7e8f, 0.0f, 0.1f}, Case{7e8f, 20.0f, 0.0f}}) {
        ProbeParameters p;
        p.m_brightness = c.brightness;
        p.m_alpha = c.alpha;
        p.m_sourceFwhm = c.fwhm;
        Calc_Probe_Current(p);
        // 0.36 is 0.6²; the first case gives about 9.95e-4. The absolute 1e-30 lets the cases with
        // zero alpha or zero FWHM pass at an expected 0.
        const double expected = c.brightness * kPi * kPi * c.alpha * c.alpha * 0.36 * c.fwhm * c.fwhm * 1e-13;
        EXPECT_NEAR(p.m_current, expected, 1e-5 * expected + 1e-30);
    }
    // Source size scaled against the aperture keeps the current.
    ProbeParameters p;
    // The current depends on alpha × FWHM, so keeping it at alpha 25 needs the FWHM to become 0.2
    // × 20/25 = 0.16; equal alpha and alphaPrev make the first call the baseline.
    p.m_alpha = p.m_alphaPrev = 20.0f;
    p.m_sourceFwhm = 0.2f;
    Calc_Probe_Current(p);
    const float before = p.m_current;
    p.m_alpha = 25.0f;
    Scale_Source_To_Aperture(p);
    Calc_Probe_Current(p);
    EXPECT_NEAR(p.m_current, before, 1e-5 * before);
    EXPECT_EQ(p.m_alphaPrev, 25.0f);
}

TEST(ProbeOptics, SamplingLengthAndRonchigramStep)
{
    ProbeParameters p = At(200000.0f, 1e7f);
    // 2 lambda^0.75 Cs^0.25 / 30 = 0.23626 before truncation.
    EXPECT_NEAR(2.0 * std::pow(0.025079, 0.75) * std::pow(1e7, 0.25) / 30.0, 0.23626, 1e-5);
    // The length is truncated to 0.01 Å steps, the sign of Cs is ignored, and 0.04 is a floor; at
    // Cs = 1e9 the form gives 0.7471, hence 0.74.
    EXPECT_FLOAT_EQ(Calc_Sampling_Length(p), 0.23f);
    p.m_Cs = -1e7f;
    EXPECT_FLOAT_EQ(Calc_Sampling_Length(p), 0.23f);
    p.m_Cs = 0.0f;
    EXPECT_FLOAT_EQ(Calc_Sampling_Length(p), 0.04f);
    p.m_Cs = 100.0f;  // tiny Cs: the floor holds
    EXPECT_FLOAT_EQ(Calc_Sampling_Length(p), 0.04f);
    p.m_Cs = 1e9f;  // 100 mm: no upper cap
    EXPECT_FLOAT_EQ(Calc_Sampling_Length(p), 0.74f);

    p.m_Cs = 1e7f;
    p.m_n = 512;
    // dk is 1/(n × pixel) = 1/51.2; ronchiDk matches 1/(2048 × 0.23) = 0.0021230, a quarter of
    // 1/(n × ronchiLength).
    Set_Pixel_Size(p, 0.1f);
    EXPECT_EQ(p.m_pixel, 0.1f);
    EXPECT_NEAR(p.m_dk, 1.0 / 51.2, 1e-7);
    EXPECT_FLOAT_EQ(p.m_ronchiLength, 0.23f);
    EXPECT_NEAR(p.m_ronchiDk, 0.0021230, 5e-8);
}

TEST(ProbeOptics, ReductionGivesTwoPiOverNTimesAmplitudeTimesLambdaPower)
{
    // The amplitude column shows the input scales: df, A2 and Cs are used as given, A3, B2, S3 and
    // A4 are multiplied by 1e4, and B4, D4, A5, A6, T6 and C5 by 1e7.
    ProbeParameters p = At(300000.0f, 1.2e7f);
    p.m_df = -600.0f;
    p.m_A2 = 50.0f, p.m_A2Az = 30.0f;
    p.m_A3 = 2.0f, p.m_A3Az = 45.0f;
    p.m_B2 = 3.0f, p.m_B2Az = 60.0f;
    p.m_S3 = 4.0f, p.m_S3Az = 75.0f;
    p.m_A4 = 5.0f, p.m_A4Az = 90.0f;
    p.m_B4 = 0.6f, p.m_B4Az = 105.0f;
    p.m_D4 = 0.7f, p.m_D4Az = 120.0f;
    p.m_A5 = 0.8f, p.m_A5Az = 135.0f;
    p.m_A6 = 0.9f, p.m_A6Az = 150.0f;
    p.m_T6 = 1.1f, p.m_T6Az = 165.0f;
    p.m_C5 = 1.3f;
    p.m_ppRadius = 2.5;
    p.m_ppPhase = 0.5;
    Reduce_Aberration_Coefficients(p);
    const double l = p.m_lambda;
    struct Row {
        float got;
        int n;
        double amplitude;  // A
        const char* name;
    };
    const Row rows[] = {
        {p.m_abr.cs, 4, 1.2e7, "C3"},          {p.m_abr.defocus, 2, -600.0, "df"}, {p.m_abr.a2, 2, 50.0, "A2"},
        {p.m_abr.a3, 3, 2e4, "A3"},            {p.m_abr.b2, 3, 3e4, "B2"},        {p.m_abr.q4, 4, 4e4, "S3"},
        {p.m_abr.a4, 4, 5e4, "A4"},            {p.m_abr.b4, 5, 0.6e7, "B4"},      {p.m_abr.r5, 5, 0.7e7, "D4"},
        {p.m_abr.a5, 5, 0.8e7, "A5"},          {p.m_abr.a6, 6, 0.9e7, "A6"},      {p.m_abr.t5, 7, 1.1e7, "T6"},
        {p.m_abr.c5, 6, 1.3e7, "C5"},
    };
    for (const Row& r : rows) {
        // For example, the C3 row is 2π/4 × 1.2e7 × λ³, with n the order that sets the power of λ.
        const double expected = 2.0 * kPi / r.n * r.amplitude * std::pow(l, r.n - 1);
        EXPECT_NEAR(r.got, expected, 2e-6 * std::fabs(expected)) << r.name;
    }
    const float az[] = {p.m_abr.a2Azimuth, p.m_abr.a3Azimuth, p.m_abr.b2Azimuth, p.m_abr.q4Azimuth,
                        p.m_abr.a4Azimuth, p.m_abr.b4Azimuth, p.m_abr.r5Azimuth, p.m_abr.a5Azimuth,
                        p.m_abr.a6Azimuth, p.m_abr.t5Azimuth};
    // The azimuths are converted from degrees to radians and stored in row order, 30° to 165° in
    // steps of 15°.
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(az[i], (30.0 + 15.0 * i) * kPi / 180.0, 1e-6) << i;
    EXPECT_FLOAT_EQ(p.m_abr.phasePlateRadius, 2.5f);
    EXPECT_FLOAT_EQ(p.m_abr.phasePlatePhase, 0.5f);
    EXPECT_EQ(p.m_abr.wavelength, p.m_lambda);
}

TEST(ProbeOptics, AberrationFlagsSeeOnlyNonRoundTermsAndThePhasePlate)
{
    ProbeParameters p = At(200000.0f, 1e7f);
    p.m_df = -500.0f;
    // With only defocus and Cs set and the phase plate radius at 0, both flags report a simple,
    // aberration-free case.
    p.m_ppRadius = 0.0;
    Reduce_Aberration_Coefficients(p);
    Update_Aberration_Flags(p);
    EXPECT_EQ(p.m_noAberration, 1);
    EXPECT_EQ(p.m_abr.simple, 1);

    p.m_ppRadius = 0.1;  // the value at construction
    Reduce_Aberration_Coefficients(p);
    Update_Aberration_Flags(p);
    EXPECT_EQ(p.m_noAberration, 0);
    EXPECT_EQ(p.m_abr.simple, 0);

    float ProbeParameters::*terms[] = {&ProbeParameters::m_A2, &ProbeParameters::m_A3, &ProbeParameters::m_B2,
                                       &ProbeParameters::m_S3, &ProbeParameters::m_A4, &ProbeParameters::m_B4,
                                       &ProbeParameters::m_D4, &ProbeParameters::m_A5, &ProbeParameters::m_A6,
                                       &ProbeParameters::m_T6, &ProbeParameters::m_C5};
    // Each listed term, C5 included, is set on its own copy with the phase plate off, and each one
    // alone clears both flags.
    for (auto term : terms) {
        ProbeParameters q = p;
        q.m_ppRadius = 0.0;
        q.*term = 1.0f;
        Reduce_Aberration_Coefficients(q);
        Update_Aberration_Flags(q);
        EXPECT_EQ(q.m_noAberration, 0);
        EXPECT_EQ(q.m_abr.simple, 0);
    }
}

TEST(ProbeOptics, RoundToIntGoesHalfAwayFromZero)
{
    // Ties at .5 round away from zero in both signs.
    EXPECT_EQ(Round_To_Int(2.5f), 3);
    EXPECT_EQ(Round_To_Int(-2.5f), -3);
    EXPECT_EQ(Round_To_Int(2.49f), 2);
    EXPECT_EQ(Round_To_Int(-2.49f), -2);
    EXPECT_EQ(Round_To_Int(0.0f), 0);
}

} // namespace
