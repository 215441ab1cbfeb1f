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
