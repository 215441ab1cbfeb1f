#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "havrel/gpu/runtime/block_pool.h"

namespace {

using gpuhost::BlockPool;

// Waits (politely) until `done` holds; false after a generous deadline, so a
// pool that never serves a block fails the test instead of hanging it.
template <class Done>
bool WaitUntil(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// A launch of two blocks whose launching thread, in the block it runs,
// waits until the other block has run on another thread: it completes only
// if a pool worker serves it.
struct HelpedLaunch {
    std::thread::id launcher;
    std::atomic<bool> started{false};  // the launcher is inside its block: the launch is listed
    std::atomic<bool> helped{false};   // another thread ran the other block
    std::atomic<bool> waitedInVain{false};

    static void Block(void* context, unsigned)
    {
        auto& l = *static_cast<HelpedLaunch*>(context);
        if (std::this_thread::get_id() != l.launcher) {
            l.helped = true;
            return;
        }
        l.started = true;
        if (l.waitedInVain)
            return;  // the launcher runs the other block itself after all
        if (!WaitUntil([&] { return l.helped.load(); }))
            l.waitedInVain = true;
    }

    void Run()
    {
        launcher = std::this_thread::get_id();
        BlockPool::Instance().Run(2, &Block, this);
    }
    std::thread Start()
    {
        return std::thread([this] { Run(); });
    }
};

// Keeps the pool's only worker busy until two further launches are listed.
struct BusyLaunch {
    std::thread::id launcher;
    const HelpedLaunch* a = nullptr;
    const HelpedLaunch* b = nullptr;
    std::atomic<bool> workerIn{false};

    static void Block(void* context, unsigned)
    {
        auto& l = *static_cast<BusyLaunch*>(context);
        if (std::this_thread::get_id() == l.launcher) {
            WaitUntil([&] { return l.workerIn.load(); });
            return;
        }
        l.workerIn = true;
        WaitUntil([&] { return l.a->started.load() && l.b->started.load(); });
    }
};

} // namespace

// One worker and three launching threads: the worker is busy with the first
// launch while two more are listed. It must serve both of them once it is
// free, not only the first one it finds and then go to sleep.
TEST(BlockPool, AFreeWorkerServesEveryLaunchListedWhileItWasBusy)
{
    BlockPool& pool = BlockPool::Instance();
    pool.SetThreads(2);
    HelpedLaunch a, b;
    BusyLaunch busy;
    busy.a = &a;
    busy.b = &b;
    std::thread first([&] {
        busy.launcher = std::this_thread::get_id();
        pool.Run(2, &BusyLaunch::Block, &busy);
    });
    EXPECT_TRUE(WaitUntil([&] { return busy.workerIn.load(); }));
    std::thread second = a.Start();
    std::thread third = b.Start();
    first.join();
    second.join();
    third.join();
    pool.SetThreads(0);
    EXPECT_TRUE(a.helped);
    EXPECT_TRUE(b.helped);
    EXPECT_FALSE(a.waitedInVain);
    EXPECT_FALSE(b.waitedInVain);
}

// A launch listed before the threads just started have looked at the list
// is served by them all the same.
TEST(BlockPool, ALaunchRightAfterTheThreadsAreSetIsServed)
{
    BlockPool& pool = BlockPool::Instance();
    for (int round = 0; round < 5; ++round) {
        pool.SetThreads(round % 2 == 0 ? 2 : 3);
        HelpedLaunch launch;
        launch.Run();
        EXPECT_TRUE(launch.helped);
        EXPECT_FALSE(launch.waitedInVain);
        if (launch.waitedInVain)
            break;
    }
    pool.SetThreads(0);
}

// Every block of many launches from several threads runs exactly once.
TEST(BlockPool, ConcurrentLaunchesRunEveryBlockOnce)
{
    BlockPool& pool = BlockPool::Instance();
    pool.SetThreads(4);
    constexpr unsigned kBlocks = 97;
    struct Counts {
        std::atomic<unsigned> runs[kBlocks] = {};
    };
    Counts counts[3];
    std::thread threads[3];
    for (int t = 0; t < 3; ++t) {
        threads[t] = std::thread([&, t] {
            for (int rep = 0; rep < 200; ++rep)
                pool.Run(
                    kBlocks,
                    [](void* c, unsigned block) {
                        static_cast<Counts*>(c)->runs[block].fetch_add(1, std::memory_order_relaxed);
                    },
                    &counts[t]);
        });
    }
    for (std::thread& t : threads)
        t.join();
    pool.SetThreads(0);
    for (const Counts& c : counts)
        for (const auto& r : c.runs)
            EXPECT_EQ(r.load(), 200u);
}

// Launches of every size, from one block to many more than the threads
// (where the blocks are handed out in runs and a launch may start on its
// launching thread alone), run each block exactly once.
TEST(BlockPool, EveryBlockOfALaunchOfAnySizeRunsExactlyOnce)
{
    BlockPool& pool = BlockPool::Instance();
    struct Counts {
        std::vector<std::atomic<unsigned>> runs;
        explicit Counts(unsigned n) : runs(n) {}
    };
    for (int threads : {1, 2, 5}) {
        pool.SetThreads(threads);
        for (unsigned count : {1u, 2u, 5u, 6u, 9u, 64u, 1000u, 16384u}) {
            Counts counts(count);
            for (int rep = 0; rep < 3; ++rep)
                pool.Run(
                    count,
                    [](void* c, unsigned block) {
                        static_cast<Counts*>(c)->runs[block].fetch_add(1, std::memory_order_relaxed);
                    },
                    &counts);
            unsigned wrong = 0;
            for (const auto& r : counts.runs)
                wrong += r.load() != 3u;
            EXPECT_EQ(wrong, 0u) << threads << " threads, " << count << " blocks";
        }
    }
    pool.SetThreads(0);
}

// More launches at once than the pool lists (the rest run on their
// launching threads alone, after the blocks they ran before offering the
// launch): still every block once.
TEST(BlockPool, ManyLaunchesAtOnceRunEveryBlockOnce)
{
    BlockPool& pool = BlockPool::Instance();
    pool.SetThreads(2);
    constexpr int kLaunchers = 48;
    constexpr unsigned kBlocks = 40;
    struct Counts {
        std::atomic<unsigned> runs[kBlocks] = {};
    };
    std::vector<Counts> counts(kLaunchers);
    std::vector<std::thread> launchers;
    for (int t = 0; t < kLaunchers; ++t) {
        launchers.emplace_back([&, t] {
            pool.Run(
                kBlocks,
                [](void* c, unsigned block) {
                    // Long enough that the launches overlap.
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    static_cast<Counts*>(c)->runs[block].fetch_add(1, std::memory_order_relaxed);
                },
                &counts[static_cast<std::size_t>(t)]);
        });
    }
    for (std::thread& t : launchers)
        t.join();
    pool.SetThreads(0);
    unsigned wrong = 0;
    for (const Counts& c : counts)
        for (const auto& r : c.runs)
            wrong += r.load() != 1u;
    EXPECT_EQ(wrong, 0u);
}

namespace {

// Launches of one kind whose blocks are empty at first and then turn heavy:
// block 0 takes longer than a launch runs alone before it is shared, and
// the launching thread's later blocks wait (a while) for a worker to run one.
struct TurningLaunch {
    std::thread::id launcher;
    bool heavy = false;
    std::atomic<bool> helped{false};
    bool gaveUp = false;  // the launching thread waited in vain in this launch

    static void Block(void* context, unsigned block)
    {
        auto& l = *static_cast<TurningLaunch*>(context);
        if (!l.heavy)
            return;
        if (std::this_thread::get_id() != l.launcher) {
            l.helped = true;
            return;
        }
        if (block == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        if (l.gaveUp || l.helped)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        while (!l.helped && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        l.gaveUp = !l.helped;
    }
};

} // namespace

// The pool runs a kind of launch it has seen to be short on the launching
// thread alone; when its blocks turn heavy, one of the next few launches is
// measured again (one in 16 for launches as short as these) and shared with
// the workers.
TEST(BlockPool, LaunchesWhoseBlocksTurnHeavyAreSharedAgainWithinAFewLaunches)
{
    BlockPool& pool = BlockPool::Instance();
    pool.SetThreads(3);
    TurningLaunch l;
    l.launcher = std::this_thread::get_id();
    constexpr uint64_t kKind = 0x5eed;
    for (int i = 0; i < 50; ++i)
        pool.Run(64, &TurningLaunch::Block, &l, kKind);
    l.heavy = true;
    bool served = false;
    for (int i = 0; i < 24 && !served; ++i) {
        l.helped = false;
        l.gaveUp = false;
        pool.Run(64, &TurningLaunch::Block, &l, kKind);
        served = l.helped;
    }
    pool.SetThreads(0);
    EXPECT_TRUE(served);
}

namespace {

// A launch whose launching thread, in every block it runs, waits (up to
// `patience`) until a worker has run a block of it.
struct WaitingLaunch {
    std::thread::id launcher;
    std::atomic<bool> helped{false};
    bool waitedInVain = false;
    std::chrono::milliseconds patience{0};

    static void Block(void* context, unsigned)
    {
        auto& l = *static_cast<WaitingLaunch*>(context);
        if (std::this_thread::get_id() != l.launcher) {
            l.helped = true;
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + l.patience;
        while (!l.helped && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        l.waitedInVain = l.waitedInVain || !l.helped;
    }
};

} // namespace

// A launch of more blocks than threads runs alone at first, so its first
// block waits in vain; once its kind is known to have long blocks, the
// next launches are offered to the workers before any block runs, the ones
// that measure the kind again included.
TEST(BlockPool, AKindOfLaunchKnownToHaveLongBlocksIsOfferedAtOnce)
{
    BlockPool& pool = BlockPool::Instance();
    pool.SetThreads(3);
    constexpr uint64_t kKind = 0x4ea7;
    WaitingLaunch first;
    first.launcher = std::this_thread::get_id();
    first.patience = std::chrono::milliseconds(20);
    pool.Run(8, &WaitingLaunch::Block, &first, kKind);
    EXPECT_TRUE(first.waitedInVain);  // its first block ran before the workers were offered any
    for (int i = 0; i < 6; ++i) {
        WaitingLaunch next;
        next.launcher = std::this_thread::get_id();
        next.patience = std::chrono::seconds(5);
        pool.Run(8, &WaitingLaunch::Block, &next, kKind);
        EXPECT_TRUE(next.helped) << "launch " << i;
        EXPECT_FALSE(next.waitedInVain) << "launch " << i;
        if (next.waitedInVain)
            break;
    }
    pool.SetThreads(0);
}

namespace {

void SpinFor(std::chrono::nanoseconds t)
{
    const auto until = std::chrono::steady_clock::now() + t;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Blocks that are short on the launching thread and slow on any other (as
// blocks whose data sits in the launching thread's cache): sharing such a
// launch only makes it longer.
struct CacheBoundLaunch {
    std::thread::id launcher;
    std::atomic<int> helped{0};

    static void Block(void* context, unsigned)
    {
        auto& l = *static_cast<CacheBoundLaunch*>(context);
        if (std::this_thread::get_id() == l.launcher) {
            SpinFor(std::chrono::microseconds(1));
            return;
        }
        l.helped.fetch_add(1);
        SpinFor(std::chrono::microseconds(200));
    }
};

} // namespace

// Launches of a CacheBoundLaunch on three threads, of a kind of its own per
// test: the first is shared (or the test skips, when no worker got a
// processor), then SharedOf runs more.
class CacheBoundLaunches : public ::testing::Test {
protected:
    void SetUp() override
    {
        kind_ = std::hash<std::string>{}(::testing::UnitTest::GetInstance()->current_test_info()->name());
        pool_.SetThreads(3);
        l_.launcher = std::this_thread::get_id();
        bool shared = false;
        for (int i = 0; i < 500 && !shared; ++i)
            shared = Launch();
        if (!shared)
            GTEST_SKIP() << "no worker got a processor during 500 launches: nothing to compare";
    }
    void TearDown() override { pool_.SetThreads(0); }

    // Of `launches` more launches, the ones that were shared.
    int SharedOf(int launches)
    {
        int shared = 0;
        for (int i = 0; i < launches; ++i)
            shared += Launch();
        return shared;
    }

private:
    bool Launch()
    {
        l_.helped = 0;
        pool_.Run(64, &CacheBoundLaunch::Block, &l_, kind_);
        return l_.helped > 0;
    }

    BlockPool& pool_ = BlockPool::Instance();
    CacheBoundLaunch l_;
    uint64_t kind_ = 0;
};

// A short launch that was shared and took longer than it would have alone
// stays on the launching thread for the next launches of its kind. Every
// launch would be shared again without the memory; on a busy machine two
// launches alone in a row may be interrupted and have the next one shared
// again.
TEST_F(CacheBoundLaunches, AShortLaunchThatSharingSlowedRunsAloneNextTime) { EXPECT_LE(SharedOf(16), 8); }

// Each further loss in a row keeps such a launch alone for twice as many
// launches: over 2000 launches a fixed period of 64 would share about 31 of
// them, the doubling periods (64, 128, ..., 1024) about 5. (On a busy
// machine two interrupted launches in a row have the next one shared again;
// it loses too, and the period keeps doubling.)
TEST_F(CacheBoundLaunches, ALaunchThatKeepsLosingIsSharedEverMoreRarely) { EXPECT_LE(SharedOf(2000), 16); }
