// The abort watcher with the program's box: shown without a modal loop,
// answered by the user while the run lets events through (the timer polls),
// closed by the object when the run ends, and the Shift key read through the
// injected key state.
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>

#include "havrel/core/ui/abortwatch.h"
#include "havrel/core/ui/key_state.h"
#include "havrel/core/ui/prgrsdialog.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/core/ui/runwatch.h"
#include "recording_message_sink.h"

namespace {

QMessageBox* ShownBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible() && b->windowTitle() == "Calculating image(s)")
            return b;
    return nullptr;
}

// Lets events through until `done`, for at most two minutes (the bound only
// keeps a broken build from hanging: a busy machine may be slow, never wrong).
template <class Done>
bool LetEventsThroughUntil(Done done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 120000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

} // namespace

TEST(AbortWatch, TheBoxIsAnsweredWhileTheRunLetsEventsThrough)
{
    std::atomic<int> flag{0};
    CAbortWatch watch(flag);
    watch.Start(2);
    EXPECT_EQ(flag.load(), 1);
    QMessageBox* box = ShownBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Cancle Button to abort calculation");
    EXPECT_FALSE(box->isModal());
    ASSERT_NE(box->button(QMessageBox::Ok), nullptr);
    ASSERT_NE(box->button(QMessageBox::Cancel), nullptr);
    box->button(QMessageBox::Ok)->click();  // OK stops the run too
    // No check point of the run: the timer sees the answer.
    EXPECT_TRUE(LetEventsThroughUntil([&] { return flag.load() == 0; }));
    EXPECT_FALSE(watch.Watching());
    watch.End();
    EXPECT_TRUE(LetEventsThroughUntil([] { return ShownBox() == nullptr; }));
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
}

TEST(AbortWatch, TheEndOfTheRunClosesTheBoxAndAStartAfterAnAbortRuns)
{
    std::atomic<int> flag{0};
    CAbortWatch watch(flag);
    watch.Start(2);
    ASSERT_NE(ShownBox(), nullptr);
    EXPECT_TRUE(watch.KeepRunning());
    watch.End();
    EXPECT_EQ(flag.load(), 0);
    EXPECT_TRUE(LetEventsThroughUntil([] { return ShownBox() == nullptr; }));

    // Shift mode: the run goes on while the key is up and stops at a press.
    // (The watch's own key thread may see the press first: either way the
    // check point says stop and the flag is 0.)
    std::atomic<bool> shift{false};
    SetShiftKeySource([&] { return shift.load(); });
    watch.Start(1);
    EXPECT_EQ(flag.load(), 1);
    EXPECT_TRUE(watch.KeepRunning());
    shift = true;
    EXPECT_FALSE(watch.KeepRunning());
    EXPECT_EQ(flag.load(), 0);
    shift = false;
    watch.Start(1);  // the flag is 1 again before anything looks at it
    EXPECT_TRUE(watch.KeepRunning());
    shift = true;
    EXPECT_TRUE(LetEventsThroughUntil([&] { return flag.load() == 0; }));
    SetShiftKeySource({});
    watch.End();
}

// A run's check points as the windows give them: a watch of its own from
// the start to the end of the run, the progress dialog while shown, and an
// abort that stays in force; a run inside a watched run uses that run's
// watch, so that its end does not stop the outer run.
TEST(RunWatch, WatchesForItsRunAndInsideAWatchedRunUsesThatRunsWatch)
{
    std::atomic<int> flag{0};
    {
        CRunWatch run(flag, 2, nullptr);
        EXPECT_EQ(flag.load(), 1);
        ASSERT_NE(ShownBox(), nullptr);
        run.Show("Calculation in process...");
        ASSERT_NE(run.Dialog(), nullptr);
        EXPECT_TRUE(run.Dialog()->isVisible());
        run.SetPos(100);
        EXPECT_TRUE(run.KeepRunning());
        {
            // A run inside it: the same box, and its end leaves the outer run going.
            CRunWatch inner(flag, 2, nullptr);
            EXPECT_TRUE(inner.KeepRunning());
        }
        EXPECT_EQ(flag.load(), 1);
        EXPECT_NE(ShownBox(), nullptr);
        EXPECT_TRUE(run.KeepRunning());
        ShownBox()->button(QMessageBox::Cancel)->click();
        EXPECT_FALSE(run.KeepRunning());
        EXPECT_TRUE(run.Stopped());
        EXPECT_FALSE(run.KeepRunning());  // in force for the rest of the run
    }
    EXPECT_EQ(flag.load(), 0);
    EXPECT_TRUE(LetEventsThroughUntil([] { return ShownBox() == nullptr; }));
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
}

namespace {

// How the user stops a run in each abort mode (none in "Not use").
struct AbortModeCase {
    const char* name;
    int mode;
};
void PrintTo(const AbortModeCase& c, std::ostream* os) { *os << c.name; }

// The user asks to stop in `mode`: Shift held, or Cancel in the box.
void UserStops(int mode, bool& shift)
{
    if (mode == 1)
        shift = true;
    else if (mode == 2 && ShownBox())
        ShownBox()->button(QMessageBox::Cancel)->click();
}

int ShownProgressDialogs()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += dynamic_cast<CPrgrsDialog*>(w) && w->isVisible();
    return n;
}

class NestedWatch : public testing::TestWithParam<AbortModeCase> {};

} // namespace

// Steps of a run that watch for themselves (made the way each step makes
// its watch) never end, re-arm or replace the run's watch: after each the
// run goes on with its flag, its box and its progress dialog; a stop asked
// for during a step stops the step and the run, and no later step starts
// the run again.
TEST_P(NestedWatch, AStepsWatchJoinsTheRunsWatchInEveryAbortMode)
{
    const int mode = GetParam().mode;
    bool shift = false;
    SetShiftKeySource([&shift] { return shift; });
    std::atomic<int> flag{0};
    {
        CRunWatch run(flag, mode, nullptr);
        run.Show("Calculation in process...");
        CAbortWatch* runWatch = CRunGuard::Instance().AbortWatch();
        ASSERT_NE(runWatch, nullptr);
        EXPECT_EQ(ShownBox() != nullptr, mode == 2);
        for (int step = 0; step < 3; ++step) {
            {
                CRunWatch inner(flag, mode, nullptr);
                EXPECT_TRUE(inner.PartOfRun());
                EXPECT_EQ(inner.RunFlag(), &flag);
                inner.Show("Calculation in process...");
                EXPECT_EQ(inner.Dialog(), nullptr) << "a second progress dialog";
                inner.SetPos(150);
                EXPECT_TRUE(inner.KeepRunning());
            }
            {
                // A watch made by hand, as the series start theirs.
                CAbortWatch raw(flag);
                raw.Start(mode, true);
                EXPECT_TRUE(raw.Joined());
                EXPECT_TRUE(raw.KeepRunning());
                raw.End();
            }
            {
                // A step given no watch of its own.
                CRunWatch given(static_cast<CAbortWatch*>(nullptr), nullptr, nullptr);
                EXPECT_TRUE(given.KeepRunning());
            }
            EXPECT_EQ(flag.load(), 1) << "step " << step;
            EXPECT_EQ(CRunGuard::Instance().AbortWatch(), runWatch);
            EXPECT_EQ(ShownBox() != nullptr, mode == 2);
            EXPECT_EQ(ShownProgressDialogs(), 1);
            EXPECT_TRUE(run.KeepRunning());
        }
        if (mode != 0) {
            // Stopped while a step goes: the step stops, and so does the run,
            // also through steps that begin after the stop.
            {
                CRunWatch inner(flag, mode, nullptr);
                EXPECT_TRUE(inner.KeepRunning());
                UserStops(mode, shift);
                EXPECT_FALSE(inner.KeepRunning());
            }
            shift = false;
            CRunWatch later(flag, mode, nullptr);
            EXPECT_FALSE(later.KeepRunning());
            EXPECT_EQ(flag.load(), 0);
            EXPECT_FALSE(run.KeepRunning());
            EXPECT_TRUE(run.Stopped());
        }
    }
    // The run's end clears the flag and closes the box.
    EXPECT_EQ(flag.load(), 0);
    EXPECT_EQ(CRunGuard::Instance().AbortWatch(), nullptr);
    EXPECT_TRUE(LetEventsThroughUntil([] { return ShownBox() == nullptr; }));
    EXPECT_EQ(ShownProgressDialogs(), 0);
    SetShiftKeySource({});
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
}

INSTANTIATE_TEST_SUITE_P(AbortModes, NestedWatch,
                         testing::Values(AbortModeCase{"NotUse", 0}, AbortModeCase{"ShiftKeyCatch", 1},
                                         AbortModeCase{"MessageBox", 2}),
                         [](const testing::TestParamInfo<AbortModeCase>& info) {
                             return std::string(info.param.name);
                         });
