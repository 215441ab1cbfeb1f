// The incident STEM/CBED probe against a double-precision probe written
// here: amplitude and current, the aperture disc, the aberration phase and
// the scan-position ramp with its sign.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "havrel/probe/probe_optics.h"
#include "havrel/probe/stem_probe_wave.h"
#include "tests/probe/stem_run_fixtures.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

ProbeParameters Optics(int n, float alpha, float cs, float df)
{
    return orvane_test::StemOptics(n, alpha, 200000.0f, cs, df);
}

// The current (pA) of the source behind the aperture, in double.
double CurrentPa(const ProbeParameters& p)
{
    const double alpha = p.m_alpha, d = p.m_sourceFwhm;
    return p.m_brightness * kPi * kPi * alpha * alpha * 0.36 * d * d * 1e-13 * 1000.0;
}

struct Reference {
    std::vector<std::complex<double>> psi;
    std::vector<char> ambiguous;  // |k|^2 within float rounding of the aperture edge
};

// The pixels of the grid inside the disc |k| < alpha / lambda, in double.
int PixelsInside(const ProbeParameters& p, double dkx, double dky)
{
    const int n = p.m_n;
    const double a = p.m_alpha * 1e-3 / p.m_lambda;
    int inside = 0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const double kx = (i < n / 2 ? i : i - n) * dkx, ky = (j < n / 2 ? j : j - n) * dky;
            inside += kx * kx + ky * ky < a * a;
        }
    return inside;
}

// A exp(i (chi + sign 2 pi k.r)) inside the disc, chi = pi/2 Cs l^3 k^4 + pi df l k^2,
// the current shared equally by the pixels of the disc.
Reference ProbeByHand(const ProbeParameters& p, double dkx, double dky, double x, double y, int sign)
{
    const int n = p.m_n;
    const double lambda = p.m_lambda, a = p.m_alpha * 1e-3 / lambda;
    const double amp = std::sqrt(CurrentPa(p) / PixelsInside(p, dkx, dky));
    Reference r;
    r.psi.assign(static_cast<std::size_t>(n * n), 0.0);
    r.ambiguous.assign(r.psi.size(), 0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const double kx = (i < n / 2 ? i : i - n) * dkx, ky = (j < n / 2 ? j : j - n) * dky;
            const double k2 = kx * kx + ky * ky;
            const std::size_t at = static_cast<std::size_t>(j * n + i);
            r.ambiguous[at] = std::fabs(k2 - a * a) < 1e-5 * a * a;
            if (k2 >= a * a)
                continue;
            const double chi = kPi / 2.0 * p.m_Cs * lambda * lambda * lambda * k2 * k2 + kPi * p.m_df * lambda * k2 +
                               sign * 2.0 * kPi * (kx * x + ky * y);
            r.psi[at] = std::polar(amp, chi);
        }
    return r;
}

struct Wave {
    std::vector<float> re, im;
};

Wave Build(const ProbeParameters& p, float dkx, float dky, float x, float y, int flip)
{
    Wave w;
    w.re.assign(static_cast<std::size_t>(p.m_n * p.m_n), -9.0f);
    w.im = w.re;
    Build_Probe_Wave(p, w.re.data(), w.im.data(), dkx, dky, x, y, flip);
    return w;
}

void ExpectSameAs(const Wave& w, const Reference& ref, double tolerance)
{
    for (std::size_t k = 0; k < ref.psi.size(); ++k) {
        if (ref.ambiguous[k])
            continue;
        ASSERT_NEAR(w.re[k], ref.psi[k].real(), tolerance) << k;
        ASSERT_NEAR(w.im[k], ref.psi[k].imag(), tolerance) << k;
    }
}

} // namespace

// The incident probe holds the current of the source behind the aperture
// (pA), on any grid: its pixels inside the disc share it equally, however
// the disc falls on the pixels. (The disc's area in place of its pixels
// would give the current times pixels x dkx dky / (pi (alpha/lambda)^2):
// 1.00068 for the first case.)
TEST(StemProbeWave, IntensityOverTheApertureIsTheCurrentInPicoampere)
{
    struct Case {
        int n;
        float alpha;  // mrad
        float dkx, dky;
    };
    // 25 mrad at 200 kV on 256 pixels of a 40.96 A cell, square pixels of
    // other cells, and unequal steps (a circle in k, an ellipse in pixels).
    for (const Case& c : {Case{256, 25.0f, 1.0f / 40.96f, 1.0f / 40.96f}, Case{256, 21.0f, 1.0f / 51.2f, 1.0f / 51.2f},
                          Case{256, 25.0f, 1.0f / 23.7f, 1.0f / 23.7f}, Case{128, 10.0f, 1.0f / 30.0f, 1.0f / 30.0f},
                          Case{256, 21.0f, 1.0f / 40.0f, 1.0f / 60.0f}}) {
        SCOPED_TRACE(c.alpha);
        ProbeParameters p = Optics(c.n, c.alpha, 1e7f, -500.0f);
        const Wave w = Build(p, c.dkx, c.dky, 3.0f, -2.0f, 1);
        double sum = 0.0;
        int inside = 0;
        for (std::size_t at = 0; at < w.re.size(); ++at) {
            const double v = static_cast<double>(w.re[at]) * w.re[at] + static_cast<double>(w.im[at]) * w.im[at];
            sum += v;
            inside += v > 0.0;
        }
        EXPECT_NEAR(inside, PixelsInside(p, c.dkx, c.dky), 2);
        EXPECT_EQ(inside, AperturePixelCount(p, c.dkx, c.dky));
        EXPECT_NEAR(sum, CurrentPa(p), 2e-6 * CurrentPa(p));
        // The current the beam panel shows is the same figure.
        Calc_Probe_Current(p);
        EXPECT_NEAR(sum, p.m_current * 1000.0, 2e-6 * CurrentPa(p));
    }
}

TEST(StemProbeWave, PhaseIsTheAberrationAndTheScanRampWithTheSignOfTheRun)
{
    const ProbeParameters p = Optics(128, 20.0f, 1e7f, -400.0f);
    const float dk = 1.0f / 25.6f;
    const double A = StemProbeAmplitude(p, dk, dk);
    struct Case {
        float x, y;
        int flip;
        int sign;  // of the ramp 2 pi k.r
    };
    for (const Case& c : {Case{0.0f, 0.0f, 1, -1}, Case{0.0f, 0.0f, 0, 1}, Case{3.7f, -1.25f, 1, -1},
                          Case{3.7f, -1.25f, 0, 1}}) {
        const Wave w = Build(p, dk, dk, c.x, c.y, c.flip);
        ExpectSameAs(w, ProbeByHand(p, dk, dk, c.x, c.y, c.sign), 2e-4 * A);
    }
    // (0, 0): no ramp, so both signs give the same wave.
    const Wave stem = Build(p, dk, dk, 0.0f, 0.0f, 1), cbed = Build(p, dk, dk, 0.0f, 0.0f, 0);
    EXPECT_EQ(stem.re, cbed.re);
    EXPECT_EQ(stem.im, cbed.im);
}

TEST(StemProbeWave, ShiftByOneCellGivesTheSameWave)
{
    const ProbeParameters p = Optics(128, 20.0f, 1e7f, -400.0f);
    const float dkx = 1.0f / 25.6f, dky = 1.0f / 32.0f;
    const double A = StemProbeAmplitude(p, dkx, dky);
    const Wave w0 = Build(p, dkx, dky, 1.5f, 2.25f, 1);
    const Wave wx = Build(p, dkx, dky, 1.5f + 1.0f / dkx, 2.25f, 1);
    const Wave wy = Build(p, dkx, dky, 1.5f, 2.25f - 1.0f / dky, 1);
    for (std::size_t k = 0; k < w0.re.size(); ++k) {
        ASSERT_NEAR(wx.re[k], w0.re[k], 2e-4 * A);
        ASSERT_NEAR(wx.im[k], w0.im[k], 2e-4 * A);
        ASSERT_NEAR(wy.re[k], w0.re[k], 2e-4 * A);
        ASSERT_NEAR(wy.im[k], w0.im[k], 2e-4 * A);
    }
}

TEST(StemProbeWave, ZeroApertureGivesNoWaveAndTheCbedArraysAreChecked)
{
    ProbeParameters p = Optics(64, 0.0f, 1e7f, 0.0f);
    EXPECT_EQ(StemProbeAmplitude(p, 0.05f, 0.05f), 1.0f);
    const Wave w = Build(p, 0.05f, 0.05f, 1.0f, 1.0f, 1);
    for (std::size_t k = 0; k < w.re.size(); ++k)
        ASSERT_TRUE(w.re[k] == 0.0f && w.im[k] == 0.0f);

    p = Optics(64, 20.0f, 1e7f, 0.0f);
    BeamArrays arrays;
    EXPECT_FALSE(Build_CBD_Probe_Wave(p, arrays, 0.05f, 0.05f, 0.0f, 0.0f, 0));  // arrays of another size
    ASSERT_TRUE(Alloc_Beam_Arrays(arrays, 64));
    ASSERT_TRUE(Build_CBD_Probe_Wave(p, arrays, 0.05f, 0.05f, 2.0f, 1.0f, 0));
    const Wave direct = Build(p, 0.05f, 0.05f, 2.0f, 1.0f, 0);
    EXPECT_EQ(arrays.m_waveRe, direct.re);
    EXPECT_EQ(arrays.m_waveIm, direct.im);
}

TEST(StemProbeWave, TheRowsOfTheDiscGiveTheWholeWave)
{
    // The scan rebuilds only the rows of the aperture disc at every point:
    // over arrays written for another point, the result must be the whole
    // build of the new point, bit for bit, and every row beyond the reach
    // must be zero in it.
    struct Case {
        int n;
        float alpha, dk;
    };
    for (const Case c : {Case{128, 20.0f, 1.0f / 31.24f}, Case{64, 35.0f, 1.0f / 12.0f}, Case{64, 0.0f, 0.1f},
                         Case{32, 200.0f, 0.5f}}) {
        SCOPED_TRACE(c.n);
        const ProbeParameters p = Optics(c.n, c.alpha, 1e7f, -400.0f);
        const std::size_t size = static_cast<std::size_t>(c.n) * c.n;
        std::vector<float> wholeRe(size), wholeIm(size), re(size), im(size);
        Build_Probe_Wave(p, wholeRe.data(), wholeIm.data(), c.dk, c.dk, 1.3f, -0.4f, 1);
        Build_Probe_Wave(p, re.data(), im.data(), c.dk, c.dk, 0.2f, 0.7f, 1);
        const int reach = StemProbeRowReach(p, c.dk);
        Build_Probe_Wave_Rows(p, re.data(), im.data(), c.dk, c.dk, 1.3f, -0.4f, 1, reach);
        EXPECT_EQ(re, wholeRe);
        EXPECT_EQ(im, wholeIm);
        bool anyInside = false;
        for (int j = 0; j < c.n; ++j) {
            const int f = j < c.n / 2 ? j : j - c.n;
            bool nonzero = false;
            for (int i = 0; i < c.n; ++i)
                nonzero = nonzero || wholeRe[static_cast<std::size_t>(j * c.n + i)] != 0.0f ||
                          wholeIm[static_cast<std::size_t>(j * c.n + i)] != 0.0f;
            if (std::abs(f) > reach) {
                EXPECT_FALSE(nonzero) << "row " << j;
            }
            anyInside = anyInside || nonzero;
        }
        EXPECT_EQ(anyInside, reach >= 0 && c.alpha > 0.0f);
    }
}
