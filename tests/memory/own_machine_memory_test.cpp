// The memory rule reads the memory of the machine it runs on. This program
// has a main of its own: it never names a machine for the tests
// (ORVANE_TEST_MEMINFO is taken out of its environment), so what the
// program reads must be the machine's own /proc/meminfo, which the test
// reads on its own to compare. Free memory changes from one moment to the
// next: the total must match exactly, the rest must be what such a machine
// can have.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "havrel/core/memory_status.h"
#include "recording_message_sink.h"

namespace {

// A field of /proc/meminfo ("MemTotal: 16303424 kB") in bytes, read here
// without the program's reader; -1 when it is missing.
long long MeminfoField(const std::string& name)
{
    std::ifstream in("/proc/meminfo");
    std::string key, unit;
    long long value = 0;
    while (in >> key >> value) {
        std::getline(in, unit);
        if (key == name + ":")
            return unit.find("kB") != std::string::npos ? value * 1024 : value;
    }
    return -1;
}

// "6.0 GB" or "512.0 MB" in bytes (to the precision said).
double AmountBytes(const std::string& number, const std::string& unit)
{
    return std::stod(number) * (unit == "GB" ? 1024.0 * 1024.0 * 1024.0 : 1024.0 * 1024.0);
}

} // namespace

TEST(OwnMachineMemory, TheRuleReadsTheMachinesOwnMeminfo)
{
    ASSERT_FALSE(MemoryFiguresFromTestSetting());
    ASSERT_TRUE(MeminfoForTests().empty());
    const long long total = MeminfoField("MemTotal");
    ASSERT_GT(total, 0) << "/proc/meminfo gives no total";
    const MachineMemoryFigures m = ReadMachineMemory();
    EXPECT_EQ(m.total, total);
    EXPECT_GT(m.available, 0);
    EXPECT_LE(m.available, total);
    // What runs may take: what the kernel can give less what is kept for
    // the rest of the machine, from the same read.
    const long long kept = MemoryKeptFree(total);
    EXPECT_EQ(m.room, std::max(0LL, m.available - kept));
    EXPECT_LE(ReadMemoryForRuns(), total - kept);
    const int load = ReadMemoryLoad();
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
}

TEST(OwnMachineMemory, ACommandThatNeedsMoreThanTheMachineHasIsRefusedWithTheRoomItHas)
{
    orvane_test::ScopedMessageRecorder recorder;
    const long long total = MeminfoField("MemTotal");
    ASSERT_GT(total, 0);
    EXPECT_FALSE(MemoryForCommand("the FT of a picture", static_cast<unsigned long long>(2 * total)));
    const std::vector<std::string> texts = recorder.sink().Texts();
    ASSERT_EQ(texts.size(), 1u);
    // "...: it needs N GB, M GB is available to it." (or none, or less than
    // 0.1 MB): never more than the machine has beyond what it keeps.
    std::smatch m;
    const std::regex said(R"(^Not enough memory for the FT of a picture: it needs ([0-9.]+) (GB|MB), (.*)\.$)");
    ASSERT_TRUE(std::regex_match(texts[0], m, said)) << texts[0];
    EXPECT_NEAR(AmountBytes(m[1], m[2]), 2.0 * static_cast<double>(total), 0.05 * 1024 * 1024 * 1024);
    const std::string room = m[3];
    std::smatch r;
    if (room == "none is available to it" || room == "less than 0.1 MB is available to it")
        return;
    ASSERT_TRUE(std::regex_match(room, r, std::regex(R"(^([0-9.]+) (GB|MB) is available to it$)"))) << room;
    EXPECT_GT(AmountBytes(r[1], r[2]), 0.0);
    EXPECT_LE(AmountBytes(r[1], r[2]), static_cast<double>(total - MemoryKeptFree(total)) + 0.05 * 1024 * 1024 * 1024)
        << room;
}

int main(int argc, char** argv)
{
    // The machine's own memory, whatever started this program.
    unsetenv(kTestMeminfoVariable);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
