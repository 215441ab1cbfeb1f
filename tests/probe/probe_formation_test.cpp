// The focused probe and its measures against closed forms: the Airy probe
// of a round aperture, the enclosed current 1 - J0^2 - J1^2, current
// conservation over the focal series, the source blur as a direct
// convolution, and the two chromatic paths against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "havrel/core/havrel_app.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/stem_probe_wrappers.h"
#include "havrel/probe/probe_formation.h"
#include "havrel/probe/probe_optics.h"
#include "recording_message_sink.h"
#include "tests/gpu/runtime/emulated_devices.h"

using orvane_test::EmulatedDevices;

namespace {

class ProbeFormation : public ::testing::Test {
protected:
    ProbeFormation()
    {
        BuildGpuDeviceTable(app, 1);
        SetHavrelApp(&app);
    }
    ~ProbeFormation() override
    {
        SetHavrelApp(nullptr);
        ReleaseGpuDeviceTable(app);
    }
    EmulatedDevices devices{1};
    CHavrelApp app;
};

// 200 kV optics on an n x n grid of `pixel` A; no source, no spread.
ProbeParameters Optics(int n, float pixel, float alpha, float csMm = 0.0f, float df = 0.0f)
{
    ProbeParameters p;
    p.m_voltage = 200000.0f;
    p.m_lambda = Calc_Electron_Wavelength(p);
    p.m_n = n;
    p.m_alpha = alpha;
    p.m_Cs = csMm * 1e7f;
    p.m_df = df;
    p.m_ppRadius = 0.0;
    p.m_sourceFwhm = 0.0f;
    p.m_Cc = 0.0f;
    p.m_dE = 0.0f;
    Set_Pixel_Size(p, pixel);
    Reduce_Aberration_Coefficients(p);
    return p;
}

struct ProbeRun {
    bool ok = false;
    std::vector<float> P;
    BeamStatistics s;
    BeamArrays a;
};

ProbeRun RunProbe(ProbeParameters p, GpuDeviceTable& table, const BeamPanelChoices& c = {})
{
    ProbeRun r;
    EXPECT_TRUE(Realloc_Beam_Arrays(r.a, p));
    if (p.m_ccSteps != 0) {
        r.ok = Calc_Beam_Profile_GPU(p, r.a, r.s, c, table, &r.P);
    } else {
        Build_Beam_Wave(p, r.a);
        r.ok = Calc_Beam_Profile_CPU(p, r.a, r.s, c, table, &r.P);
    }
    return r;
}

double Sum(const std::vector<float>& v)
{
    double s = 0.0;
    for (float x : v)
        s += x;
    return s;
}

// Enclosed fraction of the Airy disc within v = 2 pi alpha r / lambda.
double AiryEnclosed(double v)
{
    const double j0 = std::cyl_bessel_j(0.0, v), j1 = std::cyl_bessel_j(1.0, v);
    return 1.0 - j0 * j0 - j1 * j1;
}

// The v at which the enclosed fraction reaches f of its value at vMax.
double AiryRadiusFor(double f, double vMax)
{
    const double target = f * AiryEnclosed(vMax);
    double lo = 0.0, hi = 6.0;
    for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        (AiryEnclosed(mid) < target ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// Periodic direct convolution with a Gaussian of FWHM d (A) whose spectrum
// is exp(-pi^2 0.36 d^2 k^2), on an nx x ny grid of px x py A.
std::vector<double> ConvolveGaussian(const std::vector<float>& in, int nx, int ny, double px, double py, double d)
{
    const double s2 = 0.18 * d * d;  // 2 pi^2 s^2 = 0.36 pi^2 d^2
    std::vector<double> g(static_cast<size_t>(nx * ny));
    double gs = 0.0;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const double x = (i <= nx / 2 ? i : i - nx) * px, y = (j <= ny / 2 ? j : j - ny) * py;
            g[static_cast<size_t>(j * nx + i)] = std::exp(-(x * x + y * y) / (2.0 * s2));
            gs += g[static_cast<size_t>(j * nx + i)];
        }
    std::vector<double> out(static_cast<size_t>(nx * ny), 0.0);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            double acc = 0.0;
            for (int v = 0; v < ny; ++v)
                for (int u = 0; u < nx; ++u)
                    acc += in[static_cast<size_t>(v * nx + u)] *
                           g[static_cast<size_t>(((j - v + ny) % ny) * nx + (i - u + nx) % nx)];
            out[static_cast<size_t>(j * nx + i)] = acc / gs;
        }
    return out;
}

double MaxAbsDiff(const std::vector<float>& a, const std::vector<double>& b, double scaleA = 1.0)
{
    double m = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        m = std::max(m, std::fabs(a[i] * scaleA - b[i]));
    return m;
}

} // namespace

TEST_F(ProbeFormation, AiryProbeHasTheTextbookWidthZeroAndEnclosedCurrent)
{
    // 200 kV, 20 mrad, no aberration: lambda/alpha = 1.254 A.
    const ProbeParameters p = Optics(1024, 0.02f, 20.0f);
    const ProbeRun r = RunProbe(p, app);
    ASSERT_TRUE(r.ok);
    const double la = p.m_lambda / 0.020;
    EXPECT_NEAR(r.s.m_fwhm, 0.5145 * la, 0.01 * 0.5145 * la);
    EXPECT_NEAR(r.s.m_fwhm, 0.645, 0.007);

    // The first zero along the first row: 0.61 lambda/alpha.
    int zero = 1;
    while (zero + 1 < p.m_n / 2 && r.P[static_cast<size_t>(zero + 1)] < r.P[static_cast<size_t>(zero)])
        ++zero;
    EXPECT_NEAR(zero * 0.02, 0.6098 * la, 0.03);
    EXPECT_LT(r.P[static_cast<size_t>(zero)], 2e-3 * r.P[0]);

    // Diameters against 1 - J0^2 - J1^2, normalised as the program
    // normalises them: to the current inside r < N/2.
    const double vMax = 2.0 * M_PI * 0.020 * (p.m_n / 2 * 0.02) / p.m_lambda;
    auto expected = [&](double f) { return 2.0 * AiryRadiusFor(f, vMax) * p.m_lambda / (2.0 * M_PI * 0.020); };
    EXPECT_NEAR(r.s.m_d50, expected(0.50), 0.02 * expected(0.50));
    EXPECT_NEAR(r.s.m_d59, expected(0.59), 0.02 * expected(0.59));
    EXPECT_NEAR(r.s.m_d75, expected(0.75), 0.02 * expected(0.75));
    // The textbook values for the whole disc.
    EXPECT_NEAR(r.s.m_d50, 0.535 * la, 0.03 * 0.535 * la);
    EXPECT_NEAR(r.s.m_d59, 0.611 * la, 0.03 * 0.611 * la);
    EXPECT_NEAR(r.s.m_d75, 0.795 * la, 0.03 * 0.795 * la);
    EXPECT_LT(r.s.m_d75, r.s.m_d90);
    EXPECT_LT(r.s.m_d90, r.s.m_d95);
    // Amplitude and phase along the centre row: the Airy amplitude peaks at
    // the middle, the phase is flat (0) there.
    EXPECT_NEAR(r.a.m_ampProfile[512], std::sqrt(r.P[0]), 1e-3 * std::sqrt(r.P[0]));
    EXPECT_NEAR(r.a.m_phaseProfile[512], 0.0f, 1e-5);
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
}

TEST_F(ProbeFormation, TheFocalSeriesCarriesTheCurrentForEveryNumberOfSteps)
{
    ProbeParameters p = Optics(128, 0.1f, 20.0f, 1.0f);
    Calc_Scherzer_Defocus(p);
    p.m_sourceFwhm = 0.5f;
    p.m_Cc = 1.4e7f;
    p.m_dE = 0.8f;
    Calc_Probe_Current(p);
    Reduce_Aberration_Coefficients(p);
    ASSERT_GT(p.m_current, 0.0f);
    const ProbeRun cpu = RunProbe(p, app);
    ASSERT_TRUE(cpu.ok);
    // The aperture disc of the grid holds the current within its pixel count.
    EXPECT_NEAR(Sum(cpu.P), p.m_current, 0.03 * p.m_current);
    for (int steps : {1, 2, 3, 7}) {
        SCOPED_TRACE(steps);
        p.m_ccSteps = steps;
        const ProbeRun gpu = RunProbe(p, app);
        ASSERT_TRUE(gpu.ok);
        EXPECT_NEAR(Sum(gpu.P), Sum(cpu.P), 2e-4 * Sum(cpu.P));
        EXPECT_NEAR(gpu.s.m_totalCurrent, cpu.s.m_totalCurrent, 0.02 * cpu.s.m_totalCurrent);
    }
}

TEST(FocalSeries, OneStepGivesThreeNodesAndTheWeightsSumToOne)
{
    ProbeParameters p = Optics(64, 0.1f, 20.0f);
    p.m_Cc = 1.4e7f;
    p.m_dE = 0.8f;
    const float d = Focal_Spread(p, {}, true);
    EXPECT_NEAR(d, 1.4e7 * 1.41421356 * (0.8 / 200000.0 / 2.35) + 0.001, 1e-3);
    p.m_ccSteps = 1;
    const std::vector<FocalPass> one = Focal_Series_Passes(p, {});
    ASSERT_EQ(one.size(), 4u);
    EXPECT_EQ(one[0].offset, 0.0f);
    EXPECT_EQ(one[1].offset, 0.0f);
    EXPECT_FLOAT_EQ(one[2].offset, 3.0f * d);
    EXPECT_FLOAT_EQ(one[3].offset, -3.0f * d);
    EXPECT_FLOAT_EQ(one[0].weight, one[1].weight);
    EXPECT_NEAR(one[2].weight / one[0].weight, 2.0 * std::exp(-9.0), 1e-8);
    for (int steps : {1, 2, 5, 50}) {
        p.m_ccSteps = steps;
        double sum = 0.0;
        for (const FocalPass& f : Focal_Series_Passes(p, {}))
            sum += f.weight;
        EXPECT_NEAR(sum, 1.0, 1e-6) << steps;
        EXPECT_EQ(Focal_Series_Passes(p, {}).size(), static_cast<size_t>(2 * steps + 2));
    }
    // No spread at all: the GPU path still spreads by 0.001 A, the CPU none.
    p.m_dE = 0.0f;
    EXPECT_FLOAT_EQ(Focal_Spread(p, {}, true), 0.001f);
    EXPECT_FLOAT_EQ(Focal_Spread(p, {}, false), 0.0f);
    // The relativistic factor (1 + V/511000)/(1 + V/1.022e6).
    p.m_dE = 0.8f;
    BeamPanelChoices rel;
    rel.relativisticSpread = 1;
    EXPECT_NEAR(Focal_Spread(p, rel, false) / Focal_Spread(p, {}, false), (1 + 200000.0 / 511000) / (1 + 200000.0 / 1.022e6),
                1e-5);
}

TEST_F(ProbeFormation, TheSourceBlurIsADirectConvolutionWithTheGaussianOnBothPaths)
{
    ProbeParameters p = Optics(64, 0.1f, 20.0f, 0.0f, -60.0f);
    const ProbeRun sharp = RunProbe(p, app);
    ASSERT_TRUE(sharp.ok);
    const double d = 0.5;
    const std::vector<double> expected = ConvolveGaussian(sharp.P, 64, 64, 0.1, 0.1, d);
    const double peak = *std::max_element(expected.begin(), expected.end());

    p.m_sourceFwhm = static_cast<float>(d);
    const ProbeRun cpu = RunProbe(p, app);
    ASSERT_TRUE(cpu.ok);
    // The amplitude follows the current, which the source size changes.
    const double cpuScale = Sum(sharp.P) / Sum(cpu.P);
    EXPECT_LT(MaxAbsDiff(cpu.P, expected, cpuScale), 2e-4 * peak);

    p.m_ccSteps = 1;  // focal spread 0.001 A: no visible spread
    const ProbeRun gpu = RunProbe(p, app);
    ASSERT_TRUE(gpu.ok);
    EXPECT_LT(MaxAbsDiff(gpu.P, expected, Sum(sharp.P) / Sum(gpu.P)), 2e-4 * peak);
    // And it does blur: the sharp probe is far from the blurred one.
    EXPECT_GT(MaxAbsDiff(sharp.P, expected), 0.05 * peak);
}

TEST_F(ProbeFormation, FocalSeriesAndEnvelopeAgreeToSecondOrderInTheSpread)
{
    ProbeParameters p = Optics(128, 0.1f, 20.0f, 1.0f);
    Calc_Scherzer_Defocus(p);
    Reduce_Aberration_Coefficients(p);
    p.m_Cc = 1.4e7f;
    const ProbeRun none = RunProbe(p, app);
    double diff[2] = {}, effect[2] = {};
    const float spreads[2] = {0.06f, 0.12f};  // eV: D = 2.5 and 5 A
    for (int k = 0; k < 2; ++k) {
        p.m_dE = spreads[k];
        p.m_ccSteps = 0;
        const ProbeRun cpu = RunProbe(p, app);
        p.m_ccSteps = 12;
        const ProbeRun gpu = RunProbe(p, app);
        ASSERT_TRUE(cpu.ok && gpu.ok);
        const double peak = none.P[0];
        for (size_t i = 0; i < cpu.P.size(); ++i) {
            diff[k] = std::max(diff[k], std::fabs(static_cast<double>(gpu.P[i]) - cpu.P[i]) / peak);
            effect[k] = std::max(effect[k], std::fabs(static_cast<double>(gpu.P[i]) - none.P[i]) / peak);
        }
    }
    // Both are the focal average to first order; what separates them grows
    // with D^2: twice the spread, four times the difference.
    EXPECT_LT(diff[1], 0.05);
    EXPECT_GT(diff[1] / diff[0], 3.2);
    EXPECT_LT(diff[1] / diff[0], 4.8);
    EXPECT_GT(effect[1] / effect[0], 3.2);
    EXPECT_LT(effect[1] / effect[0], 4.8);
}

TEST_F(ProbeFormation, TheGpuFocalSeriesIsTheFocalAverageOfCoherentProbes)
{
    ProbeParameters p = Optics(128, 0.1f, 20.0f, 1.0f);
    Calc_Scherzer_Defocus(p);
    Reduce_Aberration_Coefficients(p);
    p.m_Cc = 1.4e7f;
    p.m_dE = 0.5f;
    p.m_ccSteps = 12;
    const ProbeRun gpu = RunProbe(p, app);
    ASSERT_TRUE(gpu.ok);
    // Reference: coherent probes at defocus df + f, averaged over the
    // Gaussian exp(-f^2/D^2) by a fine midpoint rule in double precision.
    const double d = Focal_Spread(p, {}, true);
    std::vector<double> avg(gpu.P.size(), 0.0);
    double wsum = 0.0;
    const int nodes = 121;
    for (int k = 0; k < nodes; ++k) {
        const double f = -4.0 * d + 8.0 * d * (k + 0.5) / nodes;
        const double w = std::exp(-f * f / (d * d));
        ProbeParameters q = p;
        q.m_ccSteps = 0;
        q.m_dE = 0.0f;
        q.m_df = static_cast<float>(p.m_df + f);
        Reduce_Aberration_Coefficients(q);
        const ProbeRun one = RunProbe(q, app);
        ASSERT_TRUE(one.ok);
        for (size_t i = 0; i < avg.size(); ++i)
            avg[i] += w * one.P[i];
        wsum += w;
    }
    for (double& v : avg)
        v /= wsum;
    const double peak = *std::max_element(avg.begin(), avg.end());
    // 2n + 1 trapezoid nodes over +-3D carry the average within its tails.
    EXPECT_LT(MaxAbsDiff(gpu.P, avg), 2e-3 * peak);
}

namespace {

// Statistics of a given intensity on an n x n grid of 0.1 A.
struct Stats {
    ProbeParameters p;
    BeamArrays a;
    BeamStatistics s;
    explicit Stats(int n)
    {
        p.m_n = n;
        p.m_pixel = 0.1f;
        EXPECT_TRUE(Realloc_Beam_Arrays(a, p));
    }
    void Run(const std::vector<float>& P, BeamPanelChoices c = {}) { Calc_Beam_Statistics(p, P, 0.99999f, c, a, s); }
};

std::vector<float> Field(int n, const std::function<float(int, int)>& f)
{
    std::vector<float> P(static_cast<size_t>(n * n));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            P[static_cast<size_t>(j * n + i)] = f(i < n / 2 ? i : i - n, j < n / 2 ? j : j - n);
    return P;
}

} // namespace

TEST(BeamStatistics, GaussianProbeWidthsAndProfiles)
{
    Stats t(64);
    const double sigma = 6.0;  // pixels
    t.Run(Field(64, [&](int x, int y) { return static_cast<float>(std::exp(-(x * x + y * y) / (2 * sigma * sigma))); }));
    // A 2-D Gaussian: FWHM = D50 = 2.3548 sigma; D90 = 2 sigma sqrt(2 ln 10).
    EXPECT_NEAR(t.s.m_fwhm, 2.3548 * sigma * 0.1, 0.02 * 2.3548 * sigma * 0.1);
    EXPECT_NEAR(t.s.m_d50, 2.3548 * sigma * 0.1, 0.05 * 2.3548 * sigma * 0.1);
    EXPECT_NEAR(t.s.m_d90, 2 * sigma * std::sqrt(2 * std::log(10.0)) * 0.1, 0.05 * 4.29 * sigma * 0.1);
    EXPECT_NEAR(t.s.m_totalCurrent, 2 * M_PI * sigma * sigma, 0.01 * 2 * M_PI * sigma * sigma);
    // Line profile: the first row with the centre in the middle.
    EXPECT_FLOAT_EQ(t.a.m_lineProfile[32], 1.0f);
    EXPECT_FLOAT_EQ(t.a.m_lineProfile[33], t.a.m_lineProfile[31]);
    // Radial profile: both halves the same curve, maximum 1, falling.
    EXPECT_FLOAT_EQ(*std::max_element(t.a.m_radialProfile.begin(), t.a.m_radialProfile.end()), 1.0f);
    for (int k = 0; k < 32; ++k)
        EXPECT_EQ(t.a.m_radialProfile[static_cast<size_t>(k)], t.a.m_radialProfile[static_cast<size_t>(32 + k)]);
    EXPECT_GT(t.a.m_radialProfile[8], t.a.m_radialProfile[20]);
    // The probe plane: the centre in the middle, full white.
    const CDIB& d = t.a.m_dibProbe;
    EXPECT_EQ(d.GetBits()[32 * d.Stride() + 32], 255);
    EXPECT_EQ(d.GetBits()[0], 0);
}

TEST(BeamStatistics, AFractionHeldByTheCentrePixelOrNeverReachedHasASoundDiameter)
{
    Stats delta(16);
    delta.Run(Field(16, [](int x, int y) { return x == 0 && y == 0 ? 1.0f : 0.0f; }));
    for (float d : {delta.s.m_d50, delta.s.m_d59, delta.s.m_d75, delta.s.m_d90, delta.s.m_d95})
        EXPECT_EQ(d, 0.0f);
    EXPECT_FLOAT_EQ(delta.s.m_totalCurrent, 1.0f);

    // A flat field: the enclosed bins end at radius 7 while the total counts
    // everything below 8, so 90 and 95 % are never reached: the last radius.
    Stats flat(16);
    flat.Run(Field(16, [](int, int) { return 1.0f; }));
    EXPECT_FLOAT_EQ(flat.s.m_d95, 7 * 0.1f * 2);
    EXPECT_FLOAT_EQ(flat.s.m_d90, 7 * 0.1f * 2);
    EXPECT_GT(flat.s.m_d50, 0.0f);
    EXPECT_LT(flat.s.m_d50, 1.4f);
    // It never falls to half: the FWHM keeps its value.
    flat.s.m_fwhm = 1.25f;
    flat.Run(Field(16, [](int, int) { return 1.0f; }));
    EXPECT_EQ(flat.s.m_fwhm, 1.25f);
}

TEST(BeamStatistics, GreyLevelsAboveTheMaximumAreClampedInEveryScaling)
{
    // The corner pixel (r = 8 sqrt 2) lies outside the circle that sets the
    // maximum and is three times brighter.
    for (int scaling : {kScalingLinear, kScalingSqrt, kScalingFourthRoot}) {
        Stats t(16);
        BeamPanelChoices c;
        c.scaling = scaling;
        t.Run(Field(16, [](int x, int y) { return x == 0 && y == 0 ? 1.0f : (x == -8 && y == -8 ? 3.0f : 0.0f); }), c);
        const CDIB& d = t.a.m_dibProbe;
        EXPECT_EQ(d.GetBits()[8 * d.Stride() + 8], 255) << scaling;
        EXPECT_EQ(d.GetBits()[0], 255) << scaling;  // not 765 & 0xFF
    }
    // Another scaling value leaves the plane as it was.
    Stats t(16);
    t.a.m_dibProbe.GetBits()[8 * t.a.m_dibProbe.Stride() + 8] = 77;
    BeamPanelChoices other;
    other.scaling = 5;
    t.Run(Field(16, [](int x, int y) { return x == 0 && y == 0 ? 1.0f : 0.0f; }), other);
    EXPECT_EQ(t.a.m_dibProbe.GetBits()[8 * t.a.m_dibProbe.Stride() + 8], 77);
}

TEST(BeamStatistics, ThePhaseProfileIsTheArgumentOfTheWave)
{
    ProbeParameters p;
    p.m_n = 8;
    BeamArrays a;
    ASSERT_TRUE(Realloc_Beam_Arrays(a, p));
    std::fill(a.m_waveRe.begin(), a.m_waveRe.end(), 0.0f);
    std::fill(a.m_waveIm.begin(), a.m_waveIm.end(), 0.0f);
    a.m_waveRe[0] = 0.0f, a.m_waveIm[0] = 2.0f;   // centre: i 2
    a.m_waveRe[1] = 1.0f, a.m_waveIm[1] = -1.0f;  // one pixel right
    a.m_waveRe[4] = -3.0f, a.m_waveIm[4] = 0.0f;  // the row's far end (offset -4)
    Calc_Complex_Cross_Section(p, a);
    EXPECT_FLOAT_EQ(a.m_phaseProfile[4], static_cast<float>(M_PI / 2));
    EXPECT_FLOAT_EQ(a.m_ampProfile[4], 2.0f);
    EXPECT_FLOAT_EQ(a.m_phaseProfile[5], static_cast<float>(-M_PI / 4));
    EXPECT_FLOAT_EQ(a.m_ampProfile[5], std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(a.m_phaseProfile[0], static_cast<float>(M_PI));
    EXPECT_FLOAT_EQ(a.m_ampProfile[0], 3.0f);
}

TEST(ApertureFunction, TiltMovesTheDiscButNotThePhaseAndTheAmplitudeCarriesTheCurrent)
{
    ProbeParameters p = Optics(64, 0.1f, 20.0f, 1.0f, -400.0f);
    p.m_sourceFwhm = 0.3f;
    Calc_Probe_Current(p);
    BeamArrays a;
    ASSERT_TRUE(Realloc_Beam_Arrays(a, p));
    Build_Beam_Wave(p, a);
    const float amp = Beam_Amplitude(p);
    double inside = 0.0;
    for (size_t i = 0; i < a.m_waveRe.size(); ++i)
        inside += a.m_waveRe[i] * a.m_waveRe[i] + a.m_waveIm[i] * a.m_waveIm[i];
    // After the unscaled inverse transform the intensity sums to N^2 times this.
    EXPECT_NEAR(inside * 64 * 64, p.m_current, 0.05 * p.m_current);
    const std::vector<float> untiltedRe = a.m_waveRe;

    p.m_tiltX = 5.0f;  // mrad: (5e-3/lambda)/dk pixels along x
    Build_Beam_Wave(p, a);
    const int sx = static_cast<int>((5e-3f / p.m_lambda) / p.m_dk);
    ASSERT_GT(sx, 0);
    // Pixel (i, 0) inside both discs: the same phase, untilted or not.
    EXPECT_FLOAT_EQ(a.m_waveRe[1], untiltedRe[1]);
    // The disc's far edge moved by sx pixels.
    const int r = static_cast<int>((0.02f / p.m_lambda) / p.m_dk);
    EXPECT_EQ(untiltedRe[static_cast<size_t>(r + sx)], 0.0f);
    EXPECT_NE(a.m_waveRe[static_cast<size_t>(r + sx - 1)] * a.m_waveRe[static_cast<size_t>(r + sx - 1)] +
                  a.m_waveIm[static_cast<size_t>(r + sx - 1)] * a.m_waveIm[static_cast<size_t>(r + sx - 1)],
              0.0f);
    // The aperture plane: the disc's grey levels about 127, 0 outside.
    const CDIB& d = a.m_dibAperture;
    EXPECT_EQ(d.GetBits()[32 * d.Stride() + 32], 254);  // k = 0: chi = 0
    EXPECT_EQ(d.GetBits()[32 * d.Stride() + 32 - r - 2], 0);
    EXPECT_NEAR(amp * amp * 64.0 * 64.0, p.m_dk * p.m_dk * p.m_lambda * p.m_lambda * p.m_current /
                                            (3.1415925 * 400e-6), 1e-3 * amp * amp * 64 * 64);
}

TEST(SliceMapping, SourceIndexWrapsAnyShiftAndTheMappedPlaneIsClamped)
{
    const int n = 16;
    // Equal pixels, no shift: the identity.
    for (int r : {0, 5, 15})
        for (int c : {0, 7, 15})
            EXPECT_EQ(Slice_Source_Index(r, c, n, 0.2f, 0.2f, 0.2f, 0.0f, 0.0f), r * n + c);
    // A shift of three periods and two pixels moves by two pixels.
    const float x0 = (3 * n + 2) * 0.2f, y0 = -(5 * n + 1) * 0.2f;
    EXPECT_EQ(Slice_Source_Index(4, 15, n, 0.2f, 0.2f, 0.2f, x0, y0), 3 * n + 1);
    EXPECT_EQ(Slice_Source_Index(0, 0, n, 0.2f, 0.2f, 0.2f, x0, y0), 15 * n + 2);

    ProbeParameters p;
    p.m_n = n;
    BeamArrays a;
    ASSERT_TRUE(Realloc_Beam_Arrays(a, p));
    std::vector<float> buf(static_cast<size_t>(n * n), 1.0f);
    buf[static_cast<size_t>(8 * n + 3)] = 4.0f;
    SliceMapping m;
    ASSERT_TRUE(Map_Intensity_To_Display(p, a, buf.data(), 0.2f, 0.1f, n, {}, m));
    EXPECT_FLOAT_EQ(p.m_pixel, 0.2f);
    EXPECT_EQ(m.lastMappedMax, 4.0);
    EXPECT_EQ(m.lockedMax, 4.0);
    EXPECT_FLOAT_EQ(a.m_lineProfile[3], 4.0f);  // the buffer's middle row
    // "Imax Lock": the locked maximum holds; brighter pixels are clamped.
    m.imaxLock = 1;
    m.lockedMax = 2.0;
    buf[static_cast<size_t>(8 * n + 3)] = 8.0f;
    ASSERT_TRUE(Map_Intensity_To_Display(p, a, buf.data(), 0.2f, 0.2f, n, {}, m));
    EXPECT_EQ(m.lastMappedMax, 8.0);
    EXPECT_EQ(m.lockedMax, 2.0);
    const CDIB& d = a.m_dibSlice;
    EXPECT_EQ(d.GetBits()[8 * d.Stride() + 3], 255);
    EXPECT_EQ(d.GetBits()[0], 127);  // 255/2 * 1
    // The raw resampling gives the values themselves.
    const std::vector<float> raw = Resample_Slice_Raw(buf.data(), 0.2f, 0.2f, n, 0.2f, 0.0f);
    EXPECT_EQ(raw[static_cast<size_t>(8 * n + 2)], 8.0f);
}

TEST_F(ProbeFormation, GaussianBlurOfAStemImageEqualsADirectConvolution)
{
    const int nx = 48, ny = 40;  // sizes the FFT does not take
    const float px = 0.15f, py = 0.1f;
    std::vector<float> img(static_cast<size_t>(nx * ny), 0.0f);
    img[static_cast<size_t>(10 * nx + 7)] = 3.0f;
    img[static_cast<size_t>(30 * nx + 40)] = 1.0f;
    img[static_cast<size_t>(0)] = 2.0f;
    const std::vector<double> expected = ConvolveGaussian(img, nx, ny, px, py, 0.8);
    ASSERT_TRUE(Gaussian_Blur_DFT(img.data(), px, py, nx, ny, 0.8f));
    const double peak = *std::max_element(expected.begin(), expected.end());
    EXPECT_LT(MaxAbsDiff(img, expected), 1e-4 * peak + 1e-6);
}

// Scan sizes above the GPU DFT's 1024 points blur as well (through the
// general-size FFT), without a message: against the periodic convolution
// with the Gaussian, done here one axis after the other (it is separable).
TEST_F(ProbeFormation, GaussianBlurOfAScanOfMoreThan1024PointsEqualsADirectConvolution)
{
    const double d = 0.8, s2 = 0.18 * d * d;
    auto kernel = [s2](int n, double pixel) {
        std::vector<double> g(static_cast<size_t>(n));
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            const double x = (i <= n / 2 ? i : i - n) * pixel;
            g[static_cast<size_t>(i)] = std::exp(-x * x / (2.0 * s2));
            sum += g[static_cast<size_t>(i)];
        }
        for (double& v : g)
            v /= sum;
        return g;
    };
    struct Case {
        int nx, ny;
        float px, py;
    };
    for (const Case c : {Case{1100, 32, 0.15f, 0.1f}, Case{32, 1030, 0.1f, 0.15f}}) {
        const int nx = c.nx, ny = c.ny;
        std::vector<float> img(static_cast<size_t>(nx * ny), 0.0f);
        img[static_cast<size_t>(10 * nx + 7)] = 3.0f;
        img[static_cast<size_t>(nx * ny - 1)] = 1.0f;
        img[static_cast<size_t>(nx / 2)] = 2.0f;
        const std::vector<double> gx = kernel(nx, c.px), gy = kernel(ny, c.py);
        std::vector<double> rows(img.size(), 0.0), expected(img.size(), 0.0);
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                for (int u = 0; u < nx; ++u)
                    rows[static_cast<size_t>(j * nx + i)] +=
                        img[static_cast<size_t>(j * nx + u)] * gx[static_cast<size_t>((i - u + nx) % nx)];
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                for (int v = 0; v < ny; ++v)
                    expected[static_cast<size_t>(j * nx + i)] +=
                        rows[static_cast<size_t>(v * nx + i)] * gy[static_cast<size_t>((j - v + ny) % ny)];
        ASSERT_TRUE(Gaussian_Blur_DFT(img.data(), c.px, c.py, nx, ny, static_cast<float>(d))) << nx << " x " << ny;
        const double peak = *std::max_element(expected.begin(), expected.end());
        EXPECT_LT(MaxAbsDiff(img, expected), 1e-4 * peak + 1e-6) << nx << " x " << ny;
    }
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
}

// One bright pixel blurred: never below zero, its value kept, and the
// sampled Gaussian exp(-(x^2 + y^2) / (0.36 FWHM^2)) around it, normalised
// to the pixel's value, written here in two dimensions. The narrow sources
// (a FWHM near the pixel size) are those whose spectrum the grid cuts off.
TEST_F(ProbeFormation, GaussianBlurOfOneBrightPixelIsTheSampledGaussianAndNeverNegative)
{
    struct Case {
        int nx, ny;
        float px, py, fwhm;
    };
    const Case cases[] = {{32, 24, 0.2f, 0.2f, 0.15f}, {33, 20, 0.25f, 0.1f, 0.3f}, {16, 16, 0.5f, 0.5f, 0.9f},
                          {40, 40, 0.1f, 0.1f, 0.8f},  {21, 17, 0.3f, 0.2f, 4.0f}};
    for (const Case& c : cases) {
        const int nx = c.nx, ny = c.ny, cx = nx / 3, cy = ny / 2;
        std::vector<float> img(static_cast<size_t>(nx * ny), 0.0f);
        const float value = 3.75e-3f;
        img[static_cast<size_t>(cy * nx + cx)] = value;
        ASSERT_TRUE(Gaussian_Blur_DFT(img.data(), c.px, c.py, nx, ny, c.fwhm));
        const double w2 = 0.36 * c.fwhm * c.fwhm;
        std::vector<double> expected(img.size());
        double norm = 0.0;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                // The nearest periodic distance to the bright pixel.
                int di = (i - cx + nx) % nx, dj = (j - cy + ny) % ny;
                di = di <= nx / 2 ? di : di - nx;
                dj = dj <= ny / 2 ? dj : dj - ny;
                const double x = di * c.px, y = dj * c.py;
                expected[static_cast<size_t>(j * nx + i)] = std::exp(-(x * x + y * y) / w2);
                norm += expected[static_cast<size_t>(j * nx + i)];
            }
        double sum = 0.0, lowest = 0.0;
        for (size_t i = 0; i < img.size(); ++i) {
            expected[i] *= value / norm;
            sum += img[i];
            lowest = std::min(lowest, static_cast<double>(img[i]));
        }
        EXPECT_GE(lowest, 0.0) << nx << " x " << ny << " fwhm " << c.fwhm;
        EXPECT_NEAR(sum, value, 1e-6 * value) << nx << " x " << ny << " fwhm " << c.fwhm;
        EXPECT_LT(MaxAbsDiff(img, expected), 1e-6 * value) << nx << " x " << ny << " fwhm " << c.fwhm;
    }
}

TEST_F(ProbeFormation, HostAndDeviceAperturesAgreeWithAPhasePlateInUnitsOfPi)
{
    ProbeParameters p = Optics(64, 0.1f, 20.0f, 1.0f, -300.0f);
    p.m_A2 = 20.0f;
    p.m_A2Az = 30.0f;
    p.m_ppRadius = 8.0;  // mrad
    p.m_ppPhase = 0.5;   // a quarter wave
    p.m_sourceFwhm = 0.2f;
    Calc_Probe_Current(p);
    Reduce_Aberration_Coefficients(p);
    BeamArrays a;
    ASSERT_TRUE(Realloc_Beam_Arrays(a, p));
    Build_Beam_Wave(p, a);  // refreshes the flags: 0 with the plate
    ASSERT_EQ(p.m_noAberration, 0);
    const float df = 12.5f;
    Build_Beam_Wave_Df(p, a, df);

    const size_t nn = 64 * 64;
    DeviceArray<float> re(nn), im(nn);
    DeviceArray<Abr_IL> record(1);
    ASSERT_EQ(record.Upload(&p.m_abr, 1), gpuSuccess);
    const float ap = (p.m_alpha / 1000.0f) / p.m_lambda;
    const float r2 = static_cast<float>(Round_To_Int(ap * ap / (p.m_dk * p.m_dk)));
    ASSERT_TRUE(Launch_Cuda_Set_IL_abr(re.get(), im.get(), record.get(), df * p.m_pi * p.m_lambda, p.m_dk, r2,
                                       Beam_Amplitude(p), 64, 0, 0));
    std::vector<float> dRe(nn), dIm(nn);
    ASSERT_EQ(re.Download(dRe.data(), nn), gpuSuccess);
    ASSERT_EQ(im.Download(dIm.data(), nn), gpuSuccess);
    const float amp = Beam_Amplitude(p);
    double worst = 0.0;
    for (size_t i = 0; i < nn; ++i)
        worst = std::max(worst, static_cast<double>(std::hypot(dRe[i] - a.m_waveRe[i], dIm[i] - a.m_waveIm[i])));
    EXPECT_LT(worst, 2e-3 * amp);
    // Inside the plate the phase is raised by pi/2: at k = 0, i A.
    EXPECT_NEAR(dRe[0], 0.0f, 1e-6 * amp);
    EXPECT_NEAR(dIm[0], amp, 1e-6 * amp);
}
