// Result windows and the Image Control panel under a real window manager,
// driven by real X input: the icons of minimised windows stay in reach, and
// the atom overlay dialog leaves with its panel.
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <gtest/gtest.h>

#include <vector>

#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/dlgatmov.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/res/command_ids.h"
#include "tests/imaging/ui/crystal_road_program.h"
#include "tests/support/window_reach_wm.h"

using namespace window_reach_wm;

namespace {

// The minimise box of a result window's sub-window frame, on the screen.
QPoint SubWindowMinimiseBox(QMdiSubWindow* sub)
{
    QStyleOptionTitleBar opt;
    opt.initFrom(sub);
    opt.subControls = QStyle::SC_All;
    opt.titleBarFlags = sub->windowFlags();
    opt.titleBarState = static_cast<int>(sub->windowState());
    opt.rect = QRect(0, 0, sub->width(), sub->contentsMargins().top());
    const QRect box = sub->style()->subControlRect(QStyle::CC_TitleBar, &opt, QStyle::SC_TitleBarMinButton, sub);
    return sub->mapToGlobal(box.center());
}

// The icon of `sub` shows at its centre and corners.
bool IconInSight(QMdiArea& area, QMdiSubWindow* sub)
{
    const QRect r = sub->geometry();
    for (QPoint at : {r.center(), r.topLeft() + QPoint(2, 2), r.bottomRight() - QPoint(2, 2)}) {
        QWidget* shown = area.viewport()->childAt(at);
        if (shown != sub && !sub->isAncestorOf(shown))
            return false;
    }
    return true;
}

} // namespace

// Three crystal image runs; two windows minimised with their own boxes; a
// click on a window that reaches the foot of the view leaves both icons in
// sight, and each comes back from its icon.
TEST(WindowReachWm, IconsOfMinimisedResultWindowsStayInReach)
{
    CrystalRoadProgram p(wm::Screen().width(), wm::Screen().height(), 256);
    ASSERT_TRUE(wm::WaitFramed(&p.run.Frame()));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_CRYSTAL_IMAGE));
    CHavrelView& v = p.run.View();
    const QList<QMdiSubWindow*> subs = v.subWindowList(QMdiArea::CreationOrder);
    std::vector<QMdiSubWindow*> images;
    for (QMdiSubWindow* s : subs)
        if (dynamic_cast<CImgView*>(s->widget()))
            images.push_back(s);
    ASSERT_GE(images.size(), 3u);
    for (QMdiSubWindow* s : {images[0], images[2]}) {
        s->raise();
        ASSERT_NO_FATAL_FAILURE(ClickOn(s, s->mapFromGlobal(SubWindowMinimiseBox(s))));
        ASSERT_TRUE(wm::WaitUntil([&] { return s->isMinimized(); }));
    }
    // The remaining image window stretched to the foot of the view, then
    // clicked: it comes in front of the other windows, not of the icons.
    QMdiSubWindow* tall = images[1];
    tall->setGeometry(0, 0, tall->width(), v.viewport()->height());
    ASSERT_NO_FATAL_FAILURE(ClickOn(tall->widget(), QPoint(20, 20)));
    ASSERT_TRUE(wm::WaitUntil([&] { return v.activeSubWindow() == tall; }));
    for (QMdiSubWindow* s : {images[0], images[2]})
        EXPECT_TRUE(IconInSight(v, s)) << s->windowTitle().toStdString();
}

// Edit Atoms, then Escape on the Image Control panel: the atom overlay
// dialog leaves the screen with the panel.
TEST(WindowReachWm, TheAtomDialogLeavesWithItsPanel)
{
    CrystalRoadProgram p(wm::Screen().width(), wm::Screen().height(), 256);
    ASSERT_TRUE(wm::WaitFramed(&p.run.Frame()));
    ASSERT_TRUE(p.run.Frame().Dispatch(ID_CALC_CRYSTAL_IMAGE));
    CImgView* img = p.Image();
    ASSERT_NE(img, nullptr);
    CDialogCnt* panel = img->Panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(wm::WaitFramed(panel));
    // Where the program placed it (a user clicks a panel that has arrived).
    ASSERT_TRUE(wm::WaitUntil([&] { return wm::FrameRect(panel) == ScreenFrameOf(panel); }));
    QPushButton* edit = panel->Button(1118);
    ASSERT_NO_FATAL_FAILURE(ClickOn(edit, edit->rect().center()));
    ASSERT_TRUE(wm::WaitUntil([&] { return panel->m_atomDlg && panel->m_atomDlg->isVisible(); }));
    QWidget* atoms = panel->m_atomDlg;
    ASSERT_TRUE(wm::WaitFramed(atoms));
    // Escape on the panel, its caption pressed first so that it has the keys.
    const QRect caption = wm::FrameRect(panel);
    wm::Click(QPoint(caption.center().x(), caption.top() + 8), Qt::LeftButton);
    ASSERT_TRUE(wm::WaitUntil([&] { return QApplication::activeWindow() == panel; }));
    wm::Key(0xff1b);  // Escape
    EXPECT_TRUE(wm::WaitUntil([&] { return !panel->isVisible() && StackedAt(atoms) < 0; }));
    EXPECT_FALSE(atoms->isVisible());
}
