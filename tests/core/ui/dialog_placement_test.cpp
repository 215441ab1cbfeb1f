// Dialogs open beside the window they work on and whole on the screen.

#include <QDialog>
#include <cstdlib>
#include <gtest/gtest.h>

#include "havrel/core/ui/window_placement.h"

TEST(DialogPlacement, BesideTheOwnerAndAlwaysOnTheScreen)
{
    const QRect screen(0, 0, 1600, 1000);
    const QSize dialog(393, 300);
    struct Case {
        QRect owner;
        QPoint expected;
        const char* what;
    };
    const Case cases[] = {
        {QRect(100, 100, 500, 400), QPoint(604, 100), "room on the right"},
        {QRect(1000, 50, 460, 600), QPoint(1000 - 4 - 393, 50), "no room on the right: left of it"},
        {QRect(0, 50, 1500, 600), QPoint(1600 - 393, 50), "no room either side: at the screen's right edge"},
        {QRect(100, 900, 300, 90), QPoint(404, 1000 - 300), "kept above the screen's bottom"},
        {QRect(100, -50, 300, 90), QPoint(404, 0), "kept below the screen's top"},
    };
    for (const Case& c : cases) {
        const QRect at = BesideRect(dialog, c.owner, screen);
        EXPECT_EQ(at.topLeft(), c.expected) << c.what;
        EXPECT_EQ(at.size(), dialog) << c.what;
        EXPECT_TRUE(screen.contains(at)) << c.what;
        EXPECT_FALSE(at.intersects(c.owner) && c.owner.width() < 1000) << c.what << ": the owner stays in sight";
    }
    // A dialog larger than the screen starts at its top-left corner.
    EXPECT_EQ(BesideRect(QSize(2000, 1200), QRect(10, 10, 50, 50), screen).topLeft(), QPoint(0, 0));
}

TEST(DialogPlacement, MovesAShownDialogBesideItsOwnerWindow)
{
    QDialog owner;
    owner.setGeometry(100, 100, 300, 200);
    owner.show();
    QDialog dialog(&owner);
    dialog.resize(200, 150);
    dialog.show();
    PlaceBeside(&dialog, &owner);
    EXPECT_EQ(dialog.frameGeometry().left(), owner.frameGeometry().right() + 1 + 4);
    EXPECT_EQ(dialog.frameGeometry().top(), owner.frameGeometry().top());
}

// New windows open whole inside the view, fitted to it, and cascade among
// the places that neither another window's corner nor a window in front
// takes.
TEST(NewWindowPlacement, InsideTheAreaAndFittedToIt)
{
    const QRect area(0, 0, 1580, 900);
    struct Case {
        QSize size;
        QPoint wanted;
        QRect expected;
        const char* what;
    };
    const Case cases[] = {
        {QSize(300, 280), QPoint(10, 10), QRect(10, 10, 300, 280), "where it is asked for"},
        {QSize(300, 280), QPoint(170, 890), QRect(170, 620, 300, 280), "below a minimised source: raised into the area"},
        {QSize(300, 280), QPoint(1500, -40), QRect(1280, 0, 300, 280), "past the right and top edges"},
        {QSize(2060, 2080), QPoint(10, 10), QRect(0, 0, 1580, 900), "larger than the area: fitted to it"},
        {QSize(2060, 200), QPoint(10, 500), QRect(0, 500, 1580, 200), "wider only: the width fitted"},
    };
    for (const Case& c : cases) {
        const QRect r = NewWindowSpot(c.size, area, c.wanted, {}, {});
        EXPECT_EQ(r, c.expected) << c.what;
        EXPECT_TRUE(area.contains(r)) << c.what;
    }
}

TEST(NewWindowPlacement, WindowsAtOnePlaceCascadeAmongFreePlaces)
{
    const QRect area(0, 0, 1580, 900);
    const QSize size(266, 290);
    // The 3-D view and its New Cluster dialog in front of the left part.
    const std::vector<QRect> inFront = {QRect(0, 0, 780, 760), QRect(784, 0, 400, 500)};
    std::vector<QRect> placed;
    std::vector<QPoint> taken;
    for (int i = 0; i < 5; ++i) {
        const QRect r = NewWindowSpot(size, area, QPoint(10, 10), taken, inFront);
        EXPECT_TRUE(area.contains(r)) << i;
        for (const QRect& c : inFront)
            EXPECT_FALSE(r.intersects(c)) << i << ": hidden by a window in front";
        for (const QRect& q : placed)
            EXPECT_GE((r.topLeft() - q.topLeft()).manhattanLength(), 24) << i << ": on another window";
        placed.push_back(r);
        taken.push_back(r.topLeft());
    }
    // Free of the windows in front they cascade one caption apart.
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(placed[i].topLeft() - placed[i - 1].topLeft(), QPoint(24, 24)) << i;

    // Without windows in front: down the diagonal from the place asked for,
    // a new diagonal two steps to the right where the area ends.
    EXPECT_EQ(NewWindowSpot(size, area, QPoint(10, 10), {QPoint(10, 10)}, {}).topLeft(), QPoint(34, 34));
    EXPECT_EQ(NewWindowSpot(size, area, QPoint(10, 600), {QPoint(10, 600)}, {}).topLeft(), QPoint(58, 600));
    // Everything hidden: the least hidden place, the next window a step
    // away from it towards the room.
    const std::vector<QRect> most = {QRect(0, 0, 1400, 900), QRect(1400, 0, 180, 400)};
    taken.clear();
    placed.clear();
    for (int i = 0; i < 5; ++i) {
        const QRect r = NewWindowSpot(size, area, QPoint(10, 10), taken, most);
        EXPECT_TRUE(area.contains(r)) << i;
        if (i == 0) {
            // At the right edge below the narrow window, the nearest such place.
            EXPECT_EQ(r.topRight(), QPoint(area.right(), 400)) << "the least hidden place";
        } else {
            EXPECT_EQ(r.topLeft() - placed.back().topLeft(), QPoint(-24, 24)) << i;
        }
        placed.push_back(r);
        taken.push_back(r.topLeft());
    }
}

// With no place left whole, a window keeps its caption and close box in
// sight before the rest of it.
TEST(NewWindowPlacement, TheCaptionStaysInSightBeforeTheRest)
{
    const QRect area(0, 0, 1600, 967);
    const QRect panel(565, 24, 530, 675);
    const QRect r = NewWindowSpot(QSize(600, 400), area, QPoint(10, 10), {}, {panel});
    EXPECT_TRUE(area.contains(r));
    EXPECT_FALSE(QRect(r.topLeft(), QSize(600, 24)).intersects(panel)) << r.x() << "," << r.y();
}

TEST(NewWindowPlacement, WithNoFreePlaceANewCaptionStaysOutOfTheWindowsInFront)
{
    // Every place hides some of the windows in front; the least hidden one
    // is taken already, and the next step towards the room left would put
    // the caption under the window at the top.
    const QRect area(0, 0, 800, 600);
    const QSize size(700, 500);
    const std::vector<QRect> inFront = {QRect(0, 0, 800, 90), QRect(0, 580, 800, 20)};
    struct Case {
        std::vector<QPoint> taken;
    };
    const QRect first = NewWindowSpot(size, area, QPoint(0, 0), {}, inFront);
    const Case cases[] = {{{}}, {{first.topLeft()}}, {{first.topLeft(), first.topLeft() + QPoint(24, 24)}}};
    for (const Case& c : cases) {
        const QRect r = NewWindowSpot(size, area, QPoint(0, 0), c.taken, inFront);
        EXPECT_TRUE(area.contains(r)) << c.taken.size();
        const QRect caption(r.topLeft(), QSize(r.width(), 24));
        for (const QRect& f : inFront)
            EXPECT_FALSE(caption.intersects(f)) << c.taken.size() << ": " << r.x() << "," << r.y();
        for (const QPoint& t : c.taken)
            EXPECT_NE(r.topLeft(), t) << c.taken.size();
    }
}

// Where every place is hidden, a place another window opens at (or within
// a step of it) is the last choice, behind a more hidden one.
TEST(NewWindowPlacement, WithNoFreePlaceASpotTakenComesLast)
{
    const QRect area(0, 0, 440, 300);
    const QSize size(400, 300);
    // The places from x = 37 on are hidden a little at the right edge.
    const std::vector<QRect> inFront = {QRect(436, 200, 4, 50)};
    const QRect r = NewWindowSpot(size, area, QPoint(0, 0), {QPoint(0, 0)}, inFront);
    EXPECT_TRUE(area.contains(r));
    EXPECT_GE(std::abs(r.x()), 24) << r.x() << "," << r.y() << ": on the window at (0, 0)";
}

// What stays in sight (another window's caption, a minimised icon) is left
// uncovered where there is room, and covered the least where there is not.
TEST(NewWindowPlacement, CaptionsAndIconsOfOthersStayInSight)
{
    const QRect area(0, 0, 1000, 700);
    const QSize size(300, 300);
    struct Case {
        QPoint wanted;
        std::vector<QRect> inSight;
        const char* what;
    };
    const Case cases[] = {
        {QPoint(90, 90), {QRect(100, 100, 300, 22)}, "a caption below the place asked for"},
        {QPoint(0, 700), {QRect(0, 672, 160, 28), QRect(160, 672, 160, 28)}, "icons at the foot"},
        {QPoint(500, 50), {QRect(400, 60, 500, 22), QRect(424, 84, 500, 22)}, "two captions of a cascade"},
    };
    for (const Case& c : cases) {
        const QRect r = NewWindowSpot(size, area, c.wanted, {}, {}, c.inSight);
        EXPECT_TRUE(area.contains(r)) << c.what;
        for (const QRect& s : c.inSight)
            EXPECT_FALSE(r.intersects(s)) << c.what;
    }
    // No room to leave the caption whole: its close box at least.
    const QRect wide(600, 0, 400, 22);
    const QRect r = NewWindowSpot(QSize(700, 690), area, QPoint(300, 0), {}, {}, {wide});
    EXPECT_FALSE(r.intersects(QRect(wide.right() + 1 - 72, 0, 72, 22))) << r.x() << "," << r.y();
}

// Where every place is hidden and each place that covers no close box is
// one another window opens at, the new window still leaves the source
// window's close box in sight: a window next to its source keeps the
// source's caption.
TEST(NewWindowPlacement, WithNoFreePlaceTheSourceCloseBoxStaysBeforeAPlaceNotTaken)
{
    const QRect area(0, 0, 800, 600);
    const QSize size(700, 560);
    const QRect sourceCaption(90, 30, 700, 24);
    const std::vector<QPoint> taken = {QPoint(0, 0), QPoint(0, 24)};
    const std::vector<QRect> inFront = {QRect(300, 300, 10, 10)};
    const QRect r = NewWindowSpot(size, area, QPoint(0, 0), taken, inFront, {sourceCaption});
    EXPECT_TRUE(area.contains(r));
    EXPECT_EQ(CloseBoxesCovered(r, {sourceCaption}), 0) << r.x() << "," << r.y();
}

// A panel beside its window: clear of every caption and close box while
// there is room; where there is none, the close boxes before the captions'
// titles and those before the panels' bodies.
TEST(PanelPlacement, CaptionsAndCloseBoxesBeforeBodies)
{
    const QRect screen(0, 0, 1600, 1000);
    const QSize panel(531, 665);
    struct Case {
        const char* what;
        QRect owner;
        std::vector<QRect> others;
        std::vector<QRect> captions;
        int closeBoxesAllowed;
    };
    // An older panel beside the same place; its caption below the one asked
    // for; the Menus panel whole at the top right.
    const QRect older(636, 150, 531, 665), olderCaption(636, 150, 531, 21);
    const QRect menus(1380, 48, 212, 240);
    const Case cases[] = {
        {"an older panel beside the image", QRect(100, 150, 530, 560), {older}, {olderCaption}, 0},
        {"an older panel and the Menus panel", QRect(100, 150, 530, 560), {older}, {olderCaption, menus}, 0},
        {"the own caption and an older one", QRect(100, 150, 530, 560), {older},
         {olderCaption, QRect(100, 150, 530, 24)}, 0},
    };
    for (const Case& c : cases) {
        const QRect r = BesideClearOf(panel, c.owner, screen, c.others, c.captions);
        EXPECT_TRUE(screen.contains(r)) << c.what;
        for (const QRect& caption : c.captions)
            EXPECT_FALSE(r.intersects(caption)) << c.what << ": at " << r.x() << "," << r.y();
    }
    // No room for the panel clear of the captions: the screen is full of
    // captions one above the other, close boxes at their right ends.
    std::vector<QRect> rows;
    for (int y = 0; y < 1000; y += 100)
        rows.emplace_back(0, y, 1600 - (y / 100) * 40, 21);
    const QRect r = BesideClearOf(panel, QRect(0, 0, 500, 500), screen, {}, rows);
    EXPECT_TRUE(screen.contains(r));
    EXPECT_EQ(CloseBoxesCovered(r, rows), 0) << r.x() << "," << r.y();
}

// A series of frames too large for the view goes down a diagonal, one
// caption apart, every frame whole in the view: every caption and close
// box shows.
TEST(NewWindowPlacement, ACascadeOfLargeFramesKeepsEveryCloseBox)
{
    struct Case {
        int count;
        QSize size;
        QPoint origin;
        QRect area;
    };
    const Case cases[] = {
        {11, QSize(1034, 1058), QPoint(70, 24), QRect(0, 0, 1600, 943)},
        {11, QSize(1034, 1058), QPoint(70, 24), QRect(0, 0, 1920, 1023)},
        {4, QSize(522, 546), QPoint(1500, 900), QRect(0, 0, 1600, 943)},
        {30, QSize(522, 546), QPoint(0, 0), QRect(0, 0, 1600, 943)},
    };
    const int step = 24;
    for (const Case& c : cases) {
        const std::vector<QRect> frames = CascadeFrames(c.count, c.size, c.origin, c.area, step);
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(c.count));
        for (std::size_t f = 0; f < frames.size(); ++f) {
            EXPECT_TRUE(c.area.contains(frames[f])) << c.count << ": frame " << f;
            EXPECT_LE(frames[f].width(), c.size.width());
            EXPECT_LE(frames[f].height(), c.size.height());
            const QRect caption(frames[f].topLeft(), QSize(frames[f].width(), step));
            for (std::size_t later = f + 1; later < frames.size(); ++later)
                EXPECT_EQ(CloseBoxesCovered(frames[later], {caption}), 0)
                    << c.count << ": frame " << later << " over the close box of " << f;
        }
        EXPECT_GE(frames.front().width(), std::min(160, c.size.width()));
    }
}

// A column of windows (a thickness series of patterns): every frame ends
// inside the area, one caption apart at least, in order, from where it was
// asked for when it fits.
TEST(NewWindowPlacement, AColumnEndsInsideTheAreaWithEveryCaption)
{
    struct Case {
        int count, top, height, bottom;
        const char* what;
    };
    const Case cases[] = {
        {4, 56, 160, 943, "four small patterns that fit"},
        {4, 600, 160, 943, "four patterns below the middle"},
        {4, 56, 544, 943, "four large patterns"},
        {20, 300, 160, 943, "twenty patterns"},
        {3, 0, 1200, 943, "patterns taller than the view"},
    };
    const int gap = 4, caption = 24;
    for (const Case& c : cases) {
        const std::vector<int> tops = ColumnTops(c.count, c.top, c.height, c.bottom, gap, caption);
        ASSERT_EQ(tops.size(), static_cast<std::size_t>(c.count)) << c.what;
        for (std::size_t i = 0; i < tops.size(); ++i) {
            EXPECT_GE(tops[i], 0) << c.what;
            if (c.height + caption * (c.count - 1) <= c.bottom) {
                EXPECT_LE(tops[i] + c.height, c.bottom) << c.what << ": pattern " << i;
            }
            if (i > 0) {
                EXPECT_GE(tops[i] - tops[i - 1], caption) << c.what << ": pattern " << i;
            }
        }
        if (c.top + (c.count - 1) * (c.height + gap) + c.height <= c.bottom) {
            EXPECT_EQ(tops.front(), c.top) << c.what;
            EXPECT_EQ(tops.back() - tops.front(), (c.count - 1) * (c.height + gap)) << c.what;
        }
    }
}
