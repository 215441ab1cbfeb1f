#pragma once
// The physical-memory load shown in the document title after calculations:
// the share of physical memory in use, in whole percent, as the kernel
// reports it in /proc/meminfo.

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

// From the text of /proc/meminfo: (MemTotal - MemAvailable) * 100 / MemTotal,
// rounded to the nearest percent. Without MemAvailable (old kernels) free,
// buffer and cache memory count as available. -1 when MemTotal is missing
// or 0.
int MemoryLoadFromMeminfo(std::string_view meminfo);

// Reads `meminfo` (default /proc/meminfo); 0 when it cannot be read.
int ReadMemoryLoad(const std::filesystem::path& meminfo = "/proc/meminfo");

// The memory the kernel can give without swapping, in bytes, from the text
// of /proc/meminfo: MemAvailable (on old kernels free, buffer and cache
// memory). -1 when the text has neither.
long long AvailableMemoryFromMeminfo(std::string_view meminfo);
// Reads `meminfo` (default /proc/meminfo); -1 when it cannot be read.
long long ReadAvailableMemory(const std::filesystem::path& meminfo = "/proc/meminfo");

// ---- Memory kept for the rest of the machine ----

// The total physical memory in bytes (MemTotal), -1 when the text lacks it.
long long TotalMemoryFromMeminfo(std::string_view meminfo);

// What a run leaves free for the rest of the machine: the larger of 1 GiB
// and a tenth of the physical memory (1 GiB when the total is not known).
long long MemoryKeptFree(long long totalBytes);

// The memory a run may still take, in bytes: what the kernel can give
// without swapping less what is kept free, never below 0; -1 when the
// system does not say. From the text of /proc/meminfo, or from the system.
long long MemoryForRunsFromMeminfo(std::string_view meminfo);
long long ReadMemoryForRuns();

// The machine's figures from one read of /proc/meminfo (or of what stands
// in for it, see below), in bytes: MemTotal, what the kernel can give
// without swapping (AvailableMemoryFromMeminfo) and what runs may take
// (MemoryForRunsFromMeminfo); -1 for what the text does not say.
struct MachineMemoryFigures {
    long long total = -1, available = -1, room = -1;
};
MachineMemoryFigures ReadMachineMemory();

// True when `bytes` more fit into ReadMemoryForRuns() (or the system does
// not say).
bool RunMemoryFits(unsigned long long bytes);

// ---- The rule of the commands ----
//
// Every command whose memory grows with a picture or a grid asks this rule,
// with the bytes it will take (its allocations counted, temporaries and the
// window it opens included), before it opens a window or a progress or
// allocates anything: RunMemoryFits. A refusal is told in one message and
// the command changes nothing.

// An amount for the user, one decimal: "6.0 GB" from 1 GB (2^30 bytes) up,
// else "512.0 MB" (2^20 bytes).
std::string MemoryAmountText(unsigned long long bytes);
// The refusal: "Not enough memory for <what>: it needs 6.0 GB, 2.1 GB is
// available to it." `room` is what the command may take: what runs may
// still take (ReadMemoryForRuns), the memory kept for the rest of the
// machine already left out. No room is said as "none is available to it",
// room below 0.05 MB as "less than 0.1 MB is available to it"; two amounts
// that one place does not tell apart get more places (up to three), else
// are said in bytes.
std::string NotEnoughMemoryMessage(std::string_view what, unsigned long long needed, long long room);
// "a W x H picture" (the size as the messages name it).
std::string PictureSizeText(long long width, long long height, std::string_view noun = "picture");
// True when `bytes` fit (RunMemoryFits); otherwise the refusal is shown
// (NotEnoughMemoryMessage with the room the command has now) and false.
bool MemoryForCommand(std::string_view what, unsigned long long bytes);
// The same question without a message of a refusal, for what a command
// does without when it does not fit (it tells the user in its own words).
bool MemoryForCommandQuietly(std::string_view what, unsigned long long bytes);

// Byte counts that do not wrap: count * size, and a sum, each held at the
// largest value instead of overflowing (such a need never fits).
unsigned long long MemoryBytes(unsigned long long count, unsigned long long size);
unsigned long long MemorySum(std::initializer_list<unsigned long long> parts);

// ---- Tests ----

// Told of every question a command asks the rule (MemoryForCommand,
// MemoryForCommandQuietly), with what it names and its bytes, before the
// answer; an empty function removes it.
using MemoryAskObserver = std::function<void(std::string_view what, unsigned long long bytes)>;
void SetMemoryAskObserverForTests(MemoryAskObserver observer);

// The text read in place of /proc/meminfo by ReadAvailableMemory,
// ReadMemoryForRuns and ReadMemoryLoad of the system's file; an empty text
// goes back to the system's. MeminfoForTests is the text set now.
void SetMeminfoForTests(std::string_view meminfo);
std::string MeminfoForTests();

// The environment's ORVANE_TEST_MEMINFO names a file that is read in place
// of /proc/meminfo: the machine a test gives to every process it starts (the
// test programs set it to a generous machine, so that no test depends on
// the memory the machine has free). It is a setting for tests only,
// documented in the README: a program that reads its memory from there says
// so on standard error the first time it does (MemoryFiguresFromTestSetting
// tells whether it is set).
inline constexpr const char* kTestMeminfoVariable = "ORVANE_TEST_MEMINFO";
bool MemoryFiguresFromTestSetting();
