#include "havrel/core/memory_status.h"

#include <algorithm>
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
    auto get = [&](std::string_view name) -> long long {
        auto it = fields.find(name);
        return it == fields.end() ? -1 : it->second;
    };
    const long long total = get("MemTotal");
    if (total <= 0)
        return -1;
    long long available = get("MemAvailable");
    if (available < 0) {
        available = 0;
        for (std::string_view name : {"MemFree", "Buffers", "Cached"})
            available += std::max(0LL, get(name));
    }
    if (available > total)
        available = total;
    return static_cast<int>(((total - available) * 100 + total / 2) / total);
}

long long AvailableMemoryFromMeminfo(std::string_view meminfo)
{
    const auto fields = ParseFields(meminfo);
    if (auto it = fields.find("MemAvailable"); it != fields.end())
        return it->second * 1024;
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

std::string ReadMeminfoText(const std::filesystem::path& meminfo)
{
    if (meminfo == "/proc/meminfo") {
        std::lock_guard<std::mutex> lock(g_meminfoMutex);
        if (!g_meminfoForTests.empty())
            return g_meminfoForTests;
    }
    // Files under /proc report a size of 0: read up to a bound instead.
    std::ifstream in(meminfo, std::ios::binary);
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

bool RunMemoryFits(unsigned long long bytes)
{
    const long long room = ReadMemoryForRuns();
    return room < 0 || bytes <= static_cast<unsigned long long>(room);
}

void SetMeminfoForTests(std::string_view meminfo)
{
    std::lock_guard<std::mutex> lock(g_meminfoMutex);
    g_meminfoForTests = std::string(meminfo);
}
