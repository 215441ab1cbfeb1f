// The STEM and CBED slice propagation and the CBED runs on an emulated
// device: current conservation slice by slice against the band limit's
// loss computed here, the detector sums, the vacuum disc, reuse of the
// stored transmission functions, the chromatic and frozen-phonon weights and
// the CBED pattern of Si [110].
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "havrel/core/element_tables.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/text_format.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/imaging/stem_accumulation.h"
#include "havrel/probe/cbed_runs.h"
#include "havrel/probe/probe_optics.h"
#include "havrel/probe/stem_probe_wave.h"
#include "havrel/probe/stem_launch.h"
#include "tests/gpu/runtime/emulated_devices.h"
#include "tests/probe/stem_run_fixtures.h"
#include "tests/support/recording_message_sink.h"
#include "tests/support/stop_after.h"
#include "tests/support/device_table.h"

using namespace orvane_test;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSiA = 5.431;

using Table = orvane_test::ScopedDeviceTable;

// Si in the [110] orientation: x along [001], y along [1-10], z along [110];
// a box of nx x ny x nz projected cells (a, a/sqrt2, a/sqrt2).
CbedRunSettings SiliconSettings(int n, int cx, int cy, int cz, float alpha)
{
    CbedRunSettings s;
    s.probe = StemOptics(n, alpha);
    const double r2 = std::sqrt(2.0);
    s.box = {cx * kSiA, cy * kSiA / r2, cz * kSiA / r2};
    ClusterSpecies si;
    SetElementName(si.record, "Si");
    si.record.occupancy = 1.0f;
    si.record.debyeB = 0.45f;
    const double fcc[4][3] = {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}};
    const int m = 2 * (cx + cy + cz) + 2;
    for (int i = -m; i <= m; ++i)
        for (int j = -m; j <= m; ++j)
            for (int k = -m; k <= m; ++k)
                for (const auto& f : fcc)
                    for (double q : {0.0, 0.25}) {
                        const double u = i + f[0] + q, v = j + f[1] + q, w = k + f[2] + q;
                        const double X = kSiA * w, Y = kSiA * (u - v) / r2, Z = kSiA * (u + v) / r2;
                        const double e = 1e-6;
                        if (X < -e || Y < -e || Z < -e || X >= s.box.a - e || Y >= s.box.b - e || Z >= s.box.c - e)
                            continue;
                        si.positions.push_back({static_cast<float>(X / s.box.a), static_cast<float>(Y / s.box.b),
                                                static_cast<float>(Z / s.box.c)});
                    }
    s.species = {si};
    s.fileName = "Si.cif";
    s.sigma = 7.2884e-4;
    s.reciprocalAp = 0;
    s.entranceX = s.box.a / 2;
    s.entranceY = s.box.b / 2;
    return s;
}

// The work a CBED run's bar follows, in units of a slice passed, for a run
// of S slices: each per-slice pattern table (a quarter of a slice for each
// of its slices, two tables with the pooled intensity), the host tables of
// a building pass and the stored slices taken to the device for a reusing
// pass (half a slice for each slice), the building of the slices (its maps,
// slices and atoms by what they take: CbedBuildWork), and every slice the
// probe passes. A user who stops the run by an amount of this work
// (StopAtWork) stops it at the same place however many check points the
// run asks on the way.
struct CbedWork {
    long long S;
    long long Patterns(const CbedRunSettings& s) const
    {
        return std::max(1LL, (s.options.poolIntensity ? 2 : 1) * S / 4);
    }
    long long HalfSlices() const { return std::max(1LL, S / 2); }
    long long Build(const CbedRunSettings& s, bool frozen = false, int configurations = 1) const
    {
        return CbedBuildWork(s, static_cast<int>(S), frozen, configurations);
    }
};

// The positions a run gave: from 0, never back, ending at 200, no step
// wider than `widest` units of `units` of work (a slice passed is one; the
// scattering maps, made one after the other before the first slice without
// a step between, may be more).
void ExpectBarFollowsTheWork(const std::vector<int>& pos, long long units, long long widest = 1)
{
    ASSERT_FALSE(pos.empty());
    EXPECT_EQ(pos.front(), 0);
    EXPECT_EQ(pos.back(), 200);
    const int step = static_cast<int>((200 * widest + units - 1) / units);
    for (std::size_t i = 1; i < pos.size(); ++i) {
        EXPECT_GT(pos[i], pos[i - 1]) << i;
        EXPECT_LE(pos[i] - pos[i - 1], step) << i;
    }
}

// The scattering maps of a build, in the run's units: the building of no
// slice.
long long MapsWork(const CbedRunSettings& s, bool frozen) { return CbedBuildWork(s, 0, frozen); }

// The probe current (pA) of the source behind the aperture, in double: what
// the beam panel shows, and what the incident probe must hold.
double ProbeCurrent(const CbedRunSettings& s)
{
    const double alpha = s.probe.m_alpha, fwhm = s.probe.m_sourceFwhm;
    return s.probe.m_brightness * kPi * kPi * alpha * alpha * 0.36 * fwhm * fwhm * 1e-13 * 1000.0;
}

double Sum(const std::vector<float>& v)
{
    double s = 0.0;
    for (float x : v)
        s += x;
    return s;
}

// Centred table value at signed frequency (h, k).
float At(const DiffractionRecord& d, int slot, int h, int k)
{
    return d.accumB[static_cast<std::size_t>(slot)][static_cast<std::size_t>((k + d.ny / 2) * d.nx + h + d.nx / 2)];
}

struct Fixture : ::testing::Test {
    EmulatedDevices devices{1};
    Table table{1};
    ElementLookup tables;
};

using CbedRuns = Fixture;

TEST_F(CbedRuns, VacuumPatternIsAUniformDiscHoldingTheCurrent)
{
    CbedRunSettings s = SiliconSettings(64, 4, 6, 1, 10.0f);
    s.species.clear();
    s.tables = &tables;
    CbedRunState state;
    CbedRunResult r;
    ASSERT_EQ(Run_Cluster_CBD(s, state, table.t, r), 1);
    const DiffractionRecord& d = r.record;
    ASSERT_EQ(d.accumCount, 1);
    const double dkx = 1.0 / s.box.a, dky = 1.0 / s.box.b;
    const double rx = s.probe.m_alpha * 1e-3 / (s.probe.m_lambda * dkx);
    const double ry = s.probe.m_alpha * 1e-3 / (s.probe.m_lambda * dky);
    const float A2 = StemProbeAmplitude(s.probe, static_cast<float>(dkx), static_cast<float>(dky));
    int inside = 0;
    for (int k = -32; k < 32; ++k)
        for (int h = -32; h < 32; ++h) {
            const double q = (h / rx) * (h / rx) + (k / ry) * (k / ry);
            const float v = At(d, 0, h, k);
            if (q < 0.9) {
                EXPECT_NEAR(v, A2 * A2, 1e-4 * A2 * A2) << h << "," << k;
                ++inside;
            } else if (q > 1.1) {
                EXPECT_LT(v, 1e-9f * A2 * A2) << h << "," << k;
            }
        }
    EXPECT_GT(inside, 100);
    // The disc holds the current (pA) of the source behind the aperture, to
    // float rounding: nothing scatters it and the transforms keep it.
    const double current = ProbeCurrent(s);
    EXPECT_NEAR(Sum(d.accumB[0]), current, 1e-5 * current);
}

// Current after every slice: the incident probe holds the probe current,
// the transmission (a phase object, no absorption in a CBED run) keeps it,
// the propagator's band limit removes what lies beyond kmax of the previous
// slice's pattern. No pattern ever holds more than the current.
TEST_F(CbedRuns, CurrentIsConservedSliceBySliceMinusTheBandLimitLoss)
{
    CbedRunSettings s = SiliconSettings(64, 2, 3, 3, 12.0f);
    s.tables = &tables;
    s.sliceDz = 1.0f;
    s.reciprocalAp = 1;  // f = 1/2: a loss to see
    s.options.recordEachSlice = 1;
    s.options.poolIntensity = 1;
    CbedRunState state;
    CbedRunResult r;
    ASSERT_EQ(Run_Cluster_CBD(s, state, table.t, r), 1);
    const DiffractionRecord& d = r.record;
    ASSERT_GE(d.accumCount, 5);
    const double current = ProbeCurrent(s);
    const double kmax = std::min(64 / s.box.a, 64 / s.box.b) * 0.25;
    double expected = current;
    const double N2 = 64.0 * 64.0;
    for (int sl = 0; sl < d.accumCount; ++sl) {
        const double total = Sum(d.accumB[static_cast<std::size_t>(sl)]);
        EXPECT_NEAR(total, expected, 2e-4 * current) << "slice " << sl;
        EXPECT_LE(total, current * (1.0 + 1e-5)) << "slice " << sl;
        if (sl == 0) {
            EXPECT_NEAR(total, current, 1e-5 * current);
        }
        // The pooled real-space intensity entering the slice: N^2 times the
        // current the previous slice passed on.
        EXPECT_NEAR(Sum(d.accumA[static_cast<std::size_t>(sl)]) / N2, expected, 2e-4 * current) << sl;
        double lost = 0.0;
        for (int k = -32; k < 32; ++k)
            for (int h = -32; h < 32; ++h) {
                const double kx = h / s.box.a, ky = k / s.box.b;
                if (!(kx * kx + ky * ky < kmax * kmax))
                    lost += At(d, sl, h, k);
            }
        if (sl > 0 && sl < d.accumCount - 1) {
            EXPECT_GT(lost, 0.0);
        }
        expected = total - lost;
    }
    EXPECT_LT(expected, current * 0.9999);
}

// A STEM probe with a detector that takes every pixel: each slice's
// annular value is the current after that slice (not cumulative), and with a
// constant absorptive potential W the thermal-diffuse image of thickness s
// is (s + 1) tau W N^2 current (cumulative).
TEST_F(CbedRuns, StemDetectorTakesEverythingTdsIsCumulativeAndAdfIsNot)
{
    const int n = 32, S = 4, P = 3, p = 1;
    const std::size_t N = static_cast<std::size_t>(n * n);
    ASSERT_TRUE(Init_Gpu_Fft_Plans(n, n, table.t));
    table.t.SelectCudaDevice();
    ProbeParameters probe = StemOptics(n, 20.0f);
    std::vector<float> re(N), im(N);
    Build_Probe_Wave(probe, re.data(), im.data(), 0.05f, 0.05f, 0.0f, 0.0f, 1);
    double current = 0.0;
    for (std::size_t i = 0; i < N; ++i)
        current += static_cast<double>(re[i]) * re[i] + static_cast<double>(im[i]) * im[i];
    ASSERT_TRUE(Fft_2D_Float(table.t, re.data(), im.data(), n, n, 0));
    // Unit propagator, a phase object per slice, constant W.
    std::vector<float> ones(N, 1.0f), zeros(N, 0.0f), tRe(S * N), tIm(S * N), w(S * N, 0.5f);
    for (std::size_t i = 0; i < S * N; ++i) {
        tRe[i] = std::cos(0.3f * static_cast<float>(i % 11));
        tIm[i] = -std::sin(0.3f * static_cast<float>(i % 11));
    }
    DeviceArray<float> wRe(N), wIm(N), pRe(N), pIm(N), dRe(S * N), dIm(S * N), dW(S * N), tds(P), tdsS(S * P),
        adf(S * P), scratch(64);
    DeviceArray<int> det;
    DiffractionRecord d;
    d.nx = d.ny = n;
    d.axisX.step = d.axisY.step = 0.05;
    ASSERT_TRUE(Upload_Detector_Mask(d, {0.0f, 1e4f, 0.0, 0.0}, 0.025, det));
    ASSERT_EQ(d.detectorPixelCount, n * n);
    ASSERT_EQ(wRe.Upload(re.data(), N), gpuSuccess);
    ASSERT_EQ(wIm.Upload(im.data(), N), gpuSuccess);
    ASSERT_EQ(pRe.Upload(ones.data(), N), gpuSuccess);
    ASSERT_EQ(pIm.Upload(zeros.data(), N), gpuSuccess);
    ASSERT_EQ(dRe.Upload(tRe.data(), S * N), gpuSuccess);
    ASSERT_EQ(dIm.Upload(tIm.data(), S * N), gpuSuccess);
    ASSERT_EQ(dW.Upload(w.data(), S * N), gpuSuccess);
    for (DeviceArray<float>* a : {&tds, &tdsS, &adf})
        ASSERT_EQ(gpuMemset(a->get(), 0, a->size() * sizeof(float)), gpuSuccess);
    SliceWave wave{wRe.get(), wIm.get(), pRe.get(), pIm.get(), n, *table.t.CurrentFftPlan(), false};
    StemProbeBuffers b{tds.get(), tdsS.get(), adf.get(), dW.get(), dRe.get(), dIm.get(), scratch.get(), det.get(),
                       d.detectorPixelCount};
    const double sigma = 7.2884e-4, weight = 0.5;
    ASSERT_TRUE(PropagateStemProbe(d, wave, b, {p, P, sigma, 0}, weight, S));
    EXPECT_EQ(d.sliceImageIndex, S - 1);
    std::vector<float> adfH(S * P), tdsH(S * P);
    ASSERT_EQ(adf.Download(adfH.data(), S * P), gpuSuccess);
    ASSERT_EQ(tdsS.Download(tdsH.data(), S * P), gpuSuccess);
    const double tau = static_cast<float>(weight * 2.0 * sigma / N);
    for (int s = 0; s < S; ++s) {
        EXPECT_NEAR(adfH[static_cast<std::size_t>(s * P + p)], weight * current, 1e-4 * current) << s;
        EXPECT_NEAR(tdsH[static_cast<std::size_t>(s * P + p)], (s + 1) * tau * 0.5 * N * current,
                    1e-4 * (s + 1) * tau * 0.5 * N * current)
            << s;
        EXPECT_EQ(adfH[static_cast<std::size_t>(s * P)], 0.0f);  // other points untouched
    }
    // A frozen-phonon probe adds no thermal-diffuse sums.
    ASSERT_EQ(wRe.Upload(re.data(), N), gpuSuccess);
    ASSERT_EQ(wIm.Upload(im.data(), N), gpuSuccess);
    ASSERT_TRUE(PropagateStemProbe(d, wave, b, {0, P, sigma, 1}, weight, S));
    ASSERT_EQ(tdsS.Download(tdsH.data(), S * P), gpuSuccess);
    EXPECT_EQ(tdsH[0], 0.0f);
    EXPECT_EQ(tdsH[static_cast<std::size_t>((S - 1) * P)], 0.0f);
}

// A STEM scan's device buffers on a 32 x 32 grid: a unit propagator, phase
// objects for S specimen and L layer slices, constant absorptive potentials.
struct StemRig {
    static constexpr int n = 32, S = 2, L = 2, P = 1;
    static constexpr std::size_t N = static_cast<std::size_t>(n * n);
    std::vector<float> re, im;
    double current = 0.0;
    DeviceArray<float> wRe{N}, wIm{N}, pRe{N}, pIm{N}, dRe{S * N}, dIm{S * N}, dW{S * N}, lRe{L * N}, lIm{L * N},
        lW{L * N}, tds{P}, tdsS{S * P}, adf{S * P}, scratch{64};
    DeviceArray<int> det;
    DiffractionRecord d;
    SliceWave wave;
    StemProbeBuffers b;
    StemLayerSlices layer;
    StemRig(GpuDeviceTable& table, float detectorOuter)
    {
        EXPECT_TRUE(Init_Gpu_Fft_Plans(n, n, table));
        table.SelectCudaDevice();
        ProbeParameters probe = StemOptics(n, 20.0f);
        re.resize(N);
        im.resize(N);
        Build_Probe_Wave(probe, re.data(), im.data(), 0.05f, 0.05f, 0.0f, 0.0f, 1);
        for (std::size_t i = 0; i < N; ++i)
            current += static_cast<double>(re[i]) * re[i] + static_cast<double>(im[i]) * im[i];
        EXPECT_TRUE(Fft_2D_Float(table, re.data(), im.data(), n, n, 0));
        std::vector<float> ones(N, 1.0f), zeros(N, 0.0f), tRe(S * N), tIm(S * N), w(S * N, 0.5f), w3(L * N, 0.3f);
        for (std::size_t i = 0; i < S * N; ++i) {
            tRe[i] = std::cos(0.3f * static_cast<float>(i % 11));
            tIm[i] = -std::sin(0.3f * static_cast<float>(i % 11));
        }
        d.nx = d.ny = n;
        d.axisX.step = d.axisY.step = 0.05;
        EXPECT_TRUE(Upload_Detector_Mask(d, {0.0f, detectorOuter, 0.0, 0.0}, 0.025, det));
        EXPECT_EQ(pRe.Upload(ones.data(), N), gpuSuccess);
        EXPECT_EQ(pIm.Upload(zeros.data(), N), gpuSuccess);
        EXPECT_EQ(dRe.Upload(tRe.data(), S * N), gpuSuccess);
        EXPECT_EQ(dIm.Upload(tIm.data(), S * N), gpuSuccess);
        EXPECT_EQ(dW.Upload(w.data(), S * N), gpuSuccess);
        // The layer: the first slices' transmissions shifted by one pixel.
        EXPECT_EQ(lRe.Upload(tRe.data() + 1, L * N - 1), gpuSuccess);
        EXPECT_EQ(lIm.Upload(tIm.data() + 1, L * N - 1), gpuSuccess);
        EXPECT_EQ(lRe.Upload(tRe.data(), 1, L * N - 1), gpuSuccess);
        EXPECT_EQ(lIm.Upload(tIm.data(), 1, L * N - 1), gpuSuccess);
        EXPECT_EQ(lW.Upload(w3.data(), L * N), gpuSuccess);
        Clear();
        wave = SliceWave{wRe.get(), wIm.get(), pRe.get(), pIm.get(), n, *table.CurrentFftPlan(), false};
        b = StemProbeBuffers{tds.get(), tdsS.get(), adf.get(), dW.get(), dRe.get(), dIm.get(), scratch.get(),
                             det.get(), d.detectorPixelCount};
        layer = StemLayerSlices{lW.get(), lRe.get(), lIm.get()};
    }
    void Clear()
    {
        for (DeviceArray<float>* a : {&tds, &tdsS, &adf})
            EXPECT_EQ(gpuMemset(a->get(), 0, a->size() * sizeof(float)), gpuSuccess);
    }
    void Incident()
    {
        EXPECT_EQ(wRe.Upload(re.data(), N), gpuSuccess);
        EXPECT_EQ(wIm.Upload(im.data(), N), gpuSuccess);
    }
    std::vector<float> Get(const DeviceArray<float>& a)
    {
        std::vector<float> h(a.size());
        EXPECT_EQ(a.Download(h.data(), h.size()), gpuSuccess);
        return h;
    }
};

// The upper layer's thermal-diffuse signal goes into the last thickness
// entry only; the specimen's point sum starts from zero after it.
TEST_F(CbedRuns, UpperLayerSignalEntersOnlyTheLastThicknessEntry)
{
    StemRig r(table.t, 1e4f);
    const double sigma = 7.2884e-4, w = 1.0;
    const StemScanPoint pt{0, StemRig::P, sigma, 0};
    r.Incident();
    ASSERT_TRUE(PropagateStemProbeRecorded(r.wave, r.b, r.layer, pt, w, StemRig::L, StemRig::S, 0));
    ASSERT_TRUE(PropagateStemProbe(r.d, r.wave, r.b, pt, w, StemRig::S));
    const double R = static_cast<double>(StemRig::N) * r.current;  // real-space intensity
    const double tau = static_cast<float>(w * 2.0 * sigma / StemRig::N);
    const double layerSlice = tau * 0.3 * R, specimenSlice = tau * 0.5 * R;
    const std::vector<float> slices = r.Get(r.tdsS), sum = r.Get(r.tds);
    EXPECT_NEAR(slices[0], specimenSlice, 1e-4 * specimenSlice);
    EXPECT_NEAR(slices[1], 2 * layerSlice + 2 * specimenSlice, 1e-4 * specimenSlice);
    EXPECT_NEAR(sum[0], 2 * specimenSlice, 1e-4 * specimenSlice);
}

// The lower layer replaces this pass's last annular value by the value after
// the layer; what earlier passes added there stays.
TEST_F(CbedRuns, LowerLayerReplacesOnlyThisPassesAnnularValue)
{
    const double sigma = 7.2884e-4;
    const StemScanPoint pt{0, StemRig::P, sigma, 0};
    auto pass = [&](StemRig& r, double w) {
        r.Incident();
        ASSERT_TRUE(PropagateStemProbe(r.d, r.wave, r.b, pt, w, StemRig::S));
        ASSERT_TRUE(PropagateStemProbeRecorded(r.wave, r.b, r.layer, pt, w, StemRig::L, StemRig::S, 1));
    };
    StemRig one(table.t, 10.0f);
    pass(one, 1.0);
    const std::vector<float> unit = one.Get(one.adf);
    // Without the layer, for comparison: the specimen's own last value differs.
    StemRig bare(table.t, 10.0f);
    bare.Incident();
    ASSERT_TRUE(PropagateStemProbe(bare.d, bare.wave, bare.b, pt, 1.0, StemRig::S));
    const std::vector<float> specimen = bare.Get(bare.adf);
    ASSERT_GT(std::fabs(unit[1] - specimen[1]), 1e-3 * unit[1]);
    EXPECT_NEAR(unit[0], specimen[0], 1e-5 * unit[0]);

    StemRig two(table.t, 10.0f);
    pass(two, 0.5);
    pass(two, 0.25);
    const std::vector<float> both = two.Get(two.adf);
    EXPECT_NEAR(both[1], 0.75 * unit[1], 1e-4 * unit[1]);
    EXPECT_NEAR(both[0], 0.75 * unit[0], 1e-4 * unit[0]);
}

// No layer slices: nothing changes.
TEST_F(CbedRuns, EmptyLayerLeavesTheRecordsAlone)
{
    StemRig r(table.t, 10.0f);
    const StemScanPoint pt{0, StemRig::P, 7.2884e-4, 0};
    r.Incident();
    ASSERT_TRUE(PropagateStemProbe(r.d, r.wave, r.b, pt, 1.0, StemRig::S));
    const std::vector<float> before = r.Get(r.adf);
    ASSERT_TRUE(PropagateStemProbeRecorded(r.wave, r.b, r.layer, pt, 1.0, 0, StemRig::S, 1));
    EXPECT_EQ(r.Get(r.adf), before);
}

// A chromatic run whose host tables cannot be had stops like every other
// early stop: no result, the progress dialog closed, "Reuse Prpt" to clear.
TEST_F(CbedRuns, ChromaticRunWithoutHostTablesStops)
{
    CbedRunSettings s = SiliconSettings(64, 2, 3, 1, 6.0f);
    s.tables = &tables;
    s.probe.m_ccSteps = 1;
    SliceHostTables starved;
    starved.SetAvailableMemorySource([] { return uint64_t{0}; });
    CbedRunState state;
    state.external = &starved;
    struct Progress final : CbedProgress {
        int closed = 0;
        void Show(const std::string&) override {}
        void SetPos(int) override {}
        void Close() override { ++closed; }
    } progress;
    CbedRunResult r;
    EXPECT_EQ(Run_Cluster_CBD_Cc(s, state, table.t, r, &progress), 0);
    EXPECT_EQ(state.clearReusePrpt, 1);
    EXPECT_EQ(progress.closed, 1);
    EXPECT_EQ(r.passes, 0);
}

TEST_F(CbedRuns, ReuseWithOnlyTheAzimuthChangedAtZeroTiltGivesTheSamePattern)
{
    CbedRunSettings s = SiliconSettings(64, 2, 3, 2, 6.0f);
    s.tables = &tables;
    s.reusePrpt = 1;
    CbedRunState state;
    CbedRunResult first, second;
    ASSERT_EQ(Run_Cluster_CBD(s, state, table.t, first), 1);
    EXPECT_EQ(first.reused, 0);
    s.tiltAzm = 45.0;
    ASSERT_EQ(Run_Cluster_CBD(s, state, table.t, second), 1);
    EXPECT_EQ(second.reused, 1);
    ASSERT_EQ(second.record.accumCount, first.record.accumCount);
    EXPECT_EQ(second.record.thickness, static_cast<double>(static_cast<float>(first.record.thickness)));
    const int last = first.record.accumCount - 1;
    EXPECT_EQ(second.record.accumB[static_cast<std::size_t>(last)], first.record.accumB[static_cast<std::size_t>(last)]);

    // Each of these forces a build.
    struct Change {
        const char* what;
        void (*apply)(CbedRunSettings&);
    };
    const Change changes[] = {
        {"reuse off", [](CbedRunSettings& c) { c.reusePrpt = 0; }},
        {"slice thickness", [](CbedRunSettings& c) { c.sliceDz = 1.5f; }},
        {"tilt amplitude", [](CbedRunSettings& c) { c.tiltAmp = 5.0; }},
        {"detector", [](CbedRunSettings& c) { c.detOuter = 80.0f; }},
        {"file", [](CbedRunSettings& c) { c.fileName = "Ge.cif"; }},
        {"atom count", [](CbedRunSettings& c) { c.species[0].positions.pop_back(); }},
        {"cell", [](CbedRunSettings& c) { c.box.c += 0.5; }},
        // Edits that keep the file, the atom count and the box.
        {"one atom moved", [](CbedRunSettings& c) { c.species[0].positions[3].x += 0.01f; }},
        {"Debye-Waller factor", [](CbedRunSettings& c) { c.species[0].record.debyeB += 0.1f; }},
        {"occupancy", [](CbedRunSettings& c) { c.species[0].record.occupancy = 0.5f; }},
        {"element", [](CbedRunSettings& c) { SetElementName(c.species[0].record, "Ge"); }},
    };
    for (const Change& c : changes) {
        CbedRunSettings t = s;
        CbedRunState st;
        CbedRunResult ignored;
        ASSERT_EQ(Run_Cluster_CBD(s, st, table.t, ignored), 1);
        c.apply(t);
        EXPECT_EQ(Parameters_Changed(t, st), 1) << c.what;
        // Unchanged: reuse.
        CbedRunState st2;
        ASSERT_EQ(Run_Cluster_CBD(s, st2, table.t, ignored), 1);
        EXPECT_EQ(Parameters_Changed(s, st2), 0) << c.what;
    }
}

// A building run that stops leaves nothing to reuse: the next run with the
// same values builds again.
TEST_F(CbedRuns, StoppedBuildForcesTheNextRunToBuild)
{
    CbedRunSettings s = SiliconSettings(64, 2, 3, 1, 6.0f);
    s.tables = &tables;
    s.reusePrpt = 1;
    CbedRunState state;
    CbedRunResult r;
    ASSERT_EQ(Run_Cluster_CBD(s, state, table.t, r), 1);
    CbedRunSettings bad = s;
    bad.sliceDz = 1.5f;
    SetElementName(bad.species[0].record, "Xq");
    EXPECT_EQ(Run_Cluster_CBD(bad, state, table.t, r), 0);
    EXPECT_EQ(state.clearReusePrpt, 1);
    CbedRunSettings again = s;
    again.sliceDz = 1.5f;
    ASSERT_EQ(Run_Cluster_CBD(again, state, table.t, r), 1);
    EXPECT_EQ(r.reused, 0);
    ASSERT_EQ(Run_Cluster_CBD(again, state, table.t, r), 1);
    EXPECT_EQ(r.reused, 1);
}

TEST_F(CbedRuns, AFailedBuildReleasesTheHostTables)
{
    CbedRunSettings s = SiliconSettings(64, 2, 3, 1, 6.0f);
    s.tables = &tables;
    CbedRunState state;
    CbedRunResult r;
    ASSERT_EQ(Run_Cluster_CBD(s, state, table.t, r), 1);
    ASSERT_GT(state.Tables().Slices(), 0);
    CbedRunSettings bad = s;
    bad.sliceDz = 1.5f;
    SetElementName(bad.species[0].record, "Xq");
    EXPECT_EQ(Run_Cluster_CBD(bad, state, table.t, r), 0);
    EXPECT_EQ(state.Tables().Slices(), 0);
    EXPECT_EQ(state.Tables().A(0), nullptr);
}

TEST(CbedRunMemory, TheEstimateHoldsTheHostTablesAndARunThatDoesNotFitIsRefusedFirst)
{
    // The host tables (three per slice) and the per-slice patterns are host
    // memory beside what the device holds.
    const uint64_t N = 256 * 256;
    const CbedRunMemory m = Cbed_Run_Memory(256, 40, 1, true);
    EXPECT_GE(m.host, 4 * 5 * 40 * N);
    EXPECT_GE(m.device, 4 * 2 * 40 * N);
    EXPECT_GT(Cbed_Run_Memory(256, 40, 1, true).host, Cbed_Run_Memory(256, 40, 1, false).host);

    // A device too small for the run: refused before anything is allocated.
    gpuhost::EmulatedDevice small;
    small.memoryBytes = std::size_t(2) << 20;
    EmulatedDevices devices({small});
    Table table(1);
    ElementLookup tables;
    CbedRunSettings s = SiliconSettings(256, 2, 3, 4, 6.0f);
    s.tables = &tables;
    CbedRunState state;
    CbedRunResult r;
    Messages().Clear();
    const gpuhost::Counters c0 = gpuhost::GetCounters();
    EXPECT_EQ(Run_Cluster_CBD(s, state, table.t, r), 0);
    EXPECT_EQ(gpuhost::GetCounters().allocations, c0.allocations);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kGpuMemoryOverflow});
    EXPECT_EQ(state.Tables().Slices(), 0);
}

TEST(CbedChromatic, FocalWeightsSumToOneForEveryStepCount)
{
    for (int n : {1, 2, 5, 50}) {
        ProbeParameters p = StemOptics(64, 10.0f);
        p.m_Cc = 1.4e7f;
        p.m_dE = 0.8f;
        p.m_ccSteps = n;
        const std::vector<FocalPass> passes = Focal_Series_Passes(p, {});
        ASSERT_EQ(passes.size(), static_cast<std::size_t>(2 * (n + 1))) << n;
        double sum = 0.0;
        for (const FocalPass& f : passes)
            sum += f.weight;
        EXPECT_NEAR(sum, 1.0, 1e-6) << n;
        // The unnormalised trapezoid weights for comparison: 1.69 and 1.025.
        const double D = Focal_Spread(p, {}, true), step = 3 * D / n, norm = 1 / (std::sqrt(3.141592) * D);
        double raw = 0.0;
        for (int i = 0; i <= n; ++i)
            raw += 2 * (i == 0 ? step / 2 : step) * std::exp(-(i * step) * (i * step) / (D * D)) * norm;
        if (n == 1) {
            EXPECT_NEAR(raw, 1.69, 0.01);
        }
        if (n == 2) {
            EXPECT_NEAR(raw, 1.025, 0.01);
        }
    }
    // Zero steps do not divide by zero.
    ProbeParameters p = StemOptics(64, 10.0f);
    p.m_ccSteps = 0;
    const std::vector<FocalPass> passes = Focal_Series_Passes(p, {});
    for (const FocalPass& f : passes)
        EXPECT_TRUE(std::isfinite(f.weight) && std::isfinite(f.offset));
}

TEST_F(CbedRuns, ChromaticRunMakesTwoNPlusOnePassesAndKeepsTheCurrent)
{
    CbedRunSettings s = SiliconSettings(64, 2, 3, 2, 6.0f);
    s.tables = &tables;
    s.reciprocalAp = 0;
    s.probe.m_Cc = 1.4e7f;
    s.probe.m_dE = 0.8f;
    s.probe.m_Cs = 1e7f;
    s.probe.m_ccSteps = 2;
    struct Progress final : CbedProgress {
        std::vector<std::string> shown;
        std::vector<int> pos;
        int closed = 0;
        void Show(const std::string& t) override { shown.push_back(t); }
        void SetPos(int v) override { pos.push_back(v); }
        void Close() override { ++closed; }
    } progress;
    CbedRunState state;
    CbedRunResult r;
    ASSERT_EQ(Run_Cluster_CBD_Cc(s, state, table.t, r, &progress), 1);
    EXPECT_EQ(r.passes, 6);
    double wsum = 0.0;
    for (double w : r.weights)
        wsum += w;
    EXPECT_NEAR(wsum, 1.0, 1e-6);
    ASSERT_FALSE(progress.shown.empty());
    EXPECT_EQ(progress.shown.front(), "CC CBD Calculation in process...");
    // The position follows the work as it moves: from 0, never back, never
    // a step wider than a species' maps or one slice of the six passes,
    // ending at 200.
    ExpectBarFollowsTheWork(progress.pos, 6LL * r.slices, MapsWork(s, false));
    EXPECT_EQ(progress.closed, 1);
    const int last = r.record.accumCount - 1;
    EXPECT_NEAR(Sum(r.record.accumB[static_cast<std::size_t>(last)]), ProbeCurrent(s), 0.01 * ProbeCurrent(s));
}

TEST_F(CbedRuns, FrozenPhononConfigurationsEachWeighOneOverN)
{
    CbedRunSettings s = SiliconSettings(64, 2, 3, 1, 6.0f);
    s.tables = &tables;
    s.species[0].record.debyeB = 0.0f;  // no displacement: every configuration is the elastic one
    s.configurations = 3;
    s.options.poolIntensity = 1;
    CbedRunState state;
    CbedRunResult fp, plain;
    ASSERT_EQ(Run_Cluster_CBD_FrozenPhonon(s, state, table.t, fp), 1);
    EXPECT_EQ(fp.passes, 3);
    for (double w : fp.weights)
        EXPECT_DOUBLE_EQ(w, 1.0 / 3.0);
    EXPECT_EQ(fp.record.stemRun.runKind, 3);
    CbedRunState st2;
    ASSERT_EQ(Run_Cluster_CBD(s, st2, table.t, plain), 1);
    ASSERT_EQ(fp.record.accumCount, plain.record.accumCount);
    for (int sl : {0, fp.record.accumCount - 1}) {
        const std::size_t k = static_cast<std::size_t>(sl);
        if (fp.record.accumB[k].empty())
            continue;
        for (std::size_t i = 0; i < fp.record.accumB[k].size(); ++i)
            ASSERT_NEAR(fp.record.accumB[k][i], plain.record.accumB[k][i], 1e-5 * plain.record.patternMax + 1e-12);
    }
    // The pooled intensity from configuration 0 with the run's weight.
    EXPECT_NEAR(Sum(fp.record.accumA[0]), Sum(plain.record.accumA[0]), 1e-5 * Sum(plain.record.accumA[0]));
}

// A stopped chromatic run against complete runs: the passes it made,
// renormalised to the sum of their weights, are the weighted mean of plain
// runs at the passes' defoci. A stop seen in a pass, or while the stored
// slices go to the device, ends the run after that pass.
TEST_F(CbedRuns, AStoppedChromaticRunIsTheWeightedMeanOfThePassesMade)
{
    CbedRunSettings s = SiliconSettings(64, 2, 3, 2, 6.0f);
    s.tables = &tables;
    s.reciprocalAp = 0;
    s.sliceDz = 1.0f;
    s.probe.m_Cc = 1.4e7f;
    s.probe.m_dE = 0.8f;
    s.probe.m_Cs = 1e7f;
    s.probe.m_ccSteps = 2;
    const std::vector<FocalPass> passes = Focal_Series_Passes(s.probe, s.choices);
    ASSERT_EQ(passes.size(), 6u);
    // The plain pattern at each pass's defocus (last slice).
    std::vector<std::vector<float>> plain;
    int slices = 0;
    for (const FocalPass& f : passes) {
        CbedRunSettings one = s;
        one.probe.m_df = s.probe.m_df + f.offset;
        CbedRunState st;
        CbedRunResult r;
        ASSERT_EQ(Run_Cluster_CBD(one, st, table.t, r), 1);
        slices = r.slices;
        plain.push_back(r.record.accumB[static_cast<std::size_t>(r.record.accumCount - 1)]);
    }
    ASSERT_GE(slices, 4);
    // The building pass (pattern tables, host tables, the build, S slices),
    // the stored slices to the device, five passes of S slices.
    const CbedWork w{slices};
    const long long built = w.Patterns(s) + w.HalfSlices() + w.Build(s) + w.S, reusing = built + w.HalfSlices();
    const long long total = reusing + 5 * w.S;
    ASSERT_LT(total, 200);  // a position for every unit
    struct Case {
        long long stopAt;  // units done
        int made;
    };
    // While the stored slices go to the device, halfway through the third
    // pass, at the last slice of the fourth.
    for (const Case& c : {Case{built + 1, 2}, Case{reusing + w.S + w.S / 2, 3}, Case{reusing + 3 * w.S - 1, 4}}) {
        SCOPED_TRACE(c.made);
        orvane_test::StopAtWork user(c.stopAt, total);
        CbedRunState state;
        CbedRunResult r;
        ASSERT_EQ(Run_Cluster_CBD_Cc(s, state, table.t, r, &user), 1);
        EXPECT_TRUE(user.stopped);
        EXPECT_EQ(user.askedAfterStop, 0);
        EXPECT_GE(user.asked, c.stopAt);  // a check point at least for every unit done
        EXPECT_EQ(r.aborted, 1);
        EXPECT_EQ(r.passes, c.made);
        double held = 0.0;
        for (int k = 0; k < c.made; ++k)
            held += passes[static_cast<std::size_t>(k)].weight;
        ASSERT_EQ(r.weights.size(), static_cast<std::size_t>(c.made));
        EXPECT_NEAR(std::accumulate(r.weights.begin(), r.weights.end(), 0.0), 1.0, 1e-9);
        EXPECT_NEAR(r.weights[0], passes[0].weight / held, 1e-9);
        const std::vector<float>& got = r.record.accumB[static_cast<std::size_t>(r.record.accumCount - 1)];
        double peak = 0.0;
        for (float v : plain[0])
            peak = std::max(peak, static_cast<double>(v));
        for (std::size_t i = 0; i < got.size(); ++i) {
            double want = 0.0;
            for (int k = 0; k < c.made; ++k)
                want += passes[static_cast<std::size_t>(k)].weight * plain[static_cast<std::size_t>(k)][i];
            ASSERT_NEAR(got[i], want / held, 1e-5 * peak) << i;
        }
        EXPECT_EQ(r.record.stemRun.stopNote, StrPrintf("Stopped: %d of 6 defocus passes", c.made));
        EXPECT_NE(r.record.caption.find("  [Stopped: "), std::string::npos);
        // The stored slices are whole: the next run may reuse them.
        EXPECT_EQ(state.clearReusePrpt, 0);
    }
}

// A stopped frozen-phonon run against a complete run of as many
// configurations from the same generator state: the same pattern (not a
// share of it). A stop seen in a configuration ends the run after it; one
// seen between two configurations, before the next.
TEST_F(CbedRuns, AStoppedFrozenPhononRunIsTheAverageOfTheConfigurationsMade)
{
    CbedRunSettings f = SiliconSettings(64, 2, 3, 1, 6.0f);
    f.tables = &tables;
    f.sliceDz = 0.5f;
    f.species[0].record.debyeB = 0.6f;  // displaced atoms: every configuration differs
    f.options.poolIntensity = 1;
    int slices = 0;
    {
        CbedRunState st;
        CbedRunResult plain;
        ASSERT_EQ(Run_Cluster_CBD(f, st, table.t, plain), 1);
        slices = plain.slices;
    }
    ASSERT_GE(slices, 3);
    struct Case {
        long long stopAt;  // units done
        int made;
    };
    // The pattern tables, then each of five configurations builds and
    // passes its S slices: the bar moves over the build's share as its work
    // is done (the maps first, then each configuration's slices and atoms),
    // and a unit for every slice passed.
    const CbedWork w{slices};
    const long long build = w.Build(f, true, 5), total = w.Patterns(f) + build + 5 * w.S;
    ASSERT_LT(total, 200);
    const long long atoms = ClusterAtomCount(f.species);
    const int species = static_cast<int>(f.species.size());
    const auto ended = [&](int made) {
        return w.Patterns(f) + StemBuildTicks(species, slices, atoms, false, made) * build /
                   StemBuildTicks(species, slices, atoms, false, 5) +
               made * w.S;
    };
    // The first configuration ended, one slice into the second, halfway
    // through the third.
    for (const Case& c : {Case{ended(1), 1}, Case{ended(1) + 1, 2}, Case{ended(2) + w.S / 2 + 1, 3}}) {
        SCOPED_TRACE(c.made);
        CbedRunSettings whole = f;
        whole.configurations = c.made;
        CbedRunState s1, s2;
        CbedRunResult ref, r;
        ResetXor128RandomForTests();
        ASSERT_EQ(Run_Cluster_CBD_FrozenPhonon(whole, s1, table.t, ref), 1);
        EXPECT_EQ(ref.aborted, 0);
        f.configurations = 5;
        orvane_test::StopAtWork user(c.stopAt, total);
        ResetXor128RandomForTests();
        ASSERT_EQ(Run_Cluster_CBD_FrozenPhonon(f, s2, table.t, r, &user), 1);
        EXPECT_TRUE(user.stopped);
        EXPECT_EQ(user.askedAfterStop, 0);
        EXPECT_GE(user.asked, c.stopAt);
        EXPECT_EQ(r.aborted, 1);
        EXPECT_EQ(r.passes, c.made);
        EXPECT_EQ(r.weights, std::vector<double>(static_cast<std::size_t>(c.made), 1.0 / c.made));
        EXPECT_EQ(r.record.stemRun.runKind, c.made);
        EXPECT_EQ(r.record.stemRun.stopNote, StrPrintf("Stopped: %d of 5 configurations", c.made));
        ASSERT_EQ(r.record.accumCount, ref.record.accumCount);
        EXPECT_NEAR(r.record.patternMean, ref.record.patternMean, 1e-5 * ref.record.patternMean);
        for (int sl = 0; sl < ref.record.accumCount; ++sl) {
            const std::size_t k = static_cast<std::size_t>(sl);
            ASSERT_EQ(r.record.accumB[k].size(), ref.record.accumB[k].size());
            for (std::size_t i = 0; i < ref.record.accumB[k].size(); ++i)
                ASSERT_NEAR(r.record.accumB[k][i], ref.record.accumB[k][i], 1e-5 * ref.record.patternMax + 1e-12);
            for (std::size_t i = 0; i < ref.record.accumA[k].size(); ++i)
                ASSERT_NEAR(r.record.accumA[k][i], ref.record.accumA[k][i],
                            1e-5 * std::abs(ref.record.accumA[k][i]) + 1e-9);
        }
    }
}

// A stop inside the only pass (plain run), the first building pass
// (chromatic run) or the first configuration (frozen phonons): the slice in
// hand is finished and is the last, its pattern is the pattern of a plain
// run through k slices (the same run with each slice's pattern recorded,
// renormalised to the pass made), the thickness is k slices, and the stored
// slices are not reused. The user stops the run once k - 1 slices are
// made (their patterns recorded), at the next check point.
TEST_F(CbedRuns, AStopInsideTheFirstPassKeepsThePatternOfTheSlicesMade)
{
    CbedRunSettings s = SiliconSettings(64, 2, 3, 2, 6.0f);
    s.tables = &tables;
    s.reciprocalAp = 0;
    s.species[0].record.debyeB = 0.0f;  // frozen phonons without displacement
    s.options.recordEachSlice = 1;
    // The reference: every slice's pattern of one plain pass; every pass of
    // a chromatic run at zero Cc is the plain pass.
    CbedRunSettings cc = s;
    cc.probe.m_Cc = 0.0f;
    cc.probe.m_dE = 0.8f;
    cc.probe.m_ccSteps = 2;
    CbedRunState refState;
    CbedRunResult ref;
    ASSERT_EQ(Run_Cluster_CBD(s, refState, table.t, ref), 1);
    const int k = 2;
    ASSERT_GT(ref.slices, k);
    const std::size_t lastMade = static_cast<std::size_t>(k - 1);
    struct Case {
        const char* name;
        bool chromatic;
        int maps;
    };
    const Case cases[] = {{"plain", false, 2}, {"chromatic", true, 2}, {"frozen phonons", false, 1}};
    // Stops at the first check point after the pattern of slice `made` of
    // `r` is recorded.
    struct StopOnceMade final : RunControl {
        StopOnceMade(const CbedRunResult& r, std::size_t made) : r_(r), made_(made) {}
        bool KeepRunning() override
        {
            ++asked;
            if (stopped) {
                ++askedAfterStop;
                return false;
            }
            const auto& b = r_.record.accumB;
            stopped = b.size() > made_ && std::any_of(b[made_].begin(), b[made_].end(), [](float v) { return v != 0.0f; });
            return !stopped;
        }
        const CbedRunResult& r_;
        std::size_t made_;
        int asked = 0, askedAfterStop = 0;
        bool stopped = false;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CbedRunState state;
        CbedRunResult r;
        StopOnceMade user(r, static_cast<std::size_t>(k - 2));
        const double weight = 1.0;
        if (c.chromatic) {
            ASSERT_EQ(Run_Cluster_CBD_Cc(cc, state, table.t, r, &user), 1);
            ASSERT_EQ(r.weights, std::vector<double>{1.0});
            EXPECT_EQ(state.clearReusePrpt, 1);
            EXPECT_EQ(r.record.stemRun.stopNote, StrPrintf("Stopped: 1 of 6 defocus passes, thickness reached %.1lf A",
                                                           k * static_cast<double>(s.sliceDz)));
        } else if (c.maps == 1) {
            CbedRunSettings f = s;
            f.configurations = 3;
            ASSERT_EQ(Run_Cluster_CBD_FrozenPhonon(f, state, table.t, r, &user), 1);
            EXPECT_EQ(r.weights, std::vector<double>{weight});
            EXPECT_EQ(r.record.stemRun.stopNote, StrPrintf("Stopped: 1 of 3 configurations, thickness reached %.1lf A",
                                                           k * static_cast<double>(s.sliceDz)));
        } else {
            ASSERT_EQ(Run_Cluster_CBD(s, state, table.t, r, &user), 1);
            EXPECT_EQ(state.clearReusePrpt, 1);
            EXPECT_EQ(r.record.stemRun.stopNote,
                      StrPrintf("Stopped: thickness reached %.1lf A", k * static_cast<double>(s.sliceDz)));
        }
        // Nothing is asked after the stop.
        EXPECT_TRUE(user.stopped);
        EXPECT_EQ(user.askedAfterStop, 0);
        EXPECT_EQ(r.aborted, 1);
        EXPECT_EQ(r.passes, 1);
        EXPECT_EQ(r.slices, k);
        EXPECT_EQ(r.record.accumCount, k);
        EXPECT_NEAR(r.record.thickness, k * s.sliceDz, 1e-9);
        ASSERT_EQ(r.record.accumB[lastMade].size(), ref.record.accumB[lastMade].size());
        for (std::size_t i = 0; i < ref.record.accumB[lastMade].size(); ++i)
            ASSERT_NEAR(r.record.accumB[lastMade][i], weight * ref.record.accumB[lastMade][i],
                        1e-5 * ref.record.patternMax + 1e-12);
        // The slices after the stop hold nothing.
        for (std::size_t sl = static_cast<std::size_t>(k); sl < r.record.accumB.size(); ++sl)
            for (float v : r.record.accumB[sl])
                ASSERT_EQ(v, 0.0f);
    }
}

// Si [110] at 200 kV in 20 slices: the discs sit on the zone's reflections
// (h, -h, l) at pixel (4 l, 6 h) of this box, and the pattern holds the current.
TEST_F(CbedRuns, SiliconPattern110HasDiscsAtTheBraggPositions)
{
    CbedRunSettings s = SiliconSettings(128, 4, 6, 10, 3.0f);
    s.tables = &tables;
    float zmin = 0, zmax = 0;
    {
        std::vector<ClusterSpecies> sp = s.species;
        SortAtomsByZ(sp, s.box, 0, zmin, zmax);
    }
    s.sliceDz = static_cast<float>((zmax - zmin) / 19.5);
    CbedRunState state;
    CbedRunResult r;
    ASSERT_EQ(Run_Cluster_CBD(s, state, table.t, r), 1);
    const DiffractionRecord& d = r.record;
    EXPECT_EQ(d.accumCount, 20);
    const int last = d.accumCount - 1;
    const double current = ProbeCurrent(s);
    EXPECT_NEAR(Sum(d.accumB[static_cast<std::size_t>(last)]), current, 0.01 * current);
    // Disc sums (radius alpha / (lambda dk) ~ 2.6 px along x).
    auto disc = [&](int cx, int cy) {
        double sum = 0.0;
        for (int k = -2; k <= 2; ++k)
            for (int h = -2; h <= 2; ++h)
                if (h * h + k * k <= 4)
                    sum += At(d, last, cx + h, cy + k);
        return sum;
    };
    EXPECT_GT(disc(0, 0), 0.05 * current);
    // Centre pixels: every listed reflection clearly present, the point
    // half-way to the next disc empty (the kinematically forbidden 002 and
    // 222 stay weak in this thin crystal, so the mid points beside them do too).
    const double direct = At(d, last, 0, 0);
    for (auto [h, l] : {std::pair{1, 1}, std::pair{-1, 1}, std::pair{1, -1}, std::pair{-1, -1}, std::pair{0, 4},
                        std::pair{2, 0}, std::pair{1, 3}}) {
        const double bragg = At(d, last, 4 * l, 6 * h);
        EXPECT_GT(bragg, 1e-3 * direct) << h << " " << l;
        EXPECT_LT(At(d, last, 4 * l + 2, 6 * h + 3), 0.02 * bragg) << h << " " << l;
    }
}

} // namespace

// The check points and positions of the plain (building and reusing) and
// frozen-phonon CBED runs: at least one check point per species map, per
// slice of every configuration, before every configuration after the
// first, and per slice while the patterns, the host tables or the stored
// slices are allocated or taken to the device; the position moves with the
// work, from 0 to 200, never back.
TEST_F(CbedRuns, CheckPointsAndPositionsFollowTheSlicesPassed)
{
    CbedRunSettings s = SiliconSettings(64, 2, 3, 2, 6.0f);
    s.tables = &tables;
    s.configurations = 3;
    struct Counting final : CbedProgress {
        bool KeepRunning() override
        {
            ++calls;
            return true;
        }
        void SetPos(int v) override { pos.push_back(v); }
        int calls = 0;
        std::vector<int> pos;
    };
    CbedRunState state;
    for (int kind : {0, 1, 2}) {
        static const char* const names[] = {"plain, building", "plain, reusing", "frozen phonons"};
        SCOPED_TRACE(names[kind]);
        Counting c;
        CbedRunResult r;
        s.reusePrpt = kind == 1 ? 1 : 0;
        ASSERT_EQ(kind == 2 ? Run_Cluster_CBD_FrozenPhonon(s, state, table.t, r, &c)
                            : Run_Cluster_CBD(s, state, table.t, r, &c),
                  1);
        EXPECT_EQ(r.reused, kind == 1 ? 1 : 0);
        EXPECT_EQ(r.aborted, 0);
        EXPECT_TRUE(r.record.stemRun.stopNote.empty());
        const int S = r.slices, passes = kind == 2 ? 3 : 1;
        ASSERT_GT(S, 1);
        const int maps = kind == 0 ? 2 : kind == 2 ? 1 : 0;
        const int prepare = kind == 2 ? S : 2 * S;
        EXPECT_GE(c.calls, prepare + passes * (maps + S) + (passes - 1));
        ExpectBarFollowsTheWork(c.pos, passes * S);
    }
}
