// Cluster Image Calc and the New Cluster image series without windows, on
// emulated devices in checked mode: slot refusal, the incident wave, the
// propagator disc, a one-slice run, several devices against one, the
// embedding layers, the series' defocus and growing index arrays, and the
// release of every device buffer on every exit.

#include <gtest/gtest.h>

#include "tests/support/tcc_block.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "havrel/core/havrel_app.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/gpu/host_fast.h"
#include "havrel/gpu/host_fft.h"
#include "havrel/imaging/beam_selection.h"
#include "havrel/imaging/cluster_image_calc.h"
#include "havrel/imaging/dose_noise.h"
#include "havrel/imaging/image_export.h"
#include "havrel/multislice/crystal_grating.h"
#include "tests/gpu/runtime/emulated_devices.h"
#include "tests/support/recording_message_sink.h"

using namespace orvane_test;

namespace {

struct SpeciesSpec {
    std::string name;
    std::vector<Atmcoordi> positions;
};

// A cluster model of a box a x a x c (angstrom), zone axis [001].
void SetClusterModel(CHavrelApp& app, double a, double c, const std::vector<SpeciesSpec>& species, int n = 128)
{
    app.FreeAtomSites();
    app.FreeElements();
    app.NewElm(static_cast<int>(species.size()));
    app.elementCount = static_cast<int>(species.size());
    for (std::size_t i = 0; i < species.size(); ++i) {
        Element& e = app.elements[i];
        SetElementName(e, species[i].name);
        e.occupancy = 1.0f;
        e.debyeB = 0.5f;
        app.NewAtmCd(static_cast<int>(i) + 1, static_cast<int>(species[i].positions.size()));
        e.siteCount = static_cast<int32_t>(species[i].positions.size());
        for (std::size_t p = 0; p < species[i].positions.size(); ++p)
            e.sites[p] = species[i].positions[p];
    }
    const double half = 3.1415926535 / 2.0;
    app.a = app.b = a;
    app.c = c;
    app.alpha = app.beta = app.gamma = half;
    app.zoneAxis[0] = 0;
    app.zoneAxis[1] = 0;
    app.zoneAxis[2] = 1;
    app.clusterFlag = 1;
    ASSERT_TRUE(app.SetUpZoneAxisOrientation());
    app.defaultArraySize = 0;
    app.nx = app.ny = n;
    app.tem.accVoltage = 300e3;
    app.tem.objAperture = 1.0;
    app.CalcElectronWavelength();
    app.scatteringFactors = 1;
    app.imagingMode = 1;
    app.currentFile = "test.xyz";
}

// A small three-layer cluster of gold and oxygen atoms in a 20 A box.
std::vector<SpeciesSpec> SmallCluster(double shiftZ = 0.0)
{
    std::vector<SpeciesSpec> s(2);
    s[0].name = "Au";
    s[1].name = "O";
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
                const float z = static_cast<float>(0.3 + 0.1 * k + shiftZ);
                s[(i + j + k) % 2].positions.push_back(
                    {static_cast<float>(0.35 + 0.1 * i), static_cast<float>(0.35 + 0.1 * j), z});
            }
    return s;
}

// SrTiO3 [001], 8 x 8 x 10 cells (a = 3.905 A): Sr (0, 0, 0), Ti (1/2, 1/2,
// 1/2), O (1/2, 1/2, 0), (1/2, 0, 1/2), (0, 1/2, 1/2); the layers lie c/2
// apart.
std::vector<SpeciesSpec> SrTiO3Cells(int cells, int cellsZ)
{
    std::vector<SpeciesSpec> s(3);
    s[0].name = "Sr";
    s[1].name = "Ti";
    s[2].name = "O";
    struct Site {
        int species;
        double x, y, z;
    };
    const Site sites[] = {{0, 0.0, 0.0, 0.0}, {1, 0.5, 0.5, 0.5}, {2, 0.5, 0.5, 0.0}, {2, 0.5, 0.0, 0.5},
                          {2, 0.0, 0.5, 0.5}};
    for (int k = 0; k < cellsZ; ++k)
        for (int j = 0; j < cells; ++j)
            for (int i = 0; i < cells; ++i)
                for (const Site& t : sites)
                    s[static_cast<std::size_t>(t.species)].positions.push_back(
                        {static_cast<float>((i + t.x) / cells), static_cast<float>((j + t.y) / cells),
                         static_cast<float>((k + t.z) / cellsZ)});
    return s;
}

struct Fixture : ::testing::Test {
    explicit Fixture(int devices = 1) : emulated(devices)
    {
        BuildGpuDeviceTable(app, devices);
        SetHavrelApp(&app);
    }
    ~Fixture() override
    {
        SetHavrelApp(nullptr);
        ReleaseGpuDeviceTable(app);
    }
    ClusterRunContext Context()
    {
        ClusterRunContext c;
        c.freeSlot = [this] { return nextSlot; };
        return c;
    }
    // Device allocations minus frees since the fixture began.
    int64_t Outstanding() const
    {
        const auto c = gpuhost::GetCounters();
        return static_cast<int64_t>(c.allocations) - static_cast<int64_t>(c.frees);
    }
    EmulatedDevices emulated;
    CHavrelApp app;
    int nextSlot = 0;
};

struct ClusterImageCalcTest : Fixture {};

// Buffers the device table itself keeps (FFT plans) are counted once they
// exist; a run must add nothing to them.
int64_t AfterWarmUp(ClusterImageCalcTest& t, ClusterImageCalcValues v)
{
    ClusterImageRecords r;
    EXPECT_EQ(CalcClusterImages(t.app, v, t.Context(), r), ClusterImageStatus::Ok);
    return t.Outstanding();
}

TEST_F(ClusterImageCalcTest, EleventhRunIsRefusedWithItsMessage)
{
    SetClusterModel(app, 20.0, 20.0, SmallCluster());
    SlotRegistry<int> slots(kMainViewClusterSlots, "");
    int dummy = 0;
    ClusterRunContext ctx;
    ctx.freeSlot = [&] { return slots.FindFree(); };
    ClusterImageCalcValues v;
    for (int i = 0; i < 10; ++i) {
        ClusterImageRecords r;
        ASSERT_EQ(CalcClusterImages(app, v, ctx, r), ClusterImageStatus::Ok) << i;
        EXPECT_EQ(r.slot, i);
        slots.Put(r.slot, &dummy);
    }
    EXPECT_TRUE(Messages().Texts().empty());
    const int64_t before = Outstanding();
    ClusterImageRecords r;
    EXPECT_EQ(CalcClusterImages(app, v, ctx, r), ClusterImageStatus::NoFreeSlot);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Too many Cluster windows...,please close some of them."});
    EXPECT_EQ(r.slot, -1);
    EXPECT_EQ(Outstanding(), before);
    // A closed window frees its slot: the next run takes the lowest free one.
    slots.MarkClosed(3);
    ClusterImageRecords again;
    EXPECT_EQ(CalcClusterImages(app, v, ctx, again), ClusterImageStatus::Ok);
    EXPECT_EQ(again.slot, 3);
}

TEST_F(ClusterImageCalcTest, SubPixelBeamTiltGivesAPlaneWaveAndKeepsTheTilt)
{
    SetClusterModel(app, 20.0, 20.0, SmallCluster());
    ClusterSpecimen s;
    ASSERT_TRUE(MakeMainViewSpecimen(app, 5.0, s));
    DiffractionRecord d;
    d.tem = app.tem;
    d.nx = s.nx;
    d.ny = s.ny;
    // t = 0.1 mrad / 0.0197 A = 0.005 / A, below |g1| = 1 / 20 A.
    ClusterIncidentWave(s, d, 0.1f, 30.0f);
    for (std::size_t p = 0; p < d.waveRe.size(); ++p) {
        ASSERT_EQ(d.waveRe[p], 1.0f);
        ASSERT_EQ(d.waveIm[p], 0.0f);
    }
    EXPECT_FLOAT_EQ(static_cast<float>(s.beamTiltMrad), 0.1f);
    EXPECT_FLOAT_EQ(static_cast<float>(d.tem.spareB[0]), 0.1f);
    EXPECT_FLOAT_EQ(static_cast<float>(d.tem.spareB[1]), 30.0f);
    // 5 mrad along x: t = 0.2535 / A, 5 whole steps of 0.05 / A: a ramp of
    // period nx / 5 pixels, modulus 1.
    ClusterIncidentWave(s, d, 5.0f, 0.0f);
    const double t = 5e-3 / app.tem.wavelength;
    const int ix = static_cast<int>(t * 20.0);
    ASSERT_EQ(ix, 5);
    for (int i = 0; i < s.nx; ++i) {
        const double phase = std::atan2(d.waveIm[static_cast<std::size_t>(i)], d.waveRe[static_cast<std::size_t>(i)]);
        const double expected = -2.0 * 3.14159265358979 * ix * i / s.nx;
        EXPECT_NEAR(std::remainder(phase - expected, 2.0 * 3.14159265358979), 0.0, 1e-3) << i;
    }
}

TEST_F(ClusterImageCalcTest, PropagatorDiscAndBandLimitAngle)
{
    SetClusterModel(app, 20.0, 20.0, SmallCluster());
    ClusterSpecimen s;
    ASSERT_TRUE(MakeMainViewSpecimen(app, 5.0, s));
    // An oblong grid with unequal steps: the smaller limit is along y.
    s.nx = 64;
    s.ny = 32;
    s.g1.length = 0.05;
    s.g2.length = 0.08;
    DiffractionRecord d;
    d.tem = app.tem;
    for (double factor : {1.0, 2.0 / 3.0}) {
        BuildClusterPropagator(s, factor, d);
        const double kmax = std::min(64 * 0.05, 32 * 0.08) / 2.0 * factor;
        EXPECT_NEAR(d.stemRun.bandLimitMrad, 64 * 0.05 / 2.0 * factor * app.tem.wavelength * 1000.0, 1e-9);
        int inside = 0;
        for (int j = 0; j < s.ny; ++j)
            for (int i = 0; i < s.nx; ++i) {
                const double kx = (i < 32 ? i : i - 64) * 0.05, ky = (j < 16 ? j : j - 32) * 0.08;
                const double k2 = kx * kx + ky * ky;
                const std::size_t p = static_cast<std::size_t>(j) * 64 + i;
                if (k2 < kmax * kmax) {
                    ++inside;
                    const double phase = 3.14159265358979 * app.tem.wavelength * 5.0 * k2;
                    EXPECT_NEAR(s.propRe[p], std::cos(phase), 2e-6);
                    EXPECT_NEAR(s.propIm[p], std::sin(phase), 2e-6);
                } else {
                    EXPECT_EQ(s.propRe[p], 0.0f);
                    EXPECT_EQ(s.propIm[p], 0.0f);
                }
            }
        EXPECT_GT(inside, 100);
    }
}

TEST_F(ClusterImageCalcTest, OneSliceIsNeverPropagated)
{
    // A flat cluster: every atom at one depth, one slice whatever dz.
    std::vector<SpeciesSpec> flat(1);
    flat[0].name = "Au";
    flat[0].positions = {{0.4f, 0.4f, 0.5f}, {0.6f, 0.55f, 0.5f}};
    SetClusterModel(app, 20.0, 20.0, flat);
    ClusterImageCalcValues v;
    std::vector<float> first;
    for (double dz : {2.0, 50.0}) {
        v.sliceThickness = dz;
        ClusterImageRecords r;
        ASSERT_EQ(CalcClusterImages(app, v, Context(), r), ClusterImageStatus::Ok);
        EXPECT_EQ(r.plan.nslices, 1);
        EXPECT_EQ(r.slicesPropagated, 1);
        EXPECT_EQ(r.propagations, 0);
        // The propagator differs with dz; the exit wave does not.
        if (first.empty())
            first = r.diffraction.waveRe;
        else
            EXPECT_EQ(r.diffraction.waveRe, first);
        EXPECT_EQ(app.sliceDz, dz);
        // Recorded once, intensity conserved by the unscaled grating.
        EXPECT_EQ(r.diffraction.sliceIndex, 1);
        double total = 0.0;
        for (float x : r.diffraction.intensity)
            total += x;
        EXPECT_NEAR(total, 1.0, 1e-4);
    }
}

TEST_F(ClusterImageCalcTest, ThickerClusterPropagatesBetweenSlicesAndFormsAnImage)
{
    SetClusterModel(app, 20.0, 20.0, SmallCluster());
    const int64_t base = AfterWarmUp(*this, ClusterImageCalcValues{});
    ClusterImageCalcValues v;
    v.sliceThickness = 2.0;
    ClusterImageRecords r;
    std::vector<int> sites(28), positions(28);
    for (int i = 0; i < 27; ++i) {
        sites[static_cast<std::size_t>(i)] = i % 2;
        positions[static_cast<std::size_t>(i)] = i;
    }
    ClusterRunContext ctx = Context();
    ctx.depthSites = &sites;
    ctx.depthPositions = &positions;
    ASSERT_EQ(CalcClusterImages(app, v, ctx, r), ClusterImageStatus::Ok);
    // Depths 6, 8, 10 A with dz 2: boundaries 8, 6, 4 -> 3 slices of one
    // layer (9 atoms) each.
    EXPECT_EQ(r.plan.nslices, 3);
    EXPECT_EQ(r.slicesPropagated, 3);
    EXPECT_EQ(r.propagations, 2);
    EXPECT_EQ(r.diffraction.sliceIndexC[0], 9);
    EXPECT_EQ(r.diffraction.sliceIndexC[1], 18);
    EXPECT_EQ(r.diffraction.sliceIndexC[2], 27);
    EXPECT_EQ(r.diffraction.sliceIndexB[3], 1);
    EXPECT_TRUE(r.image.imageValid);
    EXPECT_EQ(r.diffraction.lastImageSlot, r.image.slot);
    EXPECT_GT(r.specimen.potentialMax, 0.0);
    EXPECT_EQ(Outstanding(), base);
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());

    // A tilted run: the cluster window keeps the tilted copy, the result
    // window the one made before the tilt.
    v.tiltAmplitude = 20.0;
    ClusterImageRecords t;
    ASSERT_EQ(CalcClusterImages(app, v, Context(), t), ClusterImageStatus::Ok);
    const Element& tilted = t.specimen.species[0];
    const Element& kept = t.diffraction.elements[0];
    ASSERT_EQ(tilted.siteCount, kept.siteCount);
    double zTilted = 0.0, zKept = 0.0;
    for (int i = 0; i < kept.siteCount; ++i) {
        zTilted = std::max(zTilted, double(tilted.sites[i].z));
        zKept = std::max(zKept, double(kept.sites[i].z));
    }
    EXPECT_GT(std::fabs(zTilted - zKept), 1e-3);
    EXPECT_EQ(kept.atomicNumber, 79);
}

// The host backend's fast paths (slices built in packed pairs, the even
// maps mirrored) against the kernels with shuffled threads: a crystal whose
// layers lie on the slice boundaries (three species, rows of atoms sharing
// y) and the same crystal tilted (every atom on its own row, an odd count of
// slices).
TEST_F(ClusterImageCalcTest, FastPathsGiveTheKernelsExitWave)
{
    SetClusterModel(app, 4 * 3.905, 3 * 3.905, SrTiO3Cells(4, 3), 64);
    for (double tilt : {0.0, 4.0}) {
        SCOPED_TRACE(tilt);
        ClusterImageCalcValues v;
        v.sliceThickness = 3.905 / 2.0;
        v.tiltAmplitude = tilt;
        v.tiltDirection = 30.0;
        ClusterRunContext ctx = Context();
        ctx.formImage = false;
        const bool fastWas = HostFastEnabled();
        ClusterImageRecords kernels, fast;
        SetHostFastEnabled(false);
        gpuhost::SetShuffledThreads(true, 5);
        const ClusterImageStatus first = CalcClusterImages(app, v, ctx, kernels);
        gpuhost::SetShuffledThreads(false);
        SetHostFastEnabled(true);
        const ClusterImageStatus second = CalcClusterImages(app, v, ctx, fast);
        SetHostFastEnabled(fastWas);
        ASSERT_EQ(first, ClusterImageStatus::Ok);
        ASSERT_EQ(second, ClusterImageStatus::Ok);
        EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
        ASSERT_EQ(fast.slicesPropagated, kernels.slicesPropagated);
        if (tilt == 0.0) {
            EXPECT_EQ(kernels.slicesPropagated, 6);
        } else {
            EXPECT_GE(kernels.slicesPropagated, 6);
        }
        const DiffractionRecord& a = kernels.diffraction;
        const DiffractionRecord& b = fast.diffraction;
        ASSERT_EQ(a.waveRe.size(), b.waveRe.size());
        double peak = 0.0, worst = 0.0;
        for (std::size_t i = 0; i < a.waveRe.size(); ++i) {
            peak = std::max(peak, std::hypot(double(a.waveRe[i]), double(a.waveIm[i])));
            worst = std::max(worst, std::hypot(double(a.waveRe[i]) - b.waveRe[i], double(a.waveIm[i]) - b.waveIm[i]));
        }
        // Single-precision rounding (about 1e-7 of the peak here).
        EXPECT_LE(worst, 2e-6 * peak);
        const std::vector<float>& pa = kernels.specimen.potentialShown;
        const std::vector<float>& pb = fast.specimen.potentialShown;
        ASSERT_EQ(pa.size(), pb.size());
        const float vmax = *std::max_element(pa.begin(), pa.end());
        ASSERT_GT(vmax, 0.0f);
        for (std::size_t i = 0; i < pa.size(); ++i)
            ASSERT_NEAR(pb[i], pa[i], 3e-6f * vmax) << i;
    }
}

// The propagator inside the inverse transform's first pass gives the exit
// wave of the separate product and transform, bit for bit.
TEST_F(ClusterImageCalcTest, PropagatorInTheInverseTransformGivesTheExitWaveOfTheSeparateSteps)
{
    SetClusterModel(app, 20.0, 20.0, SmallCluster());
    ClusterImageCalcValues v;
    v.sliceThickness = 2.0;
    const bool fastWas = HostFastEnabled(), fftWas = HostFftEnabled();
    SetHostFastEnabled(true);
    SetHostFftEnabled(true);
    Gpu_Fft_2D_SetProductFusion(true);
    ASSERT_TRUE(Gpu_Fft_2D_ProductFused());
    ClusterImageRecords fused, separate;
    const ClusterImageStatus first = CalcClusterImages(app, v, Context(), fused);
    Gpu_Fft_2D_SetProductFusion(false);
    const ClusterImageStatus second = CalcClusterImages(app, v, Context(), separate);
    Gpu_Fft_2D_SetProductFusion(true);
    SetHostFastEnabled(fastWas);
    SetHostFftEnabled(fftWas);
    ASSERT_EQ(first, ClusterImageStatus::Ok);
    ASSERT_EQ(second, ClusterImageStatus::Ok);
    EXPECT_EQ(fused.propagations, 2);
    EXPECT_EQ(fused.diffraction.waveRe, separate.diffraction.waveRe);
    EXPECT_EQ(fused.diffraction.waveIm, separate.diffraction.waveIm);
    EXPECT_NE(fused.diffraction.waveRe, std::vector<float>(fused.diffraction.waveRe.size(), fused.diffraction.waveRe[0]));
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

// TCC imaging of a cluster in a 100 A box on a 256 grid with a 2 1/A
// aperture: the grid allows beams within (256 - 4) / 100 / 2.5 = 1.008 1/A,
// whose pair differences reach 2.016 1/A, far beyond the grid's band of
// 1.28 1/A. Those pairs add their fringes at the wrapped frequencies, where
// the sampled |wave|^2 has them: without the envelopes (no convergence, no
// energy spread) the pair sum is the coherent image of the same beams. Both
// roads take the same beams and keep the aperture that was set.
TEST_F(ClusterImageCalcTest, TccImageOfAWideClusterTakesTheBeamsOfTheWaveRoadAndWithoutEnvelopesIsItsImage)
{
    SetClusterModel(app, 100.0, 20.0, SmallCluster(), 256);
    app.tem.objAperture = 2.0;
    app.tem.convergence = 0.0;
    app.tem.energySpread = 0.0;
    app.tem.defocus = -450.0;
    app.tem.cs = 1.2e7;
    app.imagingMode = 0;  // TCC
    ClusterImageCalcValues v;
    v.sliceThickness = 2.0;
    ClusterImageRecords r;
    Messages().Clear();
    ASSERT_EQ(CalcClusterImages(app, v, Context(), r), ClusterImageStatus::Ok);
    EXPECT_TRUE(Messages().Texts().empty()) << Messages().Texts()[0];
    ASSERT_TRUE(r.image.imageValid);
    const ImageWindowState& tcc = *r.imaging.imageSlots.At(r.image.slot);
    EXPECT_EQ(tcc.optics.tem.objAperture, 2.0);
    EXPECT_EQ(app.tem.objAperture, 2.0);
    EXPECT_EQ(tcc.optics.constants.alpha, 0.0);
    EXPECT_EQ(tcc.optics.constants.energySpread, 0.0);
    ASSERT_GT(tcc.beams.count, 1000);
    int hLo = 0, hHi = 0;
    for (int b = 0; b < tcc.beams.count; ++b) {
        ASSERT_LT(std::hypot(tcc.beams.h[b] / 100.0, tcc.beams.k[b] / 100.0), 1.008) << b;
        hLo = std::min(hLo, tcc.beams.h[b]);
        hHi = std::max(hHi, tcc.beams.h[b]);
    }
    ASSERT_GT(hHi - hLo, 128);  // pair differences past the band

    ImageWindowState coherent = tcc;
    ASSERT_TRUE(Form_Image_Wave(coherent, true, app));
    double peak = 0.0, worst = 0.0, mean = 0.0;
    for (std::size_t i = 0; i < coherent.waveRe.size(); ++i) {
        peak = std::max(peak, static_cast<double>(coherent.waveRe[i]));
        worst = std::max(worst, std::fabs(static_cast<double>(tcc.waveRe[i]) - coherent.waveRe[i]));
        mean += coherent.waveRe[i];
    }
    mean /= static_cast<double>(coherent.waveRe.size());
    ASSERT_GT(peak, 1.05 * mean);  // an image with contrast
    EXPECT_LT(worst, 1e-4 * peak);

    // The same cluster imaged on the |Wave|2 road: the same beams, the same
    // image, the same aperture.
    app.imagingMode = 1;
    ClusterImageRecords wave;
    ASSERT_EQ(CalcClusterImages(app, v, Context(), wave), ClusterImageStatus::Ok);
    const ImageWindowState& viaWave = *wave.imaging.imageSlots.At(wave.image.slot);
    EXPECT_EQ(viaWave.optics.tem.objAperture, 2.0);
    ASSERT_EQ(viaWave.beams.count, tcc.beams.count);
    EXPECT_EQ(viaWave.beams.h, tcc.beams.h);
    EXPECT_EQ(viaWave.beams.k, tcc.beams.k);
    worst = 0.0;
    for (std::size_t i = 0; i < tcc.waveRe.size(); ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(viaWave.waveRe[i]) - tcc.waveRe[i]));
    EXPECT_LT(worst, 1e-4 * peak);
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST_F(ClusterImageCalcTest, LayersOnTheSliceBoundariesGetOneSliceEach)
{
    // The anchor specimen with dz = c/2: every layer lies on a boundary;
    // 20 slices, TiO2 (192 atoms) and SrO (128) alternating from the top.
    SetClusterModel(app, 8 * 3.905, 10 * 3.905, SrTiO3Cells(8, 10), 64);
    ClusterImageCalcValues v;
    v.sliceThickness = 1.9525;
    ClusterImageRecords r;
    std::vector<int> sites(3201, 0), positions(3201, 0);
    ClusterRunContext ctx = Context();
    ctx.depthSites = &sites;
    ctx.depthPositions = &positions;
    ASSERT_EQ(CalcClusterImages(app, v, ctx, r), ClusterImageStatus::Ok);
    ASSERT_EQ(r.plan.nslices, 20);
    ASSERT_GE(r.diffraction.sliceIndexC.size(), 20u);
    EXPECT_EQ(r.slicesPropagated, 20);
    int before = 0;
    for (int s = 0; s < 20; ++s) {
        const int placed = r.diffraction.sliceIndexC[static_cast<std::size_t>(s)];
        EXPECT_EQ(placed - before, s % 2 == 0 ? 192 : 128) << s;
        before = placed;
    }
}

TEST_F(ClusterImageCalcTest, ShotNoiseElectronsAreTheDoseTimesTheImagedArea)
{
    // A 20 A and a 200 A cell at 10 e/A^2 on the same grid: the image
    // windows' noise draws 10 x a^2 x (aperture intensity) electrons, a
    // hundred times more for the larger cell.
    for (double a : {20.0, 200.0}) {
        SetClusterModel(app, a, 20.0, SmallCluster());
        ClusterImageCalcValues v;
        v.sliceThickness = 2.0;
        ClusterImageRecords r;
        ASSERT_EQ(CalcClusterImages(app, v, Context(), r), ClusterImageStatus::Ok);
        ImageWindowState* img = r.imaging.imageSlots.At(r.image.slot);
        ASSERT_NE(img, nullptr);
        const double iap = img->beams.zeroBeamIntensity;
        ASSERT_GT(iap, 0.0);
        EXPECT_NEAR(ImageGridArea(*img), a * a, 1e-6 * a * a);
        const DoseNoiseOutcome out = Apply_Dose_Noise(*img, 10.0);
        ASSERT_TRUE(out.ok);
        EXPECT_NEAR(static_cast<double>(out.electrons), std::floor(10.0 * a * a * iap), 1.0) << a;
        r.imaging.imageSlots.MarkClosed(r.image.slot);
    }
}

TEST_F(ClusterImageCalcTest, ProgressFollowsTheSlicesBuiltThenTheSlicesPropagated)
{
    SetClusterModel(app, 20.0, 20.0, SmallCluster());
    struct Recorder : ClusterRunProgress {
        void SetText(const std::string& t) override { texts.push_back(t); }
        void SetPosition(int p) override
        {
            // (a move of the propagation with no check point since the last move)
            if (!positions.empty() && positions.back() >= 100 && p > positions.back() && !askedSinceMove)
                unwatched.push_back(p);
            askedSinceMove = false;
            positions.push_back(p);
        }
        bool KeepRunning() override
        {
            ++asked;
            askedSinceMove = true;
            return true;
        }
        std::vector<std::string> texts;
        std::vector<int> positions, unwatched;
        int asked = 0;
        bool askedSinceMove = false;
    } rec;
    ClusterRunContext ctx = Context();
    ctx.progress = &rec;
    ClusterImageCalcValues v;
    v.sliceThickness = 1.0;  // depths 6, 8, 10 A: 5 slices
    ClusterImageRecords r;
    ASSERT_EQ(CalcClusterImages(app, v, ctx, r), ClusterImageStatus::Ok);
    ASSERT_EQ(r.slicesPropagated, 5);
    EXPECT_EQ(rec.texts, std::vector<std::string>{"Calculation in process..."});
    // Building the slice potentials is the first half of the run, the
    // propagation through the 5 slices the second: each slice propagated a
    // tenth of the run. The bar starts empty, never goes back, shows the
    // end of the build and the end of every slice propagated, moves by no
    // more than a slice at a time once the build is done, and ends full.
    ASSERT_FALSE(rec.positions.empty());
    EXPECT_EQ(rec.positions.front(), 0);
    EXPECT_TRUE(std::is_sorted(rec.positions.begin(), rec.positions.end()));
    EXPECT_EQ(rec.positions.back(), 200);
    auto shown = [&](int p) { return std::find(rec.positions.begin(), rec.positions.end(), p) != rec.positions.end(); };
    for (int p : {100, 120, 140, 160, 180, 200})
        EXPECT_TRUE(shown(p)) << p;
    for (std::size_t i = 1; i < rec.positions.size(); ++i) {
        if (rec.positions[i - 1] >= 100) {
            EXPECT_LE(rec.positions[i] - rec.positions[i - 1], 20) << i;
        }
    }
    // Every move of the propagation's bar comes after a check point (no
    // slice goes unwatched), and the build asks at least once for every two
    // slices.
    EXPECT_EQ(rec.unwatched, std::vector<int>{});
    EXPECT_GE(rec.asked, 5 + 3);
}

// The multislice and the pairs of a TCC image share the run's bar in
// proportion to their work (a grid point of a slice against
// kClusterSliceWorkPerPoint pairs), each keeping a few positions.
TEST(ClusterRunBar, TheSlicesAndTheImagePairsShareTheBarByTheirWork)
{
    struct Case {
        long long points;
        int slices;
        long long beams;
        int start;
    };
    // 203 beams: 20503 pairs, the work of 1024 points of one slice
    // (20480) to a tenth of a percent.
    const Case cases[] = {
        {1024, 1, 203, 100},
        {1024, 1, 0, 200 - kClusterStageLeast},
        {1024, 1, 1, 200 - kClusterStageLeast},
        {1024 * 1024, 25, 502613, kClusterStageLeast},   // a wide aperture on a fine grid: the pairs
        {4096, 10, 1, 200 - kClusterStageLeast},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClusterRunImageStart(c.points, c.slices, c.beams), c.start)
            << c.points << " points, " << c.slices << " slices, " << c.beams << " beams";
    // Three times the slices' work in pairs: the slices a quarter of the bar.
    const long long work = kClusterSliceWorkPerPoint * 4096 * 6;
    long long beams = 2;
    while (beams * (beams - 1) / 2 < 3 * work)
        ++beams;
    EXPECT_NEAR(ClusterRunImageStart(4096, 6, beams), 50, 1);
    // More beams, no later start.
    int last = 200;
    for (long long b = 0; b <= 4000; b += 250) {
        const int start = ClusterRunImageStart(16384, 4, b);
        EXPECT_LE(start, last) << b;
        last = start;
    }
}

// The run tells its progress where the image's pairs will begin once, before
// the bar first moves: from its grid, its slices and its aperture.
TEST_F(ClusterImageCalcTest, TheRunSaysWhereTheImagePairsBeginBeforeTheBarMoves)
{
    SetClusterModel(app, 20.0, 20.0, SmallCluster());
    app.tem.objAperture = 1.0;
    struct Recorder : ClusterRunProgress {
        void SetImageStart(int p) override
        {
            starts.push_back(p);
            movedBefore = movedBefore || !positions.empty();
        }
        void SetPosition(int p) override { positions.push_back(p); }
        std::vector<int> starts, positions;
        bool movedBefore = false;
    } rec;
    ClusterRunContext ctx = Context();
    ctx.progress = &rec;
    ClusterImageCalcValues v;
    v.sliceThickness = 1.0;
    ClusterImageRecords r;
    ASSERT_EQ(CalcClusterImages(app, v, ctx, r), ClusterImageStatus::Ok);
    ASSERT_EQ(rec.starts.size(), 1u);
    EXPECT_FALSE(rec.movedBefore);
    EXPECT_EQ(rec.starts.front(), ClusterRunImageStart(r.diffraction, app.c, 1.0));
    // The beams the image could take are those inside the aperture.
    const DiffractionRecord& d = r.diffraction;
    const long long beams = ApertureBeamCount(d.nx, d.ny, d.axisX.step, d.axisY.step, d.cosGammaStar,
                                              d.sinGammaStar, d.tem.objAperture);
    EXPECT_GT(beams, 1);
    EXPECT_EQ(rec.starts.front(), ClusterRunImageStart(static_cast<long long>(d.nx) * d.ny, 20, beams));
}

TEST_F(ClusterImageCalcTest, AStoppedRunMakesNoResultSaysNothingAndReleasesItsBuffers)
{
    SetClusterModel(app, 20.0, 20.0, SmallCluster());
    const int64_t base = AfterWarmUp(*this, ClusterImageCalcValues{});
    struct Stopping : ClusterRunProgress {
        explicit Stopping(int k) : k(k) {}
        bool KeepRunning() override { return ++asked <= k; }
        int k, asked = 0;
    };
    ClusterImageCalcValues v;
    v.sliceThickness = 1.0;  // 5 slices
    // The check points of a whole run.
    Stopping all(1 << 30);
    {
        ClusterRunContext ctx = Context();
        ctx.progress = &all;
        ClusterImageRecords r;
        ASSERT_EQ(CalcClusterImages(app, v, ctx, r), ClusterImageStatus::Ok);
    }
    ASSERT_GE(all.asked, 8);
    // Stopped at any of them, in the slice build or in the propagation.
    for (int k = 0; k < all.asked; ++k) {
        Stopping user(k);
        ClusterRunContext ctx = Context();
        ctx.progress = &user;
        ClusterImageRecords r;
        Messages().Clear();
        EXPECT_EQ(CalcClusterImages(app, v, ctx, r), ClusterImageStatus::Stopped) << k;
        EXPECT_EQ(user.asked, k + 1) << k;
        EXPECT_TRUE(Messages().Texts().empty()) << k;
        EXPECT_EQ(Outstanding(), base) << k;
    }
}

// The TCC image of a run has the run's check points over its pairs: a stop
// there ends the run as one in the multislice does (no result, nothing
// said, the buffers given back), and the bar stays where the multislice
// left it. The user stops by the work done: once the multislice's bar is
// full and `blocks` blocks of the image's pairs are summed (the pairs move
// the bar by SetPos, the multislice by SetPosition).
TEST_F(ClusterImageCalcTest, AStopInTheTccImageEndsTheRunLikeAStopInTheSlices)
{
    SetClusterModel(app, 20.0, 20.0, SmallCluster());
    app.imagingMode = 0;  // TCC
    app.tem.objAperture = 2.0;
    const int64_t base = AfterWarmUp(*this, ClusterImageCalcValues{});
    struct StopInImage : ClusterRunProgress {
        explicit StopInImage(int blocks) : blocks(blocks) {}
        bool KeepRunning() override
        {
            ++asked;
            askedSinceBlock = true;
            if (stopped) {
                ++askedAfterStop;
                return false;
            }
            stopped = sliced && imageBar.size() >= static_cast<std::size_t>(blocks);
            return !stopped;
        }
        void SetPosition(int p) override
        {
            sliced = p >= 200;
            EXPECT_TRUE(imageBar.empty()) << "the multislice's bar moved in the image";
        }
        void SetPos(int p) override
        {
            if (!askedSinceBlock)
                ++unwatchedBlocks;
            askedSinceBlock = false;
            imageBar.push_back(p);
        }
        int blocks, asked = 0, askedAfterStop = 0, unwatchedBlocks = 0;
        bool sliced = false, stopped = false, askedSinceBlock = false;
        std::vector<int> imageBar;
    };
    ClusterImageCalcValues v;
    v.sliceThickness = 1.0;
    const orvane_test::TccPairsPerBlock blocks(50);
    int imageBlocks = 0;
    {
        // Let go on: the image's pairs in blocks, each after a check point,
        // the bar standing full where the multislice left it.
        StopInImage all(1 << 30);
        ClusterRunContext ctx = Context();
        ctx.progress = &all;
        ClusterImageRecords r;
        ASSERT_EQ(CalcClusterImages(app, v, ctx, r), ClusterImageStatus::Ok);
        ASSERT_TRUE(r.image.imageValid);
        EXPECT_FALSE(all.stopped);
        imageBlocks = static_cast<int>(all.imageBar.size());
        EXPECT_EQ(all.unwatchedBlocks, 0);
        for (int p : all.imageBar)
            EXPECT_EQ(p, 200);
    }
    ASSERT_GT(imageBlocks, 3);
    // At the first check point once the multislice is whole, after the
    // first block of pairs, with one block left.
    for (const int k : {0, 1, imageBlocks - 1}) {
        SCOPED_TRACE(k);
        StopInImage user(k);
        ClusterRunContext ctx = Context();
        ctx.progress = &user;
        ClusterImageRecords r;
        Messages().Clear();
        EXPECT_EQ(CalcClusterImages(app, v, ctx, r), ClusterImageStatus::Stopped);
        EXPECT_TRUE(user.stopped);
        EXPECT_EQ(user.askedAfterStop, 0);
        EXPECT_EQ(static_cast<int>(user.imageBar.size()), k);
        EXPECT_TRUE(Messages().Texts().empty());
        EXPECT_EQ(Outstanding(), base);
    }
}

TEST_F(ClusterImageCalcTest, EveryEarlyExitReleasesItsBuffers)
{
    SetClusterModel(app, 20.0, 20.0, SmallCluster());
    const int64_t base = AfterWarmUp(*this, ClusterImageCalcValues{});
    ClusterImageCalcValues v;
    // An unknown embedding element stops the run after the lookup's message.
    EmbeddingSettings emb;
    emb.upperThickness = 5.0f;
    emb.element = "Xx";
    ClusterRunContext ctx = Context();
    ctx.embedding = &emb;
    ClusterImageRecords r;
    EXPECT_EQ(CalcClusterImages(app, v, ctx, r), ClusterImageStatus::UnknownElement);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Undefined atomic element!!"});
    EXPECT_EQ(Outstanding(), base);
    Messages().Clear();
    // An unknown cluster element: the same.
    std::vector<SpeciesSpec> bad = SmallCluster();
    bad[1].name = "Qq";
    SetClusterModel(app, 20.0, 20.0, bad);
    EXPECT_EQ(CalcClusterImages(app, v, Context(), r), ClusterImageStatus::UnknownElement);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Undefined atomic element!!"});
    EXPECT_EQ(Outstanding(), base);
    Messages().Clear();
    // No atom at all.
    SetClusterModel(app, 20.0, 20.0, {SpeciesSpec{"Au", {}}});
    EXPECT_EQ(CalcClusterImages(app, v, Context(), r), ClusterImageStatus::EmptyCluster);
    EXPECT_EQ(Messages().Texts().size(), 1u);
    EXPECT_EQ(Outstanding(), base);
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST(ClusterImageCalcDevices, AFailingDeviceIsReportedAndLeavesNothing)
{
    gpuhost::EmulatedDevice dev;
    dev.allocationFails = true;
    EmulatedDevices emulated(std::vector<gpuhost::EmulatedDevice>{dev});
    const auto before = gpuhost::GetCounters();
    CHavrelApp app;
    BuildGpuDeviceTable(app, 1);
    SetHavrelApp(&app);
    SetClusterModel(app, 20.0, 20.0, SmallCluster());
    ClusterRunContext ctx;
    ctx.freeSlot = [] { return 0; };
    ClusterImageRecords r;
    EXPECT_EQ(CalcClusterImages(app, ClusterImageCalcValues{}, ctx, r), ClusterImageStatus::GpuFailure);
    EXPECT_EQ(Messages().Texts().size(), 1u);
    EXPECT_TRUE(r.diffraction.waveRe.empty());
    SetHavrelApp(nullptr);
    ReleaseGpuDeviceTable(app);
    const auto after = gpuhost::GetCounters();
    EXPECT_EQ(after.allocations - before.allocations, after.frees - before.frees);
}

// The same run with ice and both layers on 1 and on 3 devices.
ClusterImageRecords RunWithIce(int devices, bool multi)
{
    EmulatedDevices emulated(devices);
    const auto before = gpuhost::GetCounters();
    CHavrelApp app;
    BuildGpuDeviceTable(app, devices);
    app.multiGpu = multi ? 1 : 0;
    SetHavrelApp(&app);
    SetClusterModel(app, 20.0, 20.0, SmallCluster());
    EmbeddingSettings emb;
    emb.ice = 1;
    emb.pitch = 2.5f;
    emb.density = 0.95f;
    emb.upperThickness = 4.0f;
    emb.lowerThickness = 3.0f;
    ClusterRunContext ctx;
    ctx.freeSlot = [] { return 0; };
    ctx.embedding = &emb;
    ClusterImageCalcValues v;
    v.sliceThickness = 1.0;  // 5 slices over 3 devices
    ResetXor128RandomForTests();
    ClusterImageRecords r;
    EXPECT_EQ(CalcClusterImages(app, v, ctx, r), ClusterImageStatus::Ok);
    r.imaging.imageSlots.MarkClosed(0);
    SetHavrelApp(nullptr);
    ReleaseGpuDeviceTable(app);
    const auto after = gpuhost::GetCounters();
    EXPECT_EQ(after.allocations - before.allocations, after.frees - before.frees);
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
    return r;
}

TEST(ClusterImageCalcDevices, ThreeDevicesGiveTheImageOfOne)
{
    const ClusterImageRecords one = RunWithIce(1, false);
    const ClusterImageRecords three = RunWithIce(3, true);
    ASSERT_EQ(one.plan.nslices, 5);
    EXPECT_EQ(one.upperLayerSlices, 5);  // 4 A at dz 1: trunc(4) + 1, the last empty
    EXPECT_EQ(one.lowerLayerSlices, 4);
    // Ice in every slice, the same atoms per slice on both.
    ASSERT_EQ(one.iceAtoms.size(), 5u);
    EXPECT_EQ(one.iceAtoms, three.iceAtoms);
    for (int n : one.iceAtoms)
        EXPECT_GT(n, 0);
    ASSERT_EQ(one.diffraction.waveRe.size(), three.diffraction.waveRe.size());
    double diff = 0.0, norm = 0.0;
    for (std::size_t p = 0; p < one.diffraction.intensity.size(); ++p) {
        diff = std::max(diff, std::fabs(double(one.diffraction.intensity[p]) - three.diffraction.intensity[p]));
        norm = std::max(norm, double(one.diffraction.intensity[p]));
    }
    EXPECT_LT(diff, 1e-5 * norm);
    const ImageWindowState* a = one.imaging.imageSlots.At(one.image.slot);
    const ImageWindowState* b = three.imaging.imageSlots.At(three.image.slot);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->waveRe.size(), b->waveRe.size());
    double imgDiff = 0.0;
    for (std::size_t p = 0; p < a->waveRe.size(); ++p)
        imgDiff = std::max(imgDiff, std::fabs(double(a->waveRe[p]) - b->waveRe[p]));
    EXPECT_LT(imgDiff, 1e-4 * std::max(1.0, a->maxIntensity));
    // A fixed generator state reproduces the run exactly.
    const ClusterImageRecords again = RunWithIce(1, false);
    EXPECT_EQ(again.diffraction.waveRe, one.diffraction.waveRe);
}

// The layers and the ice of a run reach the side text of its image: the
// record keeps them and the image window takes them with its other values.
TEST(ClusterImageCalcDevices, TheLayersAndTheIceReachTheSideTextOfTheImage)
{
    const ClusterImageRecords r = RunWithIce(1, false);
    const DiffractionRecord& d = r.diffraction;
    EXPECT_EQ(d.amorphousElement, "O");
    EXPECT_EQ(d.amorphousFill, 1u);
    const ImageWindowState* img = r.imaging.imageSlots.At(r.image.slot);
    ASSERT_NE(img, nullptr);
    ConditionTextExtras extras;
    extras.sliceIndex = d.sliceIndex;
    extras.amorphousElement = d.amorphousElement;
    extras.amorphousFill = static_cast<int>(d.amorphousFill);
    const std::string text = Condition_Text(*img, extras);
    const std::string layers = "Amorphous layer upper (A): 4.00 \r\n"
                               "Amorphous layer lower (A): 3.00 \r\n"
                               "Specimen is filled with amorphous :O\r\n"
                               "Amorphous element : O\r\n"
                               "density (g/cm3) : 0.95\r\n"
                               "B factor (A2) : 2.00\r\n";
    EXPECT_NE(text.find("\r\n\r\n" + layers + "\r\nTEM image\r\n"), std::string::npos) << text;
}

// ---- The series ----

struct ClusterSeriesTest : Fixture {};

TEST_F(ClusterSeriesTest, SecondMemberReusesTheWindowsAndFollowsTheBottom)
{
    SetClusterModel(app, 20.0, 20.0, SmallCluster());
    app.ctfAberrations.df = -300.0;
    int asked = 0;
    ClusterRunContext ctx;
    ctx.freeSlot = [&] {
        ++asked;
        return 4;
    };
    std::vector<int> sites(28, 0), positions(28, 0);
    ctx.depthSites = &sites;
    ctx.depthPositions = &positions;
    ClusterImageSeries series;
    const ClusterSeriesOutcome first = CalcClusterImageSeries(app, 2.0, -1, series, ctx);
    ASSERT_EQ(first.status, ClusterImageStatus::Ok);
    EXPECT_EQ(first.slot, 4);
    EXPECT_TRUE(first.windowsCreated);
    EXPECT_EQ(asked, 1);
    const int imageSlot = series.records.imaging.lastImageSlot;
    EXPECT_EQ(series.baseDefocus, -300.0);

    // The next member lies 5 A lower (zmin smaller by 5) and has more atoms.
    std::vector<SpeciesSpec> lower = SmallCluster(-0.25);
    lower[0].positions.push_back({0.2f, 0.2f, 0.02f});
    lower[1].positions.push_back({0.7f, 0.2f, 0.03f});
    SetClusterModel(app, 20.0, 20.0, lower);
    std::vector<int> sites2(30, 1), positions2(30, 2);
    ctx.depthSites = &sites2;
    ctx.depthPositions = &positions2;
    const ClusterSeriesOutcome second = CalcClusterImageSeries(app, 2.0, first.slot, series, ctx);
    ASSERT_EQ(second.status, ClusterImageStatus::Ok);
    EXPECT_EQ(second.slot, 4);
    EXPECT_FALSE(second.windowsCreated);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(series.records.imaging.lastImageSlot, imageSlot);
    EXPECT_EQ(series.records.imaging.imageSlots.OpenCount(), 1);
    // zmin: 6 A, then 0.4 A; the bottom of the second lies lower.
    const double drop = 6.0 - series.records.range.zmin;
    EXPECT_NEAR(series.imageDefocus, -300.0 - drop, 1e-4);
    const ImageWindowState* img = series.records.imaging.imageSlots.At(imageSlot);
    ASSERT_TRUE(img);
    EXPECT_NEAR(img->optics.aberr.df, series.imageDefocus, 1e-9);
    // The index arrays have grown for 29 atoms.
    EXPECT_GE(series.records.diffraction.sliceIndexA.size(), 30u);
    EXPECT_EQ(series.records.diffraction.sliceIndexB[28], 1);
    EXPECT_EQ(series.records.range.atomCount, 29);
}

TEST_F(ClusterSeriesTest, DefocusFollowsAFiveAngstromLowerBottom)
{
    // Box c = 50 A: a shift of 0.1 moves every atom 5 A lower.
    SetClusterModel(app, 20.0, 50.0, SmallCluster());
    app.ctfAberrations.df = -500.0;
    ClusterImageSeries series;
    const ClusterSeriesOutcome first = CalcClusterImageSeries(app, 2.0, -1, series, Context());
    ASSERT_EQ(first.status, ClusterImageStatus::Ok);
    SetClusterModel(app, 20.0, 50.0, SmallCluster(-0.1));
    const ClusterSeriesOutcome second = CalcClusterImageSeries(app, 2.0, first.slot, series, Context());
    ASSERT_EQ(second.status, ClusterImageStatus::Ok);
    EXPECT_NEAR(series.imageDefocus, -505.0, 1e-4);
}

TEST_F(ClusterSeriesTest, NoFreeSlotReturnsMinusOneAfterTheMessage)
{
    SetClusterModel(app, 20.0, 20.0, SmallCluster());
    nextSlot = -1;
    ClusterImageSeries series;
    const ClusterSeriesOutcome out = CalcClusterImageSeries(app, 2.0, -1, series, Context());
    EXPECT_EQ(out.slot, -1);
    EXPECT_FALSE(out.windowsCreated);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Too many Cluster windows...,please close some of them."});
}

} // namespace

// A later member stopped while its TCC image is formed (a check point of
// its pairs) is no result: the series' image window keeps the earlier
// member's image, defocus and beams; let go on, the same member makes its
// own image.
TEST_F(ClusterSeriesTest, AMemberStoppedInItsTccImageLeavesTheEarlierImage)
{
    // The user stops at the check point after the first block of the image's
    // pairs (the bar of the pairs moves by SetPos; the multislice's by
    // SetPosition).
    struct StopInPairs : ClusterRunProgress {
        bool KeepRunning() override
        {
            ++asked;
            stopped = stopped || pairBlocks > 0;
            return !stopped;
        }
        void SetPos(int) override { ++pairBlocks; }
        int asked = 0, pairBlocks = 0;
        bool stopped = false;
    };
    SetClusterModel(app, 20.0, 50.0, SmallCluster());
    app.imagingMode = 0;  // TCC
    app.tem.objAperture = 2.0;
    ClusterImageSeries series;
    const ClusterSeriesOutcome first = CalcClusterImageSeries(app, 2.0, -1, series, Context());
    ASSERT_EQ(first.status, ClusterImageStatus::Ok);
    const int imageSlot = series.records.imaging.lastImageSlot;
    const ImageWindowState before = *series.records.imaging.imageSlots.At(imageSlot);
    ASSERT_GT(before.beams.count, 10);

    SetClusterModel(app, 20.0, 50.0, SmallCluster(-0.1));
    app.imagingMode = 0;
    StopInPairs user;
    ClusterSeriesOutcome stopped;
    {
        const orvane_test::TccPairsPerBlock blocks(5);
        ClusterRunContext ctx = Context();
        ctx.progress = &user;
        stopped = CalcClusterImageSeries(app, 2.0, first.slot, series, ctx);
    }
    EXPECT_EQ(stopped.status, ClusterImageStatus::Stopped);
    ASSERT_TRUE(user.stopped);
    EXPECT_EQ(user.pairBlocks, 1);
    EXPECT_TRUE(series.records.image.stopped);
    EXPECT_FALSE(series.records.image.imageValid);
    EXPECT_EQ(series.members, 1);
    const ImageWindowState& after = *series.records.imaging.imageSlots.At(imageSlot);
    EXPECT_EQ(after.waveRe, before.waveRe);
    EXPECT_EQ(after.display, before.display);
    EXPECT_EQ(after.beams.h, before.beams.h);
    EXPECT_EQ(after.optics.aberr.df, before.optics.aberr.df);
    EXPECT_EQ(after.maxIntensity, before.maxIntensity);
    EXPECT_TRUE(Messages().Texts().empty());

    const ClusterSeriesOutcome again = CalcClusterImageSeries(app, 2.0, first.slot, series, Context());
    EXPECT_EQ(again.status, ClusterImageStatus::Ok);
    EXPECT_TRUE(series.records.image.imageValid);
    EXPECT_NE(series.records.imaging.imageSlots.At(imageSlot)->waveRe, before.waveRe);
    EXPECT_NEAR(series.imageDefocus, series.baseDefocus - 5.0, 1e-4);
}
