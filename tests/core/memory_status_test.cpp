#include <gtest/gtest.h>

#include "havrel/core/memory_status.h"
#include "recording_message_sink.h"
#include "temp_dir.h"

TEST(MemoryLoad, FromMeminfoText)
{
    struct Case {
        const char* text;
        int load;
    };
    const Case cases[] = {
        {"MemTotal:        1000 kB\nMemFree:          100 kB\nMemAvailable:     630 kB\n", 37},
        // Rounded to the nearest percent.
        {"MemTotal: 1000 kB\nMemAvailable: 634 kB\n", 37},
        {"MemTotal: 1000 kB\nMemAvailable: 635 kB\n", 37},
        {"MemTotal: 1000 kB\nMemAvailable: 636 kB\n", 36},
        {"MemTotal: 16303424 kB\nMemAvailable: 16303424 kB\n", 0},
        {"MemTotal: 2048 kB\nMemAvailable: 0 kB\n", 100},
        // Without MemAvailable: free, buffers and cache are available.
        {"MemTotal: 1000 kB\nMemFree: 200 kB\nBuffers: 100 kB\nCached: 300 kB\n", 40},
        // CR LF lines.
        {"MemTotal: 400 kB\r\nMemAvailable: 100 kB\r\n", 75},
        // No total: unknown.
        {"MemFree: 200 kB\n", -1},
        {"MemTotal: 0 kB\nMemAvailable: 0 kB\n", -1},
        {"", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MemoryLoadFromMeminfo(c.text), c.load) << c.text;
}

TEST(MemoryLoad, ReadsAFileAndTheSystemsOwn)
{
    orvane_test::TempDir dir;
    orvane_test::WriteFileBytes(dir / "meminfo", "MemTotal: 800 kB\nMemAvailable: 200 kB\n");
    EXPECT_EQ(ReadMemoryLoad(dir / "meminfo"), 75);
    EXPECT_EQ(ReadMemoryLoad(dir / "missing"), 0);
    const int own = ReadMemoryLoad();
    EXPECT_GT(own, 0);
    EXPECT_LE(own, 100);
}

TEST(AvailableMemory, MemAvailableInBytesElseFreeBuffersAndCache)
{
    EXPECT_EQ(AvailableMemoryFromMeminfo("MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 600 kB\n"), 600 * 1024);
    EXPECT_EQ(AvailableMemoryFromMeminfo("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 200 kB\n"),
              350 * 1024);
    EXPECT_EQ(AvailableMemoryFromMeminfo("MemTotal: 1000 kB\n"), -1);
    EXPECT_EQ(ReadAvailableMemory("/nonexistent/meminfo"), -1);
    EXPECT_GT(ReadAvailableMemory(), 0);
}

TEST(MemoryForRuns, KeepsTheLargerOfOneGibibyteAndATenthFree)
{
    constexpr long long GiB = 1LL << 30, kB = 1024;
    struct Case {
        long long totalKb, availableKb, room;
    };
    const Case cases[] = {
        // 8 GiB: a tenth is less than 1 GiB, so 1 GiB stays free.
        {8 * GiB / kB, 3 * GiB / kB, 2 * GiB},
        // 24 GiB: a tenth (2.4 GiB) stays free.
        {24 * GiB / kB, 12 * GiB / kB, 12 * GiB - (24 * GiB / kB * kB) / 10},
        // Less available than the margin: nothing for runs.
        {8 * GiB / kB, GiB / kB / 2, 0},
    };
    for (const Case& c : cases) {
        const std::string text = "MemTotal: " + std::to_string(c.totalKb) + " kB\nMemAvailable: " +
                                 std::to_string(c.availableKb) + " kB\n";
        EXPECT_EQ(MemoryForRunsFromMeminfo(text), c.room) << text;
    }
    // Nothing known: nothing checked.
    EXPECT_EQ(MemoryForRunsFromMeminfo("MemTotal: 1000 kB\n"), -1);
    // Without a total, 1 GiB is kept.
    EXPECT_EQ(MemoryForRunsFromMeminfo("MemAvailable: 3145728 kB\n"), 2 * GiB);
}

TEST(MemoryForRuns, TheRunThatLeftHalfAGigabyteOnAFullMachineIsRefused)
{
    // 23.5 GB of which 22 GB available; a run of 21.5 GB would leave 0.5 GB.
    SetMeminfoForTests("MemTotal: 22949218 kB\nMemAvailable: 21484375 kB\n");
    EXPECT_FALSE(RunMemoryFits(21500000000ULL));
    // What leaves a tenth of the machine free is taken.
    EXPECT_TRUE(RunMemoryFits(22000000000ULL - 2350000000ULL - 50000000ULL));
    const long long injected = ReadMemoryForRuns();
    SetMeminfoForTests({});
    // The system's own figure again.
    EXPECT_NE(ReadMemoryForRuns(), injected);
}

TEST(MemoryRule, AmountsInGigabytesOrMegabytesWithOneDecimal)
{
    constexpr unsigned long long MiB = 1ULL << 20, GiB = 1ULL << 30;
    struct Case {
        unsigned long long bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "0.0 MB"},
        {MiB / 2, "0.5 MB"},
        {512 * MiB, "512.0 MB"},
        {1023 * MiB, "1023.0 MB"},
        // Just below a gigabyte, printed as one.
        {GiB - 1000, "1.0 GB"},
        {GiB, "1.0 GB"},
        {6 * GiB + GiB / 20, "6.0 GB"},
        {6 * GiB + GiB / 10, "6.1 GB"},
        {(16384ULL * 16384ULL) * 25, "6.2 GB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MemoryAmountText(c.bytes), c.text) << c.bytes;
}

TEST(MemoryRule, TheRefusalSaysWhatDidNotFitAndTheRoomTheCommandHas)
{
    constexpr unsigned long long MiB = 1ULL << 20, GiB = 1ULL << 30;
    const std::string ft = "the FT of " + PictureSizeText(16384, 16384);
    struct Case {
        unsigned long long needed;
        long long room;
        const char* says;  // after "...: it needs "
    };
    const Case cases[] = {
        {6 * GiB, 2 * GiB + GiB / 10, "6.0 GB, 2.1 GB is available to it."},
        {3 * MiB, 512 * 1024, "3.0 MB, 0.5 MB is available to it."},
        // No room at all, or none that one place shows: never "0.0 MB".
        {3 * MiB, 0, "3.0 MB, none is available to it."},
        {3 * MiB, -1, "3.0 MB, none is available to it."},
        {3 * MiB, 50 * 1024, "3.0 MB, less than 0.1 MB is available to it."},
        {3 * MiB, 52 * 1024, "3.0 MB, 0.1 MB is available to it."},
        // Amounts that read alike are told apart.
        {2 * GiB + 40 * MiB, 2 * GiB + 20 * MiB, "2.04 GB, 2.02 GB is available to it."},
        {GiB + 2 * MiB, GiB + MiB, "1.002 GB, 1.001 GB is available to it."},
        {GiB + 2048, GiB + 1024, "1073743872 bytes, 1073742848 bytes are available to it."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NotEnoughMemoryMessage(ft, c.needed, c.room),
                  "Not enough memory for the FT of a 16384 x 16384 picture: it needs " + std::string(c.says))
            << c.needed << " " << c.room;
}

TEST(MemoryRule, ACommandAsksWithItsBytesAndARefusalIsTold)
{
    orvane_test::ScopedMessageRecorder recorder;
    const auto texts = [&] { return recorder.sink().Texts(); };
    constexpr long long GiB = 1LL << 30;
    // 16 GiB of which 3 GiB are left for runs.
    SetMeminfoForTests("MemTotal: 16777216 kB\nMemAvailable: " + std::to_string((3 * GiB + 16 * GiB / 10) / 1024) +
                       " kB\n");
    EXPECT_TRUE(MemoryForCommand("the import of a picture", 3 * GiB - 1024));
    EXPECT_TRUE(texts().empty());
    EXPECT_FALSE(MemoryForCommand("the import of " + PictureSizeText(65536, 65536), 4 * GiB));
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_EQ(texts()[0], "Not enough memory for the import of a 65536 x 65536 picture: it needs 4.0 GB, 3.0 GB "
                             "is available to it.");
    // Unknown memory: nothing is refused.
    SetMeminfoForTests("MemFree: x\n");
    EXPECT_TRUE(MemoryForCommand("anything", ~0ULL));
    SetMeminfoForTests({});
}

TEST(MemoryRule, ByteCountsHoldAtTheLargestInsteadOfWrapping)
{
    constexpr unsigned long long kMax = ~0ULL;
    EXPECT_EQ(MemoryBytes(16384ULL * 16384ULL, 8), 16384ULL * 16384ULL * 8);
    EXPECT_EQ(MemoryBytes(1ULL << 40, 1ULL << 40), kMax);
    EXPECT_EQ(MemoryBytes(0, kMax), 0u);
    EXPECT_EQ(MemorySum({1, 2, 3}), 6u);
    EXPECT_EQ(MemorySum({kMax - 1, 2}), kMax);
    EXPECT_FALSE(RunMemoryFits(MemorySum({kMax, 5})) && ReadMemoryForRuns() >= 0);
}

TEST(MemoryRule, TheTestsMachineComesFromTheEnvironmentAndAnInProcessTextGoesBeforeIt)
{
    // The tests' main named a file of a generous machine for this process
    // and for every process it starts.
    ASSERT_TRUE(MemoryFiguresFromTestSetting());
    const long long room = ReadMemoryForRuns();
    // 48 GiB, to the kilobyte the file is written in.
    EXPECT_NEAR(static_cast<double>(room), static_cast<double>(48LL << 30), 1024.0);
    SetMeminfoForTests("MemTotal: 8388608 kB\nMemAvailable: 2097152 kB\n");
    EXPECT_EQ(ReadMemoryForRuns(), 1LL << 30);
    SetMeminfoForTests({});
    EXPECT_EQ(ReadMemoryForRuns(), room);
}
