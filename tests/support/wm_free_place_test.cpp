// The search for a window's place that keeps every caption and close box in
// sight (wm_free_place.h), on small layouts worked out by hand.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "wm_free_place.h"

namespace wm = orvane::test::wm;

namespace {

// A framed window of its own at `frame` in `area`: a caption of 20 px
// across its top, the close box at its right end.
wm::PlainWindow Framed(const QRect& frame, const QRect& area)
{
    wm::PlainWindow w;
    w.frame = frame;
    w.caption = QRect(frame.topLeft(), QSize(frame.width(), 20));
    w.closeBox = QRect(frame.right() - 19, frame.top(), 20, 20);
    w.area = area;
    return w;
}

struct Layout {
    std::string what;
    std::vector<wm::PlainWindow> windows;  // bottom first
    std::size_t placed;
    std::vector<QRect> keepOff;
    std::optional<QPoint> place;  // the first place row by row
};

std::vector<Layout> Layouts()
{
    const QRect screen(0, 0, 400, 300);
    // A screen-like area away from the origin, of a size off the grid.
    const QRect odd(10, 38, 410, 301);
    std::vector<Layout> all;

    // A place exists: at x 4 the older window's caption keeps 4 pixels, no
    // hold; at 180 its close box goes; beside it, at 200, nothing is lost.
    all.push_back({"a place beside the older window's close box",
                   {Framed({0, 0, 200, 150}, screen), Framed({4, 4, 200, 150}, screen)}, 1, {}, QPoint(200, 0)});
    // A caption already hidden by a window in front does not hold it back.
    all.push_back({"a caption hidden without it does not count",
                   {Framed({0, 200, 400, 100}, screen), Framed({0, 20, 400, 280}, screen),
                    Framed({0, 190, 400, 40}, screen)},
                   1, {}, QPoint(0, 0)});

    // A window without a caption or buttons (a progress bar's) holds
    // nothing back.
    wm::PlainWindow bare;
    bare.frame = QRect(0, 0, 200, 150);
    bare.area = screen;
    all.push_back({"over a window without a caption", {bare, Framed({100, 100, 200, 150}, screen)}, 1, {}, QPoint(0, 0)});

    // The run buttons of the window behind are kept: below its caption,
    // right of them.
    wm::PlainWindow panel = Framed({0, 0, 400, 100}, screen);
    panel.runButtons = {QRect(10, 30, 80, 24), QRect(100, 30, 80, 24)};
    all.push_back({"off the run buttons behind", {panel, Framed({150, 150, 200, 100}, screen)}, 1, {}, QPoint(180, 20)});
    // Off the picture it works on: below it.
    wm::PlainWindow worker = Framed({0, 0, 200, 100}, screen);
    worker.serves = {QRect(0, 0, 400, 150)};
    all.push_back({"off the picture it works on", {worker}, 0, {}, QPoint(0, 150)});
    // Every position (y 0..20) hides the caption at y 200..219 behind it.
    all.push_back({"every position over a caption behind",
                   {Framed({0, 200, 400, 100}, screen), Framed({0, 10, 400, 280}, screen)}, 1, {}, std::nullopt});
    // Behind a window over the whole screen its own caption never shows.
    all.push_back({"its own caption always under the window in front",
                   {Framed({100, 100, 200, 100}, screen), Framed(screen, screen)}, 0, {}, std::nullopt});
    // Every position meets what it must keep clear of.
    all.push_back({"every position over the panel's buttons",
                   {Framed({50, 50, 300, 200}, screen)}, 0, {QRect(199, 149, 2, 2)}, std::nullopt});
    all.push_back({"larger than its area", {Framed({0, 0, 401, 100}, screen)}, 0, {}, std::nullopt});

    // The place at the area's far edges only: 220 = 10 + 410 - 200 and
    // 239 = 38 + 301 - 100. The window in front leaves the area's last 20
    // columns in sight: a hold of the caption, and the close box.
    all.push_back({"its caption held only at the far right",
                   {Framed({10, 38, 200, 100}, odd), Framed({10, 38, 390, 301}, odd)}, 0, {}, QPoint(220, 38)});
    // With one column in sight there is no hold.
    all.push_back({"a column of its caption is no hold",
                   {Framed({10, 38, 200, 100}, odd), Framed({10, 38, 409, 301}, odd)}, 0, {}, std::nullopt});
    all.push_back({"clear of what it keeps clear of only at the far bottom",
                   {Framed({10, 50, 200, 100}, odd)}, 0, {QRect(10, 38, 410, 201)}, QPoint(10, 239)});
    return all;
}

TEST(FreePlace, FindsTheFirstPlaceThatKeepsEveryCaptionInSightOrNone)
{
    for (const Layout& l : Layouts()) {
        SCOPED_TRACE(l.what);
        const std::optional<QPoint> at = wm::FreePlace(l.windows, l.placed, l.keepOff);
        ASSERT_EQ(at.has_value(), l.place.has_value());
        if (at) {
            EXPECT_EQ(*at, *l.place);
        }
    }
}

// A sub-window is placed in its area only (the main window's area), and
// the window's own position does not count as taken.
TEST(FreePlace, ASubWindowStaysInItsAreaAndMayStayWhereItIs)
{
    const QRect area(0, 60, 300, 200);
    wm::PlainWindow sub = Framed({0, 60, 300, 200}, area);
    sub.subWindow = true;
    EXPECT_EQ(wm::FreePlace({sub}, 0), QPoint(0, 60));
    sub.frame.setHeight(201);
    EXPECT_EQ(wm::FreePlace({sub}, 0), std::nullopt);
}

// A caption of which only the boxes at its right end show is no hold: the
// user takes hold of its title, between its icon and its boxes.
TEST(FreePlace, OnlyTheTitleOfACaptionIsAHold)
{
    const QRect screen(0, 0, 400, 300);
    wm::PlainWindow back = Framed({0, 0, 400, 100}, screen);
    back.title = QRect(20, 0, 320, 20);  // its boxes: the last 60 columns
    // In front, over all of its caption but the last 60 columns.
    const wm::PlainWindow front = Framed({0, 0, 340, 200}, screen);
    EXPECT_TRUE(wm::CaptionHeld({back, front}, 0, back.caption));
    EXPECT_FALSE(wm::CaptionHeld({back, front}, 0, wm::HoldArea(back)));
    // 20 columns of its title left: a hold.
    const wm::PlainWindow narrower = Framed({0, 0, 320, 200}, screen);
    EXPECT_TRUE(wm::CaptionHeld({back, narrower}, 0, wm::HoldArea(back)));
}

// A result window placed keeps its caption and close box out of a result
// window that comes to the front of its own (the Ronchigram): below it.
TEST(FreePlace, AResultWindowKeepsItsCaptionOutOfOneThatComesForward)
{
    const QRect area(0, 0, 400, 300);
    wm::PlainWindow comes = Framed({150, 0, 200, 150}, area);
    comes.subWindow = true;
    comes.comesForward = true;
    wm::PlainWindow placed = Framed({0, 150, 200, 150}, area);
    placed.subWindow = true;
    // Without it, the first corner is the area's top-left one, its close
    // box (180..199) inside the other window.
    EXPECT_EQ(wm::FreePlace({placed}, 0), QPoint(0, 0));
    const std::optional<QPoint> at = wm::FreePlace({comes, placed}, 1);
    ASSERT_TRUE(at.has_value());
    const QRect frame(*at, placed.frame.size());
    EXPECT_FALSE(QRect(frame.right() - 19, frame.top(), 20, 20).intersects(comes.frame)) << at->x() << "," << at->y();
    EXPECT_FALSE(QRect(frame.topLeft(), QSize(frame.width(), 20)).intersects(comes.frame)) << at->x() << "," << at->y();
}

// The place of the most picture keeps every caption held: not over an
// older window's caption, though its picture would show whole there.
TEST(FreePlace, TheMostPictureKeepsTheOtherCaptionsHeld)
{
    const QRect area(0, 0, 400, 300);
    // A panel over the right half, in front of every result window.
    const wm::PlainWindow panel = Framed({200, 0, 200, 300}, area);
    wm::PlainWindow older = Framed({0, 0, 200, 150}, area);
    older.subWindow = true;
    wm::PlainWindow fresh = Framed({200, 100, 200, 150}, area);
    fresh.subWindow = true;
    fresh.picture = fresh.frame.adjusted(0, 20, 0, 0);
    fresh.fresh = true;
    // Bottom first: the older, the fresh one over it, the panel in front.
    const auto [at, most] = wm::MostInSight({older, fresh, panel}, 1);
    ASSERT_TRUE(at.has_value());
    EXPECT_GE(at->y(), 20) << "over the older window's caption at " << at->x() << "," << at->y();
    EXPECT_DOUBLE_EQ(most, 1.0);
}

}  // namespace

// A window the user has seen keeps its place when it grows keeping an edge,
// or moves only the least it must to stay whole; any other move is the
// program moving it.
TEST(KeptPlace, AnEdgeKeptOrTheLeastMoveToStayWhole)
{
    const QRect screen(0, 0, 1600, 1000);
    struct Case {
        QRect was, now;
        bool kept;
        const char* what;
    };
    const Case cases[] = {
        {QRect(32, 131, 855, 869), QRect(32, 131, 855, 869), true, "where it was"},
        {QRect(32, 131, 855, 869), QRect(0, 131, 855, 869), false, "moved though whole where it was"},
        {QRect(520, 40, 678, 539), QRect(276, 461, 678, 539), false, "moved elsewhere"},
        {QRect(100, 230, 531, 665), QRect(100, 230, 901, 665), true, "wider, its left edge kept"},
        {QRect(716, 230, 531, 665), QRect(346, 230, 901, 665), true, "wider, its right edge kept"},
        {QRect(300, 230, 531, 665), QRect(100, 230, 1500, 665), true, "wider, moved in by the least"},
        {QRect(716, 230, 531, 665), QRect(608, 292, 901, 665), false, "wider and placed anew"},
        {QRect(716, 230, 531, 665), QRect(500, 230, 901, 665), false, "wider, neither edge kept"},
        {QRect(200, 700, 300, 200), QRect(200, 500, 300, 400), true, "taller, its bottom kept"},
        {QRect(1400, 100, 300, 200), QRect(1300, 100, 300, 200), true, "beyond a smaller screen: in by the least"},
        {QRect(1400, 100, 300, 200), QRect(1100, 100, 300, 200), false, "beyond it: in by more than the least"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wm::KeptPlace(c.was, c.now, screen), c.kept) << c.what;
}
