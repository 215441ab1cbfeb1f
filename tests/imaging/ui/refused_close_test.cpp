// A click on an image window's close box while a run goes: the window stays
// open and the note says why (it cannot close during the run); every other
// click that the run refuses says that nothing else starts meanwhile.
#include <QApplication>
#include <QLineEdit>
#include <QStyleHints>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionComplex>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "havrel/core/ui/runguard.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/multislice/ui/prptview.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "run_check_points.h"
#include "caption_box.h"
#include "tests/imaging/ui/crystal_road_program.h"

using orvane_test::AtCheckPoints;
using orvane_test::Messages;
using orvane_test::PumpAtEveryCheckPoint;
using orvane_test::ShownProgress;

namespace {

// What one click during the run left: the guard's last sign, how many signs
// it gave, and the note the progress dialog shows.
struct AfterClick {
    std::string sign;
    int signs = 0;
    std::string progressNote;
    bool noteAtMouse = false;
};

// The buttons the main frame's menu bar shows for a maximised sub-window.
bool IsMaximisedButtons(const QWidget* w)
{
    return qstrcmp(w->metaObject()->className(), "QMdi::ControllerWidget") == 0;
}

// The buttons the menu bar shows for the maximised sub-window (null when
// none shows).
QWidget* MaximisedButtons(QMenuBar* bar)
{
    for (QWidget* w : bar->findChildren<QWidget*>())
        if (IsMaximisedButtons(w) && w->isVisible())
            return w;
    return nullptr;
}

// The centre of the close box among those buttons, as the style lays them out.
QPoint MaximisedCloseBox(QWidget* controls)
{
    QStyleOptionComplex o;
    o.initFrom(controls);
    o.subControls = QStyle::SC_MdiCloseButton | QStyle::SC_MdiNormalButton | QStyle::SC_MdiMinButton;
    return controls->style()->subControlRect(QStyle::CC_MdiControls, &o, QStyle::SC_MdiCloseButton, controls).center();
}

// The sign of one click, read right after it.
AfterClick Look(int signsBefore)
{
    CRunGuard& guard = CRunGuard::Instance();
    AfterClick a;
    a.sign = guard.LastSign();
    a.signs = guard.Signs() - signsBefore;
    if (CPrgrsDialog* progress = ShownProgress())
        a.progressNote = progress->ShownNote().toStdString();
    a.noteAtMouse = guard.SignNote() != nullptr;
    return a;
}

} // namespace

// Diff(MSS) through a thick crystal goes on while the user clicks: on the
// image window's close box as the window system delivers the click (to the
// main frame's window) and as a click on the sub-window itself, on its
// caption, on its minimise box and into the image. After the run the same
// place of the caption closes the window.
TEST(RefusedClose, AClickOnAnImageWindowsCloseBoxDuringARunSaysTheWindowCannotClose)
{
    CrystalRoadProgram p(1400, 900, 128);
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    QPointer<QMdiSubWindow> sub = qobject_cast<QMdiSubWindow*>(img->parentWidget());
    ASSERT_TRUE(sub);
    CPrptView* cluster = img->DiffView()->ClusterOwner();
    ASSERT_NE(cluster, nullptr);
    QWidget& frame = p.run.Frame();
    QWindow* window = frame.windowHandle();
    ASSERT_NE(window, nullptr);
    const QPoint closeBox = CaptionBoxCentre(sub, QStyle::SC_TitleBarCloseButton);
    // Nothing of the sub-window's own lies over its caption boxes.
    ASSERT_EQ(sub->childAt(closeBox), nullptr);
    struct Click {
        const char* what;
        std::function<void()> click;
        const char* sign;
    };
    const auto atFrame = [&](QStyle::SubControl box) {
        return [&, box] { QTest::mouseClick(window, Qt::LeftButton, {}, sub->mapTo(&frame, CaptionBoxCentre(sub, box))); };
    };
    const std::vector<Click> clicks = {
        {"close box, through the frame's window", atFrame(QStyle::SC_TitleBarCloseButton), kRunCloseRefusedMessage},
        {"caption", atFrame(QStyle::SC_TitleBarLabel), kRunStartRefusedMessage},
        {"close box of the sub-window",
         [&] { QTest::mouseClick(sub, Qt::LeftButton, {}, closeBox); }, kRunCloseRefusedMessage},
        {"minimise box", atFrame(QStyle::SC_TitleBarMinButton), kRunStartRefusedMessage},
        {"image", [&] { QTest::mouseClick(img, Qt::LeftButton, {}, img->rect().center()); }, kRunStartRefusedMessage},
        {"close box again", atFrame(QStyle::SC_TitleBarCloseButton), kRunCloseRefusedMessage},
    };
    std::vector<AfterClick> seen;
    bool openThroughout = true;
    {
        PumpAtEveryCheckPoint pump;
        AtCheckPoints user([&](int n) {
            openThroughout = openThroughout && sub && sub->isVisible();
            // One click every other check point, once the progress shows.
            const std::size_t k = seen.size();
            if (n < 3 || n % 2 != 0 || k >= clicks.size() || !ShownProgress())
                return;
            const int before = CRunGuard::Instance().Signs();
            clicks[k].click();
            seen.push_back(Look(before));
        });
        p.app.thickness = 1500.0;
        p.app.ActivateView(cluster);
        ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_DIFF_MSS));
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(seen.size(), clicks.size()) << "the run ended before every click was made";
    for (std::size_t k = 0; k < clicks.size(); ++k) {
        SCOPED_TRACE(clicks[k].what);
        EXPECT_EQ(seen[k].signs, 1);
        EXPECT_EQ(seen[k].sign, clicks[k].sign);
        EXPECT_EQ(seen[k].progressNote, clicks[k].sign);
        EXPECT_TRUE(seen[k].noteAtMouse);
    }
    // The window stayed open and whole; no box waited for an answer.
    EXPECT_TRUE(openThroughout);
    ASSERT_TRUE(sub);
    EXPECT_TRUE(sub->isVisible());
    EXPECT_FALSE(sub->isMinimized());
    EXPECT_TRUE(Messages().Texts().empty());
    EXPECT_FALSE(CRunGuard::Instance().Busy());
    // The run went to its end: its pattern is there.
    int patterns = 0;
    for (int i = 0; i < cluster->diffViews.Capacity(); ++i)
        if (auto* d = dynamic_cast<CDiffView*>(cluster->diffViews.At(i)); d && d->record.thickness == 1500.0)
            ++patterns;
    EXPECT_EQ(patterns, 1);
    // Without a run the same click closes the window.
    QTest::mouseClick(window, Qt::LeftButton, {}, sub->mapTo(&frame, closeBox));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(sub);
}

// With the windows maximised, the close box of the active one stands at the
// right end of the main frame's menu bar: a click there during the run is
// refused with the same note, and closes the window after the run.
TEST(RefusedClose, TheCloseBoxOfAMaximisedWindowInTheMenuBarSaysTheSame)
{
    CrystalRoadProgram p(1400, 900, 128);
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CPrptView* cluster = img->DiffView()->ClusterOwner();
    ASSERT_NE(cluster, nullptr);
    qobject_cast<QMdiSubWindow*>(img->parentWidget())->showMaximized();
    QApplication::processEvents();
    QWidget& frame = p.run.Frame();
    QWindow* window = frame.windowHandle();
    ASSERT_NE(window, nullptr);
    QMenuBar* bar = p.run.Frame().menuBar();
    std::vector<AfterClick> seen;
    QPointer<QMdiSubWindow> clicked;
    {
        PumpAtEveryCheckPoint pump;
        AtCheckPoints user([&](int n) {
            if (n != 4 || !ShownProgress())
                return;
            QWidget* controls = MaximisedButtons(bar);
            if (!controls)
                return;
            clicked = p.run.View().activeSubWindow();
            const int before = CRunGuard::Instance().Signs();
            QTest::mouseClick(window, Qt::LeftButton, {}, controls->mapTo(&frame, MaximisedCloseBox(controls)));
            seen.push_back(Look(before));
        });
        p.app.thickness = 1500.0;
        p.app.ActivateView(cluster);
        ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_DIFF_MSS));
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(seen.size(), 1u) << "no maximised window's buttons in the menu bar during the run";
    EXPECT_EQ(seen[0].signs, 1);
    EXPECT_EQ(seen[0].sign, kRunCloseRefusedMessage);
    EXPECT_EQ(seen[0].progressNote, kRunCloseRefusedMessage);
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(clicked->isVisible());
    EXPECT_TRUE(Messages().Texts().empty());
    // After the run the same click closes that window.
    p.run.View().setActiveSubWindow(clicked);
    clicked->showMaximized();
    QApplication::processEvents();
    QWidget* controls = MaximisedButtons(bar);
    ASSERT_NE(controls, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, {}, controls->mapTo(&frame, MaximisedCloseBox(controls)));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(clicked);
}

namespace {

// A user's click (press, then release) at `pos` of `window`, at `ms` on the
// input's own clock: the window system pairs two presses at one place
// within the double-click interval of that clock into a double click.
void ClickAtTime(QWindow* window, QPoint pos, int ms)
{
    const QPointF global = window->mapToGlobal(QPointF(pos));
    qt_handleMouseEvent(window, pos, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, {}, ms);
    qt_handleMouseEvent(window, pos, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, {}, ms + 30);
    QApplication::processEvents();
}

} // namespace

// A press that a run refuses does not take the user's next click with it:
// clicked again at the same place once the run has ended, well within the
// double-click interval, the window does what one click does: in a field of
// the Image Control panel the cursor goes where the click was and no word
// is selected (a double click selects one); on an image window's close box
// the window closes (a double click there does nothing).
TEST(RefusedClose, APressRefusedDuringARunDoesNotTakeTheNextClickWithIt)
{
    CrystalRoadProgram p(1400, 900, 128);
    CImgView* img = p.Road();
    ASSERT_NE(img, nullptr);
    CPrptView* cluster = img->DiffView()->ClusterOwner();
    ASSERT_NE(cluster, nullptr);
    QPointer<CDialogCnt> panel = img->Panel();
    ASSERT_TRUE(panel);
    panel->show();
    QLineEdit* field = nullptr;
    for (QLineEdit* e : panel->findChildren<QLineEdit*>())
        if (e->isVisible() && e->isEnabled() && !e->text().isEmpty()) {
            field = e;
            break;
        }
    ASSERT_NE(field, nullptr);
    QWidget& frame = p.run.Frame();
    QWindow* frameWindow = frame.windowHandle();
    ASSERT_NE(frameWindow, nullptr);
    QWindow* panelWindow = panel->windowHandle();
    ASSERT_NE(panelWindow, nullptr);
    QPointer<QMdiSubWindow> sub = qobject_cast<QMdiSubWindow*>(img->parentWidget());
    ASSERT_TRUE(sub);
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    ASSERT_GT(interval, 150);
    struct Case {
        const char* what;
        QWindow* window;
        std::function<QPoint()> at;
        const char* sign;
        std::function<void()> asOneClick;
    };
    const std::vector<Case> cases = {
        {"a field of the Image Control panel", panelWindow,
         [&] { return field->mapTo(panel, QPoint(8, field->height() / 2)); }, kRunStartRefusedMessage,
         [&] {
             EXPECT_EQ(panel->focusWidget(), field);
             EXPECT_FALSE(field->hasSelectedText()) << field->selectedText().toStdString();
             // A double click of the user's own, both presses after the
             // run, stays one: it selects a word.
             const QPoint inField = field->mapTo(panel, QPoint(8, field->height() / 2));
             const int first = QTest::lastMouseTimestamp + 1000;
             ClickAtTime(panelWindow, inField, first);
             EXPECT_FALSE(field->hasSelectedText());
             ClickAtTime(panelWindow, inField, first + 150);
             QTest::lastMouseTimestamp = first + 1000;
             EXPECT_TRUE(field->hasSelectedText());
         }},
        {"the image window's close box", frameWindow,
         [&] { return sub->mapTo(&frame, CaptionBoxCentre(sub, QStyle::SC_TitleBarCloseButton)); },
         kRunCloseRefusedMessage,
         [&] {
             QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
             EXPECT_FALSE(sub) << "the close box did not close the window";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(sub);
        const QPoint at = c.at();
        const int pressed = QTest::lastMouseTimestamp + 1000;
        std::string sign;
        bool refused = false;
        {
            PumpAtEveryCheckPoint pump;
            AtCheckPoints user([&](int n) {
                if (n != 4 || !ShownProgress())
                    return;
                const int before = CRunGuard::Instance().Signs();
                ClickAtTime(c.window, at, pressed);
                refused = CRunGuard::Instance().Signs() == before + 1;
                sign = CRunGuard::Instance().LastSign();
            });
            p.app.thickness = 300.0;
            p.app.ActivateView(cluster);
            ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_DIFF_MSS));
        }
        ASSERT_FALSE(CRunGuard::Instance().Busy());
        ASSERT_TRUE(refused) << "the press was not refused during the run";
        EXPECT_EQ(sign, c.sign);
        // The same place again, a little later by the input's clock.
        ClickAtTime(c.window, at, pressed + 150);
        QTest::lastMouseTimestamp = pressed + 1000;
        c.asOneClick();
    }
    EXPECT_TRUE(Messages().Texts().empty());
}
