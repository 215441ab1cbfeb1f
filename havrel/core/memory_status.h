#pragma once
// The physical-memory load shown in the document title after calculations:
// the share of physical memory in use, in whole percent, as the kernel
// reports it in /proc/meminfo.

#include <filesystem>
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

// True when `bytes` more fit into ReadMemoryForRuns() (or the system does
// not say).
bool RunMemoryFits(unsigned long long bytes);

// Tests: the text read in place of /proc/meminfo by ReadAvailableMemory,
// ReadMemoryForRuns and ReadMemoryLoad of the system's file; an empty text
// goes back to the system's.
void SetMeminfoForTests(std::string_view meminfo);
