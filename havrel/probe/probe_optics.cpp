/*
 * Derives the probe-optics values from a ProbeParameters block, reading some fields and writing
 * others in place. Later values depend on earlier ones: m_lambda must be set before the Scherzer
 * defocus, the sampling length, Set_Pixel_Size and Reduce_Aberration_Coefficients, and
 * Update_Aberration_Flags reads the m_abr record that Reduce_Aberration_Coefficients fills.
 */
#include "havrel/probe/probe_optics.h"

#include <cmath>

namespace {

constexpr float kDegToRad = 0.017453292f;

// (2 pi / n) x value x lambda^m, in double, stored as float.
float Reduced(const ProbeParameters& p, int n, double value, int m)
{
    const double pi = static_cast<double>(p.m_pi);
    return static_cast<float>((2.0 * pi / n) * value * std::pow(static_cast<double>(p.m_lambda), m));
}

} // namespace

// The energy is in joules, so the root is in joules and h c / root is in metres; the factor 1e10
// turns that into angstrom.
float Calc_Electron_Wavelength(const ProbeParameters& p, const ElectronConstants& k)
{
    const float c = static_cast<float>(k.lightSpeed);
    const float m0 = static_cast<float>(k.electronMass);
    const float e = static_cast<float>(k.elementaryCharge);
    const float h = static_cast<float>(k.planckConstant);
    const float energy = p.m_voltage * e;
    // m0 c^2 first: the product e m0 alone lies below the float range.
    const float restEnergy = m0 * c * c;
    const float square = energy * energy + 2.0f * energy * restEnergy;
    const float root = static_cast<float>(std::sqrt(static_cast<double>(square)));
    return h * c / root * 1e10f;
}

void Calc_Relativistic_Voltage(ProbeParameters& p)
{
    // This writes to m_voltage itself, not only to m_kVr. At 200000 V, m_kVr = 200 (1 + 0.1957) =
    // 239.14 kV.
    if (p.m_voltage < 1000.0f)
        p.m_voltage = 1000.0f;
    const double v = p.m_voltage;
    p.m_kVr = static_cast<float>(v / 1000.0 * (1.0 + 9.785 * v * 1e-7));
}

void Calc_Scherzer_Defocus(ProbeParameters& p)
{
    // Cs = 0 takes the else branch and gives m_df = 0. Cs = 1e7 A with lambda 0.025079 A gives
    // -1.2 sqrt(250790), about -601 A.
    if (p.m_Cs > 0.0f)
        p.m_df = -1.2f * std::sqrt(p.m_Cs * p.m_lambda);
    else
        p.m_df = 1.2f * std::sqrt(-p.m_Cs * p.m_lambda);
}

float Probe_Current(const ProbeParameters& p)
{
    // The product is formed in float, then widened to double for the 0.36 d^2 1e-13 factor.
    const float b = p.m_brightness * p.m_pi * p.m_pi * p.m_alpha * p.m_alpha;
    const double d = p.m_sourceFwhm;
    return static_cast<float>(static_cast<double>(b) * 0.36 * d * d * 1e-13);
}

void Calc_Probe_Current(ProbeParameters& p) { p.m_current = Probe_Current(p); }

void Scale_Brightness_To_Voltage(ProbeParameters& p)
{
    // m_kVrPrev must be non-zero. The ratio is taken before m_kVrPrev is updated, so a second call
    // with no voltage change scales by 1.
    p.m_brightness = p.m_kVr * p.m_brightness / p.m_kVrPrev;
    p.m_kVrPrev = p.m_kVr;
}

void Scale_Source_To_Aperture(ProbeParameters& p)
{
    // The current goes as alpha^2 d^2, so d goes as 1/alpha: raising alpha from 10 to 20 mrad
    // moves d from 0.1 to 0.05 A, and alpha d stays 1.
    p.m_sourceFwhm = p.m_sourceFwhm * p.m_alphaPrev / p.m_alpha;
    p.m_alphaPrev = p.m_alpha;
}

float Calc_Sampling_Length(const ProbeParameters& p)
{
    const double lambda = p.m_lambda;
    double a = 0.0;
    // Both signs of Cs use |Cs|. Cs = 0 leaves a at 0, which the floor below raises to 0.04.
    if (p.m_Cs > 0.0f)
        a = 2.0 * std::fabs(std::pow(lambda, 0.75) * std::pow(static_cast<double>(p.m_Cs), 0.25) / 30.0);
    else if (p.m_Cs < 0.0f)
        a = 2.0 * std::fabs(std::pow(lambda, 0.75) * std::pow(-static_cast<double>(p.m_Cs), 0.25) / 30.0);
    // Truncation, not rounding: lambda 0.025079 A with Cs 1e7 A gives 0.2362, which becomes 0.23.
    a = static_cast<int>(a * 100.0) / 100.0;
    if (a < 0.04)
        a = 0.04;
    return static_cast<float>(a);
}

void Set_Pixel_Size(ProbeParameters& p, float pixel)
{
    p.m_pixel = pixel;
    p.m_dk = 1.0f / (pixel * static_cast<float>(p.m_n));
    p.m_ronchiLength = Calc_Sampling_Length(p);
    p.m_ronchiDk = 1.0f / (4.0f * p.m_ronchiLength * 512.0f);
}

void Reduce_Aberration_Coefficients(ProbeParameters& p)
{
    Abr_IL& r = p.m_abr;
    // m_lambda must be set first. The factors 1e4 and 1e7 turn micrometres and millimetres into
    // angstrom; the phase plate is copied without conversion.
    r.cs = Reduced(p, 4, p.m_Cs, 3);
    r.defocus = Reduced(p, 2, p.m_df, 1);
    r.a2 = Reduced(p, 2, p.m_A2, 1);
    r.a2Azimuth = p.m_A2Az * kDegToRad;
    r.a3 = Reduced(p, 3, p.m_A3 * 1e4, 2);
    r.a3Azimuth = p.m_A3Az * kDegToRad;
    r.b2 = Reduced(p, 3, p.m_B2 * 1e4, 2);
    r.b2Azimuth = p.m_B2Az * kDegToRad;
    r.q4 = Reduced(p, 4, p.m_S3 * 1e4, 3);
    r.q4Azimuth = p.m_S3Az * kDegToRad;
    r.a4 = Reduced(p, 4, p.m_A4 * 1e4, 3);
    r.a4Azimuth = p.m_A4Az * kDegToRad;
    r.b4 = Reduced(p, 5, p.m_B4 * 1e7, 4);
    r.b4Azimuth = p.m_B4Az * kDegToRad;
    r.r5 = Reduced(p, 5, p.m_D4 * 1e7, 4);
    r.r5Azimuth = p.m_D4Az * kDegToRad;
    r.a5 = Reduced(p, 5, p.m_A5 * 1e7, 4);
    r.a5Azimuth = p.m_A5Az * kDegToRad;
    r.a6 = Reduced(p, 6, p.m_A6 * 1e7, 5);
    r.a6Azimuth = p.m_A6Az * kDegToRad;
    r.t5 = Reduced(p, 7, p.m_T6 * 1e7, 6);
    r.t5Azimuth = p.m_T6Az * kDegToRad;
    r.c5 = Reduced(p, 6, p.m_C5 * 1e7, 5);
    r.phasePlateRadius = static_cast<float>(p.m_ppRadius);
    r.phasePlatePhase = static_cast<float>(p.m_ppPhase);
    r.wavelength = p.m_lambda;
}

void Update_Aberration_Flags(ProbeParameters& p)
{
    const Abr_IL& r = p.m_abr;
    // Defocus and Cs are left out of the test. Because the phase-plate radius counts, the default
    // m_ppRadius of 0.1 sets the flag to 0 even when every coefficient is zero.
    const bool any = r.phasePlateRadius != 0.0f || r.a3 != 0.0f || r.a2 != 0.0f || r.b2 != 0.0f || r.q4 != 0.0f ||
                     r.a4 != 0.0f || r.b4 != 0.0f || r.r5 != 0.0f || r.t5 != 0.0f || r.a5 != 0.0f ||
                     r.a6 != 0.0f || r.c5 != 0.0f;
    p.m_noAberration = any ? 0 : 1;
    p.m_abr.simple = p.m_noAberration;
}

int Round_To_Int(float x)
{
    // 2.5 gives 3 and -2.5 gives -3. The value is widened to double before 0.5 is added.
    const double v = x;
    return v >= 0.0 ? static_cast<int>(v + 0.5) : static_cast<int>(v - 0.5);
}
