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

#include "havrel/core/ui/abortwatch.h"
#include "havrel/core/ui/key_state.h"
#include "havrel/core/ui/prgrsdialog.h"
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
