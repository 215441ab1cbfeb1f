// The Window menu's toggle of a window of its own covered by another: the
// window comes to the front where the user has it, in front of the window
// that covered it, though the program has not yet heard that it came
// forward (a window manager that lags behind a busy machine).
#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/core/ui/window_stacking.h"
#include "havrel/res/command_ids.h"
#include "new_cluster_fixture.h"

namespace {

std::string At(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// The caption of a window of its own on the screen: the top of its frame,
// as high as the frame's top margin.
QRect CaptionOf(const QWidget* w)
{
    const QRect frame = ScreenFrameOf(w);
    return QRect(frame.topLeft(), QSize(frame.width(), FrameMarginsOf(w).top()));
}

// Holds back what tells the program's stacking list that `w` came to the
// front (its raise and its activation) while it lives, as a window manager
// that lags behind a busy machine carries a raise out late; told at the end.
class LateToTheFront : public QObject {
public:
    explicit LateToTheFront(QWidget* w) : window_(w) { qApp->installEventFilter(this); }
    ~LateToTheFront() override
    {
        qApp->removeEventFilter(this);
        for (const QEvent::Type t : held_)
            if (window_)
                QApplication::postEvent(window_, new QEvent(t));
    }
    LateToTheFront(const LateToTheFront&) = delete;
    LateToTheFront& operator=(const LateToTheFront&) = delete;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != window_.data() ||
            (event->type() != QEvent::WindowActivate && event->type() != QEvent::ZOrderChange))
            return false;
        held_.push_back(event->type());
        return true;
    }

private:
    QPointer<QWidget> window_;
    std::vector<QEvent::Type> held_;
};

} // namespace

// A window behind another that the toggle brings to the front comes in
// front where it is: the user brought it forward, not somewhere else.
TEST(WindowToggleSight, AWindowBroughtForwardComesInFrontWhereItIs)
{
    struct Case {
        const char* what;
        int id;
        bool dialog;  // the New Cluster dialog brought forward, else the 3-D view
    };
    const Case cases[] = {
        {"the New Cluster dialog under the STEM panel", ID_WINDOW_NEW_CLUSTER, true},
        {"the 3-D view under the STEM panel", ID_WINDOW_3D_CRYSTAL_VIEW, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        new_cluster_test::Program p;
        ASSERT_TRUE(p.Made());
        CMainFrame& frame = p.run->Frame();
        CHavrelView& view = p.run->View();
        frame.resize(1600, 1000);
        frame.show();
        QApplication::processEvents();
        view.OnProbeFormingStem();
        ASSERT_NE(view.beamView, nullptr);
        QWidget* stem = view.beamView->StemPanel();
        ASSERT_NE(stem, nullptr);
        QWidget* viewer = p.Viewer().Dialog();
        QWidget* dialog = &p.Dialog();
        QWidget* forward = c.dialog ? dialog : viewer;
        ASSERT_TRUE(forward->isVisible() && stem->isVisible());
        // The STEM panel over the window, its caption across the window's
        // frame, in front of it; the other of the 3-D view and its dialog
        // away from both.
        MoveFrameTo(c.dialog ? viewer : dialog, QPoint(1300, 20));
        MoveFrameTo(forward, QPoint(300, 200));
        MoveFrameTo(stem, QPoint(340, 260));
        QApplication::processEvents();
        stem->raise();
        stem->activateWindow();
        QApplication::processEvents();
        ASSERT_TRUE(ScreenFrameOf(forward).intersects(CaptionOf(stem)))
            << At(ScreenFrameOf(forward)) << " " << At(CaptionOf(stem));
        ASSERT_FALSE(InFrontAndUncovered(forward));
        const QRect was = ScreenFrameOf(forward);
        const QRect stemWas = ScreenFrameOf(stem);

        {
            const LateToTheFront late(forward);
            ASSERT_TRUE(frame.Dispatch(c.id));
        }
        QApplication::processEvents();
        EXPECT_TRUE(forward->isVisible());
        EXPECT_FALSE(forward->isMinimized());
        EXPECT_TRUE(InFrontAndUncovered(forward));
        EXPECT_EQ(At(ScreenFrameOf(forward)), At(was)) << "brought forward elsewhere than where it was";
        EXPECT_EQ(At(ScreenFrameOf(stem)), At(stemWas)) << "the panel it came in front of moved";
    }
}
