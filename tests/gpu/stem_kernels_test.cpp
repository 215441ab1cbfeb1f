// The STEM detector sums against plain double-precision sums on the host.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "havrel/gpu/stem_probe_wrappers.h"
#include "tests/gpu/kernel_test_support.h"
#include "tests/gpu/runtime/emulated_devices.h"

using orvane_test::DeviceBuffer;
using orvane_test::EmulatedDevices;

namespace {

// Real and imaginary parts per pixel, in separate arrays as the launch wrappers take them.
struct Wave {
    std::vector<float> re, im;
};

// Deterministic for a given seed. Each pixel draws its real part and then its imaginary part, both
// in [-1, 1).
Wave RandomWave(int npix, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Wave w{std::vector<float>(static_cast<std::size_t>(npix)), std::vector<float>(static_cast<std::size_t>(npix))};
    for (int i = 0; i < npix; ++i) {
        w.re[static_cast<std::size_t>(i)] = u(rng);
        w.im[static_cast<std::size_t>(i)] = u(rng);
    }
    return w;
}

// Draws with replacement, so a pixel can appear more than once. The plain sum then counts it that
// many times, as the kernel does.
std::vector<int> RandomList(int count, int npix, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> u(0, npix - 1);
    std::vector<int> list(static_cast<std::size_t>(count));
    for (int& k : list)
        k = u(rng);
    return list;
}

// |ψ|² of pixel k, worked in double from the float parts.
double Intensity(const Wave& w, int k)
{
    const double re = w.re[static_cast<std::size_t>(k)], im = w.im[static_cast<std::size_t>(k)];
    return re * re + im * im;
}

// out[slot] after one elastic sum into an array that held `start`.
float ElasticSum(const Wave& w, const std::vector<int>& list, float scale, float start = 0.0f)
{
    const int count = static_cast<int>(list.size());
    // The sum goes to slot 2 of four. Slots 1 and 3 are checked to stay at `start`.
    const int slot = 2;
    DeviceBuffer<float> out(4, start), re(w.re), im(w.im);
    // Sized by StemIntensPartialCount, which gives 1 even for an empty list. The partials are
    // prefilled with -7, so a partial that was read but never written would change the sum.
    DeviceBuffer<float> partials(static_cast<std::size_t>(StemIntensPartialCount(count)), -7.0f);
    DeviceBuffer<int> dList(list);
    EXPECT_TRUE(Launch_Calc_STEM_Intens(out.get(), partials.get(), re.get(), im.get(), scale, dList.get(), count, slot));
    const std::vector<float> host = out.Read();
    EXPECT_EQ(host[1], start);  // other slots untouched
    EXPECT_EQ(host[3], start);
    return host[static_cast<std::size_t>(slot)];
}

} // namespace

TEST(StemKernels, AnEmptyDetectorAddsNothing)
{
    EmulatedDevices devices(1);
    // An empty list must leave the slot at its start value, 3.5.
    EXPECT_EQ(ElasticSum(RandomWave(64, 1), {}, 1.0f, 3.5f), 3.5f);
    EXPECT_EQ(StemIntensPartialCount(0), 1);
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST(StemKernels, TheElasticSumEqualsThePlainSum)
{
    EmulatedDevices devices(1);
    const int npix = 512 * 1024;
    const Wave w = RandomWave(npix, 7);
    // 700 pixels make three partial sums (an odd tree); 300000 make more
    // partial sums than one reduction block has threads.
    for (const int count : {1, 255, 256, 700, 5000, 300000}) {
        SCOPED_TRACE(count);
        const std::vector<int> list = RandomList(count, npix, 11u + static_cast<unsigned>(count));
        const float scale = 0.37f;
        double plain = 0.0;
        for (const int k : list)
            plain += Intensity(w, k);
        plain *= scale;
        // The relative tolerance is 1e-5 for lists over 1000 entries and 1e-6 otherwise.
        const double tolerance = count > 1000 ? 1e-5 : 1e-6;
        EXPECT_NEAR(ElasticSum(w, list, scale, 0.0f), plain, tolerance * plain);
    }
}

TEST(StemKernels, OneLitDetectorPixelAddsExactlyTheScale)
{
    EmulatedDevices devices(1);
    const int npix = 512 * 1024;
    // Lists shorter than one block (a single partial sum), of whole blocks,
    // and longer than one reduction block.
    for (const int count : {1, 100, 256, 700, 1000, 262144, 300000}) {
        SCOPED_TRACE(count);
        std::vector<int> list(static_cast<std::size_t>(count));
        for (int t = 0; t < count; ++t)
            list[static_cast<std::size_t>(t)] = t;  // pixel t
        const int lit = count - 1;                  // the last listed pixel
        Wave w{std::vector<float>(npix, 0.0f), std::vector<float>(npix, 0.0f)};
        w.re[static_cast<std::size_t>(lit)] = 1.0f;
        EXPECT_EQ(ElasticSum(w, list, 0.625f), 0.625f);
        w.re[static_cast<std::size_t>(lit)] = 0.0f;
        // Lights the imaginary part instead, so that part of the intensity is checked as well.
        w.im[static_cast<std::size_t>(lit)] = 1.0f;
        EXPECT_EQ(ElasticSum(w, list, 0.625f, 1.0f), 1.625f);
    }
}

// Pixel t is weighted by weights[weightOffset + t]. The scaled sum is added to acc[slot], which
// starts at 0.25, and the new accumulator value is added into image[base + slot], that is
// image[9].
TEST(StemKernels, TheThermalDiffuseSumAddsTheWeightedIntensityThenIntoTheImage)
{
    EmulatedDevices devices(1);
    // Whole 512-pixel blocks and a partial last block.
    for (const int npix : {512, 1000, 4096 + 37}) {
        SCOPED_TRACE(npix);
        const Wave w = RandomWave(npix, 3u + static_cast<unsigned>(npix));
        const int weightOffset = 5, slot = 1, base = 8;
        for (const bool unit : {true, false}) {
            std::vector<float> weights(static_cast<std::size_t>(npix + weightOffset), 1.0f);
            std::mt19937 rng(9);
            std::uniform_real_distribution<float> u(0.0f, 2.0f);
            if (!unit)
                for (float& x : weights)
                    x = u(rng);
            const float scale = unit ? 1.0f : 0.75f;
            double expected = 0.0;
            for (int t = 0; t < npix; ++t)
                expected += Intensity(w, t) * weights[static_cast<std::size_t>(weightOffset + t)];
            // The 0.25 is acc's starting value.
            expected = expected * scale + 0.25;

            DeviceBuffer<float> acc(3, 0.25f), image(16, 1.0f), re(w.re), im(w.im), dWeights(weights);
            ASSERT_TRUE(Launch_Calc_STEM_Intens_TDS(acc.get(), image.get(), re.get(), im.get(), dWeights.get(),
                                                    scale, weightOffset, slot, base, npix));
            const std::vector<float> a = acc.Read(), img = image.Read();
            EXPECT_NEAR(a[1], expected, 1e-6 * expected);
            EXPECT_EQ(a[0], 0.25f);
            EXPECT_EQ(a[2], 0.25f);
            // Exact equality: the image cell must receive the same float the accumulator ends
            // with.
            EXPECT_EQ(img[static_cast<std::size_t>(base + slot)], 1.0f + a[1]);
            for (std::size_t i = 0; i < img.size(); ++i) {
                if (i != static_cast<std::size_t>(base + slot)) {
                    EXPECT_EQ(img[i], 1.0f) << i;
                }
            }
        }
    }
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

// The same 1500-entry list must give a bit-identical sum in order and with shuffled threads.
TEST(StemKernels, SumsDoNotDependOnTheThreadOrder)
{
    EmulatedDevices devices(1);
    const int npix = 4096;
    const Wave w = RandomWave(npix, 21);
    const std::vector<int> list = RandomList(1500, npix, 22);
    const float inOrder = ElasticSum(w, list, 1.0f);
    gpuhost::SetShuffledThreads(true, 5);
    EXPECT_EQ(ElasticSum(w, list, 1.0f), inOrder);
}
