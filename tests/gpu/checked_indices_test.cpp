// Checked mode on the kernels that go through an index list (the elastic
// STEM detector's pixel list, the dose-noise lookup table), the rotation's
// refusal of overlapping images, and the empty 1-D launch.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/noise_wrappers.h"
#include "havrel/gpu/potential_wrappers.h"
#include "havrel/gpu/stem_probe_wrappers.h"
#include "recording_message_sink.h"
#include "tests/gpu/kernel_test_support.h"

using namespace orvane_test;

namespace {

// The check reports of the test so far, joined.
std::string Reports()
{
    // Each call takes the reports out. Later calls therefore see only newer ones, and an empty
    // result after earlier refusals in the same test relies on this.
    std::string all;
    for (const std::string& r : gpuhost::TakeCheckReports())
        all += r + "\n";
    return all;
}

// Waves of 1024 floats: allocations of exactly 4096 bytes, so that the
// check's notion of the array's end is the array's end.
constexpr int kPixels = 1024;

} // namespace

// Four cases put one bad entry into a list of 600 pixels that are otherwise all 7. 1023 is the
// last float of the 1024-float wave, while 1024, -1 and 2^30 lie outside it. A refused launch must
// leave out untouched and name both the list position and the element.
TEST(CheckedIndices, AStemDetectorPixelOutsideTheWaveIsRefused)
{
    EmulatedDevices devices(1);
    // out starts at 5.0 in every element, so any write by a refused launch shows up.
    DeviceBuffer<float> re(kPixels, 1.0f), im(kPixels, 0.0f), out(4, 5.0f), partials(8, 0.0f);
    struct Case {
        int bad;        // the entry at position 300 of a list of 600
        bool refused;
    };
    for (const Case c : {Case{kPixels - 1, false}, Case{kPixels, true}, Case{-1, true}, Case{1 << 30, true}}) {
        std::vector<int> list(600, 7);
        list[300] = c.bad;
        DeviceBuffer<int> dList(list);
        // A refused launch writes its own line to stderr besides the check report, so stderr is
        // captured to match that line.
        testing::internal::CaptureStderr();
        const bool ok = Launch_Calc_STEM_Intens(out.get(), partials.get(), re.get(), im.get(), 1.0f, dList.get(),
                                                600, 1);
        const std::string log = testing::internal::GetCapturedStderr();
        const std::string reports = Reports();
        EXPECT_EQ(ok, !c.refused) << c.bad;
        if (c.refused) {
            EXPECT_NE(reports.find("Calc_STEM_Intens: detector pixel 300 names element " + std::to_string(c.bad)),
                      std::string::npos)
                << reports;
            EXPECT_NE(log.find("Launch_Calc_STEM_Intens: detector pixel check failed"), std::string::npos) << log;
            EXPECT_EQ(out.Read()[1], 5.0f);  // nothing added
        } else {
            EXPECT_TRUE(reports.empty()) << reports;
            // The expected 605 is the starting 5 plus one for each of the 600 list entries.
            EXPECT_EQ(out.Read()[1], 605.0f);  // 600 pixels of intensity 1
            // The accepted case runs first. Without this reset the refused cases that follow would
            // see 605 instead of 5.
            out.Write(std::vector<float>(4, 5.0f));
        }
    }
    // A list longer than its allocation is refused too.
    DeviceBuffer<int> shortList(std::vector<int>(64, 0));
    testing::internal::CaptureStderr();
    // The list holds only 64 ints but the launch is told 600. The check refuses the list's own
    // length before any entry is read.
    EXPECT_FALSE(Launch_Calc_STEM_Intens(out.get(), partials.get(), re.get(), im.get(), 1.0f, shortList.get(), 600, 1));
    // The failure line is discarded; only the report is checked here.
    testing::internal::GetCapturedStderr();
    EXPECT_NE(Reports().find("detector pixel list"), std::string::npos);
}

TEST(CheckedIndices, ALookupTableEntryOutsideTheCountsIsRefused)
{
    EmulatedDevices devices(1);
    // 64 unsigned values make one 256-byte allocation.
    const std::size_t pixels = 64;  // one 256-byte allocation
    DeviceBuffer<unsigned> counts(pixels, 0u), randoms(std::vector<unsigned>(64, 0u));
    std::vector<unsigned> table(100, 3u);
    // 64 is one past the last pixel of counts, and every other entry is the valid pixel 3.
    table[99] = static_cast<unsigned>(pixels);
    DeviceBuffer<unsigned> dTable(table);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Launch_Cuda_Add_Noise_to_Img_2(counts.get(), dTable.get(), 1000, 99.0 / 4294967295.0, 100u, 1u));
    EXPECT_FALSE(Launch_Cuda_Image_forming(counts.get(), randoms.get(), dTable.get(), 64, 100u));
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string reports = Reports();
    EXPECT_NE(reports.find("Cuda_Add_Noise_to_Img_2: lookup table entry 99 names element 64"), std::string::npos)
        << reports;
    EXPECT_NE(reports.find("Cuda_Image_forming: lookup table entry 99 names element 64"), std::string::npos);
    EXPECT_NE(log.find("Launch_Cuda_Add_Noise_to_Img_2: lookup table check failed"), std::string::npos) << log;
    // Both refusals happen before any count is added.
    EXPECT_EQ(counts.Read(), std::vector<unsigned>(pixels, 0u));

    // A table length beyond the table's allocation.
    DeviceBuffer<unsigned> small(std::vector<unsigned>(64, 0u)), out(64, 0u);
    testing::internal::CaptureStderr();
    // The table holds 64 entries, fewer than this launch reads, so the report names the entry list
    // rather than one entry.
    EXPECT_FALSE(Launch_Cuda_Generate_RNOs_2(out.get(), small.get(), 10, 1.0, 1u, 1000u));
    testing::internal::GetCapturedStderr();
    EXPECT_NE(Reports().find("Cuda_Generate_RNOs_2: lookup table entry list"), std::string::npos);

    // In range: every electron lands on pixel 3.
    table[99] = 3u;
    // Write reallocates the buffer, so get() is called again below rather than reusing an older
    // pointer.
    dTable.Write(table);
    EXPECT_TRUE(Launch_Cuda_Add_Noise_to_Img_2(counts.get(), dTable.get(), 1000, 99.0 / 4294967295.0, 100u, 1u));
    EXPECT_EQ(counts.Read()[3], 1000u);
    // No report was produced by the in-range launch, and the earlier ones were already taken.
    EXPECT_TRUE(Reports().empty());
}

TEST(CheckedIndices, WithoutCheckedModeTheListsAreNotRead)
{
    EmulatedDevices devices(1);
    gpuhost::SetCheckedMode(false);
    // Every entry is 2^30, far past the 1024-float wave, so any read of the list in checked mode
    // would refuse it.
    DeviceBuffer<int> list(std::vector<int>(4, 1 << 30));
    DeviceBuffer<float> wave(kPixels, 0.0f);
    EXPECT_EQ(gpuhost::CheckIndexedAccess("k", "pixel", wave.get(), sizeof(float), list.get(), 4), gpuSuccess);
    gpuhost::SetCheckedMode(true);
    EXPECT_EQ(gpuhost::CheckIndexedAccess("k", "pixel", wave.get(), sizeof(float), list.get(), 4),
              gpuErrorCheckedAccess);
    // The report produced by the checked call is taken so it is not left for a later Reports call.
    Reports();
}

TEST(CheckedIndices, RotatingAnImageOntoItselfIsRefused)
{
    EmulatedDevices devices(1);
    const int n = 128;
    // Two images of n x n bytes: the source is the first one and the side-by-side destination is
    // the second.
    std::vector<unsigned char> img(static_cast<std::size_t>(2 * n * n));
    // The pattern repeats every 251 bytes, so the bytes differ at the offsets tried and a write
    // through an overlap would be visible.
    for (std::size_t i = 0; i < img.size(); ++i)
        img[i] = static_cast<unsigned char>(i % 251);
    DeviceBuffer<unsigned char> d(img);
    // Offsets 0, 1 and n*n - 1 all start the destination inside the source's n*n bytes, so each
    // one overlaps it.
    for (int offset : {0, 1, n * n - 1}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Launch_Cuda_Rot_Img(d.get(), d.get() + offset, 0.0f, 1.0f, n, 0.0f)) << offset;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("Launch_Cuda_Rot_Img: source and destination overlap; not rotated"), std::string::npos)
            << log;
    }
    // No refused rotation changed a byte.
    EXPECT_EQ(d.Read(), img);
    // Side by side is fine.
    EXPECT_TRUE(Launch_Cuda_Rot_Img(d.get(), d.get() + n * n, 1.0f, 0.0f, n, 0.0f));
    const std::vector<unsigned char> after = d.Read();
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + n * n, after.begin() + n * n));
    EXPECT_TRUE(Reports().empty());
}

TEST(CheckedIndices, AnEmptyOneDimensionalLaunchIsNoFailure)
{
    EmulatedDevices devices(1);
    DeviceBuffer<float> a(128, 1.0f), b(128, 2.0f);
    // The launch counter is read before the calls so that empty launches can be shown to start no
    // kernel.
    const uint64_t before = gpuhost::GetCounters().launches;
    testing::internal::CaptureStderr();
    // A count of 0 succeeds without a launch and logs nothing, and b keeps its 2.0 values.
    EXPECT_TRUE(Launch_Multiple_Ph_or_Pr(a.get(), a.get(), b.get(), b.get(), 0, 0));
    EXPECT_TRUE(Launch_SumPrpt(a.get(), b.get(), 0));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log.empty()) << log;
    EXPECT_EQ(gpuhost::GetCounters().launches, before);
    EXPECT_EQ(b.Read(), std::vector<float>(128, 2.0f));
    // A negative count is still a refused launch.
    testing::internal::CaptureStderr();
    // A negative count is refused with a logged failure.
    EXPECT_FALSE(Launch_SumPrpt(a.get(), b.get(), -128));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Launch_SumPrpt: launch of SumPrpt"), std::string::npos);
}

TEST(CheckedIndices, CodeTheDeviceCannotRunIsToldToTheUser)
{
    // The sink is cleared first so the four texts line up with the four calls in order.
    Messages().Clear();
    ReportGpuFailure(gpuErrorUnsupportedPtxVersion);
    ReportGpuFailure(gpuErrorNoKernelImageForDevice);
    ReportGpuFailure(gpuErrorLaunchFailure);
    ReportGpuFailure(gpuErrorMemoryAllocation);
    const std::vector<std::string> texts = Messages().Texts();
    ASSERT_EQ(texts.size(), 4u);
    // The two errors that mean the device cannot run the code append the runtime's error string. A
    // launch failure gets the bare text, and a memory allocation error gets the overflow text.
    EXPECT_EQ(texts[0], std::string("GPU calculation failed.\n") + gpuGetErrorString(gpuErrorUnsupportedPtxVersion));
    EXPECT_EQ(texts[1], std::string("GPU calculation failed.\n") + gpuGetErrorString(gpuErrorNoKernelImageForDevice));
    EXPECT_EQ(texts[2], "GPU calculation failed.");
    EXPECT_EQ(texts[3], "GPU memory over flow!!");
}
