// The crystal road's grating, propagator and slice loop: conservation laws,
// free space, the kinematic limit, the two loops against each other and the
// n-Diff(MSS) plan.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/structure_factors.h"
#include "recording_message_sink.h"
#include "stop_after.h"
#include "slice_test_support.h"

using namespace slice_test;

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kLambda200 = 0.0250793;
constexpr double kSigma200 = 7.2884e-4;

// A pure phase grating of a smooth but irregular potential (volts).
void FillPotential(ClusterSpecimen& s, double amplitude)
{
    for (int y = 0; y < s.ny; ++y)
        for (int x = 0; x < s.nx; ++x)
            s.gratingRe[static_cast<std::size_t>(y) * s.nx + x] = static_cast<float>(
                amplitude * (std::cos(2 * kPi * x / s.nx) + 0.7 * std::sin(2 * kPi * 3 * y / s.ny + 0.4) +
                             0.5 * std::cos(2 * kPi * (5 * x + 2 * y) / s.nx) + 0.3 * std::cos(2 * kPi * 11 * x / s.nx) +
                             0.2 * std::cos(2 * kPi * 25 * x / s.nx)));
}

bool InsideDisc(const ClusterSpecimen& s, int i, int j)
{
    const double kx = FftSignedIndex(i, s.nx) * s.g1.length, ky = FftSignedIndex(j, s.ny) * s.g2.length;
    const double kmax = PropagatorBandLimit(s);
    return kx * kx + ky * ky + 2 * s.cosGammaStar * kx * ky < kmax * kmax;
}
} // namespace

TEST(CrystalPropagator, BandLimitIsTheStrictObliqueDisc)
{
    // kmax = min(16 * 1.0, 16 * 0.75) / 3 = 4 exactly: the pixel (4, 0) lies on it.
    ClusterSpecimen s = Specimen(16, 16, 1.0, 0.75, 0.0, kLambda200, kSigma200, 2.0);
    BuildTiltedPropagator(s, s.dz);
    EXPECT_EQ(s.propRe[0], 1.0f);
    EXPECT_EQ(s.propIm[0], 0.0f);
    EXPECT_EQ(s.propRe[4], 0.0f);
    EXPECT_EQ(s.propIm[4], 0.0f);
    EXPECT_NE(s.propRe[3], 0.0f);
    EXPECT_NE(s.propRe[5 * 16], 0.0f);  // ky = 3.75 inside
    // The phase is pi lambda dz |k|^2 with the oblique metric.
    for (double cg : {0.5, -0.5}) {
        ClusterSpecimen o = Specimen(16, 16, 1.0, 1.0, cg, kLambda200, kSigma200, 2.0);
        BuildTiltedPropagator(o, o.dz);
        // (4, 4): |k|^2 = 32 + 32 cos gamma* = 48 or 16 against kmax^2 = (16/3)^2.
        const double kmax2 = (16.0 / 3) * (16.0 / 3);
        const double k2 = 16 + 16 + 2 * cg * 16;
        const std::size_t p = 4 * 16 + 4;
        if (k2 < kmax2) {
            EXPECT_NEAR(std::atan2(o.propIm[p], o.propRe[p]), std::remainder(kPi * kLambda200 * 2.0 * k2, 2 * kPi), 1e-5);
        } else {
            EXPECT_EQ(o.propRe[p], 0.0f);
        }
        // (4, -4) mirrors it: in and out swap with the sign of cos gamma*.
        const std::size_t m = 12 * 16 + 4;
        EXPECT_EQ(o.propRe[p] == 0.0f, o.propRe[m] != 0.0f) << cg;
    }
}

TEST(CrystalPropagator, MistiltKeepsEveryPixelAndZeroTiltIsTheUntiltedRule)
{
    ClusterSpecimen s = Specimen(32, 32, 0.2, 0.3, 0.1, kLambda200, kSigma200, 3.0);
    BuildTiltedPropagator(s, s.dz);
    const std::vector<float> untiltedRe = s.propRe, untiltedIm = s.propIm;
    s.crystalTiltDeg = 0.0;
    s.crystalTiltAzDeg = 40.0;  // no effect without an amplitude
    BuildTiltedPropagator(s, s.dz);
    EXPECT_EQ(s.propRe, untiltedRe);
    EXPECT_EQ(s.propIm, untiltedIm);
    s.crystalTiltDeg = 0.05;
    BuildTiltedPropagator(s, s.dz);
    for (std::size_t i = 0; i < s.propRe.size(); ++i)
        ASSERT_NEAR(double(s.propRe[i]) * s.propRe[i] + double(s.propIm[i]) * s.propIm[i], 1.0, 1e-5) << i;
}

TEST(CrystalGrating, TurnsThePotentialIntoTheGratingOnce)
{
    ClusterSpecimen s = Specimen(16, 16, 0.25, 0.25, 0.0, kLambda200, kSigma200, 2.0);
    s.cellVolume = 160.0;
    FillPotential(s, 40.0);
    const std::vector<float> v = s.gratingRe;
    const double scale = 47.87774 * 2.0 * kSigma200 / 160.0;
    EXPECT_FLOAT_EQ(PhaseGratingScale(s, 2.0), static_cast<float>(scale));
    BuildPhaseGrating(s, 2.0);
    EXPECT_EQ(s.rebuildGrating, 0);
    for (std::size_t i = 0; i < v.size(); ++i) {
        ASSERT_NEAR(s.gratingRe[i], std::cos(scale * v[i]), 1e-6);
        ASSERT_NEAR(s.gratingIm[i], -std::sin(scale * v[i]), 1e-6);
    }
    // A second run reuses the grating instead of making one of the grating.
    const std::vector<float> re = s.gratingRe;
    BuildPhaseGrating(s, 2.0);
    EXPECT_EQ(s.gratingRe, re);
}

TEST(CrystalBeamTilt, RampMovesBySteps)
{
    ClusterSpecimen s = Specimen(16, 32, 0.3, 0.2, 0.0, kLambda200, kSigma200, 2.0);
    std::vector<float> re(s.GridSize()), im(s.GridSize());
    BeamTiltPhaseRamp(s, re.data(), im.data(), 0, 0);
    EXPECT_TRUE(std::all_of(re.begin(), re.end(), [](float v) { return v == 1.0f; }));
    EXPECT_TRUE(std::all_of(im.begin(), im.end(), [](float v) { return v == 0.0f; }));
    BeamTiltPhaseRamp(s, re.data(), im.data(), 2, -1);
    for (int y = 0; y < s.ny; ++y)
        for (int x = 0; x < s.nx; ++x) {
            const double phase = 2 * kPi * (2.0 * x / s.nx - 1.0 * y / s.ny);
            const std::size_t p = static_cast<std::size_t>(y) * s.nx + x;
            ASSERT_NEAR(re[p], std::cos(phase), 2e-5);
            ASSERT_NEAR(im[p], -std::sin(phase), 2e-5);
        }
    // Below one reciprocal step no tilt; 2.5 steps along g1 give 2.
    int ix = 9, iy = 9;
    s.beamTiltMrad = 0.5 * 0.3 * kLambda200 * 1000;  // half a step of g1
    BeamTiltSteps(s, kLambda200, ix, iy);
    EXPECT_EQ(ix, 0);
    EXPECT_EQ(iy, 0);
    s.beamTiltMrad = 2.5 * 0.3 * kLambda200 * 1000;
    BeamTiltSteps(s, kLambda200, ix, iy);
    EXPECT_EQ(ix, 2);
    EXPECT_EQ(iy, 0);
}

TEST_F(DeviceTest, PureGratingAndUnlimitedPropagatorKeepTheIntensity)
{
    ClusterSpecimen s = Specimen(64, 64, 0.2, 0.25, 0.2, kLambda200, kSigma200, 2.0);
    FillPotential(s, 60.0);
    BuildPhaseGrating(s, s.dz);
    s.crystalTiltDeg = 1e-4;  // the tilted propagator has no band limit
    BuildTiltedPropagator(s, s.dz);
    std::vector<float> re = s.gratingRe, im = s.gratingIm;
    ASSERT_EQ(RunCrystalSliceLoopGpu(app, 0, Loop(s, 50), re.data(), im.data()), gpuSuccess);
    // Forward transform scaled by 1/N: a wave of |psi| = 1 carries 1.
    EXPECT_NEAR(Total(re, im), 1.0, 2e-5);
}

TEST_F(DeviceTest, BandLimitLosesExactlyWhatLiesOutsideTheDisc)
{
    ClusterSpecimen s = Specimen(64, 64, 0.2, 0.25, -0.3, kLambda200, kSigma200, 2.0);
    FillPotential(s, 1000.0);
    BuildPhaseGrating(s, s.dz);
    BuildTiltedPropagator(s, s.dz);
    const int n = 12;
    KeepAll keep(s.GridSize(), n + 1);
    std::vector<float> re = s.gratingRe, im = s.gratingIm;
    ASSERT_EQ(RunCrystalSliceLoopGpu(app, 0, Loop(s, n), re.data(), im.data(), &keep), gpuSuccess);
    EXPECT_EQ(keep.done, n + 1);
    double lostSomething = 0.0;
    for (int i = 0; i < n; ++i) {
        double inside = 0.0, total = 0.0;
        for (int j = 0; j < s.ny; ++j)
            for (int k = 0; k < s.nx; ++k) {
                const std::size_t p = static_cast<std::size_t>(j) * s.nx + k;
                total += keep.Intensity(i, p);
                if (InsideDisc(s, k, j))
                    inside += keep.Intensity(i, p);
            }
        lostSomething = std::max(lostSomething, total - inside);
        // The next record starts from what the propagator let through.
        EXPECT_NEAR(Total(keep.re[i + 1], keep.im[i + 1]), inside, 2e-5 * total) << i;
    }
    EXPECT_GT(lostSomething, 1e-3);
}

TEST_F(DeviceTest, FreeSpaceGivesADeltaAndAFlatImage)
{
    ClusterSpecimen s = Specimen(32, 32, 0.2, 0.2, 0.0, kLambda200, kSigma200, 2.0);
    BuildPhaseGrating(s, s.dz);  // V = 0: t = 1
    BuildTiltedPropagator(s, s.dz);
    std::vector<float> re = s.gratingRe, im = s.gratingIm;
    ASSERT_EQ(RunCrystalSliceLoopGpu(app, 0, Loop(s, 20), re.data(), im.data()), gpuSuccess);
    EXPECT_NEAR(re[0], 1.0f, 1e-6);
    EXPECT_NEAR(im[0], 0.0f, 1e-6);
    for (std::size_t i = 1; i < re.size(); ++i)
        ASSERT_LT(std::hypot(re[i], im[i]), 1e-6) << i;
    ASSERT_TRUE(Fft_2D_Float(app, re.data(), im.data(), 32, 32, 0));
    for (std::size_t i = 0; i < re.size(); ++i)
        ASSERT_NEAR(std::hypot(re[i], im[i]), 1.0, 1e-5) << i;
}

TEST_F(DeviceTest, EmptySlicesEqualOnePropagationOverTheirSum)
{
    const int n = 7;
    ClusterSpecimen s = Specimen(64, 32, 0.15, 0.3, 0.25, kLambda200, kSigma200, 3.0);
    BuildPhaseGrating(s, s.dz);
    BuildTiltedPropagator(s, s.dz);
    // An entrance wave of its own: a shifted Gaussian spot with a phase.
    std::vector<float> re(s.GridSize()), im(s.GridSize());
    for (int y = 0; y < s.ny; ++y)
        for (int x = 0; x < s.nx; ++x) {
            const double r2 = std::pow(x - 20.0, 2) / 30 + std::pow(y - 11.0, 2) / 12;
            re[static_cast<std::size_t>(y) * s.nx + x] = static_cast<float>(std::exp(-r2) * std::cos(0.3 * x));
            im[static_cast<std::size_t>(y) * s.nx + x] = static_cast<float>(std::exp(-r2) * std::sin(0.3 * x));
        }
    std::vector<float> slicesRe = re, slicesIm = im;
    ASSERT_EQ(RunCrystalSliceLoopGpu(app, 0, Loop(s, n), slicesRe.data(), slicesIm.data()), gpuSuccess);
    // One propagation by n dz on the same entrance wave.
    ClusterSpecimen once = s;
    BuildTiltedPropagator(once, n * s.dz);
    std::vector<float> oneRe = re, oneIm = im;
    ASSERT_TRUE(Fft_2D_Float(app, oneRe.data(), oneIm.data(), s.nx, s.ny, 1));
    double peak = 0.0, diff = 0.0;
    for (std::size_t i = 0; i < re.size(); ++i) {
        const std::complex<double> p(once.propRe[i], once.propIm[i]);
        const std::complex<double> expect = std::complex<double>(oneRe[i], oneIm[i]) * p;
        peak = std::max(peak, std::abs(expect));
        diff = std::max(diff, std::abs(expect - std::complex<double>(slicesRe[i], slicesIm[i])));
    }
    EXPECT_LT(diff, 1e-5 * peak);
}

TEST_F(DeviceTest, KinematicLimitScalesEveryBeamBySigmaTimesTheProjectedPotential)
{
    SetSiliconModel(app);
    app.zoneAxis[0] = 1, app.zoneAxis[1] = 1, app.zoneAxis[2] = 0;
    app.scatteringFactors = 1;
    app.nx = app.ny = 64;
    app.tem.accVoltage = 200000.0;
    app.CalcElectronWavelength();
    StructureFactorMap map;
    ASSERT_EQ(ComputeStructureFactors(app, map), gpuSuccess);
    ClusterSpecimen s;
    ASSERT_TRUE(MakeSpecimenFromStructureFactors(map, app, s));
    ASSERT_TRUE(TakeStructureFactorPotential(s, app));
    const double dz = 0.05;  // a thin, weak slice; T < dz: one transmission only
    BuildPhaseGrating(s, dz);
    BuildTiltedPropagator(s, dz);
    ASSERT_EQ(PropagationCount(0.04, dz, false), 0);
    std::vector<float> re = s.gratingRe, im = s.gratingIm;
    ASSERT_EQ(RunCrystalSliceLoopGpu(app, 0, Loop(s, 0), re.data(), im.data()), gpuSuccess);
    const double expected = app.sigma * 47.87774 * dz / map.cellVolume;
    double fMax = 0.0;
    for (std::size_t i = 1; i < re.size(); ++i)
        fMax = std::max(fMax, std::hypot(double(map.reF[i]), double(map.imF[i])));
    int checked = 0;
    for (std::size_t i = 1; i < re.size(); ++i) {
        const double f = std::hypot(double(map.reF[i]), double(map.imF[i]));
        if (f < 0.02 * fMax)
            continue;
        ++checked;
        EXPECT_NEAR(std::hypot(double(re[i]), double(im[i])) / f, expected, 0.01 * expected) << i;
    }
    EXPECT_GT(checked, 20);
}

TEST_F(DeviceTest, DeviceLoopAndHostLoopGiveTheSameExitWave)
{
    ClusterSpecimen s = Specimen(64, 32, 0.2, 0.3, 0.1, kLambda200, kSigma200, 2.5);
    FillPotential(s, 150.0);
    BuildPhaseGrating(s, s.dz);
    BuildTiltedPropagator(s, s.dz);
    std::vector<float> gRe = s.gratingRe, gIm = s.gratingIm, cRe = s.gratingRe, cIm = s.gratingIm;
    ASSERT_EQ(RunCrystalSliceLoopGpu(app, 0, Loop(s, 30), gRe.data(), gIm.data()), gpuSuccess);
    ASSERT_TRUE(RunCrystalSliceLoopCpu(app, Loop(s, 30), cRe.data(), cIm.data()));
    double peak = 0.0, diff = 0.0;
    for (std::size_t i = 0; i < gRe.size(); ++i) {
        peak = std::max(peak, std::hypot(double(gRe[i]), double(gIm[i])));
        diff = std::max(diff, std::hypot(double(gRe[i]) - cRe[i], double(gIm[i]) - cIm[i]));
    }
    EXPECT_LT(diff, 1e-5 * peak);
    // A thickness series continued from a first part equals the whole run.
    std::vector<float> pRe = s.gratingRe, pIm = s.gratingIm;
    ASSERT_TRUE(RunCrystalSliceLoopCpu(app, Loop(s, 12), pRe.data(), pIm.data()));
    ASSERT_TRUE(RunCrystalThicknessContinuation(app, Loop(s, 18), pRe.data(), pIm.data()));
    for (std::size_t i = 0; i < gRe.size(); ++i)
        ASSERT_LT(std::hypot(double(pRe[i]) - cRe[i], double(pIm[i]) - cIm[i]), 1e-5 * peak) << i;
}

namespace {

// The positions a loop of N propagations gave: from 0, never back, every
// propagation's own i * 200 / N for i up to `made`, nothing beyond.
void ExpectPositionsOfPropagations(const std::vector<int>& positions, int made, int N)
{
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.front(), 0);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    for (int i = 0; i <= made; ++i)
        EXPECT_NE(std::find(positions.begin(), positions.end(), i * 200 / N), positions.end()) << i << " of " << N;
    EXPECT_LE(positions.back(), made * 200 / N);
}

} // namespace

TEST_F(DeviceTest, AStoppedLoopEndsAsTheLoopOfTheSlicesItMade)
{
    ClusterSpecimen s = Specimen(32, 32, 0.2, 0.25, 0.1, kLambda200, kSigma200, 2.5);
    FillPotential(s, 300.0);
    BuildPhaseGrating(s, s.dz);
    BuildTiltedPropagator(s, s.dz);
    const int N = 40;
    for (int k : {0, 1, 7}) {
        // The loop of N stopped by a user once k propagations are made ...
        orvane_test::StopAtWork user(k, N);
        KeepAll keep(s.GridSize(), N + 1);
        std::vector<float> re = s.gratingRe, im = s.gratingIm;
        int done = -1;
        ASSERT_EQ(RunCrystalSliceLoopGpu(app, 0, Loop(s, N), re.data(), im.data(), &keep, &user, &done), gpuSuccess);
        EXPECT_EQ(done, k);
        EXPECT_TRUE(user.stopped);
        EXPECT_EQ(user.askedAfterStop, 0);
        EXPECT_GE(user.asked, k + 1);
        EXPECT_EQ(keep.done, k + 1);
        // ... is the loop of k, record for record.
        KeepAll whole(s.GridSize(), k + 1);
        std::vector<float> wRe = s.gratingRe, wIm = s.gratingIm;
        ASSERT_EQ(RunCrystalSliceLoopGpu(app, 0, Loop(s, k), wRe.data(), wIm.data(), &whole), gpuSuccess);
        EXPECT_EQ(re, wRe) << k;
        EXPECT_EQ(im, wIm) << k;
        for (int i = 0; i <= k; ++i)
            EXPECT_EQ(keep.re[static_cast<std::size_t>(i)], whole.re[static_cast<std::size_t>(i)]) << k << " " << i;
        // The progress rose from 0 toward 200 at every slice made.
        ExpectPositionsOfPropagations(user.positions, k, N);
    }
    // Never stopped: the whole loop, asked at every propagation.
    orvane_test::StopAtWork never(N + 1, N);
    std::vector<float> re = s.gratingRe, im = s.gratingIm;
    int done = -1;
    ASSERT_EQ(RunCrystalSliceLoopGpu(app, 0, Loop(s, N), re.data(), im.data(), nullptr, &never, &done), gpuSuccess);
    EXPECT_EQ(done, N);
    EXPECT_FALSE(never.stopped);
    EXPECT_GE(never.asked, N);
    // Its bar: the propagations made of N, then the end.
    ExpectPositionsOfPropagations(never.positions, N, N);
    EXPECT_EQ(never.positions.back(), 200);
}

TEST_F(DeviceTest, HostLoopsReportThePropagationsMadeAndTheirEnd)
{
    ClusterSpecimen s = Specimen(32, 32, 0.2, 0.25, 0.1, kLambda200, kSigma200, 2.5);
    FillPotential(s, 300.0);
    BuildPhaseGrating(s, s.dz);
    BuildTiltedPropagator(s, s.dz);
    for (int N : {1, 7, 30}) {
        std::vector<float> re = s.gratingRe, im = s.gratingIm;
        orvane_test::StopAfter loop(1 << 30), more(1 << 30);
        ASSERT_TRUE(RunCrystalSliceLoopCpu(app, Loop(s, N), re.data(), im.data(), nullptr, &loop));
        ASSERT_TRUE(RunCrystalThicknessContinuation(app, Loop(s, N), re.data(), im.data(), &more));
        for (const orvane_test::StopAfter* c : {&loop, &more}) {
            SCOPED_TRACE(N);
            ExpectPositionsOfPropagations(c->positions, N, N);
            EXPECT_GE(c->asked, N);
            EXPECT_EQ(c->positions.back(), 200);
        }
    }
}

// The work of an n-Diff series, by which its command moves the bar (the
// command itself is tested through its window): one unit per propagation
// and one per pattern. Begin 300, End 330 in 4 patterns at dz 2.5: 120
// propagations for the first pattern, 4 for each other one, 136 units.
TEST(CrystalSlicePlan, NDiffSeriesWorkCountsEveryPropagationAndEveryPattern)
{
    const NDiffPlan plan = PlanNDiffSeries(300.0, 330.0, 4, 2.5, 128);
    ASSERT_EQ(plan.patterns.size(), 4u);
    EXPECT_EQ(plan.patterns[0].propagations, 120);
    long long work = 0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(NDiffWorkBefore(plan, i), work) << i;
        EXPECT_EQ(NDiffPatternWork(plan.patterns[static_cast<std::size_t>(i)]),
                  plan.patterns[static_cast<std::size_t>(i)].propagations + 1)
            << i;
        work += plan.patterns[static_cast<std::size_t>(i)].propagations + 1;
    }
    EXPECT_EQ(NDiffWorkBefore(plan, 4), work);
    EXPECT_EQ(work, 136);
}

TEST_F(DeviceTest, StoppedHostLoopsSayTheyDidNotFinish)
{
    ClusterSpecimen s = Specimen(32, 32, 0.2, 0.25, 0.1, kLambda200, kSigma200, 2.5);
    FillPotential(s, 300.0);
    BuildPhaseGrating(s, s.dz);
    BuildTiltedPropagator(s, s.dz);
    std::vector<float> re = s.gratingRe, im = s.gratingIm;
    orvane_test::StopAtWork first(3, 10);
    EXPECT_FALSE(RunCrystalSliceLoopCpu(app, Loop(s, 10), re.data(), im.data(), nullptr, &first));
    EXPECT_TRUE(first.stopped);
    EXPECT_EQ(first.askedAfterStop, 0);
    orvane_test::StopAtWork second(2, 10);
    EXPECT_FALSE(RunCrystalThicknessContinuation(app, Loop(s, 10), re.data(), im.data(), &second));
    EXPECT_TRUE(second.stopped);
    EXPECT_EQ(second.askedAfterStop, 0);
    // Asked at every propagation and never stopped: they finish.
    orvane_test::StopAtWork never(11, 10);
    re = s.gratingRe;
    im = s.gratingIm;
    EXPECT_TRUE(RunCrystalSliceLoopCpu(app, Loop(s, 10), re.data(), im.data(), nullptr, &never));
    EXPECT_FALSE(never.stopped);
    EXPECT_GE(never.asked, 10);
}

TEST_F(DeviceTest, ColumnPathOfTheSquareTransformGivesTheSameWave)
{
    ClusterSpecimen s = Specimen(32, 32, 0.2, 0.2, 0.0, kLambda200, kSigma200, 2.5);
    FillPotential(s, 150.0);
    BuildPhaseGrating(s, s.dz);
    BuildTiltedPropagator(s, s.dz);
    std::vector<float> aRe = s.gratingRe, aIm = s.gratingIm, bRe = s.gratingRe, bIm = s.gratingIm;
    ASSERT_EQ(RunCrystalSliceLoopGpu(app, 1, Loop(s, 10), aRe.data(), aIm.data()), gpuSuccess);
    ASSERT_EQ(RunCrystalSliceLoopGpu(app, -200, Loop(s, 10), bRe.data(), bIm.data()), gpuSuccess);
    for (std::size_t i = 0; i < aRe.size(); ++i)
        ASSERT_NEAR(aRe[i], bRe[i], 1e-5);
}

TEST_F(DeviceTest, DeviceFailureIsReturnedAndTheWaveIsLeftAlone)
{
    ClusterSpecimen s = Specimen(64, 64, 0.2, 0.2, 0.0, kLambda200, kSigma200, 2.5);
    BuildPhaseGrating(s, s.dz);
    BuildTiltedPropagator(s, s.dz);
    std::vector<float> re(s.GridSize(), 0.25f), im(s.GridSize(), 0.5f);
    {
        gpuhost::EmulatedDevice small;
        small.memoryBytes = 64 * 1024;  // not even t
        orvane_test::EmulatedDevices tiny({small});
        GpuDeviceTable table;
        BuildGpuDeviceTable(table, 1);
        EXPECT_EQ(RunCrystalSliceLoopGpu(table, 0, Loop(s, 3), re.data(), im.data()), gpuErrorMemoryAllocation);
        ReleaseGpuDeviceTable(table);
    }
    EXPECT_TRUE(std::all_of(re.begin(), re.end(), [](float v) { return v == 0.25f; }));
    EXPECT_TRUE(std::all_of(im.begin(), im.end(), [](float v) { return v == 0.5f; }));
    // A grid the transforms cannot take is refused before anything runs.
    ClusterSpecimen odd = Specimen(24, 16, 0.2, 0.2, 0.0, kLambda200, kSigma200, 2.5);
    std::vector<float> oRe(odd.GridSize()), oIm(odd.GridSize());
    EXPECT_NE(RunCrystalSliceLoopGpu(app, 0, Loop(odd, 1), oRe.data(), oIm.data()), gpuSuccess);
}

TEST(CrystalSlicePlan, PropagationCountAndEffectiveThickness)
{
    EXPECT_EQ(PropagationCount(100.0, 30.0, false), 3);
    EXPECT_EQ(PropagationCount(29.9, 30.0, false), 0);
    EXPECT_EQ(PropagationCount(100.0, 30.0, true), 0);   // cluster mode: projection only
    EXPECT_EQ(PropagationCount(100.0, 0.0, false), 0);   // no division by zero
    EXPECT_EQ(PropagationCount(NAN, 1.0, false), 0);
    EXPECT_EQ(PropagationCount(1e300, 1e-300, false), kMaxPropagations);
    EXPECT_DOUBLE_EQ(EffectiveThickness(3, 30.0), 120.0);  // N + 1 transmissions
}

TEST(CrystalSlicePlan, NDiffSeries)
{
    struct Case {
        double begin, end;
        int n;
        double dz;
        std::vector<int> total;
        std::vector<double> thickness;
    };
    const Case cases[] = {
        {100, 200, 3, 30, {3, 5, 6}, {100, 150, 200}},
        {100, 200, 1, 30, {3}, {100}},               // n = 1: one pattern at Begin
        {10, 20, 2, 30, {0, 0}, {10, 20}},           // T < dz: no propagation
        {0, 95, 20, 5, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
         {0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95}},
    };
    for (const Case& c : cases) {
        const NDiffPlan plan = PlanNDiffSeries(c.begin, c.end, c.n, c.dz, 128);
        ASSERT_EQ(plan.patterns.size(), c.total.size());
        for (std::size_t i = 0; i < c.total.size(); ++i) {
            EXPECT_EQ(plan.patterns[i].totalPropagations, c.total[i]) << c.begin << " " << i;
            EXPECT_NEAR(plan.patterns[i].thickness, c.thickness[i], 1e-12);
            EXPECT_TRUE(std::isfinite(plan.patterns[i].windowThickness));
        }
    }
    const NDiffPlan p = PlanNDiffSeries(100, 200, 3, 30, 130);
    EXPECT_EQ(p.dispSize, 128);
    EXPECT_NEAR(p.patterns[1].windowThickness, 60.0, 1e-12);  // 150 - 100 + the 10 carried
    EXPECT_NEAR(p.patterns[2].windowThickness, 50.0, 1e-12);
    EXPECT_EQ(NDiffDisplaySize(64), 64);
    EXPECT_EQ(NDiffDisplaySize(255), 252);
}

TEST_F(DeviceTest, HostFastPathOfTheProductsEqualsTheKernel)
{
    ClusterSpecimen s = Specimen(512, 256, 0.05, 0.1, 0.1, kLambda200, kSigma200, 2.5);
    FillPotential(s, 150.0);
    BuildPhaseGrating(s, s.dz);
    BuildTiltedPropagator(s, s.dz);
    ASSERT_TRUE(HostComplexProductSelected());
    std::vector<float> fRe = s.gratingRe, fIm = s.gratingIm, kRe = s.gratingRe, kIm = s.gratingIm;
    ASSERT_EQ(RunCrystalSliceLoopGpu(app, 0, Loop(s, 4), fRe.data(), fIm.data()), gpuSuccess);
    SetHostComplexProductEnabled(false);
    const gpuError_t e = RunCrystalSliceLoopGpu(app, 0, Loop(s, 4), kRe.data(), kIm.data());
    SetHostComplexProductEnabled(true);
    ASSERT_EQ(e, gpuSuccess);
    for (std::size_t i = 0; i < fRe.size(); ++i) {
        ASSERT_NEAR(fRe[i], kRe[i], 1e-6) << i;
        ASSERT_NEAR(fIm[i], kIm[i], 1e-6) << i;
    }
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

namespace {

// Cartesian components (1/A) of the oblique frequency (h', k'): g1 along x,
// g2 at gamma* from it.
struct Cartesian {
    double x, y;
};
Cartesian FrequencyOf(const ClusterSpecimen& s, int h, int k)
{
    return {h * s.g1.length + k * s.g2.length * s.cosGammaStar, k * s.g2.length * s.sinGammaStar};
}

// The crystal mistilt (theta, phi in degrees, phi from g1) whose tilt
// vector, of length sin(theta) / lambda, is the frequency (h, k).
void MistiltTo(ClusterSpecimen& s, int h, int k)
{
    const Cartesian t = FrequencyOf(s, h, k);
    s.crystalTiltDeg = std::asin(std::hypot(t.x, t.y) * s.lambda) * 180.0 / kPi;
    s.crystalTiltAzDeg = std::atan2(t.y, t.x) * 180.0 / kPi;
}

} // namespace

// The direction of the mistilt. The textbook propagator of a specimen tilted
// by theta toward the unit vector u is exp(-i pi lambda dz k^2 + 2 pi i dz
// sin(theta) k.u) (up to a constant phase); the program's transforms are the
// complex conjugates of the textbook's, so here it is exp(+i pi lambda dz k^2
// - 2 pi i dz sin(theta) k.u). Compared pixel by pixel relative to k = 0,
// on an oblique grid and for tilts toward several azimuths.
TEST(CrystalPropagator, MistiltPhaseIsTheConjugateOfTheTextbookTiltedPropagator)
{
    const struct {
        double theta, phi;
    } tilts[] = {{0.5, 0.0}, {0.5, 90.0}, {1.2, 210.0}, {0.3, -45.0}, {2.0, 135.0}};
    for (const auto& t : tilts) {
        ClusterSpecimen s = Specimen(32, 32, 0.3, 0.25, 0.2, kLambda200, kSigma200, 2.0);
        s.crystalTiltDeg = t.theta;
        s.crystalTiltAzDeg = t.phi;
        BuildTiltedPropagator(s, s.dz);
        const double st = std::sin(t.theta * kPi / 180.0);
        const double ux = std::cos(t.phi * kPi / 180.0), uy = std::sin(t.phi * kPi / 180.0);
        const std::complex<double> p0(s.propRe[0], s.propIm[0]);
        for (int j = 0; j < s.ny; ++j)
            for (int i = 0; i < s.nx; ++i) {
                const Cartesian k = FrequencyOf(s, FftSignedIndex(i, s.nx), FftSignedIndex(j, s.ny));
                const double phase =
                    kPi * s.lambda * s.dz * (k.x * k.x + k.y * k.y) - 2 * kPi * s.dz * st * (k.x * ux + k.y * uy);
                const std::size_t p = static_cast<std::size_t>(j) * s.nx + i;
                const std::complex<double> got = std::complex<double>(s.propRe[p], s.propIm[p]) * std::conj(p0);
                ASSERT_LT(std::abs(got - std::polar(1.0, phase)), 1e-4)
                    << "theta " << t.theta << " phi " << t.phi << " pixel " << i << "," << j;
            }
    }
}

// A crystal tilted by theta toward u is, for the electrons, the untilted
// crystal lit by a beam tilted by theta toward -u: the two slice loops give
// one pattern, the tilted beam's moved by the tilt. The beam's plane wave is
// written here (exp(+2 pi i m.x / N) puts its spot at -m under the forward
// transform exp(+2 pi i k.x / N)), and the beams stay far inside the
// untilted propagator's band limit, so the agreement is that of rounding.
TEST_F(DeviceTest, MistiltedCrystalAndOppositelyTiltedBeamGiveOnePattern)
{
    const struct {
        int h, k;
    } tilts[] = {{3, -2}, {-1, 4}, {2, 0}};
    for (const auto& m : tilts) {
        ClusterSpecimen s = Specimen(64, 64, 0.5, 0.4, 0.15, kLambda200, kSigma200, 5.0);
        for (int y = 0; y < s.ny; ++y)
            for (int x = 0; x < s.nx; ++x)
                s.gratingRe[static_cast<std::size_t>(y) * s.nx + x] =
                    static_cast<float>(60.0 * (std::cos(2 * kPi * x / s.nx) + 0.8 * std::cos(2 * kPi * y / s.ny) +
                                               0.4 * std::sin(2 * kPi * (x + y) / s.nx + 0.3)));
        BuildPhaseGrating(s, s.dz);
        const std::vector<float> gRe = s.gratingRe, gIm = s.gratingIm;
        const int slices = 12;

        // The tilted beam on the untilted crystal.
        BuildTiltedPropagator(s, s.dz);
        std::vector<float> bRe(gRe.size()), bIm(gIm.size());
        for (int y = 0; y < s.ny; ++y)
            for (int x = 0; x < s.nx; ++x) {
                const std::size_t p = static_cast<std::size_t>(y) * s.nx + x;
                const std::complex<double> w =
                    std::complex<double>(gRe[p], gIm[p]) *
                    std::polar(1.0, 2 * kPi * (double(m.h) * x / s.nx + double(m.k) * y / s.ny));
                bRe[p] = static_cast<float>(w.real());
                bIm[p] = static_cast<float>(w.imag());
            }
        ASSERT_EQ(RunCrystalSliceLoopGpu(app, 0, Loop(s, slices), bRe.data(), bIm.data()), gpuSuccess);

        // The crystal tilted toward +m, lit along the zone axis.
        MistiltTo(s, m.h, m.k);
        BuildTiltedPropagator(s, s.dz);
        std::vector<float> cRe = gRe, cIm = gIm;
        ASSERT_EQ(RunCrystalSliceLoopGpu(app, 0, Loop(s, slices), cRe.data(), cIm.data()), gpuSuccess);

        double largestScattered = 0.0, worst = 0.0;
        for (int j = 0; j < s.ny; ++j)
            for (int i = 0; i < s.nx; ++i) {
                const int h = FftSignedIndex(i, s.nx), k = FftSignedIndex(j, s.ny);
                // Beam (h, k) of the tilted crystal is beam (h - m) of the tilted beam.
                const int bi = ((h - m.h) % s.nx + s.nx) % s.nx, bj = ((k - m.k) % s.ny + s.ny) % s.ny;
                const std::size_t c = static_cast<std::size_t>(j) * s.nx + i;
                const std::size_t b = static_cast<std::size_t>(bj) * s.nx + bi;
                const double ic = double(cRe[c]) * cRe[c] + double(cIm[c]) * cIm[c];
                const double ib = double(bRe[b]) * bRe[b] + double(bIm[b]) * bIm[b];
                if (h != 0 || k != 0)
                    largestScattered = std::max(largestScattered, ic);
                worst = std::max(worst, std::fabs(ic - ib));
            }
        // The beams are dynamically coupled (not a weak object) and agree to rounding.
        EXPECT_GT(largestScattered, 0.02) << m.h << "," << m.k;
        EXPECT_LT(worst, 2e-5) << m.h << "," << m.k;
    }
}
