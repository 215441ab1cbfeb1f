/*
 * Tests the GPU device table over emulated devices: how it names entries, which are usable, how
 * removing or choosing an entry moves the selection, how work is split over the usable devices,
 * and how release and allocation failures behave. Each test first installs an EmulatedDevices set,
 * which restores the previous device setup when it goes out of scope. It then builds a table,
 * either through the Table wrapper or with explicit BuildGpuDeviceTable and ReleaseGpuDeviceTable
 * calls. The helpers read the current device and the used memory back through the runtime, so the
 * table's effects on the devices can be checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "havrel/gpu/runtime/gpu_device_table.h"
#include "tests/gpu/runtime/emulated_devices.h"

using orvane_test::Device;
using orvane_test::EmulatedDevices;

namespace {

int CurrentDevice()
{
    // Starts at -1, so a failing gpuGetDevice shows up as an impossible device rather than as
    // device 0.
    int d = -1;
    gpuGetDevice(&d);
    return d;
}

// Builds on construction and releases on destruction. Declared after the EmulatedDevices in each
// test, it is destroyed first, so the table is released while its devices still exist.
struct Table {
    explicit Table(int n) { BuildGpuDeviceTable(t, n); }
    ~Table() { ReleaseGpuDeviceTable(t); }
    GpuDeviceTable t;
};

std::size_t UsedBytes(int device)
{
    // Selects the device as a side effect, so it changes the current device; used bytes are total
    // minus free.
    gpuSetDevice(device);
    std::size_t freeBytes = 0, total = 0;
    gpuMemGetInfo(&freeBytes, &total);
    return total - freeBytes;
}

} // namespace

TEST(GpuDeviceTable, EqualNamesAreNumberedInDeviceOrder)
{
    EmulatedDevices devices({Device("A"), Device("B"), Device("A"), Device("B"), Device("A")});
    Table table(5);
    // Equal names get a running number per name in device order: A sits at devices 0, 2 and 4,
    // giving A 1, A 2 and A 3. The extra last entry stands for all GPUs. It is not usable and not
    // counted, yet plans and streams also have n+1 slots.
    EXPECT_EQ(table.t.gpuNames, (std::vector<std::string>{"A 1", "B 1", "A 2", "B 2", "A 3", " Multi GPU "}));
    EXPECT_EQ(table.t.gpuUsable, (std::vector<int32_t>{1, 1, 1, 1, 1, 0}));
    EXPECT_EQ(table.t.usableCount, 5);
    EXPECT_EQ(table.t.fftPlans.size(), 6u);
    EXPECT_EQ(table.t.gpuStreams.size(), 6u);
    EXPECT_EQ(table.t.currentGpu, 0);
    EXPECT_EQ(CurrentDevice(), 0);
}

TEST(GpuDeviceTable, UnreadablePropertiesGiveTheDummyName)
{
    EmulatedDevices devices({Device("Card", true, false), Device("Card"), Device("X", true, false)});
    Table table(3);
    // Only the unreadable devices share the dummy numbering, so devices 0 and 2 become dummy 1 and
    // 2, while "Card" occurs once and stays unnumbered.
    EXPECT_EQ(table.t.gpuNames, (std::vector<std::string>{"GPU dammy 1", "Card", "GPU dammy 2", " Multi GPU "}));
    EXPECT_EQ(table.t.usableCount, 3);  // usability is decided by selection alone
}

TEST(GpuDeviceTable, OneDeviceCannotBeRemoved)
{
    EmulatedDevices devices({Device("Only")});
    Table table(1);
    EXPECT_EQ(table.t.gpuNames, (std::vector<std::string>{"Only", " Multi GPU "}));
    // Refused, because removing the sole device would leave none usable; the name stays.
    table.t.DisableGpu(0);
    EXPECT_EQ(table.t.gpuNames[0], "Only");
    EXPECT_EQ(table.t.usableCount, 1);
}

TEST(GpuDeviceTable, RemoveTakesOutOneDevicePerPressUntilOneIsLeft)
{
    EmulatedDevices devices(3);
    Table table(3);
    GpuDeviceTable& t = table.t;
    // With three devices, index 3 is the all-GPUs entry. Later, a second press on device 1 and the
    // out-of-range indices -1 and 4 change nothing.
    t.DisableGpu(3);  // the all-GPUs entry
    EXPECT_EQ(t.usableCount, 3);
    t.DisableGpu(1);
    t.DisableGpu(1);  // twice on the same device
    EXPECT_EQ(t.usableCount, 2);
    EXPECT_EQ(t.gpuNames[1], " No use ");
    t.DisableGpu(2);
    EXPECT_EQ(t.usableCount, 1);
    t.DisableGpu(0);  // refused: the last usable device
    EXPECT_EQ(t.usableCount, 1);
    EXPECT_EQ(t.gpuUsable, (std::vector<int32_t>{1, 0, 0, 0}));
    t.DisableGpu(-1);
    t.DisableGpu(4);
    EXPECT_EQ(t.usableCount, 1);
}

TEST(GpuDeviceTable, RemovingTheSelectedDeviceMovesTheSelection)
{
    EmulatedDevices devices(3);
    Table table(3);
    GpuDeviceTable& t = table.t;
    t.ChooseGpu(2);
    EXPECT_EQ(t.currentGpu, 2);
    EXPECT_EQ(CurrentDevice(), 2);
    // Removing the selected device moves the selection to the first usable one, and the runtime's
    // current device follows.
    t.DisableGpu(2);
    EXPECT_EQ(t.currentGpu, 0);
    EXPECT_EQ(CurrentDevice(), 0);
    // OK on the removed entry keeps a usable selection.
    t.ChooseGpu(2);
    // Choosing a removed entry neither selects it nor turns on all-GPUs mode.
    EXPECT_EQ(t.currentGpu, 0);
    EXPECT_EQ(t.multiGpu, 0);
    EXPECT_EQ(t.CurrentFftPlan(), &t.fftPlans[0]);
}

TEST(GpuDeviceTable, AnUnselectableDeviceInTheMiddleLeavesAGapThatTheSplitSkips)
{
    EmulatedDevices devices({Device("A"), Device("B", false), Device("C"), Device("D")});
    Table table(4);
    GpuDeviceTable& t = table.t;
    EXPECT_EQ(t.gpuUsable, (std::vector<int32_t>{1, 0, 1, 1, 0}));
    EXPECT_EQ(t.usableCount, 3);
    // An unselectable device gets no stream and no placeholder buffers.
    EXPECT_EQ(t.gpuStreams[1], nullptr);
    EXPECT_NE(t.gpuStreams[2], nullptr);
    EXPECT_EQ(t.fftPlans[1].cosX, nullptr);
    EXPECT_NE(t.fftPlans[2].cosX, nullptr);
    EXPECT_EQ(t.UsableDevices(), (std::vector<int>{0, 2, 3}));

    // 10 items over 3 usable devices: 10 / 3 = 3 each, and the remainder of 1 goes to the last
    // device, giving counts 3, 3, 4 starting at 0, 3, 6. The unusable device 1 gets no share.
    const std::vector<GpuWorkShare> shares = SplitOverUsableDevices(t, 10);
    ASSERT_EQ(shares.size(), 3u);
    const int expected[3][3] = {{0, 0, 3}, {2, 3, 3}, {3, 6, 4}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(shares[static_cast<std::size_t>(i)].device, expected[i][0]);
        EXPECT_EQ(shares[static_cast<std::size_t>(i)].first, expected[i][1]);
        EXPECT_EQ(shares[static_cast<std::size_t>(i)].count, expected[i][2]);
    }
    // Device 0 taken out: the shares move to the devices still in use.
    t.DisableGpu(0);
    // 7 over devices 2 and 3: 3 and 4, again with the remainder on the last; the selection has
    // moved to device 2.
    const std::vector<GpuWorkShare> after = SplitOverUsableDevices(t, 7);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].device, 2);
    EXPECT_EQ(after[0].count, 3);
    EXPECT_EQ(after[1].device, 3);
    EXPECT_EQ(after[1].first, 3);
    EXPECT_EQ(after[1].count, 4);
    EXPECT_EQ(t.currentGpu, 2);
}

TEST(GpuDeviceTable, AnUnselectableFirstDeviceIsNeverTheSelection)
{
    EmulatedDevices devices({Device("A", false), Device("B")});
    Table table(2);
    // The initial selection skips the unselectable device 0.
    EXPECT_EQ(table.t.currentGpu, 1);
    EXPECT_EQ(CurrentDevice(), 1);
    // Index 2 is the all-GPUs entry here. It sets multiGpu while leaving the selected device at 1.
    table.t.ChooseGpu(2);  // all GPUs
    EXPECT_EQ(table.t.multiGpu, 1);
    EXPECT_EQ(table.t.currentGpu, 1);
}

TEST(GpuDeviceTable, ChoosingAllGpusResetsThePlansAndChoosingDeviceZeroOnlyClearsTheFlag)
{
    EmulatedDevices devices(2);
    Table table(2);
    GpuDeviceTable& t = table.t;
    // A nonzero nx fakes a built plan, so the test can see which choices reset plans.
    t.fftPlans[0].nx = t.fftPlans[1].nx = 256;  // as if a transform had built them
    t.ChooseGpu(2);
    EXPECT_EQ(t.multiGpu, 1);
    EXPECT_EQ(t.currentGpu, 0);
    EXPECT_EQ(CurrentDevice(), 0);
    EXPECT_EQ(t.fftPlans[0].nx, 0);
    EXPECT_EQ(t.fftPlans[1].nx, 0);
    EXPECT_NE(t.fftPlans[1].cosX, nullptr);  // fresh placeholders
    t.fftPlans[0].nx = 256;
    t.ChooseGpu(0);
    EXPECT_EQ(t.multiGpu, 0);
    EXPECT_EQ(t.fftPlans[0].nx, 256);
    t.ChooseGpu(1);
    EXPECT_EQ(t.currentGpu, 1);
    EXPECT_EQ(CurrentDevice(), 1);
    EXPECT_EQ(t.CurrentFftPlan(), &t.fftPlans[1]);
}

TEST(GpuDeviceTable, ShutDownReleasesEverythingOnceAndResetsTheDevices)
{
    EmulatedDevices devices(2);
    // Built and released by hand, so a second release can be checked: it frees nothing more and
    // raises no check report.
    GpuDeviceTable t;
    BuildGpuDeviceTable(t, 2);
    EXPECT_GT(UsedBytes(0), 0u);
    EXPECT_GT(UsedBytes(1), 0u);
    ReleaseGpuDeviceTable(t);
    EXPECT_TRUE(t.gpuNames.empty());
    EXPECT_TRUE(t.gpuUsable.empty());
    EXPECT_TRUE(t.fftPlans.empty());
    EXPECT_TRUE(t.gpuStreams.empty());
    EXPECT_EQ(UsedBytes(0), 0u);
    EXPECT_EQ(UsedBytes(1), 0u);
    const gpuhost::Counters before = gpuhost::GetCounters();
    ReleaseGpuDeviceTable(t);
    EXPECT_EQ(gpuhost::GetCounters().frees, before.frees);
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST(GpuDeviceTable, FreedWorkBuffersLeaveNoDanglingPointers)
{
    EmulatedDevices devices(2);
    Table table(2);
    table.t.FreeGpuWorkBuffers();
    for (int d = 0; d < 2; ++d) {
        EXPECT_EQ(table.t.fftPlans[static_cast<std::size_t>(d)].cosX, nullptr);
        EXPECT_EQ(table.t.fftPlans[static_cast<std::size_t>(d)].workRe, nullptr);
    }
    // The first call nulled the pointers, so this call has nothing to free. The buffers are then
    // recreated before the wrapper releases the table.
    table.t.FreeGpuWorkBuffers();  // nothing freed twice
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
    table.t.CreateGpuWorkBuffers();
}

TEST(GpuDeviceTable, FailedPlaceholderAllocationsAreReportedNotIgnored)
{
    gpuhost::EmulatedDevice full = Device("Full");
    // Every allocation on device 1 fails; each of its four placeholders is reported as a line, and
    // TakeProblems also empties the list.
    full.allocationFails = true;
    EmulatedDevices devices({Device("Fine"), full});
    GpuDeviceTable t;
    EXPECT_FALSE(BuildGpuDeviceTable(t, 2));
    const std::vector<std::string> lines = t.TakeProblems();
    ASSERT_EQ(lines.size(), 4u);  // cosX, cosY, tileI, workRe of device 1
    EXPECT_EQ(lines[0], "GPU device table: placeholder allocation (cosX) on device 1 failed: out of memory");
    EXPECT_TRUE(t.problems.empty());
    // The table is complete: usability is decided by selection alone.
    EXPECT_EQ(t.usableCount, 2);
    EXPECT_NE(t.fftPlans[0].cosX, nullptr);
    EXPECT_EQ(t.fftPlans[1].cosX, nullptr);
    // Recreating the records reports again; device 0 alone is fine.
    t.FreeGpuWorkBuffers();
    // Recreating the buffers meets the same failures and reports them again.
    EXPECT_FALSE(t.CreateGpuWorkBuffers());
    EXPECT_EQ(t.TakeProblems().size(), 4u);
    ReleaseGpuDeviceTable(t);

    GpuDeviceTable fine;
    EmulatedDevices one(1);
    // One working device builds with success and an empty problem list.
    EXPECT_TRUE(BuildGpuDeviceTable(fine, 1));
    EXPECT_TRUE(fine.problems.empty());
    ReleaseGpuDeviceTable(fine);
}

TEST(GpuDeviceTable, AFailedStreamCreationIsReportedAndNothingIsDestroyedForIt)
{
    gpuhost::EmulatedDevice noStream = Device("B");
    // One problem line is reported for device 1's stream. Its slot stays null, and the release
    // raises no check report for it.
    noStream.streamCreationFails = true;
    EmulatedDevices devices({Device("A"), noStream});
    GpuDeviceTable t;
    EXPECT_FALSE(BuildGpuDeviceTable(t, 2));
    EXPECT_EQ(t.TakeProblems(),
              std::vector<std::string>{"GPU device table: stream creation on device 1 failed: out of memory"});
    EXPECT_NE(t.gpuStreams[0], nullptr);
    EXPECT_EQ(t.gpuStreams[1], nullptr);
    EXPECT_EQ(t.usableCount, 2);
    ReleaseGpuDeviceTable(t);
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}
