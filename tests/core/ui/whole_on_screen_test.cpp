// Every window the program places stays whole on its screen, clear of the
// Menus panel where a place exists; panels that find no free place share no
// other window's spot and leave every close box in sight; result windows
// open mostly in sight.

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QRegion>
#include <QScreen>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "havrel/core/ui/window_placement.h"
#include "tests/core/ui/caption_hold.h"

namespace {

std::string Text(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// The right end of a caption: the part with the window's buttons.
QRect CloseBoxOf(const QRect& caption)
{
    const int w = std::min(kCaptionButtonsWidth, caption.width());
    return QRect(caption.right() + 1 - w, caption.top(), w, caption.height());
}

long long HiddenArea(const QRect& r, const std::vector<QRect>& inFront)
{
    long long sum = 0;
    for (const QRect& c : inFront) {
        const QRect i = r.intersected(c);
        if (!i.isEmpty())
            sum += static_cast<long long>(i.width()) * i.height();
    }
    return sum;
}

} // namespace

TEST(WholeOnTheScreen, AFrameBeyondAnEdgeMovesInByTheLeast)
{
    const QRect screen(0, 0, 1920, 1080);
    struct Case {
        QRect frame;
        QPoint expected;
        const char* what;
    };
    const Case cases[] = {
        {QRect(100, 200, 300, 200), QPoint(100, 200), "whole already: where it is"},
        // The beam panel put at the simulator's right edge + 1 on a screen
        // of 1920 pixels: 611 of its 678 pixels were beyond the edge.
        {QRect(1853, 38, 678, 539), QPoint(1242, 38), "beyond the right edge"},
        {QRect(300, 900, 400, 400), QPoint(300, 680), "beyond the bottom"},
        {QRect(-50, -20, 400, 300), QPoint(0, 0), "beyond the left and top edges"},
        {QRect(1700, 1000, 400, 300), QPoint(1520, 780), "beyond the right and bottom"},
        {QRect(500, 300, 2400, 200), QPoint(0, 300), "wider than the screen: from its left edge"},
        {QRect(500, 300, 200, 1500), QPoint(500, 0), "taller than the screen: from its top"},
    };
    for (const Case& c : cases) {
        const QRect r = KeptWhole(c.frame, screen);
        EXPECT_EQ(r.topLeft(), c.expected) << c.what << ": " << Text(r);
        EXPECT_EQ(r.size(), c.frame.size()) << c.what;
        if (c.frame.width() <= screen.width() && c.frame.height() <= screen.height()) {
            EXPECT_TRUE(screen.contains(r)) << c.what;
        }
    }
    // A screen that does not start at the origin (the second of two).
    EXPECT_EQ(KeptWhole(QRect(3400, 50, 300, 200), QRect(1600, 0, 1920, 1080)).topLeft(), QPoint(3220, 50));
    EXPECT_EQ(KeptWhole(QRect(1500, 50, 300, 200), QRect(1600, 0, 1920, 1080)).topLeft(), QPoint(1600, 50));
}

// MoveFrameTo, the end of every placement: a window of its own asked
// beyond its screen comes whole onto it, its frame (caption first) where
// the screen allows; a sub-window stays whole inside the main view.
TEST(WholeOnTheScreen, MoveFrameToKeepsWindowsAndSubWindowsWhole)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect room = screen->availableGeometry();
    QDialog dialog;
    dialog.resize(600, 400);
    dialog.show();
    QApplication::processEvents();
    const QSize framed = FramedSizeOf(&dialog);
    for (const QPoint asked : {room.topRight() + QPoint(-100, 50), room.bottomLeft() + QPoint(20, -30),
                               room.bottomRight(), room.topLeft() - QPoint(300, 300)}) {
        MoveFrameTo(&dialog, asked);
        QApplication::processEvents();
        const QRect frame = ScreenFrameOf(&dialog);
        EXPECT_EQ(frame.size(), framed);
        EXPECT_TRUE(room.contains(frame)) << "asked " << asked.x() << "," << asked.y() << ": " << Text(frame);
        EXPECT_EQ(frame.topLeft(), KeptWhole(QRect(asked, framed), room).topLeft());
    }
    QMdiArea area;
    area.resize(800, 600);
    area.show();
    auto* content = new QWidget;
    content->resize(300, 200);
    QMdiSubWindow* sub = area.addSubWindow(content);
    sub->show();
    QApplication::processEvents();
    sub->resize(320, 230);
    MoveSubWindowTo(sub, QPoint(700, 550));
    QApplication::processEvents();
    EXPECT_TRUE(area.viewport()->rect().contains(sub->geometry())) << Text(sub->geometry());
    EXPECT_EQ(sub->geometry().bottomRight(), area.viewport()->rect().bottomRight()) << Text(sub->geometry());
    MoveFrameTo(sub, area.viewport()->mapToGlobal(QPoint(-40, 100)));
    EXPECT_EQ(sub->pos(), QPoint(0, 100));
}

// A window that grows or shrinks keeps its place: on each axis its left
// (top) edge where that leaves it whole, else its right (bottom) edge, else
// it moves in the least from its left (top) edge.
TEST(WholeOnTheScreen, AWindowThatGrowsOrShrinksKeepsAnEdgeAndStaysWhole)
{
    const QRect screen(0, 0, 1600, 1000);
    struct Case {
        QRect before;
        QSize size;
        QPoint expected;
        const char* what;
    };
    const Case cases[] = {
        {QRect(100, 200, 531, 665), QSize(901, 665), QPoint(100, 200), "room at its right: its left edge kept"},
        // The Image Control at 716 widened from 531 to 901 pixels: 17 past
        // the right edge with its left edge kept.
        {QRect(716, 230, 531, 665), QSize(901, 665), QPoint(346, 230), "no room at its right: its right edge kept"},
        {QRect(300, 230, 531, 665), QSize(1500, 665), QPoint(100, 230), "room at neither side: in by the least"},
        {QRect(346, 230, 901, 665), QSize(450, 665), QPoint(346, 230), "narrower: its left edge kept"},
        {QRect(200, 700, 300, 200), QSize(300, 400), QPoint(200, 500), "taller, no room below: its bottom kept"},
        {QRect(200, 100, 300, 200), QSize(300, 400), QPoint(200, 100), "taller, room below: its top kept"},
        {QRect(1400, 850, 300, 200), QSize(300, 200), QPoint(1300, 800), "beyond the edges already: in by the least"},
        {QRect(500, 300, 300, 200), QSize(1800, 200), QPoint(0, 300), "wider than the screen: from its left edge"},
    };
    for (const Case& c : cases) {
        const QRect r = ResizedInPlace(c.before, c.size, screen);
        EXPECT_EQ(Text(r), Text(QRect(c.expected, c.size))) << c.what;
    }
}

// A shown window the program placed that grows on the screen (a panel
// showing more of itself) keeps its right edge where its left edge would
// leave it partly beyond the screen's.
TEST(WholeOnTheScreen, AShownWindowThatGrowsKeepsItsPlace)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect room = screen->availableGeometry();
    QDialog dialog;
    dialog.resize(300, 200);
    dialog.show();
    QApplication::processEvents();
    MoveFrameTo(&dialog, room.topRight() + QPoint(-FramedSizeOf(&dialog).width() - 10, 100));
    QApplication::processEvents();
    const QRect before = ScreenFrameOf(&dialog);
    ASSERT_TRUE(room.contains(before)) << Text(before);
    dialog.resize(room.width() / 2, 200);
    QApplication::processEvents();
    const QRect after = ScreenFrameOf(&dialog);
    EXPECT_TRUE(room.contains(after)) << Text(after);
    EXPECT_EQ(after.right(), before.right()) << Text(after);
    EXPECT_EQ(after.top(), before.top());
    // Narrower again: its left edge stays.
    dialog.resize(300, 200);
    QApplication::processEvents();
    EXPECT_EQ(ScreenFrameOf(&dialog).topLeft(), after.topLeft()) << Text(ScreenFrameOf(&dialog));
}

// A cascade one caption at a time: every frame whole in the area, down the
// diagonal from where it is asked, a new diagonal from the area's top where
// the first ends; no two places of a cascade at one spot.
TEST(WholeOnTheScreen, ACascadeStaysWholeOnTheScreenAndNeverRepeatsASpot)
{
    struct Case {
        QPoint from;
        QSize size;
        QRect area;
        int count;
    };
    const Case cases[] = {
        {QPoint(636, 150), QSize(531, 665), QRect(0, 0, 1600, 1000), 12},
        {QPoint(632, 355), QSize(531, 665), QRect(0, 0, 1600, 1000), 12},
        {QPoint(1389, 415), QSize(531, 665), QRect(0, 0, 1920, 1080), 12},
        {QPoint(2000, 900), QSize(300, 200), QRect(1600, 0, 1920, 1080), 40},
    };
    const int step = 20;
    for (const Case& c : cases) {
        const std::vector<QPoint> places = CascadeFrom(c.from, c.size, c.area, step, c.count);
        ASSERT_EQ(places.size(), static_cast<std::size_t>(c.count));
        if (c.area.contains(QRect(c.from, c.size))) {
            EXPECT_EQ(places.front(), c.from);
        }
        for (std::size_t i = 0; i < places.size(); ++i) {
            EXPECT_TRUE(c.area.contains(QRect(places[i], c.size)))
                << i << ": " << places[i].x() << "," << places[i].y();
            if (i > 0) {
                const QPoint d = places[i] - places[i - 1];
                EXPECT_TRUE(d == QPoint(step, step) || places[i].y() == c.area.top())
                    << i << ": from " << places[i - 1].x() << "," << places[i - 1].y() << " to " << places[i].x()
                    << "," << places[i].y();
            }
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_FALSE(std::abs(places[i].x() - places[j].x()) < step &&
                             std::abs(places[i].y() - places[j].y()) < step)
                    << i << " and " << j << " at one spot";
        }
    }
}

// A panel beside its window keeps clear of the Menus panel where a place
// exists, also where the place beside the window is free of everything
// else; where the place beside is clear of all, it is taken.
TEST(PanelPlacement, TheMenusPanelIsKeptClearWhereAPlaceExists)
{
    struct Case {
        QRect screen, owner;
        const char* what;
    };
    const Case cases[] = {
        {QRect(0, 0, 1920, 1080), QRect(700, 60, 520, 540), "its right over the Menus panel, room at its left"},
        {QRect(0, 0, 1600, 1000), QRect(420, 100, 520, 540), "its right over the Menus panel, no room at its left"},
        {QRect(0, 0, 1600, 1000), QRect(1300, 300, 290, 200), "a small window under the Menus panel"},
    };
    const QSize panel(531, 665);
    for (const Case& c : cases) {
        PlacementScene scene;
        // The Menus panel at the top right, as the main view puts it.
        scene.keepClear = {QRect(c.screen.right() - 222, 46, 215, 237)};
        const QRect r = BesideClearOf(panel, c.owner, c.screen, scene);
        EXPECT_TRUE(c.screen.contains(r)) << c.what;
        EXPECT_FALSE(r.intersects(scene.keepClear.front())) << c.what << ": " << Text(r);
        EXPECT_FALSE(r.intersects(c.owner)) << c.what << ": " << Text(r);
    }
    // Nothing in the way: at the window's right, top edges aligned.
    PlacementScene none;
    none.keepClear = {QRect(1698, 46, 215, 237)};
    EXPECT_EQ(BesideClearOf(panel, QRect(100, 150, 520, 540), QRect(0, 0, 1920, 1080), none).topLeft(),
              QPoint(624, 150));
}

namespace {
QRect CloseSquare(const QRect& frame, int caption);
} // namespace

// The fifth Image Control of five runs on a 1600 x 1000 screen, among the
// four panels, the image windows' captions and the Menus panel as a run
// left them (the third panel at the place the grid would have chosen): no
// free place is left, and the panel shares no spot, covers no panel's
// close box in sight, and leaves the Menus panel whole.
TEST(PanelPlacement, WithNoFreePlaceAPanelSharesNoSpotAndLeavesEveryCloseBox)
{
    const QRect screen(0, 0, 1600, 1000);
    const QSize panel(531, 665);
    PlacementScene scene;
    scene.others = {QRect(1069, 335, 531, 665), QRect(632, 335, 531, 665), QRect(636, 150, 531, 665),
                    QRect(992, 300, 531, 665)};
    for (const QRect& o : scene.others)
        scene.captions.emplace_back(o.topLeft(), QSize(o.width(), 20));
    scene.parts = {QRect(10, 48, 520, 24),   QRect(44, 82, 520, 24),   QRect(78, 116, 520, 24),
                   QRect(112, 150, 520, 24), QRect(8, 174, 520, 24),   QRect(42, 208, 520, 24),
                   QRect(76, 242, 520, 24),  QRect(110, 276, 520, 24), QRect(8, 302, 520, 24),
                   QRect(42, 336, 520, 24),  QRect(76, 370, 520, 24),  QRect(110, 404, 520, 24),
                   QRect(8, 430, 520, 24),   QRect(16, 454, 520, 24),  QRect(856, 38, 520, 24),
                   QRect(856, 62, 520, 24),  QRect(784, 38, 520, 24),  QRect(632, 38, 520, 24),
                   QRect(784, 62, 520, 24),  QRect(856, 86, 520, 24)};
    scene.keepClear = {QRect(1378, 46, 214, 237)};
    scene.newest = scene.others.back();
    const QRect image(856, 86, 520, 540);
    const QRect r = BesideClearOf(panel, image, screen, scene, 4, 20);
    EXPECT_TRUE(screen.contains(r)) << Text(r);
    EXPECT_FALSE(r.intersects(scene.keepClear.front())) << Text(r);
    for (const QRect& o : scene.others)
        EXPECT_FALSE(std::abs(o.x() - r.x()) < 20 && std::abs(o.y() - r.y()) < 20)
            << Text(r) << " at the spot of the panel at " << Text(o);
    // Every panel's close box in sight stays so (the first panel's is under
    // the fourth already).
    for (std::size_t k = 0; k < scene.others.size(); ++k) {
        const QRect box = CloseSquare(scene.others[k], 20);
        const bool hidden = std::any_of(scene.others.begin() + static_cast<std::ptrdiff_t>(k) + 1, scene.others.end(),
                                        [&box](const QRect& o) { return o.contains(box); });
        if (!hidden) {
            EXPECT_FALSE(r.intersects(box)) << Text(r) << " over the close box of " << Text(scene.others[k]);
        }
    }
    // Every place covers some close boxes of the main view's windows here:
    // no more than the place that covers the fewest, found pixel by pixel
    // among the places that keep the Menus panel, the panels' captions and
    // spots, and its own close box clear of the panels (in sight whichever
    // is in front), where there are such places.
    int fewest = 1 << 30;
    for (int y = screen.top(); y + panel.height() <= screen.bottom() + 1; ++y)
        for (int x = screen.left(); x + panel.width() <= screen.right() + 1; ++x) {
            const QRect place(QPoint(x, y), panel);
            const QRect ownCloseBox(place.right() - 19, place.top(), 20, 20);
            if (place.intersects(scene.keepClear.front()) ||
                std::any_of(scene.captions.begin(), scene.captions.end(),
                            [&](const QRect& c) { return place.intersects(c); }) ||
                std::any_of(scene.others.begin(), scene.others.end(), [&](const QRect& o) {
                    return (std::abs(o.x() - x) < 20 && std::abs(o.y() - y) < 20) || o.intersects(ownCloseBox);
                }))
                continue;
            fewest = std::min(fewest, CloseBoxesCovered(place, scene.parts));
        }
    EXPECT_LE(CloseBoxesCovered(r, scene.parts), fewest) << Text(r);
}

// Where the place beside the window is on another panel and every other
// place covers a close box, the new panel does not open on the other one
// (the fault: the fifth panel exactly on the third).
TEST(PanelPlacement, ANewPanelNeverOpensOnAnother)
{
    const QRect screen(0, 0, 1000, 700);
    const QSize panel(400, 300);
    PlacementScene scene;
    // A panel beside the window, and caption rows with close boxes at their
    // right ends everywhere else.
    const QRect older(404, 100, 400, 300);
    scene.others = {older};
    scene.captions = {QRect(older.topLeft(), QSize(older.width(), 20))};
    for (int y = 0; y < 700; y += 60)
        scene.parts.emplace_back(0, y, 1000, 20);
    scene.newest = older;
    const QRect r = BesideClearOf(panel, QRect(0, 100, 400, 300), screen, scene, 4, 20);
    EXPECT_TRUE(screen.contains(r));
    EXPECT_FALSE(std::abs(r.x() - older.x()) < 20 && std::abs(r.y() - older.y()) < 20) << Text(r);
    EXPECT_EQ(CloseBoxesCovered(r, scene.captions), 0) << Text(r);
}

// A result window with no free place left in the main view opens where the
// windows in front of the view hide no more than a quarter of it and its
// own close box shows: the New Cluster dialog's image run, whose image
// opened under the 3-D view with only its caption in sight.
TEST(NewWindowPlacement, AResultOpensMostlyInSightWhereNoPlaceIsFree)
{
    const QRect area(0, 0, 1920, 1042);
    const QSize size(520, 540);
    const std::vector<QRect> inFront = {QRect(0, 94, 547, 417), QRect(551, 94, 889, 775), QRect(1698, 8, 214, 237)};
    const std::vector<QPoint> taken = {QPoint(1400, 502), QPoint(1328, 430)};
    const std::vector<QRect> inSight = {QRect(1400, 502, 520, 24), QRect(1328, 430, 520, 24)};
    const QRect r = NewWindowSpot(size, area, QPoint(1410, 512), taken, inFront, inSight);
    EXPECT_TRUE(area.contains(r)) << Text(r);
    EXPECT_LE(4 * HiddenArea(r, inFront), static_cast<long long>(size.width()) * size.height()) << Text(r);
    const QRect ownBox = CloseBoxOf(QRect(r.topLeft(), QSize(r.width(), 24)));
    for (const QRect& c : inFront)
        EXPECT_FALSE(ownBox.intersects(c)) << Text(r);
    for (const QPoint& t : taken)
        EXPECT_FALSE(std::abs(t.x() - r.x()) < 24 && std::abs(t.y() - r.y()) < 24) << Text(r);
    EXPECT_EQ(CloseBoxesCovered(r, inSight), 0) << Text(r);
}

namespace {

// The close box of a framed window whose caption is `caption` high: the
// caption-high square at the caption's right end.
QRect CloseSquare(const QRect& frame, int caption)
{
    return QRect(frame.right() + 1 - caption, frame.top(), caption, caption);
}

// What must hold of panels opened one after another, each in front of
// the ones before: each whole and clear of the Menus panel and the menu
// bar, no two at one spot. "" when all holds.
std::string PanelsBroken(const std::vector<QRect>& panels, const QRect& screen, const std::vector<QRect>& clear,
                         int caption)
{
    std::string broken;
    for (std::size_t i = 0; i < panels.size(); ++i) {
        const QRect& a = panels[i];
        if (!screen.contains(a))
            broken += "panel " + std::to_string(i + 1) + " at " + Text(a) + " not whole on the screen\n";
        for (const QRect& c : clear)
            if (a.intersects(c))
                broken += "panel " + std::to_string(i + 1) + " at " + Text(a) + " over " + Text(c) + "\n";
        for (std::size_t j = i + 1; j < panels.size(); ++j) {
            const QRect& b = panels[j];
            if (std::abs(a.x() - b.x()) < caption && std::abs(a.y() - b.y()) < caption)
                broken += "panels " + std::to_string(i + 1) + " and " + std::to_string(j + 1) + " at one spot (" +
                          Text(a) + ", " + Text(b) + ")\n";
        }
    }
    return broken;
}

// What the user sees of the captions (with their close boxes at the right
// ends) of `panels`, each in front of the ones before.
std::vector<QRegion> CaptionsInSight(const std::vector<QRect>& panels, int caption)
{
    std::vector<QRegion> seen;
    for (std::size_t i = 0; i < panels.size(); ++i) {
        QRegion r(QRect(panels[i].topLeft(), QSize(panels[i].width(), caption)));
        for (std::size_t j = i + 1; j < panels.size(); ++j)
            r -= panels[j];
        seen.push_back(r);
    }
    return seen;
}

// Whether a new panel at `r` keeps every caption and close box in sight
// as it is: over no part of them, clear of `clear`, whole on the screen,
// at no other panel's spot.
bool KeepsEveryCaption(const QRect& r, const std::vector<QRect>& panels, const std::vector<QRegion>& seen,
                       const QRect& screen, const std::vector<QRect>& clear, int caption)
{
    if (!screen.contains(r))
        return false;
    for (const QRect& c : clear)
        if (r.intersects(c))
            return false;
    for (std::size_t i = 0; i < panels.size(); ++i)
        if ((std::abs(panels[i].x() - r.x()) < caption && std::abs(panels[i].y() - r.y()) < caption) ||
            seen[i].intersects(r))
            return false;
    return true;
}

// Whether any place of `panel` on a grid of 4 pixels (the screen's far
// edges included) is one `keeps` takes.
bool SomePlaceOnTheGrid(QSize panel, const QRect& screen, const std::function<bool(const QRect&)>& keeps)
{
    auto steps = [](int from, int last) {
        std::vector<int> at;
        for (int v = from; v < last; v += 4)
            at.push_back(v);
        at.push_back(last);
        return at;
    };
    for (int y : steps(screen.top(), screen.bottom() + 1 - panel.height()))
        for (int x : steps(screen.left(), screen.right() + 1 - panel.width()))
            if (keeps(QRect(QPoint(x, y), panel)))
                return true;
    return false;
}

// Whether any place on the grid keeps every caption and close box in sight.
bool SomePlaceKeepsEveryCaption(QSize panel, const std::vector<QRect>& panels, const QRect& screen,
                                const std::vector<QRect>& clear, int caption)
{
    const std::vector<QRegion> seen = CaptionsInSight(panels, caption);
    return SomePlaceOnTheGrid(panel, screen, [&](const QRect& r) {
        return KeepsEveryCaption(r, panels, seen, screen, clear, caption);
    });
}

// The captions held before that a new panel at `r` leaves without a hold,
// and the close boxes in sight it covers wholly; `seen`: CaptionsInSight.
int HoldsLost(const QRect& r, const std::vector<QRect>& panels, const std::vector<QRegion>& seen, int caption)
{
    int lost = 0;
    for (std::size_t i = 0; i < panels.size(); ++i) {
        if (!seen[i].intersects(r))
            continue;
        const QRect title(panels[i].topLeft(), QSize(panels[i].width(), caption));
        if (Held(seen[i], title) && !Held(seen[i].subtracted(QRegion(r)), title))
            ++lost;
        const QRegion box = seen[i].intersected(CloseSquare(panels[i], caption));
        if (!box.isEmpty() && box.subtracted(QRegion(r)).isEmpty())
            ++lost;
    }
    return lost;
}

// Whether a new panel at `r` leaves every caption held before a hold and
// every close box in sight some of it (touching them maybe), clear of
// `clear`, whole on the screen, at no other panel's spot.
bool KeepsEveryHold(const QRect& r, const std::vector<QRect>& panels, const std::vector<QRegion>& seen,
                    const QRect& screen, const std::vector<QRect>& clear, int caption)
{
    if (!screen.contains(r))
        return false;
    for (const QRect& c : clear)
        if (r.intersects(c))
            return false;
    for (const QRect& p : panels)
        if (std::abs(p.x() - r.x()) < caption && std::abs(p.y() - r.y()) < caption)
            return false;
    return HoldsLost(r, panels, seen, caption) == 0;
}

// Whether any place on the grid keeps every hold (KeepsEveryHold).
bool SomePlaceKeepsEveryHold(QSize panel, const std::vector<QRect>& panels, const QRect& screen,
                             const std::vector<QRect>& clear, int caption)
{
    const std::vector<QRegion> seen = CaptionsInSight(panels, caption);
    return SomePlaceOnTheGrid(panel, screen, [&](const QRect& r) {
        return KeepsEveryHold(r, panels, seen, screen, clear, caption);
    });
}

// The cascade's next place from the newest panel: one caption down and
// right, back to the screen's top-left corner where a step would leave the
// screen; the first such place clear of `clear` and at no other panel's
// spot.
QPoint NextCascadeStep(const QRect& newest, const std::vector<QRect>& panels, const QRect& screen,
                       const std::vector<QRect>& clear, int caption)
{
    QPoint p = newest.topLeft();
    for (int k = 0; k < 4 * screen.height() / caption; ++k) {
        p += QPoint(caption, caption);
        if (!screen.contains(QRect(p, newest.size())))
            p = screen.topLeft();
        const QRect r(p, newest.size());
        const bool overClear = std::any_of(clear.begin(), clear.end(), [&r](const QRect& c) { return r.intersects(c); });
        const bool atSpot = std::any_of(panels.begin(), panels.end(), [&](const QRect& o) {
            return std::abs(o.x() - p.x()) < caption && std::abs(o.y() - p.y()) < caption;
        });
        if (!overClear && !atSpot)
            return p;
    }
    return QPoint(-1, -1);
}

} // namespace

// Panels opened one after another beside their windows (Image Control,
// 531 x 665 with its frame, and widened to 901 x 665), up to twelve, on the
// two screens, the Menus panel at the top right and the main window's menu
// bar at the top, the owners down the main view's diagonal, all at one
// place, low at the left and spread: after every panel each is whole on the
// screen and clear of both, no two open at one spot; where any place (the
// test's own search on a grid of 4 pixels) keeps every panel's caption and
// close box in sight as they were, the new panel is at such a place, over
// no part of them; where none does, at a place that leaves each caption a
// hold and each close box some of it, where one exists; else it takes the
// cascade's next step from the panel before it, or a place where fewer
// captions and close boxes are lost.
TEST(PanelPlacement, UpToTwelvePanelsKeepEveryCaptionAndCloseBoxInSight)
{
    const int caption = 20;
    const QSize screens[] = {QSize(1600, 1000), QSize(1920, 1080)};
    const QSize panels[] = {QSize(531, 665), QSize(901, 665)};
    struct Owners {
        const char* what;
        std::function<QRect(int k, const QRect& screen)> at;
    };
    const Owners owners[] = {
        {"down the diagonal", [](int k, const QRect&) { return QRect(8 + 24 * (k % 15), 38 + 24 * (k % 15), 520, 540); }},
        {"all at the right", [](int, const QRect& s) { return QRect(s.right() - 760, 86, 520, 540); }},
        {"low at the left", [](int k, const QRect& s) { return QRect(0, s.bottom() - 540 - 8 * k, 520, 540); }},
        {"spread", [](int k, const QRect& s) {
             return QRect((k * 397) % (s.width() - 520), 38 + (k * 211) % (s.height() - 580), 520, 540);
         }},
    };
    for (const QSize& size : screens)
        for (const QSize& panel : panels)
            for (const Owners& o : owners) {
                const QRect screen(QPoint(0, 0), size);
                // The Menus panel, and the main window's menu and tool bars.
                const std::vector<QRect> clear = {QRect(screen.right() - 222, 46, 215, 237),
                                                  QRect(0, 0, size.width(), 38)};
                PlacementScene scene;
                scene.keepClear = clear;
                std::vector<QRect> placed;
                for (int k = 0; k < 12; ++k) {
                    const std::string where = std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                                              ", panels " + std::to_string(panel.width()) + "x" +
                                              std::to_string(panel.height()) + ", owners " + o.what +
                                              ", panel " + std::to_string(k + 1);
                    const bool exists = SomePlaceKeepsEveryCaption(panel, placed, screen, clear, caption);
                    const QRect r = BesideClearOf(panel, o.at(k, screen), screen, scene, 4, caption);
                    if (exists) {
                        ASSERT_TRUE(KeepsEveryCaption(r, placed, CaptionsInSight(placed, caption), screen, clear,
                                                      caption))
                            << where << " at " << Text(r) << ": a place keeps every caption and close box in sight";
                    } else if (SomePlaceKeepsEveryHold(panel, placed, screen, clear, caption)) {
                        ASSERT_TRUE(KeepsEveryHold(r, placed, CaptionsInSight(placed, caption), screen, clear,
                                                   caption))
                            << where << " at " << Text(r) << ": a place leaves every caption a hold";
                    } else if (!placed.empty()) {
                        const QPoint step = NextCascadeStep(placed.back(), placed, screen, clear, caption);
                        if (r.topLeft() != step) {
                            const std::vector<QRegion> seen = CaptionsInSight(placed, caption);
                            ASSERT_LT(HoldsLost(r, placed, seen, caption),
                                      HoldsLost(QRect(step, panel), placed, seen, caption))
                                << where << " at " << Text(r)
                                << ": no place keeps every caption, the cascade's step or one that loses fewer";
                        }
                    }
                    placed.push_back(r);
                    scene.others.push_back(r);
                    scene.captions.emplace_back(r.topLeft(), QSize(r.width(), caption));
                    scene.newest = r;
                    ASSERT_EQ(PanelsBroken(placed, screen, clear, caption), "") << where;
                }
            }
}

// The fifth of five panels widened (its window shows more) and placed anew
// among the other four: where any place keeps every close box in sight, it
// opens at one; else whole on the screen and clear of the Menus panel.
TEST(PanelPlacement, AWidenedPanelKeepsTheOthersCloseBoxesInSight)
{
    const int caption = 20;
    for (const QSize size : {QSize(1600, 1000), QSize(1920, 1080)}) {
        const QRect screen(QPoint(0, 0), size);
        const QRect menus(screen.right() - 222, 46, 215, 237);
        const std::vector<QRect> clear = {menus, QRect(0, 0, size.width(), 38)};
        PlacementScene scene;
        scene.keepClear = clear;
        std::vector<QRect> placed;
        for (int k = 0; k < 5; ++k) {
            const QRect owner(8 + 24 * k, 38 + 24 * k, 520, 540);
            const QRect r = BesideClearOf(QSize(531, 665), owner, screen, scene, 4, caption);
            placed.push_back(r);
            scene.others.push_back(r);
            scene.captions.emplace_back(r.topLeft(), QSize(r.width(), caption));
            scene.newest = r;
        }
        // The fifth, placed again at its new width among the first four.
        scene.others.pop_back();
        scene.captions.pop_back();
        scene.newest = scene.others.back();
        placed.back() = BesideClearOf(QSize(901, 665), QRect(104, 134, 520, 540), screen, scene, 4, caption);
        // Whether any place keeps all in sight, tried on a grid of 4 pixels.
        bool exists = false;
        for (int y = 0; !exists && y + 665 <= size.height(); y += 4)
            for (int x = 0; !exists && x + 901 <= size.width(); x += 4) {
                std::vector<QRect> trial = placed;
                trial.back() = QRect(x, y, 901, 665);
                exists = PanelsBroken(trial, screen, clear, caption).empty();
            }
        if (exists)
            EXPECT_EQ(PanelsBroken(placed, screen, clear, caption), "") << size.width() << "x" << size.height();
        else
            EXPECT_TRUE(screen.contains(placed.back()) && !placed.back().intersects(menus) &&
                        !placed.back().intersects(clear.back()))
                << size.width() << "x" << size.height();
    }
}

namespace {
// Two kinds of panel, neither with a meta-object of its own.
class FirstKindOfPanel : public QDialog {};
class SecondKindOfPanel : public QDialog {};
} // namespace

// A panel cascades from the newest panel of its own kind, not from the
// dialog of another kind placed last (the Menus panel, a condition dialog):
// both are plain dialogs to the toolkit.
TEST(PanelPlacement, TheNewestPanelIsOneOfTheSameKind)
{
    FirstKindOfPanel older, placing;
    SecondKindOfPanel other;
    for (QDialog* d : {static_cast<QDialog*>(&older), static_cast<QDialog*>(&other), static_cast<QDialog*>(&placing)}) {
        d->resize(120, 90);
        d->show();
    }
    MoveFrameTo(&older, QPoint(40, 60));
    MoveFrameTo(&other, QPoint(400, 60));
    EXPECT_EQ(NewestPlacedLike(&placing), &older);
    EXPECT_EQ(NewestPlacedLike(&other), nullptr);
}

// A panel placed again beside its window (the window moved) takes the
// windows that belong to it along (its atom dialog): they open beside it
// again, off its caption and close box.
TEST(PanelPlacement, APanelPlacedAgainTakesItsOwnWindowsAlong)
{
    QDialog panel;
    panel.resize(300, 400);
    panel.show();
    QDialog atoms(&panel);
    atoms.resize(200, 120);
    atoms.show();
    const QRect first = PlaceFrameBeside(&panel, QRect(100, 100, 400, 400));
    PlaceFrameBeside(&atoms, first);
    const QRect second = PlaceFrameBeside(&panel, QRect(300, 250, 400, 400));
    ASSERT_NE(second.topLeft(), first.topLeft());
    const QRect now = ScreenFrameOf(&atoms);
    // Beside the panel where it is now: next to it, not over it.
    EXPECT_FALSE(now.intersects(second)) << Text(now) << " beside " << Text(second);
    EXPECT_TRUE(now.adjusted(-12, -12, 12, 12).intersects(second)) << Text(now) << " beside " << Text(second);
}

// A window the program has one of (the STEM panel, the 3-D view): at the
// place asked for where that keeps every caption and close box in sight,
// else where it covers none of the others' captions and nothing of what is
// kept clear, whole on the screen.
TEST(AlonePlacement, KeepsEveryCloseBoxInSightAndTheMenusPanelClear)
{
    const int caption = 20;
    const QRect screen(0, 38, 1600, 962);
    const QSize stem(855, 869);
    PlacementScene scene;
    // An Image Control at the right, the 3-D view's caption across the top.
    for (const QRect& o : {QRect(1069, 335, 531, 665), QRect(160, 92, 889, 775)}) {
        scene.others.push_back(o);
        scene.captions.emplace_back(o.topLeft(), QSize(o.width(), caption));
    }
    scene.keepClear.push_back(QRect(1380, 46, 214, 237));
    const QRect wanted(QPoint(520, 38), stem);
    ASSERT_TRUE(wanted.intersects(CloseSquare(scene.others[1], caption)));
    const QRect r = AloneClearOf(stem, wanted, QRect(0, 38, 520, 540), screen, scene, caption);
    EXPECT_TRUE(screen.contains(r));
    EXPECT_FALSE(r.intersects(scene.keepClear[0]));
    for (const QRect& c : scene.captions)
        EXPECT_FALSE(r.intersects(c)) << "over the caption at " << c.x() << "," << c.y();
    // With nothing in the way it opens where it was asked to.
    EXPECT_EQ(AloneClearOf(stem, wanted, QRect(), screen, PlacementScene(), caption), wanted);
}

