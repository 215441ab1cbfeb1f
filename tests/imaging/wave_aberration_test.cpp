/*
 * Checks the wave-aberration and coherence-envelope code against formulas written out
 * independently here. A table of the thirteen axial terms, with amplitude and azimuth held as
 * member pointers beside each term's power N, symmetry m and expected order, drives ChiFormula,
 * which sums chi term by term. Tests build ImageOptics through Optics or EnvelopeOptics, both of
 * which end with Prepare_Imaging_Constants and then Set_Aberration_Flags. They then compare the
 * library's phase, gradient, coefficient arrays, order and flags, tilt-induced terms, panel-unit
 * loading and transfer factors with these formulas or with finite differences. A last test checks
 * the Scherzer defocus and the first transfer zero at 200 kV.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "havrel/core/app_settings.h"
#include "havrel/imaging/coherence_envelopes.h"
#include "havrel/imaging/wave_aberration.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// One axial aberration: chi = 2 pi / (N lambda) X (lambda g)^N cos(m (phi - az)),
// the usual expansion of the wave aberration in the complex angle lambda g e^(i phi).
struct AberrationTerm {
    const char* name;
    // Points at the member of ImagingAberrations holding this term's amplitude, so one loop can
    // read or write any term through a.*amplitude without naming it.
    double ImagingAberrations::*amplitude;
    double ImagingAberrations::*azimuth;  // null for the round aberrations
    // Power of lambda g, and the divisor in 2 pi / (N lambda). For df (N = 2) the prefactor
    // becomes pi / lambda; for Cs (N = 4) it becomes pi / (2 lambda).
    int N;
    // Rotational symmetry of the term. The round terms have m = 0, so their cosine is 1 and their
    // missing azimuth is never needed.
    int m;
    int order;  // abOrder when it is the only non-zero term (0 for df, Cs, C5)
};

// Built once on first call as a function-local static, so every test walks the same rows in the
// same order. The row order also fixes which azimuth and scale AllAberrations hands each term.
const std::vector<AberrationTerm>& Terms()
{
    static const std::vector<AberrationTerm> terms = {
        {"df", &ImagingAberrations::df, nullptr, 2, 0, 0},
        {"A2", &ImagingAberrations::A2, &ImagingAberrations::A2az, 2, 2, 1},
        {"B2", &ImagingAberrations::B2, &ImagingAberrations::B2az, 3, 1, 2},
        {"A3", &ImagingAberrations::A3, &ImagingAberrations::A3az, 3, 3, 2},
        {"Cs", &ImagingAberrations::Cs, nullptr, 4, 0, 0},
        {"A4", &ImagingAberrations::A4, &ImagingAberrations::A4az, 4, 4, 3},
        {"S3", &ImagingAberrations::S3, &ImagingAberrations::S3az, 4, 2, 3},
        {"A5", &ImagingAberrations::A5, &ImagingAberrations::A5az, 5, 5, 4},
        {"D4", &ImagingAberrations::D4, &ImagingAberrations::D4az, 5, 3, 4},
        {"B4", &ImagingAberrations::B4, &ImagingAberrations::B4az, 5, 1, 4},
        {"C5", &ImagingAberrations::C5, nullptr, 6, 0, 0},
        {"A6", &ImagingAberrations::A6, &ImagingAberrations::A6az, 6, 6, 5},
        {"T6", &ImagingAberrations::T6, &ImagingAberrations::T6az, 7, 3, 6},
    };
    return terms;
}

// chi of every term of `a` (no tilt), independent of the code under test.
double ChiFormula(const ImagingAberrations& a, double lambda, double g, double phi)
{
    double chi = 0.0;
    for (const AberrationTerm& t : Terms()) {
        // Round terms have no azimuth member, so az falls back to 0. With m = 0 the cosine is 1
        // either way.
        const double az = t.azimuth ? a.*(t.azimuth) : 0.0;
        // For df this reduces to pi df lambda g^2, and for Cs to (pi / 2) Cs lambda^3 g^4, the
        // forms written out by hand in the envelope tests.
        chi += 2.0 * kPi / (t.N * lambda) * a.*(t.amplitude) * std::pow(lambda * g, t.N) * std::cos(t.m * (phi - az));
    }
    return chi;
}

double ChiFormulaXY(const ImagingAberrations& a, double lambda, double x, double y)
{
    // Converts Cartesian reciprocal coordinates to g and phi, so a finite difference can step x
    // and y separately. atan2 keeps phi in (-pi, pi].
    return ChiFormula(a, lambda, std::hypot(x, y), std::atan2(y, x));
}

// Optics with `a`, 200 kV-like wavelength, square reciprocal grid.
ImageOptics Optics(const ImagingAberrations& a, double lambda = 0.025)
{
    // Only lambda varies between calls. Voltage and chromatic factor stay at their 200 kV values,
    // whatever lambda is passed.
    ImageOptics o;
    o.aberr = a;
    o.constants.lambda = lambda;
    o.constants.voltage = 200000.0;
    o.constants.chromaticFactor = ChromaticFactor(200000.0);
    // Equal reciprocal axes with cos gamma* = 0 and sin gamma* = 1 give a square grid at right
    // angles.
    o.aStar = o.bStar = 0.05;
    o.cosGammaStar = 0.0;
    o.sinGammaStar = 1.0;
    // Runs before Set_Aberration_Flags, the same order EnvelopeOptics uses.
    Prepare_Imaging_Constants(o);
    Set_Aberration_Flags(o);
    return o;
}

// Amplitude that makes term t worth about one radian at g = 0.5.
double UnitAmplitude(const AberrationTerm& t, double lambda) { return t.N * lambda / (2.0 * kPi) / std::pow(lambda * 0.5, t.N); }

// A set with every aberration non-zero at assorted azimuths.
ImagingAberrations AllAberrations(double lambda)
{
    ImagingAberrations a;
    // The azimuth advances by 0.47 on every row, round terms included, so the azimuthal terms get
    // unequal angles: 0.77 for A2, 1.24 for B2, 1.71 for A3, and so on.
    double az = 0.3;
    double scale = 0.7;
    for (const AberrationTerm& t : Terms()) {
        a.*(t.amplitude) = scale * UnitAmplitude(t, lambda);
        if (t.azimuth)
            a.*(t.azimuth) = az;
        az += 0.47;
        // The scale flips sign and grows 10% each row: 0.7, -0.77, 0.847, and so on. Every term is
        // non-zero, signs are mixed, and each term is worth roughly |scale| radians at g = 0.5.
        scale = -scale * 1.1;
    }
    return a;
}

} // namespace

TEST(WaveAberration, EveryTermMatchesTheExpansionAndSetsItsOrder)
{
    const double lambda = 0.025;
    for (const AberrationTerm& t : Terms()) {
        SCOPED_TRACE(t.name);
        ImagingAberrations a;
        // At 1.3 unit amplitudes a term is about 1.3 rad at g = 0.5, but it grows as g^N. At g =
        // 0.8, T6 (N = 7) reaches about 1.3 * 1.6^7 ≈ 35 rad, which is why the tolerance below is
        // relative.
        a.*(t.amplitude) = 1.3 * UnitAmplitude(t, lambda);
        if (t.azimuth)
            a.*(t.azimuth) = 0.4;
        const ImageOptics o = Optics(a, lambda);
        // With a single non-zero term, abOrder must equal that row's order: 0 for the round terms,
        // up to 6 for T6.
        EXPECT_EQ(o.abOrder, t.order);
        for (double g : {0.1, 0.35, 0.8})
            for (double phi : {0.0, 0.7, 2.5, -1.9}) {
                const double expected = ChiFormula(a, lambda, g, phi);
                EXPECT_NEAR(AberrationPhaseAt(o, g, phi), expected, 1e-9 * std::max(1.0, std::fabs(expected)));
            }
    }
}

TEST(WaveAberration, CoefficientFactors)
{
    // The factor of each chi coefficient in front of amplitude x lambda^(N-1).
    const double l = 0.0197;
    ImagingAberrations a;
    // Distinct primes as amplitudes, so a coefficient read from the wrong term's slot gives a
    // different value and fails.
    a.df = 2.0; a.A2 = 3.0; a.B2 = 5.0; a.A3 = 7.0; a.Cs = 11.0; a.A4 = 13.0; a.S3 = 17.0;
    a.A5 = 19.0; a.D4 = 23.0; a.B4 = 29.0; a.C5 = 31.0; a.A6 = 37.0; a.T6 = 41.0;
    const ImageOptics o = Optics(a, l);
    const double* c = o.constants.chiCoef;
    const double* d = o.constants.gradCoef;
    const struct {
        int chi, grad;
        double amplitude, factor;
        int power;
    } rows[] = {
        {kChiDf, kGradDf, a.df, kPi, 1},           {kChiA2, kGradA2, a.A2, kPi, 1},
        {kChiB2, kGradB2, a.B2, 2 * kPi / 3, 2},   {kChiA3, kGradA3, a.A3, 2 * kPi / 3, 2},
        {kChiCs, kGradCs, a.Cs, kPi / 2, 3},       {kChiA4, kGradA4, a.A4, kPi / 2, 3},
        {kChiS3, kGradS3, a.S3, kPi / 2, 3},       {kChiA5, kGradA5, a.A5, 0.4 * kPi, 4},
        {kChiD4, kGradD4, a.D4, 0.4 * kPi, 4},     {kChiB4, kGradB4, a.B4, 0.4 * kPi, 4},
        {kChiC5, kGradC5, a.C5, kPi / 3, 5},       {kChiA6, kGradA6, a.A6, kPi / 3, 5},
        {kChiT6, kGradT6, a.T6, 2 * kPi / 7, 6},
    };
    // Each gradient coefficient must be amplitude times lambda^(N-1), and each chi coefficient 2
    // pi / N times that. For df: grad = 2 * 0.0197 and chi = pi * 2 * 0.0197.
    for (const auto& r : rows) {
        const double grad = r.amplitude * std::pow(l, r.power);
        EXPECT_NEAR(d[r.grad], grad, 1e-12 * grad);
        EXPECT_NEAR(c[r.chi], r.factor * grad, 1e-9 * r.factor * grad);
    }
    // The float block of the GPU kernels: T6 before B4 among the gradients.
    EXPECT_FLOAT_EQ(o.gpuCoef[2], static_cast<float>(c[kChiDf]));
    EXPECT_FLOAT_EQ(o.gpuCoef[17], static_cast<float>(c[kChiT6]));
    EXPECT_FLOAT_EQ(o.gpuCoef[38], static_cast<float>(d[kGradT6]));
    EXPECT_FLOAT_EQ(o.gpuCoef[39], static_cast<float>(d[kGradB4]));
    EXPECT_FLOAT_EQ(o.gpuCoef[40], static_cast<float>(d[kGradA6]));
    // The plain TCC launcher reads chi C5, Cs, df at 15, 11, 5 and the gradients at 30, 24, 20.
    const auto arr = o.constants.ToDoubleArray();
    // EXPECT_EQ demands bit-equal values: the flat array must hold the very doubles in chiCoef and
    // gradCoef.
    EXPECT_EQ(arr[15], c[kChiC5]);
    EXPECT_EQ(arr[11], c[kChiCs]);
    EXPECT_EQ(arr[5], c[kChiDf]);
    EXPECT_EQ(arr[30], d[kGradC5]);
    EXPECT_EQ(arr[24], d[kGradCs]);
    EXPECT_EQ(arr[20], d[kGradDf]);
}

TEST(WaveAberration, GradientIsTheFiniteDifferenceOfChiOverTwoPi)
{
    const double lambda = 0.025;
    const ImagingAberrations a = AllAberrations(lambda);
    ImageOptics o = Optics(a, lambda);
    // AllAberrations sets T6, and the table gives T6 order 6, so the highest order is in force for
    // every term.
    ASSERT_EQ(o.abOrder, 6);
    const double h = 1e-6;
    for (double g : {0.12, 0.4, 0.75})
        for (double phi : {0.0, 0.9, 2.2, -2.8, -0.5}) {
            const double x = g * std::cos(phi), y = g * std::sin(phi);
            // Central difference with h = 1e-6 along x, divided by 2 pi, since the library's
            // gradient is compared in chi / (2 pi) units. The next line does the same along y.
            const double fx = (ChiFormulaXY(a, lambda, x + h, y) - ChiFormulaXY(a, lambda, x - h, y)) / (2 * h) / (2 * kPi);
            const double fy = (ChiFormulaXY(a, lambda, x, y + h) - ChiFormulaXY(a, lambda, x, y - h)) / (2 * h) / (2 * kPi);
            const std::array<double, 2> d = AberrationGradientAt(o, g, phi);
            // Tolerance 1e-6, relative once the gradient length exceeds 1, which covers the O(h^2)
            // error of the central difference.
            const double tol = 1e-6 * std::max(1.0, std::hypot(fx, fy));
            EXPECT_NEAR(d[0], fx, tol) << g << " " << phi;
            EXPECT_NEAR(d[1], fy, tol) << g << " " << phi;
        }
    // The gradient takes no beam-tilt shift.
    ImageOptics tilted = o;
    // Tilt is set only on the copy. The two gradients must then be bit-identical.
    tilted.aberr.tilt = 2e-3;
    tilted.aberr.tiltAz = 0.6;
    EXPECT_EQ(AberrationGradientAt(tilted, 0.4, 1.0), AberrationGradientAt(o, 0.4, 1.0));
}

TEST(WaveAberration, DefocusTermShiftsWithTheWindowsOwnBeamTilt)
{
    ImagingAberrations a;
    a.df = -500.0;
    a.A2 = 20.0;  // order 1: the aberrated path
    a.tilt = 1.5e-3;
    a.tiltAz = 0.4;
    const double l = 0.025;
    const ImageOptics o = Optics(a, l);
    // The copy differs only by having no tilt, so the A2 term cancels in the difference and only
    // the defocus shift is left.
    ImageOptics level = o;
    level.aberr.tilt = 0.0;
    for (double phi : {0.0, 1.1, -2.0}) {
        const double g = 0.3;
        // pi df lambda (g^2 + 2 g t cos(phi - p)/lambda): the extra term is 2 pi df g t cos(phi - p).
        const double extra = 2.0 * kPi * a.df * g * a.tilt * std::cos(phi - a.tiltAz);
        EXPECT_NEAR(AberrationPhaseAt(o, g, phi) - AberrationPhaseAt(level, g, phi), extra, 1e-9);
    }
}

TEST(WaveAberration, CsUnderBeamTiltGivesAstigmatismComaAndDefocus)
{
    ImagingAberrations a;
    a.Cs = 1e7;
    a.tilt = 1e-3;
    a.tiltAz = 0.0;
    // Adds the induced terms in place. The expectations below equal Cs t^2 = 10 for A2, 3 Cs t =
    // 3e4 for B2 and 2 Cs t^2 = 20 for df, with Cs = 1e7 and t = 1e-3.
    Apply_Tilt_Induced_Aberrations(a);
    EXPECT_NEAR(a.A2, 10.0, 1e-9);
    EXPECT_NEAR(a.A2az, 0.0, 1e-12);
    EXPECT_NEAR(a.B2, 3e4, 1e-6);
    EXPECT_NEAR(a.B2az, 0.0, 1e-12);
    EXPECT_NEAR(a.df, 20.0, 1e-9);
    // The source Cs, the untouched A3 and the tilt itself must come out unchanged.
    EXPECT_EQ(a.Cs, 1e7);
    EXPECT_EQ(a.A3, 0.0);
    EXPECT_EQ(a.tilt, 1e-3);

    // Along azimuth p the induced terms turn with it.
    ImagingAberrations b;
    b.Cs = 1e7;
    b.tilt = 1e-3;
    b.tiltAz = 0.5;
    Apply_Tilt_Induced_Aberrations(b);
    EXPECT_NEAR(b.A2, 10.0, 1e-9);
    // Only the azimuths move with tiltAz = 0.5. The amplitudes and the defocus stay those of the
    // tiltAz = 0 case.
    EXPECT_NEAR(b.A2az, 0.5, 1e-12);
    EXPECT_NEAR(b.B2az, 0.5, 1e-12);
    EXPECT_NEAR(b.df, 20.0, 1e-9);
}

TEST(WaveAberration, TiltEffectiveSetIsTheExpansionAroundTheTiltedAxis)
{
    // chi(omega + tau) - chi(tau) - (linear in omega) equals the chi of the
    // effective set, with omega = lambda g e^(i phi) and tau = t e^(i p): a
    // check of the whole table for the aberrations up to fifth order and C5.
    const double lambda = 0.025;
    ImagingAberrations a;
    a.Cs = 1.2e7; a.C5 = 3e8; a.A2 = 15.0; a.A2az = 0.2; a.B2 = 2e3; a.B2az = 1.0; a.A3 = 5e3; a.A3az = -0.4;
    a.A4 = 4e4; a.A4az = 0.9; a.S3 = 3e4; a.S3az = 2.0; a.A5 = 2e6; a.A5az = -1.2; a.D4 = 1.5e6; a.D4az = 0.3;
    a.B4 = 1e6; a.B4az = -2.1; a.A6 = 5e7; a.A6az = 0.5;
    a.tilt = 4e-3;
    a.tiltAz = 0.7;
    ImagingAberrations e = a;
    Apply_Tilt_Induced_Aberrations(e);
    // The tilt as a complex angle, t e^(i p).
    const std::complex<double> tau = std::polar(a.tilt, a.tiltAz);
    // chi in angle space (omega complex, radians).
    auto chiAngle = [&](std::complex<double> w) { return ChiFormula(a, lambda, std::abs(w) / lambda, std::arg(w)); };
    const double c0 = chiAngle(tau);
    const double h = 1e-7;
    // dx and dy are the derivatives of chi at tau along the real and imaginary axes. This is the
    // linear part removed from the shifted chi, a plain image shift that the effective set does
    // not carry.
    const double dx = (chiAngle(tau + h) - chiAngle(tau - h)) / (2 * h);
    const std::complex<double> iu(0.0, 1.0);
    const double dy = (chiAngle(tau + h * iu) - chiAngle(tau - h * iu)) / (2 * h);
    for (double g : {0.2, 0.5})
        for (double phi : {0.0, 1.3, -2.4}) {
            const std::complex<double> w = std::polar(lambda * g, phi);
            const double shifted = chiAngle(w + tau) - c0 - dx * w.real() - dy * w.imag();
            const double effective = ChiFormula(e, lambda, g, phi);
            // The tolerance is looser than elsewhere: h = 1e-7 differences of chi values that tilt
            // and large C5 push well above 1.
            EXPECT_NEAR(effective, shifted, 1e-5 * std::max(1.0, std::fabs(shifted))) << g << " " << phi;
        }
}

TEST(WaveAberration, OrderFlagsAndCutOffs)
{
    const double l = 0.025;
    struct Case {
        const char* name;
        ImagingAberrations a;
        int order;
        // One entry per flagged term. The expected vectors show A2 in slot 0, A3 in slot 1 and T6
        // in slot 9.
        std::array<int, 10> flags;
    };
    ImagingAberrations none;
    none.df = -300.0; none.Cs = 1e7; none.C5 = 1e9;
    ImagingAberrations a3 = none;
    a3.A3 = 1e4;
    ImagingAberrations t6;
    t6.T6 = 1e7;
    ImagingAberrations tiny;
    tiny.A2 = 1e-300;
    ImagingAberrations mixed;
    mixed.A2 = 5.0; mixed.S3 = 1e4; mixed.B2 = 1e3;
    // df, Cs and C5 alone give order 0 and set no flag. A2 = 1e-300 still counts as non-zero and
    // gives order 1. A2, S3 and B2 together give S3's order 3.
    const Case cases[] = {
        {"df Cs C5", none, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"A3 without A2", a3, 2, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"T6 alone", t6, 6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"tiny A2", tiny, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"A2 S3 B2", mixed, 3, {1, 0, 0, 0, 0, 1, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageOptics o = Optics(c.a, l);
        EXPECT_EQ(o.abOrder, c.order);
        EXPECT_EQ(o.abFlags, c.flags);
    }

    // A cleared flag switches its term off; an order below a term's group cuts it.
    ImagingAberrations both;
    both.A2 = 30.0; both.A3 = 2e4; both.A3az = 0.3;
    ImageOptics o = Optics(both, l);
    ImagingAberrations onlyA2;
    onlyA2.A2 = 30.0;
    const double g = 0.6, phi = 0.8;
    ImageOptics flagOff = o;
    // Clearing only A3's flag must leave exactly the A2-only phase.
    flagOff.abFlags[kFlagA3] = 0;
    EXPECT_NEAR(AberrationPhaseAt(flagOff, g, phi), ChiFormula(onlyA2, l, g, phi), 1e-9);
    ImageOptics cut = o;
    // Order 1 is below A3's order-2 group, so A3 drops out of the phase even though its flag stays
    // set.
    cut.abOrder = 1;
    EXPECT_NEAR(AberrationPhaseAt(cut, g, phi), ChiFormula(onlyA2, l, g, phi), 1e-9);
    EXPECT_NEAR(AberrationPhaseAt(o, g, phi), ChiFormula(both, l, g, phi), 1e-9);
    // The gradient counts every set flag, whatever the order.
    EXPECT_EQ(AberrationGradientAt(cut, g, phi), AberrationGradientAt(o, g, phi));
    EXPECT_NE(AberrationGradientAt(flagOff, g, phi), AberrationGradientAt(o, g, phi));
}

TEST(WaveAberration, PanelUnitsAndEnergySpread)
{
    ImageOptics o;
    o.tem.cs = 1.2e7;
    o.tem.cc = 1.4e7;
    o.tem.defocus = -450.0;
    o.tem.convergence = 3e-4;
    o.tem.energySpread = 2.35;
    ImageControlValues p;
    p.C5 = 2.0f; p.A2 = 12.0f; p.A2az = 90.0f; p.A3 = 1.5f; p.A4 = 2.5f; p.B2 = 0.5f; p.S3 = 4.0f;
    p.A5 = 1.0f; p.A6 = 3.0f; p.D4 = 0.25f; p.B4 = 0.75f; p.T6 = 5.0f; p.tilt = 2.0f; p.tiltAz = 45.0f;
    p.ppPhase = 0.5; p.ppRadius = 0.1; p.ppFringe = 0.05; p.ppFringeFactor = 0.3;
    // Traced from the expectations: Cs, Cc and df come from tem unchanged; C5, A5, A6, D4, B4 and
    // T6 scale by 1e7; A3, A4, B2 and S3 by 1e4; A2 by 1; azimuths go from degrees to radians (90
    // to pi/2); tilt goes by 1e-3; and ppPhase 0.5 becomes pi/2.
    Load_Imaging_Conditions(o, p);
    const ImagingAberrations& a = o.aberr;
    EXPECT_EQ(a.Cs, 1.2e7);
    EXPECT_EQ(a.Cc, 1.4e7);
    EXPECT_EQ(a.df, -450.0);
    EXPECT_DOUBLE_EQ(a.C5, 2e7);
    EXPECT_DOUBLE_EQ(a.A2, 12.0);
    EXPECT_NEAR(a.A2az, kPi / 2, 1e-9);
    EXPECT_DOUBLE_EQ(a.A3, 1.5e4);
    EXPECT_DOUBLE_EQ(a.A4, 2.5e4);
    EXPECT_DOUBLE_EQ(a.B2, 0.5e4);
    EXPECT_DOUBLE_EQ(a.S3, 4e4);
    EXPECT_DOUBLE_EQ(a.A5, 1e7);
    EXPECT_DOUBLE_EQ(a.A6, 3e7);
    EXPECT_DOUBLE_EQ(a.D4, 0.25e7);
    EXPECT_DOUBLE_EQ(a.B4, 0.75e7);
    EXPECT_DOUBLE_EQ(a.T6, 5e7);
    EXPECT_DOUBLE_EQ(a.tilt, 2e-3);
    EXPECT_NEAR(a.tiltAz, kPi / 4, 1e-9);
    EXPECT_EQ(o.constants.alpha, 3e-4);
    // An energy spread of 2.35 becomes sqrt(2), matching dE = fwhm * 1.41421356 / 2.35 in
    // TemporalFormula.
    EXPECT_NEAR(o.constants.energySpread, 1.41421356, 1e-12);  // 2.35 eV FWHM
    EXPECT_NEAR(o.constants.phasePlatePhase, kPi / 2, 1e-9);
    EXPECT_EQ(o.constants.phasePlateRadius, 0.1);
}

// ---- Envelopes ----

namespace {

// df, Cs, Cc with convergence and energy spread (FWHM) at 200 kV.
ImageOptics EnvelopeOptics(double alpha, double fwhm, const ImagingAberrations& extra = {})
{
    ImageOptics o;
    o.tem.accVoltage = 200000.0;
    o.tem.wavelength = 0.0250793;
    o.tem.cs = 1.2e7;
    o.tem.cc = 1.5e7;
    o.tem.defocus = -650.0;
    o.tem.convergence = alpha;
    o.tem.energySpread = fwhm;
    o.constants.voltage = o.tem.accVoltage;
    o.constants.lambda = o.tem.wavelength;
    o.constants.chromaticFactor = ChromaticFactor(o.tem.accVoltage);
    o.aStar = o.bStar = 0.04;
    o.cosGammaStar = 0.0;
    o.sinGammaStar = 1.0;
    // Fills the aberrations from tem with default panel values. Only A2, B2, A3 and the tilt are
    // then copied from extra; its other members are ignored.
    Load_Imaging_Conditions(o, ImageControlValues{});
    ImagingAberrations& a = o.aberr;
    a.A2 = extra.A2; a.A2az = extra.A2az; a.B2 = extra.B2; a.B2az = extra.B2az; a.A3 = extra.A3; a.A3az = extra.A3az;
    a.tilt = extra.tilt; a.tiltAz = extra.tiltAz;
    // Runs after the copies, so the constants, order and flags see the added terms.
    Prepare_Imaging_Constants(o);
    Set_Aberration_Flags(o);
    return o;
}

double TemporalFormula(double l, double cc, double fwhm, double V, double Q)
{
    // Scales the FWHM by sqrt(2) / 2.35. A FWHM of 2.35 gives sqrt(2).
    const double dE = fwhm * 1.41421356 / 2.35;
    // At V = 200000 this ratio is 1.3914 / 1.1957 ≈ 1.1637.
    const double R = (1.0 + V / 511000.0) / (1.0 + V / 1022000.0);
    // Q is a squared spatial frequency. Q = 0 gives an envelope of 1, and the damping grows as
    // Q^2.
    return std::exp(-kPi * kPi * l * l * cc * cc * dE * dE * R * R * Q * Q / (4.0 * V * V));
}

} // namespace

TEST(CoherenceEnvelopes, PlainTransferFactorMatchesTheTextbookEnvelopes)
{
    const double alpha = 5e-4, fwhm = 0.8;
    const ImageOptics o = EnvelopeOptics(alpha, fwhm);
    // No non-round term is set, so the plain transfer factor is under test.
    ASSERT_EQ(o.abOrder, 0);
    const double l = o.tem.wavelength, df = o.tem.defocus, cs = o.tem.cs;
    for (int h : {0, 3, 7, 12})
        for (int k : {0, -5, 9}) {
            const double gx = 0.04 * h, gy = 0.04 * k;
            // g^2 is stored as float, and g is taken from that float, so the expected chi uses the
            // precision the library is handed.
            const float g2 = static_cast<float>(gx * gx + gy * gy);
            const double g = std::sqrt(static_cast<double>(g2));
            const double chi = kPi * df * l * g * g + kPi / 2 * cs * l * l * l * g * g * g * g;
            // Spatial envelope from the radial chi gradient df lambda g + Cs lambda^3 g^3.
            const double Es = std::exp(-std::pow(kPi * alpha / l, 2) * std::pow(df * l * g + cs * l * l * l * g * g * g, 2));
            const double Et = TemporalFormula(l, o.tem.cc, fwhm, 200000.0, g * g);
            const std::array<double, 2> t = Calc_Transfer_Factor(o, h, k, g2);
            EXPECT_NEAR(t[0], Es * Et * std::cos(chi), 1e-9) << h << " " << k;
            EXPECT_NEAR(t[1], Es * Et * std::sin(chi), 1e-9) << h << " " << k;
        }
    // At g = 0 without tilt the envelope is 1.
    EXPECT_EQ(Calc_Transfer_Factor(o, 0, 0, 0.0f), (std::array<double, 2>{1.0, 0.0}));
}

TEST(CoherenceEnvelopes, AberratedTransferFactorUsesTheGradientLength)
{
    ImagingAberrations extra;
    extra.A2 = 40.0; extra.A2az = 0.3; extra.B2 = 5e3; extra.B2az = -1.0; extra.A3 = 8e3; extra.A3az = 2.0;
    const double alpha = 4e-4, fwhm = 1.2;
    const ImageOptics o = EnvelopeOptics(alpha, fwhm, extra);
    // A3 and B2 put the highest set term in group 2, so the aberrated path is the one under test.
    ASSERT_EQ(o.abOrder, 2);
    const double l = o.tem.wavelength;
    const double step = 1e-6;
    for (int h : {2, -6, 10})
        for (int k : {1, 7, -4}) {
            const double gx = 0.04 * h, gy = 0.04 * k;
            const float g2 = static_cast<float>(gx * gx + gy * gy);
            // |g| is the single-precision root of the stored g^2.
            const double g = static_cast<double>(std::sqrt(g2)), phi = std::atan2(gy, gx);
            const double x = g * std::cos(phi), y = g * std::sin(phi);
            const ImagingAberrations& a = o.aberr;
            const double chi = ChiFormula(a, l, g, phi);
            const double fx = (ChiFormulaXY(a, l, x + step, y) - ChiFormulaXY(a, l, x - step, y)) / (2 * step) / (2 * kPi);
            const double fy = (ChiFormulaXY(a, l, x, y + step) - ChiFormulaXY(a, l, x, y - step)) / (2 * step) / (2 * kPi);
            // The spatial envelope uses the squared length of the finite-difference gradient in
            // place of the radial slope.
            const double Es = std::exp(-kPi * kPi * alpha * alpha / (l * l) * (fx * fx + fy * fy));
            const double Et = TemporalFormula(l, o.tem.cc, fwhm, 200000.0, g2);
            const std::array<double, 2> t = Calc_Transfer_Factor_Aberrated(o, h, k, g2);
            // 1e-7 rather than 1e-9, allowing for the finite-difference gradient in the expected
            // value.
            EXPECT_NEAR(t[0], Es * Et * std::cos(chi), 1e-7) << h << " " << k;
            EXPECT_NEAR(t[1], Es * Et * std::sin(chi), 1e-7) << h << " " << k;
        }
}

TEST(CoherenceEnvelopes, TiltsShiftTheTemporalFrequency)
{
    ImagingAberrations extra;
    extra.tilt = 2e-3;
    extra.tiltAz = 0.5;
    const double fwhm = 1.5;
    ImageOptics o = EnvelopeOptics(0.0, fwhm, extra);
    o.tem.spareB[0] = 1.5;   // incident-beam tilt, mrad
    o.tem.spareB[1] = 30.0;  // its azimuth, degrees
    const double l = o.tem.wavelength;
    // u is the incident tilt as a frequency, 1.5e-3 / 0.0250793 ≈ 0.0598. q is 30 degrees in
    // radians. t and p repeat the window's own tilt.
    const double u = 1.5e-3 / l, q = 30.0 * kPi / 180.0, t = 2e-3, p = 0.5;
    for (int h : {0, 4, -9})
        for (int k : {0, 6}) {
            const double gx = 0.04 * h, gy = 0.04 * k;
            const float g2 = static_cast<float>(gx * gx + gy * gy);
            const double g = static_cast<double>(std::sqrt(g2)), phi = std::atan2(gy, gx);
            // The window's tilt adds a cross term in g, and the incident tilt subtracts u^2 and a
            // term in the angle between the two tilts.
            const double Q = g2 + 2 * g * t * std::cos(phi - p) / l - u * u - 2 * u * t * std::cos(p - q) / l;
            EXPECT_NEAR(ShiftedSquareFrequency(o, g2, g, phi), Q, 1e-9);
            // chi still uses the unshifted g^2. The tilts shift only the temporal frequency here,
            // and alpha = 0 removes the spatial envelope.
            const double G = g2;
            const double chi = kPi * o.tem.defocus * l * G + kPi / 2 * o.tem.cs * l * l * l * G * G;
            const std::array<double, 2> f = Calc_Transfer_Factor(o, h, k, g2);
            const double Et = TemporalFormula(l, o.tem.cc, fwhm, 200000.0, Q);
            EXPECT_NEAR(f[0], Et * std::cos(chi), 1e-9);
            EXPECT_NEAR(f[1], Et * std::sin(chi), 1e-9);
        }
    // Without either tilt, Q = g^2.
    ImageOptics level = EnvelopeOptics(0.0, fwhm);
    // Without either tilt, Q comes back as the very g^2 passed in.
    EXPECT_EQ(ShiftedSquareFrequency(level, 0.09, 0.3, 1.0), 0.09);
}

TEST(ScherzerAndCtf, TwoHundredKilovoltsAndOneMillimetre)
{
    const double V = 200000.0;
    const double lambda = 12.26426286 / std::sqrt(V * (1.0 + 0.9784753725e-6 * V));
    const double cs = 1e7;
    // Scherzer defocus -1.2 sqrt(Cs lambda), about -600.95 with Cs = 1e7 at this wavelength.
    const double df = -1.2 * std::sqrt(cs * lambda);
    EXPECT_NEAR(df, -600.95, 0.005);
    EXPECT_NEAR(ScherzerDefocus(cs, ElectronWavelength(V)), df, 1e-9);
    const double k0 = FirstTransferZero(df, cs, lambda);
    EXPECT_NEAR(k0, 0.4371, 5e-5);
    // The first zero solves sin chi = 0 at k0 = sqrt(-2 df / (Cs lambda^2)), about 0.4371 here.
    EXPECT_NEAR(k0, std::sqrt(-2.0 * df / (cs * lambda * lambda)), 1e-12);
    EXPECT_NEAR(PhaseContrastTransfer(df, cs, lambda, k0), 0.0, 1e-8);
    // The passband: sin chi stays negative up to k0 and turns positive after it.
    for (double k = 0.02; k < k0 - 0.01; k += 0.01)
        EXPECT_LT(PhaseContrastTransfer(df, cs, lambda, k), 0.0) << k;
    EXPECT_GT(PhaseContrastTransfer(df, cs, lambda, k0 + 0.01), 0.0);
    // A positive defocus has no such zero, and the function returns 0 for it.
    EXPECT_EQ(FirstTransferZero(600.0, cs, lambda), 0.0);
}
