// The 3-D view's New Cluster dialog under a real window manager, driven by
// real X input: it comes back with its view, and a press of its Window-menu
// toggle brings it to the front when it is under the STEM panel.
#include <QWidget>
#include <gtest/gtest.h>

#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/res/command_ids.h"
#include "tests/viewer3d/ui/new_cluster_fixture.h"
#include "tests/support/window_reach_wm.h"
#include "wm_record.h"

using namespace window_reach_wm;
using new_cluster_test::Program;

namespace {

// The fixture opens the 3-D view and its dialog before the main window is
// on the screen; the program opens them from its main window, which fills
// the screen. Mapped again once that is framed, they belong to it for the
// window manager as they do in the program, the dialog beside the view.
void ShowAsTheProgramDoes(Program& p)
{
    CMainFrame& frame = p.run->Frame();
    frame.setGeometry(QRect(QPoint(0, 30), wm::Screen() - QSize(0, 40)));
    frame.show();
    ASSERT_TRUE(wm::WaitFramed(&frame));
    QWidget* viewer = p.Viewer().Dialog();
    QWidget* dialog = &p.Dialog();
    dialog->hide();
    viewer->hide();
    viewer->show();
    ASSERT_TRUE(wm::WaitFramed(viewer));
    dialog->show();
    ASSERT_TRUE(wm::WaitFramed(dialog));
    PlaceBeside(dialog, viewer);
    ASSERT_TRUE(wm::WaitUntil([&] { return !wm::FrameRect(dialog).contains(MinimiseBoxOf(viewer)); }))
        << StackingReport();
}

} // namespace

TEST(WindowReachWm, TheNewClusterDialogComesBackWithItsView)
{
    Program p;
    ASSERT_TRUE(p.Made());
    ASSERT_NO_FATAL_FAILURE(ShowAsTheProgramDoes(p));
    CMainFrame& frame = p.run->Frame();
    QWidget* viewer = p.Viewer().Dialog();
    QWidget* dialog = &p.Dialog();
    // The dialog, then its view, taken away from the Window menu: the view
    // brought back brings its dialog back, in front of it.
    ASSERT_NO_FATAL_FAILURE(ChooseFromWindowMenu(frame, ID_WINDOW_NEW_CLUSTER));
    ASSERT_TRUE(wm::WaitUntil([&] { return Gone(dialog); })) << StackingReport();
    ASSERT_NO_FATAL_FAILURE(ChooseFromWindowMenu(frame, ID_WINDOW_3D_CRYSTAL_VIEW));
    ASSERT_TRUE(wm::WaitUntil([&] { return Gone(viewer) && Gone(dialog); })) << StackingReport();
    ASSERT_NO_FATAL_FAILURE(ChooseFromWindowMenu(frame, ID_WINDOW_3D_CRYSTAL_VIEW));
    EXPECT_TRUE(wm::WaitUntil([&] { return Above(dialog, {viewer, &frame}) && Above(viewer, {&frame}); }))
        << StackingReport();
}

TEST(WindowReachWm, TheNewClusterDialogUnderTheStemPanelComesToTheFrontAtOnePress)
{
    Program p;
    ASSERT_TRUE(p.Made());
    ASSERT_NO_FATAL_FAILURE(ShowAsTheProgramDoes(p));
    CMainFrame& frame = p.run->Frame();
    p.run->View().OnProbeFormingStem();
    ASSERT_NE(p.run->View().beamView, nullptr);
    QWidget* stem = p.run->View().beamView->StemPanel();
    ASSERT_NE(stem, nullptr);
    QWidget* dialog = &p.Dialog();
    for (QWidget* w : {static_cast<QWidget*>(&frame), dialog, stem})
        ASSERT_TRUE(wm::WaitFramed(w));
    // The STEM panel over the dialog, in front, as its Open STEM leaves it.
    MoveFrameTo(stem, wm::FrameRect(dialog).topLeft());
    stem->raise();
    stem->activateWindow();
    ASSERT_TRUE(wm::WaitUntil([&] {
        return Above(stem, {dialog}) && wm::FrameRect(stem).intersects(wm::FrameRect(dialog));
    })) << StackingReport();
    ASSERT_NO_FATAL_FAILURE(ChooseFromWindowMenu(frame, ID_WINDOW_NEW_CLUSTER));
    EXPECT_TRUE(wm::WaitUntil([&] { return Above(dialog, {stem, &frame}); })) << StackingReport();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(wm::IsIconic(dialog));
    // Now in front and whole: the next press takes it away.
    ASSERT_NO_FATAL_FAILURE(ChooseFromWindowMenu(frame, ID_WINDOW_NEW_CLUSTER));
    EXPECT_TRUE(wm::WaitUntil([&] { return Gone(dialog); })) << StackingReport();
}


// The 3-D view minimised with its own box (a real click on its frame) goes
// with its dialog and leaves the main window in place; the Window menu
// brings both back. A press of the dialog's toggle while it is in front
// takes it away, the next brings it back. Under load openbox's reports of
// the iconified view and dialog may reach the program after it has taken
// them away alone; the record of what each window went through is in the
// messages.
TEST(WindowReachWm, TheNewClusterDialogAnswersEachPressAfterMinimiseBoxes)
{
    Program p;
    ASSERT_TRUE(p.Made());
    ASSERT_NO_FATAL_FAILURE(ShowAsTheProgramDoes(p));
    CMainFrame& frame = p.run->Frame();
    QWidget* viewer = p.Viewer().Dialog();
    QWidget* dialog = &p.Dialog();
    const std::uint32_t frameId = wm::WindowOf(&frame);
    wm::WindowRecord record({&frame, viewer, dialog});
    const auto frameActive = [&] {
        return !wm::IsIconic(&frame) && wm::IsViewable(frameId) && wm::ActiveWindow() == frameId &&
               frame.isActiveWindow();
    };

    // The view's own minimise box.
    viewer->raise();
    viewer->activateWindow();
    ASSERT_TRUE(wm::WaitUntil([&] { return wm::ActiveWindow() == wm::WindowOf(viewer); })) << StackingReport();
    record.Note("click on the view's minimise box");
    wm::Click(MinimiseBoxOf(viewer), Qt::LeftButton);
    ASSERT_TRUE(wm::WaitUntil([&] { return Gone(viewer) && Gone(dialog) && frameActive(); }))
        << StackingReport() << "\n" << record.Text();

    // Back from the Window menu, the dialog in front of its view.
    record.Note("Window menu: 3D Crystal View");
    ASSERT_NO_FATAL_FAILURE(ChooseFromWindowMenu(frame, ID_WINDOW_3D_CRYSTAL_VIEW));
    ASSERT_TRUE(wm::WaitUntil([&] { return Above(dialog, {viewer, &frame}) && Above(viewer, {&frame}); }))
        << StackingReport() << "\n"
        << record.Text() << "dialog hidden " << dialog->isHidden() << ", minimised " << dialog->isMinimized()
        << ", WM_STATE " << wm::WmState(wm::WindowOf(dialog)) << ", viewable " << wm::IsViewable(wm::WindowOf(dialog));
    EXPECT_TRUE(wm::IsViewable(frameId));

    // In front: one press takes it away, the next brings it back.
    ASSERT_NO_FATAL_FAILURE(ChooseFromWindowMenu(frame, ID_WINDOW_NEW_CLUSTER));
    ASSERT_TRUE(wm::WaitUntil([&] { return Gone(dialog); })) << StackingReport() << "\n" << record.Text();
    ASSERT_NO_FATAL_FAILURE(ChooseFromWindowMenu(frame, ID_WINDOW_NEW_CLUSTER));
    ASSERT_TRUE(wm::WaitUntil([&] { return Above(dialog, {viewer, &frame}); }))
        << StackingReport() << "\n" << record.Text();
}
