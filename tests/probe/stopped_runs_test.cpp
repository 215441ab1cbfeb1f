// Stopped STEM runs against complete runs of what they made, the check
// points of the runs counted per unit of work, and the progress positions
// against the share of the work done; the words of a stopped result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "havrel/core/havrel_app.h"
#include "havrel/core/text_format.h"
#include "havrel/probe/cbed_runs.h"
#include "havrel/probe/probe_formation.h"
#include "havrel/probe/run_stop_note.h"
#include "havrel/probe/stem_runs.h"
#include "tests/gpu/runtime/emulated_devices.h"
#include "tests/probe/stem_run_fixtures.h"
#include "tests/support/device_table.h"
#include "tests/support/recording_message_sink.h"
#include "tests/support/stop_after.h"

using namespace orvane_test;

namespace {

using Table = orvane_test::ScopedDeviceTable;

// Counts the check points and keeps every position given; never stops.
class Counter final : public RunControl {
public:
    bool KeepRunning() override
    {
        ++calls;
        return true;
    }
    void SetPos(int pos) override { positions.push_back(pos); }
    long long calls = 0;
    std::vector<int> positions;
};

bool NeverBack(const std::vector<int>& p)
{
    return std::is_sorted(p.begin(), p.end()) && std::adjacent_find(p.begin(), p.end()) == p.end();
}

// The Sr/Ti crystal (2 species, 3 slices, both species in every slice)
// scanned on 4 x 3 points.
StemRunSettings Crystal()
{
    StemRunSettings s = StemSrTiCrystal();
    s.pointsX = 4;
    s.pointsY = 3;
    s.stepX = s.stepY = 0.9f;
    return s;
}

constexpr int kSpecies = 2, kSlices = 3, kPoints = 12;

void ExpectImagesNear(const StemRunResult& got, const StemRunResult& want, double rel)
{
    ASSERT_EQ(got.record.sliceImages1.size(), want.record.sliceImages1.size());
    for (std::size_t sl = 0; sl < want.record.sliceImages1.size(); ++sl)
        for (auto which : {&DiffractionRecord::sliceImages1, &DiffractionRecord::sliceImages2}) {
            const std::vector<float>& a = (got.record.*which)[sl];
            const std::vector<float>& b = (want.record.*which)[sl];
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t i = 0; i < b.size(); ++i)
                ASSERT_NEAR(a[i], b[i], rel * std::abs(b[i]) + 1e-12) << "slice " << sl << " point " << i;
        }
}

} // namespace

// Every unit of work has a check point: the scattering maps of every
// species (absorptive and elastic; elastic only for frozen phonons), every
// species of every slice and every slice's end, every slice of every scan
// point of every pass (a point through a thick specimen is a slow
// stretch). The position follows the share of the work done (the build by
// what it takes, and S slices per scan point): from 0, never back, 200 at
// the end; every unit of the scan moves the bar by itself, and the build
// moves it with every species' maps.
TEST(StoppedStemRuns, CheckPointsPerUnitOfWorkAndPositionsByTheWorkDone)
{
    EmulatedDevices devices(1);
    Table table(1);
    StemRunSettings s = Crystal();
    s.configurations = 3;
    ProbeParameters p = StemOptics(64, 15.0f);
    p.m_Cc = 1.2e7f;
    p.m_dE = 0.8f;
    p.m_ccSteps = 1;
    const int ccPasses = static_cast<int>(Focal_Series_Passes(p, {}).size());
    ASSERT_EQ(ccPasses, 4);
    // Check points of a build: every species' maps, every species of every
    // slice and its end.
    const long long build = kSlices * (kSpecies + 1);
    struct Case {
        const char* name;
        int kind;  // 0 plain, 1 chromatic, 2 frozen phonons
        long long atLeast;  // check points
        long long built;    // the work of the (first) build
        long long work;     // the run's work
    };
    const long long scan = static_cast<long long>(kPoints) * kSlices;
    const long long elastic = StemBuildWork(s, kSlices, false), frozen = StemBuildWork(s, kSlices, true);
    const Case cases[] = {
        {"plain", 0, 2 * kSpecies + build + scan, elastic, elastic + scan},
        {"chromatic", 1, 2 * kSpecies + build + ccPasses * scan, elastic, elastic + ccPasses * scan},
        {"frozen phonons", 2, 3 * (kSpecies + build + scan), frozen, 3 * (frozen + scan)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.work, 200);  // a position for every unit
        Counter count;
        StemRunResult r;
        const int done = c.kind == 0   ? Run_Cluster_STEM(s, p, table.t, r, &count)
                         : c.kind == 1 ? Run_Cluster_STEM_Cc(s, p, table.t, r, &count)
                                       : Run_Cluster_STEM_FrozenPhonon(s, p, table.t, r, &count);
        ASSERT_EQ(done, 1);
        EXPECT_EQ(r.aborted, 0);
        ASSERT_EQ(r.slices, kSlices);
        EXPECT_GE(count.calls, c.atLeast);
        EXPECT_TRUE(NeverBack(count.positions));
        ASSERT_FALSE(count.positions.empty());
        EXPECT_EQ(count.positions.back(), 200);
        EXPECT_EQ(count.positions.front(), 0);
        // No position of the (first) scan skipped: every unit moved the bar
        // by itself.
        for (long long j = c.built + 1; j <= c.built + scan; ++j)
            EXPECT_NE(std::find(count.positions.begin(), count.positions.end(), RunPosition(j, c.work)),
                      count.positions.end())
                << j;
        // The build moved it with every species' maps at least.
        const auto inBuild = std::count_if(count.positions.begin(), count.positions.end(),
                                           [&](int pos) { return pos > 0 && pos < RunPosition(c.built, c.work); });
        EXPECT_GE(inBuild, kSpecies);
    }
}

// A frozen-phonon STEM run stopped in the build or the scan of a later
// configuration is the complete run of the configurations before it, from
// the same generator state; stopped inside the first, its whole lines are
// those of a complete one-configuration run.
TEST(StoppedStemRuns, FrozenPhononRunsHoldTheAverageOfTheConfigurationsMade)
{
    EmulatedDevices devices(1);
    Table table(1);
    StemRunSettings s = Crystal();
    ProbeParameters p = StemOptics(64, 15.0f);
    // The work: each configuration makes its maps, builds its S slices and
    // passes them with every point.
    const long long building = StemBuildWork(s, kSlices, true);
    ASSERT_GE(building, 2);
    const long long perConfiguration = building + kPoints * kSlices, total = 4 * perConfiguration;
    ASSERT_LT(total, 200);  // a position for every unit
    struct Case {
        long long stopAt;  // units done
        int made;
        std::vector<uint8_t> rows;
    };
    const Case cases[] = {
        {2 * perConfiguration, 2, {}},                             // the second ended
        {2 * perConfiguration + 1, 2, {}},                                 // in the build of the third
        {2 * perConfiguration + building + 5 * kSlices + 1, 2, {}},        // in the sixth point of the third
        {building + 5 * kSlices + 1, 1, {1, 0, 0}},                        // in the sixth point of the first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stopAt);
        StemRunSettings whole = s;
        whole.configurations = c.made;
        StemRunResult ref, r;
        ResetXor128RandomForTests();
        ASSERT_EQ(Run_Cluster_STEM_FrozenPhonon(whole, p, table.t, ref), 1);
        StemRunSettings four = s;
        four.configurations = 4;
        StopAtWork user(c.stopAt, total);
        ResetXor128RandomForTests();
        ASSERT_EQ(Run_Cluster_STEM_FrozenPhonon(four, p, table.t, r, &user), 1);
        EXPECT_TRUE(user.stopped);
        EXPECT_EQ(user.askedAfterStop, 0);
        EXPECT_EQ(r.aborted, 1);
        EXPECT_EQ(r.passes, c.made);
        EXPECT_EQ(r.weights, std::vector<double>(static_cast<std::size_t>(c.made), 1.0 / c.made));
        EXPECT_EQ(r.record.stemRun.wholeRows, c.rows);
        if (c.rows.empty()) {
            ExpectImagesNear(r, ref, 2e-6);
            EXPECT_EQ(r.record.stemRun.stopNote, StrPrintf("Stopped: %d of 4 configurations", c.made));
        } else {
            // The whole line as the complete run has it, the others empty.
            for (std::size_t i = 0; i < r.record.stemImage1.size(); ++i)
                EXPECT_NEAR(r.record.stemImage1[i], i < 4 ? ref.record.stemImage1[i] : 0.0f,
                            2e-6 * std::abs(ref.record.stemImage1[i]));
            EXPECT_EQ(r.record.stemRun.stopNote, "Stopped: 1 of 4 configurations, line 1 of 3 scanned");
        }
        EXPECT_NE(r.record.caption.find("  [Stopped: "), std::string::npos);
    }
    // Stopped while the first configuration was built: nothing was scanned,
    // there is no result.
    StopAtWork early(1, total);
    StemRunResult none;
    StemRunSettings four = s;
    four.configurations = 4;
    EXPECT_EQ(Run_Cluster_STEM_FrozenPhonon(four, p, table.t, none, &early), 0);
    EXPECT_EQ(none.aborted, 1);
}

// A chromatic STEM run stopped in a later pass holds the passes before it:
// the weighted mean of plain runs at their defoci.
TEST(StoppedStemRuns, ChromaticRunsHoldTheWeightedMeanOfThePassesMade)
{
    EmulatedDevices devices(1);
    Table table(1);
    StemRunSettings s = Crystal();
    ProbeParameters p = StemOptics(64, 15.0f);
    p.m_Cc = 1.2e7f;
    p.m_dE = 0.8f;
    p.m_Cs = 5e6f;
    p.m_ccSteps = 1;
    const std::vector<FocalPass> passes = Focal_Series_Passes(p, {});
    ASSERT_EQ(passes.size(), 4u);
    std::vector<StemRunResult> plain(passes.size());
    for (std::size_t k = 0; k < passes.size(); ++k) {
        ProbeParameters q = p;
        q.m_df = p.m_df + passes[k].offset;
        Reduce_Aberration_Coefficients(q);
        ASSERT_EQ(Run_Cluster_STEM(s, q, table.t, plain[k]), 1);
    }
    const long long build = StemBuildWork(s, kSlices, false);
    const long long scan = static_cast<long long>(kPoints) * kSlices, total = build + 4 * scan;
    for (int made : {1, 2, 3}) {
        SCOPED_TRACE(made);
        // Stopped in the fifth point of pass `made` (dropped).
        StopAtWork user(build + made * scan + 4 * kSlices + 1, total);
        StemRunResult r;
        ASSERT_EQ(Run_Cluster_STEM_Cc(s, p, table.t, r, &user), 1);
        EXPECT_EQ(r.aborted, 1);
        EXPECT_EQ(r.passes, made);
        double held = 0.0;
        for (int k = 0; k < made; ++k)
            held += passes[static_cast<std::size_t>(k)].weight;
        StemRunResult want = plain[0];
        for (std::size_t sl = 0; sl < want.record.sliceImages1.size(); ++sl)
            for (auto which : {&DiffractionRecord::sliceImages1, &DiffractionRecord::sliceImages2})
                for (std::size_t i = 0; i < (want.record.*which)[sl].size(); ++i) {
                    double v = 0.0;
                    for (int k = 0; k < made; ++k)
                        v += passes[static_cast<std::size_t>(k)].weight *
                             (plain[static_cast<std::size_t>(k)].record.*which)[sl][i];
                    (want.record.*which)[sl][i] = static_cast<float>(v / held);
                }
        ExpectImagesNear(r, want, 1e-5);
        EXPECT_EQ(r.record.stemRun.stopNote, StrPrintf("Stopped: %d of 4 defocus passes", made));
    }
}

// A plain scan stopped on one device: its whole lines are those of a
// complete scan of these lines; the statistics are of the whole lines.
TEST(StoppedStemRuns, APlainScanKeepsItsWholeLinesAsACompleteScanHasThem)
{
    EmulatedDevices devices(1);
    Table table(1);
    StemRunSettings s = Crystal();
    ProbeParameters p = StemOptics(64, 15.0f);
    const long long build = StemBuildWork(s, kSlices, false);
    const long long total = build + static_cast<long long>(kPoints) * kSlices;
    StopAtWork user(build + 10 * kSlices, total);  // two lines and two points of the third
    StemRunResult r;
    ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, r, &user), 1);
    EXPECT_EQ(r.aborted, 1);
    EXPECT_EQ(r.record.stemRun.wholeRows, (std::vector<uint8_t>{1, 1, 0}));
    EXPECT_EQ(r.record.stemRun.stopNote, "Stopped: lines 1-2 of 3 scanned");
    // The complete scan of the first two lines.
    StemRunSettings two = s;
    two.pointsY = 2;
    StemRunResult ref;
    ASSERT_EQ(Run_Cluster_STEM(two, p, table.t, ref), 1);
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_NEAR(r.record.stemImage1[i], i < 8 ? ref.record.stemImage1[i] : 0.0f,
                    1e-6 * std::abs(r.record.stemImage1[i]) + 1e-12);
    for (int e = 0; e < 3; ++e) {
        EXPECT_NEAR(r.record.stemMax[e], ref.record.stemMax[e], 1e-6 * ref.record.stemMax[e]);
        EXPECT_NEAR(r.record.stemMin[e], ref.record.stemMin[e], 1e-6 * std::abs(ref.record.stemMin[e]) + 1e-12);
        EXPECT_NEAR(r.record.stemMean[e], ref.record.stemMean[e], 1e-6 * ref.record.stemMean[e]);
    }
    // A stop at the point that ends the scan leaves the run whole.
    StopAtWork last(total, total);
    StemRunResult full;
    ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, full, &last), 1);
    EXPECT_EQ(full.aborted, 0);
    EXPECT_TRUE(full.record.stemRun.stopNote.empty());
}

// Stops the run at the first check point that sees the position at or
// beyond `at`.
class StopAtPosition final : public RunControl {
public:
    explicit StopAtPosition(int at) : at_(at) {}
    bool KeepRunning() override { return last_ < at_; }
    void SetPos(int pos) override { last_ = pos; }

private:
    int at_;
    int last_ = -1;
};

// A scan split over two devices and stopped while the workers go: every
// line a worker finished is whole; the whole lines of each device are the
// first of its block, they are those of the complete scan, and the others
// hold nothing. Whatever lines the timing leaves whole, this holds.
TEST(StoppedStemRuns, ASplitScanKeepsTheWholeLinesOfEveryDevice)
{
    EmulatedDevices devices(2);
    Table table(2);
    StemRunSettings s = Crystal();
    s.pointsX = 24;
    s.pointsY = 48;
    s.stepX = s.stepY = 0.3f;
    ProbeParameters p = StemOptics(64, 15.0f);
    table.t.multiGpu = 1;
    StemRunResult whole;
    ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, whole), 1);
    const int X = s.pointsX, Y = s.pointsY, half = Y / 2;
    for (int at : {40, 100, 160}) {
        StopAtPosition user(at);
        StemRunResult r;
        const int done = Run_Cluster_STEM(s, p, table.t, r, &user);
        if (done == 0) {
            EXPECT_EQ(r.aborted, 1);  // no line was whole
            continue;
        }
        if (!r.aborted) {
            EXPECT_EQ(r.record.stemImage1, whole.record.stemImage1);
            continue;
        }
        const std::vector<uint8_t>& rows = r.record.stemRun.wholeRows;
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(Y));
        for (int block : {0, half}) {
            // Whole lines first, then none.
            const auto b = rows.begin() + block;
            EXPECT_TRUE(std::is_sorted(b, b + half, [](uint8_t x, uint8_t y) { return x > y; }));
        }
        for (int y = 0; y < Y; ++y)
            for (int x = 0; x < X; ++x) {
                const std::size_t i = static_cast<std::size_t>(y * X + x);
                ASSERT_EQ(r.record.stemImage1[i], rows[static_cast<std::size_t>(y)] ? whole.record.stemImage1[i] : 0.0f)
                    << y;
            }
        EXPECT_EQ(r.record.stemRun.stopNote, "Stopped: " + Scan_Lines_Text(rows));
    }
}

TEST(StoppedStemRuns, WordsOfAStoppedResult)
{
    struct Case {
        std::vector<uint8_t> rows;
        const char* text;
    };
    const Case cases[] = {
        {{1, 1, 1, 0, 0, 0, 1, 1, 0, 0}, "lines 1-3, 7-8 of 10 scanned"},
        {{0, 0, 1, 0}, "line 3 of 4 scanned"},
        {{0, 0}, "no line of 2 scanned"},
        {{1, 0, 1}, "lines 1, 3 of 3 scanned"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Scan_Lines_Text(c.rows), c.text);
    EXPECT_EQ(Stop_Note(1, 100, "configurations", {}, 0.0), "Stopped: 1 of 100 configurations");
    EXPECT_EQ(Stop_Note(1, 6, "defocus passes", {}, 21.72), "Stopped: 1 of 6 defocus passes, thickness reached 21.7 A");
    EXPECT_EQ(Stop_Note(1, 1, "", {1, 0}, 0.0), "Stopped: line 1 of 2 scanned");
    EXPECT_EQ(Caption_With_Stop_Note("Cluster: x T=10", "Stopped: 1 of 5 configurations"),
              "Cluster: x T=10  [Stopped: 1 of 5 configurations]");
    EXPECT_EQ(Caption_With_Stop_Note("Cluster: x", ""), "Cluster: x");
}

// The build is in the bar as what it takes, not as a slice: every
// species' absorptive map makes six transforms of the grid, a probe's pass
// through a slice two, so the maps alone take at least three passes of the
// scan each. A user who stops a STEM run of six species in one slice
// (scanned on 24 points, one a line) once the bar shows that share stops
// it while it still builds: no line is scanned, there is no result. Once
// the bar has passed the build and some lines, the lines scanned are kept.
TEST(StoppedStemRuns, TheBuildTakesTheBarsShareOfWhatItsMapsTake)
{
    EmulatedDevices devices(1);
    Table table(1);
    StemRunSettings s = StemBase({8.0, 8.0, 2.0}, 2.0f, 40.0f, 100.0f);
    const char* const elements[] = {"Sr", "Ti", "O", "Si", "C", "N"};
    for (int e = 0; e < 6; ++e) {
        ClusterSpecies sp = StemSpecies(elements[e], 0.5f);
        sp.positions.push_back({0.1f + 0.13f * static_cast<float>(e), 0.5f, 0.5f});
        s.species.push_back(sp);
    }
    s.pointsX = 1;
    s.pointsY = 24;
    s.stepX = s.stepY = 0.3f;
    ProbeParameters p = StemOptics(64, 15.0f);
    StemRunResult whole;
    ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, whole), 1);
    ASSERT_EQ(whole.slices, 1);
    const long long maps = 3 * static_cast<long long>(s.species.size()), scan = 24;
    // The least share of the bar the build takes.
    const int share = RunPosition(maps, maps + scan);
    ASSERT_GT(share, 10);
    {
        StopAtWork user(share - 1, 200);
        StemRunResult r;
        EXPECT_EQ(Run_Cluster_STEM(s, p, table.t, r, &user), 0);
        EXPECT_TRUE(user.stopped);
        EXPECT_EQ(r.aborted, 1);
        EXPECT_EQ(r.pointsDone, 0);
    }
    {
        StopAtWork user(190, 200);
        StemRunResult r;
        ASSERT_EQ(Run_Cluster_STEM(s, p, table.t, r, &user), 1);
        EXPECT_TRUE(user.stopped);
        EXPECT_EQ(r.aborted, 1);
        EXPECT_GT(r.pointsDone, 0);
        EXPECT_LT(r.pointsDone, 24);
    }
}
