// The crystal multislice against Bloch waves computed here in double
// precision, independently of the code under test: the paraxial equation
// dPsi_g/dz = i (pi lambda g^2) Psi_g - i sigma sum_h V_(g-h) Psi_h (the
// excitation errors s_g = -lambda g^2 / 2 that the Fresnel propagator
// implies, in the program's sign convention) over every beam inside the
// propagator's band limit, solved by diagonalising the real symmetric
// structure matrix. Multislice intensities after N + 1 transmissions are
// compared with the Bloch waves at (N + 1) dz (a propagator changes no
// intensity).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "havrel/gpu/structure_factors.h"
#include "slice_test_support.h"

using namespace slice_test;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Beam {
    int i = 0, j = 0;  // signed grid indices along g1, g2
    std::size_t pixel = 0;
};

// Beams of the grid strictly inside the band limit, by the propagator's rule.
std::vector<Beam> BeamsInsideBandLimit(const ClusterSpecimen& s)
{
    std::vector<Beam> beams;
    const double kmax = std::min(s.nx * s.g1.length, s.ny * s.g2.length) / 3.0;
    for (int j = -s.ny / 2; j < s.ny / 2; ++j)
        for (int i = -s.nx / 2; i < s.nx / 2; ++i) {
            const double kx = i * s.g1.length, ky = j * s.g2.length;
            if (kx * kx + ky * ky + 2 * s.cosGammaStar * kx * ky < kmax * kmax)
                beams.push_back(Beam{i, j,
                                     static_cast<std::size_t>((j + s.ny) % s.ny) * s.nx +
                                         static_cast<std::size_t>((i + s.nx) % s.nx)});
        }
    return beams;
}

int FindBeam(const std::vector<Beam>& beams, int i, int j)
{
    for (std::size_t b = 0; b < beams.size(); ++b)
        if (beams[b].i == i && beams[b].j == j)
            return static_cast<int>(b);
    return -1;
}

// Largest deviation over the thickness series, as a fraction of each
// beam's Bloch-wave peak.
std::vector<double> Deviation(const KeepAll& records, int count, double dz, const BlochSolution& bloch,
                              const std::vector<Beam>& beams, const std::vector<int>& compared, double zMax)
{
    std::vector<double> peak(compared.size(), 0.0), worst(compared.size(), 0.0);
    std::vector<std::vector<double>> blochI;
    for (int r = 0; r < count; ++r) {
        const double z = (r + 1) * dz;
        if (z > zMax + 1e-9)
            break;
        const std::vector<double> all = bloch.Intensities(z);
        for (std::size_t c = 0; c < compared.size(); ++c) {
            const double b = all[static_cast<std::size_t>(compared[c])];
            peak[c] = std::max(peak[c], b);
            worst[c] = std::max(worst[c], std::abs(records.Intensity(r, beams[static_cast<std::size_t>(compared[c])].pixel) - b));
        }
    }
    for (std::size_t c = 0; c < compared.size(); ++c)
        worst[c] /= peak[c];
    return worst;
}

} // namespace

TEST_F(DeviceTest, CosinePotentialSystematicRowFollowsTheBlochWaves)
{
    // V(x) = 2 V0 cos(2 pi x / a), a = 4 A, at 200 kV: only 0 and +-g are
    // coupled by V, every beam of the row inside the band limit takes part.
    const double lambda = 0.0250793, sigma = 7.2884e-4, v0 = 10.0, dz = 1.0, zMax = 400.0;
    ClusterSpecimen s = Specimen(32, 16, 0.25, 1.0, 0.0, lambda, sigma, dz);
    for (int y = 0; y < s.ny; ++y)
        for (int x = 0; x < s.nx; ++x)
            s.gratingRe[static_cast<std::size_t>(y) * s.nx + x] = static_cast<float>(2 * v0 * std::cos(2 * kPi * x / s.nx));
    BuildPhaseGrating(s, dz);
    BuildTiltedPropagator(s, dz);
    const int n = PropagationCount(zMax, dz, false);
    KeepAll records(s.GridSize(), n + 1);
    std::vector<float> re = s.gratingRe, im = s.gratingIm;
    ASSERT_EQ(RunCrystalSliceLoopGpu(app, 0, Loop(s, n), re.data(), im.data(), &records), gpuSuccess);

    // The row: h = -10..10 (|h| g < kmax = 8 g / 3).
    std::vector<Beam> row;
    for (const Beam& b : BeamsInsideBandLimit(s))
        if (b.j == 0)
            row.push_back(b);
    ASSERT_EQ(row.size(), 21u);
    const int m = static_cast<int>(row.size());
    std::vector<double> a(static_cast<std::size_t>(m) * m, 0.0);
    for (int p = 0; p < m; ++p) {
        const double g = row[static_cast<std::size_t>(p)].i * 0.25;
        a[static_cast<std::size_t>(p) * m + p] = kPi * lambda * g * g;
        for (int q = 0; q < m; ++q)
            if (std::abs(row[static_cast<std::size_t>(p)].i - row[static_cast<std::size_t>(q)].i) == 1)
                a[static_cast<std::size_t>(p) * m + q] = -sigma * v0;
    }
    const BlochSolution bloch = SolveBloch(a, m, FindBeam(row, 0, 0));
    const std::vector<int> compared = {FindBeam(row, 0, 0), FindBeam(row, 1, 0), FindBeam(row, -1, 0),
                                       FindBeam(row, 2, 0), FindBeam(row, -2, 0)};
    const std::vector<double> dev = Deviation(records, n + 1, dz, bloch, row, compared, zMax);
    for (std::size_t c = 0; c < compared.size(); ++c)
        EXPECT_LT(dev[c], 0.01) << "beam " << row[static_cast<std::size_t>(compared[c])].i;
    // The pattern has really left the forward beam.
    double minimum = 1.0;
    for (int r = 0; r <= n; ++r)
        minimum = std::min(minimum, records.Intensity(r, 0));
    EXPECT_LT(minimum, 0.5);
}

TEST_F(DeviceTest, Silicon110At200kVFollowsTheBlochWaves)
{
    SetSiliconModel(app);
    app.zoneAxis[0] = 1, app.zoneAxis[1] = 1, app.zoneAxis[2] = 0;
    app.scatteringFactors = 1;  // Doyle-Turner
    app.nx = app.ny = 32;
    app.tem.accVoltage = 200000.0;
    app.CalcElectronWavelength();
    StructureFactorMap map;
    ASSERT_EQ(ComputeStructureFactors(app, map), gpuSuccess);
    const double repeat = map.repeatLength;
    ASSERT_NEAR(repeat, 5.43 * std::sqrt(2.0), 1e-9);

    // F(hkl) in double precision here, with the origin moved to the centre
    // of symmetry (1/8, 1/8, 1/8) so that every F is real; intensities do
    // not depend on the origin.
    const Element* sites = map.sites.Records();
    auto structureFactor = [&](int h, int k, int l, double shift) {
        const double g2 = (h * h + k * k + l * l) / (5.43 * 5.43), s2 = g2 / 4;
        double re = 0.0, im = 0.0;
        for (int e = 0; e < map.sites.Count(); ++e) {
            double f = 0.0;
            for (int t = 0; t < 4; ++t)
                f += sites[e].dtA[t] * std::exp(-sites[e].dtB[t] * s2);
            f *= sites[e].occupancy * std::exp(-sites[e].debyeB * s2);
            for (int p = 0; p < sites[e].siteCount; ++p) {
                const double ph = 2 * kPi *
                                  (h * (sites[e].sites[p].x - shift) + k * (sites[e].sites[p].y - shift) +
                                   l * (sites[e].sites[p].z - shift));
                re += f * std::cos(ph);
                im += f * std::sin(ph);
            }
        }
        return std::complex<double>(re, im);
    };

    ClusterSpecimen s8Specimen;
    ASSERT_TRUE(MakeSpecimenFromStructureFactors(map, app, s8Specimen));
    ASSERT_TRUE(TakeStructureFactorPotential(s8Specimen, app));
    const std::vector<Beam> beams = BeamsInsideBandLimit(s8Specimen);
    const int m = static_cast<int>(beams.size());
    auto hkl = [&](const Beam& b, int c) { return b.i * map.g1.h * (c == 0) + b.i * map.g1.k * (c == 1) + b.i * map.g1.l * (c == 2) +
                                                  b.j * map.g2.h * (c == 0) + b.j * map.g2.k * (c == 1) + b.j * map.g2.l * (c == 2); };
    // The map's F agrees with the one here (in modulus: the map keeps the
    // file's origin).
    for (int b = 0; b < m; b += 7) {
        const Beam& beam = beams[static_cast<std::size_t>(b)];
        const double here = std::abs(structureFactor(hkl(beam, 0), hkl(beam, 1), hkl(beam, 2), 0.0));
        ASSERT_NEAR(std::hypot(map.reF[beam.pixel], map.imF[beam.pixel]), here, 1e-4 * (1 + here)) << b;
    }
    const double c = app.sigma * 47.87774 / map.cellVolume;
    std::vector<double> a(static_cast<std::size_t>(m) * m, 0.0);
    for (int p = 0; p < m; ++p)
        for (int q = 0; q < m; ++q) {
            const Beam &bp = beams[static_cast<std::size_t>(p)], &bq = beams[static_cast<std::size_t>(q)];
            const int h = hkl(bp, 0) - hkl(bq, 0), k = hkl(bp, 1) - hkl(bq, 1), l = hkl(bp, 2) - hkl(bq, 2);
            const std::complex<double> f = structureFactor(h, k, l, 0.125);
            ASSERT_LT(std::abs(f.imag()), 1e-9);
            double v = -c * f.real();
            if (p == q) {
                const double g2 = (hkl(bp, 0) * hkl(bp, 0) + hkl(bp, 1) * hkl(bp, 1) + hkl(bp, 2) * hkl(bp, 2)) /
                                  (5.43 * 5.43);
                v += kPi * app.tem.wavelength * g2;
            }
            a[static_cast<std::size_t>(p) * m + q] = v;
        }
    const BlochSolution bloch = SolveBloch(a, m, FindBeam(beams, 0, 0));

    // Beams 000, 1-11 and 2-20 on the grid.
    auto beamOf = [&](int h, int k, int l) {
        for (int b = 0; b < m; ++b)
            if (hkl(beams[static_cast<std::size_t>(b)], 0) == h && hkl(beams[static_cast<std::size_t>(b)], 1) == k &&
                hkl(beams[static_cast<std::size_t>(b)], 2) == l)
                return b;
        return -1;
    };
    const std::vector<int> compared = {beamOf(0, 0, 0), beamOf(1, -1, 1), beamOf(2, -2, 0)};
    ASSERT_TRUE(std::all_of(compared.begin(), compared.end(), [](int b) { return b >= 0; }));

    const double zMax = 400.0;
    // The intensities of the compared beams after every slice.
    auto run = [&](ClusterSpecimen s, double dz) {
        BuildPhaseGrating(s, dz);
        BuildTiltedPropagator(s, dz);
        const int n = PropagationCount(zMax, dz, false);
        KeepAll records(s.GridSize(), n + 1);
        std::vector<float> re = s.gratingRe, im = s.gratingIm;
        EXPECT_EQ(RunCrystalSliceLoopGpu(app, 0, Loop(s, n), re.data(), im.data(), &records), gpuSuccess);
        std::vector<std::vector<double>> out(static_cast<std::size_t>(n) + 1);
        for (int r = 0; r <= n; ++r)
            for (int b : compared)
                out[static_cast<std::size_t>(r)].push_back(records.Intensity(r, beams[static_cast<std::size_t>(b)].pixel));
        return out;
    };
    // Largest deviation from the Bloch waves up to zMax, as a fraction of
    // each beam's peak, of intensities given at (r + 1) dz.
    auto deviation = [&](const std::vector<std::vector<double>>& series, double dz) {
        std::vector<double> peak(compared.size(), 0.0), worst(compared.size(), 0.0);
        for (std::size_t r = 0; r < series.size() && (r + 1) * dz <= zMax + 1e-9; ++r) {
            const std::vector<double> all = bloch.Intensities((r + 1) * dz);
            for (std::size_t c = 0; c < compared.size(); ++c) {
                const double b = all[static_cast<std::size_t>(compared[c])];
                peak[c] = std::max(peak[c], b);
                worst[c] = std::max(worst[c], std::abs(series[r][c] - b));
            }
        }
        for (std::size_t c = 0; c < compared.size(); ++c)
            worst[c] /= peak[c];
        return worst;
    };
    const auto s8 = run(s8Specimen, repeat / 8), s16 = run(s8Specimen, repeat / 16), s1 = run(s8Specimen, repeat);
    const std::vector<double> d8 = deviation(s8, repeat / 8), d16 = deviation(s16, repeat / 16), d1 = deviation(s1, repeat);
    // The multislice converges to the Bloch waves. Its error here falls as
    // dz, not dz^2: each transmission sends intensity beyond the 2/3 band
    // limit that the next propagator drops (the Bloch waves of the beams
    // inside the band have no such coupling), O(dz^2) per slice, O(dz) over
    // a thickness. Measured on this 32 x 32 grid (kmax = 1.96 1/A), as a
    // fraction of each beam's peak up to 400 A (000, 1-11, 2-20):
    //   dz = repeat:      0.177 0.289 0.230
    //   dz = repeat / 8:  0.025 0.047 0.037
    //   dz = repeat / 16: 0.013 0.024 0.019
    // (a 32 x 64 grid with kmax = 2.78 1/A halves each figure). Removing the
    // first-order term (Richardson: 2 I(dz/16) - I(dz/8)) leaves the slice
    // error of higher order, and that agrees within 1 %.
    std::printf("Si [110] 200 kV, deviation from the Bloch waves (fraction of each beam's peak, 000 1-11 2-20):\n"
                "  dz = repeat:    %.4f %.4f %.4f\n  dz = repeat/8:  %.4f %.4f %.4f\n  dz = repeat/16: %.4f %.4f %.4f\n",
                d1[0], d1[1], d1[2], d8[0], d8[1], d8[2], d16[0], d16[1], d16[2]);
    for (std::size_t c = 0; c < compared.size(); ++c) {
        EXPECT_LT(d8[c], 0.06) << c;
        EXPECT_NEAR(d8[c] / d16[c], 2.0, 0.25) << c;  // first order in dz
        EXPECT_GT(d1[c], 3 * d8[c]) << c;
    }
    std::vector<std::vector<double>> extrapolated(s8.size());
    for (std::size_t r = 0; r < s8.size() && 2 * r + 1 < s16.size(); ++r)
        for (std::size_t c = 0; c < compared.size(); ++c)
            extrapolated[r].push_back(2 * s16[2 * r + 1][c] - s8[r][c]);
    while (!extrapolated.empty() && extrapolated.back().empty())
        extrapolated.pop_back();
    const std::vector<double> dR = deviation(extrapolated, repeat / 8);
    std::printf("  extrapolated:   %.4f %.4f %.4f\n", dR[0], dR[1], dR[2]);
    for (std::size_t c = 0; c < compared.size(); ++c)
        EXPECT_LT(dR[c], 0.01) << c;
}
