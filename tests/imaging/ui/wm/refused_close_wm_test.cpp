// Closing windows while a run goes, under a real window manager (Xvfb with
// openbox): a real click on the close box of an image window in the main
// view, and the window manager's close of windows of their own (the close
// button of Image Control's frame, Alt+F4, a taskbar's close request, the
// main frame) leave every window open, and the note says that the window
// cannot close during the run. After the run the same click closes, the
// first click on the close box as well.

#include <QApplication>
#include <QMdiSubWindow>
#include <QPointer>
#include <QStyle>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "havrel/core/ui/runguard.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/res/command_ids.h"
#include "caption_box.h"
#include "tests/imaging/ui/crystal_road_program.h"
#include "wm_wait.h"

namespace wm = orvane::test::wm;

namespace {

// The centre of the close button in the window manager's frame of `w`: the
// right end of the frame's title bar (the title layout ends with the close
// button), one title height square.
QPoint FrameCloseButton(QWidget* w)
{
    const QRect frame = wm::FrameRect(w);
    const int title = wm::FrameExtents(wm::WindowOf(w)).top();
    return QPoint(frame.right() - title / 2, frame.top() + title / 2);
}

} // namespace

TEST(RefusedCloseUnderWm, WindowsClosedDuringARunStayOpenAndTheNoteSaysWhy)
{
    CrystalRoadProgram p(wm::Screen().width(), wm::Screen().height(), 256);
    p.run.Frame().showMaximized();
    ASSERT_TRUE(wm::WaitFramed(&p.run.Frame())) << wm::ScreenName();
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    QPointer<CDialogCnt> panel = img->Panel();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(wm::WaitFramed(panel)) << wm::ScreenName();
    QPointer<QMdiSubWindow> sub = qobject_cast<QMdiSubWindow*>(img->parentWidget());
    ASSERT_TRUE(sub);
    // Both in sight where the clicks land: the panel in front, the image's
    // caption clear of it.
    panel->raise();
    panel->activateWindow();
    ASSERT_TRUE(wm::WaitUntil([&] { return wm::ActiveWindow() == wm::WindowOf(panel); })) << wm::ScreenName();
    const QPoint imageCloseBox = sub->mapToGlobal(CaptionBoxCentre(sub, QStyle::SC_TitleBarCloseButton));
    ASSERT_FALSE(wm::FrameRect(panel).contains(imageCloseBox)) << wm::ScreenName();
    const QPoint panelCloseButton = FrameCloseButton(panel);

    CRunGuard& guard = CRunGuard::Instance();
    struct Close {
        const char* what;
        std::function<void()> act;
    };
    const std::vector<Close> closes = {
        {"a click on the image window's close box", [&] { wm::Click(imageCloseBox); }},
        {"a click on the close button of Image Control's frame", [&] { wm::Click(panelCloseButton); }},
        {"Alt+F4 on Image Control",
         [&] {
             wm::Activate(wm::WindowOf(panel));
             wm::WaitUntil([&] { return wm::ActiveWindow() == wm::WindowOf(panel); });
             wm::Key(0xffc1, Qt::AltModifier);  // F4
         }},
        {"a taskbar's close of Image Control", [&] { wm::RequestClose(wm::WindowOf(panel)); }},
        {"a taskbar's close of the main frame", [&] { wm::RequestClose(wm::WindowOf(&p.run.Frame())); }},
    };
    {
        // A run that lets events through until each close has been answered.
        RunScope run("test run");
        ASSERT_TRUE(run);
        for (const Close& c : closes) {
            SCOPED_TRACE(c.what);
            const int before = guard.Signs();
            c.act();
            EXPECT_TRUE(wm::WaitUntil([&] { return guard.Signs() > before; })) << wm::ScreenName() << ": no sign";
            EXPECT_EQ(guard.Signs(), before + 1);
            EXPECT_EQ(guard.LastSign(), kRunCloseRefusedMessage) << wm::ScreenName();
            EXPECT_NE(guard.SignNote(), nullptr);
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            ASSERT_TRUE(sub && panel);
            EXPECT_TRUE(sub->isVisible());
            EXPECT_TRUE(panel->isVisible());
            EXPECT_TRUE(p.run.Frame().isVisible());
            EXPECT_EQ(wm::WmState(wm::WindowOf(panel)), 1);
        }
    }
    // After the run the same clicks close the windows: the first click on
    // the image's close box at once, though its last press there was
    // refused (the window system would pair the two into a double click).
    wm::Click(imageCloseBox);
    EXPECT_TRUE(wm::WaitUntil([&] {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !sub;
    })) << wm::ScreenName() << ": the image window's close box did not close it";
    if (panel) {
        wm::Click(FrameCloseButton(panel));
        EXPECT_TRUE(wm::WaitUntil([&] { return !panel || !panel->isVisible(); }))
            << wm::ScreenName() << ": the close button of Image Control's frame did not close it";
    }
}
