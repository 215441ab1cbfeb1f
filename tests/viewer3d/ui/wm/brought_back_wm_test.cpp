// A window of its own brought back from the Window menu under a real window
// manager, driven by real X input: it comes back exactly where the user had
// it, in front, with the frame it had, though a window that came while it
// was away now has its caption there; it is not moved once it is in sight
// (as the X server tells every client that watches the screen).
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <gtest/gtest.h>

#include <string>

#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/res/command_ids.h"
#include "tests/support/window_reach_wm.h"
#include "tests/viewer3d/ui/new_cluster_fixture.h"
#include "wm_first_map.h"

using namespace window_reach_wm;
using new_cluster_test::Program;

namespace {

std::string At(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

std::string Margins(const QMargins& m)
{
    return std::to_string(m.left()) + "," + std::to_string(m.top()) + "," + std::to_string(m.right()) + "," +
           std::to_string(m.bottom());
}

// The caption of a framed window on the screen, as the X server has it.
QRect CaptionOf(QWidget* w)
{
    const QRect frame = wm::FrameRect(w);
    return QRect(frame.topLeft(), QSize(frame.width(), wm::FrameExtents(wm::WindowOf(w)).top()));
}

// Whether the window went minimised (the window system took it off the
// screen) while the watch lives.
class WentMinimised : public QObject {
public:
    explicit WentMinimised(QWidget* w) : window_(w) { w->installEventFilter(this); }
    ~WentMinimised() override
    {
        if (window_)
            window_->removeEventFilter(this);
    }
    WentMinimised(const WentMinimised&) = delete;
    WentMinimised& operator=(const WentMinimised&) = delete;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_.data() && event->type() == QEvent::WindowStateChange && window_->isMinimized())
            went = true;
        return false;
    }
    bool went = false;

private:
    QPointer<QWidget> window_;
};

} // namespace

TEST(WindowReachWm, TheNewClusterDialogBroughtBackShowsWhereItStays)
{
    Program p;
    ASSERT_TRUE(p.Made());
    CMainFrame& frame = p.run->Frame();
    CHavrelView& view = p.run->View();
    QWidget* viewer = p.Viewer().Dialog();
    QWidget* dialog = &p.Dialog();
    // The main window on the screen, the 3-D view at its left, the dialog
    // beside it.
    frame.setGeometry(QRect(QPoint(0, 30), wm::Screen() - QSize(0, 40)));
    frame.show();
    ASSERT_TRUE(wm::WaitFramed(&frame));
    dialog->hide();
    viewer->hide();
    MoveFrameTo(viewer, QPoint(0, 60));
    viewer->show();
    ASSERT_TRUE(wm::WaitFramed(viewer));
    dialog->show();
    ASSERT_TRUE(wm::WaitFramed(dialog));
    PlaceBeside(dialog, viewer);
    ASSERT_TRUE(wm::WaitSettled(PlacedByTheProgram())) << wm::Unsettled(PlacedByTheProgram());
    const QRect was = wm::FrameRect(dialog);
    const QMargins framed = wm::FrameExtents(wm::WindowOf(dialog));

    // In front and whole: the press takes it away.
    dialog->raise();
    dialog->activateWindow();
    ASSERT_TRUE(wm::WaitUntil([&] { return Above(dialog, {viewer, &frame}); })) << StackingReport();
    ASSERT_NO_FATAL_FAILURE(ChooseFromWindowMenu(frame, ID_WINDOW_NEW_CLUSTER));
    ASSERT_TRUE(wm::WaitUntil([&] { return Gone(dialog); })) << StackingReport();

    // Meanwhile the beam simulator with its panels, the Beam radius calc
    // panel's caption across the dialog's place.
    view.OnProbeFormingStem();
    ASSERT_NE(view.beamView, nullptr);
    QWidget* panel = view.beamView->BeamRadiusPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(wm::WaitFramed(panel));
    MoveFrameTo(panel, was.topLeft() + QPoint(40, 60));
    ASSERT_TRUE(wm::WaitSettled(PlacedByTheProgram())) << wm::Unsettled(PlacedByTheProgram());
    const QRect panelCaption = CaptionOf(panel);
    ASSERT_TRUE(was.intersects(panelCaption)) << At(was) << ", the panel's caption " << At(panelCaption);

    // Away, it keeps the frame it had, which it comes back with.
    EXPECT_EQ(Margins(FrameMarginsOf(dialog)), Margins(framed));

    // Brought back, the others staying on the screen.
    const WentMinimised mainAway(&frame), viewerAway(viewer);
    wm::FrameWatch frames;
    frames.BeginStep();
    ASSERT_NO_FATAL_FAILURE(ChooseFromWindowMenu(frame, ID_WINDOW_NEW_CLUSTER));
    ASSERT_TRUE(wm::WaitUntil([&] { return dialog->isVisible() && !dialog->isMinimized(); })) << StackingReport();
    ASSERT_TRUE(wm::WaitFramed(dialog));
    ASSERT_TRUE(wm::WaitSettled(PlacedByTheProgram())) << wm::Unsettled(PlacedByTheProgram());
    ASSERT_FALSE(frames.MappedAt(dialog).isEmpty()) << "the dialog's frame was not seen reaching the screen";
    EXPECT_EQ(frames.MovedAfterMapping(), "");
    EXPECT_EQ(At(frames.MappedAt(dialog)), At(wm::FrameRect(dialog))) << "reached the screen elsewhere than where it is";
    EXPECT_EQ(At(wm::FrameRect(dialog)), At(was)) << "brought back elsewhere than where it was\n" << StackingReport();
    EXPECT_EQ(At(CaptionOf(panel)), At(panelCaption)) << "the panel that came meanwhile moved";
    EXPECT_TRUE(Above(dialog, {panel, viewer, &frame})) << StackingReport();
    EXPECT_EQ(Margins(wm::FrameExtents(wm::WindowOf(dialog))), Margins(framed));
    EXPECT_FALSE(mainAway.went) << "the main window went off the screen as the dialog came back";
    EXPECT_FALSE(viewerAway.went) << "the 3-D view went off the screen as the dialog came back";
}
