/*
 * Checks the 2-D FFT and DFT front ends on one emulated device against host reference transforms
 * and round trips. The fixture builds a device table for one device and registers its application
 * object, so calls that take no application argument use that table and its per-device FFT plan. A
 * refused size or a device failure must leave the caller's arrays exactly as they were and record
 * the expected user messages. Allocation counters show when a plan is reused and when it is
 * rebuilt.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "havrel/core/havrel_app.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/gpu_dft.h"
#include "havrel/gpu/kernel_launch.h"
#include "recording_message_sink.h"
#include "tests/gpu/fft_reference.h"
#include "tests/gpu/runtime/emulated_devices.h"

using namespace orvane_test;

namespace {

// An application object with a device table, registered as the process's one.
class FrontEnds : public ::testing::Test {
protected:
    // Both members are built before this body runs, with the emulated devices first because they
    // are declared first. The device table is then filled and registered. The destructor undoes
    // this in reverse order: it unregisters before releasing, so the registered application never
    // points at a released table.
    FrontEnds()
    {
        BuildGpuDeviceTable(app, 1);
        SetHavrelApp(&app);
    }
    ~FrontEnds() override
    {
        SetHavrelApp(nullptr);
        ReleaseGpuDeviceTable(app);
    }
    EmulatedDevices devices{1};
    CHavrelApp app;
};

// Widening float to double is exact, so the double tests start from the same values as the float
// image.
std::vector<double> ToDouble(const std::vector<float>& v) { return std::vector<double>(v.begin(), v.end()); }

} // namespace

// Flags 1 and -1 must give bit-identical output, so any nonzero flag selects the forward
// transform. Flag 0 is the inverse, and the round trip returns the image to within 1e-5.
TEST_F(FrontEnds, FloatAndDoubleRoundTripAndAnyNonzeroFlagIsForward)
{
    const FloatImage img = RandomImage(256, 128, 21);
    FloatImage a = img;
    ASSERT_TRUE(Fft_2D_Float(a.re.data(), a.im.data(), 256, 128, 1));
    FloatImage b = img;
    ASSERT_TRUE(Fft_2D_Float(b.re.data(), b.im.data(), 256, 128, -1));
    EXPECT_EQ(a.re, b.re);
    EXPECT_EQ(a.im, b.im);
    ASSERT_TRUE(Fft_2D_Float(a.re.data(), a.im.data(), 256, 128, 0));
    EXPECT_LT(MaxDifference(a.re, img.re), 1e-5);
    EXPECT_LT(MaxDifference(a.im, img.im), 1e-5);

    // Double arrays: transformed in single precision, the values come back rounded to float.
    std::vector<double> re = ToDouble(img.re), im = ToDouble(img.im);
    // 0.1 has no exact float form. After the double round trip every element must equal its own
    // float rounding, which shows the work was done in single precision, yet element 5 still comes
    // back near 0.1.
    re[5] = 0.1;  // not a float value
    ASSERT_TRUE(Fft_2D_Double(re.data(), im.data(), 256, 128, 2));
    ASSERT_TRUE(Fft_2D_Double(re.data(), im.data(), 256, 128, 0));
    for (std::size_t i = 0; i < re.size(); ++i) {
        ASSERT_EQ(re[i], static_cast<double>(static_cast<float>(re[i])));
        ASSERT_NEAR(re[i], i == 5 ? 0.1 : img.re[i], 1e-5);
    }
    // A successful transform records no user message.
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST_F(FrontEnds, TheSameSizeTwiceRebuildsNoPlan)
{
    FloatImage img = RandomImage(256, 256, 22);
    ASSERT_TRUE(Fft_2D_Float(img.re.data(), img.im.data(), 256, 256, 1));
    // The plan record is copied so its device pointers can be compared after the second call.
    const GpuFftPlan first = app.fftPlans[0];
    const uint64_t allocations = gpuhost::GetCounters().allocations;
    ASSERT_TRUE(Fft_2D_Float(img.re.data(), img.im.data(), 256, 256, 0));
    // Only the two image arrays are allocated again; the plan's tables and work buffers are
    // reused, as the unchanged pointers show.
    EXPECT_EQ(gpuhost::GetCounters().allocations - allocations, 2u);  // the two image arrays only
    EXPECT_EQ(app.fftPlans[0].cosX, first.cosX);
    EXPECT_EQ(app.fftPlans[0].workRe, first.workRe);
    // Another size rebuilds them.
    FloatImage big = RandomImage(512, 512, 23);
    // A 512 x 512 image replaces the plan, and nx and ny follow the new size.
    ASSERT_TRUE(Fft_2D_Float(big.re.data(), big.im.data(), 512, 512, 1));
    EXPECT_EQ(app.fftPlans[0].nx, 512);
    EXPECT_EQ(app.fftPlans[0].ny, 512);
}

TEST_F(FrontEnds, SizesTheFftCannotTakeAreRefusedBeforeAnythingChanges)
{
    // 100 is not a power of two, 4096 and 8 lie outside the sizes the plans accept, and 0 is
    // empty. The count is at least 1 so that data() points into a real vector even for the empty
    // size.
    for (const auto& [nx, ny] : {std::pair{100, 128}, std::pair{128, 4096}, std::pair{8, 8}, std::pair{0, 16}}) {
        const std::size_t count = static_cast<std::size_t>(std::max(nx * ny, 1));
        std::vector<float> re(count, 3.0f), im(count, 4.0f);
        std::vector<double> dre(count, 3.0), dim(count, 4.0);
        EXPECT_FALSE(Fft_2D_Float(re.data(), im.data(), nx, ny, 1));
        EXPECT_FALSE(Fft_2D_Double(dre.data(), dim.data(), nx, ny, 0));
        EXPECT_EQ(re, std::vector<float>(count, 3.0f));
        EXPECT_EQ(dim, std::vector<double>(count, 4.0));
    }
    // Four sizes, each refused once by the float call and once by the double call, give eight size
    // messages. nx stays 0, so no plan was ever built.
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>(8, kFftSizeMessage));
    EXPECT_EQ(app.fftPlans[0].nx, 0);
}

TEST(FrontEndsFailure, DeviceMemoryExhaustionIsReportedAndTheImageIsKept)
{
    // With 3 MiB, the 2 MiB of work buffers plus two 1 MiB image arrays (4 MiB) cannot fit. This
    // overload takes the application directly, so nothing is registered here.
    gpuhost::EmulatedDevice small = Device("Small");
    small.memoryBytes = 3 << 20;
    EmulatedDevices devices({small});
    CHavrelApp app;
    BuildGpuDeviceTable(app, 1);
    FloatImage img = RandomImage(512, 512, 24);  // 2 MiB of work buffers, 1 MiB per image array
    const FloatImage before = img;
    EXPECT_FALSE(Fft_2D_Float(app, img.re.data(), img.im.data(), 512, 512, 1));
    EXPECT_EQ(img.re, before.re);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{"GPU memory over flow!!"});
    ReleaseGpuDeviceTable(app);
}

// An allocation refused for another reason than memory (here: a device that
// cannot be used) is a failed calculation, not a memory overflow, for the
// FFT as for the DFT; the image is kept.
TEST(FrontEndsFailure, AnAllocationRefusedForAnotherReasonIsAFailedCalculation)
{
    // The second argument marks the device as unusable. Its allocation fails for a reason other
    // than memory, so each of the two calls records the failed-calculation text and not the
    // overflow text.
    EmulatedDevices devices({Device("Gone", false)});
    CHavrelApp app;
    BuildGpuDeviceTable(app, 1);
    SetHavrelApp(&app);
    FloatImage img = RandomImage(64, 64, 25);
    const FloatImage before = img;
    EXPECT_FALSE(Fft_2D_Float(app, img.re.data(), img.im.data(), 64, 64, 1));
    EXPECT_FALSE(Gpu_DFT_2D(img.re.data(), img.im.data(), 64, 64, 1));
    EXPECT_EQ(img.re, before.re);
    EXPECT_EQ(img.im, before.im);
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>(2, kGpuCalculationFailed));
    SetHavrelApp(nullptr);
    ReleaseGpuDeviceTable(app);
}

// 100 x 60 is not a power of two, which the FFT refuses but the DFT accepts. The forward result is
// compared with a direct double-precision DFT, with a tolerance scaled by the largest reference
// value.
TEST_F(FrontEnds, DftRoundTripOfAnySize)
{
    const FloatImage img = RandomImage(100, 60, 31);
    FloatImage f = img;
    ASSERT_TRUE(Gpu_DFT_2D(f.re.data(), f.im.data(), 100, 60, 1));
    const Deviation d = Compare(f, DirectDft2D(img.ToComplex(), 100, 60, true));
    EXPECT_LT(d.maxError, 1e-6 * d.maxReference * 10);
    ASSERT_TRUE(Gpu_DFT_2D(f.re.data(), f.im.data(), 100, 60, 0));
    EXPECT_LT(MaxDifference(f.re, img.re), 1e-5);
    EXPECT_LT(MaxDifference(f.im, img.im), 1e-5);
}

TEST_F(FrontEnds, DftEqualsTheFftForPowersOfTwo)
{
    const FloatImage img = RandomImage(64, 32, 32);
    for (int flag : {1, 0, -1}) {
        FloatImage dft = img, fft = img;
        ASSERT_TRUE(Gpu_DFT_2D(dft.re.data(), dft.im.data(), 64, 32, flag));
        ASSERT_TRUE(Fft_2D_Float(fft.re.data(), fft.im.data(), 64, 32, flag));
        // The forward transform divides by the pixel count and the inverse does not, so inverse
        // outputs are up to 64 x 32 times larger and the tolerance grows with them.
        const double scale = flag ? 1.0 : 64.0 * 32.0;  // the inverse is unscaled
        EXPECT_LT(MaxDifference(dft.re, fft.re), 1e-5 * scale) << flag;
        EXPECT_LT(MaxDifference(dft.im, fft.im), 1e-5 * scale) << flag;
    }
}

TEST_F(FrontEnds, DftEdgeCases)
{
    // A constant image is a point at the origin.
    std::vector<float> re(30 * 7, 1.0f), im(30 * 7, 0.0f);
    // 210 pixels of value 1 sum to 210, and the expected 1.0 at the origin shows the forward
    // transform divides by the pixel count.
    ASSERT_TRUE(Gpu_DFT_2D(re.data(), im.data(), 30, 7, 1));
    for (std::size_t i = 0; i < re.size(); ++i) {
        ASSERT_NEAR(re[i], i == 0 ? 1.0 : 0.0, 1e-6) << i;
        ASSERT_NEAR(im[i], 0.0, 1e-6) << i;
    }
    // One column: that axis is a one-point transform.
    const FloatImage column = RandomImage(1, 50, 33);
    FloatImage c = column;
    // With width 1 the x axis is a one-point transform, so the result is a 50-point inverse along
    // y alone.
    ASSERT_TRUE(Gpu_DFT_2D(c.re.data(), c.im.data(), 1, 50, 0));
    std::vector<Complex> expected = column.ToComplex();
    DirectDft(expected, 50, 1, 1, 50, false);
    const Deviation d = Compare(c, expected);
    EXPECT_LT(d.maxError, 1e-5 * d.maxReference);
    // Double arrays come back rounded to float.
    std::vector<double> dre(12 * 5, 0.1), dim(12 * 5, 0.0);
    // Flag -1 is forward, so a constant 0.1 over 60 pixels gives 0.1 at the origin, rounded to the
    // nearest float.
    ASSERT_TRUE(Gpu_DFT_2D_Double(dre.data(), dim.data(), 12, 5, -1));
    EXPECT_EQ(dre[0], static_cast<double>(static_cast<float>(dre[0])));
    EXPECT_NEAR(dre[0], 0.1, 1e-7);
    EXPECT_TRUE(Messages().Texts().empty());
}

TEST_F(FrontEnds, DftOver1024IsRefusedAndTheImageKept)
{
    // 1025 and 2000 exceed 1024 on one axis, and 0 and -1 are not valid sizes. Each refusal leaves
    // both arrays untouched.
    for (const auto& [nx, ny] : {std::pair{1025, 4}, std::pair{4, 2000}, std::pair{0, 4}, std::pair{4, -1}}) {
        const std::size_t count = static_cast<std::size_t>(std::max(nx * ny, 1));
        std::vector<float> re(count, 5.0f), im(count, 6.0f);
        EXPECT_FALSE(Gpu_DFT_2D(re.data(), im.data(), nx, ny, 1));
        EXPECT_EQ(re, std::vector<float>(count, 5.0f));
        EXPECT_EQ(im, std::vector<float>(count, 6.0f));
    }
    std::vector<double> dre(2048, 5.0), dim(2048, 6.0);
    EXPECT_FALSE(Gpu_DFT_2D_Double(dre.data(), dim.data(), 2048, 1, 0));
    EXPECT_EQ(dre, std::vector<double>(2048, 5.0));
    // Four float refusals and one double refusal make five DFT size messages.
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>(5, kDftSizeMessage));
}
