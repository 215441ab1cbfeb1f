// The launch of the STEM panel's runs: the memory estimate and its margin,
// the steps and their order per run kind, the watcher around the STEM runs,
// refusals that start nothing, and the free-memory figure of the device.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "havrel/core/memory_status.h"
#include "havrel/gpu/runtime/gpu_device_table.h"
#include "havrel/probe/stem_launch.h"
#include "havrel/probe/stem_runner.h"
#include "recording_message_sink.h"

using orvane_test::Messages;

namespace {

// One recorded runner call, with copies of the host's dz, "Reuse Prpt" and multi-pass values taken
// at the moment of the call; Record fills every member, and the scan members stay zero for the CBD
// runs.
struct Call {
    std::string what;
    int px = 0, py = 0;
    float sx = 0, sy = 0, inner = 0, outer = 0;
    float dz = 0;
    int reuse = -1;
    int multiPass = -1;
};

// Each Run_ method records a Call and returns `result`, so a test can make any kind of run fail;
// the fixed cluster window of 3 is what StepsPerRunKind expects to find in m_window after a
// successful launch.
class FakeRunner final : public StemRunner {
public:
    int Run_CBD() override { return Record("CBD"); }
    int Run_CBD_Cc() override { return Record("CBD Cc"); }
    int Run_CBD_Frozen_Phonon() override { return Record("CBD F.Phonon"); }
    int Run_STEM(int px, int py, float sx, float sy, float in, float out) override
    {
        return Record("STEM", px, py, sx, sy, in, out);
    }
    int Run_STEM_Cc(int px, int py, float sx, float sy, float in, float out) override
    {
        return Record("STEM Cc", px, py, sx, sy, in, out);
    }
    int Run_STEM_Frozen_Phonon(int px, int py, float sx, float sy, float in, float out) override
    {
        return Record("STEM F.Phonon", px, py, sx, sy, in, out);
    }
    int CurrentClusterWindow() const override { return 3; }

    int Record(const char* what, int px = 0, int py = 0, float sx = 0, float sy = 0, float in = 0, float out = 0);
    std::vector<Call> calls;
    // These point into the owning FakeHost so that Record sees the host's state during the run;
    // copying a FakeHost copies these pointers too, so a copy must point them at its own members
    // again.
    const StemDialogFields* fields = nullptr;
    const int* multiPass = nullptr;
    const bool* watching = nullptr;
    // Overwritten by every Record call, so it holds the watcher state seen by the last run.
    bool watchingDuringRun = false;
    int result = 1;
};

// Stands in for the panel: each hook bumps a counter or appends to `order`, and the memory hook
// returns freeBytes, so a test can check which steps ran and in what order.
struct FakeHost final : StemLaunchHost {
    StemDialogFields f;
    FakeRunner runner;
    // 8 << 30 bytes is 8 GiB.
    std::optional<uint64_t> freeBytes = uint64_t(8) << 30;
    // The grid size and cell thickness feed the memory estimate through Probe_Grid and
    // Cell_Thickness.
    int n = 256;
    double c = 20.0;
    int multiPass = -1;
    bool watching = false;
    int watcherStarts = 0, watcherEnds = 0;
    int reads = 0, shows = 0, afterCbd = 0, afterStem = 0;
    std::vector<std::pair<double, double>> stored;
    std::vector<std::string> order;

    FakeHost()
    {
        runner.fields = &f;
        runner.multiPass = &multiPass;
        runner.watching = &watching;
    }
    StemDialogFields& Fields() override { return f; }
    void Restore_Windows() override { order.push_back("restore"); }
    bool Read_Controls() override
    {
        ++reads;
        return true;
    }
    void Show_Controls() override { ++shows; }
    int Probe_Grid() const override { return n; }
    double Cell_Thickness() const override { return c; }
    std::optional<uint64_t> Free_Memory_Bytes() override
    {
        order.push_back("memory");
        return freeBytes;
    }
    void Start_Cancel_Watcher() override
    {
        order.push_back("watcher");
        ++watcherStarts;
        // The runner reads this flag through its pointer to learn whether the watcher was running
        // around the call.
        watching = true;
    }
    void Close_Calculating_Box() override
    {
        order.push_back("end watcher");
        ++watcherEnds;
        watching = false;
    }
    void Set_Multi_Pass(int flag) override { multiPass = flag; }
    void Store_Scan_Area(double x, double y) override { stored.emplace_back(x, y); }
    StemRunner& Runner() override { return runner; }
    void After_Cbd_Run() override { ++afterCbd; }
    void After_Stem_Run(StemRunKind) override { ++afterStem; }

    // Free memory that leaves exactly `margin` MB over the estimate.
    void LeaveMargin(int margin, bool stem)
    {
        // `stem` chooses whether the scan terms count in the estimate, as the STEM kinds other
        // than STEM Cc need.
        const uint64_t need = Stem_Memory_Need_Bytes(n, c, f.m_dz, stem, f.m_pixelsX, f.m_pixelsY);
        // The estimate is rounded down to whole MB, `margin` MB are added, and then 999999 bytes.
        // Free minus need then lies between margin MB and margin MB plus 999999 bytes, so a count
        // of whole MB comes out as exactly `margin`. Example: need 2500000 and margin 100 give
        // free 102999999, a difference of 100499999 bytes, which counts as 100 MB.
        freeBytes = (need / 1000000 + static_cast<uint64_t>(margin)) * 1000000 + 999999;
    }
};

int FakeRunner::Record(const char* what, int px, int py, float sx, float sy, float in, float out)
{
    // The host values are copied at call time, so the test sees what the launch set before the run
    // and not what it changed afterwards.
    Call c{what, px, py, sx, sy, in, out, fields->m_dz, fields->m_reusePrpt, *multiPass};
    calls.push_back(c);
    watchingDuringRun = *watching;
    return result;
}

// All six kinds in enum order. IsStem treats Stem and every later value as a STEM run, so it
// depends on the three STEM kinds following the three CBD kinds in StemRunKind.
const StemRunKind kAllKinds[] = {StemRunKind::Cbd,  StemRunKind::CbdCc,  StemRunKind::CbdFrozenPhonon,
                                 StemRunKind::Stem, StemRunKind::StemCc, StemRunKind::StemFrozenPhonon};
bool IsStem(StemRunKind k) { return k >= StemRunKind::Stem; }

} // namespace

TEST(StemLaunch, MemoryNeedAndMargin)
{
    // 52 n + 8 n S bytes; the STEM estimate adds 4 n S + 8 S px py.
    const uint64_t n = 512 * 512, s = 200;  // c = 100 A at dz = 0.5 A
    // Worked: 52 × 262144 = 13631488, plus 8 × 262144 × 200 = 419430400, gives 433061888 bytes.
    // The STEM line adds 209715200 and 8 × 200 × 40 × 30 = 1920000 on top.
    EXPECT_EQ(Stem_Memory_Need_Bytes(512, 100.0, 0.5f, false, 40, 30), 52 * n + 8 * n * s);
    EXPECT_EQ(Stem_Memory_Need_Bytes(512, 100.0, 0.5f, true, 40, 30), 52 * n + 12 * n * s + 8 * s * 40 * 30);
    // S is truncated: 100 / 0.3 = 333.3 slices count as 333.
    EXPECT_EQ(Stem_Memory_Need_Bytes(512, 100.0, 0.3f, false, 0, 0), 52 * n + 8 * n * 333);
    // Beyond 32 bits without wrapping.
    const uint64_t big = 2048ull * 2048;
    // Here 12 n S alone is about 1.0e12 bytes, so any 32-bit step in the estimate would show up.
    EXPECT_EQ(Stem_Memory_Need_Bytes(2048, 10000.0, 0.5f, true, 2048, 2048),
              52 * big + 12 * big * 20000 + 8ull * 20000 * 2048 * 2048);
    // With dz = 0 the slice count is zero and only the 52 n term is left, with no division error.
    EXPECT_EQ(Stem_Memory_Need_Bytes(256, 10.0, 0.0f, true, 4, 4), 52ull * 256 * 256);

    // Both results match the difference in bytes divided by 1000000 and truncated: 1999000000
    // gives 1999, and -100000000 gives -100.
    EXPECT_EQ(Stem_Memory_Margin_Mb(1999999999, 999999), 1999);
    EXPECT_EQ(Stem_Memory_Margin_Mb(100000000, 200000000), -100);
    // A need far beyond the free memory stays negative.
    EXPECT_LT(Stem_Memory_Margin_Mb(0, uint64_t(1) << 62), -1000000);
}

TEST(StemLaunch, AMarginOfExactly100MbRunsAnd99Refuses)
{
    for (StemRunKind kind : kAllKinds) {
        // STEM Cc is checked with the CBD estimate (see StemCcChecksWithTheCbdEstimate), so only
        // these two kinds get the scan terms in the free-memory setup.
        const bool scanTerms = kind == StemRunKind::Stem || kind == StemRunKind::StemFrozenPhonon;
        FakeHost run;
        run.LeaveMargin(100, scanTerms);
        // The message sink is shared by all tests. Clearing it here leaves only this launch's
        // texts, and the successful launch must add none before the refused one is checked.
        Messages().Clear();
        EXPECT_EQ(Launch_Stem_Run(kind, run), 1);
        EXPECT_TRUE(Messages().Texts().empty());
        EXPECT_EQ(run.runner.calls.size(), 1u);

        FakeHost refused;
        refused.LeaveMargin(99, scanTerms);
        EXPECT_EQ(Launch_Stem_Run(kind, refused), 0);
        // A refusal for lack of memory starts nothing: no run, no watcher and no stored scan area.
        EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"GPU memory over flow!!"});
        EXPECT_TRUE(refused.runner.calls.empty());
        EXPECT_EQ(refused.watcherStarts, 0);
        EXPECT_TRUE(refused.stored.empty());
    }
}

TEST(StemLaunch, StemCcChecksWithTheCbdEstimate)
{
    FakeHost stem;
    stem.f.m_pixelsX = stem.f.m_pixelsY = 2000;  // 8 S px py = 640 MB over the CBD estimate
    // 150 MB over the CBD estimate is enough for STEM Cc, but not once the 640 MB scan term is
    // added, so STEM and STEM F.Phonon refuse.
    stem.LeaveMargin(150, false);
    FakeHost stemCc = stem;
    // The copy still points at `stem`'s members, so each copy is pointed at its own.
    stemCc.runner.fields = &stemCc.f;
    stemCc.runner.multiPass = &stemCc.multiPass;
    stemCc.runner.watching = &stemCc.watching;
    FakeHost stemFp = stemCc;
    stemFp.runner.fields = &stemFp.f;
    stemFp.runner.multiPass = &stemFp.multiPass;
    stemFp.runner.watching = &stemFp.watching;
    EXPECT_EQ(Launch_Stem_Run(StemRunKind::Stem, stem), 0);
    EXPECT_EQ(Launch_Stem_Run(StemRunKind::StemFrozenPhonon, stemFp), 0);
    EXPECT_EQ(Launch_Stem_Run(StemRunKind::StemCc, stemCc), 1);
}

TEST(StemLaunch, NoUsableDeviceStartsNothing)
{
    FakeHost h;
    // No free-memory figure means no usable device, and every kind refuses with this message
    // before any other step.
    h.freeBytes = std::nullopt;
    for (StemRunKind kind : kAllKinds) {
        Messages().Clear();
        EXPECT_EQ(Launch_Stem_Run(kind, h), 0);
        EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"Not Found CUDA Device."});
    }
    EXPECT_TRUE(h.runner.calls.empty());
    EXPECT_EQ(h.watcherStarts, 0);

    GpuDeviceTable none;
    EXPECT_FALSE(Launch_Free_Memory(none).has_value());
    GpuDeviceTable removed;
    // One device counted but none marked usable still yields no figure.
    removed.deviceCount = 1;
    removed.gpuUsable = {0, 0};
    EXPECT_FALSE(Launch_Free_Memory(removed).has_value());
}

TEST(StemLaunch, HostBackendFreeMemoryIsTheMachinesAvailableMemory)
{
    // Only the host backend is checked here, where the figure is the machine's own available
    // memory.
    ASSERT_FALSE(gpuUsingCudaBackend());
    GpuDeviceTable t;
    t.deviceCount = 1;
    t.usableCount = 1;
    t.gpuUsable = {1, 0};
    const std::optional<uint64_t> free = Launch_Free_Memory(t);
    ASSERT_TRUE(free.has_value());
    const long long available = ReadAvailableMemory();
    ASSERT_GT(available, 0);
    // Both read /proc/meminfo a moment apart.
    EXPECT_NEAR(static_cast<double>(*free), static_cast<double>(available), 0.2 * static_cast<double>(available));
}

TEST(StemLaunch, StepsPerRunKind)
{
    struct Expect {
        StemRunKind kind;
        const char* run;
        int multiPass;
        float dz;        // for an entered 0.05 A
        int reuseAtRun;  // with "Reuse Prpt" set before
        int reuseAfter;
    };
    // For an entered 0.05 A, the CBD runs and plain STEM raise dz to 0.1 while STEM Cc and STEM
    // F.Phonon keep it. Plain STEM also clears "Reuse Prpt" before running, and only the CBD Cc,
    // CBD F.Phonon and STEM F.Phonon runs set multi-pass to 1.
    const Expect cases[] = {
        {StemRunKind::Cbd, "CBD", 0, 0.1f, 1, 1},
        {StemRunKind::CbdCc, "CBD Cc", 1, 0.1f, 1, 1},
        {StemRunKind::CbdFrozenPhonon, "CBD F.Phonon", 1, 0.1f, 1, 1},
        {StemRunKind::Stem, "STEM", 0, 0.1f, 0, 0},
        {StemRunKind::StemCc, "STEM Cc", 0, 0.05f, 1, 1},
        {StemRunKind::StemFrozenPhonon, "STEM F.Phonon", 1, 0.05f, 1, 1},
    };
    for (const Expect& e : cases) {
        FakeHost h;
        h.f.m_dz = 0.05f;
        // Starting values that the launch should overwrite: reuse on, page kind 2 and window -1.
        h.f.m_reusePrpt = 1;
        h.f.m_pageKind = 2;
        h.f.m_window = -1;
        ASSERT_EQ(Launch_Stem_Run(e.kind, h), 1) << e.run;
        ASSERT_EQ(h.runner.calls.size(), 1u);
        const Call& c = h.runner.calls[0];
        EXPECT_EQ(c.what, e.run);
        EXPECT_EQ(c.multiPass, e.multiPass) << e.run;
        EXPECT_EQ(c.dz, e.dz) << e.run;
        EXPECT_EQ(h.f.m_dz, e.dz) << e.run;
        EXPECT_EQ(c.reuse, e.reuseAtRun) << e.run;
        EXPECT_EQ(h.f.m_reusePrpt, e.reuseAfter) << e.run;
        // The window comes from the runner's CurrentClusterWindow, which returns 3.
        EXPECT_EQ(h.f.m_window, 3);
        // After a successful launch, page kind 5 marks a STEM result and 0 a CBD one.
        EXPECT_EQ(h.f.m_pageKind, IsStem(e.kind) ? 5 : 0);
        EXPECT_EQ(h.afterCbd, IsStem(e.kind) ? 0 : 1);
        EXPECT_EQ(h.afterStem, IsStem(e.kind) ? 1 : 0);
        // The watcher runs around the STEM runs only, and ends with them.
        EXPECT_EQ(h.runner.watchingDuringRun, IsStem(e.kind)) << e.run;
        EXPECT_EQ(h.watcherStarts, IsStem(e.kind) ? 1 : 0);
        EXPECT_EQ(h.watcherEnds, h.watcherStarts);
        ASSERT_FALSE(h.order.empty());
        // Windows are restored first, then memory is checked; the watcher only starts after both.
        EXPECT_EQ(h.order[0], "restore");
        EXPECT_EQ(h.order[1], "memory");  // the memory check comes before the watcher
    }
}

TEST(StemLaunch, StemRunsReceiveTheScanAndStoreTheArea)
{
    FakeHost h;
    h.f.m_scanAreaX = 4.0;
    h.f.m_scanAreaY = 6.0;
    h.f.m_pixelsX = 40;
    h.f.m_pixelsY = 20;
    h.f.m_inner = 60.0f;
    h.f.m_outer = 150.0f;
    ASSERT_EQ(Launch_Stem_Run(StemRunKind::StemFrozenPhonon, h), 1);
    const Call& c = h.runner.calls[0];
    EXPECT_EQ(c.px, 40);
    EXPECT_EQ(c.py, 20);
    // Each scan step is the area over the number of points: 4 / 40 = 0.1 and 6 / 20 = 0.3.
    EXPECT_EQ(c.sx, 0.1f);
    EXPECT_EQ(c.sy, 0.3f);
    EXPECT_EQ(c.inner, 60.0f);
    EXPECT_EQ(c.outer, 150.0f);
    ASSERT_EQ(h.stored.size(), 1u);
    // The stored area is the entered one, not the step.
    EXPECT_EQ(h.stored[0], std::make_pair(4.0, 6.0));
    // CBD runs leave the stored scan area alone.
    FakeHost cbd;
    Launch_Stem_Run(StemRunKind::Cbd, cbd);
    EXPECT_TRUE(cbd.stored.empty());
}

TEST(StemLaunch, ZeroScanPointsAreRefusedBeforeTheAreaIsDivided)
{
    for (StemRunKind kind : {StemRunKind::Stem, StemRunKind::StemCc, StemRunKind::StemFrozenPhonon}) {
        FakeHost h;
        // Zero points along x would divide the scan area by zero. The launch refuses with
        // kNoScanPointsMessage before any run or stored area.
        h.f.m_pixelsX = 0;
        Messages().Clear();
        EXPECT_EQ(Launch_Stem_Run(kind, h), 0);
        EXPECT_EQ(Messages().Texts(), std::vector<std::string>{kNoScanPointsMessage});
        EXPECT_TRUE(h.runner.calls.empty());
        EXPECT_TRUE(h.stored.empty());
        // This holds whether or not the watcher was started before the refusal.
        EXPECT_EQ(h.watcherEnds, h.watcherStarts);  // no watcher left running
    }
}

TEST(StemLaunch, ARefusedRunShowsTheFieldsAndEndsTheWatcher)
{
    for (StemRunKind kind : kAllKinds) {
        FakeHost h;
        // A runner result of 0 makes every run refuse.
        h.runner.result = 0;
        h.f.m_reusePrpt = 1;
        h.f.m_window = 7;
        EXPECT_EQ(Launch_Stem_Run(kind, h), 0);
        // The cluster window keeps its value because it is only updated after a successful run,
        // and neither after-run hook is called.
        EXPECT_EQ(h.f.m_window, 7);
        EXPECT_EQ(h.afterCbd + h.afterStem, 0);
        EXPECT_GE(h.shows, 1);
        EXPECT_EQ(h.watcherEnds, h.watcherStarts);
        // Only the plain STEM run clears "Reuse Prpt" before it starts.
        EXPECT_EQ(h.f.m_reusePrpt, kind == StemRunKind::Stem ? 0 : 1);
    }
}

TEST(StemLaunch, TheRefusingRunnerSaysSoAndRunsNothing)
{
    FakeHost h;
    StemRunner& refusing = StemRunner::Refusing();
    Messages().Clear();
    // The refusing runner returns 0 and posts kStemRunsNotReady once for each call.
    EXPECT_EQ(refusing.Run_STEM(4, 4, 0.1f, 0.1f, 60, 150), 0);
    EXPECT_EQ(refusing.Run_CBD(), 0);
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{kStemRunsNotReady, kStemRunsNotReady}));
}
