// Electron-dose noise: the electron count, its distribution over the
// pixels, the rescaling of the three kinds of data, the dose cap and the
// failures that leave the data alone.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "havrel/gpu/noise_wrappers.h"
#include "havrel/imaging/dose_noise.h"
#include "havrel/imaging/image_formation.h"
#include "tests/gpu/runtime/emulated_devices.h"
#include "tests/support/recording_message_sink.h"

using orvane_test::EmulatedDevices;
using orvane_test::ScopedMessageRecorder;

namespace {

// Fixes the noise seed for one test.
class FixedSeed {
public:
    // Passing std::nullopt in the destructor undoes the seed set here, so a fixed seed lasts only
    // as long as the test that made this object.
    explicit FixedSeed(uint32_t seed) { SetDoseNoiseSeed(seed); }
    ~FixedSeed() { SetDoseNoiseSeed(std::nullopt); }
};

// The counts behind a float image rescaled to 200 / M per count.
std::vector<uint64_t> CountsOf(const std::vector<float>& image, uint32_t maxCount)
{
    // Inverts the float rescale value = 200 x c / M, so c = value x M / 200. llround absorbs float
    // error: with M = 150000 a pixel of 200.0 gives back 150000.
    std::vector<uint64_t> c(image.size());
    for (std::size_t i = 0; i < image.size(); ++i)
        c[i] = static_cast<uint64_t>(std::llround(static_cast<double>(image[i]) * maxCount / 200.0));
    return c;
}

// The uint64_t(0) start makes std::accumulate sum in 64 bits; a plain 0 would sum in int and wrap
// on totals such as 5.2 million electrons.
uint64_t Sum(const std::vector<uint64_t>& v) { return std::accumulate(v.begin(), v.end(), uint64_t(0)); }

// Pearson's chi^2 of counts against expected shares w_i / sum w.
double ChiSquare(const std::vector<uint64_t>& counts, const std::vector<double>& weights)
{
    // Expected count e = total x w_i / W. With flat weights of 100 over 4096 pixels and 409600
    // electrons, each e is 100.
    const double total = static_cast<double>(Sum(counts));
    const double W = std::accumulate(weights.begin(), weights.end(), 0.0);
    double chi2 = 0.0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const double e = total * weights[i] / W;
        const double d = static_cast<double>(counts[i]) - e;
        chi2 += d * d / e;
    }
    return chi2;
}

} // namespace

// Checks that every drawn electron lands in some pixel, so the recovered counts add up to N with
// nothing lost or added.
TEST(DoseNoise, TheCountsSumToTheElectronNumberExactly)
{
    EmulatedDevices devices(1);
    ScopedMessageRecorder messages;
    FixedSeed seed(12345u);
    // 48 x 40 pixels at 4 pixels per angstrom (120 square angstrom), I_ap 0.8.
    struct Case {
        double dose, mag, iap;
    } cases[] = {{1000.0, 4.0, 0.8}, {37.5, 4.0, 0.61}, {2.0e5, 2.5, 0.97}};
    for (const Case& c : cases) {
        // The 48 x 40 grid has 1920 pixels, so at Mag 4 the area term n / Mag^2 is 120.
        std::vector<float> image(48 * 40);
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = 0.05f + 0.01f * static_cast<float>((i * 37) % 101);
        const double n = static_cast<double>(image.size());
        // The cast truncates N. For the first case 1000 x 1920 / 16 x 0.8 = 96000; for the second
        // 37.5 x 120 x 0.61 = 2745.
        const auto N = static_cast<uint64_t>(c.dose * n / (c.mag * c.mag) * c.iap);
        const DoseNoiseOutcome out = Apply_Dose_Noise(c.dose, c.mag, c.iap, image.data(), image.size());
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.electrons, N);
        EXPECT_EQ(Sum(CountsOf(image, out.maxCount)), N) << c.dose;
    }
    // A successful run should neither post a message nor leave a device check report.
    EXPECT_TRUE(messages.sink().Texts().empty());
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST(DoseNoise, CountsFollowTheWeightsByChiSquare)
{
    EmulatedDevices devices(1);
    FixedSeed seed(777u);
    const std::size_t n = 64 * 64;
    // Flat, then a ramp of weights 1 .. 64 (floats k / 200 + a half unit,
    // so trunc(200 x value) = k).
    for (const bool ramp : {false, true}) {
        SCOPED_TRACE(ramp);
        std::vector<float> image(n);
        std::vector<double> weights(n);
        // The half unit in (k + 0.5) / 200 keeps trunc(200 x value) at k despite float rounding,
        // so the image weights equal these doubles.
        for (std::size_t i = 0; i < n; ++i) {
            const double k = ramp ? static_cast<double>(i % 64 + 1) : 100.0;
            weights[i] = k;
            image[i] = static_cast<float>((k + 0.5) / 200.0);
        }
        // 100 electrons per pixel on average.
        const DoseNoiseOutcome out = Apply_Dose_Noise(100.0, 1.0, 1.0, image.data(), n);
        ASSERT_TRUE(out.ok);
        const std::vector<uint64_t> counts = CountsOf(image, out.maxCount);
        ASSERT_EQ(Sum(counts), 409600u);
        // chi^2 with n - 1 = 4095 degrees of freedom: mean 4095, standard
        // deviation sqrt(2 x 4095) = 90.5; a fair draw lies within 4 of them.
        const double chi2 = ChiSquare(counts, weights);
        EXPECT_GT(chi2, 4095.0 - 4.0 * 90.5);
        EXPECT_LT(chi2, 4095.0 + 4.0 * 90.5);
    }
}

TEST(DoseNoise, OneBrightPixelTakesEveryElectronAndTheTopValue)
{
    EmulatedDevices devices(1);
    // N = 500 x 300 = 150000. Each other pixel weighs 0 (bytes and words are 0, and 200 x 0.001
    // truncates to 0), so every electron falls on pixel 123.
    const std::size_t n = 300, bright = 123;
    std::vector<uint8_t> bytes(n, 0);
    std::vector<uint16_t> words(n, 0);
    std::vector<float> floats(n, 0.001f);  // weight 0 below 0.005
    bytes[bright] = 3;
    words[bright] = 40000;
    floats[bright] = 7.25f;
    const DoseNoiseOutcome b = Apply_Dose_Noise(500.0, 1.0, 1.0, bytes.data(), n);
    const DoseNoiseOutcome w = Apply_Dose_Noise(500.0, 1.0, 1.0, words.data(), n);
    const DoseNoiseOutcome f = Apply_Dose_Noise(500.0, 1.0, 1.0, floats.data(), n);
    for (const DoseNoiseOutcome* o : {&b, &w, &f}) {
        ASSERT_TRUE(o->ok);
        EXPECT_EQ(o->electrons, 150000u);
        EXPECT_EQ(o->maxCount, 150000u);  // all N in the one pixel
    }
    for (std::size_t i = 0; i < n; ++i) {
        // The pixel holding maxCount is rescaled to the top of its kind: 255 for bytes, 65535 for
        // words and 200.0 for floats.
        EXPECT_EQ(bytes[i], i == bright ? 255 : 0) << i;
        EXPECT_EQ(words[i], i == bright ? 65535 : 0) << i;
        EXPECT_EQ(floats[i], i == bright ? 200.0f : 0.0f) << i;
    }
}

TEST(DoseNoise, NoElectronsGiveZeros)
{
    EmulatedDevices devices(1);
    ScopedMessageRecorder messages;
    // A dose of 0; a dose too small for one electron; no aperture intensity.
    for (const double dose : {0.0, 1e-4, 50.0}) {
        // A dose of 1e-4 gives N = 1e-4 x 64 = 0.0064, which truncates to 0. A dose of 50 with
        // I_ap 0 also gives 0.
        const double iap = dose == 50.0 ? 0.0 : 1.0;
        std::vector<uint8_t> bytes(64, 200);
        std::vector<uint16_t> words(64, 9000);
        std::vector<float> floats(64, 1.5f);
        EXPECT_EQ(Apply_Dose_Noise(dose, 1.0, iap, bytes.data(), 64).electrons, 0u);
        EXPECT_TRUE(Apply_Dose_Noise(dose, 1.0, iap, words.data(), 64).ok);
        EXPECT_TRUE(Apply_Dose_Noise(dose, 1.0, iap, floats.data(), 64).ok);
        // With no electrons, all three kinds are zeroed rather than left as they were, and the
        // call still reports ok.
        EXPECT_EQ(bytes, std::vector<uint8_t>(64, 0));
        EXPECT_EQ(words, std::vector<uint16_t>(64, 0));
        EXPECT_EQ(floats, std::vector<float>(64, 0.0f));
    }
    EXPECT_TRUE(messages.sink().Texts().empty());
}

TEST(DoseNoise, AFixedSeedGivesTheSameImageOnOneAndEightThreads)
{
    EmulatedDevices devices(1);
    FixedSeed seed(2024u);
    // 16384 pixels at dose 320 make 5242880 electrons, more than two blocks of 256 x 8192 =
    // 2097152 hold, so the draw spans three blocks.
    std::vector<uint16_t> source(128 * 128);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint16_t>((i * 7919) % 256);
    // 5.2 million electrons: three blocks of 256 threads x 8192 electrons.
    auto run = [&](int threads) {
        gpuhost::SetHostThreads(threads);
        std::vector<uint16_t> image = source;
        EXPECT_TRUE(Apply_Dose_Noise(320.0, 1.0, 1.0, image.data(), image.size()).ok);
        return image;
    };
    const std::vector<uint16_t> one = run(1);
    // The same seed must give the same image whether the host runs one thread or eight.
    EXPECT_EQ(run(8), one);
    EXPECT_NE(one, source);
    // Another seed gives another image.
    SetDoseNoiseSeed(2025u);
    // The FixedSeed destructor still clears this replacement seed at the end of the test.
    EXPECT_NE(run(8), one);
}

TEST(DoseNoise, TheThreeKindsRescaleTheSameCountsAsSpecified)
{
    EmulatedDevices devices(1);
    const std::size_t n = 32 * 32;
    std::vector<uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>((i * 13) % 97);
    std::vector<uint16_t> words(bytes.begin(), bytes.end());
    std::vector<float> floats(n);
    for (std::size_t i = 0; i < n; ++i)
        floats[i] = static_cast<float>((bytes[i] + 0.5) / 200.0);  // the same weights
    // The same weights and seed draw the same electrons in every kind.
    FixedSeed seed(99u);
    const DoseNoiseOutcome b = Apply_Dose_Noise(30.0, 1.0, 1.0, bytes.data(), n);
    const DoseNoiseOutcome w = Apply_Dose_Noise(30.0, 1.0, 1.0, words.data(), n);
    const DoseNoiseOutcome f = Apply_Dose_Noise(30.0, 1.0, 1.0, floats.data(), n);
    ASSERT_TRUE(b.ok && w.ok && f.ok);
    ASSERT_EQ(b.maxCount, f.maxCount);
    ASSERT_EQ(w.maxCount, f.maxCount);
    const uint32_t M = f.maxCount;
    const std::vector<uint64_t> counts = CountsOf(floats, M);
    // 30 electrons per pixel over 1024 pixels.
    EXPECT_EQ(Sum(counts), 30720u);
    for (std::size_t i = 0; i < n; ++i) {
        const double c = static_cast<double>(counts[i]);
        // Integer kinds truncate c / M scaled to their top value; floats keep 200 x c / M
        // unrounded.
        EXPECT_EQ(bytes[i], static_cast<uint8_t>(std::trunc(255.0 * c / M))) << i;
        EXPECT_EQ(words[i], static_cast<uint16_t>(std::trunc(65535.0 * c / M))) << i;
        EXPECT_FLOAT_EQ(floats[i], static_cast<float>(200.0 * c / M)) << i;
    }
}

TEST(DoseNoise, NegativeAndNonFiniteFloatsWeighNothing)
{
    EmulatedDevices devices(1);
    ScopedMessageRecorder messages;
    // A large negative value weighs nothing, as do the NaN and the negative infinity set below.
    std::vector<float> image(100, -3.0e7f);
    image[10] = 0.5f;   // weight 100
    image[20] = 0.25f;  // weight 50
    image[30] = std::nanf("");
    image[40] = -INFINITY;
    // The total weight is 100 + 50 = 150, and N = 1000 x 100 = 100000 splits between pixels 10 and
    // 20 only.
    const DoseNoiseOutcome out = Apply_Dose_Noise(1000.0, 1.0, 1.0, image.data(), image.size());
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.totalWeight, 150u);
    const std::vector<uint64_t> counts = CountsOf(image, out.maxCount);
    EXPECT_EQ(counts[10] + counts[20], 100000u);
    for (std::size_t i = 0; i < image.size(); ++i) {
        if (i != 10 && i != 20) {
            EXPECT_EQ(image[i], 0.0f) << i;
        }
    }
    EXPECT_TRUE(messages.sink().Texts().empty());
}

TEST(DoseNoise, ATotalBeyondThirtyTwoBitsIsRefusedAndKeepsTheImage)
{
    EmulatedDevices devices(1);
    ScopedMessageRecorder messages;
    // 70000 pixels of 65535: T = 4587450000 > 2^32 - 1, summed in 64 bits.
    std::vector<uint16_t> image(70000, 65535);
    image[5] = 17;
    const std::vector<uint16_t> before = image;
    const DoseNoiseOutcome out = Apply_Dose_Noise(10.0, 1.0, 1.0, image.data(), image.size());
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.totalWeight, 69999ull * 65535ull + 17ull);
    EXPECT_EQ(image, before);
    EXPECT_EQ(messages.sink().Texts(), std::vector<std::string>{kDoseNoiseMemoryMessage});
}

TEST(DoseNoise, ADeviceFailureIsReportedOnceAndKeepsTheImage)
{
    // One device fails every allocation; the other has too little memory for 255 x 4096 entries.
    // Either way the call fails, the image is unchanged and one memory message is posted.
    gpuhost::EmulatedDevice noAlloc, small;
    noAlloc.allocationFails = true;
    small.memoryBytes = 64 * 1024;  // the table of 255 x 4096 entries does not fit
    for (const gpuhost::EmulatedDevice& device : {noAlloc, small}) {
        EmulatedDevices devices(std::vector<gpuhost::EmulatedDevice>{device});
        ScopedMessageRecorder messages;
        std::vector<uint8_t> image(64 * 64, 255);
        image[0] = 3;
        const std::vector<uint8_t> before = image;
        const DoseNoiseOutcome out = Apply_Dose_Noise(20.0, 1.0, 1.0, image.data(), image.size());
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(image, before);
        EXPECT_EQ(messages.sink().Texts(), std::vector<std::string>{kDoseNoiseMemoryMessage});
        // Equal counts show that each device allocation made before the failure was freed.
        EXPECT_EQ(gpuhost::GetCounters().allocations, gpuhost::GetCounters().frees);
    }
}

TEST(DoseNoise, EveryCallCapsTheDoseAsThePanelDoes)
{
    // The panel's cases: 20 at 1024 x 1024 and Mag 1 stays; 1e8 at 512 x 512
    // and Mag 8 falls to 5.24288e8 x 64 / 262144 = 128000.
    EXPECT_EQ(Limit_Dose(20.0, 1024, 1024, 1.0), 20.0);
    EXPECT_EQ(Limit_Dose(1e8, 512, 512, 8.0), 128000.0);
    // 9 x 5.24288e8 / 1e4 = 471859.2. Limit_Dose truncates the cap to 471859, while CapDose
    // returns 128000.0 exactly for its case.
    EXPECT_EQ(Limit_Dose(2.9e6, 100, 100, 3.0), std::trunc(9.0 * 5.24288e8 / 1e4));
    EXPECT_DOUBLE_EQ(CapDose(1e8, 512.0 * 512.0, 8.0), 128000.0);
    EXPECT_EQ(CapDose(12.5, 512.0 * 512.0, 8.0), 12.5);
    // N never exceeds the cap, also with an aperture intensity above 1.
    EXPECT_EQ(DoseElectronCount(128000.0, 512.0 * 512.0, 8.0, 1.0), 524288000u);
    EXPECT_EQ(DoseElectronCount(128000.0, 512.0 * 512.0, 8.0, 3.0), 524288000u);
    // 10 x 100 / 4 x 0.5 = 125. A NaN dose or a Mag of 0 yields no electrons.
    EXPECT_EQ(DoseElectronCount(10.0, 100.0, 2.0, 0.5), 125u);
    EXPECT_EQ(DoseElectronCount(NAN, 100.0, 2.0, 0.5), 0u);
    EXPECT_EQ(DoseElectronCount(10.0, 100.0, 0.0, 0.5), 0u);

    // An exporter's call with an uncapped dose: the dose used is capped and
    // N follows from it.
    EmulatedDevices devices(1);
    std::vector<float> image(256 * 256, 1.0f);
    // At 65536 pixels and Mag 4, a dose of 1e9 is capped to 16 x 5.24288e8 / 65536 = 128000. N =
    // 128000 x 65536 / 16 x 1e-4 = 52428.8, which truncates to 52428.
    const DoseNoiseOutcome out = Apply_Dose_Noise(1e9, 4.0, 1e-4, image.data(), image.size());
    ASSERT_TRUE(out.ok);
    EXPECT_DOUBLE_EQ(out.doseUsed, 16.0 * 5.24288e8 / 65536.0);
    EXPECT_EQ(out.electrons, 52428u);
    EXPECT_EQ(Sum(CountsOf(image, out.maxCount)), 52428u);
}

TEST(DoseNoise, AnImageWindowRecordsTheDoseItsIntensityReceived)
{
    EmulatedDevices devices(1);
    ImageWindowState img;
    img.nx = img.ny = 16;
    img.AllocateWave();
    for (std::size_t i = 0; i < img.waveRe.size(); ++i)
        img.waveRe[i] = 0.5f + 0.25f * static_cast<float>(i % 3);
    img.beams.zeroBeamIntensity = 0.9f;
    // An 8 x 8 A cell with gamma = 120 degrees: 55.4 A^2.
    img.optics.aStar = img.optics.bStar = 1.0 / (8.0 * std::sin(2.0943951023931953));
    img.optics.sinGammaStar = std::sin(2.0943951023931953);
    // Starting at -1 makes the later check show that the call wrote the dose it used, here 400.
    DoseApplied(img.optics.tem) = -1.0;
    const DoseNoiseOutcome out = Apply_Dose_Noise(img, 400.0);
    ASSERT_TRUE(out.ok);
    const double area = 8.0 * 8.0 * std::sin(2.0943951023931953);
    EXPECT_EQ(out.electrons, static_cast<uint64_t>(400.0 * area * static_cast<double>(0.9f)));
    EXPECT_EQ(DoseApplied(img.optics.tem), 400.0);
    // The brightest pixel becomes 200, the float top value, and the window records it as its
    // maximum intensity.
    EXPECT_EQ(img.maxIntensity, 200.0);
}
