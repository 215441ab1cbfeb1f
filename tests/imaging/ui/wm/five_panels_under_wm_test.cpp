// Five "Calc   TEM Image" runs pressed on the Menus panel under a real window
// manager (Xvfb with openbox, at the harness's screen size), as a user
// presses them: after each run every Image Control panel is whole on the
// screen, no two panels open at one spot, the newest covers no more of the
// others' close boxes than it must, none covers the Menus panel, and the
// next press on the Menus panel reaches its button; the newest widened by
// its "Show other aberrations" keeps its place.

#include <QAbstractButton>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "havrel/core/ui/extrmnudlg.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/imaging/ui/dialogcnt.h"
#include "havrel/imaging/ui/imgview.h"
#include "tests/imaging/ui/crystal_road_program.h"
#include "wm_wait.h"

namespace wm = orvane::test::wm;

namespace {

std::string At(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// The image windows in the order they opened.
std::vector<CImgView*> Images(CrystalRoadProgram& p)
{
    std::vector<CImgView*> images;
    for (QMdiSubWindow* s : p.run.View().subWindowList(QMdiArea::CreationOrder))
        if (auto* w = dynamic_cast<CImgView*>(s->widget()))
            images.push_back(w);
    return images;
}

// Framed by the window manager and where the program put it.
bool Settled(QWidget* w)
{
    return wm::WaitFramed(w) && wm::WaitUntil([w] { return wm::FrameRect(w) == ScreenFrameOf(w); });
}

// A real press on `w` at its centre, found where the X server has its
// window: the pointer comes there first, the press once the widget has it.
void PressOn(QWidget* w)
{
    const QPoint local = w->rect().center();
    const QPoint at = wm::ClientRect(wm::WindowOf(w)).topLeft() + w->mapTo(w->window(), local);
    wm::MoveMouse(at - QPoint(1, 0));
    wm::MoveMouse(at);
    ASSERT_TRUE(wm::WaitUntil([&] { return w->underMouse(); }))
        << wm::ScreenName() << ": the pointer not over the button";
    wm::Click(at);
}

// How many of `boxes` a frame covers.
int CoveredBy(const QRect& r, const std::vector<QRect>& boxes)
{
    return static_cast<int>(
        std::count_if(boxes.begin(), boxes.end(), [&r](const QRect& b) { return r.intersects(b); }));
}

// The fewest of `boxes` a frame of `size` covers at a place whole on the
// screen, clear of the Menus panel and at none of the spots of `frames`
// (a caption apart both ways), tried on a grid of 8 pixels.
int FewestCovered(QSize size, const QRect& screen, const std::vector<QRect>& boxes, const std::vector<QRect>& frames,
                  const QRect& menus, int caption)
{
    int fewest = static_cast<int>(boxes.size());
    for (int y = screen.top(); y + size.height() <= screen.bottom() + 1; y += 8)
        for (int x = screen.left(); x + size.width() <= screen.right() + 1; x += 8) {
            const QRect r(QPoint(x, y), size);
            const bool spot = std::any_of(frames.begin(), frames.end(), [&](const QRect& f) {
                return std::abs(f.x() - x) < caption && std::abs(f.y() - y) < caption;
            });
            if (!spot && !r.intersects(menus))
                fewest = std::min(fewest, CoveredBy(r, boxes));
        }
    return fewest;
}

} // namespace

TEST(PanelsUnderWm, FiveRunsFromTheMenusPanelLeaveEveryPanelWholeApartAndTheMenusPanelInReach)
{
    // The image windows at the size the program opens them with.
    CrystalRoadProgram p(wm::Screen().width(), wm::Screen().height(), 512);
    p.run.Frame().showMaximized();
    ASSERT_TRUE(wm::WaitFramed(&p.run.Frame())) << wm::ScreenName();
    ASSERT_TRUE(wm::WaitUntil([&] {
        return p.run.Frame().isMaximized() && wm::FrameRect(&p.run.Frame()).width() == wm::Screen().width();
    })) << wm::ScreenName();
    CExtrMnuDlg* menus = p.run.View().menuPanel;
    ASSERT_NE(menus, nullptr);
    ASSERT_TRUE(Settled(menus)) << wm::ScreenName();
    const QRect screen(QPoint(0, 0), wm::Screen());
    const std::uint32_t menusId = wm::WindowOf(menus);
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(wm::ScreenName() + ", run " + std::to_string(run + 1));
        // A real press on "Calc   TEM Image", where the panel shows it.
        QPushButton* calc = menus->Button(CExtrMnuDlg::IDC_CALC_TEM_IMAGE);
        ASSERT_NE(calc, nullptr);
        const QRect menusFrame = wm::FrameRect(menus);
        ASSERT_TRUE(screen.contains(menusFrame)) << At(menusFrame);
        ASSERT_NO_FATAL_FAILURE(PressOn(calc));
        ASSERT_TRUE(wm::WaitUntil([&] {
            const std::vector<CImgView*> made = Images(p);
            return made.size() == static_cast<std::size_t>(run + 1) && made.back()->Panel() &&
                   made.back()->Panel()->isVisible();
        })) << "the press on the Menus panel ran nothing";
        const std::vector<CImgView*> images = Images(p);
        std::vector<QWidget*> panels;
        for (CImgView* img : images) {
            ASSERT_NE(img->Panel(), nullptr);
            ASSERT_TRUE(Settled(img->Panel()));
            panels.push_back(img->Panel());
        }
        const int caption = wm::FrameExtents(wm::WindowOf(panels.front())).top();
        ASSERT_GT(caption, 0);
        for (std::size_t i = 0; i < panels.size(); ++i) {
            const QRect f = wm::FrameRect(panels[i]);
            EXPECT_TRUE(screen.contains(f)) << "panel " << i << " at " << At(f);
            EXPECT_FALSE(f.intersects(wm::FrameRect(menus)))
                << "panel " << i << " at " << At(f) << " over the Menus panel at " << At(wm::FrameRect(menus));
            for (std::size_t j = 0; j < i; ++j) {
                const QRect g = wm::FrameRect(panels[j]);
                EXPECT_FALSE(std::abs(f.x() - g.x()) < caption && std::abs(f.y() - g.y()) < caption)
                    << "panels " << j << " and " << i << " at one spot: " << At(g) << " and " << At(f);
            }
        }
        // The newest panel, in front of the others, covers no more of their
        // close boxes (the caption-high square at the right end of each
        // caption) than the place that covers the fewest: where the screen
        // has such a place, none. (The boxes beside the close box may go
        // under it where that keeps the result windows' captions in sight.)
        const QRect newest = wm::FrameRect(panels.back());
        std::vector<QRect> olderFrames, boxes;
        for (std::size_t j = 0; j + 1 < panels.size(); ++j) {
            const QRect g = wm::FrameRect(panels[j]);
            olderFrames.push_back(g);
            boxes.emplace_back(g.right() + 1 - caption, g.top(), caption, caption);
        }
        const int fewest = FewestCovered(newest.size(), screen, boxes, olderFrames, wm::FrameRect(menus), caption);
        EXPECT_LE(CoveredBy(newest, boxes), fewest)
            << "the newest panel at " << At(newest) << " covers " << CoveredBy(newest, boxes)
            << " close boxes of the others; a place exists that covers " << fewest;
        // The Menus panel stays above the main window and the result windows
        // in it.
        EXPECT_GT(wm::StackIndex(menusId), wm::StackIndex(wm::WindowOf(&p.run.Frame())));
    }
    // "Show other aberrations" on the newest panel (a real press): wider, it
    // stays where the user has it, its left edge kept where that leaves it
    // whole on the screen, else its right edge; it does not jump elsewhere
    // to keep off the other panels.
    const std::vector<CImgView*> images = Images(p);
    CDialogCnt* newest = images.back()->Panel();
    QAbstractButton* other = newest->Control(1331);  // "Show other aberrations"
    ASSERT_NE(other, nullptr);
    const int narrow = newest->width();
    ASSERT_TRUE(Settled(newest));
    const QRect before = wm::FrameRect(newest);
    ASSERT_NO_FATAL_FAILURE(PressOn(other));
    ASSERT_TRUE(wm::WaitUntil([&] { return newest->width() > narrow; })) << wm::ScreenName();
    ASSERT_TRUE(wm::WaitUntil([&] { return wm::FrameRect(newest) == ScreenFrameOf(newest); })) << wm::ScreenName();
    ASSERT_TRUE(Settled(newest));
    const QRect wide = wm::FrameRect(newest);
    EXPECT_EQ(wide.height(), before.height());
    const QRect& room = screen;
    const int left = before.left() + wide.width() - 1 <= room.right() ? before.left()
                     : before.right() + 1 - wide.width() >= room.left() ? before.right() + 1 - wide.width()
                                                                        : room.left();
    EXPECT_EQ(At(wide), At(QRect(QPoint(left, before.top()), wide.size())))
        << wm::ScreenName() << ": the panel at " << At(before) << " widened";
    EXPECT_TRUE(screen.contains(wide)) << wm::ScreenName() << ": the wider panel at " << At(wide);
    // Narrower again, its left edge stays.
    ASSERT_NO_FATAL_FAILURE(PressOn(other));
    ASSERT_TRUE(wm::WaitUntil([&] { return newest->width() == narrow; })) << wm::ScreenName();
    ASSERT_TRUE(wm::WaitUntil([&] { return wm::FrameRect(newest) == ScreenFrameOf(newest); })) << wm::ScreenName();
    ASSERT_TRUE(Settled(newest));
    EXPECT_EQ(At(wm::FrameRect(newest)), At(QRect(wide.topLeft(), before.size())))
        << wm::ScreenName() << ": the panel at " << At(wide) << " narrowed";
}
