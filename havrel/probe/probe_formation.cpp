/*
 * Builds the probe-forming wave in reciprocal space, turns it into the real-space probe intensity,
 * and derives statistics and pictures from that intensity. On the host path BuildWave fills an
 * aperture disc with amp e^(i chi), one transform gives the probe, and the focal spread and the
 * source act as envelopes on the intensity's spectrum. On the device path the defocus passes from
 * Focal_Series_Passes are summed by weight, and the source is then applied as a Gaussian damping.
 * Both paths end in Calc_Beam_Statistics, and Sized must hold first. The remaining functions map
 * slice buffers to a picture and blur images with a periodic Gaussian.
 */
#include "havrel/probe/probe_formation.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "havrel/core/message_sink.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/gpu_dft.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/potential_wrappers.h"
#include "havrel/gpu/stem_probe_wrappers.h"
#include "havrel/probe/illumination.h"
#include "havrel/probe/probe_optics.h"

namespace {

// The signed frequency (or offset) of array index m of an n-point axis.
inline int Fq(int m, int n) { return m - 2 * (m & (n / 2)); }

inline uint8_t Grey(double v)
{
    // The negated test also sends NaN to 0. Values are truncated, not rounded, so 254.9 gives 254.
    if (!(v > 0.0))
        return 0;
    if (v >= 255.0)
        return 255;
    return static_cast<uint8_t>(static_cast<int>(v));
}

// A pixel of a DIB by stored row (rows counted from the start of the bits).
inline uint8_t& StoredPixel(CDIB& dib, int row, int col)
{
    return dib.GetBits()[static_cast<size_t>(row) * static_cast<size_t>(dib.Stride()) + static_cast<size_t>(col)];
}

// The grey level of intensity v under the panel's scaling; false for a
// scaling that leaves the pixel as it is.
struct GreyScale {
    double lin = 0.0, sq = 0.0, qu = 0.0;
    // With m <= 0 the factors stay 0, so every level is 0. For m = 100, linear scaling maps v = 50
    // to 127.5, which truncates to 127; square-root scaling maps it to 25.5 * 7.07 = 180. Negative
    // v counts as 0.
    explicit GreyScale(double m)
    {
        if (m > 0.0) {
            lin = 255.0 / m;
            sq = 255.0 / std::sqrt(m);
            qu = 255.0 / std::pow(m, 0.25);
        }
    }
    bool Level(int scaling, float v, uint8_t& out) const
    {
        const double x = v > 0.0f ? static_cast<double>(v) : 0.0;
        switch (scaling) {
        case kScalingLinear: out = Grey(lin * x); return true;
        case kScalingSqrt: out = Grey(sq * std::sqrt(x)); return true;
        case kScalingFourthRoot: out = Grey(qu * std::pow(x, 0.25)); return true;
        default: return false;
        }
    }
};

template <class Phase>
void BuildWave(const ProbeParameters& p, BeamArrays& a, Phase phase)
{
    const int n = p.m_n;
    const int h = n / 2;
    const float lambda = p.m_lambda;
    const float dk = p.m_dk;
    // ap is the aperture edge in 1/A and r2 its radius squared in grid pixels. For example, alpha
    // 20, lambda 0.025 and dk 0.05 give ap 0.8 and r2 = 0.64 / 0.0025 = 256, a radius of 16
    // pixels. The tilt shifts only the disc centre, by whole pixels truncated toward zero. The
    // phase is still taken at the unshifted (kx, ky).
    const float ap = (p.m_alpha / 1000.0f) / lambda;
    const int r2 = Round_To_Int(ap * ap / (dk * dk));
    const int sx = static_cast<int>((p.m_tiltX / 1000.0f) / lambda / dk);
    const int sy = static_cast<int>((p.m_tiltY / 1000.0f) / lambda / dk);
    const float amp = Beam_Amplitude(p);
    CDIB& dib = a.m_dibAperture;
    const bool draw = dib.Width() == n && dib.Height() == n;
    for (int j = 0; j < n; ++j) {
        // Fq turns j into a signed frequency: with n = 8, j = 5 gives 5 - 2*(5 & 4) = -3 and j = 3
        // gives 3. It tests only bit n/2, which matches the signed range for a power-of-two n.
        const int jq = Fq(j, n);
        for (int i = 0; i < n; ++i) {
            const int iq = Fq(i, n);
            const size_t idx = static_cast<size_t>(j) * static_cast<size_t>(n) + static_cast<size_t>(i);
            const int dx = iq - sx, dy = jq - sy;
            uint8_t grey = 0;
            if (dy * dy + dx * dx < r2) {
                const float kx = static_cast<float>(iq) * dk;
                const float ky = static_cast<float>(jq) * dk;
                const float chi = phase(kx, ky, kx * kx + ky * ky);
                a.m_waveRe[idx] = amp * std::cos(chi);
                a.m_waveIm[idx] = amp * std::sin(chi);
                // Re/amp lies in [-1, 1], so grey runs from 0 to 254, with 127 for a zero real
                // part. amp is never 0, because Beam_Amplitude returns 1 then.
                grey = Grey(static_cast<int>(a.m_waveRe[idx] * 127.0f / amp) + 127);
            } else {
                a.m_waveRe[idx] = 0.0f;
                a.m_waveIm[idx] = 0.0f;
            }
            // The aperture picture is drawn only when it is n x n. h + jq puts frequency 0 in the
            // middle row and column.
            if (draw)
                StoredPixel(dib, h + jq, h + iq) = grey;
        }
    }
}

bool Sized(const ProbeParameters& p, const BeamArrays& a)
{
    const size_t nn = static_cast<size_t>(p.m_n) * static_cast<size_t>(p.m_n);
    return p.m_n >= 2 && a.m_waveRe.size() == nn && a.m_waveIm.size() == nn &&
           a.m_lineProfile.size() == static_cast<size_t>(p.m_n);
}

// A fraction's diameter from the enclosed current E (E[m] within radius m).
float Diameter(const std::vector<double>& e, double target, float pixel)
{
    const int h = static_cast<int>(e.size());
    int m = 0;
    // For example, e = {0.2, 0.4, 0.7} with target 0.5 stops at m = 2, so r = 1 + 0.1/0.3 = 1.33
    // and the diameter is 2.67 pixels.
    while (m < h && !(e[static_cast<size_t>(m)] > target))
        ++m;
    if (m == h)  // never reached within N/2: the last radius
        return static_cast<float>(h - 1) * pixel * 2.0f;
    if (m == 0)  // the centre pixel alone holds it
        return 0.0f;
    const double lo = e[static_cast<size_t>(m - 1)], hi = e[static_cast<size_t>(m)];
    const double r = (m - 1) + (target - lo) / (hi - lo);
    return static_cast<float>(r) * pixel * 2.0f;
}

} // namespace

float Beam_Amplitude(const ProbeParameters& p)
{
    float solid = p.m_pi * p.m_alpha * p.m_alpha * 1e-6f;
    if (solid == 0.0f)
        solid = 1.0f;
    const float current = static_cast<float>(static_cast<double>(p.m_brightness * p.m_pi * p.m_pi * p.m_alpha *
                                                                 p.m_alpha) *
                                             0.36 * static_cast<double>(p.m_sourceFwhm) *
                                             static_cast<double>(p.m_sourceFwhm) * 1e-13);
    const float nf = static_cast<float>(p.m_n);
    // A zero brightness or source size makes the current, and with it a, equal to 0. a is then set
    // to 1, which keeps BuildWave's division by amp finite.
    float a = std::sqrt(p.m_dk * p.m_dk * p.m_lambda * p.m_lambda * current / solid) / std::sqrt(nf * nf);
    if (a == 0.0f)
        a = 1.0f;
    return a;
}

void Build_Beam_Wave(ProbeParameters& p, BeamArrays& a)
{
    // The flags are refreshed even when the arrays have the wrong size.
    Update_Aberration_Flags(p);
    if (!Sized(p, a))
        return;
    BuildWave(p, a, [&p](float kx, float ky, float k2) { return Calc_Aberration_Phase(p, kx, ky, k2); });
}

void Build_Beam_Wave_Df(const ProbeParameters& p, BeamArrays& a, float df)
{
    // Unlike Build_Beam_Wave, this leaves the flags as they are: the caller must already have run
    // Update_Aberration_Flags, as Calc_Beam_Profile_GPU does.
    if (!Sized(p, a))
        return;
    BuildWave(p, a,
              [&p, df](float kx, float ky, float k2) { return Calc_Aberration_Phase_Df(p, kx, ky, k2, df); });
}

float Focal_Spread(const ProbeParameters& p, const BeamPanelChoices& c, bool gpuPath)
{
    // 2.35 is the FWHM-to-sigma ratio of a Gaussian. The GPU path adds 0.001, which keeps d above
    // 0 when Cc or dE is 0, since Focal_Series_Passes divides by d.
    double d = static_cast<double>(p.m_Cc) * 1.41421356 *
               ((static_cast<double>(p.m_dE) / static_cast<double>(p.m_voltage)) / 2.35);
    if (gpuPath)
        d += 0.001;
    if (c.relativisticSpread) {
        const double v = p.m_voltage;
        // 511000 is the electron rest energy in volts. At 200 kV the factor is 1.391 / 1.196 =
        // 1.164.
        d = d * (1.0 + v / 511000.0) / (1.0 + v / 1.022e6);
    }
    return static_cast<float>(d);
}

std::vector<FocalPass> Focal_Series_Passes(const ProbeParameters& p, const BeamPanelChoices& c)
{
    // The nodes run from 0 to 3d in n steps, each taken at +f and -f. That gives 2(n+1) passes,
    // and the centre appears twice, so its two half weights add up to a full one. For n = 1, each
    // centre pass weighs 1.5/sqrt(pi) = 0.846 and each outer pass 3e^-9/sqrt(pi) = 0.0002.
    const int n = std::clamp(p.m_ccSteps, 1, 50);
    const float d = Focal_Spread(p, c, true);
    const float c0 = 1.0f / (d * std::sqrt(3.141592f));
    const float s = 3.0f * d / static_cast<float>(n);
    std::vector<FocalPass> passes;
    double sum = 0.0;
    for (int i = 0; i <= n; ++i) {
        const float f = s * static_cast<float>(i);
        const float g = std::exp(-f * f / (d * d));
        const float w = i == 0 ? (s / 2.0f) * g * c0 : s * g * c0;
        passes.push_back({f, w});
        passes.push_back({-f, w});
        sum += 2.0 * static_cast<double>(w);
    }
    // The trapezoid weights add up to 1.69 for one step and 1.025 for two:
    // normalised, the series carries exactly the current.
    for (FocalPass& pass : passes)
        pass.weight = static_cast<float>(static_cast<double>(pass.weight) / sum);
    return passes;
}

void Calc_Complex_Cross_Section(const ProbeParameters& p, BeamArrays& a)
{
    if (!Sized(p, a))
        return;
    // Row 0 is swapped half for half so that its centre lands at index h. Both paths call this
    // after transforming to real space.
    const int h = p.m_n / 2;
    for (int k = 0; k < h; ++k) {
        const size_t c = static_cast<size_t>(k), m = static_cast<size_t>(h + k);
        a.m_ampProfile[m] = std::hypot(a.m_waveRe[c], a.m_waveIm[c]);
        a.m_phaseProfile[m] = std::atan2(a.m_waveIm[c], a.m_waveRe[c]);
        a.m_ampProfile[c] = std::hypot(a.m_waveRe[m], a.m_waveIm[m]);
        a.m_phaseProfile[c] = std::atan2(a.m_waveIm[m], a.m_waveRe[m]);
    }
}

void Calc_Beam_Statistics(const ProbeParameters& p, const std::vector<float>& P, float roundUp,
                          const BeamPanelChoices& c, BeamArrays& a, BeamStatistics& s)
{
    const int n = p.m_n;
    const int h = n / 2;
    const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
    // P is unshifted, with the probe centre at index 0, and Fq gives each pixel its signed offset
    // from that centre.
    if (n < 2 || P.size() != nn || !Sized(p, a))
        return;
    auto at = [&](int j, int i) { return P[static_cast<size_t>(j) * static_cast<size_t>(n) + static_cast<size_t>(i)]; };

    // 1. Total and maximum inside r < N/2.
    double total = 0.0;
    float maxP = 0.0f;
    std::vector<double> enclosed(static_cast<size_t>(h), 0.0);
    for (int j = 0; j < n; ++j) {
        const int jq = Fq(j, n);
        for (int i = 0; i < n; ++i) {
            const int iq = Fq(i, n);
            const float r = std::sqrt(static_cast<float>(iq * iq + jq * jq));
            const float v = at(j, i);
            if (r < static_cast<float>(h)) {
                total += v;
                maxP = std::max(maxP, v);
            }
            // A roundUp close to 1 turns the cast into a ceiling: r = 1.414 goes to bin 2 and r =
            // 1 stays in bin 1. After the running sum, bin m therefore holds the current within
            // radius m.
            const int bin = static_cast<int>(r + roundUp);
            if (bin < h)
                enclosed[static_cast<size_t>(bin)] += v;
        }
    }

    // 2. FWHM along the first row.
    const float p0 = P[0];
    // For example, p0 = 1, P[2] = 0.6 and P[3] = 0.3 stop at i = 3, giving a half width of 2.33
    // pixels and a FWHM of 4.67. If no point drops below half, m_fwhm keeps its old value.
    for (int i = 1; i < h; ++i) {
        if (P[static_cast<size_t>(i)] < p0 / 2.0f) {
            const float lo = P[static_cast<size_t>(i - 1)], hi = P[static_cast<size_t>(i)];
            s.m_fwhm = (static_cast<float>(i - 1) + (p0 / 2.0f - lo) / (hi - lo)) * p.m_pixel * 2.0f;
            break;
        }
    }

    // 4. The first row with the probe in the middle.
    for (int k = 0; k < h; ++k) {
        a.m_lineProfile[static_cast<size_t>(k)] = P[static_cast<size_t>(h + k)];
        a.m_lineProfile[static_cast<size_t>(h + k)] = P[static_cast<size_t>(k)];
    }

    // 5. Radial profile of one quadrant (row 0 left out), maximum 1.
    std::vector<double> radial(static_cast<size_t>(h), 0.0);
    // Bins round to the nearest radius. Column 0 is counted but row 0 is not, and the same
    // normalised values fill both halves.
    for (int col = 0; col < h; ++col)
        for (int row = 1; row < h; ++row) {
            const int bin = static_cast<int>(std::sqrt(static_cast<float>(col * col + row * row)) + 0.5f);
            if (bin < h)
                radial[static_cast<size_t>(bin)] += at(row, col);
        }
    const double radialMax = *std::max_element(radial.begin(), radial.end());
    for (int k = 0; k < h; ++k) {
        const float v = radialMax > 0.0 ? static_cast<float>(radial[static_cast<size_t>(k)] / radialMax) : 0.0f;
        a.m_radialProfile[static_cast<size_t>(k)] = v;
        a.m_radialProfile[static_cast<size_t>(h + k)] = v;
    }

    // 6, 7. Enclosed current within radius m, and the diameters.
    for (int m = 1; m < h; ++m)
        enclosed[static_cast<size_t>(m)] += enclosed[static_cast<size_t>(m - 1)];
    // Pixels with h-1 < r < h count in total but in no enclosed bin, so a high fraction may never
    // be reached, and Diameter then returns the last radius.
    s.m_d50 = Diameter(enclosed, 0.5 * total, p.m_pixel);
    s.m_d75 = Diameter(enclosed, 0.75 * total, p.m_pixel);
    s.m_d90 = Diameter(enclosed, 0.9 * total, p.m_pixel);
    s.m_d59 = Diameter(enclosed, 0.59 * total, p.m_pixel);
    s.m_d95 = Diameter(enclosed, 0.95 * total, p.m_pixel);
    s.m_totalCurrent = static_cast<float>(total);

    // 8. The probe plane, centre in the middle.
    CDIB& dib = a.m_dibProbe;
    if (dib.Width() != n || dib.Height() != n)
        return;
    // (j + h) % n moves the centre from index 0 to the middle. An unknown scaling leaves the old
    // pixels in place.
    const GreyScale scale(maxP);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            uint8_t g = 0;
            if (scale.Level(c.scaling, at(j, i), g))
                StoredPixel(dib, (j + h) % n, (i + h) % n) = g;
        }
}

float Source_Damping_Coefficient(const ProbeParameters& p)
{
    // Since 0.36 = 2 x 0.18, this gives exp(-2 pi^2 sigma^2 k^2) for sigma^2 = 0.18 FWHM^2 at k =
    // q dk, once callers multiply it by q^2 in pixels.
    return -p.m_pi * p.m_pi * 0.36f * p.m_sourceFwhm * p.m_sourceFwhm * p.m_dk * p.m_dk;
}

bool Calc_Beam_Profile_CPU(ProbeParameters& p, BeamArrays& a, BeamStatistics& s, const BeamPanelChoices& c,
                           GpuDeviceTable& table, std::vector<float>* intensity)
{
    if (!Sized(p, a))
        return false;
    const int n = p.m_n;
    const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
    // There is no 0.001 here: a zero d only makes the envelope exp(0) = 1.
    const float d = Focal_Spread(p, c, false);

    // The real-space probe.
    if (!Fft_2D_Float(table, a.m_waveRe.data(), a.m_waveIm.data(), n, n, 0))
        return false;
    // From here on the wave arrays hold the real-space wave, which Calc_Complex_Cross_Section
    // reads below.
    std::vector<float> P(nn), im(nn, 0.0f);
    for (size_t i = 0; i < nn; ++i)
        P[i] = a.m_waveRe[i] * a.m_waveRe[i] + a.m_waveIm[i] * a.m_waveIm[i];

    // The focal spread as an envelope, and the source, on its spectrum.
    if (!Fft_2D_Float(table, P.data(), im.data(), n, n, 1))
        return false;
    const float dk = p.m_dk, lambda = p.m_lambda;
    // ct q^4 with q = k/dk gives exp(-(pi lambda d/2)^2 k^4). Both parts of the spectrum get the
    // same real factor, and with sourceFwhm 0, cs is 0 anyway.
    const float ct = dk * dk * dk * dk * (-p.m_pi * p.m_pi * lambda * lambda * d * d / 4.0f);
    const float cs = Source_Damping_Coefficient(p);
    for (int j = 0; j < n; ++j) {
        const int jq = Fq(j, n);
        for (int i = 0; i < n; ++i) {
            const int iq = Fq(i, n);
            const float q2 = static_cast<float>(iq * iq + jq * jq);
            const float e = p.m_sourceFwhm == 0.0f ? std::exp(ct * q2 * q2) : std::exp(ct * q2 * q2 + cs * q2);
            const size_t idx = static_cast<size_t>(j) * static_cast<size_t>(n) + static_cast<size_t>(i);
            P[idx] *= e;
            im[idx] *= e;
        }
    }
    if (!Fft_2D_Float(table, P.data(), im.data(), n, n, 0))
        return false;

    Calc_Complex_Cross_Section(p, a);
    // P is moved out only after the statistics, because they read it.
    Calc_Beam_Statistics(p, P, 0.9999f, c, a, s);
    if (intensity)
        *intensity = std::move(P);
    return true;
}

bool Calc_Beam_Profile_GPU(ProbeParameters& p, BeamArrays& a, BeamStatistics& s, const BeamPanelChoices& c,
                           GpuDeviceTable& table, std::vector<float>* intensity)
{
    if (!Sized(p, a))
        return false;
    const int n = p.m_n;
    const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
    if (!IsFftSizeSupported(n)) {
        AfxMessageBox(kFftSizeMessage);
        return false;
    }
    // The flags first: the device record carries them.
    Update_Aberration_Flags(p);

    gpuError_t error = gpuSuccess;
    auto fail = [&error](gpuError_t e) {
        // A failure reported as gpuSuccess is recorded as a launch failure, so ReportGpuFailure
        // never receives success.
        error = e == gpuSuccess ? gpuErrorLaunchFailure : e;
        return false;
    };
    auto run = [&]() -> bool {
        if (!Init_Gpu_Fft_Plans(n, n, table))
            return fail(gpuErrorMemoryAllocation);
        GpuFftPlan* plan = table.CurrentFftPlan();
        if (!plan)
            return fail(gpuErrorInvalidDevice);
        DeviceArray<float> acc(nn), re(nn), im(nn);
        DeviceArray<Abr_IL> record(1);
        for (gpuError_t e : {acc.error(), re.error(), im.error(), record.error()})
            if (e != gpuSuccess)
                return fail(e);
        // The accumulator starts at zero because every pass adds into it.
        if (gpuError_t e = gpuMemset(acc.get(), 0, nn * sizeof(float)); e != gpuSuccess)
            return fail(e);
        if (gpuError_t e = record.Upload(&p.m_abr, 1); e != gpuSuccess)
            return fail(e);

        const float dk = p.m_dk, lambda = p.m_lambda;
        const float ap = (p.m_alpha / 1000.0f) / lambda;
        // The aperture and tilt are computed as in BuildWave, so the device passes match the
        // centre pass built on the host.
        const float r2 = static_cast<float>(Round_To_Int(ap * ap / (dk * dk)));
        const int sx = static_cast<int>((p.m_tiltX / 1000.0f) / lambda / dk);
        const int sy = static_cast<int>((p.m_tiltY / 1000.0f) / lambda / dk);
        const float amp = Beam_Amplitude(p);

        const std::vector<FocalPass> passes = Focal_Series_Passes(p, c);
        for (size_t k = 0; k < passes.size(); ++k) {
            const FocalPass& pass = passes[k];
            // Pass 0 is built on the host, which draws the aperture and fills the host arrays.
            // Every later pass, including the second one at offset 0, is built on the device with
            // the extra defocus given as offset pi lambda, as in Calc_Aberration_Phase_Df.
            if (k == 0) {
                // The centre node's wave on the host: it draws the aperture.
                Build_Beam_Wave_Df(p, a, pass.offset);
                if (gpuError_t e = re.Upload(a.m_waveRe.data(), nn); e != gpuSuccess)
                    return fail(e);
                if (gpuError_t e = im.Upload(a.m_waveIm.data(), nn); e != gpuSuccess)
                    return fail(e);
            } else if (!Launch_Cuda_Set_IL_abr(re.get(), im.get(), record.get(), pass.offset * p.m_pi * lambda, dk,
                                               r2, amp, n, sx, sy)) {
                return fail(gpuErrorLaunchFailure);
            }
            if (!Gpu_Fft_2D_Inverse(re.get(), im.get(), n, 0, *plan))
                return fail(gpuErrorLaunchFailure);
            if (!Launch_Cuda_Sum_Cc_Beam(acc.get(), re.get(), im.get(), pass.weight, n))
                return fail(gpuErrorLaunchFailure);
            // The host arrays receive only pass 0's real-space wave, and the cross section is
            // taken from it.
            if (k == 0) {
                if (gpuError_t e = re.Download(a.m_waveRe.data(), nn); e != gpuSuccess)
                    return fail(e);
                if (gpuError_t e = im.Download(a.m_waveIm.data(), nn); e != gpuSuccess)
                    return fail(e);
                Calc_Complex_Cross_Section(p, a);
            }
        }

        // The source size: the intensity convolved with a Gaussian.
        if (p.m_sourceFwhm != 0.0f) {
            // im is zeroed so that acc is transformed as a real image. No focal envelope follows,
            // because the passes already carry the focal spread.
            if (gpuError_t e = gpuMemset(im.get(), 0, nn * sizeof(float)); e != gpuSuccess)
                return fail(e);
            if (!Gpu_Fft_2D_Forward(acc.get(), im.get(), n, 0, *plan) ||
                !Launch_Cuda_exp_dump(acc.get(), im.get(), Source_Damping_Coefficient(p), n) ||
                !Gpu_Fft_2D_Inverse(acc.get(), im.get(), n, 0, *plan))
                return fail(gpuErrorLaunchFailure);
        }
        std::vector<float> P(nn);
        if (gpuError_t e = acc.Download(P.data(), nn); e != gpuSuccess)
            return fail(e);
        Calc_Beam_Statistics(p, P, 0.99999f, c, a, s);
        if (intensity)
            *intensity = std::move(P);
        return true;
    };
    if (run())
        return true;
    ReportGpuFailure(error);
    return false;
}

bool Calc_Beam(ProbeParameters& p, BeamArrays& a, BeamStatistics& s, const BeamPanelChoices& c,
               GpuDeviceTable& table)
{
    if (!Realloc_Beam_Arrays(a, p)) {
        AfxMessageBox("32 bit OS cannot allocate enough Momory.");
        return false;
    }
    bool ok = false;
    // A nonzero m_ccSteps selects the device focal series. Otherwise one wave is built and the
    // focal spread acts as a host envelope. Calc_Probe_Current runs even after a failure.
    if (p.m_ccSteps != 0) {
        ok = Calc_Beam_Profile_GPU(p, a, s, c, table);
    } else {
        Build_Beam_Wave(p, a);
        ok = Calc_Beam_Profile_CPU(p, a, s, c, table);
    }
    Calc_Probe_Current(p);
    return ok;
}

int Slice_Source_Index(int r, int c, int n, float px, float py, float m, float x0, float y0)
{
    // m is the coarser pixel. With px = py both factors are 1, so the source is the same pixel
    // moved by round(x0/px, y0/py). For n = 8, px = 0.2, py = 0.1, r = c = 0 and no shift: sr = -2
    // + 4 = 2, sc = -1 + 4 = 3, index 19.
    const float f = px * py / (m * m);
    const float h = static_cast<float>(n / 2);
    int sc = Round_To_Int(f * (py / m) * (static_cast<float>(c) - h) + x0 / px) + n / 2;
    int sr = Round_To_Int(f * (px / m) * (static_cast<float>(r) - h) + y0 / py) + n / 2;
    // Any shift, however many periods, wraps into the grid.
    sc = ((sc % n) + n) % n;
    sr = ((sr % n) + n) % n;
    return sr * n + sc;
}

bool Map_Intensity_To_Display(ProbeParameters& p, BeamArrays& a, const float* buffer, float px, float py, int n,
                              const BeamPanelChoices& c, SliceMapping& mapping)
{
    if (!buffer || n < 1)
        return false;
    CDIB& dib = a.m_dibSlice;
    if ((dib.Width() != n || dib.Height() != n) && !dib.Create(n, n))
        return false;
    const float m = std::max(px, py);
    // p.m_pixel is overwritten as a side effect.
    p.m_pixel = m;
    const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
    float maxV = 0.0f;
    for (size_t i = 0; i < nn; ++i)
        maxV = std::max(maxV, buffer[i]);
    mapping.lastMappedMax = maxV;
    double shownMax = maxV;
    // With imaxLock set, greys use the maximum stored by an earlier unlocked call, which keeps the
    // brightness fixed across buffers. lastMappedMax always holds this buffer's own maximum.
    if (!mapping.imaxLock)
        mapping.lockedMax = maxV;
    else
        shownMax = mapping.lockedMax;
    const GreyScale scale(shownMax);
    for (int r = 0; r < n; ++r)
        for (int col = 0; col < n; ++col) {
            const int src = Slice_Source_Index(r, col, n, px, py, m, mapping.entranceX, mapping.entranceY);
            uint8_t g = 0;
            if (scale.Level(c.scaling, buffer[src], g))
                StoredPixel(dib, r, col) = g;
        }
    // The middle row of the buffer.
    const int count = std::min(n, static_cast<int>(a.m_lineProfile.size()));
    for (int k = 0; k < count; ++k)
        a.m_lineProfile[static_cast<size_t>(k)] = buffer[static_cast<size_t>(n) * static_cast<size_t>(n / 2) +
                                                         static_cast<size_t>(k)];
    return true;
}

std::vector<float> Resample_Slice_Raw(const float* buffer, float px, float py, int n, float x0, float y0)
{
    std::vector<float> out;
    if (!buffer || n < 1)
        return out;
    // This uses the same mapping as the display but copies raw values. A null buffer or n < 1
    // gives an empty result.
    const float m = std::max(px, py);
    out.resize(static_cast<size_t>(n) * static_cast<size_t>(n));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            out[static_cast<size_t>(r) * static_cast<size_t>(n) + static_cast<size_t>(c)] =
                buffer[Slice_Source_Index(r, c, n, px, py, m, x0, y0)];
    return out;
}

namespace {

// The periodic, normalised Gaussian weights of one axis of n points with
// pixel size `pixel`: w[d] for the offset d (taken as d or d - n, whichever
// lies in [-n/2, n/2]) proportional to exp(-x^2 / (2 s2)). Weights below
// 1e-15 of the centre are dropped before the normalisation, so that the
// kept ones sum to 1. Returns the kept (offset, weight) pairs.
std::vector<std::pair<int, double>> PeriodicGaussianWeights(int n, double pixel, double s2)
{
    std::vector<std::pair<int, double>> w;
    double sum = 0.0;
    for (int d = 0; d < n; ++d) {
        // For n = 4, pixel 1, s2 = 0.5: offsets 0, 1, 2, 3 lie at x = 0, 1, 2, -1, weigh 1, 0.368,
        // 0.018, 0.368, and normalise to 0.570, 0.210, 0.010, 0.210. An s2 <= 0 keeps offset 0
        // alone.
        const double x = (d <= n / 2 ? d : d - n) * pixel;
        const double v = s2 > 0.0 ? std::exp(-x * x / (2.0 * s2)) : (d == 0 ? 1.0 : 0.0);
        // The centre weighs exp(0) = 1, so this absolute test is the relative cut. The negated
        // form also drops NaN.
        if (!(v >= 1e-15))
            continue;
        w.emplace_back(d, v);
        sum += v;
    }
    for (auto& e : w)
        e.second /= sum;
    return w;
}

} // namespace

bool Gaussian_Blur_DFT(float* image, float px, float py, int nx, int ny, float sourceFwhm)
{
    if (!image || nx < 1 || ny < 1)
        return false;
    // The source image: a Gaussian of variance 0.18 FWHM^2 on each axis
    // (its transform is exp(-0.36 pi^2 FWHM^2 k^2)). The convolution is done
    // in real space with non-negative weights, one axis after the other,
    // periodic at the edges: a non-negative image stays non-negative and its
    // sum is kept.
    const double s2 = 0.18 * static_cast<double>(sourceFwhm) * static_cast<double>(sourceFwhm);
    const std::vector<std::pair<int, double>> wx = PeriodicGaussianWeights(nx, px, s2);
    const std::vector<std::pair<int, double>> wy = PeriodicGaussianWeights(ny, py, s2);
    const std::size_t w = static_cast<std::size_t>(nx);
    const std::size_t count = w * static_cast<std::size_t>(ny);
    std::vector<double> rows(count, 0.0);
    // The row pass scatters each pixel to i + d. Since d < nx, one subtraction wraps it, and zero
    // pixels add nothing, so they are skipped.
    for (int j = 0; j < ny; ++j) {
        const float* in = image + static_cast<std::size_t>(j) * w;
        double* out = rows.data() + static_cast<std::size_t>(j) * w;
        for (int i = 0; i < nx; ++i) {
            const double v = in[i];
            if (v == 0.0)
                continue;
            for (const auto& [d, g] : wx) {
                const int t = i + d < nx ? i + d : i + d - nx;
                out[t] += v * g;
            }
        }
    }
    std::vector<double> cols(count, 0.0);
    // The column pass scatters whole rows at once. Sums stay in double and are rounded to float
    // only when written back.
    for (int j = 0; j < ny; ++j) {
        const double* in = rows.data() + static_cast<std::size_t>(j) * w;
        for (const auto& [d, g] : wy) {
            const int t = j + d < ny ? j + d : j + d - ny;
            double* out = cols.data() + static_cast<std::size_t>(t) * w;
            for (int i = 0; i < nx; ++i)
                out[i] += in[i] * g;
        }
    }
    for (std::size_t i = 0; i < count; ++i)
        image[i] = static_cast<float>(cols[i]);
    return true;
}
