#pragma once
// The machine's memory as the program reads it (/proc/meminfo), set for the
// life of a MachineMemory: `total` bytes of which `room` bytes are left for
// runs beyond what the program keeps free for the rest of the machine.
#include <string>

#include "havrel/core/memory_status.h"

namespace orvane_test {

class MachineMemory {
public:
    MachineMemory(long long total, long long room)
    {
        const long long available = room + MemoryKeptFree(total);
        SetMeminfoForTests("MemTotal: " + std::to_string(total / 1024) + " kB\nMemFree: " +
                           std::to_string(available / 1024) + " kB\nMemAvailable: " +
                           std::to_string(available / 1024) + " kB\n");
    }
    ~MachineMemory() { SetMeminfoForTests({}); }
    MachineMemory(const MachineMemory&) = delete;
    MachineMemory& operator=(const MachineMemory&) = delete;
};

inline constexpr long long kGiB = 1LL << 30;

} // namespace orvane_test
