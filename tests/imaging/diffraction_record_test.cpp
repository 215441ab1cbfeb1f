// The diffraction result record: its buffers with their failure rules, its
// caption, and the Diff(MSS) and n-Diff(MSS) runs that fill it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "havrel/core/havrel_app.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/imaging/crystal_diffraction_run.h"
#include "havrel/imaging/diffraction_record.h"
#include "havrel/imaging/image_display.h"
#include "havrel/imaging/image_control.h"
#include "havrel/imaging/image_formation.h"
#include "havrel/multislice/grid_memory.h"
#include "recording_message_sink.h"
#include "stop_after.h"
#include "tests/gpu/runtime/emulated_devices.h"

using orvane_test::Messages;

namespace {

// Fails every allocation after `allowed` more have passed.
struct AllocationBudget {
    explicit AllocationBudget(int allowed)
    {
        left = allowed;
        SetGridAllocationGateForTests([](std::size_t) { return left-- > 0; });
    }
    ~AllocationBudget() { SetGridAllocationGateForTests({}); }
    static inline int left = 0;
};

DiffractionRecord Grid(int nx, int ny)
{
    DiffractionRecord d;
    d.nx = nx;
    d.ny = ny;
    return d;
}

class Crystal : public ::testing::Test {
protected:
    Crystal()
    {
        BuildGpuDeviceTable(app, 1);
        SetHavrelApp(&app);
        SetSiliconModel(app);
        app.zoneAxis[0] = 1, app.zoneAxis[1] = 1, app.zoneAxis[2] = 0;
        app.scatteringFactors = 1;
        app.nx = app.ny = 32;
        app.tem.accVoltage = 200000.0;
        app.CalcElectronWavelength();
        app.currentFile = "Si.txt";
        EXPECT_EQ(ComputeStructureFactors(app, map), gpuSuccess);
    }
    ~Crystal() override
    {
        SetHavrelApp(nullptr);
        ReleaseGpuDeviceTable(app);
    }
    ClusterSpecimen Specimen()
    {
        ClusterSpecimen s;
        EXPECT_TRUE(MakeSpecimenFromStructureFactors(map, app, s));
        EXPECT_TRUE(TakeStructureFactorPotential(s, app));
        return s;
    }
    orvane_test::EmulatedDevices devices{1};
    CHavrelApp app;
    StructureFactorMap map;
};

} // namespace

TEST(DiffractionRecord, ConstructionValues)
{
    DiffractionRecord d;
    EXPECT_EQ(d.accumA.size(), 10000u);
    EXPECT_EQ(d.accumB.size(), 10000u);
    EXPECT_EQ(d.sliceWaveCount, -1);
    EXPECT_EQ(d.sliceIndex, -1);
    EXPECT_EQ(d.slot, -1);
    EXPECT_EQ(d.lastImageSlot, -1);
    EXPECT_FLOAT_EQ(d.clusterInfo[6], 0.95f);
    EXPECT_EQ(d.amorphousElement, "O");
}

TEST(DiffractionRecord, SmallerAccumulationRequestRefillsTheFirstSlots)
{
    DiffractionRecord d = Grid(16, 16);
    ASSERT_TRUE(d.AllocAccumA(5));
    for (int i = 0; i < 5; ++i)
        d.accumA[static_cast<std::size_t>(i)][0] = 7.0f;
    ASSERT_TRUE(d.AllocAccumA(3));
    EXPECT_EQ(d.accumCount, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(d.accumA[static_cast<std::size_t>(i)][0], 0.0f) << i;
    for (int i = 3; i < 5; ++i)
        EXPECT_EQ(d.accumA[static_cast<std::size_t>(i)][0], 7.0f) << i;
    EXPECT_TRUE(d.accumA[5].empty());
}

TEST(DiffractionRecord, AccumulationFailureKeepsNoBufferOfAnEarlierGrid)
{
    DiffractionRecord d = Grid(16, 16);
    ASSERT_TRUE(d.AllocAccumA(5));
    d.nx = d.ny = 32;  // a new grid; the third buffer cannot be made
    {
        AllocationBudget budget(2);
        EXPECT_FALSE(d.AllocAccumA(4));
    }
    EXPECT_EQ(d.accumCount, 0);
    EXPECT_TRUE(std::all_of(d.accumA.begin(), d.accumA.end(), [](const std::vector<float>& b) { return b.empty(); }));
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"32 bit OS cannot allocate enough Momory."});
    EXPECT_FALSE(d.AllocAccumB(10001));
}

TEST(DiffractionRecord, WaveCopyFailureEmptiesBothTablesAndTellsOnce)
{
    // Three copies: at the first or third Re copy, at the first Im copy after
    // all Re copies, at a later Im copy.
    for (int allowed : {0, 2, 3, 4}) {
        Messages().Clear();
        DiffractionRecord d = Grid(16, 16);
        ASSERT_TRUE(d.AllocWaveCopies(2));
        {
            AllocationBudget budget(allowed);
            EXPECT_FALSE(d.AllocWaveCopies(3));
        }
        EXPECT_EQ(d.sliceWaveCount, -1) << allowed;
        EXPECT_TRUE(d.sliceWaveRe.empty());
        EXPECT_TRUE(d.sliceWaveIm.empty());
        EXPECT_EQ(d.SliceCopyRe(0), nullptr);
        EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Not enough Momory to store Diffs of thickness variation."});
    }
    DiffractionRecord d = Grid(16, 16);
    ASSERT_TRUE(d.AllocWaveCopies(4));
    EXPECT_EQ(d.sliceWaveCount, 4);
    EXPECT_NE(d.SliceCopyIm(3), nullptr);
    EXPECT_EQ(d.SliceCopyIm(4), nullptr);
}

TEST(DiffractionRecord, OversizedGridIsRefusedBeforeTheHeap)
{
    DiffractionRecord d = Grid(1 << 30, 1 << 30);
    EXPECT_FALSE(d.AllocWaveArrays());
    EXPECT_TRUE(d.waveRe.empty());
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"32 bit OS cannot allocate enough Momory."});
}

TEST(DiffractionRecord, CaptionShowsTheEffectiveThickness)
{
    DiffractionRecord d = Grid(16, 16);
    d.name = "Si.txt";
    d.name2 = " [110]";
    d.tem.accVoltage = 200000.0;
    d.thickness = 100.0;
    d.sliceThickness = 30.0;
    d.MakeCaption();
    EXPECT_EQ(d.caption, "Si.txt [110] T=100. kv=200.");
    d.propagations = 3;
    d.MakeCaption();
    EXPECT_EQ(d.caption, "Si.txt [110] T=100. (eff. 120.) kv=200.");
    d.isCluster = 1;
    d.propagations = 0;
    d.thickness = 52.5;
    d.sliceThickness = 52.5;
    d.MakeCaption();
    EXPECT_EQ(d.caption, "Cluster: Si.txt T=52.5 (eff. 52.5) Slice Thickness = 52.5 kv=200.");
}

TEST_F(Crystal, DiffMssKeepsARecordPerSliceAndTheLastIsThePattern)
{
    ClusterSpecimen s = Specimen();
    app.thickness = 3.5 * s.dz;
    DiffractionRecord d;
    FillDiffractionRecord(s, app, 4, d);
    EXPECT_EQ(d.slot, 4);
    EXPECT_EQ(d.maxH, 15);
    EXPECT_EQ(d.name2, " [110]");
    EXPECT_EQ(d.ElementCount(), app.elementCount);
    ASSERT_TRUE(RunDiffMss(s, d, app, app.fftMethod));
    EXPECT_EQ(d.propagations, 3);
    EXPECT_EQ(d.sliceWaveCount, 4);
    EXPECT_EQ(d.sliceIndex, 4);
    EXPECT_EQ(d.sliceWaveRe[3], d.waveRe);
    EXPECT_EQ(d.sliceWaveIm[3], d.waveIm);
    EXPECT_FLOAT_EQ(d.intensity[5], d.waveRe[5] * d.waveRe[5] + d.waveIm[5] * d.waveIm[5]);
    EXPECT_NE(d.caption.find("(eff. 30.7)"), std::string::npos) << d.caption; // 4 x 5.43 sqrt 2
    // A second run on the same window reuses its grating: same first record.
    DiffractionRecord again;
    FillDiffractionRecord(s, app, 5, again);
    ASSERT_TRUE(RunDiffMss(s, again, app, app.fftMethod));
    EXPECT_EQ(again.sliceWaveRe[0], d.sliceWaveRe[0]);
    EXPECT_EQ(again.waveRe, d.waveRe);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST_F(Crystal, ThinSpecimenClusterModeAndSubStepTilt)
{
    ClusterSpecimen s = Specimen();
    app.thickness = 0.5 * s.dz;  // T < dz: the transform of t alone, one record
    DiffractionRecord thin;
    FillDiffractionRecord(s, app, 0, thin);
    ASSERT_TRUE(RunDiffMss(s, thin, app, 0));
    EXPECT_EQ(thin.sliceWaveCount, 1);
    EXPECT_EQ(thin.sliceIndex, 1);
    EXPECT_EQ(thin.propagations, 0);

    app.thickness = 5 * s.dz;
    ClusterSpecimen cluster = Specimen();
    cluster.isCluster = 1;
    DiffractionRecord c;
    FillDiffractionRecord(cluster, app, 0, c);
    ASSERT_TRUE(RunDiffMss(cluster, c, app, 0));
    EXPECT_EQ(c.propagations, 0);
    EXPECT_EQ(c.sliceWaveCount, 1);
    EXPECT_EQ(c.waveRe, thin.waveRe);

    DiffractionRecord plain, tilted;
    FillDiffractionRecord(s, app, 1, plain);
    ASSERT_TRUE(RunDiffMss(s, plain, app, 0));
    s.beamTiltMrad = 0.4 * s.g1.length * s.lambda * 1000;  // less than one step
    s.beamTiltAzDeg = 0.0;
    FillDiffractionRecord(s, app, 2, tilted);
    ASSERT_TRUE(RunDiffMss(s, tilted, app, 0));
    EXPECT_EQ(tilted.waveRe, plain.waveRe);
    EXPECT_EQ(tilted.waveIm, plain.waveIm);
}

TEST_F(Crystal, NDiffSeriesContinuesToTheSamePatternAsOneRun)
{
    ClusterSpecimen series = Specimen();
    const double dz = series.dz;
    const NDiffPlan plan = PlanNDiffSeries(2 * dz + 1.0, 6 * dz + 2.0, 3, dz, 130);
    std::vector<DiffractionRecord> patterns(3);
    for (int i = 0; i < 3; ++i) {
        FillDiffractionRecord(series, app, i, patterns[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(RunNDiffPattern(series, plan.patterns[static_cast<std::size_t>(i)],
                                    i ? &patterns[static_cast<std::size_t>(i - 1)] : nullptr,
                                    patterns[static_cast<std::size_t>(i)], app));
        EXPECT_DOUBLE_EQ(patterns[static_cast<std::size_t>(i)].thickness, plan.patterns[static_cast<std::size_t>(i)].thickness);
    }
    EXPECT_EQ(patterns[2].propagations, 6);
    EXPECT_EQ(patterns[2].sliceWaveCount, -1);  // no records in a series
    // The whole thickness in one GPU run.
    ClusterSpecimen one = Specimen();
    app.thickness = plan.patterns[2].thickness;
    DiffractionRecord d;
    FillDiffractionRecord(one, app, 9, d);
    ASSERT_TRUE(RunDiffMss(one, d, app, 0));
    ASSERT_EQ(d.propagations, 6);
    for (std::size_t i = 0; i < d.waveRe.size(); ++i) {
        ASSERT_NEAR(patterns[2].waveRe[i], d.waveRe[i], 2e-5) << i;
        ASSERT_NEAR(patterns[2].waveIm[i], d.waveIm[i], 2e-5) << i;
    }
}

TEST_F(Crystal, DeviceMemoryOverflowIsToldAndGivesNoResult)
{
    ClusterSpecimen s = Specimen();
    app.thickness = 3 * s.dz;
    gpuhost::EmulatedDevice small;
    small.memoryBytes = 16 * 1024;
    orvane_test::EmulatedDevices tiny({small});
    GpuDeviceTable table;
    BuildGpuDeviceTable(table, 1);
    DiffractionRecord d;
    FillDiffractionRecord(s, app, 0, d);
    EXPECT_FALSE(RunDiffMss(s, d, table, 0));
    EXPECT_EQ(d.propagations, -1);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"GPU memory over flow!!"});
    ReleaseGpuDeviceTable(table);
}

TEST_F(Crystal, ChangedVoltageWarnsAndTheRunKeepsItsOwnValues)
{
    ClusterSpecimen s = Specimen();
    WarnIfVoltageChanged(s, app.sigma, kDiffKvChangedMessage);
    EXPECT_TRUE(Messages().Texts().empty());
    WarnIfVoltageChanged(s, app.sigma * 1.01, kDiffKvChangedMessage);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"kV changed...present kV is not effective."});
}

// The pattern's caption when it is made and after its first image (the
// Image Control panel puts T = index x dz into the pattern and the image),
// for thin and for thick crystals alike: T and the effective thickness with
// 3 significant digits in the general style, while the image window's title
// prints T with 6. Si [110] has dz = 7.67918 A; T gives N = trunc(T / dz)
// propagations and the pattern belongs to (N + 1) dz.
TEST_F(Crystal, ThicknessCaptionsPrintThreeDigitsWhenMadeAndAfterTheirImage)
{
    const struct {
        double thickness;
        const char* made;      // T and the effective thickness of the new pattern
        const char* imaged;    // after the first image
        const char* title;     // the image window's T
    } cases[] = {
        {50.0, "T=50. (eff. 53.8)", "T=53.8 (eff. 53.8)", " T= 53.7543 "},                  // N = 6
        {100.0, "T=100. (eff. 108.)", "T=108. (eff. 108.)", " T= 107.509 "},                // N = 13
        {999.9, "T=1e+03 (eff. 1.01e+03)", "T=1.01e+03 (eff. 1.01e+03)", " T= 1005.97 "},   // N = 130
        {10000.0, "T=1e+04 (eff. 1e+04)", "T=1e+04 (eff. 1e+04)", " T= 10006. "},           // N = 1302
        {20000.0, "T=2e+04 (eff. 2e+04)", "T=2e+04 (eff. 2e+04)", " T= 20004.3 "},          // N = 2604
    };
    ClusterSpecimen s = Specimen();
    ASSERT_NEAR(s.dz, 7.67918, 1e-5);
    for (const auto& c : cases) {
        app.thickness = c.thickness;
        DiffractionRecord d;
        FillDiffractionRecord(s, app, 0, d);
        ASSERT_TRUE(RunDiffMss(s, d, app, app.fftMethod)) << c.thickness;
        EXPECT_EQ(d.caption, std::string("Si.txt [110] ") + c.made + " kv=200.") << c.thickness;

        ImageControlFields fields;
        ImageWindowState img;
        img.name = d.name;
        img.name2 = d.name2;
        img.sliceThickness = d.sliceThickness;
        img.optics.tem.accVoltage = 200000.0;
        Show_Thickness(fields, img, d);
        EXPECT_EQ(d.caption, std::string("Si.txt [110] ") + c.imaged + " kv=200.") << c.thickness;
        EXPECT_NE(img.title.find(c.title), std::string::npos) << img.title;
    }
}

// The caption alone: T and the effective thickness (N + 1) dz with 3
// significant digits, fixed or exponent form as the C runtime's general
// style chooses, a whole number keeping its decimal point.
TEST(DiffractionRecord, CaptionPrintsTheThicknessWithThreeSignificantDigits)
{
    const struct {
        double thickness, dz;
        int propagations;
        const char* text;
    } cases[] = {
        {50.0, 5.375, 9, "T=50. (eff. 53.8)"},             // 10 x 5.375 = 53.75
        {53.8, 5.38, 9, "T=53.8 (eff. 53.8)"},
        {100.0, 30.0, 3, "T=100. (eff. 120.)"},
        {999.9, 7.67918, 130, "T=1e+03 (eff. 1.01e+03)"},
        {1234.5678, 2.0, 617, "T=1.23e+03 (eff. 1.24e+03)"},  // 618 x 2 = 1236
        {20000.0, 7.67918, 2604, "T=2e+04 (eff. 2e+04)"},    // 20004.3
        {123456.7, 2.0, 61728, "T=1.23e+05 (eff. 1.23e+05)"},
        {97.625, 1.9525, 49, "T=97.6 (eff. 97.6)"},
        {0.05, 0.05, 0, "T=0.05 (eff. 0.05)"},
    };
    for (const auto& c : cases) {
        DiffractionRecord d = Grid(16, 16);
        d.name = "STO.txt";
        d.tem.accVoltage = 300000.0;
        d.thickness = c.thickness;
        d.sliceThickness = c.dz;
        d.propagations = c.propagations;
        d.MakeCaption();
        EXPECT_EQ(d.caption, std::string("STO.txt ") + c.text + " kv=300.") << c.thickness;
        // Before a run has set N only T is printed.
        d.propagations = -1;
        d.MakeCaption();
        const std::string t(c.text, std::string(c.text).find(" (eff."));
        EXPECT_EQ(d.caption, "STO.txt " + t + " kv=300.") << c.thickness;
    }
}

// The pattern's caption prints T with 3 significant digits, the image
// window's title with 6 (never the exponent form below a million), crystal
// and cluster alike.
TEST(DiffractionRecord, CaptionPrintsThreeDigitsOfTheThicknessAndTheImageTitleSix)
{
    const struct {
        double thickness;
        const char* caption;
        const char* title;
    } cases[] = {
        {0.05, "0.05", "0.05"},           {0.5, "0.5", "0.5"},
        {1.0, "1.", "1."},                {7.67918, "7.68", "7.67918"},
        {46.08, "46.1", "46.08"},         {53.7543, "53.8", "53.7543"},
        {99.96, "100.", "99.96"},         {107.509, "108.", "107.509"},
        {999.94, "1e+03", "999.94"},      {1005.97, "1.01e+03", "1005.97"},
        {3.905, "3.9", "3.905"},          {20004.3, "2e+04", "20004.3"},
        {123456.7, "1.23e+05", "123457."}, {1e6, "1e+06", "1000000."},
    };
    // The number after `label` up to the next blank.
    const auto numberAfter = [](const std::string& s, const std::string& label) {
        const std::size_t at = s.find(label);
        if (at == std::string::npos)
            return std::string("(none)");
        const std::size_t from = at + label.size();
        return s.substr(from, s.find(' ', from) - from);
    };
    for (const auto& c : cases) {
        for (const int cluster : {0, 1}) {
            DiffractionRecord d = Grid(16, 16);
            d.name = "Si.txt";
            d.name2 = cluster ? "" : " [110]";
            d.isCluster = cluster;
            d.tem.accVoltage = 200000.0;
            d.thickness = c.thickness;
            d.sliceThickness = 2.0;
            d.MakeCaption();
            const std::string title =
                ImageTitle(cluster != 0, d.name, d.name2, -500.0, c.thickness, d.sliceThickness, 200000.0);
            EXPECT_EQ(numberAfter(d.caption, " T="), c.caption) << d.caption;
            EXPECT_EQ(numberAfter(title, " T= "), c.title) << title;
        }
    }
}

// Diff(MSS) stopped while it makes its grating (or its propagator): false,
// nothing more asked, the specimen's potential as it was; the next run
// makes the pattern of a run never stopped.
TEST_F(Crystal, DiffMssStoppedBeforeItsSlicesKeepsThePotential)
{
    app.thickness = 3.5 * Specimen().dz;
    ClusterSpecimen fresh = Specimen();
    DiffractionRecord reference;
    FillDiffractionRecord(fresh, app, 0, reference);
    ASSERT_TRUE(RunDiffMss(fresh, reference, app, app.fftMethod));
    for (const int k : {0, 1}) {
        SCOPED_TRACE(k);
        ClusterSpecimen s = Specimen();
        const std::vector<float> potential = s.gratingRe, imaginary = s.gratingIm;
        DiffractionRecord d;
        FillDiffractionRecord(s, app, 0, d);
        orvane_test::StopAfter user(k);  // check point 0: the grating, 1: the propagator
        EXPECT_FALSE(RunDiffMss(s, d, app, app.fftMethod, &user));
        EXPECT_EQ(user.asked, k + 1);
        if (k == 0) {
            EXPECT_EQ(s.rebuildGrating, 1);
            EXPECT_EQ(s.gratingRe, potential);
            EXPECT_EQ(s.gratingIm, imaginary);
        }
        DiffractionRecord again;
        FillDiffractionRecord(s, app, 1, again);
        ASSERT_TRUE(RunDiffMss(s, again, app, app.fftMethod));
        EXPECT_EQ(again.waveRe, reference.waveRe);
        EXPECT_EQ(again.waveIm, reference.waveIm);
    }
    EXPECT_TRUE(Messages().Texts().empty());
}
