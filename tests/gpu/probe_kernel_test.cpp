// The illumination probe kernel against the aberration function evaluated
// in double precision on the host.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "havrel/gpu/stem_probe_wrappers.h"
#include "tests/gpu/kernel_test_support.h"
#include "tests/gpu/runtime/emulated_devices.h"

using orvane_test::DeviceBuffer;
using orvane_test::EmulatedDevices;
using orvane_test::Frequency;

namespace {

// One azimuthal term of the record: coefficient, azimuth, power of k, fold.
struct Term {
    // Pointers to members let one loop set or read any term's coefficient and azimuth.
    float Abr_IL::*c;
    float Abr_IL::*az;
    int power;
    int fold;
};

// Chi adds c k^power cos(fold (phi - azimuth)) for each of these ten terms.
const Term kTerms[] = {
    {&Abr_IL::a2, &Abr_IL::a2Azimuth, 2, 2}, {&Abr_IL::a3, &Abr_IL::a3Azimuth, 3, 3},
    {&Abr_IL::b2, &Abr_IL::b2Azimuth, 3, 1}, {&Abr_IL::q4, &Abr_IL::q4Azimuth, 4, 2},
    {&Abr_IL::a4, &Abr_IL::a4Azimuth, 4, 4}, {&Abr_IL::b4, &Abr_IL::b4Azimuth, 5, 1},
    {&Abr_IL::r5, &Abr_IL::r5Azimuth, 5, 3}, {&Abr_IL::a5, &Abr_IL::a5Azimuth, 5, 5},
    {&Abr_IL::a6, &Abr_IL::a6Azimuth, 6, 6}, {&Abr_IL::t5, &Abr_IL::t5Azimuth, 7, 3},
};

// The aperture radius squared is in pixel units and is compared with the integer q^2 of each
// pixel. The default is a radius of 40 pixels with dk = 0.01 1/A.
struct ProbeGrid {
    int n = 128;
    float dk = 0.01f;
    float apertureR2 = 40.0f * 40.0f;
    float amplitude = 0.8f;
    float defocusOffset = 0.0f;
    int cx = 0, cy = 0;
};

struct Probe {
    std::vector<float> re, im;
};

Probe RunProbe(const Abr_IL& abr, const ProbeGrid& g)
{
    const std::size_t count = static_cast<std::size_t>(g.n) * static_cast<std::size_t>(g.n);
    // The -9 fill means any element the kernel leaves unwritten shows up as an error.
    DeviceBuffer<float> re(count, -9.0f), im(count, -9.0f);
    // A one-element device array holding the record.
    DeviceBuffer<Abr_IL> record(std::vector<Abr_IL>{abr});
    // EXPECT is used here rather than ASSERT because gtest's ASSERT cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(Launch_Cuda_Set_IL_abr(re.get(), im.get(), record.get(), g.defocusOffset, g.dk, g.apertureR2,
                                       g.amplitude, g.n, g.cx, g.cy));
    return {re.Read(), im.Read()};
}

// chi at k = (kx, ky) (1/A), in double precision.
double Chi(const Abr_IL& a, double kx, double ky, double defocusOffset)
{
    const double k2 = kx * kx + ky * ky, k = std::sqrt(k2), phi = std::atan2(ky, kx);
    double chi = a.cs * k2 * k2 + (static_cast<double>(a.defocus) + defocusOffset) * k2;
    if (a.simple)
        return chi;
    // The plate phase is added only for a non-zero radius and only strictly inside it. Here k
    // times the wavelength (in rad) is compared with the radius (in mrad) divided by 1000.
    if (a.phasePlateRadius != 0.0f && k * a.wavelength < a.phasePlateRadius / 1000.0)
        chi += a.phasePlatePhase * 3.141593;
    for (const Term& t : kTerms)
        chi += a.*t.c * std::pow(k, t.power) * std::cos(t.fold * (phi - a.*t.az));
    return chi + a.c5 * std::pow(k, 6);
}

Abr_IL PlainRecord()
{
    Abr_IL a{};
    a.cs = 3.0f;
    a.defocus = -2.5f;
    a.wavelength = 0.0251f;
    return a;
}

// Largest |probe - amplitude exp(i chi)| over the grid, with chi from the
// host; elements outside the aperture must be 0.
double MaxError(const Probe& p, const Abr_IL& abr, const ProbeGrid& g)
{
    double worst = 0.0;
    for (int y = 0; y < g.n; ++y) {
        for (int x = 0; x < g.n; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * g.n + x);
            // Integer frequency indices. The aperture disc is centred at (cx, cy), and points on
            // its circle fall outside because the comparison is strict.
            const int qx = Frequency(x, g.n), qy = Frequency(y, g.n);
            const int ax = qx - g.cx, ay = qy - g.cy;
            double re = 0.0, im = 0.0;
            if (ax * ax + ay * ay < g.apertureR2) {
                const double chi = Chi(abr, qx * static_cast<double>(g.dk), qy * static_cast<double>(g.dk),
                                       g.defocusOffset);
                re = g.amplitude * std::cos(chi);
                im = g.amplitude * std::sin(chi);
            }
            worst = std::max(worst, std::hypot(p.re[i] - re, p.im[i] - im));
        }
    }
    return worst;
}

} // namespace

TEST(ProbeKernel, MatchesTheAberrationFunctionInDoublePrecision)
{
    EmulatedDevices devices(1);
    ProbeGrid g;
    g.defocusOffset = 0.3f;
    g.cx = 3;
    g.cy = -2;
    // Each coefficient below is scaled by kMax^power, so every term is of order one radian near
    // kMax.
    const double kMax = 42 * static_cast<double>(g.dk);
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(-1.0, 1.0), angle(0.0, 2.0 * M_PI);
    Abr_IL abr = PlainRecord();
    // At kMax, Cs contributes 2 and defocus contributes -3.
    abr.cs = static_cast<float>(2.0 / std::pow(kMax, 4));
    abr.defocus = static_cast<float>(-3.0 / (kMax * kMax));
    for (const Term& t : kTerms) {
        // Random magnitudes up to 2 at kMax, each with a random azimuth.
        abr.*t.c = static_cast<float>(2.0 * u(rng) / std::pow(kMax, t.power));
        abr.*t.az = static_cast<float>(angle(rng));
    }
    abr.c5 = static_cast<float>(1.5 / std::pow(kMax, 6));
    // A phase plate out to k = 0.155 1/A (no grid point close to its edge).
    abr.phasePlateRadius = static_cast<float>(0.155 * abr.wavelength * 1000.0);
    abr.phasePlatePhase = 0.5f;  // units of pi
    const Probe p = RunProbe(abr, g);
    // The bound of 2e-4 of the amplitude allows for float rounding of phases that reach several
    // radians.
    EXPECT_LT(MaxError(p, abr, g), 2e-4 * g.amplitude);
    // The emulated device must have recorded no check reports.
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST(ProbeKernel, TheOriginGetsTheAmplitudeAndTheApertureEdgeIsOutside)
{
    EmulatedDevices devices(1);
    ProbeGrid g;
    // 3^2 + 4^2 = 25 equals apertureR2, and the strict comparison excludes that point.
    g.apertureR2 = 25.0f;  // (3, 4) lies on the circle
    for (const int simple : {1, 0}) {
        Abr_IL abr = PlainRecord();
        abr.simple = simple;
        const Probe p = RunProbe(abr, g);
        // At k = 0 every term of chi vanishes, so the origin must hold exactly (amplitude, 0).
        EXPECT_EQ(p.re[0], g.amplitude);
        EXPECT_EQ(p.im[0], 0.0f);
        // Index 4 n + 3 is pixel x = 3, y = 4, and 4 n + 2 is its neighbour inside the disc.
        const std::size_t onCircle = static_cast<std::size_t>(4 * g.n + 3);
        const std::size_t inside = static_cast<std::size_t>(4 * g.n + 2);
        EXPECT_EQ(p.re[onCircle], 0.0f);
        EXPECT_EQ(p.im[onCircle], 0.0f);
        EXPECT_NE(p.re[inside], 0.0f);
        EXPECT_LT(MaxError(p, abr, g), 1e-5);
    }
}

TEST(ProbeKernel, TheSimpleFlagSkipsEverythingButDefocusAndCs)
{
    EmulatedDevices devices(1);
    ProbeGrid g;
    g.defocusOffset = -0.7f;
    Abr_IL plain = PlainRecord();  // the extra terms all 0
    Abr_IL flagged = plain;
    flagged.simple = 1;
    for (const Term& t : kTerms) {
        flagged.*t.c = 50.0f;  // would change every element if they were read
        flagged.*t.az = 0.3f;
    }
    flagged.c5 = 40.0f;
    flagged.phasePlateRadius = 30.0f;
    flagged.phasePlatePhase = 1.0f;
    const Probe a = RunProbe(plain, g), b = RunProbe(flagged, g);
    // Bitwise equality: the flagged record's extra terms must not touch any element.
    EXPECT_EQ(a.re, b.re);
    EXPECT_EQ(a.im, b.im);
    EXPECT_LT(MaxError(a, plain, g), 1e-5);
}

TEST(ProbeKernel, RotatingAnAzimuthByOneFoldLeavesTheTermUnchanged)
{
    EmulatedDevices devices(1);
    const ProbeGrid g;
    const double kMax = 40 * static_cast<double>(g.dk);
    for (const Term& t : kTerms) {
        // The trace tag is power * 10 + fold, for example 22 for a2.
        SCOPED_TRACE(t.power * 10 + t.fold);
        Abr_IL abr = PlainRecord();
        // At kMax = 0.4 1/A the term reaches 1.3 rad.
        abr.*t.c = static_cast<float>(1.3 / std::pow(kMax, t.power));
        abr.*t.az = 0.4f;
        const Probe p = RunProbe(abr, g);
        // Adding 2 pi / fold to the azimuth changes fold (phi - az) by 2 pi, so the cosine does
        // not change.
        abr.*t.az = static_cast<float>(0.4 + 2.0 * M_PI / t.fold);
        const Probe turned = RunProbe(abr, g);
        // A shift of pi / fold flips the cosine, so the phase moves by up to 2.6 rad near kMax.
        // The difference must therefore exceed 0.1.
        abr.*t.az = static_cast<float>(0.4 + M_PI / t.fold);  // half a fold: the term changes sign
        const Probe half = RunProbe(abr, g);
        double same = 0.0, changed = 0.0;
        for (std::size_t i = 0; i < p.re.size(); ++i) {
            same = std::max(same, static_cast<double>(std::hypot(p.re[i] - turned.re[i], p.im[i] - turned.im[i])));
            changed = std::max(changed, static_cast<double>(std::hypot(p.re[i] - half.re[i], p.im[i] - half.im[i])));
        }
        EXPECT_LT(same, 1e-5);
        EXPECT_GT(changed, 0.1);
    }
}

TEST(ProbeKernel, ThePhasePlateActsStrictlyInsideItsRadius)
{
    EmulatedDevices devices(1);
    ProbeGrid g;
    g.dk = 1.0f / 1024.0f;  // exact k: pixel q has k lambda = q / 1024 rad with lambda = 1
    Abr_IL abr{};
    abr.wavelength = 1.0f;
    abr.phasePlateRadius = 5.5f / 1024.0f * 1000.0f;  // mrad: between pixels 5 and 6 along an axis
    abr.phasePlatePhase = 0.4f;  // units of pi: 1.2566 rad
    const Probe p = RunProbe(abr, g);
    int inside = 0;
    for (int y = 0; y < g.n; ++y) {
        for (int x = 0; x < g.n; ++x) {
            const int qx = Frequency(x, g.n), qy = Frequency(y, g.n);
            const int q2 = qx * qx + qy * qy;
            // 1600 is the default aperture radius of 40 pixels, squared.
            if (q2 >= 1600)
                continue;  // outside the aperture
            const std::size_t i = static_cast<std::size_t>(y * g.n + x);
            const bool plate = q2 < 30;  // 5.5^2 = 30.25
            inside += plate;
            const double phase = plate ? 0.4 * M_PI : 0.0;
            EXPECT_NEAR(p.re[i], g.amplitude * std::cos(phase), 1e-6) << qx << "," << qy;
            EXPECT_NEAR(p.im[i], g.amplitude * std::sin(phase), 1e-6) << qx << "," << qy;
        }
    }
    EXPECT_EQ(inside, 97);  // the lattice points of the disc q^2 < 30.25
}

TEST(ProbeKernel, AnOffCentreApertureShiftsTheDiscButNotThePhases)
{
    EmulatedDevices devices(1);
    ProbeGrid g;
    // A radius of 10 pixels.
    g.apertureR2 = 100.0f;
    Abr_IL abr = PlainRecord();
    // At q = 10 the reflection is k = 0.1 1/A, so k^2 = 0.01 and this term reaches 4 rad.
    abr.a2 = 400.0f;
    abr.a2Azimuth = 0.2f;
    const Probe centred = RunProbe(abr, g);
    // The disc centre moves by (6, -4), which is 7.2 pixels, so the two discs still overlap
    // widely.
    g.cx = 6;
    g.cy = -4;
    const Probe shifted = RunProbe(abr, g);
    int both = 0;
    for (std::size_t i = 0; i < centred.re.size(); ++i) {
        const bool a = centred.re[i] != 0.0f || centred.im[i] != 0.0f;
        const bool b = shifted.re[i] != 0.0f || shifted.im[i] != 0.0f;
        if (a && b) {
            ++both;
            // The phases depend only on k and not on the aperture centre, so pixels in both discs
            // must match bitwise.
            EXPECT_EQ(centred.re[i], shifted.re[i]);
            EXPECT_EQ(centred.im[i], shifted.im[i]);
        }
    }
    EXPECT_GT(both, 50);
    EXPECT_LT(MaxError(shifted, abr, g), 1e-4);
}
