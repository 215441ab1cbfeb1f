#include <gtest/gtest.h>

#include "havrel/core/memory_status.h"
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
