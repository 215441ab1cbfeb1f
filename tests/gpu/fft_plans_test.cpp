/*
 * Checks the FFT plan tables, both as built by the host-side builders and as uploaded to each
 * device. For each axis a plan holds one block: cosines, sines, and the bit-reversal swap targets
 * and sources. It also holds transpose tile pairs and two work buffers. Rebuilding must touch only
 * the axis whose size changed. Unsupported sizes must be refused before anything is allocated or
 * freed. A failed allocation or upload must hand its first error code back through the optional
 * out-parameter, with a log line naming the step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "havrel/gpu/fft_plans.h"
#include "tests/gpu/runtime/emulated_devices.h"

using orvane_test::Device;
using orvane_test::EmulatedDevices;

namespace {

// Builds a device table for n devices and releases it at scope exit. Each test declares it after
// its emulated devices, so it is released while those devices still exist.
struct Table {
    explicit Table(int n) { BuildGpuDeviceTable(t, n); }
    ~Table() { ReleaseGpuDeviceTable(t); }
    GpuDeviceTable t;
};

// Selects the device before copying, because the plans of different devices live in different
// device memories.
template <class T>
std::vector<T> Download(int device, const T* p, std::size_t count)
{
    std::vector<T> out(count);
    EXPECT_EQ(gpuSetDevice(device), gpuSuccess);
    EXPECT_EQ(gpuMemcpy(out.data(), p, count * sizeof(T), gpuMemcpyDeviceToHost), gpuSuccess);
    return out;
}

// Checked mode accepts a memset of exactly the allocation on that device.
bool HoldsBytesOnDevice(int device, void* p, std::size_t bytes)
{
    // A memset larger than the allocation, or issued from a device that does not own the pointer,
    // fails under checked mode. This turns the memset into a probe of the allocation's size and
    // owner.
    gpuSetDevice(device);
    const bool ok = gpuMemset(p, 0, bytes) == gpuSuccess;
    // The reports a failed probe produces are taken here, so an empty-report check made later in
    // the test is not upset by the probe.
    gpuhost::TakeCheckReports();
    return ok;
}

} // namespace

TEST(FftPlans, SixteenPointTables)
{
    EmulatedDevices devices(1);
    Table table(1);
    // Bit reversal over 4 bits fixes the 4 palindromes 0000, 0110, 1001 and 1111. The other 12
    // indices form (16 - 4) / 2 = 6 swap pairs.
    ASSERT_TRUE(Init_Gpu_Fft_Plans(16, 16, table.t));
    const GpuFftPlan& p = table.t.fftPlans[0];
    EXPECT_EQ(p.nx, 16);
    EXPECT_EQ(p.log2Nx, 4);
    EXPECT_EQ(p.swapCountX, 6);
    const std::vector<float> block = Download(0, p.cosX, 64);
    // The block is one allocation of 64 four-byte words: cosines at 0, sines at 16, swap targets
    // as ints at 32, and swap sources at 48.
    const int* words = reinterpret_cast<const int*>(block.data());
    const int sources[6] = {1, 2, 3, 5, 7, 11};
    // Each pair is a 4-bit reversal listed once, with the smaller index as the source; for example
    // 0001 swaps with 1000, giving 1 and 8.
    const int targets[6] = {8, 4, 12, 10, 14, 13};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(words[48 + i], sources[i]);
        EXPECT_EQ(words[32 + i], targets[i]);
    }
    // The first eight twiddles are stored in the 3-bit bit-reversed order of 0..7. Entries 8..15
    // hold the cosines of 8..15 in natural order.
    const int order[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int k = 0; k < 8; ++k) {
        EXPECT_NEAR(block[static_cast<std::size_t>(k)], std::cos(2 * M_PI * order[k] / 16), 1e-6) << k;
        EXPECT_NEAR(block[static_cast<std::size_t>(16 + k)], std::sin(2 * M_PI * order[k] / 16), 1e-6) << k;
        EXPECT_NEAR(block[static_cast<std::size_t>(8 + k)], std::cos(2 * M_PI * (8 + k) / 16), 1e-6) << k;
    }
    EXPECT_EQ(p.sinX, p.cosX + 16);
    EXPECT_EQ(reinterpret_cast<float*>(p.swapToX), p.cosX + 32);
    EXPECT_EQ(reinterpret_cast<float*>(p.swapFromX), p.cosX + 48);
    // A 16-point axis is one 16 x 16 tile, so the single pair is (0, 0).
    EXPECT_EQ(p.tileCount, 1);
    EXPECT_EQ(Download(0, p.tileI, 2), (std::vector<int32_t>{0, 0}));
}

TEST(FftPlans, SwapAndTileCountsOfEverySize)
{
    const int sizes[8] = {16, 32, 64, 128, 256, 512, 1024, 2048};
    // The swap counts are (n - palindromes) / 2; for 32, 5 bits give 8 palindromes, so (32 - 8) /
    // 2 = 12.
    const int swaps[8] = {6, 12, 28, 56, 120, 240, 496, 992};
    // With t = n / 16 tiles per side, the count is the triangle t(t + 1) / 2 that includes the
    // diagonal; for 2048, t = 128 gives 8256.
    const int tiles[8] = {1, 3, 10, 36, 136, 528, 2080, 8256};
    for (int i = 0; i < 8; ++i) {
        FftAxisTables t;
        ASSERT_TRUE(BuildFftAxisTables(sizes[i], t));
        EXPECT_EQ(t.swapCount, swaps[i]) << sizes[i];
        EXPECT_EQ(1 << t.log2n, sizes[i]);
        // Every index appears at most once in the swap list, and each pair is a bit reversal.
        std::vector<int> seen(static_cast<std::size_t>(sizes[i]), 0);
        for (int k = 0; k < t.swapCount; ++k) {
            ++seen[static_cast<std::size_t>(t.swapFrom[static_cast<std::size_t>(k)])];
            ++seen[static_cast<std::size_t>(t.swapTo[static_cast<std::size_t>(k)])];
            EXPECT_LT(t.swapFrom[static_cast<std::size_t>(k)], t.swapTo[static_cast<std::size_t>(k)]);
        }
        for (int s : seen)
            EXPECT_LE(s, 1);
        EXPECT_EQ(BuildTransposeTilePairs(sizes[i]).size(), 2u * static_cast<std::size_t>(tiles[i]));
    }
    const std::vector<int32_t> pairs64 = BuildTransposeTilePairs(64);
    // The vector holds every pair's first offset, then every pair's second offset. For 64 the
    // pairs are (0,0), (16,0), (32,0), (48,0), (16,16) and so on, down to (48,48).
    const std::vector<int32_t> expected = {0, 16, 32, 48, 16, 32, 48, 32, 48, 48, 0, 0, 0, 0, 16, 16, 16, 32, 32, 48};
    EXPECT_EQ(pairs64, expected);
}

TEST(FftPlans, NonSquareSizesAndOnlyWhatChangesIsRebuilt)
{
    EmulatedDevices devices(1);
    Table table(1);
    GpuFftPlan& p = table.t.fftPlans[0];
    ASSERT_TRUE(Init_Gpu_Fft_Plans(256, 512, table.t));
    EXPECT_EQ(p.swapCountX, 120);
    EXPECT_EQ(p.swapCountY, 240);
    EXPECT_EQ(p.log2Ny, 9);
    // 136 is the tile count for 256.
    EXPECT_EQ(p.tileCount, 136);
    EXPECT_EQ(p.workIm, p.workRe + 256 * 256);
    // The work allocation holds exactly 8 x 256 x 256 bytes. workIm starts 256 x 256 floats after
    // workRe, so the two buffers share one allocation, and four bytes more is refused.
    EXPECT_TRUE(HoldsBytesOnDevice(0, p.workRe, 8u * 256 * 256));
    EXPECT_FALSE(HoldsBytesOnDevice(0, p.workRe, 8u * 256 * 256 + 4));

    // The same sizes again: nothing is allocated.
    const GpuFftPlan before = p;
    const uint64_t allocations = gpuhost::GetCounters().allocations;
    // With the same sizes, nothing is allocated and the pointers stay put.
    ASSERT_TRUE(Init_Gpu_Fft_Plans(256, 512, table.t));
    EXPECT_EQ(gpuhost::GetCounters().allocations, allocations);
    EXPECT_EQ(p.cosX, before.cosX);

    // A new ny rebuilds the Y block alone.
    ASSERT_TRUE(Init_Gpu_Fft_Plans(256, 64, table.t));
    EXPECT_EQ(p.cosX, before.cosX);
    EXPECT_EQ(p.workRe, before.workRe);
    EXPECT_EQ(p.tileI, before.tileI);
    EXPECT_EQ(p.swapCountY, 28);
    EXPECT_EQ(p.ny, 64);
    // This passes only because every probe took the reports that its failed memset produced.
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST(FftPlans, EveryDeviceHoldsTheSameTablesInItsOwnMemory)
{
    // The second argument marks device B as unusable. Its plan record must stay exactly as it was
    // before the build.
    EmulatedDevices devices({Device("A"), Device("B", false), Device("C")});
    Table table(3);
    const GpuFftPlan unusable = table.t.fftPlans[1];
    ASSERT_TRUE(Init_Gpu_Fft_Plans(64, 32, table.t));
    const GpuFftPlan& a = table.t.fftPlans[0];
    const GpuFftPlan& c = table.t.fftPlans[2];
    EXPECT_NE(a.cosX, c.cosX);
    // Device A and device C get separate allocations with identical content. 4 x 64 words is the
    // whole X block for nx = 64, and the 20 tile ints are 10 pairs times 2.
    EXPECT_EQ(Download(0, a.cosX, 4 * 64), Download(2, c.cosX, 4 * 64));
    EXPECT_EQ(Download(0, a.cosY, 4 * 32), Download(2, c.cosY, 4 * 32));
    EXPECT_EQ(Download(0, a.tileI, 20), Download(2, c.tileI, 20));
    EXPECT_TRUE(HoldsBytesOnDevice(2, c.cosX, 16 * 64));
    // The block of device C is refused when probed from device 0, which shows it lives only in
    // device C's memory.
    EXPECT_FALSE(HoldsBytesOnDevice(0, c.cosX, 16 * 64));
    EXPECT_EQ(table.t.fftPlans[1].nx, unusable.nx);
    EXPECT_EQ(table.t.fftPlans[1].cosX, unusable.cosX);
    int current = -1;
    gpuGetDevice(&current);
    // After building on several devices, the selected device is the table's current GPU again.
    EXPECT_EQ(current, table.t.currentGpu);
}

TEST(FftPlans, UnsupportedSizesAreRefusedBeforeAnythingChanges)
{
    EmulatedDevices devices(1);
    Table table(1);
    ASSERT_TRUE(Init_Gpu_Fft_Plans(128, 128, table.t));
    const GpuFftPlan before = table.t.fftPlans[0];
    const gpuhost::Counters counters = gpuhost::GetCounters();
    const int bad[][2] = {{100, 128}, {128, 4096}, {8, 8}, {0, 128}, {128, -200}, {3072, 128}};
    for (const auto& s : bad) {
        EXPECT_FALSE(Init_Gpu_Fft_Plans(s[0], s[1], table.t)) << s[0] << " x " << s[1];
        // The X-table builder alone is also given each bad dimension: the second size when the
        // first is the valid 128, otherwise the first.
        EXPECT_FALSE(Make_Fft_Tables_X(s[0] == 128 ? s[1] : s[0], table.t));
    }
    EXPECT_EQ(table.t.fftPlans[0].nx, before.nx);
    EXPECT_EQ(table.t.fftPlans[0].ny, before.ny);
    EXPECT_EQ(table.t.fftPlans[0].cosX, before.cosX);
    // No allocation and no free happened during any refusal, so the earlier plan survives intact.
    EXPECT_EQ(gpuhost::GetCounters().allocations, counters.allocations);
    EXPECT_EQ(gpuhost::GetCounters().frees, counters.frees);
}

TEST(FftPlans, OutOfDeviceMemoryIsReportedAndRebuiltLater)
{
    gpuhost::EmulatedDevice small = Device("Small");
    small.memoryBytes = 1 << 20;
    EmulatedDevices devices({small});
    Table table(1);
    // Two work buffers of 1024 x 1024 floats need 8 MiB, which the 1 MiB device lacks. The record
    // is left empty, with nx 0 and a null workRe, and a smaller plan then builds on the same
    // table.
    EXPECT_FALSE(Init_Gpu_Fft_Plans(1024, 1024, table.t));  // 8 MiB of work buffers
    EXPECT_EQ(table.t.fftPlans[0].nx, 0);
    EXPECT_EQ(table.t.fftPlans[0].workRe, nullptr);
    EXPECT_TRUE(Init_Gpu_Fft_Plans(128, 1024, table.t));
    EXPECT_EQ(table.t.fftPlans[0].nx, 128);
}

TEST(FftPlans, TheFirstFailureIsHandedBackAsItIs)
{
    {
        gpuhost::EmulatedDevice small = Device("Small");
        small.memoryBytes = 1 << 20;
        EmulatedDevices devices({small});
        Table table(1);
        gpuError_t e = gpuSuccess;
        testing::internal::CaptureStderr();
        // The out-parameter receives the code of the first failed step, and a later success resets
        // it to gpuSuccess.
        EXPECT_FALSE(Init_Gpu_Fft_Plans(1024, 1024, table.t, &e));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(e, gpuErrorMemoryAllocation);
        EXPECT_NE(log.find("FFT plans: work buffer allocation failed: out of memory"), std::string::npos) << log;
        EXPECT_TRUE(Init_Gpu_Fft_Plans(128, 128, table.t, &e));
        EXPECT_EQ(e, gpuSuccess);
        EXPECT_FALSE(Init_Gpu_Fft_Plans(100, 128, table.t, &e));
        // 100 is refused as an invalid value, not as a memory shortage.
        EXPECT_EQ(e, gpuErrorInvalidValue);
    }
    // A record whose table block was freed behind its back: the upload is
    // refused by checked mode, which is no shortage of memory.
    EmulatedDevices devices(1);
    Table table(1);
    ASSERT_TRUE(Init_Gpu_Fft_Plans(64, 64, table.t));
    GpuFftPlan& p = table.t.fftPlans[0];
    // The table block is freed while the plan still points at it, so the X rebuild uploads into
    // memory checked mode no longer counts as allocated.
    ASSERT_EQ(gpuFree(p.cosX), gpuSuccess);
    gpuError_t e = gpuSuccess;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Make_Fft_Tables_X(64, table.t, &e));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e, gpuErrorCheckedAccess);
    EXPECT_NE(log.find("FFT plans: table upload failed: access outside"), std::string::npos) << log;
    // The record's pointers into the freed block are cleared before the table is released at scope
    // exit.
    p.cosX = p.sinX = nullptr;
    p.swapToX = p.swapFromX = nullptr;
    // The access-outside report from the refused upload is taken so none is left for a later
    // Reports call.
    gpuhost::TakeCheckReports();
}
