/*
 * Checks the two-dimensional launch wrapper on one emulated device with a counting kernel. Visits
 * zeroes a device array, runs one launch over it and downloads the counts, and every count must be
 * one. The file also checks how many blocks cover a length, and that a refused launch returns
 * false and writes its configuration and error to standard error.
 */
#include <gtest/gtest.h>

#include <vector>

#include "havrel/gpu/device_array.h"
#include "havrel/gpu/kernel_launch.h"
#include "recording_message_sink.h"
#include "tests/gpu/runtime/emulated_devices.h"
#include "tests/gpu/runtime/test_kernels.h"

using orvane_test::EmulatedDevices;

namespace {

// Visits per element after one 2-D launch over an n x m array.
std::vector<unsigned> Visits(int n, int m)
{
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(m);
    DeviceArray<unsigned> visits(count);
    // The kernel only adds visits, so the counters must start at zero; an element hit twice or
    // missed then reads 2 or 0.
    EXPECT_EQ(gpuMemset(visits.get(), 0, count * sizeof(unsigned)), gpuSuccess);
    EXPECT_TRUE(Launch2D("Launch_CountVisits", gpuk::CountVisits, n, m, visits.get(), n, m));
    std::vector<unsigned> out(count);
    EXPECT_EQ(visits.Download(out.data(), count), gpuSuccess);
    return out;
}

} // namespace

TEST(KernelLaunch, ATwoDimensionalWrapperTouchesEveryElementOnce)
{
    EmulatedDevices devices(1);
    const gpuhost::Counters before = gpuhost::GetCounters();
    EXPECT_EQ(Visits(256, 256), std::vector<unsigned>(256 * 256, 1u));
    // Only the Launch2D inside Visits counts as a launch; the memset and the download do not.
    EXPECT_EQ(gpuhost::GetCounters().launches - before.launches, 1u);
    EXPECT_EQ(BlocksCovering(256), 2u);
    // Blocks are 128 wide, so 257 elements need ceil(257 / 128) = 3 blocks.
    EXPECT_EQ(BlocksCovering(257), 3u);
    EXPECT_EQ(BlocksCovering(0), 0u);
    EXPECT_EQ(BlocksCovering(-5), 0u);
    EXPECT_EQ(BlocksCovering(2147483647), 16777216u);  // the largest count, without overflow
    // Sizes that are not multiples of the block width keep their tail.
    EXPECT_EQ(Visits(200, 3), std::vector<unsigned>(200 * 3, 1u));
    EXPECT_EQ(Visits(64, 5), std::vector<unsigned>(64 * 5, 1u));
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST(KernelLaunch, ARefusedLaunchIsReturnedAndLogged)
{
    EmulatedDevices devices(1);
    DeviceArray<unsigned> visits(16);
    testing::internal::CaptureStderr();
    // A zero width makes a zero-sized grid, which the launch refuses.
    EXPECT_FALSE(Launch2D("Launch_CountVisits", gpuk::CountVisits, 0, 4, visits.get(), 0, 4));
    // A 2048-thread block through the general launcher is refused as well.
    EXPECT_FALSE(LaunchKernel("Launch_Test", gpuk::CountVisits, gpuDim3(1), gpuDim3(2048), 0, visits.get(), 16, 1));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Launch_CountVisits: launch of CountVisits on grid (0, 4, 1), block (128, 1, 1), 0 shared "
                       "bytes failed: invalid configuration argument"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Launch_Test: launch of CountVisits on grid (1, 1, 1), block (2048, 1, 1)"), std::string::npos);
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());  // wrappers show no message
}
