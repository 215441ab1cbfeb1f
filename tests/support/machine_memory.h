#pragma once
// The machine's memory as the program reads it (/proc/meminfo), set for the
// life of a MachineMemory: `total` bytes of which `room` bytes are left for
// runs beyond what the program keeps free for the rest of the machine. The
// text set before comes back when it ends.
//
// Every test program starts each test on a generous machine of its own
// (InstallMachineMemoryForAllTests, called by the tests' mains): no test
// depends on the memory the machine it runs on has free. A process a test
// starts is given the same machine through the environment
// (ORVANE_TEST_MEMINFO, memory_status.h). Tests about the memory rule set
// their own machine with a MachineMemory.
#include <string>

#include "havrel/core/memory_status.h"

namespace orvane_test {

// The /proc/meminfo text of a machine of `total` bytes with `room` bytes
// left for runs.
inline std::string MeminfoText(long long total, long long room)
{
    const long long available = room + MemoryKeptFree(total);
    return "MemTotal: " + std::to_string(total / 1024) + " kB\nMemFree: " + std::to_string(available / 1024) +
           " kB\nMemAvailable: " + std::to_string(available / 1024) + " kB\n";
}

class MachineMemory {
public:
    MachineMemory(long long total, long long room) : before_(MeminfoForTests())
    {
        SetMeminfoForTests(MeminfoText(total, room));
    }
    ~MachineMemory() { SetMeminfoForTests(before_); }
    MachineMemory(const MachineMemory&) = delete;
    MachineMemory& operator=(const MachineMemory&) = delete;

private:
    std::string before_;
};

inline constexpr long long kGiB = 1LL << 30;

// The machine every test starts on: 64 GiB, of which 48 GiB are left for runs.
inline constexpr long long kTestMachineTotal = 64 * kGiB;
inline constexpr long long kTestMachineRoom = 48 * kGiB;

// Writes that machine to a file of this test process (a process started
// from it inherits its parent's), names it in ORVANE_TEST_MEMINFO and
// clears any machine a test set in-process before every test; the test
// mains call this once.
void InstallMachineMemoryForAllTests();

} // namespace orvane_test
