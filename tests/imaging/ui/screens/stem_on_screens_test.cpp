// The STEM panel on the screens users have, 1600 x 1000 and 1920 x 1080:
// whole on the screen, the same size after a run as when it opened, and the
// "Beam radius calc" panel's Close button (its only way out, as its close
// box is disabled) left in sight.

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <gtest/gtest.h>

#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/probeservice.h"
#include "havrel/probe/ui/stemdlg.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/probe/ui/probe_ui_support.h"

namespace {

// The screen rectangle a window of its own takes with the frame a window
// manager puts round it (the room FramedSizeOf gives while it has none).
QRect FramedRect(const QWidget* w)
{
    const QSize framed = FramedSizeOf(w);
    const int border = (framed.width() - w->width()) / 2;
    const int top = framed.height() - w->height() - border;
    return QRect(w->geometry().topLeft() - QPoint(border, top), framed);
}

} // namespace

TEST(PanelsOnScreens, TheStemPanelKeepsItsSizeAndLeavesTheBeamPanelsCloseButtonInSight)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        const int width = screen->geometry().width();
        CProbeService service;
        StartedProgram run{WithProbe(service)};
        run.Frame().setGeometry(screen->availableGeometry().adjusted(0, 24, 0, 0));
        run.Frame().show();
        QApplication::processEvents();
        ASSERT_EQ(run.Frame().screen(), screen);
        CBeamDiaView* sim = OpenSimulatorOnSrTiO3(run, 1);
        ASSERT_NE(sim, nullptr);
        CSTEMdlg* stem = sim->StemDialog();
        ASSERT_NE(stem, nullptr);
        QWidget* beam = sim->BeamRadiusPanel();
        ASSERT_NE(beam, nullptr);
        QApplication::processEvents();
        QPushButton* close = nullptr;
        for (QPushButton* b : beam->findChildren<QPushButton*>())
            if (b->text() == "Close")
                close = b;
        ASSERT_TRUE(close && close->text() == "Close");
        const QRect closeOnScreen(close->mapToGlobal(QPoint(0, 0)), close->size());
        const QSize opened = stem->size();
        EXPECT_TRUE(screen->availableGeometry().contains(FramedRect(stem))) << width;
        EXPECT_FALSE(FramedRect(stem).intersects(closeOnScreen)) << width << ": the STEM panel over Close";
        // Where the screen leaves room beside the simulator, the Menus panel
        // keeps its buttons in sight.
        ASSERT_NE(run.View().menuPanel, nullptr);
        const QRect menus = ScreenFrameOf(run.View().menuPanel.data());
        EXPECT_FALSE(FramedRect(stem).intersects(menus))
            << width << ": the STEM panel at " << FramedRect(stem).x() << "," << FramedRect(stem).y()
            << " over the Menus panel at " << menus.x() << "," << menus.y();
        // A short run.
        SetOneCellScan(*stem, 4);
        stem->Button(CSTEMdlg::IDC_STEM)->click();
        QApplication::processEvents();
        ASSERT_GE(sim->m_clusterWnd.Current(), 0) << width;
        EXPECT_EQ(stem->size(), opened) << width << ": from " << opened.height() << " to " << stem->size().height();
        EXPECT_TRUE(screen->availableGeometry().contains(FramedRect(stem))) << width;
    }
}
