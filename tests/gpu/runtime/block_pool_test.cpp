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

// Waits (politely) until `done` holds; false after a deadline far beyond any
// wait a working pool causes, even on a machine whose every core is busy, so
// that a pool that never serves a block fails the test instead of hanging it.
template <class Done>
bool WaitUntil(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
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

// The pool's decisions (measure a launch, offer it to the workers, keep it
// alone, back off) read time only through its clock. Here the clock is one
// that only the test's blocks advance, by what the test says they cost: the
// decisions then follow from that cost model alone, the same on any machine
// and however busy it is. A tick stands for a microsecond; a launch of more
// blocks than threads runs alone for kSolo ticks before it is offered.
class ModelledLaunches : public ::testing::Test {
protected:
    static constexpr uint64_t kSolo = 3;

    void SetUp() override
    {
        pool_.SetThreads(3);
        BlockPool::Clock clock;
        clock.now = [](void* c) { return static_cast<ModelledLaunches*>(c)->ticks_.load(); };
        clock.listed = [](void* c) { static_cast<ModelledLaunches*>(c)->listed_.fetch_add(1); };
        clock.context = this;
        clock.soloTicks = kSolo;
        pool_.SetClock(clock);
    }
    void TearDown() override
    {
        pool_.SetClock({});
        pool_.SetThreads(0);
    }

    void Advance(uint64_t ticks) { ticks_.fetch_add(ticks); }
    // Launches offered to the workers so far.
    int Listed() const { return listed_.load(); }

    BlockPool& pool_ = BlockPool::Instance();

private:
    std::atomic<uint64_t> ticks_{0};
    std::atomic<int> listed_{0};
};

// Launches of one kind whose blocks cost nothing at first and then turn
// heavy.
struct TurningLaunch {
    std::function<void(uint64_t)> advance;
    uint64_t cost = 0;  // ticks per block

    static void Block(void* context, unsigned)
    {
        auto& l = *static_cast<TurningLaunch*>(context);
        l.advance(l.cost);
    }
};

} // namespace

// The pool runs a kind of launch it has seen to be short on the launching
// thread alone; when its blocks turn heavy, one of the next launches (one
// in 16 for launches as short as these) measures the kind again, and from
// the one after it every launch is offered to the workers.
TEST_F(ModelledLaunches, LaunchesWhoseBlocksTurnHeavyAreOfferedAgainWithinAFewLaunches)
{
    TurningLaunch l;
    l.advance = [this](uint64_t ticks) { Advance(ticks); };
    constexpr uint64_t kKind = 0x5eed;
    for (int i = 0; i < 50; ++i)
        pool_.Run(64, &TurningLaunch::Block, &l, kKind);
    EXPECT_EQ(Listed(), 0);
    l.cost = 1000;
    int alone = 0;
    while (Listed() == 0 && alone < 100) {
        pool_.Run(64, &TurningLaunch::Block, &l, kKind);
        alone += Listed() == 0;
    }
    EXPECT_LE(alone, 16);
    for (int i = 0; i < 8; ++i) {
        const int before = Listed();
        pool_.Run(64, &TurningLaunch::Block, &l, kKind);
        EXPECT_EQ(Listed(), before + 1) << "launch " << i;
    }
}

namespace {

// A launch whose blocks each cost 1000 ticks. The first block run (on any
// thread) notes whether the launch was offered to the workers already; the
// launching thread, in the first block it runs of an offered launch, waits
// until a worker has run a block of it.
struct LongLaunch {
    std::thread::id launcher;
    std::function<void()> advance;
    std::function<int()> listed;
    std::atomic<int> listedAtFirstBlock{-1};
    std::atomic<bool> helped{false};
    bool launcherWaited = false;
    bool waitedInVain = false;

    static void Block(void* context, unsigned)
    {
        auto& l = *static_cast<LongLaunch*>(context);
        l.advance();
        int none = -1;
        l.listedAtFirstBlock.compare_exchange_strong(none, l.listed());
        if (std::this_thread::get_id() != l.launcher) {
            l.helped = true;
            return;
        }
        if (l.launcherWaited || l.listed() == 0)
            return;
        l.launcherWaited = true;
        if (!WaitUntil([&] { return l.helped.load(); }))
            l.waitedInVain = true;
    }
};

} // namespace

// A launch of more blocks than threads runs its first block alone (the
// launch is offered only when that block took longer than the solo time);
// once its kind is known to have long blocks, every launch of it is offered
// to the workers before any block runs, the ones that measure the kind
// again included, and a worker serves it.
TEST_F(ModelledLaunches, AKindOfLaunchKnownToHaveLongBlocksIsOfferedAtOnce)
{
    constexpr uint64_t kKind = 0x4ea7;
    for (int i = 0; i < 9; ++i) {
        const int before = Listed();
        LongLaunch l;
        l.launcher = std::this_thread::get_id();
        l.advance = [this] { Advance(1000); };
        l.listed = [this, before] { return Listed() - before; };
        pool_.Run(8, &LongLaunch::Block, &l, kKind);
        EXPECT_EQ(Listed(), before + 1) << "launch " << i;
        EXPECT_EQ(l.listedAtFirstBlock.load(), i == 0 ? 0 : 1) << "launch " << i;
        if (i > 0) {
            EXPECT_TRUE(l.helped) << "launch " << i;
            EXPECT_FALSE(l.waitedInVain) << "launch " << i;
        }
        if (l.waitedInVain)
            break;
    }
}

namespace {

// Blocks that cost a tick on the launching thread and 200 on any other (as
// blocks whose data sits in the launching thread's cache): sharing such a
// launch only makes it longer. Once a launch is offered to the workers, the
// launching thread waits in its blocks until a worker has run one, so that
// every launch offered is shared.
struct CacheBoundLaunch {
    std::thread::id launcher;
    std::function<void(uint64_t)> advance;
    std::function<bool()> offered;  // the launch that runs was offered to the workers
    uint64_t launcherCost = 1;
    uint64_t workerCost = 200;
    std::atomic<bool> helped{false};

    static void Block(void* context, unsigned)
    {
        auto& l = *static_cast<CacheBoundLaunch*>(context);
        if (std::this_thread::get_id() != l.launcher) {
            l.advance(l.workerCost);
            l.helped = true;
            return;
        }
        l.advance(l.launcherCost);
        if (l.offered())
            WaitUntil([&] { return l.helped.load(); });
    }
};

} // namespace

// Launches of a CacheBoundLaunch of one kind: the first is shared and takes
// longer than it would have alone.
class CacheBoundLaunches : public ModelledLaunches {
protected:
    void SetUp() override
    {
        ModelledLaunches::SetUp();
        l_.launcher = std::this_thread::get_id();
        l_.advance = [this](uint64_t ticks) { Advance(ticks); };
        l_.offered = [this] { return Listed() > listedBefore_; };
        ASSERT_TRUE(Launch());
    }

    // Runs a launch; true when it was shared. (The pool counts a launch as
    // offered before the launching thread runs a block of the listed launch.)
    bool Launch()
    {
        listedBefore_ = Listed();
        l_.helped = false;
        pool_.Run(64, &CacheBoundLaunch::Block, &l_, 0xcac4e);
        const bool shared = Listed() > listedBefore_;
        EXPECT_EQ(shared, l_.helped.load());
        return shared;
    }

    // The numbers (counted from 1) of the launches shared among the next
    // `launches`.
    std::vector<int> SharedOf(int launches)
    {
        std::vector<int> shared;
        for (int i = 1; i <= launches; ++i)
            if (Launch())
                shared.push_back(i);
        return shared;
    }

    CacheBoundLaunch l_;

private:
    int listedBefore_ = 0;
};

// A short launch that was shared and took longer than it would have alone
// runs on the launching thread for the next 63 launches of its kind; the
// 64th measures it again (and is shared).
TEST_F(CacheBoundLaunches, AShortLaunchThatSharingSlowedRunsAloneNextTime)
{
    EXPECT_EQ(SharedOf(64), std::vector<int>{64});
}

// Each further loss in a row keeps such a launch alone for twice as many
// launches, up to 1024.
TEST_F(CacheBoundLaunches, ALaunchThatKeepsLosingIsSharedEverMoreRarely)
{
    EXPECT_EQ(SharedOf(3008), (std::vector<int>{64, 192, 448, 960, 1984, 3008}));
}

// A launch kept alone that takes more than twice its estimate may have been
// interrupted by the system: one such launch changes nothing, two in a row
// end keeping the kind alone, and the launch after them is shared. (The
// first launch after the shared one is not judged: it gathers the data that
// the shared launch left in other caches.)
TEST_F(CacheBoundLaunches, TwoSlowLaunchesInARowEndKeepingItAlone)
{
    EXPECT_TRUE(SharedOf(1).empty());
    l_.launcherCost = 3;
    EXPECT_TRUE(SharedOf(1).empty());
    l_.launcherCost = 1;
    EXPECT_TRUE(SharedOf(1).empty());
    l_.launcherCost = 3;
    EXPECT_EQ(SharedOf(3), std::vector<int>{3});
}

// A shared launch that pays ends the run of losses: after the next loss the
// kind is kept alone for 64 launches again, not for twice the last period.
TEST_F(CacheBoundLaunches, ASharedLaunchThatPaysEndsTheRunOfLosses)
{
    EXPECT_EQ(SharedOf(192), (std::vector<int>{64, 192}));
    l_.workerCost = 0;
    EXPECT_EQ(SharedOf(256), std::vector<int>{256});  // measured again: sharing pays now
    EXPECT_EQ(SharedOf(2), (std::vector<int>{1, 2}));  // and every launch is shared
    l_.workerCost = 200;
    EXPECT_EQ(SharedOf(1), std::vector<int>{1});
    EXPECT_EQ(SharedOf(64), std::vector<int>{64});
}
