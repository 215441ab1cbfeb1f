/*
 * Reads the text of /proc/meminfo, or a test text or file set in its place, into a map of kB
 * fields. From that map it derives the load percent, the available and total memory, and the room
 * a run may take after MemoryKeptFree. Commands ask MemoryForCommand or its quiet form, which
 * first tell any registered observer and then compare their byte need with ReadMemoryForRuns;
 * NotEnoughMemoryMessage words a refusal. One mutex guards the test text and another guards the
 * observer. MemoryBytes and MemorySum saturate, so an overflowing need reads as too large rather
 * than wrapping.
 */
#include "havrel/core/memory_status.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"

namespace {

// "Name:   12345 kB" lines; values in kB.
std::map<std::string, long long, std::less<>> ParseFields(std::string_view text)
{
    std::map<std::string, long long, std::less<>> fields;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = text.size();
        const std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::size_t used = 0;
        // Only lines whose value part parses to a non-negative number are kept; emplace keeps the
        // first of any duplicated name.
        const long value = StrToL(line.substr(colon + 1), used);
        if (used > 0 && value >= 0)
            fields.emplace(std::string(line.substr(0, colon)), value);
    }
    return fields;
}

} // namespace

int MemoryLoadFromMeminfo(std::string_view meminfo)
{
    const auto fields = ParseFields(meminfo);
    // A missing field reads as -1, so callers can tell it apart from a real 0.
    auto get = [&](std::string_view name) -> long long {
        auto it = fields.find(name);
        return it == fields.end() ? -1 : it->second;
    };
    const long long total = get("MemTotal");
    if (total <= 0)
        return -1;
    long long available = get("MemAvailable");
    if (available < 0) {
        // Without MemAvailable, the three fields are summed and any that are missing count as 0.
        available = 0;
        for (std::string_view name : {"MemFree", "Buffers", "Cached"})
            available += std::max(0LL, get(name));
    }
    // Capping available at total keeps the result within 0 to 100.
    if (available > total)
        available = total;
    // Rounded to the nearest percent: total 8000 and available 3000 give (500000 + 4000) / 8000 =
    // 63.
    return static_cast<int>(((total - available) * 100 + total / 2) / total);
}

long long AvailableMemoryFromMeminfo(std::string_view meminfo)
{
    const auto fields = ParseFields(meminfo);
    // Fields are in kB, so multiplying by 1024 gives bytes.
    if (auto it = fields.find("MemAvailable"); it != fields.end())
        return it->second * 1024;
    // The result stays -1 only when all three fields are missing; the first field found lifts it
    // to 0 before its value is added.
    long long available = -1;
    for (std::string_view name : {"MemFree", "Buffers", "Cached"}) {
        auto it = fields.find(name);
        if (it != fields.end())
            available = std::max(available, 0LL) + it->second;
    }
    return available < 0 ? -1 : available * 1024;
}

namespace {

std::mutex g_meminfoMutex;
std::string g_meminfoForTests;

// The file of ORVANE_TEST_MEMINFO, or empty when it is not set; the first
// time it is used the program says so.
std::filesystem::path TestMeminfoFile()
{
    const char* file = std::getenv(kTestMeminfoVariable);
    if (!file || !*file)
        return {};
    static std::once_flag told;
    std::call_once(told, [file] {
        LogLine(std::string("Memory: the machine's memory is read from ") + file + " (" + kTestMeminfoVariable +
                ", a test setting), not from /proc/meminfo");
    });
    return file;
}

std::string ReadMeminfoText(std::filesystem::path meminfo)
{
    // Only the default path is replaced, and a test text set in memory takes precedence over the
    // test file.
    if (meminfo == "/proc/meminfo") {
        {
            std::lock_guard<std::mutex> lock(g_meminfoMutex);
            if (!g_meminfoForTests.empty())
                return g_meminfoForTests;
        }
        if (std::filesystem::path test = TestMeminfoFile(); !test.empty())
            meminfo = std::move(test);
    }
    // Files under /proc report a size of 0: read up to a bound instead.
    std::ifstream in(meminfo, std::ios::binary);
    // Reading is capped at 64 KiB; a file that cannot be opened yields an empty text, which the
    // parsers treat as having every field missing.
    std::string text(1 << 16, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

} // namespace

long long ReadAvailableMemory(const std::filesystem::path& meminfo)
{
    return AvailableMemoryFromMeminfo(ReadMeminfoText(meminfo));
}

int ReadMemoryLoad(const std::filesystem::path& meminfo)
{
    const std::string text = ReadMeminfoText(meminfo);
    const int load = MemoryLoadFromMeminfo(text);
    // ReadMemoryLoad turns the -1 for a missing total into 0 and writes a log line.
    if (load < 0) {
        LogLine("Memory load: " + meminfo.string() + " could not be read");
        return 0;
    }
    return load;
}

long long TotalMemoryFromMeminfo(std::string_view meminfo)
{
    const auto fields = ParseFields(meminfo);
    auto it = fields.find("MemTotal");
    return it == fields.end() || it->second <= 0 ? -1 : it->second * 1024;
}

long long MemoryKeptFree(long long totalBytes)
{
    constexpr long long kGiB = 1LL << 30;
    // A 16 GiB machine keeps 1.6 GiB free, a 4 GiB machine keeps 1 GiB, and an unknown total (-1)
    // keeps 1 GiB.
    return std::max(kGiB, totalBytes > 0 ? totalBytes / 10 : 0LL);
}

long long MemoryForRunsFromMeminfo(std::string_view meminfo)
{
    const long long available = AvailableMemoryFromMeminfo(meminfo);
    if (available < 0)
        return -1;
    return std::max(0LL, available - MemoryKeptFree(TotalMemoryFromMeminfo(meminfo)));
}

long long ReadMemoryForRuns() { return MemoryForRunsFromMeminfo(ReadMeminfoText("/proc/meminfo")); }

MachineMemoryFigures ReadMachineMemory()
{
    // All three figures come from one read, so they describe the same moment.
    const std::string text = ReadMeminfoText("/proc/meminfo");
    return {TotalMemoryFromMeminfo(text), AvailableMemoryFromMeminfo(text), MemoryForRunsFromMeminfo(text)};
}

namespace {

// Whether `bytes` fit into `room` (negative: the memory is not known, and
// nothing is refused).
bool FitsInto(unsigned long long bytes, long long room)
{
    // Comparing unsigned is only reached when room is not negative, so the cast cannot wrap.
    return room < 0 || bytes <= static_cast<unsigned long long>(room);
}

} // namespace

bool RunMemoryFits(unsigned long long bytes) { return FitsInto(bytes, ReadMemoryForRuns()); }

namespace {

// `bytes` in GB from 1 GB (2^30 bytes) up, else in MB (2^20 bytes), with
// `decimals` places.
std::string AmountText(unsigned long long bytes, int decimals)
{
    constexpr double kGB = 1024.0 * 1024.0 * 1024.0, kMB = 1024.0 * 1024.0;
    const double b = static_cast<double>(bytes);
    // Rounded as printed: 1023.96 MB is said as 1.0 GB, not 1024.0 MB.
    double half = 0.5;
    for (int i = 0; i < decimals; ++i)
        half /= 10.0;
    // The switch to GB happens half a last-place unit early. With one decimal, half is 0.05, so
    // 1023.95 MB and up print as "1.0 GB".
    if (b >= kGB - half * kMB)
        return StrPrintf("%.*f GB", decimals, b / kGB);
    return StrPrintf("%.*f MB", decimals, b / kMB);
}

} // namespace

std::string MemoryAmountText(unsigned long long bytes) { return AmountText(bytes, 1); }

std::string NotEnoughMemoryMessage(std::string_view what, unsigned long long needed, long long room)
{
    const std::string head = "Not enough memory for " + std::string(what) + ": it needs ";
    // A negative or zero room is treated here as nothing available.
    const unsigned long long available = room > 0 ? static_cast<unsigned long long>(room) : 0ULL;
    // Nothing, or less than the smallest amount said, is said as such:
    // never "0.0 MB".
    if (available == 0)
        return head + MemoryAmountText(needed) + ", none is available to it.";
    // The check compares printed text, so any room that rounds to "0.0 MB" takes this branch.
    if (MemoryAmountText(available) == AmountText(0, 1))
        return head + MemoryAmountText(needed) + ", less than 0.1 MB is available to it.";
    // The two amounts told apart: as many places as that takes, else bytes.
    for (int decimals = 1; decimals <= 3; ++decimals) {
        // Needs of 2.04 GB and 2.01 GB both print "2.0 GB" with one decimal and are told apart
        // with two.
        const std::string n = AmountText(needed, decimals), a = AmountText(available, decimals);
        if (n != a)
            return head + n + ", " + a + " is available to it.";
    }
    return head + std::to_string(needed) + " bytes, " + std::to_string(available) + " bytes are available to it.";
}

std::string PictureSizeText(long long width, long long height, std::string_view noun)
{
    return "a " + std::to_string(width) + " x " + std::to_string(height) + " " + std::string(noun);
}

namespace {

std::mutex g_askMutex;
MemoryAskObserver g_askObserver;

void TellObserver(std::string_view what, unsigned long long bytes)
{
    // The observer is copied under the lock and called outside it, so an observer that calls
    // SetMemoryAskObserverForTests does not lock the mutex a second time.
    MemoryAskObserver observer;
    {
        std::lock_guard<std::mutex> lock(g_askMutex);
        observer = g_askObserver;
    }
    if (observer)
        observer(what, bytes);
}

} // namespace

void SetMemoryAskObserverForTests(MemoryAskObserver observer)
{
    std::lock_guard<std::mutex> lock(g_askMutex);
    g_askObserver = std::move(observer);
}

bool MemoryForCommandQuietly(std::string_view what, unsigned long long bytes)
{
    TellObserver(what, bytes);
    return RunMemoryFits(bytes);
}

bool MemoryForCommand(std::string_view what, unsigned long long bytes)
{
    TellObserver(what, bytes);
    // The room is read once and used for both the test and the message, so the two agree.
    const long long room = ReadMemoryForRuns();
    if (FitsInto(bytes, room))
        return true;
    AfxMessageBox(NotEnoughMemoryMessage(what, bytes, room));
    return false;
}

unsigned long long MemoryBytes(unsigned long long count, unsigned long long size)
{
    constexpr unsigned long long kMax = std::numeric_limits<unsigned long long>::max();
    // The product overflows exactly when count exceeds max / size; a size of 0 gives 0.
    if (size != 0 && count > kMax / size)
        return kMax;
    return count * size;
}

unsigned long long MemorySum(std::initializer_list<unsigned long long> parts)
{
    constexpr unsigned long long kMax = std::numeric_limits<unsigned long long>::max();
    unsigned long long total = 0;
    for (unsigned long long p : parts)
        total = p > kMax - total ? kMax : total + p;
    return total;
}

void SetMeminfoForTests(std::string_view meminfo)
{
    std::lock_guard<std::mutex> lock(g_meminfoMutex);
    g_meminfoForTests = std::string(meminfo);
}

std::string MeminfoForTests()
{
    std::lock_guard<std::mutex> lock(g_meminfoMutex);
    return g_meminfoForTests;
}

bool MemoryFiguresFromTestSetting()
{
    // Only checks that the variable is set and non-empty, not that the file can be read.
    const char* file = std::getenv(kTestMeminfoVariable);
    return file && *file;
}
