/*
 * Computes the linear-imaging transfer function and turns it into what the CTF display draws and
 * exports. The display's values come from one of two places: the application's stored CTF copies
 * (CtfValuesFrom), or its TEM condition (CtfValuesOfCondition, which derives the coefficients
 * through CalcCtfCoefficients). CalcCtf only reads the chi, spatial and phase-plate values already
 * held in the CtfValues. CtfWithTilt supplies CalcCtf's two temporal factors from the beam tilt,
 * and the curve and map samplers call it once per sample at multiples of their frame's or
 * geometry's dk. The text export calls CalcCtf itself, with one tilt-free factor for both.
 */
#include "havrel/imaging/ctf_display.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>

#include "havrel/core/file_set.h"
#include "havrel/core/file_util.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/imaging/wave_aberration.h"

namespace {

constexpr double kPi = kOpticsPi;

// The two components of the gradient sums and the phase of one family of
// terms (even or odd in the frequency).
struct TermSum {
    // g0 and g1 gather the aberrations' gradient components that feed the spatial envelopes; chi
    // gathers their phase.
    double g0 = 0.0, g1 = 0.0, chi = 0.0;
    // A term with angle psi: c cos psi onto the first component, c' sin psi
    // off the second, chiCoef k^n cos psi onto the phase.
    void Add(double psi, double c, double cPrime, double chiTerm)
    {
        // psi is the term's multiplicity times (phi - azimuth), so a term with zero amplitude adds
        // nothing whatever its azimuth.
        const double cs = std::cos(psi);
        g0 += c * cs;
        g1 -= cPrime * std::sin(psi);
        chi += chiTerm * cs;
    }
};

} // namespace

// A plain copy; the coefficients in app.ctfImaging are used as they were last computed, not
// derived again here.
CtfValues CtfValuesFrom(const AppSettings& app, double aperture)
{
    CtfValues v;
    v.aberr = app.ctfAberrations;
    v.imaging = app.ctfImaging;
    v.phasePlateOn = app.ctfPhasePlateOn;
    v.aperture = aperture;
    return v;
}

namespace {

void ConditionConstants(const TemCondition& tem, ImagingConstants& c)
{
    c.lambda = tem.wavelength;
    c.voltage = tem.accVoltage;
    c.alpha = tem.convergence;
    // The stored spread is the FWHM scaled by 1.41421356/2.35; CtfText multiplies by the inverse
    // to print the FWHM again.
    c.energySpread = tem.energySpread * 1.41421356 / 2.35;
    c.chromaticFactor = ChromaticFactor(tem.accVoltage);
}

} // namespace

CtfValues CtfValuesOfCondition(const AppSettings& app, double aperture)
{
    CtfValues v;
    v.aberr.df = app.tem.defocus;
    v.aberr.Cs = app.tem.cs;
    v.aberr.Cc = app.tem.cc;
    ConditionConstants(app.tem, v.imaging);
    v.imaging.phasePlatePhase = app.phasePlatePhase;
    v.imaging.phasePlateFringe = app.phasePlateFringe;
    v.imaging.phasePlateRadius = app.phasePlateRadius;
    v.imaging.phasePlateFringeFactor = app.phasePlateFringeFactor;
    v.phasePlateOn = app.phasePlateOn;
    // Must follow the copies above, since the coefficients are computed from v.imaging's
    // wavelength, voltage, alpha, spread and chromatic factor.
    CalcCtfCoefficients(v.aberr, v.imaging);
    v.aperture = aperture;
    return v;
}

double InitCtfConditions(AppSettings& app)
{
    const TemCondition& tem = app.tem;
    // Only the constants are set here; chiCoef and the envelope coefficients of app.ctfImaging are
    // left unchanged.
    ConditionConstants(tem, app.ctfImaging);
    app.imageAberrations = ImagingAberrations{};
    app.imageAberrations.df = tem.defocus;
    app.imageAberrations.Cs = tem.cs;
    app.imageAberrations.Cc = tem.cc;
    return tem.objAperture;
}

void CalcCtfCoefficients(const ImagingAberrations& a, ImagingConstants& c)
{
    const double l = c.lambda;
    const double l2 = l * l;
    Set_Chi_Coefficients(a, l, c.chiCoef);
    // Without a wavelength or a voltage there are no envelopes (rather than
    // a division by zero).
    c.spatialCoef = l > 0.0 ? kPi * kPi * c.alpha * c.alpha / l2 : 0.0;
    // When l is 0 but the voltage is not, l2 is 0 and the result is still 0.
    c.temporalCoef = c.voltage != 0.0 ? kPi * kPi * l2 * a.Cc * a.Cc * c.energySpread * c.energySpread /
                                            (c.voltage * c.voltage) / 4.0 * c.chromaticFactor * c.chromaticFactor
                                      : 0.0;
}

std::array<double, 2> CalcCtf(const CtfValues& v, double kx, double ky, double ePlus, double eMinus)
{
    const ImagingAberrations& a = v.aberr;
    const ImagingConstants& c = v.imaging;
    const double* chi = c.chiCoef;
    const double l = c.lambda;
    const double k2 = kx * kx + ky * ky;
    const double k = std::sqrt(k2);
    const double phi = std::atan2(ky, kx);
    // t is the scattering angle k lambda in radians; gradient terms grow with powers of t, phase
    // terms with powers of k through chiCoef.
    const double t = k * l;
    const double t2 = t * t, t3 = t2 * t, t4 = t3 * t, t5 = t4 * t, t6 = t5 * t;
    const double k3 = k2 * k, k4 = k2 * k2, k5 = k4 * k, k6 = k4 * k2, k7 = k6 * k;

    // 1. Isotropic part.
    TermSum even;
    // The isotropic gradient sits in g0 only: it points along k, so it has no second component.
    even.g0 = a.df * t + a.Cs * t3 + a.C5 * t5;
    even.chi = chi[kChiDf] * k2 + chi[kChiCs] * k4 + chi[kChiC5] * k6;

    // 2. Phase plate: nothing inside the radius, the fringe factor times the
    // phase in the fringe zone, the whole phase beyond it.
    const double P = c.phasePlatePhase;
    if (P != 0.0 && v.phasePlateOn) {
        const double r = c.phasePlateRadius, w = c.phasePlateFringe;
        // The radii are in mrad, so 1e-6 r^2/lambda^2 is (r/1000/lambda)^2, the k^2 at which k
        // lambda reaches r; for example, r = 10 and lambda = 0.025 give 0.16, that is k = 0.4
        // 1/angstrom.
        const double inner = 1e-6 * r * r / (l * l);
        const double outer = 1e-6 * (r + w) * (r + w) / (l * l);
        if (k2 >= outer)
            even.chi -= P;
        else if (k2 >= inner)
            even.chi -= c.phasePlateFringeFactor * P;
    }

    // 3. Even terms.
    even.Add(2.0 * (phi - a.A2az), a.A2 * t, a.A2 * t, chi[kChiA2] * k2);
    even.Add(4.0 * (phi - a.A4az), a.A4 * t3, a.A4 * t3, chi[kChiA4] * k4);
    even.Add(6.0 * (phi - a.A6az), a.A6 * t5, a.A6 * t5, chi[kChiA6] * k6);
    // For several terms c' differs from c by a fixed factor (here one half), so the second
    // gradient component is not simply c sin psi.
    even.Add(2.0 * (phi - a.S3az), a.S3 * t3, a.S3 * t3 / 2.0, chi[kChiS3] * k4);

    // 4. Odd terms.
    TermSum odd;
    odd.Add(3.0 * (phi - a.A3az), a.A3 * t2, a.A3 * t2, chi[kChiA3] * k3);
    odd.Add(5.0 * (phi - a.A5az), a.A5 * t4, a.A5 * t4, chi[kChiA5] * k5);
    odd.Add(phi - a.B2az, a.B2 * t2, a.B2 * t2 / 3.0, chi[kChiB2] * k3);
    odd.Add(3.0 * (phi - a.D4az), a.D4 * t4, 0.6 * a.D4 * t4, chi[kChiD4] * k5);
    odd.Add(phi - a.B4az, a.B4 * t4, a.B4 * t4 / 5.0, chi[kChiB4] * k5);
    odd.Add(3.0 * (phi - a.T6az), a.T6 * t6, 0.42857142857142855 * a.T6 * t6, chi[kChiT6] * k7);

    // 5. Spatial envelopes of the sum and the difference of the gradients.
    const double d0 = even.g0 - odd.g0, d1 = even.g1 - odd.g1;
    // d and s are the differences and sums of the two families' gradients; they enter the
    // envelopes squared, so their sign does not matter.
    const double s0 = even.g0 + odd.g0, s1 = even.g1 + odd.g1;
    const double sMinus = std::exp(-c.spatialCoef * (d0 * d0 + d1 * d1));
    const double sPlus = std::exp(-c.spatialCoef * (s0 * s0 + s1 * s1));

    // 6. Combination.
    const double A = 0.5 * std::sin(even.chi) * (ePlus * sMinus + eMinus * sPlus);
    // With no odd terms, equal E+ = E- = E and S- = S+ = S, B is 0 and the result is (E S sin chi,
    // 0).
    const double B = 0.5 * std::cos(even.chi) * (ePlus * sMinus - eMinus * sPlus);
    const double co = std::cos(odd.chi), so = std::sin(odd.chi);
    // (A + iB) rotated by the odd phase: the real part is co A - so B, the imaginary part co B +
    // so A.
    return {co * A - so * B, co * B + so * A};
}

std::array<double, 2> TemporalFactors(const CtfValues& v, double kx, double ky)
{
    const double l = v.imaging.lambda;
    double tx = 0.0, ty = 0.0;
    if (l > 0.0) {
        // Without a wavelength the tilt vector stays 0, which avoids a division by zero, and both
        // factors equal exp(-temporalCoef k^4).
        tx = v.aberr.tilt * std::cos(v.aberr.tiltAz) / l;
        ty = v.aberr.tilt * std::sin(v.aberr.tiltAz) / l;
    }
    const double k2 = kx * kx + ky * ky;
    const double kt = kx * tx + ky * ty;
    // The tilt shifts k^2 one way for E+ and the other way for E-; with k perpendicular to the
    // tilt, kt is 0 and the two factors are equal.
    const double qp = k2 + 2.0 * kt, qm = k2 - 2.0 * kt;
    return {std::exp(-v.imaging.temporalCoef * qp * qp), std::exp(-v.imaging.temporalCoef * qm * qm)};
}

std::array<double, 2> CtfWithTilt(const CtfValues& v, double kx, double ky)
{
    const std::array<double, 2> e = TemporalFactors(v, kx, ky);
    return CalcCtf(v, kx, ky, e[0], e[1]);
}

CtfCurveFrame CurveFrame(int width, int height, double aperture)
{
    CtfCurveFrame f;
    // For W = 700 the frame runs from 100 to 600, so dk = aperture/500.
    f.left = width / 7;
    f.right = 6 * width / 7;
    f.top = height / 7;
    f.bottom = 6 * height / 7;
    f.y0 = (f.top + f.bottom) / 2;
    f.h = (f.bottom - f.top) / 2;
    // With right <= left (width 0), dk stays 0 and ResolutionMarks then returns no marks.
    f.dk = f.right > f.left ? aperture / (f.right - f.left) : 0.0;
    return f;
}

std::vector<std::array<double, 2>> CtfCurve(const CtfValues& v, int count, double dk)
{
    std::vector<std::array<double, 2>> out;
    // A negative count reserves nothing and the loop does not run, so the result is empty.
    out.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        out.push_back(CtfWithTilt(v, i * dk, 0.0));
    return out;
}

std::vector<CtfMark> ResolutionMarks(const CtfCurveFrame& f, double aperture)
{
    std::vector<CtfMark> marks;
    // Without a frequency range there is nothing to mark (and no division
    // by zero).
    if (!(aperture > 0.0) || !std::isfinite(aperture) || !(f.dk > 0.0))
        return marks;
    auto at = [&](double frequency, const std::string& label) {
        const double x = frequency / f.dk;
        // x is clamped before the int conversion so that a very small dk cannot overflow it.
        marks.push_back({f.left + static_cast<int>(std::clamp(x, -1e6, 1e6)), label});
    };
    const double limit = 1.0 / aperture;
    // The limit 1/aperture is in angstrom. For aperture 0.1, the limit is 10 and the marks are d =
    // 20, 18, 16, 14, 12; for aperture 0.5, the limit is 2 and only "1/2" is marked.
    double d = limit < 5.0 ? 2.0 : 20.0;
    const double step = limit < 5.0 ? 0.2 : 2.0;
    // A do-while loop, so the first d is always marked, even when it is not above the limit.
    do {
        at(1.0 / d, "1/" + StrPrintf("%.3g", d));
        d -= step;
    } while (d > limit);
    // These two are appended after the loop whatever the aperture, and may fall outside the frame.
    at(0.2, "1/5");
    at(1.0 / 3.0, "1/3");
    return marks;
}

std::vector<std::size_t> LabelledMarks(const std::vector<CtfMark>& marks,
                                       const std::function<int(const std::string&)>& textWidth, int gap)
{
    std::vector<std::size_t> order(marks.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Stable, so marks at the same x keep their input order and the first one wins.
    std::stable_sort(order.begin(), order.end(), [&marks](std::size_t a, std::size_t b) { return marks[a].x < marks[b].x; });
    std::vector<std::size_t> kept;
    // Half the minimum, so that end + gap cannot overflow before any label has been kept.
    long long end = std::numeric_limits<long long>::min() / 2; // right edge of the last label written
    for (std::size_t i : order) {
        const long long left = static_cast<long long>(marks[i].x) - 5;
        // Marks at x = 100 and 110 with labels 30 wide and gap 4: the first spans 95..125, and the
        // second starts at 105 < 129, so it is skipped.
        if (left < end + gap)
            continue;
        kept.push_back(i);
        end = left + textWidth(marks[i].label);
    }
    return kept;
}

CtfMapGeometry MapGeometry(int width, int height, double aperture)
{
    CtfMapGeometry g;
    // For 600 x 500 the side is trunc(416.67) = 416, left 92 and top 42, and the centre is (300,
    // 250).
    g.side = std::min(static_cast<int>(std::min(width, height) / 1.2), 512);
    g.side = std::max(g.side, 0);
    g.left = (width - g.side) / 2;
    g.top = (height - g.side) / 2;
    g.cx = (g.left + g.left + g.side) / 2;
    g.cy = (g.top + g.top + g.side) / 2;
    // A side of 0 leaves dk at 0 rather than dividing by zero.
    g.dk = g.side > 0 ? 2.0 * aperture / g.side : 0.0;
    return g;
}

int CtfGreyLevel(int mode, double re, double im)
{
    double x = 0.0;
    if (mode == kCtfPowerMap)
        x = 255.0 * (re * re + im * im);
    else if (mode == kCtfRealMap)
        x = 255.0 * re / 2.0 + 127.0;
    else
        x = 255.0 * im / 2.0 + 127.0;
    // A NaN or infinity maps to 0, because a cast from it would be undefined.
    if (!std::isfinite(x))
        return 0;
    x = std::clamp(x, -1e15, 1e15);
    // The clamp keeps the int64 cast defined. Values outside 0..255 wrap rather than saturate: re
    // = 1.2 in real mode gives 280 -> 24, and re = -1.2 gives -26 -> 230.
    return static_cast<int>(static_cast<int64_t>(x) & 0xFF);
}

std::vector<int> CtfMapLevels(const CtfValues& v, int mode, const CtfMapGeometry& g)
{
    const int S = g.side;
    std::vector<int> levels(static_cast<std::size_t>(S) * static_cast<std::size_t>(S), -1);
    // ox and oy equal side/2, so for an even S such as 416, x and y reach only 1..415 and row 0
    // and column 0 keep -1.
    const int ox = g.cx - g.left, oy = g.cy - g.top;
    auto set = [&](int x, int y, const std::array<double, 2>& t) {
        if (x >= 0 && x < S && y >= 0 && y < S)
            levels[static_cast<std::size_t>(y) * S + x] = CtfGreyLevel(mode, t[0], t[1]);
    };
    for (int i = 0; i < S / 2; ++i) {
        for (int j = 0; j < S / 2; ++j) {
            // Each (i, j) in one quadrant also fills its three 90-degree rotations: (a, b), (-a,
            // -b), (-b, a) and (b, -a). Pixels on the axes are written more than once.
            const double a = i * g.dk, b = j * g.dk;
            set(ox + i, oy - j, CtfWithTilt(v, a, b));
            set(ox - i, oy + j, CtfWithTilt(v, -a, -b));
            set(ox - j, oy - i, CtfWithTilt(v, -b, a));
            set(ox + j, oy + i, CtfWithTilt(v, b, -a));
        }
    }
    return levels;
}

std::string CtfText(const CtfValues& v)
{
    const ImagingAberrations& a = v.aberr;
    const ImagingConstants& c = v.imaging;
    std::string s;
    s += StrPrintf("Kv = %.2lf(kV)\r\n", c.voltage / 1000.0);
    // Cs and Cc are held in angstrom; dividing by 1e7 prints them in mm.
    s += StrPrintf("Cs = %.4lf(mm)\r\n", a.Cs / 1e7);
    s += StrPrintf("df = %.2lf(A)\r\n", a.df);
    s += StrPrintf("Cc = %.2lf(mm)\r\n", a.Cc / 1e7);
    s += StrPrintf("de = %.2lf(ev)\r\n", c.energySpread * 2.35 / 1.41421356);
    s += StrPrintf("alp = %.2lf(mrad)\r\n", c.alpha * 1000.0);
    if (a.tilt != 0.0) {
        s += "\r\n";
        s += StrPrintf("Beam Tilt(amp) = %.2lf(mrad)\r\n", a.tilt * 1000.0);
        s += StrPrintf("Beam Tilt(dir) = %.2lf(degree)\r\n", a.tiltAz * 180.0 / 3.14159265);
    }
    // The plate's block only when the plate acts: a stored phase stays
    // non-zero when the plate is switched off.
    if (c.phasePlatePhase != 0.0 && v.phasePlateOn) {
        s += "\r\n";
        s += StrPrintf("Phase shift(+ for carbon hole p.p) = %.2lf(pai)\r\n", c.phasePlatePhase / 3.14159265);
        s += StrPrintf("inner radius = %.2lf(mrad)\r\n", c.phasePlateRadius);
        s += StrPrintf("outer radius = %.2lf(mrad)\r\n", c.phasePlateRadius + c.phasePlateFringe);
        s += StrPrintf("effect between inner and outer = %.2lf\r\n", c.phasePlateFringeFactor);
    }
    // The export samples 2048 points from 0 up to the aperture, independent of any window's width.
    const double dk = v.aperture / kCtfTextSamples;
    s += "\r\n";
    s += StrPrintf("Pixel size = %.6E (k(1/A) / pixel )\t\r\n", dk);
    s += "\r\n";
    s += "Pixels\tCTF Real part\tImaginary part \r\n";
    for (int i = 0; i < kCtfTextSamples; ++i) {
        const double k = i * dk;
        // The same factor is used for E+ and E-, which ignores any beam tilt, unlike the curve
        // drawn by CtfCurve.
        const double e = std::exp(-c.temporalCoef * k * k * k * k);
        const std::array<double, 2> t = CalcCtf(v, k, 0.0, e, e);
        s += StrPrintf("%d\t%.4lf\t    %.4lf\r\n", i, t[0], t[1]);
    }
    return s;
}

bool SaveCtfText(const CtfValues& v, const std::string& path)
{
    return SaveFileReporting(path, CtfText(v), kCtfFileErrorMessage);
}
