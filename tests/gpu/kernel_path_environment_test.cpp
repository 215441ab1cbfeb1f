// The environment of the suite's kernel-path run (kernel_paths.gpu_tests):
// what it asks for holds in every test of the process, however many tests
// ran before. Skipped when the variables are not set.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "havrel/gpu/host_fast.h"
#include "havrel/gpu/host_fft.h"
#include "havrel/gpu/host_tcc.h"
#include "tests/gpu/runtime/emulated_devices.h"

TEST(KernelPathEnvironment, TheShuffleSeedAndTheFastPathSwitchesHold)
{
    orvane_test::EmulatedDevices devices(1);
    const char* seed = std::getenv("ORVANE_GPU_SHUFFLE");
    const char* fft = std::getenv("ORVANE_HOST_FFT");
    const char* tcc = std::getenv("ORVANE_HOST_TCC");
    const char* fast = std::getenv("ORVANE_HOST_FAST");
    if (!seed && !fft && !tcc && !fast)
        GTEST_SKIP() << "not the kernel-path run";
    if (seed && std::strtoul(seed, nullptr, 10) != 0) {
        EXPECT_TRUE(gpuhost::ShuffledThreads());
        EXPECT_EQ(gpuhost::ShuffleSeed(), static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)));
    }
    if (fft && std::strcmp(fft, "off") == 0) {
        EXPECT_FALSE(HostFftSelected());
    }
    if (tcc && std::strcmp(tcc, "off") == 0) {
        EXPECT_FALSE(HostTccSelected());
    }
    if (fast && std::strcmp(fast, "off") == 0) {
        EXPECT_FALSE(HostFastSelected());
    }
}
