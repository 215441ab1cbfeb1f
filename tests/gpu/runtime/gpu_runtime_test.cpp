/*
 * Exercises the gpu* runtime API against emulated devices. Each test first builds an
 * EmulatedDevices fixture from a device count or a list of device descriptions. It then drives
 * allocation, copies, kernel launches, constant symbols, streams, peer access and reset, checking
 * return codes, per-device free memory and the checked-mode reports returned by
 * gpuhost::TakeCheckReports. Thread-order and thread-count modes set through gpuhost persist for
 * the rest of a test, and the fixture gives back the modes it found. The current device is per
 * calling thread and is changed by FreeBytes, so tests select the device again after using it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "havrel/gpu/runtime/gpu_backend.h"
#include "havrel/gpu/runtime/gpu_kernel.h"
#include "havrel/gpu/runtime/gpu_runtime.h"
#include "tests/gpu/runtime/emulated_devices.h"
#include "tests/gpu/runtime/test_kernels.h"

using orvane_test::EmulatedDevices;

namespace {

// 2^20 = 1,048,576 bytes.
constexpr std::size_t kMiB = std::size_t(1) << 20;

// Leaves `device` selected as the current device, so callers must select their device again before
// device-specific calls that follow.
std::size_t FreeBytes(int device)
{
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function returning a value; on
    // failure the test continues and returns whatever free count was read.
    EXPECT_EQ(gpuSetDevice(device), gpuSuccess);
    std::size_t freeBytes = 0, total = 0;
    EXPECT_EQ(gpuMemGetInfo(&freeBytes, &total), gpuSuccess);
    return freeBytes;
}

// Returns true on the first report containing `text` and does not look at the reports after it.
bool ReportMentions(const std::string& text)
{
    for (const std::string& r : gpuhost::TakeCheckReports())
        if (r.find(text) != std::string::npos)
            return true;
    return false;
}

// Runs BlockSum512 as one block of 512 threads on the current device, with no dynamic shared
// memory, and returns the single float it writes. The result starts at -1 so that a failed copy
// back does not look like a sum. Both buffers are freed before returning, even when a check
// failed.
float BlockSum(const std::vector<float>& in)
{
    float *dIn = nullptr, *dOut = nullptr;
    EXPECT_EQ(gpuMalloc(&dIn, in.size() * sizeof(float)), gpuSuccess);
    EXPECT_EQ(gpuMalloc(&dOut, sizeof(float)), gpuSuccess);
    EXPECT_EQ(gpuMemcpy(dIn, in.data(), in.size() * sizeof(float), gpuMemcpyHostToDevice), gpuSuccess);
    EXPECT_EQ(gpuLaunch(gpuk::BlockSum512, gpuDim3(1), gpuDim3(512), 0, dIn, dOut), gpuSuccess);
    float out = -1.0f;
    EXPECT_EQ(gpuMemcpy(&out, dOut, sizeof(float), gpuMemcpyDeviceToHost), gpuSuccess);
    gpuFree(dIn);
    gpuFree(dOut);
    return out;
}

} // namespace

// Uses three devices so that accounting on device 1 can be shown to leave device 0 untouched.
TEST(GpuRuntime, MemoryOfOneDeviceRoundTripsAndIsAccountedToThatDevice)
{
    EmulatedDevices devices(3);
    const std::size_t free0 = FreeBytes(0);
    const std::size_t free1 = FreeBytes(1);

    std::vector<unsigned char> data(kMiB);
    // A fixed seed gives the same 1 MiB of bytes on every run.
    std::mt19937 rng(7);
    for (auto& b : data)
        b = static_cast<unsigned char>(rng());
    ASSERT_EQ(gpuSetDevice(1), gpuSuccess);
    void* d = nullptr;
    ASSERT_EQ(gpuMalloc(&d, data.size()), gpuSuccess);
    ASSERT_EQ(gpuMemcpy(d, data.data(), data.size(), gpuMemcpyHostToDevice), gpuSuccess);
    std::vector<unsigned char> back(data.size());
    ASSERT_EQ(gpuMemcpy(back.data(), d, back.size(), gpuMemcpyDeviceToHost), gpuSuccess);
    EXPECT_EQ(back, data);

    EXPECT_GE(free1 - FreeBytes(1), kMiB);
    EXPECT_EQ(FreeBytes(0), free0);
    // FreeBytes(0) just made device 0 current, so device 1 is selected again before its pointer is
    // freed.
    ASSERT_EQ(gpuSetDevice(1), gpuSuccess);
    EXPECT_EQ(gpuFree(d), gpuSuccess);
    EXPECT_EQ(FreeBytes(1), free1);
    // None of these valid calls may have produced a checked-mode report.
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

// Both allocations are 256 floats, that is 1024 bytes each, and device 0 is current for all the
// checks below.
TEST(GpuRuntime, CheckedModeReportsPointersOfTheWrongDeviceAndOutOfRange)
{
    EmulatedDevices devices(2);
    ASSERT_EQ(gpuSetDevice(1), gpuSuccess);
    float* onDevice1 = nullptr;
    ASSERT_EQ(gpuMalloc(&onDevice1, 256 * sizeof(float)), gpuSuccess);
    ASSERT_EQ(gpuSetDevice(0), gpuSuccess);
    float* onDevice0 = nullptr;
    ASSERT_EQ(gpuMalloc(&onDevice0, 256 * sizeof(float)), gpuSuccess);
    std::vector<float> host(256, 1.0f);

    // A host-device copy with another device's pointer.
    EXPECT_EQ(gpuMemcpy(onDevice1, host.data(), 1024, gpuMemcpyHostToDevice), gpuErrorCheckedAccess);
    // The copy above targets device 1's pointer while device 0 is current, and the report names
    // the device the pointer belongs to.
    EXPECT_TRUE(ReportMentions("lies on device 1"));
    // Past the end of an allocation.
    EXPECT_EQ(gpuMemcpy(host.data(), onDevice0 + 200, 1024, gpuMemcpyDeviceToHost), gpuErrorCheckedAccess);
    // Starting 200 floats in leaves 56 floats (224 bytes) of the allocation, but the copy asks for
    // 1024 bytes.
    EXPECT_TRUE(ReportMentions("runs past the end"));
    // A host pointer where device memory is expected, and the direction swapped.
    EXPECT_EQ(gpuMemset(host.data(), 0, 16), gpuErrorCheckedAccess);
    // The destination is device memory and the source is host memory, the opposite of what
    // gpuMemcpyDeviceToHost says.
    EXPECT_EQ(gpuMemcpy(onDevice0, host.data(), 16, gpuMemcpyDeviceToHost), gpuErrorCheckedAccess);
    // A kernel argument of another device.
    EXPECT_EQ(gpuLaunch(gpuk::AddOne, gpuDim3(1), gpuDim3(1), 0, onDevice1), gpuErrorCheckedAccess);
    // The report for a bad kernel argument names the kernel.
    EXPECT_TRUE(ReportMentions("AddOne"));
    // Freeing what is not an allocation.
    EXPECT_EQ(gpuFree(onDevice0 + 1), gpuErrorCheckedAccess);
    // Takes the reports left by the failing calls whose messages were not checked.
    gpuhost::TakeCheckReports();

    // Device-to-device copies may join two devices (one address space).
    EXPECT_EQ(gpuMemcpy(onDevice0, host.data(), 1024, gpuMemcpyHostToDevice), gpuSuccess);
    // A device-to-device copy from a device 0 pointer to a device 1 pointer is accepted even with
    // device 0 current.
    EXPECT_EQ(gpuMemcpy(onDevice1, onDevice0, 1024, gpuMemcpyDeviceToDevice), gpuSuccess);
    // The arguments are destination, its device, source, its device, then bytes. Here both device
    // indices are right.
    EXPECT_EQ(gpuMemcpyPeer(onDevice0, 0, onDevice1, 1, 1024), gpuSuccess);
    // Here onDevice0 is claimed to be on device 1, so the call is refused.
    EXPECT_EQ(gpuMemcpyPeer(onDevice0, 1, onDevice1, 1, 1024), gpuErrorCheckedAccess);
    gpuFree(onDevice0);
    gpuFree(onDevice1);
}

// The sum of 0 through 511 is 511·512/2 = 130816. It and every partial sum are integers below
// 2^24, so the float result must be exact in every mode. The check is repeated in order, with
// shuffled threads (seed 12345), and then shuffled with a single host thread.
TEST(GpuRuntime, BlockReductionWithBarriersIsExact)
{
    EmulatedDevices devices(1);
    std::vector<float> in(512);
    std::iota(in.begin(), in.end(), 0.0f);
    EXPECT_EQ(BlockSum(in), 130816.0f);
    gpuhost::SetShuffledThreads(true, 12345);
    EXPECT_EQ(BlockSum(in), 130816.0f);
    gpuhost::SetHostThreads(1);
    EXPECT_EQ(BlockSum(in), 130816.0f);
}

// 1000 blocks of 1000 threads each launch AddOne on one cell, and the test expects a total of
// 1.0e6. That value is exactly representable in float, so any lost atomic add shows as a mismatch.
TEST(GpuRuntime, AtomicFloatAddsFromEveryBlockAreAllCounted)
{
    EmulatedDevices devices(1);
    for (bool shuffled : {false, true}) {
        gpuhost::SetShuffledThreads(shuffled, 99);
        float* cell = nullptr;
        ASSERT_EQ(gpuMalloc(&cell, sizeof(float)), gpuSuccess);
        // All-zero bytes are 0.0f. A fresh cell is allocated and cleared on each pass, so the
        // in-order and shuffled passes do not add up.
        ASSERT_EQ(gpuMemset(cell, 0, sizeof(float)), gpuSuccess);
        ASSERT_EQ(gpuLaunch(gpuk::AddOne, gpuDim3(1000), gpuDim3(1000), 0, cell), gpuSuccess);
        float total = 0.0f;
        ASSERT_EQ(gpuMemcpy(&total, cell, sizeof(float), gpuMemcpyDeviceToHost), gpuSuccess);
        EXPECT_EQ(total, 1.0e6f) << "shuffled " << shuffled;
        gpuFree(cell);
    }
}

// cells[0] starts at 0 for the atomic maximum and cells[1] at 0xffffffff for the minimum. With 300
// blocks of 256 threads the largest global index is 76800 − 1 = 76799.
TEST(GpuRuntime, AtomicMaximumAndMinimum)
{
    EmulatedDevices devices(1);
    gpuhost::SetShuffledThreads(true, 8);
    unsigned* cells = nullptr;
    ASSERT_EQ(gpuMalloc(&cells, 2 * sizeof(unsigned)), gpuSuccess);
    const unsigned start[2] = {0u, 0xffffffffu};
    ASSERT_EQ(gpuMemcpy(cells, start, sizeof start, gpuMemcpyHostToDevice), gpuSuccess);
    ASSERT_EQ(gpuLaunch(gpuk::ExtremeIndices, gpuDim3(300), gpuDim3(256), 0, cells), gpuSuccess);
    unsigned back[2] = {};
    ASSERT_EQ(gpuMemcpy(back, cells, sizeof back, gpuMemcpyDeviceToHost), gpuSuccess);
    EXPECT_EQ(back[0], 300u * 256u - 1u);
    EXPECT_EQ(back[1], 10u);
    gpuFree(cells);
}

// Writes a different four-float c_values to each device, then reads both back through a kernel and
// through gpuMemcpyFromSymbol.
TEST(GpuRuntime, ConstantMemoryIsPerDevice)
{
    EmulatedDevices devices(2);
    const float values[2][4] = {{1, 2, 3, 4}, {-5, 6.5f, 7, 1e9f}};
    for (int d = 0; d < 2; ++d) {
        ASSERT_EQ(gpuSetDevice(d), gpuSuccess);
        ASSERT_EQ(gpuMemcpyToSymbol(gpuk::c_values, values[d], sizeof values[d]), gpuSuccess);
    }
    for (bool shuffled : {false, true}) {
        gpuhost::SetShuffledThreads(shuffled, 3);
        // Devices are read in the reverse of the order they were written, so device 1 does not
        // simply see the last values written.
        for (int d = 1; d >= 0; --d) {
            ASSERT_EQ(gpuSetDevice(d), gpuSuccess);
            float* out = nullptr;
            ASSERT_EQ(gpuMalloc(&out, sizeof values[d]), gpuSuccess);
            ASSERT_EQ(gpuLaunch(gpuk::ReadConstants, gpuDim3(1), gpuDim3(4), 0, out), gpuSuccess);
            float back[4] = {};
            ASSERT_EQ(gpuMemcpy(back, out, sizeof back, gpuMemcpyDeviceToHost), gpuSuccess);
            EXPECT_EQ(std::memcmp(back, values[d], sizeof back), 0) << "device " << d;
            float fromSymbol[4] = {};
            ASSERT_EQ(gpuMemcpyFromSymbol(fromSymbol, gpuk::c_values, sizeof fromSymbol), gpuSuccess);
            // sizeof back equals sizeof fromSymbol (16 bytes), so the whole array is compared.
            EXPECT_EQ(std::memcmp(fromSymbol, values[d], sizeof back), 0);
            gpuFree(out);
        }
    }
    // Past the symbol's end.
    EXPECT_EQ(gpuMemcpyToSymbol(gpuk::c_values, values[0], sizeof values[0], 4), gpuErrorInvalidValue);
    // A reset clears the device's constant memory.
    ASSERT_EQ(gpuSetDevice(1), gpuSuccess);
    // Resets only the current device, device 1.
    ASSERT_EQ(gpuDeviceReset(), gpuSuccess);
    // Starts at nonzero values so the zeros checked below must come from the copy.
    float after[4] = {1, 1, 1, 1};
    ASSERT_EQ(gpuMemcpyFromSymbol(after, gpuk::c_values, sizeof after), gpuSuccess);
    EXPECT_EQ(after[0], 0.0f);
    EXPECT_EQ(after[3], 0.0f);
}

// Data 1..1024 goes through RacyShift with one block of 1024 threads. In order, each element takes
// its successor's value before that successor is overwritten. The shuffled order (seed 77) is
// expected to break this dependency.
TEST(GpuRuntime, ShuffledThreadOrderExposesADependencyInsideAPhase)
{
    EmulatedDevices devices(1);
    auto run = [] {
        std::vector<float> data(1024);
        std::iota(data.begin(), data.end(), 1.0f);
        float* d = nullptr;
        EXPECT_EQ(gpuMalloc(&d, data.size() * sizeof(float)), gpuSuccess);
        EXPECT_EQ(gpuMemcpy(d, data.data(), data.size() * sizeof(float), gpuMemcpyHostToDevice), gpuSuccess);
        EXPECT_EQ(gpuLaunch(gpuk::RacyShift, gpuDim3(1), gpuDim3(1024), 0, d, 1024), gpuSuccess);
        EXPECT_EQ(gpuMemcpy(data.data(), d, data.size() * sizeof(float), gpuMemcpyDeviceToHost), gpuSuccess);
        gpuFree(d);
        return data;
    };
    std::vector<float> shifted(1024, 0.0f);
    // Fills the first 1023 slots with 2..1024 and leaves the last slot at 0.
    std::iota(shifted.begin(), shifted.end() - 1, 2.0f);
    gpuhost::SetShuffledThreads(false);  // in order, whatever ORVANE_GPU_SHUFFLE says
    EXPECT_EQ(run(), shifted);
    gpuhost::SetShuffledThreads(true, 77);
    // Shows only that this seed gives an order where some thread writes before its neighbour
    // reads; another seed might not differ.
    EXPECT_NE(run(), shifted);
}

// A 16×16 block with 256 floats (1024 bytes) of dynamic shared memory. The check expects out[y·16
// + x] = 100·y + x, for example out[35] = 100·2 + 3 = 203.
TEST(GpuRuntime, TwoDimensionalBlocksAndDynamicSharedMemory)
{
    EmulatedDevices devices(1);
    gpuhost::SetShuffledThreads(true, 5);
    float* out = nullptr;
    ASSERT_EQ(gpuMalloc(&out, 256 * sizeof(float)), gpuSuccess);
    ASSERT_EQ(gpuLaunch(gpuk::Block2D, gpuDim3(1), gpuDim3(16, 16), 256 * sizeof(float), out), gpuSuccess);
    std::vector<float> back(256);
    ASSERT_EQ(gpuMemcpy(back.data(), out, 256 * sizeof(float), gpuMemcpyDeviceToHost), gpuSuccess);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(back[static_cast<std::size_t>(y * 16 + x)], 100.0f * y + x);
    gpuFree(out);
}

TEST(GpuRuntime, LaunchErrorsAreReturned)
{
    EmulatedDevices devices({orvane_test::Device("A"), orvane_test::Device("B", false)});
    float* cell = nullptr;
    ASSERT_EQ(gpuMalloc(&cell, sizeof(float)), gpuSuccess);
    struct Case {
        gpuDim3 grid, block;
        std::size_t shared;
        gpuError_t expected;
    };
    const Case cases[] = {
        {gpuDim3(1), gpuDim3(1024), 0, gpuSuccess},
        {gpuDim3(1), gpuDim3(1025), 0, gpuErrorInvalidConfiguration},
        {gpuDim3(1), gpuDim3(32, 32), 0, gpuSuccess},
        {gpuDim3(1), gpuDim3(64, 17), 0, gpuErrorInvalidConfiguration},
        {gpuDim3(1), gpuDim3(1, 1, 65), 0, gpuErrorInvalidConfiguration},
        {gpuDim3(0), gpuDim3(128), 0, gpuErrorInvalidConfiguration},
        {gpuDim3(4, 0), gpuDim3(128), 0, gpuErrorInvalidConfiguration},
        {gpuDim3(1), gpuDim3(0), 0, gpuErrorInvalidConfiguration},
        {gpuDim3(1), gpuDim3(32), 48 * 1024, gpuSuccess},
        {gpuDim3(1), gpuDim3(32), 48 * 1024 + 1, gpuErrorLaunchOutOfResources},
    };
    // Each case prints grid x,y, block x,y,z and the shared bytes on failure. The cases show the
    // limits: threads per block counted as the product, so 32×32 = 1024 passes and 64×17 = 1088
    // fails; block z above 64 fails; any zero grid or block dimension fails; dynamic shared memory
    // above 48 KiB fails.
    for (const Case& c : cases)
        EXPECT_EQ(gpuLaunch(gpuk::AddOne, c.grid, c.block, c.shared, cell), c.expected)
            << c.grid.x << "x" << c.grid.y << " / " << c.block.x << "x" << c.block.y << "x" << c.block.z << " / "
            << c.shared;
    // The calling thread's device cannot be used.
    EXPECT_EQ(gpuSetDevice(1), gpuErrorInvalidDevice);
    // After the refused selection, device 0 is still current.
    int current = -1;
    ASSERT_EQ(gpuGetDevice(&current), gpuSuccess);
    EXPECT_EQ(current, 0);
    // The last error is the refused selection, the most recent failure. Reading it resets it, so
    // the next read gives gpuSuccess.
    EXPECT_EQ(gpuGetLastError(), gpuErrorInvalidDevice);
    EXPECT_EQ(gpuGetLastError(), gpuSuccess);
    gpuFree(cell);
}

TEST(GpuRuntime, InjectedDeviceFailures)
{
    // The fixture takes EmulatedDevice values, so fields can be changed before it is built. Here
    // "C" fails every allocation and "D" has only 4 MiB.
    gpuhost::EmulatedDevice noAlloc = orvane_test::Device("C");
    noAlloc.allocationFails = true;
    gpuhost::EmulatedDevice small = orvane_test::Device("D");
    small.memoryBytes = 4 * kMiB;
    EmulatedDevices devices({orvane_test::Device("A"), orvane_test::Device("B", true, false), noAlloc, small,
                             orvane_test::Device("E", false)});
    int n = 0;
    ASSERT_EQ(gpuGetDeviceCount(&n), gpuSuccess);
    EXPECT_EQ(n, 5);
    gpuDeviceProp prop;
    ASSERT_EQ(gpuGetDeviceProperties(&prop, 0), gpuSuccess);
    EXPECT_STREQ(prop.name, "A");
    EXPECT_EQ(prop.maxThreadsPerBlock, 1024);
    EXPECT_NE(gpuGetDeviceProperties(&prop, 1), gpuSuccess);
    // Five devices exist, so index 5 is one past the last.
    EXPECT_EQ(gpuGetDeviceProperties(&prop, 5), gpuErrorInvalidDevice);

    void* p = nullptr;
    ASSERT_EQ(gpuSetDevice(2), gpuSuccess);
    // A failed allocation leaves the output pointer null.
    EXPECT_EQ(gpuMalloc(&p, 16), gpuErrorMemoryAllocation);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(gpuSetDevice(3), gpuSuccess);
    // 3 MiB fits in device D's 4 MiB, but a further 2 MiB does not.
    ASSERT_EQ(gpuMalloc(&p, 3 * kMiB), gpuSuccess);
    void* q = nullptr;
    EXPECT_EQ(gpuMalloc(&q, 2 * kMiB), gpuErrorMemoryAllocation);
    gpuFree(p);
    EXPECT_EQ(gpuSetDevice(4), gpuErrorInvalidDevice);
    EXPECT_EQ(gpuSetDevice(-1), gpuErrorInvalidDevice);

    // A failed count query means no device, whatever the caller's variable held.
    gpuhost::SetDeviceCountFails(true);
    // Preset to 3 so the zero below must come from the failed query.
    n = 3;
    EXPECT_NE(gpuGetDeviceCount(&n), gpuSuccess);
    EXPECT_EQ(n, 0);
}

// With no devices, the count query returns gpuErrorNoDevice and still writes 0, and an allocation
// finds no valid current device.
TEST(GpuRuntime, NoDeviceCountsZero)
{
    EmulatedDevices devices(0);
    int n = 5;
    EXPECT_EQ(gpuGetDeviceCount(&n), gpuErrorNoDevice);
    EXPECT_EQ(n, 0);
    void* p = nullptr;
    EXPECT_EQ(gpuMalloc(&p, 16), gpuErrorInvalidDevice);
}

TEST(GpuRuntime, StreamsPeerAccessAndReset)
{
    EmulatedDevices devices(2);
    ASSERT_EQ(gpuSetDevice(1), gpuSuccess);
    gpuStream_t s = nullptr;
    ASSERT_EQ(gpuStreamCreate(&s), gpuSuccess);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(gpuStreamSynchronize(s), gpuSuccess);
    EXPECT_EQ(gpuStreamDestroy(s), gpuSuccess);
    // A destroyed stream's handle is rejected on a second destroy.
    EXPECT_EQ(gpuStreamDestroy(s), gpuErrorInvalidResourceHandle);

    int can = -1;
    // Device 1 can reach device 0, but not itself.
    ASSERT_EQ(gpuDeviceCanAccessPeer(&can, 1, 0), gpuSuccess);
    EXPECT_EQ(can, 1);
    ASSERT_EQ(gpuDeviceCanAccessPeer(&can, 1, 1), gpuSuccess);
    EXPECT_EQ(can, 0);
    // The first argument is the peer and the second the flags; the current device (1) may not name
    // itself.
    EXPECT_EQ(gpuDeviceEnablePeerAccess(1, 0), gpuErrorInvalidDevice);  // its own index is refused
    EXPECT_EQ(gpuDeviceEnablePeerAccess(0, 0), gpuSuccess);
    EXPECT_EQ(gpuDeviceEnablePeerAccess(0, 0), gpuErrorPeerAccessAlreadyEnabled);

    // A reset releases the device's memory and streams, not another device's.
    const std::size_t free1 = FreeBytes(1);
    ASSERT_EQ(gpuSetDevice(0), gpuSuccess);
    void* keep = nullptr;
    ASSERT_EQ(gpuMalloc(&keep, kMiB), gpuSuccess);
    ASSERT_EQ(gpuSetDevice(1), gpuSuccess);
    void* lost = nullptr;
    ASSERT_EQ(gpuMalloc(&lost, kMiB), gpuSuccess);
    ASSERT_EQ(gpuStreamCreate(&s), gpuSuccess);
    ASSERT_EQ(gpuDeviceReset(), gpuSuccess);
    EXPECT_EQ(FreeBytes(1), free1);
    EXPECT_EQ(gpuStreamDestroy(s), gpuErrorInvalidResourceHandle);
    // The reset also cleared the earlier peer-access enabling, so enabling it again succeeds.
    EXPECT_EQ(gpuDeviceEnablePeerAccess(0, 0), gpuSuccess);
    ASSERT_EQ(gpuSetDevice(0), gpuSuccess);
    // Device 0's allocation outlived device 1's reset.
    EXPECT_EQ(gpuFree(keep), gpuSuccess);
}

// Three threads each select their own device and run BlockSum512 over 64 blocks of 512 values,
// repeating the launch 20 times into the same output. Return codes in the threads are not checked;
// the sums are.
TEST(GpuRuntime, LaunchesOnSeveralDevicesFromSeveralThreadsAtOnce)
{
    EmulatedDevices devices(3);
    std::vector<float> in(512 * 64);
    std::iota(in.begin(), in.end(), 0.0f);
    std::vector<std::vector<float>> results(3);
    std::vector<std::thread> threads;
    for (int d = 0; d < 3; ++d) {
        // `d` is captured by value so each thread keeps its own index.
        threads.emplace_back([&, d] {
            gpuSetDevice(d);
            float *dIn = nullptr, *dOut = nullptr;
            gpuMalloc(&dIn, in.size() * sizeof(float));
            gpuMalloc(&dOut, 64 * sizeof(float));
            gpuMemcpy(dIn, in.data(), in.size() * sizeof(float), gpuMemcpyHostToDevice);
            for (int rep = 0; rep < 20; ++rep)
                gpuLaunch(gpuk::BlockSum512, gpuDim3(64), gpuDim3(512), 0, dIn, dOut);
            // `results` already holds three vectors, so each thread resizes only its own element
            // and the outer vector is never reallocated.
            results[static_cast<std::size_t>(d)].resize(64);
            gpuMemcpy(results[static_cast<std::size_t>(d)].data(), dOut, 64 * sizeof(float), gpuMemcpyDeviceToHost);
            gpuFree(dIn);
            gpuFree(dOut);
        });
    }
    for (auto& t : threads)
        t.join();
    for (int b = 0; b < 64; ++b) {
        // Block b sums 512b through 512b + 511, that is 512·512·b + 130816. For b = 63 this is
        // 16515072 + 130816 = 16645888, below 2^24, so the float result is exact.
        const double first = 512.0 * b * 512.0, expected = first + 511.0 * 512.0 / 2.0;
        for (int d = 0; d < 3; ++d)
            EXPECT_EQ(results[static_cast<std::size_t>(d)][static_cast<std::size_t>(b)], static_cast<float>(expected));
    }
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

// The spec is either a device count, or entries separated by ';' of the form name|field|field…. A
// numeric field gives the memory in MiB; nostream, noselect, noprops and noalloc set failure
// flags.
TEST(GpuRuntime, DeviceSpecificationText)
{
    std::vector<gpuhost::EmulatedDevice> d;
    ASSERT_TRUE(gpuhost::ParseDeviceSpec("3", d));
    EXPECT_EQ(d.size(), 3u);
    ASSERT_TRUE(gpuhost::ParseDeviceSpec("0", d));
    EXPECT_TRUE(d.empty());
    ASSERT_TRUE(gpuhost::ParseDeviceSpec("Tesla A|2048;Tesla A|nostream;Tesla B|noselect|noprops|noalloc", d));
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].name, "Tesla A");
    EXPECT_EQ(d[0].memoryBytes, 2048 * kMiB);
    EXPECT_TRUE(d[1].selectable);
    EXPECT_TRUE(d[1].streamCreationFails);
    EXPECT_FALSE(d[0].streamCreationFails);
    EXPECT_FALSE(d[2].selectable);
    EXPECT_FALSE(d[2].propertiesReadable);
    EXPECT_TRUE(d[2].allocationFails);
    // Each rejected string must return false and leave the caller's two-element vector as it was.
    for (const char* bad : {"", "17", "A|fast", "A;;B", "A|12x", "|3"}) {
        std::vector<gpuhost::EmulatedDevice> untouched(2);
        EXPECT_FALSE(gpuhost::ParseDeviceSpec(bad, untouched)) << bad;
        EXPECT_EQ(untouched.size(), 2u);
    }
}

TEST(GpuRuntime, CodeTheDeviceCannotRunHasItsOwnMessages)
{
    // CUDA's numbers: no kernel image for the device, unsupported PTX version.
    EXPECT_EQ(GpuErrorFromCudaCode(209), gpuErrorNoKernelImageForDevice);
    EXPECT_EQ(GpuErrorFromCudaCode(222), gpuErrorUnsupportedPtxVersion);
    EXPECT_EQ(GpuErrorFromCudaCode(2), gpuErrorMemoryAllocation);
    EXPECT_EQ(GpuErrorFromCudaCode(0), gpuSuccess);
    EXPECT_EQ(GpuErrorFromCudaCode(46), gpuErrorUnknown);  // not one the program names
    // Copied into a std::string so that the comparisons below compare text, not pointers.
    const std::string unknown = gpuGetErrorString(gpuErrorUnknown);
    for (gpuError_t e : {gpuErrorNoKernelImageForDevice, gpuErrorUnsupportedPtxVersion, gpuErrorInvalidPtx,
                         gpuErrorJitCompilerNotFound}) {
        EXPECT_NE(gpuGetErrorString(e), unknown) << e;
    }
    EXPECT_NE(std::string(gpuGetErrorString(gpuErrorNoKernelImageForDevice)).find("no kernel image"),
              std::string::npos);
    EXPECT_NE(std::string(gpuGetErrorString(gpuErrorUnsupportedPtxVersion)).find("unsupported toolchain"),
              std::string::npos);
}

TEST(GpuRuntime, TheFixtureKeepsTheModesItFound)
{
    EmulatedDevices outer(1);  // gives the run's modes back at the end
    gpuhost::SetShuffledThreads(true, 31);
    gpuhost::SetCheckedMode(false);
    {
        EmulatedDevices devices(1);
        EXPECT_TRUE(gpuhost::CheckedMode());
        gpuhost::SetShuffledThreads(false);
    }
    EXPECT_TRUE(gpuhost::ShuffledThreads());
    EXPECT_EQ(gpuhost::ShuffleSeed(), 31u);
    EXPECT_FALSE(gpuhost::CheckedMode());
}

// Run in one process after other tests (the kernel-path run of the suite):
// a seed from the environment still holds.
TEST(GpuRuntime, TheEnvironmentsShuffleSeedHoldsInEveryTest)
{
    // The test is skipped when the variable is unset, is 0, or has no leading digits (strtoul
    // gives 0). Otherwise the fixture must keep the environment's shuffle seed.
    EmulatedDevices devices(1);
    const char* seed = std::getenv("ORVANE_GPU_SHUFFLE");
    if (!seed || std::strtoul(seed, nullptr, 10) == 0)
        GTEST_SKIP() << "ORVANE_GPU_SHUFFLE not set";
    EXPECT_TRUE(gpuhost::ShuffledThreads());
    EXPECT_EQ(gpuhost::ShuffleSeed(), static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)));
}
