// The abort watcher: the run flag through its three modes, the box opened,
// answered and closed by the object, and a worker thread that sees the flag.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "havrel/core/abort_watcher.h"

namespace {

class FakeBox final : public CalcBox {
public:
    bool Open(const std::string& t, const std::string& c) override
    {
        ++opened;
        text = t;
        caption = c;
        open = canOpen;
        answered = false;
        return canOpen;
    }
    bool Answered() const override { return answered; }
    void Close() override
    {
        ++closed;
        open = false;
    }
    bool canOpen = true;
    bool open = false;
    bool answered = false;
    int opened = 0, closed = 0;
    std::string text, caption;
};

struct Watch {
    std::atomic<int> flag{0};
    bool shift = false;
    int keyReads = 0;
    FakeBox box;
    AbortWatcher watcher{flag, [this] {
                             ++keyReads;
                             return shift;
                         },
                         &box};
};

} // namespace

TEST(AbortWatcher, NoneModeCannotStopTheRunAndEndClearsTheFlag)
{
    Watch w;
    w.watcher.Start(0);
    EXPECT_EQ(w.flag.load(), 1);  // set by the start, even after an earlier abort
    w.shift = true;
    EXPECT_TRUE(w.watcher.Poll());
    EXPECT_EQ(w.keyReads, 0);
    EXPECT_EQ(w.box.opened, 0);
    w.watcher.End();
    EXPECT_EQ(w.flag.load(), 0);
}

TEST(AbortWatcher, ShiftModeStopsAtTheNextPollAndStopsLookingAfterTheEnd)
{
    Watch w;
    w.watcher.Start(1);
    EXPECT_TRUE(w.watcher.Poll());
    EXPECT_TRUE(w.watcher.Poll());
    EXPECT_EQ(w.flag.load(), 1);
    w.shift = true;
    EXPECT_FALSE(w.watcher.Poll());
    EXPECT_EQ(w.flag.load(), 0);
    EXPECT_FALSE(w.watcher.Watching());

    // A run that ends normally: the key is no longer read afterwards.
    w.shift = false;
    w.watcher.Start(1);
    EXPECT_TRUE(w.watcher.Poll());
    w.watcher.End();
    const int reads = w.keyReads;
    w.shift = true;
    EXPECT_FALSE(w.watcher.Poll());
    EXPECT_EQ(w.keyReads, reads);
    EXPECT_EQ(w.box.opened, 0);
}

TEST(AbortWatcher, BoxModeAnswerStopsTheRunAndTheEndClosesAnUnansweredBox)
{
    Watch w;
    w.watcher.Start(2);
    EXPECT_EQ(w.box.opened, 1);
    EXPECT_EQ(w.box.text, "Cancle Button to abort calculation");
    EXPECT_EQ(w.box.caption, "Calculating image(s)");
    EXPECT_TRUE(w.watcher.Poll());
    w.box.answered = true;  // OK, Cancel or the close box
    EXPECT_FALSE(w.watcher.Poll());
    EXPECT_EQ(w.flag.load(), 0);
    w.watcher.End();
    EXPECT_EQ(w.box.closed, 0);  // the answered box is gone already

    // Unaborted run: the box disappears when the run ends.
    w.watcher.Start(2);
    EXPECT_EQ(w.flag.load(), 1);
    EXPECT_TRUE(w.watcher.Poll());
    w.watcher.End();
    EXPECT_EQ(w.box.closed, 1);
    EXPECT_FALSE(w.box.open);
    EXPECT_EQ(w.flag.load(), 0);
}

TEST(AbortWatcher, ABoxThatCannotBeShownLeavesTheRunGoingAndANewStartClosesTheOldBox)
{
    Watch w;
    w.box.canOpen = false;
    w.watcher.Start(2);
    EXPECT_FALSE(w.watcher.Watching());
    EXPECT_TRUE(w.watcher.Poll());
    w.box.canOpen = true;
    w.watcher.Start(2);
    w.watcher.Start(2);
    EXPECT_EQ(w.box.opened, 3);
    EXPECT_EQ(w.box.closed, 1);
    EXPECT_EQ(w.flag.load(), 1);
    w.watcher.End();
}

TEST(AbortWatcher, AWorkerThreadSeesTheClearedFlag)
{
    Watch w;
    w.watcher.Start(1);
    std::atomic<int> linesDone{0};
    std::thread worker([&] {
        // A scan worker that looks at the flag once per line.
        while (w.flag.load(std::memory_order_acquire) == 1)
            linesDone.fetch_add(1);
    });
    while (linesDone.load() < 3)
        std::this_thread::yield();
    w.shift = true;
    EXPECT_FALSE(w.watcher.Poll());
    worker.join();
    EXPECT_EQ(w.flag.load(), 0);
}
