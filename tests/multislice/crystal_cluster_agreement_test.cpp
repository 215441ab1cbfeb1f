// The cluster road against the crystal road: a supercell of Si cut out as a
// cluster and sliced one repeat per slice must scatter like the crystal
// whose projected potential comes from F(hkl). The crystal road applies
// N + 1 transmissions for N propagations; the cluster road transmits through
// each of its N + 1 slices and propagates between them. The beams of the
// cluster fall on every n-th pixel of its n-times larger grid.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "havrel/core/havrel_app.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/structure_factors.h"
#include "havrel/multislice/cluster_specimen.h"
#include "havrel/multislice/cluster_specimen_potentials.h"
#include "havrel/multislice/crystal_grating.h"
#include "havrel/multislice/crystal_multislice.h"
#include "tests/gpu/runtime/emulated_devices.h"
#include "tests/support/recording_message_sink.h"

namespace {

struct Program {
    explicit Program(int devices) : emulated(devices)
    {
        BuildGpuDeviceTable(app, devices);
        SetHavrelApp(&app);
        if (devices > 1)
            app.ChooseGpu(devices);  // the all-devices entry: the slices are split
    }
    ~Program()
    {
        SetHavrelApp(nullptr);
        ReleaseGpuDeviceTable(app);
    }
    orvane_test::EmulatedDevices emulated;
    CHavrelApp app;
};

// wave *= (re, im) pixel by pixel.
void Multiply(std::vector<float>& wr, std::vector<float>& wi, const std::vector<float>& re, const std::vector<float>& im)
{
    for (std::size_t p = 0; p < wr.size(); ++p) {
        const std::complex<float> w(wr[p], wi[p]), t(re[p], im[p]);
        const std::complex<float> r = w * t;
        wr[p] = r.real();
        wi[p] = r.imag();
    }
}

class CrystalAndCluster : public ::testing::TestWithParam<int> {};

} // namespace

TEST_P(CrystalAndCluster, SiliconSupercellGivesTheCrystalBeams)
{
    const int devices = GetParam();
    Program program(devices);
    CHavrelApp& app = program.app;
    SetSiliconModel(app);
    for (int e = 0; e < app.elementCount; ++e)
        app.elements[e].debyeB = 0.5f;
    app.zoneAxis[0] = 0, app.zoneAxis[1] = 0, app.zoneAxis[2] = 1;
    app.scatteringFactors = 1;
    const int N = 32;  // crystal grid over one cell face
    app.nx = app.ny = N;
    app.tem.accVoltage = 200000.0;
    app.CalcElectronWavelength();

    // ---- Crystal road ----
    StructureFactorMap map;
    ASSERT_EQ(ComputeStructureFactors(app, map), gpuSuccess);
    // [001]: the base reflections run along the cube axes a* and b* (in
    // some order and sign); grid axis 1 is along g1, axis 2 along g2.
    ASSERT_EQ(map.g1.l, 0);
    ASSERT_EQ(map.g2.l, 0);
    ASSERT_EQ(std::abs(map.g1.h) + std::abs(map.g1.k), 1);
    ASSERT_EQ(std::abs(map.g2.h) + std::abs(map.g2.k), 1);
    ASSERT_NE(map.g1.h, map.g2.h);
    ClusterSpecimen crystal;
    ASSERT_TRUE(MakeSpecimenFromStructureFactors(map, app, crystal));
    ASSERT_TRUE(TakeStructureFactorPotential(crystal, app));
    const double a0 = app.a;
    const double dz = crystal.dz;  // one repeat along [001]
    ASSERT_NEAR(dz, a0, 1e-9);
    BuildPhaseGrating(crystal, dz);
    BuildTiltedPropagator(crystal, dz);
    const int m = 12;  // cells along the beam: 12 transmissions, 11 propagations
    const double thickness = (m - 1) * dz + 0.5;
    const int propagations = PropagationCount(thickness, dz, false);
    ASSERT_EQ(propagations, m - 1);
    CrystalSliceLoop loop;
    loop.gratingRe = crystal.gratingRe.data();
    loop.gratingIm = crystal.gratingIm.data();
    loop.propRe = crystal.propRe.data();
    loop.propIm = crystal.propIm.data();
    loop.nx = loop.ny = N;
    loop.propagations = propagations;
    std::vector<float> cRe = crystal.gratingRe, cIm = crystal.gratingIm;
    ASSERT_EQ(RunCrystalSliceLoopGpu(app, 0, loop, cRe.data(), cIm.data()), gpuSuccess);

    // ---- Cluster road: n x n x m cells ----
    const int n = 2;
    ClusterSpecimen cluster;
    cluster.nx = cluster.ny = n * N;
    cluster.g1.length = map.g1.length / n;
    cluster.g2.length = map.g2.length / n;
    cluster.cosGammaStar = 0.0;
    cluster.sinGammaStar = 1.0;
    cluster.lambda = app.tem.wavelength;
    cluster.sigma = app.sigma;
    cluster.dz = dz;
    cluster.box = ClusterBox{n * a0, n * a0, (m + 2) * a0};
    cluster.viewPoint = 0;
    // The grating of a slice sum V: exp(-i sigma 47.87774 V / (a b)).
    cluster.cellVolume = cluster.box.a * cluster.box.b * dz;
    ASSERT_TRUE(cluster.AllocateCrystalGrids());

    // The slice boundaries hang from the highest atom (zmax - dz, zmax - 2 dz,
    // ...), so with layers a0/4 apart the layer one repeat below the top would
    // lie on the first boundary. A marker of zero occupancy dz/8 above the top
    // layer moves every boundary by dz/8: no layer lies on one, and each slice
    // holds exactly one repeat (4 layers).
    const double base = 0.5 * a0;  // the lowest cell starts here in the box
    std::vector<std::vector<Atmcoordi>> positions;
    std::vector<Element> records;
    for (int e = 0; e < app.elementCount; ++e) {
        const Element& site = app.elements[e];
        std::vector<Atmcoordi> p;
        for (int cz = 0; cz < m; ++cz)
            for (int cy = 0; cy < n; ++cy)
                for (int cx = 0; cx < n; ++cx)
                    for (int s = 0; s < site.siteCount; ++s) {
                        const Atmcoordi f = site.sites[s];
                        // Fractions along the grid axes: g1.r and g2.r.
                        const double u = map.g1.h * double(f.x) + map.g1.k * double(f.y);
                        const double v = map.g2.h * double(f.x) + map.g2.k * double(f.y);
                        auto wrap = [](double t) { return t - std::floor(t); };
                        p.push_back({static_cast<float>((cx + wrap(u)) / n), static_cast<float>((cy + wrap(v)) / n),
                                     static_cast<float>((base + (cz + wrap(double(f.z))) * a0) / cluster.box.c)});
                    }
        positions.push_back(std::move(p));
        records.push_back(site);
    }
    const double top = base + (m - 1) * a0 + 0.75 * a0;
    positions.push_back({{0.5f, 0.5f, static_cast<float>((top + dz / 8.0) / cluster.box.c)}});
    Element marker = app.elements[0];
    marker.occupancy = 0.0f;
    records.push_back(marker);
    for (std::size_t e = 0; e < records.size(); ++e) {
        records[e].sites = positions[e].data();
        records[e].siteCount = static_cast<int32_t>(positions[e].size());
    }
    cluster.species = SiteRecordCopy(records.data(), static_cast<int>(records.size()));

    SpecimenPotentialSettings settings;
    settings.scatteringFactors = 1;
    ASSERT_EQ(BuildSpecimenSlicePotentials(cluster, settings, app, app), ClusterPotentialStatus::Ok);
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
    const ClusterSlicePotentialsHost& slices = cluster.slicePotentials;
    ASSERT_EQ(slices.nslices, m);
    // 8 atoms per cell, n^2 cells per slice; the marker in the first.
    std::vector<int> placed;
    for (int s = 0; s < m; ++s)
        placed.push_back(1 + 8 * n * n * (s + 1));
    EXPECT_EQ(cluster.placedAfterSlice, placed);
    // The window shows the total; its factor turns it into volts over the
    // sliced depth.
    EXPECT_EQ(cluster.potentialShown, slices.total);
    EXPECT_NEAR(cluster.potentialShownVolts, 47.87774 / (cluster.box.a * cluster.box.b) / (m * dz), 1e-12);

    BuildTiltedPropagator(cluster, dz);
    // The band limits of the two grids are the same frequency.
    EXPECT_NEAR(PropagatorBandLimit(cluster), PropagatorBandLimit(crystal), 1e-12);
    const std::size_t pixels = cluster.GridSize();
    std::vector<float> wRe(pixels, 1.0f), wIm(pixels, 0.0f);
    for (int s = 0; s < m; ++s) {
        std::copy(slices.slices.begin() + static_cast<std::ptrdiff_t>(s * pixels),
                  slices.slices.begin() + static_cast<std::ptrdiff_t>((s + 1) * pixels), cluster.gratingRe.begin());
        std::fill(cluster.gratingIm.begin(), cluster.gratingIm.end(), 0.0f);
        cluster.rebuildGrating = 1;
        BuildPhaseGrating(cluster, dz);
        Multiply(wRe, wIm, cluster.gratingRe, cluster.gratingIm);
        ASSERT_TRUE(Fft_2D_Float(app, wRe.data(), wIm.data(), cluster.nx, cluster.ny, 1));
        if (s == m - 1)
            break;  // the exit wave stays in reciprocal space
        Multiply(wRe, wIm, cluster.propRe, cluster.propIm);
        ASSERT_TRUE(Fft_2D_Float(app, wRe.data(), wIm.data(), cluster.nx, cluster.ny, 0));
    }

    // ---- The beams ----
    double maxDiff = 0.0, offBragg = 0.0, strongest = 0.0;
    int beams = 0;
    for (int j = 0; j < cluster.ny; ++j)
        for (int i = 0; i < cluster.nx; ++i) {
            const std::size_t p = static_cast<std::size_t>(j) * cluster.nx + i;
            const double I = double(wRe[p]) * wRe[p] + double(wIm[p]) * wIm[p];
            if (i % n != 0 || j % n != 0) {
                offBragg += I;
                continue;
            }
            const std::size_t q = static_cast<std::size_t>(j / n) * N + i / n;
            const double Ic = double(cRe[q]) * cRe[q] + double(cIm[q]) * cIm[q];
            maxDiff = std::max(maxDiff, std::fabs(I - Ic));
            if (q != 0)
                strongest = std::max(strongest, Ic);
            if (Ic > 1e-4)
                ++beams;
        }
    const double direct = double(cRe[0]) * cRe[0] + double(cIm[0]) * cIm[0];
    // Dynamical scattering: the direct beam has lost much, many beams carry it.
    EXPECT_LT(direct, 0.9);
    EXPECT_GT(strongest, 0.01);
    EXPECT_GT(beams, 8);
    EXPECT_LT(maxDiff, 2e-6) << "max diff " << maxDiff << ", direct " << direct << ", strongest " << strongest;
    // The supercell scatters only into the Bragg beams of the cell.
    EXPECT_LT(offBragg, 1e-8);
    if (std::getenv("ORVANE_VERBOSE"))
        std::printf("max diff %g direct %g strongest %g beams %d off %g\n", maxDiff, direct, strongest, beams, offBragg);
}

INSTANTIATE_TEST_SUITE_P(Devices, CrystalAndCluster, ::testing::Values(1, 3));
