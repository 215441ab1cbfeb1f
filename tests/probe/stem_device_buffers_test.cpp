// Per-device STEM buffers on emulated devices in checked mode: sizes in 64
// bits, only usable devices, contents copied from the first device, zeroed
// detector tables, and nothing left behind on any way out.

#include <gtest/gtest.h>

#include <climits>
#include <numeric>
#include <vector>

#include "havrel/gpu/device_array.h"
#include "havrel/probe/stem_device_buffers.h"
#include "tests/gpu/runtime/emulated_devices.h"
#include "tests/support/device_table.h"
#include "tests/support/recording_message_sink.h"

using namespace orvane_test;

namespace {

using Table = orvane_test::ScopedDeviceTable;

// The run's buffers on device 0 with recognisable contents.
struct Sources {
    // Builds the run's own buffers on device 0 and points a StemDeviceSources at them. Each buffer
    // is filled by iota from its own start (1 and 2 for the propagator planes, 3, 4 and 5 for the
    // stacks, 7 for the detector list), so a copy on another device can be compared with its
    // source whole, and a copy taken from the wrong buffer does not match.
    Sources(int n_, int slices, int pixels) : n(n_), s(slices)
    {
        // Allocations and uploads go to the current device, so device 0 is selected first; the
        // tests treat device 0 as the first device, whose buffers the others copy.
        gpuSetDevice(0);
        // A plane holds one float per grid point and a stack one plane per slice, e.g. n = 32 and
        // s = 3 give 1024 and 3072 floats.
        const std::size_t plane = static_cast<std::size_t>(n * n), stack = plane * static_cast<std::size_t>(s);
        auto fill = [](DeviceArray<float>& d, std::size_t count, float start) {
            std::vector<float> host(count);
            std::iota(host.begin(), host.end(), start);
            EXPECT_EQ(d.Allocate(count), gpuSuccess);
            EXPECT_EQ(d.Upload(host.data(), count), gpuSuccess);
        };
        fill(propRe, plane, 1.0f);
        fill(propIm, plane, 2.0f);
        fill(transRe, stack, 3.0f);
        fill(transIm, stack, 4.0f);
        fill(absPot, stack, 5.0f);
        // One int per detector pixel starting at 7, so with 50 pixels the list runs from 7 to 56,
        // the last value checked after the allocation.
        std::vector<int> list(static_cast<std::size_t>(pixels));
        std::iota(list.begin(), list.end(), 7);
        EXPECT_EQ(detector.Allocate(list.size()), gpuSuccess);
        EXPECT_EQ(detector.Upload(list.data(), list.size()), gpuSuccess);
        // src only holds raw pointers; the DeviceArray members below own the memory, so a Sources
        // must outlive every use of its src.
        src.n = n;
        src.nSlices = s;
        src.propRe = propRe.get();
        src.propIm = propIm.get();
        src.transRe = transRe.get();
        src.transIm = transIm.get();
        src.absPot = absPot.get();
        src.detectorPixels = detector.get();
        src.detectorPixelCount = pixels;
    }
    int n, s;
    DeviceArray<float> propRe, propIm, transRe, transIm, absPot;
    DeviceArray<int> detector;
    StemDeviceSources src;
};

// Reads count elements back through a device-to-host copy; the tests select the device that owns a
// buffer before reading it.
template <class T>
std::vector<T> Download(const T* p, std::size_t count)
{
    std::vector<T> out(count);
    EXPECT_EQ(gpuMemcpy(out.data(), p, count * sizeof(T), gpuMemcpyDeviceToHost), gpuSuccess);
    return out;
}

// Allocations not yet freed, from the emulated runtime's counters; comparing it before and after a
// block shows that every buffer made there was also freed.
int64_t Outstanding()
{
    const gpuhost::Counters c = gpuhost::GetCounters();
    return static_cast<int64_t>(c.allocations) - static_cast<int64_t>(c.frees);
}

} // namespace

// Pure size arithmetic with no device involved: every count is a byte count held in 64 bits.
TEST(StemDeviceBuffers, ByteCountsAreSixtyFourBitAndRefusedWhenTheyCannotBeHeld)
{
    StemDeviceBufferBytes b;
    // 4096^2 points, 10000 slices: 671 GB per stack, far over 2^31.
    ASSERT_TRUE(StemDeviceBufferSizes(4096, 10000, 512 * 512, 1000, b));
    // 4096 x 4096 floats at 4 bytes give 67,108,864 bytes per plane.
    EXPECT_EQ(b.plane, 4096ull * 4096ull * 4ull);
    EXPECT_EQ(b.stack, 4096ull * 4096ull * 10000ull * 4ull);
    EXPECT_EQ(b.points, 512ull * 512ull * 4ull);
    EXPECT_EQ(b.slicePoints, 512ull * 512ull * 10000ull * 4ull);
    // 1000 detector pixels as 4-byte ints give 4000 bytes.
    EXPECT_EQ(b.detector, 4000ull);
    // Total is five planes, three stacks, one point table, two per-slice point tables and the
    // detector list.
    EXPECT_EQ(b.Total(), 5 * b.plane + 3 * b.stack + b.points + 2 * b.slicePoints + b.detector);
    // 2^31 and more in one buffer of a size that 32-bit products would wrap.
    ASSERT_TRUE(StemDeviceBufferSizes(2048, 200, 1, 1, b));
    // 2048 x 2048 x 200 x 4 = 3,355,443,200 bytes, above 2^31, so the same product in signed
    // 32-bit ints would wrap.
    EXPECT_EQ(b.stack, 3355443200ull);
    // Negative counts and products beyond 64 bits are refused.
    EXPECT_FALSE(StemDeviceBufferSizes(-1, 1, 1, 1, b));
    EXPECT_FALSE(StemDeviceBufferSizes(64, 1, -5, 1, b));
    // INT_MAX squared times INT_MAX slices times 4 bytes does not fit in 64 bits.
    EXPECT_FALSE(StemDeviceBufferSizes(INT_MAX, INT_MAX, 1, 1, b));
}

// Three devices with device 1 disabled: buffers are made only on devices 0 and 2, and the table
// has one entry more than there are devices.
TEST(StemDeviceBuffers, OnlyUsableDevicesGetCopiesOfTheFirstDevicesBuffers)
{
    EmulatedDevices devices(3);
    Table table(3);
    table.t.DisableGpu(1);
    ASSERT_EQ(table.t.gpuUsable[1], 0);
    const int n = 32, s = 3, points = 20, pixels = 50;
    Sources sources(n, s, pixels);
    const int64_t before = Outstanding();
    {
        StemDeviceBuffers buffers;
        buffers.Create_Gpu_Buffer_Tables(table.t.deviceCount);
        ASSERT_EQ(buffers.TableSize(), 4);
        gpuSetDevice(0);
        ASSERT_TRUE(buffers.Alloc_STEM_Device_Buffers(table.t, sources.src, points, 0));
        // The allocation moves between devices to make its copies, and the current device must be
        // device 0 again afterwards.
        int current = -1;
        gpuGetDevice(&current);
        EXPECT_EQ(current, 0);
        EXPECT_TRUE(buffers.Allocated(0));
        EXPECT_FALSE(buffers.Allocated(1));
        EXPECT_TRUE(buffers.Allocated(2));
        EXPECT_FALSE(buffers.Allocated(3));
        const std::size_t plane = static_cast<std::size_t>(n * n), stack = plane * s;
        const std::vector<float> propRe = Download(sources.src.propRe, plane),
                                 propIm = Download(sources.src.propIm, plane),
                                 transRe = Download(sources.src.transRe, stack),
                                 transIm = Download(sources.src.transIm, stack),
                                 absPot = Download(sources.src.absPot, stack);
        const std::vector<int> list = Download(sources.src.detectorPixels, static_cast<std::size_t>(pixels));
        EXPECT_EQ(list.back(), 7 + pixels - 1);
        for (int d : {0, 2}) {
            gpuSetDevice(d);
            const std::size_t i = static_cast<std::size_t>(d);
            EXPECT_EQ(Download(buffers.m_gpuPropRe[i], plane), propRe);
            EXPECT_EQ(Download(buffers.m_gpuPropIm[i], plane), propIm);
            EXPECT_EQ(Download(buffers.m_gpuTransRe[i], stack), transRe);
            EXPECT_EQ(Download(buffers.m_gpuTransIm[i], stack), transIm);
            EXPECT_EQ(Download(buffers.m_gpuAbsPot[i], stack), absPot);
            EXPECT_EQ(Download(buffers.m_gpuDetectorPixels[i], static_cast<std::size_t>(pixels)), list);
            // The per-slice ADF and TDS tables hold slices times scan points floats, here 3 x 20 =
            // 60, and must start at zero.
            const std::vector<float> zeroTable(static_cast<std::size_t>(s * points), 0.0f);
            EXPECT_EQ(Download(buffers.m_gpuAdfSlices[i], zeroTable.size()), zeroTable);
            EXPECT_EQ(Download(buffers.m_gpuTdsSlices[i], zeroTable.size()), zeroTable);
            EXPECT_EQ(Download(buffers.m_gpuTdsSum[i], static_cast<std::size_t>(points)),
                      std::vector<float>(static_cast<std::size_t>(points), 0.0f));
        }
        gpuSetDevice(0);
        buffers.Free_STEM_Device_Buffers(0);
        for (int d = 0; d < 4; ++d)
            EXPECT_FALSE(buffers.Allocated(d));
        // After the first release every entry is empty, so this call must leave the allocation
        // count unchanged.
        buffers.Free_STEM_Device_Buffers(0);  // a second release frees nothing twice
    }
    EXPECT_EQ(Outstanding(), before);
    // In checked mode the emulated runtime records misuse such as a double free or a stray
    // pointer; an empty report list shows none took place.
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
    EXPECT_TRUE(Messages().Texts().empty());
}

// Without an absorptive stack, three allocate-and-release cycles must each bring the outstanding
// count back to where it started.
TEST(StemDeviceBuffers, FrozenPhononRunsReleaseEveryConfigurationsBuffers)
{
    EmulatedDevices devices(2);
    Table table(2);
    Sources sources(16, 2, 10);
    sources.src.absPot = nullptr;  // no absorptive stack in frozen-phonon runs
    const int64_t before = Outstanding();
    StemDeviceBuffers buffers;
    buffers.Create_Gpu_Buffer_Tables(2);
    for (int configuration = 0; configuration < 3; ++configuration) {
        ASSERT_TRUE(buffers.Alloc_STEM_Device_Buffers(table.t, sources.src, 8, 1));
        EXPECT_TRUE(buffers.Allocated(0) && buffers.Allocated(1));
        buffers.Free_STEM_Device_Buffers(1);
        EXPECT_EQ(Outstanding(), before);
    }
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

// Only the destructor releases here, after two allocations, and the count must still come back to
// its start.
TEST(StemDeviceBuffers, AnAbortedRunLeavesNothingBehind)
{
    EmulatedDevices devices(2);
    Table table(2);
    Sources sources(16, 4, 10);
    const int64_t before = Outstanding();
    {
        StemDeviceBuffers buffers;
        buffers.Create_Gpu_Buffer_Tables(2);
        ASSERT_TRUE(buffers.Alloc_STEM_Device_Buffers(table.t, sources.src, 30, 0));
        // A second allocation without a release (a run started again) frees the first.
        ASSERT_TRUE(buffers.Alloc_STEM_Device_Buffers(table.t, sources.src, 40, 0));
        // The second allocation still holds buffers; the check is that the first set is not kept
        // as well once the scope ends.
        EXPECT_GT(Outstanding(), before);
        // The run ends here without its release.
    }
    EXPECT_EQ(Outstanding(), before);
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

// With 128 x 128 x 12 floats per stack, the three stacks take about 2.36 MB, more than the second
// device's 1 MiB, so the copies for device 1 fail after device 0's have been made.
TEST(StemDeviceBuffers, AFailedAllocationStopsWithAMessageAndReleasesTheOtherDevices)
{
    gpuhost::EmulatedDevice ok, small;
    small.memoryBytes = 1 << 20;  // the stacks of the second device do not fit
    EmulatedDevices devices({ok, small});
    Table table(2);
    Sources sources(128, 12, 10);  // 786 KiB per stack
    const int64_t before = Outstanding();
    StemDeviceBuffers buffers;
    buffers.Create_Gpu_Buffer_Tables(2);
    EXPECT_FALSE(buffers.Alloc_STEM_Device_Buffers(table.t, sources.src, 10, 0));
    // The copies that did succeed on device 0 are released as well, so no device keeps a partial
    // set.
    EXPECT_FALSE(buffers.Allocated(0));
    EXPECT_FALSE(buffers.Allocated(1));
    EXPECT_EQ(Outstanding(), before);
    // The failure produces exactly one message, not one per device.
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{"GPU memory over flow!!"}));
    // Even on failure the current device is set back to device 0.
    int current = -1;
    gpuGetDevice(&current);
    EXPECT_EQ(current, 0);

    // Sizes that cannot be held are refused before any allocation.
    Messages().Clear();
    // With INT_MAX grid points and INT_MAX slices the byte counts exceed 64 bits, so this call
    // must fail before anything is allocated and report with the same message.
    sources.src.n = INT_MAX;
    sources.src.nSlices = INT_MAX;
    EXPECT_FALSE(buffers.Alloc_STEM_Device_Buffers(table.t, sources.src, 10, 0));
    EXPECT_EQ(Outstanding(), before);
    EXPECT_EQ(Messages().Texts(), (std::vector<std::string>{"GPU memory over flow!!"}));
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST(StemDeviceBuffers, TheSourceDeviceCanScanOnTheSourcesOwnSlices)
{
    // Shared on the source: device 0's entry takes the run's own read-only
    // buffers (no second copy of the stacks there), device 1 gets copies;
    // releasing the entries leaves the run's buffers whole.
    EmulatedDevices devices(2);
    Table table(2);
    const int n = 16, s = 2, points = 6, pixels = 9;
    Sources sources(n, s, pixels);
    sources.src.shareOnSource = true;
    const std::size_t plane = static_cast<std::size_t>(n * n), stack = plane * s;
    const std::vector<float> transRe = Download(sources.src.transRe, stack);
    const int64_t before = Outstanding();
    {
        StemDeviceBuffers buffers;
        buffers.Create_Gpu_Buffer_Tables(2);
        gpuSetDevice(0);
        ASSERT_TRUE(buffers.Alloc_STEM_Device_Buffers(table.t, sources.src, points, 0));
        // Pointer equality shows that device 0's entry uses the run's own stacks and detector list
        // rather than a copy.
        EXPECT_EQ(buffers.m_gpuTransRe[0], sources.src.transRe);
        EXPECT_EQ(buffers.m_gpuAbsPot[0], sources.src.absPot);
        EXPECT_EQ(buffers.m_gpuDetectorPixels[0], sources.src.detectorPixels);
        EXPECT_NE(buffers.m_gpuTransRe[1], nullptr);
        EXPECT_NE(buffers.m_gpuTransRe[1], sources.src.transRe);
        gpuSetDevice(1);
        EXPECT_EQ(Download(buffers.m_gpuTransRe[1], stack), transRe);
        gpuSetDevice(0);
        // Device 0 holds its own wave, scratch and tables only (6 buffers),
        // device 1 all twelve.
        EXPECT_EQ(Outstanding() - before, 6 + 12);
        // Released without an argument; the shared entries must not free the run's buffers, as the
        // later download of transRe shows.
        buffers.Free_STEM_Device_Buffers();
        EXPECT_EQ(Outstanding(), before);
        EXPECT_FALSE(buffers.Allocated(0));
        // A second allocation after the release shares again.
        ASSERT_TRUE(buffers.Alloc_STEM_Device_Buffers(table.t, sources.src, points, 0));
        EXPECT_EQ(buffers.m_gpuTransIm[0], sources.src.transIm);
    }
    EXPECT_EQ(Outstanding(), before);
    gpuSetDevice(0);
    // The run's stack still has its first contents after two allocations and releases that shared
    // it.
    EXPECT_EQ(Download(sources.src.transRe, stack), transRe);
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}
