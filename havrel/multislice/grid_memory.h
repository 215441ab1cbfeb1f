#pragma once
// Host buffers of the engines' grids (nx * ny floats and tables of them).
// Every such buffer is sized in 64 bits from the grid and goes through one
// memory check before it is allocated: a size that overflows, or that is
// larger than the memory the system can still give less what is kept free
// for the rest of the machine (MemoryKeptFree), is refused without
// touching the process heap; a refused or failed allocation leaves the
// buffer empty. The callers show their own message of a refusal (usually
// kMemoryMessage).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

inline constexpr const char* kMemoryMessage = "32 bit OS cannot allocate enough Momory.";

// nx * ny in 64 bits; 0 when either is not positive.
std::size_t GridPoints(int64_t nx, int64_t ny);

// True when `bytes` more may be taken: not beyond the memory the system
// still has (MemAvailable of /proc/meminfo when it can be read) less what is
// kept free for the rest of the machine, and not refused by the test gate.
bool GridMemoryAvailable(std::size_t bytes);

// `buffer` becomes `count` zeros; false (buffer empty) when the check or the
// allocation refuses.
bool AllocateGrid(std::vector<float>& buffer, std::size_t count);

// Tests: a gate asked before every allocation with its size in bytes
// (false = refuse); an empty function removes it.
void SetGridAllocationGateForTests(std::function<bool(std::size_t bytes)> gate);
