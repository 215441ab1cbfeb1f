// Where the program's windows open under a real window manager (Xvfb with
// openbox, at the harness's screen size), driven by real X input from a
// fresh start: the 3-D view, its New Cluster dialog, the electron-beam
// simulator's panels and the New Unit cell dialog open whole on the screen,
// clear of the Menus panel, none at another's spot; Window > Menus in Front
// brings the Menus panel above every window of the program; the image of a
// New Cluster "TEM Imaging" run opens in sight with its Image Control beside
// it.
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegion>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/prgrsdialog.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/viewer3d/ui/crystalpicture.h"
#include "havrel/imaging/ui/clustercalcservice.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/multislice/ui/clstrprcs.h"
#include "havrel/probe/ui/probeservice.h"
#include "havrel/res/command_ids.h"
#include "havrel/viewer3d/ui/crystalviewdlg.h"
#include "havrel/viewer3d/ui/crystalviewer.h"
#include "havrel/viewer3d/ui/newclusterdialog.h"
#include "havrel/viewer3d/ui/newunitdlg.h"
#include "havrel/viewer3d/ui/viewer3dservice.h"
#include "tests/core/ui/program_fixture.h"
#include "window_reach_wm.h"

using namespace window_reach_wm;

namespace {

std::string At(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// Framed by the window manager and where the program put it.
bool Settled(QWidget* w)
{
    return wm::WaitFramed(w) && wm::WaitUntil([w] { return wm::FrameRect(w) == ScreenFrameOf(w); });
}

// A real click on `w` at `local`, found where the X server has its window
// (the toolkit's copy of a new window's place may still lag behind): the
// pointer comes there first, and the press follows once the widget has it.
void PressOn(QWidget* w, QPoint local)
{
    const QPoint at = wm::ClientRect(wm::WindowOf(w)).topLeft() + w->mapTo(w->window(), local);
    wm::MoveMouse(at + QPoint(local.x() > 0 ? -1 : 1, 0));
    wm::MoveMouse(at);
    ASSERT_TRUE(wm::WaitUntil([&] { return w->underMouse(); })) << StackingReport();
    wm::Click(at, Qt::LeftButton);
}

// The program from a fresh start, its main window shown as the program
// shows it, with the 3-D view, the cluster calculation and the beam
// simulator; small arrays so that runs are quick, the windows at the sizes
// the program opens them with.
struct ProgramOnScreen {
    ProgramOnScreen()
    {
        ProgramOptions o;
        o.services.multislice = &cluster;
        o.services.viewer3d = &viewers;
        o.services.probe = &probe;
        o.showFrame = true;
        run = std::make_unique<StartedProgram>(o);
        run->app.defaultArraySize = 0;
        run->app.nx = run->app.ny = 64;
        ReplaceClusterCalcDialogForTests([](CClstrPrcs&) { return IDOK; });
        CMainFrame& frame = run->Frame();
        framed = wm::WaitFramed(&frame) && wm::WaitUntil([&] {
                     return wm::FrameRect(&frame).width() == wm::Screen().width();
                 }) && Menus() && Settled(Menus());
    }
    ~ProgramOnScreen() { ReplaceClusterCalcDialogForTests({}); }
    CHavrelView& View() { return run->View(); }
    CExtrMnuDlg* Menus() { return View().menuPanel; }
    CCrystalViewer& Viewer() { return *dynamic_cast<CCrystalViewer*>(View().GetCrystalView()); }
    // A real press on a Menus panel button.
    void PressOnMenus(int id)
    {
        QPushButton* b = Menus()->Button(id);
        ASSERT_NE(b, nullptr);
        ASSERT_NO_FATAL_FAILURE(PressOn(b, b->rect().center()));
    }
    // Chooses a main-menu command as the user does: a click on its menu in
    // the menu bar, then on the item.
    void Choose(int id)
    {
        CMainFrame& frame = run->Frame();
        QAction* item = frame.Action(id);
        ASSERT_NE(item, nullptr);
        auto* menu = qobject_cast<QMenu*>(item->parent());
        ASSERT_NE(menu, nullptr);
        QAction* inBar = nullptr;
        for (QAction* a : frame.menuBar()->actions())
            if (a->menu() == menu)
                inBar = a;
        ASSERT_NE(inBar, nullptr) << item->text().toStdString() << " is not in a menu of the menu bar";
        ASSERT_NO_FATAL_FAILURE(PressOn(frame.menuBar(), frame.menuBar()->actionGeometry(inBar).center()));
        ASSERT_TRUE(wm::WaitUntil([&] { return menu->isVisible(); })) << StackingReport();
        ASSERT_NO_FATAL_FAILURE(PressOn(menu, menu->actionGeometry(item).center()));
        ASSERT_TRUE(wm::WaitUntil([&] { return !menu->isVisible(); }));
    }
    // The program's windows of their own on the screen (the main window,
    // menus and the progress dialog of a run left out).
    std::vector<QWidget*> WindowsOfTheirOwn()
    {
        std::vector<QWidget*> windows;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            const Qt::WindowType t = w->windowType();
            if (w == &run->Frame() || !w->isVisible() || w->isMinimized() ||
                (t != Qt::Dialog && t != Qt::Window && t != Qt::Tool) || dynamic_cast<CPrgrsDialog*>(w))
                continue;
            windows.push_back(w);
        }
        return windows;
    }
    // What must hold after every step: every window whole on the screen,
    // none at another's spot, none over the Menus panel.
    void ExpectPlacedWell(const std::string& step)
    {
        const QRect screen(QPoint(0, 0), wm::Screen());
        const std::vector<QWidget*> windows = WindowsOfTheirOwn();
        const QRect menus = wm::FrameRect(Menus());
        for (std::size_t i = 0; i < windows.size(); ++i) {
            QWidget* w = windows[i];
            ASSERT_TRUE(Settled(w)) << step << ": " << w->windowTitle().toStdString();
            const QRect f = wm::FrameRect(w);
            const std::string name = w->windowTitle().toStdString() + " at " + At(f);
            EXPECT_TRUE(screen.contains(f)) << step << ": " << name << " beyond the screen; " << StackingReport();
            if (w != Menus()) {
                EXPECT_FALSE(f.intersects(menus))
                    << step << ": " << name << " over the Menus panel at " << At(menus) << "; " << StackingReport();
            }
            const int caption = wm::FrameExtents(wm::WindowOf(w)).top();
            for (std::size_t j = 0; j < i; ++j) {
                const QRect g = wm::FrameRect(windows[j]);
                EXPECT_FALSE(std::abs(f.x() - g.x()) < caption && std::abs(f.y() - g.y()) < caption)
                    << step << ": " << name << " at the spot of " << windows[j]->windowTitle().toStdString() << "; "
                    << StackingReport();
            }
        }
    }
    CClusterCalcService cluster;
    CViewer3dService viewers;
    CProbeService probe;
    std::unique_ptr<StartedProgram> run;
    bool framed = false;
};


} // namespace

TEST(PlacementUnderWm, TheViewItsDialogsAndTheBeamPanelsOpenWholeAndClearOfTheMenusPanel)
{
    ProgramOnScreen p;
    ASSERT_TRUE(p.framed) << wm::ScreenName();
    // "Display Crystal Model" on the Menus panel: the 3-D view.
    ASSERT_NO_FATAL_FAILURE(p.PressOnMenus(CExtrMnuDlg::IDC_DISPLAY_CRYSTAL));
    ASSERT_TRUE(wm::WaitUntil([&] { return p.Viewer().Dialog() && p.Viewer().Dialog()->isVisible(); }));
    CCrystalViewDlg* viewer = p.Viewer().Dialog();
    ASSERT_NO_FATAL_FAILURE(p.ExpectPlacedWell("the 3-D view"));
    // Its "Cluster: Save or Imaging": the New Cluster dialog, beside it.
    ASSERT_NO_FATAL_FAILURE(PressOn(viewer->Button(IDC_V3D_CLUSTER_SAVE), QPoint(10, 5)));
    ASSERT_TRUE(wm::WaitUntil([&] { return viewer->ClusterDialog() && viewer->ClusterDialog()->isVisible(); }));
    QWidget* newCluster = viewer->ClusterDialog();
    ASSERT_NO_FATAL_FAILURE(p.ExpectPlacedWell("New Cluster"));
    // The view stays where the user saw it; the dialog off its atoms, the
    // picture the cluster is cut from.
    // Where the screen has room for it beside the view.
    const QWidget* atoms = viewer->Picture();
    const QRect viewFrame = wm::FrameRect(viewer), dialog = wm::FrameRect(newCluster);
    if (viewFrame.left() >= dialog.width() || wm::Screen().width() - 1 - viewFrame.right() >= dialog.width()) {
        EXPECT_FALSE(dialog.intersects(QRect(atoms->mapToGlobal(QPoint(0, 0)), atoms->size())))
            << wm::ScreenName() << ": New Cluster over the 3-D view's atoms";
    }
    // Calc > Probe Forming and STEM: the simulator with its beam and STEM
    // panels (the beam panel opened 611 pixels beyond the right edge).
    ASSERT_NO_FATAL_FAILURE(p.Choose(ID_CALC_PROBE_STEM));
    ASSERT_TRUE(wm::WaitUntil([&] {
        return p.View().beamView && p.View().beamView->BeamRadiusPanel() &&
               p.View().beamView->BeamRadiusPanel()->isVisible() && p.View().beamView->StemPanel() &&
               p.View().beamView->StemPanel()->isVisible();
    }));
    ASSERT_NO_FATAL_FAILURE(p.ExpectPlacedWell("Probe Forming and STEM"));
    // "Super Cell: Save": the New Unit cell dialog, clear of New Cluster's
    // caption. The 3-D view pressed to the front first by its caption (the
    // STEM panel may have opened over its buttons where the screen has no
    // room for both).
    // On a part of its caption the two panels leave in sight, between the
    // window menu's icon at its left end and its buttons, as the user does.
    const QRect view = wm::FrameRect(viewer);
    const int captionHeight = wm::FrameExtents(wm::WindowOf(viewer)).top();
    const std::vector<QRect> panels{wm::FrameRect(p.View().beamView->StemPanel()),
                                    wm::FrameRect(p.View().beamView->BeamRadiusPanel())};
    int pressAt = -1;
    for (int x = view.left() + 40; x < view.right() - kCaptionButtonsWidth && pressAt < 0; x += 8)
        if (std::none_of(panels.begin(), panels.end(), [&](const QRect& r) {
                return r.contains(QPoint(x, view.top() + captionHeight / 2));
            }))
            pressAt = x;
    ASSERT_GE(pressAt, 0) << "the 3-D view's caption wholly under the panels; " << StackingReport();
    wm::Click(QPoint(pressAt, view.top() + captionHeight / 2));
    ASSERT_TRUE(wm::WaitUntil([&] {
        return Above(viewer, {p.View().beamView->StemPanel(), p.View().beamView->BeamRadiusPanel()});
    })) << StackingReport();
    ASSERT_NO_FATAL_FAILURE(PressOn(viewer->Button(IDC_V3D_SUPERCELL_SAVE), QPoint(10, 5)));
    ASSERT_TRUE(wm::WaitUntil([&] { return viewer->UnitDialog() && viewer->UnitDialog()->isVisible(); }));
    QWidget* unit = viewer->UnitDialog();
    ASSERT_NO_FATAL_FAILURE(p.ExpectPlacedWell("New Unit cell"));
    const QRect cluster = wm::FrameRect(newCluster);
    const int caption = wm::FrameExtents(wm::WindowOf(newCluster)).top();
    EXPECT_FALSE(wm::FrameRect(unit).intersects(QRect(cluster.topLeft(), QSize(cluster.width(), caption))))
        << wm::ScreenName() << ": New Unit cell at " << At(wm::FrameRect(unit)) << " over New Cluster's caption; "
        << StackingReport();
}

TEST(PlacementUnderWm, MenusInFrontBringsTheMenusPanelAboveEveryWindow)
{
    ProgramOnScreen p;
    ASSERT_TRUE(p.framed) << wm::ScreenName();
    ASSERT_TRUE(p.View().OnCmdMsg(ID_CALC_PROBE_STEM, true));
    QWidget* stem = p.View().beamView ? p.View().beamView->StemPanel() : nullptr;
    ASSERT_NE(stem, nullptr);
    ASSERT_TRUE(wm::WaitUntil([&] { return stem->isVisible(); }));
    ASSERT_TRUE(Settled(stem));
    // The STEM panel moved over the Menus panel and pressed to the front.
    QWidget* menus = p.Menus();
    MoveFrameTo(stem, wm::FrameRect(menus).topLeft() - QPoint(300, 0));
    ASSERT_TRUE(Settled(stem));
    ASSERT_NO_FATAL_FAILURE(PressOn(stem, QPoint(stem->width() / 2, 4)));
    ASSERT_TRUE(wm::WaitUntil([&] {
        return Above(stem, {menus}) && wm::FrameRect(stem).intersects(wm::FrameRect(menus));
    })) << StackingReport();
    // Window > Menus in Front, by real clicks.
    ASSERT_NO_FATAL_FAILURE(p.Choose(ID_WINDOW_MENU_TO_FRONT));
    const auto inFrontOfAll = [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != menus && w->isVisible() && w->internalWinId() && StackedAt(w) >= StackedAt(menus))
                return false;
        return !wm::IsIconic(menus) && StackedAt(menus) >= 0;
    };
    EXPECT_TRUE(wm::WaitUntil(inFrontOfAll)) << StackingReport();
    // Its buttons answer the next press.
    const int before = p.View().subWindowList().size();
    ASSERT_NO_FATAL_FAILURE(p.PressOnMenus(CExtrMnuDlg::IDC_DISPLAY_CRYSTAL));
    EXPECT_TRUE(wm::WaitUntil([&] {
        return p.Viewer().Dialog() && p.Viewer().Dialog()->isVisible();
    })) << "the press on the Menus panel in front ran nothing; " << before << " sub-windows";
}

TEST(PlacementUnderWm, ANewClusterImageOpensInSightWithItsPanelBesideIt)
{
    ProgramOnScreen p;
    ASSERT_TRUE(p.framed) << wm::ScreenName();
    ASSERT_NO_FATAL_FAILURE(p.PressOnMenus(CExtrMnuDlg::IDC_DISPLAY_CRYSTAL));
    ASSERT_TRUE(wm::WaitUntil([&] { return p.Viewer().Dialog() && p.Viewer().Dialog()->isVisible(); }));
    CCrystalViewDlg* viewer = p.Viewer().Dialog();
    ASSERT_TRUE(Settled(viewer));
    ASSERT_NO_FATAL_FAILURE(PressOn(viewer->Button(IDC_V3D_CLUSTER_SAVE), QPoint(10, 5)));
    ASSERT_TRUE(wm::WaitUntil([&] { return viewer->ClusterDialog() && viewer->ClusterDialog()->isVisible(); }));
    CNewClusterDialog* dialog = viewer->ClusterDialog();
    ASSERT_TRUE(Settled(dialog));
    // "TEM Imaging", the run's box answered.
    QPushButton* imaging = dialog->Button(IDC_CLUSTER_TEM_IMAGING);
    ASSERT_NE(imaging, nullptr);
    ASSERT_NO_FATAL_FAILURE(PressOn(imaging, imaging->rect().center()));
    CImgView* image = nullptr;
    ASSERT_TRUE(wm::WaitUntil([&] {
        for (QMdiSubWindow* s : p.View().subWindowList())
            if (auto* w = dynamic_cast<CImgView*>(s->widget()); w && w->Panel() && w->Panel()->isVisible())
                image = w;
        return image != nullptr;
    })) << "the run opened no image with its panel";
    QWidget* panel = image->Panel();
    ASSERT_TRUE(Settled(panel));
    ASSERT_NO_FATAL_FAILURE(p.ExpectPlacedWell("TEM Imaging"));
    // The image: none of the windows of their own (all in front of the
    // main view) over its caption's buttons, and no more than a quarter of
    // its picture hidden by them where the view has such a place (tried here on a
    // grid of 8 pixels); on a screen with none, its buttons in sight.
    auto* sub = qobject_cast<QMdiSubWindow*>(image->parentWidget());
    ASSERT_NE(sub, nullptr);
    const QRect shown = ScreenFrameOf(sub);
    const int caption = sub->contentsMargins().top();
    std::vector<QRect> inFront;
    for (QWidget* w : p.WindowsOfTheirOwn())
        inFront.push_back(wm::FrameRect(w));
    auto buttonsOf = [&](const QRect& r) {
        return QRect(r.right() + 1 - kCaptionButtonsWidth, r.top(), kCaptionButtonsWidth, caption);
    };
    auto hiddenOf = [&](const QRect& r) {
        long long hidden = 0;
        for (const QRect& f : inFront) {
            const QRect i = f.intersected(r);
            if (!i.isEmpty())
                hidden += static_cast<long long>(i.width()) * i.height();
        }
        return hidden;
    };
    auto buttonsShow = [&](const QRect& r) {
        return std::none_of(inFront.begin(), inFront.end(), [&](const QRect& f) { return f.intersects(buttonsOf(r)); });
    };
    // What it shows: its client area, inside the sub-window's caption and
    // borders.
    const QMargins margins = sub->contentsMargins();
    auto pictureOf = [&](const QRect& r) { return r.marginsRemoved(margins); };
    const long long whole = static_cast<long long>(pictureOf(shown).width()) * pictureOf(shown).height();
    EXPECT_TRUE(buttonsShow(shown)) << wm::ScreenName() << ": the buttons of the image at " << At(shown) << " hidden";
    const QRect view(p.View().viewport()->mapToGlobal(QPoint(0, 0)), p.View().viewport()->size());
    bool placeInSight = false;
    for (int y = view.top(); y + shown.height() <= view.bottom() + 1 && !placeInSight; y += 8)
        for (int x = view.left(); x + shown.width() <= view.right() + 1 && !placeInSight; x += 8) {
            const QRect r(QPoint(x, y), shown.size());
            placeInSight = buttonsShow(r) && 4 * hiddenOf(pictureOf(r)) <= whole;
        }
    if (placeInSight) {
        EXPECT_LE(4 * hiddenOf(pictureOf(shown)), whole)
            << wm::ScreenName() << ": the image at " << At(shown) << " hidden over " << hiddenOf(pictureOf(shown))
            << " pixels of its picture; " << StackingReport();
    }
    // Its panel beside it: next to its frame, not over it.
    const QRect at = wm::FrameRect(panel);
    EXPECT_FALSE(at.intersects(shown)) << wm::ScreenName() << ": the panel at " << At(at) << " over its image at "
                                       << At(shown) << "; " << StackingReport();
    EXPECT_TRUE(at.adjusted(-12, -12, 12, 12).intersects(shown))
        << wm::ScreenName() << ": the panel at " << At(at) << " away from its image at " << At(shown);
}

// Window > Minimize/Restore brings a result window back exactly where the
// user had it, in front, whatever came to its place while it was away: the
// larger of the simulator and the Ronchigram minimised, the other put where
// it was, then the first brought back by real clicks on the Window menu.
// The one that came meanwhile stays where it is too.
TEST(PlacementUnderWm, AWindowBroughtBackByTheWindowMenuComesBackWhereItWas)
{
    ProgramOnScreen p;
    ASSERT_TRUE(p.framed) << wm::ScreenName();
    ASSERT_NO_FATAL_FAILURE(p.Choose(ID_CALC_PROBE_STEM));
    CHavrelView& v = p.View();
    ASSERT_TRUE(wm::WaitUntil([&] {
        return v.beamView && v.beamView->RonchiWindow() && v.beamView->RonchiWindow()->isVisible() &&
               v.beamView->StemPanel() && v.beamView->StemPanel()->isVisible();
    }));
    auto* simulator = qobject_cast<QMdiSubWindow*>(v.beamView->parentWidget());
    auto* ronchi = qobject_cast<QMdiSubWindow*>(v.beamView->RonchiWindow()->parentWidget());
    ASSERT_NE(simulator, nullptr);
    ASSERT_NE(ronchi, nullptr);
    // The larger one goes away; the smaller one takes its place, one
    // caption in, so that the larger one at its old place hides the
    // smaller one's caption and close box whole.
    const bool ronchiLarger = ronchi->width() >= simulator->width() && ronchi->height() >= simulator->height();
    QMdiSubWindow* away = ronchiLarger ? ronchi : simulator;
    QMdiSubWindow* newer = ronchiLarger ? simulator : ronchi;
    const int awayId = ronchiLarger ? ID_WINDOW_RONCHI : ID_WINDOW_ELECTRON_BEAM_SIMULATOR;
    ASSERT_LE(newer->width() + 24, away->width());
    ASSERT_LE(newer->height() + 24, away->height());
    CMainFrame& frame = p.run->Frame();
    // Away by the Window menu: a press brings a covered window forward
    // first, the next takes it away.
    QRect old;
    for (int presses = 0; presses < 3 && !away->isMinimized(); ++presses) {
        old = away->geometry();
        ASSERT_NO_FATAL_FAILURE(ChooseFromWindowMenu(frame, awayId));
    }
    ASSERT_TRUE(away->isMinimized());
    newer->move(old.topLeft() + QPoint(24, 24));
    v.setActiveSubWindow(newer);
    ASSERT_TRUE(wm::WaitUntil([&] { return newer->pos() == old.topLeft() + QPoint(24, 24); }));
    // Back by the Window menu, by real clicks.
    ASSERT_NO_FATAL_FAILURE(ChooseFromWindowMenu(frame, awayId));
    ASSERT_TRUE(wm::WaitUntil([&] { return !away->isMinimized() && away->isVisible(); }));
    wm::ProgramWindows windows = PlacedByTheProgram();
    windows.mainWindow = &frame;
    windows.area = &v;
    windows.menusPanel = p.Menus();
    ASSERT_TRUE(wm::WaitSettled(windows));
    const std::vector<wm::ShownWindow> shown = wm::ShownWindows(windows);
    const QRect area(v.viewport()->mapToGlobal(QPoint(0, 0)), v.viewport()->size());
    EXPECT_EQ(wm::At(away->geometry()), wm::At(old)) << "brought back elsewhere than where it was\n"
                                                    << wm::Layout(windows);
    EXPECT_EQ(newer->pos(), old.topLeft() + QPoint(24, 24)) << "the window that came meanwhile moved\n"
                                                            << wm::Layout(windows);
    const auto at = std::find_if(shown.begin(), shown.end(), [away](const wm::ShownWindow& s) { return s.widget == away; });
    ASSERT_NE(at, shown.end());
    EXPECT_TRUE(area.contains(at->frame)) << at->title << " at " << wm::At(at->frame) << " not whole in the view\n"
                                          << wm::Layout(windows);
    // In front of the newer window, as a window brought back is.
    const QList<QMdiSubWindow*> order = v.subWindowList(QMdiArea::StackingOrder);
    EXPECT_GT(order.indexOf(away), order.indexOf(newer));
}
