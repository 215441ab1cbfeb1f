/*
 * Turns the microscope settings and Image Control values into aberrations, phase-plate terms,
 * damping terms and coefficient tables, then evaluates the aberration phase and its gradient for a
 * beam. Load_Imaging_Conditions fills the aberration record in working units,
 * Apply_Tilt_Induced_Aberrations folds a beam tilt into it, and Set_Aberration_Flags marks which
 * non-round terms are nonzero and the highest order present. Prepare_Imaging_Constants derives the
 * chi and gradient coefficients and their float copies from that record. The phase and gradient
 * functions read only the flags and coefficients, so they reflect the last preparation plus any
 * later defocus update through Set_Focus_Terms or Set_Defocus.
 */
#include "havrel/imaging/wave_aberration.h"

#include <cmath>
#include <complex>
#include <initializer_list>

// Values go out in a fixed order, so a value's position depends on the lengths of chiCoef,
// gradCoef and spare; resizing or reordering a field moves every later value.
std::array<double, ImagingConstants::kDoubles> ImagingConstants::ToDoubleArray() const
{
    std::array<double, kDoubles> out{};
    std::size_t i = 0;
    auto put = [&](double v) { out[i++] = v; };
    put(voltage);
    put(spare0);
    put(lambda);
    put(alpha);
    put(energySpread);
    for (double v : chiCoef)
        put(v);
    put(temporalCoef);
    put(spatialCoef);
    for (double v : gradCoef)
        put(v);
    put(chromaticFactor);
    put(phasePlatePhase);
    put(phasePlateFringe);
    put(phasePlateRadius);
    put(phasePlateFringeFactor);
    for (double v : spare)
        put(v);
    return out;
}

// V is in volts: 200000 V gives 1.3914 / 1.1957 ≈ 1.164, and Prepare_Imaging_Constants multiplies
// the temporal coefficient by the square of this ratio.
double ChromaticFactor(double volts) { return (1.0 + volts / 511.0 / 1000.0) / (1.0 + volts / 1022.0 / 1000.0); }

// Cs, defocus and Cc come from the microscope settings as they stand; C5 and the panel's
// aberrations are scaled into working units below.
void Load_Imaging_Conditions(ImageOptics& o, const ImageControlValues& p)
{
    ImagingAberrations& a = o.aberr;
    ImagingConstants& c = o.constants;
    a.Cs = o.tem.cs;
    a.df = o.tem.defocus;
    a.Cc = o.tem.cc;
    a.C5 = static_cast<double>(p.C5) * 1e7;
    c.alpha = o.tem.convergence;
    // A spread of 0.8 becomes 0.8 × 1.41421356 / 2.35 ≈ 0.481.
    c.energySpread = o.tem.energySpread * 1.41421356 / 2.35;
    // The panel gives the phase in units of pi, so 0.5 becomes pi/2.
    c.phasePlatePhase = p.ppPhase * kOpticsPi;
    c.phasePlateFringe = p.ppFringe;
    c.phasePlateRadius = p.ppRadius;
    c.phasePlateFringeFactor = p.ppFringeFactor;
    // A2 is copied unscaled, A3, A4, B2 and S3 are multiplied by 1e4, A5, A6, D4, B4 and T6 (like
    // C5) by 1e7, and every azimuth goes from degrees to radians.
    const auto um = [](float v) { return static_cast<double>(v) * 1e4; };
    const auto mm = [](float v) { return static_cast<double>(v) * 1e7; };
    const auto rad = [](float v) { return static_cast<double>(v) * kDegreeToRadian; };
    a.A2 = p.A2;
    a.A2az = rad(p.A2az);
    a.A3 = um(p.A3);
    a.A3az = rad(p.A3az);
    a.A4 = um(p.A4);
    a.A4az = rad(p.A4az);
    a.B2 = um(p.B2);
    a.B2az = rad(p.B2az);
    a.S3 = um(p.S3);
    a.S3az = rad(p.S3az);
    a.A5 = mm(p.A5);
    a.A5az = rad(p.A5az);
    a.A6 = mm(p.A6);
    a.A6az = rad(p.A6az);
    a.D4 = mm(p.D4);
    a.D4az = rad(p.D4az);
    a.B4 = mm(p.B4);
    a.B4az = rad(p.B4az);
    a.T6 = mm(p.T6);
    a.T6az = rad(p.T6az);
    // The tilt is scaled by 0.001, so a panel value of 5 becomes 0.005.
    a.tilt = static_cast<double>(p.tilt) * 0.001;
    a.tiltAz = rad(p.tiltAz);
}

namespace {

struct TiltTerm {
    double c;     // factor
    double X;     // amplitude of the source aberration
    int n;        // power of the tilt
    double w;     // angle
};

// f |S| and arg(S)/m of S = sum c X t^n exp(i w).
void Effective(double t, double f, int m, std::initializer_list<TiltTerm> terms, double& amplitude, double& azimuth)
{
    std::complex<double> s(0.0, 0.0);
    for (const TiltTerm& term : terms)
        s += term.c * term.X * std::pow(t, term.n) * std::polar(1.0, term.w);
    amplitude = f * std::abs(s);
    // With every term zero, atan2(0, 0) gives 0, so both results are 0; otherwise the azimuth lies
    // in (-pi/m, pi/m].
    azimuth = std::atan2(s.imag(), s.real()) / m;
}

} // namespace

void Apply_Tilt_Induced_Aberrations(ImagingAberrations& out)
{
    const ImagingAberrations a = out;  // every effective value from the record as loaded
    const double t = a.tilt, p = a.tiltAz;
    // In each call f is the reciprocal of the n = 0 factor, so at zero tilt A2 comes back as |A2|
    // with A2az folded into (-pi/2, pi/2]; a negative A2 turns positive with its azimuth shifted
    // by pi/2.
    Effective(t, 2.0, 2,
              {{0.5, a.A2, 0, 2 * a.A2az},
               {1.0, a.A3, 1, 3 * a.A3az - p},
               {1.5, a.A4, 2, 4 * a.A4az - 2 * p},
               {2.0, a.A5, 3, 5 * a.A5az - 3 * p},
               {2.5, a.A6, 4, 6 * a.A6az - 4 * p},
               {1.0 / 3.0, a.B2, 1, a.B2az + p},
               {0.2, a.B4, 3, 3 * p - a.B4az},
               {0.6, a.B4, 3, a.B4az + p},
               {0.5, a.Cs, 2, 2 * p},
               {0.75, a.S3, 2, 2 * a.S3az},
               {1.2, a.D4, 3, 3 * a.D4az - p},
               {1.0, a.C5, 4, 2 * p}},
              out.A2, out.A2az);
    Effective(t, 3.0, 3,
              {{1.0 / 3.0, a.A3, 0, 3 * a.A3az},
               {1.0, a.A4, 1, 4 * a.A4az - p},
               {2.0, a.A5, 2, 5 * a.A5az - 2 * p},
               {3.3333333333333335, a.A6, 3, 6 * a.A6az - 3 * p},
               {0.2, a.B4, 2, a.B4az + 2 * p},
               {0.25, a.S3, 1, 2 * a.S3az + p},
               {0.8, a.D4, 2, 3 * a.D4az},
               {1.0 / 3.0, a.C5, 3, 3 * p}},
              out.A3, out.A3az);
    Effective(t, 4.0, 4,
              {{0.25, a.A4, 0, 4 * a.A4az},
               {1.0, a.A5, 1, 5 * a.A5az - p},
               {2.5, a.A6, 2, 6 * a.A6az - 2 * p},
               {0.2, a.D4, 1, 3 * a.D4az + p}},
              out.A4, out.A4az);
    Effective(t, 5.0, 5, {{0.2, a.A5, 0, 5 * a.A5az}, {1.0, a.A6, 1, 6 * a.A6az - p}}, out.A5, out.A5az);
    Effective(t, 5.0, 3, {{0.2, a.D4, 0, 3 * a.D4az}}, out.D4, out.D4az);
    Effective(t, 3.0, 1,
              {{1.0 / 3.0, a.B2, 0, a.B2az},
               {1.0, a.Cs, 1, p},
               {0.75, a.S3, 1, 2 * a.S3az - p},
               {1.2, a.D4, 2, 3 * a.D4az - 2 * p},
               {1.2, a.B4, 2, a.B4az},
               {0.6, a.B4, 2, 2 * p - a.B4az},
               {3.0, a.C5, 3, p}},
              out.B2, out.B2az);
    Effective(t, 5.0, 1, {{0.2, a.B4, 0, a.B4az}, {1.0, a.C5, 1, p}}, out.B4, out.B4az);
    Effective(t, 4.0, 2,
              {{0.25, a.S3, 0, 2 * a.S3az},
               {0.4, a.B4, 1, a.B4az + p},
               {0.8, a.D4, 1, 3 * a.D4az - p},
               {1.0, a.C5, 2, 2 * p}},
              out.S3, out.S3az);
    // Defocus and Cs take real shifts instead of a complex sum; at zero tilt both equal the loaded
    // values.
    out.df = a.df + 4.0 / 3.0 * a.B2 * t * std::cos(a.B2az - p) + 2.4 * a.B4 * t * t * t * std::cos(a.B4az - p) +
             2.0 * a.Cs * t * t + 1.5 * a.S3 * t * t * std::cos(2 * a.S3az - 2 * p) +
             1.6 * a.D4 * t * t * t * std::cos(3 * a.D4az - 3 * p) + 3.0 * a.C5 * t * t * t * t;
    // C5, A6 and T6 are never rewritten, so they keep their loaded values even though they feed
    // the shifts above.
    out.Cs = a.Cs + 2.4 * a.B4 * t * std::cos(a.B4az - p) + 6.0 * a.C5 * t * t;
}

// df, Cs and C5 have no flag; the phase and gradient functions always include them.
void Set_Aberration_Flags(ImageOptics& o)
{
    const ImagingAberrations& a = o.aberr;
    o.abFlags.fill(0);
    o.abOrder = 0;
    const struct {
        double amplitude;
        AberrationFlag flag;
        int order;
    } rows[] = {{a.A2, kFlagA2, 1}, {a.A3, kFlagA3, 2}, {a.B2, kFlagB2, 2}, {a.A4, kFlagA4, 3},
                {a.S3, kFlagS3, 3}, {a.A5, kFlagA5, 4}, {a.D4, kFlagD4, 4}, {a.B4, kFlagB4, 4},
                {a.A6, kFlagA6, 5}, {a.T6, kFlagT6, 6}};
    // Row orders never decrease, so abOrder ends as the largest order among the nonzero
    // amplitudes: only A2 and S3 nonzero give 3, and all zero leaves 0.
    for (const auto& r : rows) {
        if (r.amplitude != 0.0) {
            o.abFlags[static_cast<std::size_t>(r.flag)] = 1;
            o.abOrder = r.order;
        }
    }
}

namespace {

// Slots 2 and 5 of the float table hold the defocus chi and gradient terms; they are refreshed on
// each defocus change without rebuilding the table.
void UpdateDefocusFloats(ImageOptics& o)
{
    o.gpuCoef[2] = static_cast<float>(o.constants.chiCoef[kChiDf]);
    o.gpuCoef[5] = static_cast<float>(o.constants.gradCoef[kGradDf]);
}

} // namespace

// Each coefficient is 2pi/(n+1) times the aberration times lambda^n, and AberrationPhaseAt
// multiplies it by g^(n+1): Cs has n = 3, giving pi/2 · Cs · lambda^3 times g^4.
void Set_Chi_Coefficients(const ImagingAberrations& a, double lambda, double* chi)
{
    const double pi = kOpticsPi;
    const double l = lambda, l2 = l * l, l3 = l2 * l, l4 = l3 * l, l5 = l4 * l, l6 = l5 * l;
    chi[kChiDf] = pi * a.df * l;
    chi[kChiA2] = pi * a.A2 * l;
    chi[kChiB2] = 2.0 * pi / 3.0 * a.B2 * l2;
    chi[kChiA3] = 2.0 * pi / 3.0 * a.A3 * l2;
    chi[kChiA4] = pi / 2.0 * a.A4 * l3;
    chi[kChiS3] = pi / 2.0 * a.S3 * l3;
    chi[kChiCs] = pi / 2.0 * a.Cs * l3;
    chi[kChiA5] = 0.4 * pi * a.A5 * l4;
    chi[kChiD4] = 0.4 * pi * a.D4 * l4;
    chi[kChiB4] = 0.4 * pi * a.B4 * l4;
    chi[kChiC5] = pi / 3.0 * a.C5 * l5;
    chi[kChiA6] = pi / 3.0 * a.A6 * l5;
    chi[kChiT6] = 0.2857142857142857 * pi * a.T6 * l6;
}

// Lambda, alpha, energy spread, voltage and the chromatic factor must already be in the constants,
// and the aberrations already loaded. Gradient coefficients are the aberration times lambda^n,
// without the 2pi/(n+1) factor of chi.
void Prepare_Imaging_Constants(ImageOptics& o)
{
    const ImagingAberrations& a = o.aberr;
    ImagingConstants& c = o.constants;
    const double l = c.lambda, l2 = l * l, l3 = l2 * l, l4 = l3 * l, l5 = l4 * l, l6 = l5 * l;
    const double pi = kOpticsPi;
    double* gr = c.gradCoef;
    gr[kGradDf] = a.df * l;
    gr[kGradA2] = a.A2 * l;
    gr[kGradB2] = a.B2 * l2;
    gr[kGradA3] = a.A3 * l2;
    gr[kGradCs] = a.Cs * l3;
    gr[kGradA4] = a.A4 * l3;
    gr[kGradS3] = a.S3 * l3;
    gr[kGradA5] = a.A5 * l4;
    gr[kGradD4] = a.D4 * l4;
    gr[kGradB4] = a.B4 * l4;
    gr[kGradC5] = a.C5 * l5;
    gr[kGradA6] = a.A6 * l5;
    gr[kGradT6] = a.T6 * l6;
    double* ch = c.chiCoef;
    Set_Chi_Coefficients(a, l, ch);
    c.spatialCoef = pi * pi * c.alpha * c.alpha / l2;
    c.temporalCoef = pi * pi * l2 * a.Cc * a.Cc * c.energySpread * c.energySpread / (c.voltage * c.voltage) / 4.0;
    c.temporalCoef *= c.chromaticFactor * c.chromaticFactor;

    const double as = o.aStar, bs = o.bStar, cg = o.cosGammaStar, sg = o.sinGammaStar;
    // [2] is the g1.g2 coefficient of the dot product of two beams: a* b* cos gamma*.
    o.recipMetric = {static_cast<float>(as * as), static_cast<float>(bs * bs), static_cast<float>(as * bs * cg),
                     static_cast<float>(bs * cg),  static_cast<float>(bs * sg), static_cast<float>(as * cg),
                     static_cast<float>(as * sg)};

    auto f = [](double v) { return static_cast<float>(v); };
    std::array<float, kGpuCoefCount>& g = o.gpuCoef;
    // Clearing first leaves every slot not written below at 0; slots 2 and 5 are filled last by
    // UpdateDefocusFloats.
    g = {};
    g[0] = f(ch[kChiC5]);
    g[1] = f(ch[kChiCs]);
    g[3] = f(gr[kGradC5]);
    g[4] = f(gr[kGradCs]);
    g[6] = f(c.spatialCoef);
    g[7] = f(c.temporalCoef);
    const double chis[10] = {ch[kChiA2], ch[kChiA3], ch[kChiB2], ch[kChiA4], ch[kChiS3],
                             ch[kChiA5], ch[kChiD4], ch[kChiB4], ch[kChiA6], ch[kChiT6]};
    const double azs[10] = {a.A2az, a.A3az, a.B2az, a.A4az, a.S3az, a.A5az, a.D4az, a.B4az, a.A6az, a.T6az};
    const double grads[10] = {gr[kGradA2], gr[kGradA3], gr[kGradB2], gr[kGradA4], gr[kGradS3],
                              gr[kGradA5], gr[kGradD4], gr[kGradT6], gr[kGradB4], gr[kGradA6]};
    // Slots 8..17 take the ten non-round chi coefficients, 18..27 their azimuths in the same
    // order, 28..30 the lattice terms written next, and 31..40 the ten non-round gradient
    // coefficients.
    for (int i = 0; i < 10; ++i) {
        g[static_cast<std::size_t>(8 + i)] = f(chis[i]);
        g[static_cast<std::size_t>(18 + i)] = f(azs[i]);
        g[static_cast<std::size_t>(31 + i)] = f(grads[i]);
    }
    g[28] = f(bs);
    g[29] = f(as * cg);
    g[30] = f(as * sg);
    UpdateDefocusFloats(o);
}

// Only the defocus terms change, with chi kept at pi times the gradient term as in
// Set_Chi_Coefficients; the microscope and aberration records keep their old defocus.
void Set_Focus_Terms(ImageOptics& o, double df)
{
    o.constants.gradCoef[kGradDf] = df * o.constants.lambda;
    o.constants.chiCoef[kChiDf] = kOpticsPi * o.constants.gradCoef[kGradDf];
    UpdateDefocusFloats(o);
}

// The defocus is also stored in both records, so a later load or preparation keeps it.
void Set_Defocus(ImageOptics& o, double df)
{
    o.tem.defocus = df;
    o.aberr.df = df;
    Set_Focus_Terms(o, df);
}

// b* lies along y: with gamma* = 90°, beam (1, 0) gives 0 and beam (0, 1) gives pi/2.
double BeamAzimuth(const ImageOptics& o, int h, int k)
{
    return std::atan2(k * o.bStar + h * o.aStar * o.cosGammaStar, h * o.aStar * o.sinGammaStar);
}

namespace {

// The root is taken in float precision and widened afterwards.
double BeamLength(float g2) { return static_cast<double>(std::sqrt(g2)); }

} // namespace

double AberrationPhaseAt(const ImageOptics& o, double g, double phi)
{
    const ImagingAberrations& a = o.aberr;
    const double* ch = o.constants.chiCoef;
    const auto on = [&](AberrationFlag f) { return o.abFlags[static_cast<std::size_t>(f)] != 0; };
    const double g2 = g * g;
    // The defocus term follows this window's own beam tilt.
    double G = g2;
    // Only the defocus term sees the tilt; every other term uses the plain g.
    if (a.tilt != 0.0)
        G = g2 + 2.0 * g * a.tilt * std::cos(phi - a.tiltAz) / o.constants.lambda;
    double chi = ch[kChiC5] * g2 * g2 * g2 + ch[kChiCs] * g2 * g2 + ch[kChiDf] * G;
    const int order = o.abOrder;
    if (on(kFlagA2))
        chi += ch[kChiA2] * g2 * std::cos(2 * (phi - a.A2az));
    // Higher terms are skipped once abOrder is passed: with only A2 flagged, or nothing flagged
    // (order 0), the function returns here.
    if (order <= 1)
        return chi;
    const double g3 = g2 * g, g4 = g2 * g2, g5 = g4 * g, g6 = g4 * g2, g7 = g6 * g;
    if (on(kFlagA3))
        chi += ch[kChiA3] * g3 * std::cos(3 * (phi - a.A3az));
    if (on(kFlagB2))
        chi += ch[kChiB2] * g3 * std::cos(phi - a.B2az);
    if (order <= 2)
        return chi;
    if (on(kFlagA4))
        chi += ch[kChiA4] * g4 * std::cos(4 * (phi - a.A4az));
    if (on(kFlagS3))
        chi += ch[kChiS3] * g4 * std::cos(2 * (phi - a.S3az));
    if (order <= 3)
        return chi;
    if (on(kFlagA5))
        chi += ch[kChiA5] * g5 * std::cos(5 * (phi - a.A5az));
    if (on(kFlagD4))
        chi += ch[kChiD4] * g5 * std::cos(3 * (phi - a.D4az));
    if (on(kFlagB4))
        chi += ch[kChiB4] * g5 * std::cos(phi - a.B4az);
    if (order <= 4)
        return chi;
    if (on(kFlagA6))
        chi += ch[kChiA6] * g6 * std::cos(6 * (phi - a.A6az));
    if (order <= 5)
        return chi;
    if (on(kFlagT6))
        chi += ch[kChiT6] * g7 * std::cos(3 * (phi - a.T6az));
    return chi;
}

// For the flagged terms this is the gradient of AberrationPhaseAt's chi divided by 2pi, with no
// tilt in the defocus term. Radially each term gives its coefficient times g^n; tangentially it
// gives m/(n+1) of that, so S3 (m = 2, n = 3) takes 0.5.
std::array<double, 2> AberrationGradientAt(const ImageOptics& o, double g, double phi)
{
    const ImagingAberrations& a = o.aberr;
    const double* gr = o.constants.gradCoef;
    const double g2 = g * g, g3 = g2 * g, g4 = g2 * g2, g5 = g4 * g, g6 = g4 * g2;
    double R = gr[kGradDf] * g + gr[kGradCs] * g3 + gr[kGradC5] * g5;
    double A = 0.0;
    const struct {
        AberrationFlag flag;
        double psi;
        double coefficient;
        double tangential;  // factor of c sin psi taken off A
    } rows[] = {
        {kFlagA2, 2 * (phi - a.A2az), gr[kGradA2] * g, 1.0},
        {kFlagA3, 3 * (phi - a.A3az), gr[kGradA3] * g2, 1.0},
        {kFlagB2, phi - a.B2az, gr[kGradB2] * g2, 1.0 / 3.0},
        {kFlagA4, 4 * (phi - a.A4az), gr[kGradA4] * g3, 1.0},
        {kFlagS3, 2 * (phi - a.S3az), gr[kGradS3] * g3, 0.5},
        {kFlagA5, 5 * (phi - a.A5az), gr[kGradA5] * g4, 1.0},
        {kFlagD4, 3 * (phi - a.D4az), gr[kGradD4] * g4, 0.6},
        {kFlagB4, phi - a.B4az, gr[kGradB4] * g4, 0.2},
        {kFlagA6, 6 * (phi - a.A6az), gr[kGradA6] * g5, 1.0},
        {kFlagT6, 3 * (phi - a.T6az), gr[kGradT6] * g6, 3.0 / 7.0},
    };
    for (const auto& r : rows) {
        if (o.abFlags[static_cast<std::size_t>(r.flag)] == 0)
            continue;
        R += r.coefficient * std::cos(r.psi);
        A -= r.tangential * r.coefficient * std::sin(r.psi);
    }
    // R is radial and A tangential; rotating them by phi gives the x and y components in the frame
    // of BeamAzimuth.
    const double c = std::cos(phi), s = std::sin(phi);
    return {R * c - A * s, R * s + A * c};
}

// g2 is the beam's precomputed squared length; its root and the azimuth of (h, k) feed
// AberrationPhaseAt.
double Calc_Aberration_Phase(const ImageOptics& o, int h, int k, float g2)
{
    return AberrationPhaseAt(o, BeamLength(g2), BeamAzimuth(o, h, k));
}

std::array<double, 2> Calc_Aberration_Gradient(const ImageOptics& o, int h, int k, float g2)
{
    return AberrationGradientAt(o, BeamLength(g2), BeamAzimuth(o, h, k));
}
