// The crystal multislice against Bloch waves computed here in double
// precision, independently of the code under test: the paraxial equation
// dPsi_g/dz = i (pi lambda g^2) Psi_g - i sigma sum_h V_(g-h) Psi_h (the
// excitation errors s_g = -lambda g^2 / 2 that the Fresnel propagator
// implies, in the program's sign convention) over every beam inside the
// propagator's band limit, solved by diagonalising the real symmetric
// structure matrix. Multislice intensities after N + 1 transmissions are
// compared with the Bloch waves at (N + 1) dz (a propagator changes no
// intensity). On a grid that holds the crystal's scattering (Si [110] on
// 128 x 128) the error falls as dz^2.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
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

namespace {

// Keeps the intensities of a few pixels of every per-slice copy: each copy
// lands in one scratch grid and is read when the next one is asked for.
class KeepBeams : public SliceRecordSink {
public:
    KeepBeams(std::size_t grid, std::vector<std::size_t> pixels) : re_(grid), im_(grid), pixels_(std::move(pixels)) {}
    float* RecordRe(int i) override
    {
        Harvest();
        pending_ = i;
        return re_.data();
    }
    float* RecordIm(int) override { return im_.data(); }
    void RecordsDone(int) override { Harvest(); }
    // intensities[r][c]: copy r, pixel c.
    std::vector<std::vector<double>> intensities;

private:
    void Harvest()
    {
        if (pending_ < 0)
            return;
        if (intensities.size() <= static_cast<std::size_t>(pending_))
            intensities.resize(static_cast<std::size_t>(pending_) + 1);
        std::vector<double>& row = intensities[static_cast<std::size_t>(pending_)];
        row.clear();
        for (std::size_t p : pixels_)
            row.push_back(double(re_[p]) * re_[p] + double(im_[p]) * im_[p]);
        pending_ = -1;
    }
    std::vector<float> re_, im_;
    std::vector<std::size_t> pixels_;
    int pending_ = -1;
};

} // namespace

TEST_F(DeviceTest, Silicon110At200kVFollowsTheBlochWavesToSecondOrderInTheSliceThickness)
{
    // A grid fine enough for the crystal: on 128 x 128 the band limit lies at
    // 7.8 1/A, where the phase gratings send no intensity worth counting, so
    // the slice error is that of the split operator, second order in dz.
    // (On a 32 x 32 grid, band limit 1.96 1/A, each transmission sends
    // intensity beyond the band limit that the next propagator drops: the
    // error there falls as dz only.)
    SetSiliconModel(app);
    app.zoneAxis[0] = 1, app.zoneAxis[1] = 1, app.zoneAxis[2] = 0;
    app.scatteringFactors = 1;  // Doyle-Turner
    app.nx = app.ny = 128;
    app.tem.accVoltage = 200000.0;
    app.CalcElectronWavelength();
    StructureFactorMap map;
    ASSERT_EQ(ComputeStructureFactors(app, map), gpuSuccess);
    // The slice of the crystal road: the repeat along [110] of the
    // conventional cell, a sqrt 2 (twice the lattice repeat of the F-centred
    // lattice, a / sqrt 2).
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

    ClusterSpecimen specimen;
    ASSERT_TRUE(MakeSpecimenFromStructureFactors(map, app, specimen));
    ASSERT_TRUE(TakeStructureFactorPotential(specimen, app));
    // Every beam inside the propagator's band limit, as the multislice has.
    const std::vector<Beam> beams = BeamsInsideBandLimit(specimen);
    const int m = static_cast<int>(beams.size());
    ASSERT_GT(m, 3000);
    auto hkl = [&](const Beam& b) {
        return std::array<int, 3>{b.i * map.g1.h + b.j * map.g2.h, b.i * map.g1.k + b.j * map.g2.k,
                                  b.i * map.g1.l + b.j * map.g2.l};
    };
    std::map<std::array<int, 3>, int> index;
    for (int b = 0; b < m; ++b)
        index[hkl(beams[static_cast<std::size_t>(b)])] = b;
    // The map's F agrees with the one here (in modulus: the map keeps the
    // file's origin).
    for (int b = 0; b < m; b += 97) {
        const std::array<int, 3> g = hkl(beams[static_cast<std::size_t>(b)]);
        const double here = std::abs(structureFactor(g[0], g[1], g[2], 0.0));
        ASSERT_NEAR(std::hypot(map.reF[beams[static_cast<std::size_t>(b)].pixel],
                               map.imF[beams[static_cast<std::size_t>(b)].pixel]),
                    here, 1e-4 * (1 + here)) << b;
    }
    // The structure matrix A_gh = pi lambda g^2 delta_gh - c F(g - h) (F real
    // about the centre of symmetry), with the F of every difference once.
    const double c = app.sigma * 47.87774 / map.cellVolume;
    std::map<std::array<int, 3>, double> coupling;
    auto A = [&](int p, int q) {
        const std::array<int, 3> gp = hkl(beams[static_cast<std::size_t>(p)]), gq = hkl(beams[static_cast<std::size_t>(q)]);
        const std::array<int, 3> d = {gp[0] - gq[0], gp[1] - gq[1], gp[2] - gq[2]};
        auto it = coupling.find(d);
        if (it == coupling.end()) {
            const std::complex<double> f = structureFactor(d[0], d[1], d[2], 0.125);
            EXPECT_LT(std::abs(f.imag()), 1e-9);
            it = coupling.emplace(d, -c * f.real()).first;
        }
        double v = it->second;
        if (p == q)
            v += kPi * app.tem.wavelength * (gp[0] * gp[0] + gp[1] * gp[1] + gp[2] * gp[2]) / (5.43 * 5.43);
        return v;
    };
    // The [110] projection keeps the mirrors (h, -h, l) -> (h, -h, -l) and
    // (h, -h, l) -> (-h, h, l), and so does A (checked here): a wave that
    // starts in 000 stays symmetric, and the Bloch problem reduces to one
    // state per orbit of the two mirrors, u_O = sum over O of e_g / sqrt |O|,
    // B_OP = sum over g in O, h in P of A_gh / sqrt(|O| |P|).
    auto mirrored = [&](int b, int which) {
        std::array<int, 3> g = hkl(beams[static_cast<std::size_t>(b)]);
        if (which == 0)
            g[2] = -g[2];
        else
            g = {-g[0], -g[1], g[2]};
        const auto it = index.find(g);
        return it == index.end() ? -1 : it->second;
    };
    std::vector<int> orbitOf(static_cast<std::size_t>(m), -1);
    std::vector<std::vector<int>> orbits;
    for (int b = 0; b < m; ++b) {
        if (orbitOf[static_cast<std::size_t>(b)] >= 0)
            continue;
        const int o1 = mirrored(b, 0), o2 = mirrored(b, 1), o3 = o1 >= 0 ? mirrored(o1, 1) : -1;
        ASSERT_TRUE(o1 >= 0 && o2 >= 0 && o3 >= 0) << "the band limit keeps the mirrors";
        std::vector<int> orbit;
        for (int x : {b, o1, o2, o3})
            if (std::find(orbit.begin(), orbit.end(), x) == orbit.end())
                orbit.push_back(x);
        for (int x : orbit)
            orbitOf[static_cast<std::size_t>(x)] = static_cast<int>(orbits.size());
        orbits.push_back(orbit);
    }
    for (int p = 0; p < m; p += 13)
        for (int q = 0; q < m; q += 17)
            for (int which : {0, 1})
                ASSERT_NEAR(A(mirrored(p, which), mirrored(q, which)), A(p, q), 1e-15) << p << " " << q;
    const int no = static_cast<int>(orbits.size());
    std::vector<double> b(static_cast<std::size_t>(no) * no, 0.0);
    for (int o = 0; o < no; ++o)
        for (int r = 0; r < no; ++r) {
            double sum = 0.0;
            for (int g : orbits[static_cast<std::size_t>(o)])
                for (int h : orbits[static_cast<std::size_t>(r)])
                    sum += A(g, h);
            b[static_cast<std::size_t>(o) * no + r] =
                sum / std::sqrt(double(orbits[static_cast<std::size_t>(o)].size() * orbits[static_cast<std::size_t>(r)].size()));
        }
    const int start = orbitOf[static_cast<std::size_t>(index.at({0, 0, 0}))];
    const BlochSolution bloch = SolveBloch(b, no, start);
    // The decomposition holds: B v = lambda v for a few modes.
    for (int j = 0; j < no; j += no / 5) {
        double worst = 0.0;
        for (int r = 0; r < no; ++r) {
            double bv = 0.0;
            for (int q = 0; q < no; ++q)
                bv += b[static_cast<std::size_t>(r) * no + q] * bloch.vectors[static_cast<std::size_t>(q) * no + j];
            worst = std::max(worst, std::abs(bv - bloch.values[static_cast<std::size_t>(j)] *
                                                     bloch.vectors[static_cast<std::size_t>(r) * no + j]));
        }
        ASSERT_LT(worst, 1e-10) << j;
    }

    // Beams 000, 1-11 and 2-20: a beam's intensity is its orbit's over |O|.
    const std::vector<std::array<int, 3>> shown = {{0, 0, 0}, {1, -1, 1}, {2, -2, 0}};
    std::vector<int> compared;
    std::vector<std::size_t> pixels;
    for (const std::array<int, 3>& g : shown) {
        ASSERT_TRUE(index.count(g));
        const int beam = index.at(g);
        compared.push_back(beam);
        pixels.push_back(beams[static_cast<std::size_t>(beam)].pixel);
    }
    auto blochIntensity = [&](double z, int beam) {
        const int o = orbitOf[static_cast<std::size_t>(beam)];
        return bloch.Intensity(z, o) / static_cast<double>(orbits[static_cast<std::size_t>(o)].size());
    };

    const double zMax = 400.0;
    // Largest deviation from the Bloch waves up to zMax, as a fraction of
    // each beam's peak, of the intensities after every transmission (copy r
    // at (r + 1) dz).
    auto deviation = [&](int sub) {
        const double dz = repeat / sub;
        ClusterSpecimen s = specimen;
        BuildPhaseGrating(s, dz);
        BuildTiltedPropagator(s, dz);
        const int n = PropagationCount(zMax, dz, false);
        KeepBeams records(s.GridSize(), pixels);
        std::vector<float> re = s.gratingRe, im = s.gratingIm;
        EXPECT_EQ(RunCrystalSliceLoopGpu(app, 0, Loop(s, n), re.data(), im.data(), &records), gpuSuccess);
        std::vector<double> peak(compared.size(), 0.0), worst(compared.size(), 0.0);
        for (std::size_t r = 0; r < records.intensities.size() && (r + 1) * dz <= zMax + 1e-9; ++r)
            for (std::size_t k = 0; k < compared.size(); ++k) {
                const double bw = blochIntensity((r + 1) * dz, compared[k]);
                peak[k] = std::max(peak[k], bw);
                worst[k] = std::max(worst[k], std::abs(records.intensities[r][k] - bw));
            }
        for (std::size_t k = 0; k < compared.size(); ++k)
            worst[k] /= peak[k];
        return worst;
    };
    const int subs[] = {1, 2, 4, 8, 16, 32};
    std::vector<std::vector<double>> dev;
    std::printf("Si [110] 200 kV, 128 x 128: deviation from the Bloch waves up to %.0f A\n"
                "(fraction of each beam's peak; 000 1-11 2-20):\n", zMax);
    for (int sub : subs) {
        dev.push_back(deviation(sub));
        std::printf("  dz = repeat / %2d: %.5f %.5f %.5f\n", sub, dev.back()[0], dev.back()[1], dev.back()[2]);
    }
    // Measured (fraction of each beam's peak up to 400 A; 000 1-11 2-20):
    //   repeat       (7.68 A, the crystal road's slice): 0.131 0.160 0.132
    //   repeat / 2   (3.84 A, the lattice repeat):       0.040 0.065 0.051
    //   repeat / 4:  0.0080 0.0101 0.0082
    //   repeat / 8:  0.0021 0.0024 0.0019
    //   repeat / 16: 0.00051 0.00063 0.00049
    //   repeat / 32: 0.00015 0.00024 0.00016 (the single-precision floor)
    for (std::size_t k = 0; k < compared.size(); ++k) {
        // Second order: from the lattice repeat down, halving dz divides the
        // error by about 4 (more at first, where the higher orders still
        // count), until the single-precision floor of the slice loop.
        EXPECT_GT(dev[1][k] / dev[2][k], 3.0) << "beam " << k;
        for (std::size_t h = 2; h <= 3; ++h)
            EXPECT_NEAR(dev[h][k] / dev[h + 1][k], 4.0, 0.8) << "beam " << k << " dz = repeat / " << subs[h];
        EXPECT_GT(dev[4][k] / dev[5][k], 2.0) << "beam " << k;
        EXPECT_LT(dev[0][k], 0.2) << k;
        EXPECT_LT(dev[5][k], 3e-4) << k;
    }
}
