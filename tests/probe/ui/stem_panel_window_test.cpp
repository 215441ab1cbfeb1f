// The STEM panel among the program's windows: the main window's keys work
// while it has the focus, the Window menu and its own minimise box minimise
// it alone, and the Menus panel it stands over can be brought into sight
// from the Window menu.
#include <QApplication>
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <string>

#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/core/ui/savecrystaltext.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/core/ui/window_stacking.h"
#include "havrel/probe/ui/beamdiaview.h"
#include "havrel/probe/ui/probeservice.h"
#include "havrel/probe/ui/stemdlg.h"
#include "havrel/res/command_ids.h"
#include "tests/core/ui/program_fixture.h"
#include "tests/probe/ui/probe_ui_support.h"

namespace {

// The program on a 1600 x 1000 main window after "Open    STEM && CBD".
struct StemProgram {
    StemProgram() : run(WithProbe(service))
    {
        run.Frame().resize(1600, 1000);
        run.Frame().show();
        QApplication::processEvents();
        CHavrelView& v = run.View();
        if (v.menuPanel)
            QTest::mouseClick(v.menuPanel->Button(CExtrMnuDlg::IDC_OPEN_STEM_CBD), Qt::LeftButton);
        QApplication::processEvents();
    }
    ~StemProgram() { SetCrystalOpenChooser({}); }
    CSTEMdlg* Stem()
    {
        auto* sim = dynamic_cast<CBeamDiaView*>(run.View().beamView.data());
        return sim ? dynamic_cast<CSTEMdlg*>(sim->StemPanel()) : nullptr;
    }

    CProbeService service;
    StartedProgram run;
};

} // namespace

TEST(StemPanelWindow, TheMainWindowsKeysWorkWhileThePanelHasTheFocus)
{
    StemProgram p;
    CSTEMdlg* stem = p.Stem();
    ASSERT_NE(stem, nullptr);
    ASSERT_TRUE(stem->isVisible());
    int asked = 0;
    SetCrystalOpenChooser([&asked](QWidget*, const std::string&) {
        ++asked;
        return std::string();
    });
    stem->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(stem));
    QLineEdit* field = stem->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), field);
    QTest::keyClick(field, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(asked, 1) << "Ctrl+O reaches the main view's Open";
    // A plain key stays in the field.
    QTest::keyClick(field, Qt::Key_O);
    EXPECT_EQ(asked, 1);
}

TEST(StemPanelWindow, TheWindowMenuMinimisesThePanelAlone)
{
    StemProgram p;
    CSTEMdlg* stem = p.Stem();
    ASSERT_NE(stem, nullptr);
    ASSERT_TRUE(stem->isVisible());
    // A window of its own kept with the main window: a window manager would
    // take the main window along when it minimises it, so it leaves the
    // screen in its minimised state instead, and comes back from there.
    ASSERT_NE(stem->parentWidget(), nullptr);
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_WINDOW_STEM));
    EXPECT_TRUE(stem->isMinimized());
    EXPECT_FALSE(stem->isVisible());
    EXPECT_FALSE(p.run.Frame().isMinimized());
    EXPECT_TRUE(p.run.Frame().isVisible());
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_WINDOW_STEM));
    EXPECT_FALSE(stem->isMinimized());
    EXPECT_TRUE(stem->isVisible());
    // "Probe Forming and STEM" brings a minimised panel back too.
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_WINDOW_STEM));
    ASSERT_FALSE(stem->isVisible());
    p.run.app.ActivateView(&p.run.View());
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_PROBE_STEM));
    EXPECT_TRUE(stem->isVisible());
    EXPECT_FALSE(stem->isMinimized());
}

TEST(StemPanelWindow, ItsOwnMinimiseBoxTakesThePanelAwayAloneAndTheMainWindowStays)
{
    StemProgram p;
    CMainFrame& frame = p.run.Frame();
    CSTEMdlg* stem = p.Stem();
    ASSERT_NE(stem, nullptr);
    auto* sim = dynamic_cast<CBeamDiaView*>(p.run.View().beamView.data());
    QWidget* beamPanel = sim->BeamRadiusPanel();
    ASSERT_NE(beamPanel, nullptr);
    ASSERT_TRUE(stem->isVisible());
    ASSERT_TRUE(beamPanel->isVisible());
    ASSERT_TRUE(stem->windowFlags() & Qt::WindowMinimizeButtonHint);
    stem->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == stem; }, 120000));
    // What a window manager does at a click on the panel's minimise box:
    // the main window is minimised, and every window that belongs to it.
    auto minimise = [](QWidget* w) { w->setWindowState(w->windowState() | Qt::WindowMinimized); };
    minimise(&frame);
    minimise(stem);
    minimise(beamPanel);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !frame.isMinimized(); }, 120000));
    EXPECT_TRUE(frame.isVisible());
    EXPECT_FALSE(stem->isVisible());
    EXPECT_TRUE(stem->isMinimized());
    // The Window menu brings the panel back.
    ASSERT_TRUE(frame.Dispatch(ID_WINDOW_STEM));
    EXPECT_TRUE(stem->isVisible());
    EXPECT_FALSE(stem->isMinimized());

    // The main window's own minimise box takes the program away, as asked.
    frame.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &frame; }, 120000));
    minimise(&frame);
    minimise(stem);
    QTest::qWait(0);
    QApplication::processEvents();
    EXPECT_TRUE(frame.isMinimized());
    EXPECT_TRUE(stem->isVisible());
    frame.showNormal();
}

TEST(StemPanelWindow, TheWindowMenuBringsTheMenusPanelIntoSight)
{
    StemProgram p;
    CHavrelView& v = p.run.View();
    CSTEMdlg* stem = p.Stem();
    ASSERT_NE(stem, nullptr);
    ASSERT_NE(v.menuPanel, nullptr);
    // A window of its own that stays with the main window.
    QWidget* menu = v.menuPanel;
    ASSERT_TRUE(menu->isWindow());
    // The STEM panel over the Menus panel, in front of it.
    MoveFrameTo(stem, ScreenFrameOf(menu).topLeft() - QPoint(20, 20));
    stem->raise();
    QApplication::processEvents();
    ASSERT_TRUE(ScreenFrameOf(stem).intersects(ScreenFrameOf(menu)));
    ASSERT_EQ(StackedWindows().back(), stem);
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_WINDOW_MENU_TO_FRONT));
    QApplication::processEvents();
    EXPECT_TRUE(menu->isVisible());
    EXPECT_FALSE(menu->isMinimized());
    EXPECT_TRUE(menu->screen()->availableGeometry().contains(ScreenFrameOf(menu)));
    // In front of every window of the program, the STEM panel included.
    EXPECT_EQ(StackedWindows().back(), menu);
    // Minimised, the same command brings it back in front.
    v.OnToggleMenuWindow();
    ASSERT_TRUE(menu->isMinimized());
    stem->raise();
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_WINDOW_MENU_TO_FRONT));
    EXPECT_FALSE(menu->isMinimized());
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(StackedWindows().back(), menu);
}

// Window > Minimize/Restore > STEM acts on the panel while it has a window;
// after the panel's "Quit" the item shows disabled and a click on it does
// nothing, until "Probe Forming and STEM" opens the panel again.
TEST(StemPanelWindow, TheWindowMenuOffersTheStemToggleOnlyWhileThePanelHasAWindow)
{
    StemProgram p;
    CMainFrame& frame = p.run.Frame();
    CSTEMdlg* stem = p.Stem();
    ASSERT_NE(stem, nullptr);
    QAction* toggle = frame.Action(ID_WINDOW_STEM);
    ASSERT_NE(toggle, nullptr);
    QMenu* submenu = nullptr;
    for (QObject* o : toggle->associatedObjects())
        if (auto* m = qobject_cast<QMenu*>(o))
            submenu = m;
    ASSERT_NE(submenu, nullptr);
    // The submenu as the user opens it; true when its STEM item is enabled.
    auto opened = [&] {
        submenu->popup(frame.geometry().center());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(submenu));
        return toggle->isEnabled();
    };
    auto clickStem = [&] {
        QTest::mouseClick(submenu, Qt::LeftButton, {}, submenu->actionGeometry(toggle).center());
        if (submenu->isVisible())
            submenu->hide();
        QApplication::processEvents();
    };
    EXPECT_TRUE(opened());
    clickStem();
    EXPECT_TRUE(stem->isMinimized());
    EXPECT_TRUE(opened());
    clickStem();
    EXPECT_FALSE(stem->isMinimized());
    EXPECT_TRUE(stem->isVisible());

    QTest::mouseClick(stem->Button(CSTEMdlg::IDC_QUIT), Qt::LeftButton);
    QApplication::processEvents();
    auto* sim = dynamic_cast<CBeamDiaView*>(p.run.View().beamView.data());
    ASSERT_NE(sim, nullptr);
    ASSERT_EQ(sim->StemPanel(), nullptr);
    EXPECT_FALSE(opened());
    clickStem();
    EXPECT_EQ(sim->StemPanel(), nullptr);

    p.run.app.ActivateView(&p.run.View());
    ASSERT_TRUE(frame.Dispatch(ID_CALC_PROBE_STEM));
    QApplication::processEvents();
    ASSERT_NE(sim->StemPanel(), nullptr);
    EXPECT_TRUE(opened());
    submenu->hide();
}
