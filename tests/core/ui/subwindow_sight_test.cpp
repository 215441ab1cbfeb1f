// A new result window opens where every caption and close box that showed
// still shows, its own caption and close box out from under the panels and
// at no other window's spot, wherever the view has such a place; where it
// has none, the place that loses the fewest. Checked against an independent
// count of what the user sees, window by window.

#include <QRegion>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "havrel/core/ui/subwindow_sight.h"

namespace {

constexpr int kCaption = 24;
// The close box as the view's windows show it: a square 3 pixels in from
// the caption's right end.
const QRect kBoxFromRight(-21, 3, 18, 18);

std::string Text(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

SubWindowSight Window(int x, int y, int w = 520, int h = 540)
{
    return SightAt(QRect(x, y, w, h), kCaption, kBoxFromRight);
}

// What the user sees, worked out pixel region by pixel region: for each
// window (bottom first), whether its caption and its close box show past the
// windows above it and the panels.
struct Seen {
    std::vector<bool> caption, box;
};

Seen WhatShows(const QRect& area, const std::vector<SubWindowSight>& stack, const std::vector<QRect>& panels)
{
    Seen seen;
    for (std::size_t i = 0; i < stack.size(); ++i) {
        auto shows = [&](const QRect& r) {
            QRegion left = QRegion(r.intersected(area));
            for (std::size_t j = i + 1; j < stack.size(); ++j)
                left -= QRegion(stack[j].frame);
            for (const QRect& p : panels)
                left -= QRegion(p);
            return !left.isEmpty();
        };
        seen.caption.push_back(shows(stack[i].caption));
        seen.box.push_back(shows(stack[i].closeBox));
    }
    return seen;
}

// What shows of each window's caption and close box (bottom first), as
// regions.
struct Showing {
    std::vector<QRegion> caption, box;
};

Showing ShowingOf(const QRect& area, const std::vector<SubWindowSight>& stack, const std::vector<QRect>& panels)
{
    Showing s;
    for (std::size_t i = 0; i < stack.size(); ++i) {
        auto left = [&](const QRect& r) {
            QRegion shows = QRegion(r.intersected(area));
            for (std::size_t j = i + 1; j < stack.size(); ++j)
                shows -= QRegion(stack[j].frame);
            for (const QRect& p : panels)
                shows -= QRegion(p);
            return shows;
        };
        s.caption.push_back(left(stack[i].caption));
        s.box.push_back(left(stack[i].closeBox));
    }
    return s;
}

// What a window opened on top of `before` (what showed of it: `was`) made
// the user lose: captions and close boxes that showed and show no more, its
// own caption or close box not showing past the panels, another window's
// (or a panel's) spot, not whole in the area.
int Lost(const QRect& area, const std::vector<SubWindowSight>& before, const Showing& was,
         const SubWindowSight& added, const std::vector<QRect>& panels)
{
    int lost = area.contains(added.frame) ? 0 : 1;
    const QRegion over(added.frame);
    for (std::size_t i = 0; i < before.size(); ++i) {
        const bool captionShowed = !was.caption[i].isEmpty();
        if (captionShowed && (was.caption[i] - over).isEmpty())
            ++lost;
        else if (captionShowed && !was.box[i].isEmpty() && (was.box[i] - over).isEmpty())
            ++lost;
    }
    auto showsPastPanels = [&](const QRect& r) {
        QRegion shows(r.intersected(area));
        for (const QRect& p : panels)
            shows -= QRegion(p);
        return !shows.isEmpty();
    };
    if (!showsPastPanels(added.caption) || !showsPastPanels(added.closeBox))
        ++lost;
    auto sameSpot = [&added](const QPoint& p) {
        return std::abs(p.x() - added.frame.x()) < kOneSpot && std::abs(p.y() - added.frame.y()) < kOneSpot;
    };
    for (const SubWindowSight& b : before)
        if (sameSpot(b.frame.topLeft()))
            ++lost;
    for (const QRect& p : panels)
        if (sameSpot(p.topLeft()))
            ++lost;
    return lost;
}

int Lost(const QRect& area, const std::vector<SubWindowSight>& before, const SubWindowSight& added,
         const std::vector<QRect>& panels)
{
    return Lost(area, before, ShowingOf(area, before, panels), added, panels);
}

// The fewest a window of `size` can lose anywhere in the area, by brute
// force on a grid of 4 pixels.
int FewestLost(const QRect& area, QSize size, const std::vector<SubWindowSight>& before,
               const std::vector<QRect>& panels)
{
    const Showing was = ShowingOf(area, before, panels);
    int fewest = 1 << 30;
    for (int y = area.top(); y + size.height() <= area.bottom() + 1; y += 4)
        for (int x = area.left(); x + size.width() <= area.right() + 1; x += 4)
            fewest = std::min(fewest, Lost(area, before, was, Window(x, y, size.width(), size.height()), panels));
    return fewest;
}

// Opens the windows of one run one after another, each asked for at
// `wanted` and preferring one caption down and right of the window before
// it; what each made the user lose is checked against the fewest possible.
std::vector<SubWindowSight> OpenRun(const QRect& area, std::vector<SubWindowSight>& stack,
                                    const std::vector<QRect>& panels, int count, QPoint wanted, bool exact = true)
{
    std::vector<SubWindowSight> run;
    for (int k = 0; k < count; ++k) {
        const QPoint preferred =
            stack.empty() ? wanted : stack.back().frame.topLeft() + QPoint(kCaption, kCaption);
        // The cascade's own place: the one asked for, kept whole in the view.
        const QRect spot(QPoint(std::clamp(wanted.x(), area.left(), area.right() + 1 - 520),
                                std::clamp(wanted.y(), area.top(), area.bottom() + 1 - 540)),
                         QSize(520, 540));
        const SubWindowSightScene scene(area, stack, panels);
        const QRect r = SubWindowInSight(spot, preferred, scene, kCaption, kBoxFromRight);
        const SubWindowSight w = Window(r.x(), r.y());
        const int lost = Lost(area, stack, w, panels);
        if (exact)
            EXPECT_EQ(lost, FewestLost(area, QSize(520, 540), stack, panels))
                << "window " << k << " of the run at " << Text(r);
        else
            EXPECT_EQ(lost, 0) << "window " << k << " of the run at " << Text(r);
        stack.push_back(w);
        run.push_back(w);
    }
    return run;
}

// Two runs' windows cascaded at the top left of a 1600x962 view, their
// panels (Image Controls 531x665) beside them and the Menus panel.
struct TwoRuns {
    QRect area{0, 0, 1600, 962};
    std::vector<SubWindowSight> stack;
    std::vector<QRect> panels{QRect(636, 112, 531, 665), QRect(0, 297, 531, 665), QRect(1380, 8, 214, 237)};
    TwoRuns()
    {
        for (int k = 0; k < 4; ++k)
            stack.push_back(Window(10 + 34 * k, 10 + 34 * k));
        for (int k = 0; k < 4; ++k)
            stack.push_back(Window(8 + 34 * k, 136 + 34 * k));
    }
};

} // namespace

TEST(WhollyCovered, OnlyWhenNoPixelShows)
{
    const QRect caption(100, 100, 200, 24);
    struct Case {
        std::vector<QRect> covers;
        bool covered;
    } cases[] = {
        {{}, false},
        {{QRect(0, 0, 1000, 1000)}, true},
        {{QRect(100, 100, 100, 24), QRect(200, 100, 100, 24)}, true},
        {{QRect(100, 100, 100, 24), QRect(201, 100, 99, 24)}, false},    // one column shows
        {{QRect(100, 100, 200, 12), QRect(100, 112, 200, 12)}, true},
        {{QRect(100, 100, 200, 12), QRect(100, 113, 200, 11)}, false},   // one row shows
        {{QRect(90, 90, 120, 40), QRect(150, 95, 200, 20), QRect(205, 110, 100, 20)}, true},
        {{QRect(90, 90, 120, 40), QRect(150, 95, 200, 20), QRect(215, 110, 100, 20)}, false},
    };
    for (const Case& c : cases) {
        QRegion left(caption);
        for (const QRect& r : c.covers)
            left -= QRegion(r);
        ASSERT_EQ(left.isEmpty(), c.covered);  // the table itself
        EXPECT_EQ(WhollyCovered(caption, c.covers), c.covered);
    }
}

// 1920x1042: older windows cascade down the left edge under two atom
// dialogs; the next run's windows went on down the same edge, their captions
// under the dialogs but for a sliver. There is room elsewhere: each window
// of the run loses nothing, its caption well out from under the panels, and
// the run's captions show one below the other.
TEST(ResultWindowInSight, ARunOpensClearOfThePanelsWhereTheViewHasRoom)
{
    const QRect area(0, 0, 1920, 1042);
    std::vector<SubWindowSight> stack;
    for (int k = 0; k < 4; ++k)
        stack.push_back(Window(10 + 34 * k, 10 + 34 * k));
    for (int k = 0; k < 4; ++k)
        stack.push_back(Window(0, 72 + 24 * k));
    const std::vector<QRect> panels{QRect(8, 74, 395, 239),  QRect(28, 94, 395, 239), QRect(848, 2, 228, 358),
                                    QRect(1080, 138, 531, 665), QRect(1698, 8, 214, 237)};
    const std::vector<SubWindowSight> run = OpenRun(area, stack, panels, 4, QPoint(10, 10), false);
    for (const SubWindowSight& w : run) {
        QRegion shows(w.caption);
        for (const QRect& p : panels)
            shows -= QRegion(p);
        EXPECT_GE(2 * shows.boundingRect().width(), w.caption.width()) << Text(w.frame);
    }
    const Seen seen = WhatShows(area, stack, panels);
    for (std::size_t i = stack.size() - run.size(); i < stack.size(); ++i)
        EXPECT_TRUE(seen.caption[i] && seen.box[i]) << Text(stack[i].frame);
}

// 1600x962 after two runs and their panels: the third run's windows each
// lose the fewest there is to lose (nothing, where a place exists), and they
// bury none of one another's captions.
TEST(ResultWindowInSight, TheThirdRunAt1600LosesTheFewest)
{
    TwoRuns v;
    const std::vector<SubWindowSight> run = OpenRun(v.area, v.stack, v.panels, 4, QPoint(10, 10));
    const Seen seen = WhatShows(v.area, v.stack, v.panels);
    for (std::size_t i = 0; i < v.stack.size(); ++i)
        EXPECT_TRUE(seen.caption[i] && seen.box[i]) << "window " << i << " at " << Text(v.stack[i].frame);
}

// The same view filled up further: a fourth run and a third panel. Where no
// place loses nothing, each window still loses the fewest.
TEST(ResultWindowInSight, WhereNoPlaceIsFreeAWindowLosesTheFewest)
{
    TwoRuns v;
    OpenRun(v.area, v.stack, v.panels, 4, QPoint(10, 10));
    v.panels.push_back(QRect(1069, 297, 531, 665));
    v.panels.push_back(QRect(536, 2, 531, 665));
    OpenRun(v.area, v.stack, v.panels, 4, QPoint(10, 10));
}

// A window whose cascade place is at another window's spot, or whose own
// caption the panels hide, goes elsewhere; one whose place loses nothing
// stays where the cascade put it.
TEST(ResultWindowInSight, TheCascadesPlaceStaysWhereItLosesNothing)
{
    const QRect area(0, 0, 1600, 962);
    const std::vector<SubWindowSight> stack{Window(10, 10), Window(34, 34)};
    const std::vector<QRect> panels{QRect(1000, 500, 531, 400)};
    ASSERT_EQ(Lost(area, {stack[0]}, stack[1], panels), 0);
    const SubWindowSightScene scene(area, stack, panels);
    // One caption down and right of the newest: kept.
    EXPECT_EQ(SubWindowInSight(QRect(58, 58, 520, 540), QPoint(58, 58), scene, kCaption, kBoxFromRight),
              QRect(58, 58, 520, 540));
    // At the newest window's spot: moved, and it then loses nothing.
    const QRect moved = SubWindowInSight(QRect(36, 38, 520, 540), QPoint(58, 58), scene, kCaption, kBoxFromRight);
    EXPECT_EQ(Lost(area, stack, Window(moved.x(), moved.y()), panels), 0) << Text(moved);
    // Its caption wholly under the panel: moved.
    const std::vector<QRect> wide{QRect(1000, 300, 600, 400)};
    const SubWindowSightScene behind(area, stack, wide);
    const QRect under = SubWindowInSight(QRect(1040, 400, 520, 540), QPoint(58, 58), behind, kCaption, kBoxFromRight);
    EXPECT_NE(under.topLeft(), QPoint(1040, 400));
    EXPECT_EQ(Lost(area, stack, Window(under.x(), under.y()), wide), 0) << Text(under);
}

// A row of small windows laid out as a whole (a defocus series): where the
// row asked for would come over the older windows' close boxes and captions,
// the origin chosen makes none of the row lose anything.
TEST(ResultWindowInSight, ALayoutMovesAsAWholeToWhereItLosesNothing)
{
    const QRect area(0, 0, 1600, 962);
    std::vector<SubWindowSight> stack;
    for (int k = 0; k < 4; ++k)
        stack.push_back(Window(10 + 34 * k, 10 + 34 * k));
    const std::vector<QRect> panels{QRect(636, 112, 531, 665)};
    auto row = [](QPoint o) {
        std::vector<QRect> frames;
        for (int f = 0; f < 5; ++f)
            frames.emplace_back(o.x() + f * 141, o.y(), 136, 156);
        return frames;
    };
    int lostAsAsked = 0;
    for (const QRect& r : row(QPoint(400, 20)))
        lostAsAsked += Lost(area, stack, SightAt(r, kCaption, kBoxFromRight), panels);
    ASSERT_GT(lostAsAsked, 0);  // the fixture shows the fault
    const SubWindowSightScene scene(area, stack, panels);
    const QPoint origin = LayoutInSightOrigin(QPoint(400, 20), row, scene, kCaption, kBoxFromRight);
    std::vector<SubWindowSight> after = stack;
    for (const QRect& r : row(origin)) {
        const SubWindowSight w = SightAt(r, kCaption, kBoxFromRight);
        EXPECT_EQ(Lost(area, after, w, panels), 0) << Text(r);
        after.push_back(w);
    }
}
