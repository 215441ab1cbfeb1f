// A window of its own brought back from minimised with the dialog that
// belongs to it, under a real window manager (Xvfb with openbox,
// under_wm.sh): the dialog comes back at the frame it had, its caption
// where the user saw it, however the window manager lags.

#include <QApplication>
#include <QDialog>
#include <QWidget>
#include <gtest/gtest.h>

#include <string>

#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/owned_window_minimise.h"
#include "havrel/core/ui/window_placement.h"
#include "wm_wait.h"

namespace wm = orvane::test::wm;

namespace {

std::string At(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

} // namespace

TEST(OwnedWindowsUnderWm, ADialogComesBackWithItsWindowAtTheFrameItHad)
{
    ASSERT_TRUE(wm::WaitForWindowManager());
    // As the 3-D view and its dialog: a window of its own that belongs to
    // the main window, taken off the screen alone (MinimiseAlone), with a
    // dialog of its own.
    QWidget main;
    main.setWindowTitle("Main");
    main.resize(300, 200);
    main.show();
    ASSERT_TRUE(wm::WaitFramed(&main));
    QWidget window(&main, Qt::Window);
    window.setWindowTitle("Viewer");
    window.resize(600, 400);
    window.show();
    ASSERT_TRUE(wm::WaitFramed(&window));
    MoveFrameTo(&window, QPoint(200, 150));
    QDialog dialog(&window);
    dialog.setWindowTitle("Owned");
    dialog.resize(276, 203);
    dialog.show();
    ASSERT_TRUE(wm::WaitFramed(&dialog));
    MoveFrameTo(&dialog, QPoint(900, 152));
    ASSERT_TRUE(wm::WaitUntil([&] {
        return wm::FrameRect(&dialog).topLeft() == QPoint(900, 152) &&
               wm::FrameRect(&window).topLeft() == QPoint(200, 150);
    })) << At(wm::FrameRect(&dialog));
    // Brought back with the window manager keeping up, and with the window
    // manager far behind: it serves the showing only after the program has
    // done all it does to bring the windows back.
    for (const bool lagging : {false, true, false, true}) {
        SCOPED_TRACE(lagging ? "the window manager behind" : "the window manager keeping up");
        const QRect was = wm::FrameRect(&dialog);
        const QRect windowWas = wm::FrameRect(&window);
        MinimiseAlone(&window);
        ASSERT_TRUE(wm::WaitUntil([&] { return !wm::IsViewable(wm::WindowOf(&window)); }));
        if (lagging) {
            ASSERT_TRUE(wm::WhileTheWindowManagerIsStopped([&] {
                CHavrelView::RestoreWithOwned(&window);
                for (int k = 0; k < 10; ++k)
                    QApplication::processEvents();
                wm::Sync();
            })) << "the window manager of the display is not known";
        } else {
            CHavrelView::RestoreWithOwned(&window);
        }
        // Where each ends once the window manager's showing of it (drawn
        // out over a moment) is over.
        const bool back = wm::WaitUntil(
            [&] {
                for (QWidget* w : {static_cast<QWidget*>(&window), static_cast<QWidget*>(&dialog)})
                    if (!wm::IsViewable(wm::WindowOf(w)) || wm::WmState(wm::WindowOf(w)) != 1)
                        return false;
                return wm::FrameRect(&dialog) == was && wm::FrameRect(&window) == windowWas;
            },
            5000);
        EXPECT_TRUE(back) << wm::ScreenName() << ": the dialog at " << At(wm::FrameRect(&dialog)) << ", was "
                          << At(was) << "; its window at " << At(wm::FrameRect(&window)) << ", was "
                          << At(windowWas);
    }
}
