// The dose-noise kernels against an xorshift-128 generator run on the host.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "havrel/gpu/noise_wrappers.h"
#include "tests/gpu/kernel_test_support.h"
#include "tests/gpu/runtime/emulated_devices.h"

using orvane_test::DeviceBuffer;
using orvane_test::EmulatedDevices;

namespace {

// Marsaglia's xorshift-128, written out here.
struct HostXorshift {
    // The four words of generator state; Next shifts them down one place and mixes a new w from
    // the old x and w.
    uint32_t x, y, z, w;
    uint32_t Next()
    {
        const uint32_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ (t ^ (t >> 8));
        return w;
    }
};

// Per-thread state: the seed goes in y, a per-thread value in w, and the other two words are
// fixed.
HostXorshift ThreadGenerator(uint32_t seed, uint32_t w)
{
    return {123456789u, seed, 521288629u, w};
}

double TableScale(std::size_t tableLength)
{
    // Maps the full 32-bit draw range onto table indices 0 to length - 1; for RampTable(200),
    // 20100 entries, the largest draw 4294967295 gives index 20099.
    return static_cast<double>(tableLength - 1) / 4294967295.0;
}

// A lookup table in which pixel p holds p + 1 entries.
std::vector<unsigned> RampTable(unsigned pixels)
{
    std::vector<unsigned> table;
    for (unsigned p = 0; p < pixels; ++p)
        table.insert(table.end(), p + 1, p);
    return table;
}

// The counts the one-pass kernel must produce: every thread's electrons
// drawn by its own generator.
std::vector<unsigned> HostCounts(const std::vector<unsigned>& table, unsigned pixels, int n, double scale,
                                 uint32_t seed)
{
    std::vector<unsigned> counts(pixels, 0u);
    // Each thread draws up to kElectronsPerThread electrons, starting at its first electron index.
    for (long long start = 0; start < n; start += kElectronsPerThread) {
        // The thread's w is its first electron index times 1000, in unsigned 32-bit arithmetic, so
        // it wraps for large indices.
        HostXorshift g = ThreadGenerator(seed, static_cast<uint32_t>(start) * 1000u);
        for (long long e = start; e < n && e < start + kElectronsPerThread; ++e) {
            // The product is truncated toward zero to give a table index.
            const auto r = static_cast<std::size_t>(static_cast<double>(g.Next()) * scale);
            // A draw past the table ends this thread's remaining draws instead of being counted.
            if (r >= table.size())
                break;
            ++counts[table[r]];
        }
    }
    return counts;
}

std::vector<unsigned> DeviceCounts(const std::vector<unsigned>& table, unsigned pixels, int n, double scale,
                                   uint32_t seed)
{
    // Counts start zeroed, one per pixel, and the table is uploaded as it stands.
    DeviceBuffer<unsigned> counts(pixels, 0u), dTable(table);
    EXPECT_TRUE(Launch_Cuda_Add_Noise_to_Img_2(counts.get(), dTable.get(), n, scale,
                                               static_cast<unsigned>(table.size()), seed));
    // Read returns exactly pixels counts.
    return counts.Read();
}

} // namespace

TEST(NoiseKernels, CountsMatchTheHostGeneratorAndSumToTheElectrons)
{
    EmulatedDevices devices(1);
    const unsigned pixels = 200;
    const std::vector<unsigned> table = RampTable(pixels);
    const double scale = TableScale(table.size());
    // One electron; one thread's worth and one more; two blocks, the second
    // drawing one electron.
    for (const int n : {1, 8193, 2097153}) {
        // Labels any failure with the electron count in use.
        SCOPED_TRACE(n);
        const std::vector<unsigned> counts = DeviceCounts(table, pixels, n, scale, 4242u);
        // The counts must sum to n, so no electron is lost or counted twice.
        EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), 0ull), static_cast<unsigned long long>(n));
        EXPECT_EQ(counts, HostCounts(table, pixels, n, scale, 4242u));
    }
    EXPECT_TRUE(gpuhost::TakeCheckReports().empty());
}

TEST(NoiseKernels, OneElectronIsTheFirstDrawOfThreadZero)
{
    EmulatedDevices devices(1);
    const unsigned pixels = 65536;
    std::vector<unsigned> table(pixels);
    std::iota(table.begin(), table.end(), 0u);
    for (const uint32_t seed : {0u, 1u, 362436069u, 4000000000u}) {
        // Thread zero starts at electron 0, so its w is 0 and the expected pixel is the index of
        // its first draw.
        HostXorshift g{123456789u, seed, 521288629u, 0u};
        const uint32_t w = g.Next();
        // With the identity table the pixel equals the index, so exactly one counter becomes 1.
        const auto expected = static_cast<std::size_t>(static_cast<double>(w) * TableScale(pixels));
        std::vector<unsigned> want(pixels, 0u);
        want[expected] = 1u;
        EXPECT_EQ(DeviceCounts(table, pixels, 1, TableScale(pixels), seed), want) << seed;
    }
}

TEST(NoiseKernels, TheSameSeedGivesTheSameImageAndTheSeedCanBeFixed)
{
    EmulatedDevices devices(1);
    const unsigned pixels = 64;
    const std::vector<unsigned> table = RampTable(pixels);
    const double scale = TableScale(table.size());
    // Fixes the seed so DoseNoiseSeed returns 77 for the two runs compared below.
    SetDoseNoiseSeed(77u);
    EXPECT_EQ(DoseNoiseSeed(), 77u);
    const std::vector<unsigned> a = DeviceCounts(table, pixels, 300000, scale, DoseNoiseSeed());
    // With threads run in a shuffled order (seed 3), the image must not change, since each
    // thread's draws depend only on its own generator.
    gpuhost::SetShuffledThreads(true, 3);
    EXPECT_EQ(DeviceCounts(table, pixels, 300000, scale, DoseNoiseSeed()), a);
    // A different seed must give a different image.
    EXPECT_NE(DeviceCounts(table, pixels, 300000, scale, 78u), a);
    // Unfixes the seed again, so later tests don't inherit 77.
    SetDoseNoiseSeed(std::nullopt);
    // Pixel p gets a share (p + 1) / 2080 of the electrons.
    for (unsigned p : {0u, 31u, 63u}) {
        // RampTable(64) has 64 * 65 / 2 = 2080 entries; for p = 63 the expected count is 300000 *
        // 64 / 2080 ≈ 9230.8.
        const double expected = 300000.0 * (p + 1) / 2080.0;
        // Five standard deviations of a counting count, about 480 for p = 63.
        EXPECT_NEAR(a[p], expected, 5.0 * std::sqrt(expected)) << p;
    }
}

TEST(NoiseKernels, AOneEntryTablePutsEveryElectronInItsPixel)
{
    EmulatedDevices devices(1);
    std::vector<unsigned> want(10, 0u);
    want[7] = 50000u;
    // TableScale(1) is 0, so every draw maps to index 0, whose entry is pixel 7.
    EXPECT_EQ(DeviceCounts({7u}, 10, 50000, TableScale(1), 5u), want);
}

TEST(NoiseKernels, NoElectronsLaunchNothingAndARefusedLaunchIsReported)
{
    EmulatedDevices devices(1);
    DeviceBuffer<unsigned> counts(4, 3u), table(std::vector<unsigned>{1u});
    const uint64_t before = gpuhost::GetCounters().launches;
    // Zero electrons returns success without a launch, leaving the counts at their fill of 3.
    EXPECT_TRUE(Launch_Cuda_Add_Noise_to_Img_2(counts.get(), table.get(), 0, 0.0, 1u, 1u));
    EXPECT_TRUE(Launch_Cuda_Image_forming(counts.get(), table.get(), table.get(), 0, 1u));
    EXPECT_EQ(gpuhost::GetCounters().launches, before);
    EXPECT_EQ(counts.Read(), std::vector<unsigned>(4, 3u));

    // A counter array that is not device memory: the launch is refused.
    std::vector<unsigned> host(4, 0u);
    testing::internal::CaptureStderr();
    // Each wrapper gets a host pointer where it expects device memory, so all four return false
    // and the host vector stays zero.
    EXPECT_FALSE(Launch_Cuda_Add_Noise_to_Img_2(host.data(), table.get(), 10, 0.0, 1u, 1u));
    EXPECT_FALSE(Launch_Cuda_Generate_RNOs(host.data(), 10, 1.0, 1u));
    EXPECT_FALSE(Launch_Cuda_Generate_RNOs_2(host.data(), table.get(), 10, 0.0, 1u, 1u));
    EXPECT_FALSE(Launch_Cuda_Image_forming(host.data(), table.get(), table.get(), 1, 1u));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Launch_Cuda_Add_Noise_to_Img_2: launch of Cuda_Add_Noise_to_Img_2"), std::string::npos) << log;
    EXPECT_EQ(host, std::vector<unsigned>(4, 0u));
    // Discards any check reports left by the refused launches, so they do not reach later checks.
    gpuhost::TakeCheckReports();
}

TEST(NoiseKernels, TheTwoPassVariantDrawsAndCountsLikeTheHost)
{
    EmulatedDevices devices(1);
    const unsigned pixels = 30;
    const std::vector<unsigned> table = RampTable(pixels);
    const double scale = TableScale(table.size());
    // At kElectronsPerThread electrons per thread, 20000 electrons take three threads, the last
    // one partly filled.
    const int n = 20000;  // three threads
    const uint32_t seed = 99u;

    DeviceBuffer<unsigned> randoms(static_cast<std::size_t>(n), 0u), pixelsOut(static_cast<std::size_t>(n), 0u),
        dTable(table);
    ASSERT_TRUE(Launch_Cuda_Generate_RNOs(randoms.get(), n, scale, seed));
    ASSERT_TRUE(Launch_Cuda_Generate_RNOs_2(pixelsOut.get(), dTable.get(), n, scale, seed,
                                            static_cast<unsigned>(table.size())));
    std::vector<unsigned> wantRandom(static_cast<std::size_t>(n)), wantPixel(static_cast<std::size_t>(n));
    for (int start = 0; start < n; start += kElectronsPerThread) {
        // The random-index pass uses w = first index times 10000; the pixel pass below uses the
        // first index itself, so the two passes draw different sequences.
        HostXorshift a = ThreadGenerator(seed, static_cast<uint32_t>(start) * 10000u);
        HostXorshift b = ThreadGenerator(seed, static_cast<uint32_t>(start));
        for (int e = start; e < n && e < start + kElectronsPerThread; ++e) {
            // Stores the scaled index, not the pixel.
            wantRandom[static_cast<std::size_t>(e)] = static_cast<unsigned>(static_cast<double>(a.Next()) * scale);
            wantPixel[static_cast<std::size_t>(e)] =
                table[static_cast<std::size_t>(static_cast<double>(b.Next()) * scale)];
        }
    }
    const std::vector<unsigned> drawn = randoms.Read();
    EXPECT_EQ(drawn, wantRandom);
    EXPECT_EQ(pixelsOut.Read(), wantPixel);

    // Counting: an entry beyond the table is skipped.
    std::vector<unsigned> withStray = drawn;
    // An index equal to the table length is one past its end.
    withStray[5] = static_cast<unsigned>(table.size());
    DeviceBuffer<unsigned> counts(pixels, 0u), dStray(withStray);
    // Counts each stored index through the table into pixels.
    ASSERT_TRUE(Launch_Cuda_Image_forming(counts.get(), dStray.get(), dTable.get(), n,
                                          static_cast<unsigned>(table.size())));
    std::vector<unsigned> want(pixels, 0u);
    // The host reference skips element 5 just as the kernel must.
    for (std::size_t e = 0; e < withStray.size(); ++e)
        if (e != 5)
            ++want[table[withStray[e]]];
    EXPECT_EQ(counts.Read(), want);
}
