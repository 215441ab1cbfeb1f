// The STEM image runs on emulated devices: the Z dependence of the HAADF
// signal of single atoms, the absorptive and frozen-phonon roads against
// each other, the ADF value against the CBED pattern summed over the same
// annulus, the lattice repeat and the scan shift of a crystal image, the
// chromatic and frozen-phonon weights, one device against three (with
// amorphous layers), the abort of a scan and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numeric>
#include <vector>

#include "havrel/core/element_tables.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/text_format.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/gpu/host_fast.h"
#include "havrel/gpu/host_fft.h"
#include "havrel/imaging/stem_accumulation.h"
#include "havrel/multislice/embedding_layers.h"
#include "havrel/probe/cbed_runs.h"
#include "havrel/probe/probe_optics.h"
#include "havrel/probe/stem_page_output.h"
#include "havrel/probe/stem_probe_wave.h"
#include "havrel/probe/stem_runs.h"
#include "tests/gpu/fft_reference.h"
#include "tests/gpu/runtime/emulated_devices.h"
#include "tests/probe/stem_run_fixtures.h"
#include "tests/support/device_table.h"
#include "tests/support/recording_message_sink.h"
#include "tests/support/stop_after.h"

using namespace orvane_test;

namespace {

using Table = orvane_test::ScopedDeviceTable;

// One atom in the middle of a 6 A box, one slice; one scan point on it.
StemRunSettings SingleAtom(const char* element, float debyeB)
{
    StemRunSettings s = StemBase({6.0, 6.0, 2.0}, 2.0f, 70.0f, 200.0f);
    ClusterSpecies sp = StemSpecies(element, debyeB);
    sp.positions.push_back({0.5f, 0.5f, 0.5f});
    s.species = {sp};
    s.originX = 3.0;
    s.originY = 3.0;
    return s;
}

// A column of `atoms` atoms 2 A apart at the centre of a 6 A box.
StemRunSettings Column(const char* element, float debyeB, int atoms)
{
    StemRunSettings s = StemBase({6.0, 6.0, 2.0 * atoms}, 2.0f, 70.0f, 200.0f);
    ClusterSpecies sp = StemSpecies(element, debyeB);
    for (int k = 0; k < atoms; ++k)
        sp.positions.push_back({0.5f, 0.5f, static_cast<float>((k + 0.5) / atoms)});
    s.species = {sp};
    s.originX = 3.0;
    s.originY = 3.0;
    return s;
}

// The CBED run of the same specimen, probe and detector as a STEM run (the
// entrance point and the reciprocal aperture left to the caller).
CbedRunSettings CbedLike(const StemRunSettings& s, const ProbeParameters& p)
{
    CbedRunSettings c;
    c.probe = p;
    c.species = s.species;
    c.box = s.box;
    c.fileName = s.fileName;
    c.tables = s.tables;
    c.sigma = s.sigma;
    c.sliceDz = s.sliceDz;
    c.detInner = s.detInner;
    c.detOuter = s.detOuter;
    return c;
}

float At(const std::vector<float>& img, int w, int ix, int iy) { return img[static_cast<std::size_t>(iy * w + ix)]; }

double Haadf(const StemRunResult& r) { return static_cast<double>(r.record.stemImage1[0]) + r.record.stemImage2[0]; }

} // namespace

TEST(StemRuns, HaadfSignalOfSingleAtomsRisesWithZ)
{
    EmulatedDevices devices(1);
    Table table(1);
    const char* elements[] = {"C", "Si", "Cu", "Ag", "Au"};
    const double z[] = {6, 14, 29, 47, 79};
    std::vector<double> signal;
    for (const char* e : elements) {
        ProbeParameters p = StemOptics(128, 20.0f);
        StemRunResult r;
        ASSERT_EQ(Run_Cluster_STEM(SingleAtom(e, 0.5f), p, table.t, r), 1) << e;
        signal.push_back(Haadf(r));
    }
    for (std::size_t i = 1; i < signal.size(); ++i)
        EXPECT_GT(signal[i], signal[i - 1]) << elements[i];
    // The exponent between C and Au, and between neighbours on average.
    const double exponent = std::log(signal[4] / signal[0]) / std::log(z[4] / z[0]);
    EXPECT_GT(exponent, 1.4);
    EXPECT_LT(exponent, 2.0);
    std::printf("HAADF C..Au: %g %g %g %g %g, exponent %.3f\n", signal[0], signal[1], signal[2], signal[3], signal[4],
                exponent);
}

TEST(StemRuns, AbsorptiveAndFrozenPhononRoadsAgree)
{
    EmulatedDevices devices(1);
    Table table(1);
    const StemRunSettings s = [] {
        StemRunSettings c = Column("Cu", 0.8f, 6);
        c.configurations = 24;
        return c;
    }();
    ProbeParameters p = StemOptics(128, 20.0f);
    StemRunResult absorptive, frozen;
    ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, absorptive), 1);
    ResetXor128RandomForTests();
    ASSERT_EQ(Run_Cluster_STEM_FrozenPhonon(s, p, table.t, frozen), 1);
    const double a = Haadf(absorptive), f = frozen.record.stemImage1[0];
    EXPECT_GT(a, 0.0);
    EXPECT_NEAR(f / a, 1.0, 0.2) << "absorptive " << a << " frozen " << f;
    std::printf("Cu column HAADF: absorptive (ADF + TDS) %g, frozen phonon %g, ratio %.3f\n", a, f, f / a);
    // The frozen-phonon road has no thermal-diffuse images.
    EXPECT_EQ(frozen.record.stemImage2[0], 0.0f);
}

TEST(StemRuns, FrozenPhononWithoutVibrationIsThePlainElasticRun)
{
    EmulatedDevices devices(1);
    Table table(1);
    StemRunSettings s = StemSrTiCrystal();
    for (ClusterSpecies& sp : s.species)
        sp.record.debyeB = 0.0f;
    s.pointsX = 3;
    s.pointsY = 2;
    s.stepX = s.stepY = 0.6f;
    s.originX = 0.5;
    s.originY = 0.5;
    s.configurations = 3;
    ProbeParameters p = StemOptics(64, 15.0f);
    StemRunResult plain, frozen;
    ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, plain), 1);
    ASSERT_EQ(Run_Cluster_STEM_FrozenPhonon(s, p, table.t, frozen), 1);
    ASSERT_EQ(plain.slices, frozen.slices);
    for (int sl = 0; sl < plain.slices; ++sl)
        for (std::size_t i = 0; i < 6; ++i) {
            const float e = plain.record.sliceImages1[static_cast<std::size_t>(sl)][i];
            EXPECT_GT(e, 0.0f);
            EXPECT_NEAR(frozen.record.sliceImages1[static_cast<std::size_t>(sl)][i], e, 2e-5f * e) << sl << " " << i;
        }
}

TEST(StemRuns, AdfValueIsTheCbedPatternSummedOverTheAnnulus)
{
    EmulatedDevices devices(1);
    Table table(1);
    StemRunSettings s = StemSrTiCrystal();
    s.originX = 1.3;  // off the columns
    s.originY = 0.7;
    ProbeParameters p = StemOptics(64, 15.0f);
    p.m_Cs = 1.2e7f;   // even aberrations only
    p.m_df = -300.0f;
    Reduce_Aberration_Coefficients(p);
    Update_Aberration_Flags(p);
    StemRunResult stem;
    ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, stem), 1);

    CbedRunSettings c = CbedLike(s, p);
    c.entranceX = s.originX;
    c.entranceY = s.originY;
    c.reciprocalAp = s.reciprocalAp;
    CbedRunState state;
    CbedRunResult cbed;
    ASSERT_EQ(Run_Cluster_CBD(c, state, table.t, cbed), 1);
    const DiffractionRecord& d = cbed.record;
    ASSERT_EQ(cbed.slices, stem.slices);
    const std::vector<float>& pattern = d.accumB[static_cast<std::size_t>(d.accumCount - 1)];
    // Angles of the centred pattern's pixels, summed where the detector is.
    const int n = d.nx;
    const double ax = p.m_lambda * d.axisX.step * 1000.0, ay = p.m_lambda * d.axisY.step * 1000.0;
    double sum = 0.0;
    for (int r = 0; r < n; ++r)
        for (int col = 0; col < n; ++col) {
            const double u = (col - n / 2) * ax, v = (r - n / 2) * ay, t2 = u * u + v * v;
            if (t2 >= s.detInner * s.detInner && t2 <= s.detOuter * s.detOuter)
                sum += pattern[static_cast<std::size_t>(r * n + col)];
        }
    const double adf = stem.record.stemImage1[0];
    EXPECT_GT(adf, 0.0);
    EXPECT_NEAR(adf, sum, 2e-3 * sum);
}

// The mean of the summed slice potentials over the box is the mean inner
// potential 47.87767 sum f(0) / (a b N dz): N slices of dz each are what the
// probe crosses (here 3 slices of one cell, whose atom layers span only two
// cells). f(0) is the sum of the Doyle-Turner a's of the element table. The
// STEM and the CBED runs, and the thickness their results carry.
TEST(StemRuns, MeanPotentialIsOverTheThicknessTheProbeCrosses)
{
    EmulatedDevices devices(1);
    Table table(1);
    const StemRunSettings s = StemSrTiCrystal();
    double sumF0 = 0.0;
    for (const ClusterSpecies& sp : s.species) {
        ElementLookup lookup;
        ASSERT_GT(lookup.LookUpDoyleTurnerParams(sp.record.name), 0);
        sumF0 += (lookup.dtCoefA[0] + lookup.dtCoefA[1] + lookup.dtCoefA[2] + lookup.dtCoefA[3]) *
                 static_cast<double>(sp.positions.size());
    }
    const int N = 3;
    const double thickness = N * 3.905;
    const double inner = 47.87767 * sumF0 / (s.box.a * s.box.b * thickness);
    const auto mean = [](const std::vector<float>& v) {
        double m = 0.0;
        for (float x : v)
            m += x;
        return v.empty() ? 0.0 : m / static_cast<double>(v.size());
    };

    ProbeParameters p = StemOptics(64, 15.0f);
    StemRunResult stem;
    ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, stem), 1);
    ASSERT_EQ(stem.slices, N);
    EXPECT_NEAR(mean(stem.potRe), inner, 0.02 * inner);
    EXPECT_NEAR(stem.record.thickness, thickness, 1e-4);

    CbedRunSettings c = CbedLike(s, p);
    c.probe = p;
    CbedRunState state;
    CbedRunResult cbed;
    ASSERT_EQ(Run_Cluster_CBD(c, state, table.t, cbed), 1);
    ASSERT_EQ(cbed.slices, N);
    EXPECT_NEAR(mean(cbed.potRe), inner, 0.02 * inner);
    EXPECT_NEAR(cbed.record.thickness, thickness, 1e-4);
}

// The source blur of a real scan with scan steps wider than the source:
// every page stays non-negative and keeps the sum of its image.
TEST(StemRuns, TheSourceBlurOfAScanStaysNonNegativeAndKeepsItsSum)
{
    EmulatedDevices devices(1);
    Table table(1);
    StemRunSettings s = StemSrTiCrystal();
    s.pointsX = 9;
    s.pointsY = 7;
    s.stepX = s.stepY = 0.45f;
    s.originX = 0.1;
    s.originY = 0.3;
    ProbeParameters p = StemOptics(64, 20.0f);
    StemRunResult run;
    ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, run), 1);
    BeamRunRecord r;
    r.m_kind = 3;
    r.m_diff = run.record;
    for (int kind : {1, 4, 5}) {
        const std::vector<float> plain = Stem_Slice_Image(r, kind, false, 0.5f);
        const std::vector<float> blurred = Stem_Slice_Image(r, kind, true, 0.5f);
        ASSERT_EQ(plain.size(), static_cast<std::size_t>(9 * 7));
        ASSERT_EQ(blurred.size(), plain.size());
        const double before = std::accumulate(plain.begin(), plain.end(), 0.0);
        const double after = std::accumulate(blurred.begin(), blurred.end(), 0.0);
        ASSERT_GT(before, 0.0);
        EXPECT_NEAR(after, before, 1e-6 * before) << kind;
        EXPECT_GE(*std::min_element(blurred.begin(), blurred.end()), 0.0f) << kind;
        // It does blur: the brightest point gives some of its signal away.
        EXPECT_LT(*std::max_element(blurred.begin(), blurred.end()), *std::max_element(plain.begin(), plain.end()))
            << kind;
    }
}

TEST(StemRuns, CrystalImageRepeatsWithTheLatticeAndFollowsTheScan)
{
    EmulatedDevices devices(1);
    Table table(1);
    StemRunSettings s = StemSrTiCrystal();
    constexpr int perCell = 6;
    s.pointsX = 2 * perCell + 1;
    s.pointsY = 2;
    s.stepX = static_cast<float>(3.905 / perCell);
    s.stepY = 0.5f;
    s.originX = 0.2;
    s.originY = 0.2;
    ProbeParameters p = StemOptics(64, 15.0f);
    StemRunResult first;
    ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, first), 1);
    const std::vector<float>& a = first.record.stemImage1;
    float lo = a[0], hi = a[0];
    for (float v : a) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    ASSERT_GT(hi, 1.5f * lo);  // the columns stand out
    for (int iy = 0; iy < 2; ++iy)
        for (int ix = 0; ix + perCell < s.pointsX; ++ix)
            EXPECT_NEAR(At(a, s.pointsX, ix + perCell, iy), At(a, s.pointsX, ix, iy), 2e-4f * hi) << ix << "," << iy;
    // One scan step further: the image moves by one pixel.
    StemRunSettings shifted = s;
    shifted.originX = s.originX + s.stepX;
    StemRunResult second;
    ASSERT_EQ(Run_Cluster_STEM(shifted, p, table.t, second), 1);
    for (int iy = 0; iy < 2; ++iy)
        for (int ix = 0; ix + 1 < s.pointsX; ++ix)
            EXPECT_NEAR(At(second.record.stemImage1, s.pointsX, ix, iy), At(a, s.pointsX, ix + 1, iy), 2e-4f * hi);
}

// The host fast paths (detector sums, the thermal-diffuse sum with the
// transmission) against the kernels on a whole scan, without and with
// amorphous layers: the ADF and thermal-diffuse images and every slice image
// within float rounding.
class StemRunsPaths : public ::testing::TestWithParam<bool> {};

TEST_P(StemRunsPaths, TheHostFastPathsGiveTheKernelsImages)
{
    EmulatedDevices devices(1);
    Table table(1);
    StemRunSettings s = StemSrTiCrystal();
    s.pointsX = 3;
    s.pointsY = 2;
    s.stepX = s.stepY = 0.7f;
    s.originX = s.originY = 0.3;
    if (GetParam()) {
        AddCarbonLayers(s, 77u);
    }
    const bool was = HostFastEnabled();
    StemRunResult kernel, fast;
    ProbeParameters p = StemOptics(64, 15.0f);
    SetHostFastEnabled(false);
    ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, kernel), 1);
    p = StemOptics(64, 15.0f);
    SetHostFastEnabled(true);
    ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, fast), 1);
    SetHostFastEnabled(was);
    if (GetParam()) {
        EXPECT_GT(fast.layerTop, 0);
        EXPECT_EQ(fast.layerBottom, 1);
    }
    const auto compare = [](const std::vector<float>& a, const std::vector<float>& b, const char* what) {
        ASSERT_EQ(a.size(), b.size()) << what;
        float hi = 0.0f;
        for (float v : a)
            hi = std::max(hi, std::fabs(v));
        EXPECT_GT(hi, 0.0f) << what;
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_NEAR(b[i], a[i], 2e-5f * hi) << what << " " << i;
    };
    compare(kernel.record.stemImage1, fast.record.stemImage1, "ADF");
    compare(kernel.record.stemImage2, fast.record.stemImage2, "TDS");
    ASSERT_EQ(kernel.record.sliceImages1.size(), fast.record.sliceImages1.size());
    for (std::size_t sl = 0; sl < kernel.record.sliceImages1.size(); ++sl)
        compare(kernel.record.sliceImages1[sl], fast.record.sliceImages1[sl], "ADF slice");
    ASSERT_EQ(kernel.record.sliceImages2.size(), fast.record.sliceImages2.size());
    for (std::size_t sl = 0; sl < kernel.record.sliceImages2.size(); ++sl)
        compare(kernel.record.sliceImages2[sl], fast.record.sliceImages2[sl], "TDS slice");
}

INSTANTIATE_TEST_SUITE_P(Layers, StemRunsPaths, ::testing::Bool());

// The transmission, the thermal-diffuse sum and the propagator inside the
// transforms' first passes against the same steps as passes of their own,
// on the plain run with layers, the chromatic run and the frozen-phonon run,
// and a plain run whose propagator leaves out columns: the images within
// the rounding of the double sums (and of the inverse transforms' order).
TEST(StemRuns, ProductsInTheTransformsGiveTheImagesOfTheSeparateSteps)
{
    EmulatedDevices devices(1);
    Table table(1);
    struct Restore {
        bool fast = HostFastEnabled(), fft = HostFftEnabled();
        ~Restore()
        {
            Gpu_Fft_2D_SetProductFusion(true);
            SetHostFastEnabled(fast);
            SetHostFftEnabled(fft);
        }
    } restore;
    SetHostFastEnabled(true);
    SetHostFftEnabled(true);
    StemRunSettings s = StemSrTiCrystal();
    s.pointsX = 3;
    s.pointsY = 2;
    s.stepX = s.stepY = 0.7f;
    s.originX = s.originY = 0.3;
    AddCarbonLayers(s, 77u);
    // PlainTwoThirds: the propagator cut at 2/3 of the Nyquist frequency, so
    // that whole panels of columns are its zero band, and the detector
    // reaching beyond it.
    enum Road { Plain, Chromatic, FrozenPhonon, PlainTwoThirds };
    for (Road road : {Plain, Chromatic, FrozenPhonon, PlainTwoThirds}) {
        SCOPED_TRACE(road);
        StemRunResult runs[2];
        for (int fused = 0; fused < 2; ++fused) {
            Gpu_Fft_2D_SetProductFusion(fused == 1);
            ASSERT_EQ(Gpu_Fft_2D_ProductFused(), fused == 1);
            ProbeParameters p = StemOptics(road == PlainTwoThirds ? 128 : 64, 15.0f);
            p.m_Cc = 1.2e7f;
            p.m_dE = 0.8f;
            p.m_ccSteps = 1;
            StemRunSettings settings = s;
            settings.configurations = road == FrozenPhonon ? 2 : 1;
            const double bandLimit = 128 / settings.box.a * 0.5 * (2.0 / 3.0) * p.m_lambda * 1000.0;
            if (road == PlainTwoThirds) {
                // Columns 43 .. 85 of 128 are the propagator's zero band
                // (whole panels of it are left out); the detector, shifted,
                // reaches beyond the band limit on one side.
                settings.reciprocalAp = 2;
                settings.detOuter = static_cast<float>(bandLimit);
                settings.detShiftX = 0.25 * bandLimit;
            }
            ResetXor128RandomForTests();
            const int done = road == Plain || road == PlainTwoThirds
                                 ? Run_Cluster_STEM(settings, p, table.t, runs[fused])
                             : road == Chromatic ? Run_Cluster_STEM_Cc(settings, p, table.t, runs[fused])
                                                 : Run_Cluster_STEM_FrozenPhonon(settings, p, table.t, runs[fused]);
            if (road == PlainTwoThirds) {
                EXPECT_NEAR(runs[fused].record.stemRun.bandLimitMrad, bandLimit, 1e-6 * bandLimit);
            }
            ASSERT_EQ(done, 1);
        }
        const auto compare = [](const std::vector<float>& a, const std::vector<float>& b, const char* what) {
            ASSERT_EQ(a.size(), b.size()) << what;
            float hi = 0.0f;
            for (float v : a)
                hi = std::max(hi, std::fabs(v));
            for (std::size_t i = 0; i < a.size(); ++i)
                EXPECT_NEAR(b[i], a[i], 1e-6f * hi) << what << " " << i;
        };
        compare(runs[0].record.stemImage1, runs[1].record.stemImage1, "ADF");
        compare(runs[0].record.stemImage2, runs[1].record.stemImage2, "TDS");
        float adf = 0.0f;
        for (float v : runs[1].record.stemImage1)
            adf = std::max(adf, v);
        EXPECT_GT(adf, 0.0f);
        ASSERT_EQ(runs[0].record.sliceImages1.size(), runs[1].record.sliceImages1.size());
        for (std::size_t sl = 0; sl < runs[0].record.sliceImages1.size(); ++sl)
            compare(runs[0].record.sliceImages1[sl], runs[1].record.sliceImages1[sl], "ADF slice");
    }
}

TEST(StemRuns, ChromaticPassesAndFrozenPhononWeights)
{
    EmulatedDevices devices(1);
    Table table(1);
    StemRunSettings s = Column("Si", 0.5f, 2);
    ProbeParameters p = StemOptics(64, 15.0f);
    p.m_Cc = 1.2e7f;
    p.m_dE = 0.8f;
    for (int steps : {1, 3}) {
        p.m_ccSteps = steps;
        StemRunResult r;
        ASSERT_EQ(Run_Cluster_STEM_Cc(s, p, table.t, r), 1);
        EXPECT_EQ(r.passes, 2 * (steps + 1));
        EXPECT_NEAR(std::accumulate(r.weights.begin(), r.weights.end(), 0.0), 1.0, 1e-6);
        EXPECT_GT(r.record.stemImage1[0], 0.0f);
    }
    s.configurations = 4;
    StemRunResult a, b, c;
    ResetXor128RandomForTests();
    ASSERT_EQ(Run_Cluster_STEM_FrozenPhonon(s, p, table.t, a), 1);
    EXPECT_EQ(a.passes, 4);
    for (double w : a.weights)
        EXPECT_DOUBLE_EQ(w, 0.25);
    ResetXor128RandomForTests();
    ASSERT_EQ(Run_Cluster_STEM_FrozenPhonon(s, p, table.t, b), 1);
    EXPECT_EQ(a.record.stemImage1, b.record.stemImage1);  // the same generator state, the same image
    ASSERT_EQ(Run_Cluster_STEM_FrozenPhonon(s, p, table.t, c), 1);
    EXPECT_NE(a.record.stemImage1, c.record.stemImage1);  // other displacements
}

// The chromatic run carries the New Cluster panel's amorphous layers and ice
// as the plain run does: with a vanishing focal spread (Cc = 0) its passes
// all sit at the nominal focus, so with the same layer seed it gives the
// plain run's image. The frozen-phonon configurations take no layers.
TEST(StemRuns, TheChromaticRunHasTheLayersAndIceOfThePlainRun)
{
    EmulatedDevices devices(1);
    Table table(1);
    StemRunSettings s = StemSrTiCrystal();
    s.pointsX = 2;
    s.pointsY = 1;
    s.stepX = s.stepY = 0.9f;
    AddCarbonLayers(s, 41u);
    ProbeParameters p = StemOptics(64, 15.0f);
    p.m_df = -20.0f;
    p.m_Cc = 0.0f;
    p.m_dE = 0.8f;
    p.m_ccSteps = 1;
    Reduce_Aberration_Coefficients(p);
    const float df = p.m_df;
    StemRunResult plain, cc, bare;
    ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, plain), 1);
    ASSERT_EQ(Run_Cluster_STEM_Cc(s, p, table.t, cc), 1);
    EXPECT_EQ(p.m_df, df);  // the upper layer's lowering is undone
    EXPECT_EQ(cc.layerTop, Stem_Layer_Slices(6.0f, s.sliceDz));
    EXPECT_EQ(cc.layerBottom, Stem_Layer_Slices(3.0f, s.sliceDz));
    ASSERT_EQ(cc.record.stemImage1.size(), plain.record.stemImage1.size());
    for (std::size_t i = 0; i < plain.record.stemImage1.size(); ++i) {
        EXPECT_NEAR(cc.record.stemImage1[i], plain.record.stemImage1[i], 1e-3 * plain.record.stemImage1[i]) << i;
        EXPECT_NEAR(cc.record.stemImage2[i], plain.record.stemImage2[i], 1e-3 * plain.record.stemImage2[i]) << i;
    }
    // Without the layers the chromatic image is another one.
    StemRunSettings noLayers = s;
    noLayers.layers = StemLayerSettings{};
    ASSERT_EQ(Run_Cluster_STEM_Cc(noLayers, p, table.t, bare), 1);
    EXPECT_EQ(bare.layerTop, 0);
    EXPECT_GT(std::fabs(bare.record.stemImage1[0] - cc.record.stemImage1[0]), 1e-3 * cc.record.stemImage1[0]);
    // Frozen phonons: no layer slices, the same image as without layers.
    s.configurations = 2;
    noLayers.configurations = 2;
    StemRunResult fp, fpBare;
    ResetXor128RandomForTests();
    ASSERT_EQ(Run_Cluster_STEM_FrozenPhonon(s, p, table.t, fp), 1);
    ResetXor128RandomForTests();
    ASSERT_EQ(Run_Cluster_STEM_FrozenPhonon(noLayers, p, table.t, fpBare), 1);
    EXPECT_EQ(fp.layerTop, 0);
    EXPECT_EQ(fp.layerBottom, 0);
    EXPECT_EQ(fp.record.stemImage1, fpBare.record.stemImage1);
}

// Lines split over three devices (the remainder on the last) give the image
// of one device, with and without amorphous layers and ice.
TEST(StemRuns, ThreeDevicesGiveTheImageOfOne)
{
    EmulatedDevices devices(3);
    Table table(3);
    StemRunSettings s = StemSrTiCrystal();
    s.pointsX = 4;
    s.pointsY = 5;
    s.stepX = s.stepY = 0.9f;
    s.originX = 0.3;
    s.originY = 0.3;
    for (int withLayers : {0, 1}) {
        if (withLayers) {
            AddCarbonLayers(s, 77u);
        }
        ProbeParameters p = StemOptics(64, 15.0f);
        StemRunResult one, three;
        table.t.multiGpu = 0;
        ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, one), 1);
        table.t.multiGpu = 1;
        ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, three), 1);
        table.t.multiGpu = 0;
        EXPECT_EQ(one.devicesUsed, 1);
        EXPECT_EQ(three.devicesUsed, 3);
        if (withLayers) {
            EXPECT_EQ(three.layerTop, Stem_Layer_Slices(6.0f, s.sliceDz));
            EXPECT_EQ(three.layerBottom, 1);
        }
        ASSERT_EQ(one.slices, three.slices);
        for (int sl = 0; sl < one.slices; ++sl) {
            EXPECT_EQ(one.record.sliceImages1[static_cast<std::size_t>(sl)],
                      three.record.sliceImages1[static_cast<std::size_t>(sl)])
                << "layers " << withLayers << " slice " << sl;
            // The thermal-diffuse sums may differ in the last bit (the order
            // of the emulated device's partial sums).
            const std::vector<float>& t1 = one.record.sliceImages2[static_cast<std::size_t>(sl)];
            const std::vector<float>& t3 = three.record.sliceImages2[static_cast<std::size_t>(sl)];
            ASSERT_EQ(t1.size(), t3.size());
            for (std::size_t i = 0; i < t1.size(); ++i)
                EXPECT_NEAR(t3[i], t1[i], 1e-6f * std::abs(t1[i])) << "layers " << withLayers << " slice " << sl;
        }
        for (float v : three.record.stemImage1)
            EXPECT_GT(v, 0.0f);
    }
}

namespace {

// A user who stops the run once it has done an amount of its work (in the
// run's slice units); watches the defocus the run has set meanwhile.
class StopAtWorkSeeingFocus final : public StopAtWork {
public:
    StopAtWorkSeeingFocus(long long units, long long total, const ProbeParameters& p)
        : StopAtWork(units, total), p_(p)
    {
    }
    bool KeepRunning() override
    {
        dfSeen = p_.m_df;
        return StopAtWork::KeepRunning();
    }
    float dfSeen = 0.0f;

private:
    const ProbeParameters& p_;
};

} // namespace

TEST(StemRuns, AnAbortedScanStopsAfterThePointKeepsThePartialImageAndReleasesEverything)
{
    EmulatedDevices devices(1);
    Table table(1);
    StemRunSettings s = StemSrTiCrystal();
    s.pointsX = 4;
    s.pointsY = 3;
    s.stepX = s.stepY = 0.9f;
    s.layers.upperThickness = 10.0f;
    s.layers.element = "C";
    s.layers.seed = 5u;
    ProbeParameters p = StemOptics(64, 15.0f);
    p.m_df = -50.0f;
    Reduce_Aberration_Coefficients(p);
    const ProbeParameters before = p;
    StemRunResult warm;
    ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, warm), 1);  // the FFT plans are made once
    EXPECT_EQ(warm.aborted, 0);
    // The work: the layer, the build, then S slices for every scan point.
    const long long S = warm.slices, layer = Stem_Layer_Slices(10.0f, s.sliceDz);
    const long long building = StemLayerWork(s) + StemBuildWork(s, static_cast<int>(S), false),
                    total = building + 12 * S;
    ASSERT_LT(total, 200);  // a position for every unit
    const gpuhost::Counters c0 = gpuhost::GetCounters();
    // Stopped once the sixth point is whole.
    StopAtWorkSeeingFocus stop(building + 6 * S, total, p);
    StemRunResult r;
    ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, r, &stop), 1);
    EXPECT_TRUE(stop.stopped);
    EXPECT_EQ(stop.askedAfterStop, 0);
    // At least a check point for every slice of every point scanned.
    EXPECT_GE(stop.asked, 6 * S);
    EXPECT_EQ(r.aborted, 1);
    EXPECT_EQ(r.pointsDone, 6);
    // The run lowered the focus by the upper layer (kTop slices of dz) and put it back.
    EXPECT_FLOAT_EQ(stop.dfSeen, -50.0f - static_cast<float>(layer) * s.sliceDz);
    EXPECT_EQ(p.m_df, before.m_df);
    EXPECT_EQ(p.m_abr.defocus, before.m_abr.defocus);
    // The partial image: the first line (four points) as the whole run has
    // it; the line cut short after two points and the last hold nothing.
    EXPECT_EQ(r.record.stemRun.wholeRows, (std::vector<uint8_t>{1, 0, 0}));
    EXPECT_EQ(r.record.stemRun.stopNote, "Stopped: line 1 of 3 scanned");
    for (int i = 0; i < 12; ++i) {
        if (i < 4)
            EXPECT_FLOAT_EQ(r.record.stemImage1[static_cast<std::size_t>(i)],
                            warm.record.stemImage1[static_cast<std::size_t>(i)]);
        else
            EXPECT_EQ(r.record.stemImage1[static_cast<std::size_t>(i)], 0.0f);
    }
    const gpuhost::Counters c1 = gpuhost::GetCounters();
    EXPECT_EQ(c1.allocations - c0.allocations, c1.frees - c0.frees);
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST(StemRuns, EarlyEndsReleaseTheirArraysAndRestoreTheFocus)
{
    EmulatedDevices devices(1);
    Table table(1);
    StemRunSettings s = StemSrTiCrystal();
    s.layers.upperThickness = 4.0f;
    s.layers.element = "C";
    s.layers.seed = 1u;
    ProbeParameters p = StemOptics(64, 15.0f);
    StemRunResult warm;
    ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, warm), 1);
    const float df = p.m_df;
    const gpuhost::Counters c0 = gpuhost::GetCounters();
    // An unknown element of the specimen stops the build after the layer lowered the focus.
    StemRunSettings bad = s;
    SetElementName(bad.species[0].record, "Qq");
    StemRunResult r;
    EXPECT_EQ(Run_Cluster_STEM(bad, p, table.t, r), 0);
    EXPECT_EQ(p.m_df, df);
    const gpuhost::Counters c1 = gpuhost::GetCounters();
    EXPECT_EQ(c1.allocations - c0.allocations, c1.frees - c0.frees);
}

TEST(StemRuns, RefusesAScanWithoutPointsAndATableWithoutUsableDevices)
{
    EmulatedDevices devices(2);
    Table table(2);
    StemRunSettings s = StemSrTiCrystal();
    ProbeParameters p = StemOptics(64, 15.0f);
    StemRunResult r;
    s.pointsX = 0;
    EXPECT_EQ(Run_Cluster_STEM(s, p, table.t, r), 0);
    s.pointsX = 1;
    table.t.multiGpu = 1;
    table.t.gpuUsable.assign(table.t.gpuUsable.size(), 0);
    EXPECT_EQ(Run_Cluster_STEM(s, p, table.t, r), 0);
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{kNoScanPointsMessage, kNoUsableDevice}));
}

TEST(StemRuns, LayerSliceCountIsFormedOnce)
{
    EXPECT_EQ(Stem_Layer_Slices(10.0f, 0.1f), 101);
    EXPECT_EQ(Stem_Layer_Slices(10.0f, 0.5f), 21);
    EXPECT_EQ(Stem_Layer_Slices(0.0f, 0.5f), 0);
    EXPECT_EQ(Stem_Layer_Slices(12.0f, 5.0f), 3);
    // 1883 atoms per full slice of oxygen at 1 g/cm^3 in 100 x 100 x 5 A;
    // the last of 3 slices of a 12 A layer at 5 A takes 2/5 of them.
    EXPECT_EQ(Stem_Layer_Atoms(100.0, 100.0, 5.0f, 1.0f, 8), 1883);
    EXPECT_EQ(PlanAmorphousLayer(12.0f, 5.0f, 1883).lastAtoms, 753);
    EXPECT_DOUBLE_EQ(Stem_Aperture_Factor(0), 1.0);
    EXPECT_DOUBLE_EQ(Stem_Aperture_Factor(1), 0.5);
    EXPECT_DOUBLE_EQ(Stem_Aperture_Factor(2), 0.6666667);
    EXPECT_DOUBLE_EQ(Stem_Aperture_Factor(7), 0.6666667);
}

namespace {

// A run flag that the workers read; the starter's check points count.
class FlagControl final : public StemRunControl {
public:
    bool KeepRunning() override
    {
        ++calls;
        return flag.load() != 0;
    }
    const std::atomic<int>* RunFlag() const override { return &flag; }
    std::atomic<int> flag{1};
    int calls = 0;
};

} // namespace

// The series runs stop by the work they have done, whatever their check
// points in between: a frozen-phonon run stopped while it builds its third
// configuration holds the two made, a chromatic run stopped in its third
// pass the two passes before it; nothing is asked after the stop.
TEST(StemRuns, SeriesStopAtTheirCheckPointsAndWorkersBeforeTheirNextLine)
{
    EmulatedDevices devices(3);
    Table table(3);
    StemRunSettings s = Column("Si", 0.5f, 2);
    s.configurations = 5;
    ProbeParameters p = StemOptics(64, 15.0f);
    // One species in two slices, one scan point. Frozen phonons: each
    // configuration makes its elastic map, builds its two slices and takes
    // the probe through them.
    const long long S = 2, building = StemBuildWork(s, static_cast<int>(S), true), perConfiguration = building + S;
    ASSERT_GE(building, 2);
    StemRunResult whole;
    ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, whole), 1);
    ASSERT_EQ(whole.slices, S);
    for (const long long inThird : {1LL, building, perConfiguration - 1}) {
        SCOPED_TRACE(inThird);
        StopAtWork stop(2 * perConfiguration + inThird, 5 * perConfiguration);
        StemRunResult fp;
        ASSERT_EQ(Run_Cluster_STEM_FrozenPhonon(s, p, table.t, fp, &stop), 1);
        EXPECT_TRUE(stop.stopped);
        EXPECT_EQ(stop.askedAfterStop, 0);
        // Each configuration made asked before its map and every slice
        // built, and after every slice passed.
        EXPECT_GE(stop.asked, 2 * (1 + 2 * S));
        EXPECT_EQ(fp.passes, 2);
        EXPECT_EQ(fp.aborted, 1);
        EXPECT_EQ(fp.weights, (std::vector<double>{0.5, 0.5}));
        EXPECT_EQ(fp.record.stemRun.stopNote, "Stopped: 2 of 5 configurations");
    }
    // Chromatic: the maps and the two slices built, then every pass takes
    // the probe through the two slices.
    p.m_Cc = 1.2e7f;
    p.m_dE = 0.8f;
    p.m_ccSteps = 3;
    const long long passes = static_cast<long long>(Focal_Series_Passes(p, {}).size());
    ASSERT_GE(passes, 3);
    const long long build = StemBuildWork(s, static_cast<int>(S), false), total = build + passes * S;
    for (const long long inThird : {0LL, 1LL}) {
        SCOPED_TRACE(inThird);
        StopAtWork pair(build + 2 * S + inThird, total);
        StemRunResult cc;
        ASSERT_EQ(Run_Cluster_STEM_Cc(s, p, table.t, cc, &pair), 1);
        EXPECT_TRUE(pair.stopped);
        EXPECT_EQ(pair.askedAfterStop, 0);
        EXPECT_GE(pair.asked, 2 * S + inThird);
        EXPECT_EQ(cc.passes, 2);
        EXPECT_EQ(cc.aborted, 1);
        EXPECT_EQ(cc.record.stemRun.stopNote, StrPrintf("Stopped: 2 of %lld defocus passes", passes));
    }
    // Three devices with the flag already cleared: no worker scans a line,
    // and a run with no whole line has no result.
    StemRunSettings scan = StemSrTiCrystal();
    scan.pointsX = 3;
    scan.pointsY = 4;
    table.t.multiGpu = 1;
    FlagControl flag;
    flag.flag = 0;
    StemRunResult r;
    EXPECT_EQ(Run_Cluster_STEM(scan, p, table.t, r, &flag), 0);
    EXPECT_EQ(r.aborted, 1);
}

namespace {

// SrTiO3 [001] (a = 3.905 A) with `cells` x `cells` x `cellsZ` cells: Sr
// (0, 0, 0), Ti (1/2, 1/2, 1/2), O (1/2, 1/2, 0), (1/2, 0, 1/2),
// (0, 1/2, 1/2). With dz = c/2 every atomic layer lies on a slice boundary.
// `lower` moves every layer but the top one down by that much (angstrom).
StemRunSettings SrTiO3(int cells, int cellsZ, double lower = 0.0)
{
    constexpr double a = 3.905;
    StemRunSettings s = StemBase({cells * a, cells * a, cellsZ * a}, static_cast<float>(a / 2), 60.0f, 150.0f);
    ClusterSpecies sr = StemSpecies("Sr", 0.62f), ti = StemSpecies("Ti", 0.41f), o = StemSpecies("O", 0.68f);
    ClusterSpecies* of[3] = {&sr, &ti, &o};
    struct Site {
        int species;
        double x, y, z;
    };
    const Site sites[] = {{0, 0.0, 0.0, 0.0}, {1, 0.5, 0.5, 0.5}, {2, 0.5, 0.5, 0.0}, {2, 0.5, 0.0, 0.5},
                          {2, 0.0, 0.5, 0.5}};
    const double top = cellsZ - 0.5;
    for (int k = 0; k < cellsZ; ++k)
        for (int j = 0; j < cells; ++j)
            for (int i = 0; i < cells; ++i)
                for (const Site& t : sites) {
                    const double z = k + t.z;
                    const double depth = z * a - (z < top ? lower : 0.0);
                    of[t.species]->positions.push_back({static_cast<float>((i + t.x) / cells),
                                                        static_cast<float>((j + t.y) / cells),
                                                        static_cast<float>(depth / (cellsZ * a))});
                }
    s.species = {sr, ti, o};
    s.scatteringFactors = 2;
    return s;
}

} // namespace

TEST(StemRuns, AnchorLayersOnTheSliceBoundariesGetOneSliceEachOnTheStemAndCbedRoads)
{
    // The anchor specimen (8 x 8 x 10 cells, dz = c/2 as the dialogs' float):
    // 20 slices, TiO2 (192 atoms) and SrO (128) alternating from the top.
    EmulatedDevices devices(1);
    Table table(1);
    StemRunSettings s = SrTiO3(8, 10);
    ProbeParameters p = StemOptics(64, 20.0f, 300000.0f);
    StemRunResult stem;
    ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, stem), 1);
    ASSERT_EQ(stem.slices, 20);
    ASSERT_EQ(stem.placedAfterSlice.size(), 20u);

    const CbedRunSettings c = CbedLike(s, p);
    CbedRunState state;
    CbedRunResult cbed;
    ASSERT_EQ(Run_Cluster_CBD(c, state, table.t, cbed), 1);
    ASSERT_EQ(cbed.slices, 20);
    ASSERT_EQ(cbed.placedAfterSlice.size(), 20u);
    int before = 0;
    for (int k = 0; k < 20; ++k) {
        const int placed = stem.placedAfterSlice[static_cast<std::size_t>(k)];
        EXPECT_EQ(placed - before, k % 2 == 0 ? 192 : 128) << k;
        EXPECT_EQ(cbed.placedAfterSlice[static_cast<std::size_t>(k)], placed) << k;
        before = placed;
    }
}

TEST(StemRuns, AdfOfColumnsWithLayersOnTheBoundariesIsThatOfLayersInsideTheirSlices)
{
    // The reference: the same crystal with every layer but the top one a
    // quarter slice lower, so each lies inside the slice below its boundary
    // under any rule for boundary atoms. The projected potential of a slice
    // does not depend on where in it a layer lies, so the ADF of the Sr
    // column, of the Ti-O column and of an O column must be the same, and
    // so their ratio; two layers sharing a slice would raise the Ti-O
    // column's by far more (it doubles on the full anchor). The layers on the
    // boundaries are checked against an independent multislice in
    // AdfRatiosOfTheColumnsAgreeWithAnIndependentMultislice.
    EmulatedDevices devices(1);
    Table table(1);
    constexpr double a = 3.905;
    ProbeParameters p = StemOptics(256, 20.0f, 300000.0f);  // 0.031 A pixels: the band limit above 150 mrad
    std::vector<float> images[2];
    int slices[2] = {0, 0};
    for (int run = 0; run < 2; ++run) {
        StemRunSettings s = SrTiO3(2, 3, run == 0 ? 0.0 : a / 8);
        s.pointsX = s.pointsY = 2;
        s.stepX = s.stepY = static_cast<float>(a / 2);
        s.originX = s.originY = a / 2 * 2;  // the column at the box centre, Sr
        StemRunResult r;
        ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, r), 1);
        slices[run] = r.slices;
        images[run] = r.record.stemImage1;
    }
    EXPECT_EQ(slices[0], 6);
    EXPECT_EQ(slices[1], 6);
    // Points: Sr column, O column, O column, Ti-O column.
    const std::vector<float>& on = images[0];
    const std::vector<float>& ref = images[1];
    ASSERT_EQ(on.size(), 4u);
    EXPECT_GT(ref[0], ref[1]);  // Sr above O
    EXPECT_GT(ref[3], ref[1]);  // Ti-O above O
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(on[static_cast<std::size_t>(k)], ref[static_cast<std::size_t>(k)],
                    1e-3 * ref[static_cast<std::size_t>(k)]) << k;
    EXPECT_NEAR(on[3] / on[0], ref[3] / ref[0], 1e-3 * ref[3] / ref[0]);
}

namespace {

using Complex = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;

// Unscaled, sum_x a(x) exp(sign 2 pi i k.x / n) over an n x n image.
void Transform2D(std::vector<Complex>& a, int n, int sign)
{
    for (int y = 0; y < n; ++y)
        orvane_test::Radix2Dft(&a[static_cast<std::size_t>(y) * n], n, 1, sign);
    for (int x = 0; x < n; ++x)
        orvane_test::Radix2Dft(&a[static_cast<std::size_t>(x)], n, n, sign);
}

// The Weickenmeier-Kohl electron scattering factor (A) at s = |k|/2 from a
// record's coefficients: sum A_i (1 - exp(-B_i s^2)) / s^2, sum A_i B_i at 0.
double WeickenmeierKohl(const Element& e, double s)
{
    double f = 0.0;
    for (int i = 0; i < 6; ++i)
        f += s < 1e-8 ? double(e.wkA[i]) * e.wkB[i] : double(e.wkA[i]) * (1.0 - std::exp(-e.wkB[i] * s * s)) / (s * s);
    return f;
}

struct ModelAtom {
    const Element* element;
    double x, y;  // A
};

// The elastic ADF of an independent multislice, written in the textbook
// convention (transmission exp(+i sigma V), propagator exp(-i pi lambda dz
// k^2), forward transform exp(-2 pi i k.x)), the complex conjugate of the
// program's: intensities are the same. Square box of side L on n x n
// pixels; each slice's projected potential is the sum over its atoms of
// 47.878 f(|k|/2) / L^2 exp(-2 pi i k.r) (B = 0), transformed to real space;
// the probe is the aperture disc |k| lambda < alpha at position r0; the
// propagator is cut at the Nyquist frequency (the runs' reciprocal aperture
// "1"). Returns the fraction of the probe's intensity that lands on the
// annulus inner <= |k| lambda < outer after the last slice, for each point.
std::vector<double> IndependentAdf(const std::vector<std::vector<ModelAtom>>& slices, double L, int n, double lambda,
                                   double sigma, double dz, double alphaMrad, double innerMrad, double outerMrad,
                                   const std::vector<std::pair<double, double>>& points)
{
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    const double dk = 1.0 / L;
    auto freq = [&](int i) { return (i < n / 2 ? i : i - n) * dk; };
    // Transmission functions (real space).
    std::vector<std::vector<Complex>> trans;
    for (const auto& atoms : slices) {
        std::vector<Complex> v(nn);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const double kx = freq(i), ky = freq(j);
                const double s = 0.5 * std::hypot(kx, ky);
                Complex sum = 0.0;
                for (const ModelAtom& a : atoms)
                    sum += WeickenmeierKohl(*a.element, s) * std::polar(1.0, -kTwoPi * (kx * a.x + ky * a.y));
                v[static_cast<std::size_t>(j) * n + i] = 47.87767 / (L * L) * sum;
            }
        Transform2D(v, n, +1);
        for (Complex& c : v)
            c = std::polar(1.0, sigma * c.real());
        trans.push_back(std::move(v));
    }
    std::vector<double> out;
    for (const auto& [x0, y0] : points) {
        std::vector<Complex> psi(nn, 0.0);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const double kx = freq(i), ky = freq(j);
                if (std::hypot(kx, ky) * lambda * 1000.0 < alphaMrad)
                    psi[static_cast<std::size_t>(j) * n + i] = std::polar(1.0, -kTwoPi * (kx * x0 + ky * y0));
            }
        double incident = 0.0;
        for (const Complex& c : psi)
            incident += std::norm(c);
        Transform2D(psi, n, +1);
        for (std::size_t s = 0; s < trans.size(); ++s) {
            for (std::size_t p = 0; p < nn; ++p)
                psi[p] *= trans[s][p];
            Transform2D(psi, n, -1);
            for (Complex& c : psi)
                c /= static_cast<double>(nn);
            if (s + 1 == trans.size())
                break;
            const double kmax = 0.5 * n * dk;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    const double k2 = freq(i) * freq(i) + freq(j) * freq(j);
                    Complex& c = psi[static_cast<std::size_t>(j) * n + i];
                    c = k2 < kmax * kmax ? c * std::polar(1.0, -kTwoPi / 2 * lambda * dz * k2) : 0.0;
                }
            Transform2D(psi, n, +1);
        }
        double adf = 0.0;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const double mrad = std::hypot(freq(i), freq(j)) * lambda * 1000.0;
                if (mrad >= innerMrad && mrad < outerMrad)
                    adf += std::norm(psi[static_cast<std::size_t>(j) * n + i]);
            }
        out.push_back(adf / incident);
    }
    return out;
}

} // namespace

// The ADF of the columns of SrTiO3 [001] (2 x 2 x 3 cells, one layer per
// slice, 0.0305 A pixels, 20 mrad probe, 60-150 mrad, 300 kV, B = 0 so that
// the signal is the elastic one) against a multislice written above, with
// its own transform, its own potential from the scattering factors in
// reciprocal space and its own probe. Both solve the same discretised
// problem (layers on the slice boundaries, one per slice), so they differ
// by rounding (single precision in the runs, parts in 1e5 here) and by
// nothing of the physics: the ratios of the columns to the Sr column and
// the fraction of the current on the detector must agree to 0.5 %. A slice
// holding two layers or a wrong sign of the propagator moves them by tens
// of per cent (the propagator's sign: O/Sr 0.081 instead of 0.042).
TEST(StemRuns, AdfRatiosOfTheColumnsAgreeWithAnIndependentMultislice)
{
    EmulatedDevices devices(1);
    Table table(1);
    constexpr double a = 3.905;
    const int n = 256;
    ProbeParameters p = StemOptics(n, 20.0f, 300000.0f);
    StemRunSettings s = SrTiO3(2, 3);
    for (ClusterSpecies& sp : s.species)
        sp.record.debyeB = 0.0f;
    s.pointsX = s.pointsY = 2;
    s.stepX = s.stepY = static_cast<float>(a / 2);
    s.originX = s.originY = a;  // an Sr column
    StemRunResult r;
    ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, r), 1);
    ASSERT_EQ(r.slices, 6);
    ASSERT_EQ(r.placedAfterSlice.front(), 12);  // the TiO2 layer first
    const std::vector<float>& adf = r.record.stemImage1;
    ASSERT_EQ(adf.size(), 4u);
    for (float t : r.record.stemImage2)
        EXPECT_NEAR(t, 0.0f, 1e-6f * adf[0]);  // B = 0: no thermal-diffuse absorption

    ElementLookup tables;
    Element sr{}, ti{}, o{};
    for (auto [e, name] : {std::pair{&sr, "Sr"}, {&ti, "Ti"}, {&o, "O"}}) {
        ASSERT_GT(tables.LookUpWeickenmeierKohlParams(name), 0) << name;
        tables.CopyWeickenmeierKohlTo(*e);
    }
    std::vector<ModelAtom> tio2, sro;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            tio2.push_back({&ti, (i + 0.5) * a, (j + 0.5) * a});
            tio2.push_back({&o, (i + 0.5) * a, j * a});
            tio2.push_back({&o, i * a, (j + 0.5) * a});
            sro.push_back({&sr, i * a, j * a});
            sro.push_back({&o, (i + 0.5) * a, (j + 0.5) * a});
        }
    const std::vector<std::vector<ModelAtom>> slices = {tio2, sro, tio2, sro, tio2, sro};
    const std::vector<double> model =
        IndependentAdf(slices, 2 * a, n, p.m_lambda, s.sigma, a / 2, 20.0, 60.0, 150.0,
                       {{a, a}, {1.5 * a, a}, {a, 1.5 * a}, {1.5 * a, 1.5 * a}});
    std::printf("ADF / Sr column, run against the independent multislice: O %.5f %.5f, Ti-O %.5f %.5f\n",
                adf[1] / adf[0], model[1] / model[0], adf[3] / adf[0], model[3] / model[0]);
    // The fraction of the probe current on the detector over the Sr column:
    // the run's probe holds amplitude A on every aperture pixel.
    const double dk = 1.0 / (2 * a);
    const double amplitude = StemProbeAmplitude(p, static_cast<float>(dk), static_cast<float>(dk));
    int aperturePixels = 0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const double kx = (i < n / 2 ? i : i - n) * dk, ky = (j < n / 2 ? j : j - n) * dk;
            aperturePixels += std::hypot(kx, ky) * p.m_lambda * 1000.0 < 20.0 ? 1 : 0;
        }
    const double current = amplitude * amplitude * aperturePixels;
    std::printf("ADF fraction of the current on the Sr column: run %.6f, independent %.6f\n", adf[0] / current,
                model[0]);
    EXPECT_NEAR(adf[0] / current, model[0], 0.005 * model[0]);
    for (int k = 1; k < 4; ++k)
        EXPECT_NEAR(adf[static_cast<std::size_t>(k)] / adf[0], model[static_cast<std::size_t>(k)] / model[0],
                    0.005 * model[static_cast<std::size_t>(k)] / model[0]) << k;
    EXPECT_GT(model[3], model[1]);  // Ti-O above O
    EXPECT_GT(model[0], model[3]);  // Sr above Ti-O
}
