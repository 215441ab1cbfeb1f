#pragma once
// What a command asks of the memory rule is what it takes. A command that
// asks the rule (MemoryForCommand) is chosen as a user chooses it, on the
// generous machine of the tests, with the process's peak resident memory
// set back just before (ResidentPeak): its peak growth while it runs stays
// within the largest amount it asked for, and nothing of it is taken before
// it asks. Each test runs in a process of its own under ctest; run together
// in one process they measure the same way (what one test leaves in the
// heap can only lower another's growth, never raise it).
//
// The allowances, for what no command can count: kFixed over the whole
// command (the toolkit's objects of a window or a dialog it opens, their
// styles' pictures and caches, the heap's own bookkeeping: about 1.2 MiB
// for a new window here), and kBeforeAsk before its first question (the
// events of the menu or the button that start it). The pages of the
// program's code read in as it runs are not counted (resident_peak.h), and
// the test program gives large freed blocks back to the system at once
// (heap_threshold.cpp).
#include <QApplication>
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "havrel/core/memory_status.h"
#include "resident_peak.h"

namespace command_peak {

constexpr long long kMiB = 1LL << 20;
constexpr long long kFixed = 3 * kMiB;
constexpr long long kBeforeAsk = 1 * kMiB;

struct Ask {
    std::string what;
    unsigned long long bytes;
    long long growthBefore;  // the peak growth when it was asked
    bool granted;            // whether the bytes fit (the answer)
};

struct Peak {
    std::vector<Ask> asks;
    long long growth = 0;
};

// `choose` run with the peak set back before and the questions to the rule
// recorded; the pending events handled after it.
inline Peak Measure(const std::function<void()>& choose)
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    // The heap's free memory back to the system: what the command takes is
    // seen as it takes it.
    malloc_trim(0);
    Peak out;
    out.asks.reserve(16);
    const orvane_test::ResidentPeak peak;
    EXPECT_TRUE(peak.Started()) << "the peak resident memory cannot be set back here";
    SetMemoryAskObserverForTests([&](std::string_view what, unsigned long long bytes) {
        if (out.asks.size() < out.asks.capacity())
            out.asks.push_back({std::string(what), bytes, peak.Growth(), RunMemoryFits(bytes)});
    });
    choose();
    QApplication::processEvents();
    out.growth = peak.Growth();
    SetMemoryAskObserverForTests({});
    return out;
}

// The command asked, took nothing before its first question (nor more
// before a later one than it was granted before), and at its peak no more
// than the most it was granted.
inline void ExpectWithinAsked(const Peak& p, const std::string& name)
{
    ASSERT_FALSE(p.asks.empty()) << name << " did not ask the memory rule";
    unsigned long long asked = 0;
    std::string told;
    for (const Ask& a : p.asks) {
        const long long allowed = &a == &p.asks.front() ? kBeforeAsk : static_cast<long long>(asked) + kFixed;
        EXPECT_LE(a.growthBefore, allowed) << name << ": " << (a.growthBefore >> 10)
                                           << " KiB taken before the question of " << a.what;
        if (a.granted)
            asked = std::max(asked, a.bytes);
        told += "\n  " + a.what + ": " + std::to_string(a.bytes >> 10) + " KiB asked" +
                (a.granted ? "" : " (refused)") + ", " + std::to_string(a.growthBefore >> 10) + " KiB taken before";
    }
    EXPECT_LE(p.growth, static_cast<long long>(asked) + kFixed)
        << name << ": peak growth " << (p.growth >> 10) << " KiB, asked " << (asked >> 10) << " KiB:" << told;
    std::printf("[ peak     ] %s: %lld KiB of %llu KiB asked%s\n", name.c_str(), p.growth >> 10, asked >> 10,
                told.c_str());
}

} // namespace command_peak
