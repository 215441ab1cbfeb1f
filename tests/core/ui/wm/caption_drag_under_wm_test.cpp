// A result window and its caption under a real window manager (Xvfb with
// openbox, under_wm.sh): a click on the caption leaves the window where it
// is, also when the window manager lets the click through only after the
// pointer has gone on; a drag moves it by as much as the pointer went with
// the button held, also when the program lags behind the input.
// (A drag that the window manager held back in whole reaches the program
// as one move to where the pointer is by then: it cannot know better.)

#include <QApplication>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QStyle>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "havrel/core/ui/resultview.h"
#include "caption_box.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/support/window_reach_wm.h"
#include "wm_wait.h"

namespace wm = orvane::test::wm;
using window_reach_wm::MoveAndWaitSeen;

namespace {

// Counts the presses and releases of the left button the application has.
struct ButtonsSeen : QObject {
    ButtonsSeen() { qApp->installEventFilter(this); }
    ~ButtonsSeen() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o->isWindowType() && e->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
            ++presses;
        if (o->isWindowType() && e->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
            ++releases;
        return false;
    }
    int presses = 0;
    int releases = 0;
};

struct CaptionCase {
    const char* what;
    // The input from the caption point `at`: where the pointer goes, and
    // the input done; returns how far the window must have moved.
    std::function<QPoint(QPoint at, ButtonsSeen& seen)> input;
};

}  // namespace

TEST(UnderWindowManager, AResultWindowMovesByItsCaptionOnlyAsFarAsItWasDragged)
{
    const CaptionCase cases[] = {
        {"a click on the caption, the pointer gone on to the menu bar before the window manager let the click "
         "through",
         [](QPoint at, ButtonsSeen&) {
             wm::WhileTheWindowManagerLags([&] {
                 wm::Click(at);
                 wm::MoveMouse(QPoint(at.x() - 120, 28));
             });
             return QPoint(0, 0);
         }},
        {"a click on the caption, then one on the main view below, before the window manager let the first "
         "through",
         [](QPoint at, ButtonsSeen&) {
             wm::WhileTheWindowManagerLags([&] {
                 wm::Click(at);
                 wm::Click(at + QPoint(-60, 320));
             });
             return QPoint(0, 0);
         }},
        {"a drag by the caption while the program was busy, the pointer gone on after the release",
         [](QPoint at, ButtonsSeen& seen) {
             wm::Press(at);
             // The press through to the program; then nothing of the rest
             // until all of it has happened.
             wm::WaitUntil([&] { return seen.presses > 0; }, 30000);
             wm::MoveMouse(at + QPoint(30, 20));
             wm::MoveMouse(at + QPoint(60, 40));
             wm::Release();
             wm::MoveMouse(at + QPoint(300, 260));
             return QPoint(60, 40);
         }},
    };
    ProgramOptions options;
    options.showFrame = true;
    ProgramShell p(std::move(options));
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(wm::WaitFramed(&p.Frame())) << wm::ScreenName();
    for (const CaptionCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto* result = new CResultView(WindowKind::ImportedImage, &p.View());
        QMdiSubWindow* sub = p.View().ShowResultWindow(result, "Imported", QPoint(200, 150), QSize(256, 256));
        ASSERT_TRUE(wm::WaitUntil([&] { return sub->isVisible() && !sub->isMinimized(); }));
        const QPoint at = sub->mapToGlobal(CaptionBoxCentre(sub, QStyle::SC_TitleBarLabel));
        MoveAndWaitSeen(at + QPoint(1, 0));
        MoveAndWaitSeen(at);
        const QPoint before = sub->pos();
        ButtonsSeen seen;
        const QPoint moved = c.input(at, seen);
        // Every press and release through to the program, and the moves
        // after them.
        EXPECT_TRUE(wm::WaitUntil([&] { return seen.presses >= 1 && seen.releases >= seen.presses; }, 60000))
            << wm::ScreenName() << ": presses " << seen.presses << ", releases " << seen.releases;
        wm::WaitEventsHad(&p.Frame());
        EXPECT_EQ(sub->pos() - before, moved)
            << wm::ScreenName() << ": from " << before.x() << "," << before.y() << " to " << sub->pos().x() << ","
            << sub->pos().y();
        // Nothing more follows the pointer.
        const QPoint after = sub->pos();
        MoveAndWaitSeen(QPoint(700, 600));
        MoveAndWaitSeen(QPoint(720, 640));
        EXPECT_EQ(sub->pos(), after) << wm::ScreenName();
        delete sub;
    }
    p.Quit();
}
