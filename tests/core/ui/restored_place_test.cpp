// Where a window that comes back may stand: every caption and close box in
// sight stays in sight.
#include <QRect>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "havrel/core/ui/restored_place.h"

namespace {

// A framed window at `r` with a 24-pixel caption and its close box at the
// right end.
SightScene::Shown Framed(const QRect& r)
{
    return {r, {QRect(r.topLeft(), QSize(r.width(), 24)), QRect(r.right() - 23, r.top(), 24, 24)}};
}

const std::vector<QRect> kOwn{QRect(0, 0, 300, 24), QRect(276, 0, 24, 24)};

} // namespace

TEST(RestoredPlace, WhatAPlaceBreaks)
{
    SightScene scene;
    scene.area = QRect(0, 38, 1600, 962);
    scene.behind = {Framed(QRect(100, 100, 400, 300)), Framed(QRect(700, 100, 400, 300))};
    scene.inFront = {QRect(1200, 600, 300, 300)};
    scene.keepClear = {QRect(1380, 46, 214, 237)};
    struct Case {
        const char* what;
        QRect frame;
        bool keeps;
    };
    const Case cases[] = {
        {"clear of all", QRect(100, 500, 300, 200), true},
        {"over a caption's part only", QRect(150, 90, 300, 200), true},
        {"over a whole close box", QRect(440, 90, 200, 200), false},
        {"over a whole caption", QRect(650, 90, 500, 200), false},
        {"at another's spot", QRect(104, 105, 300, 200), false},
        {"beyond the area", QRect(1400, 900, 300, 200), false},
        {"over the area's top", QRect(100, 20, 300, 200), false},
        {"over the panel kept clear", QRect(1200, 250, 300, 200), false},
        {"its own caption under a window in front", QRect(1200, 650, 300, 200), false},
        {"its own close box under a window in front", QRect(950, 620, 300, 200), false},
        {"its caption's left end under a window in front", QRect(1300, 620, 300, 200), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeepsAllInSight(scene, c.frame, kOwn), c.keeps) << c.what;
    // What is wholly covered already stays so: no reason to move.
    SightScene covered = scene;
    covered.behind.push_back({QRect(90, 90, 600, 400), {}});
    EXPECT_TRUE(KeepsAllInSight(covered, QRect(440, 90, 200, 200), kOwn));
    // The panel kept clear, where no place is left otherwise.
    EXPECT_TRUE(KeepsAllInSight(scene, QRect(1200, 250, 300, 200), kOwn, false));
}

TEST(RestoredPlace, TheNearestPlaceThatKeepsAllInSight)
{
    SightScene scene;
    scene.area = QRect(0, 0, 1000, 800);
    scene.behind = {Framed(QRect(0, 0, 500, 400)), Framed(QRect(24, 24, 500, 400))};
    // Where it was: over the second window's close box.
    const QPoint was(300, 0);
    ASSERT_FALSE(KeepsAllInSight(scene, QRect(was, QSize(300, 200)), kOwn));
    const QRect spot = InSightSpot(scene, QSize(300, 200), kOwn, was);
    ASSERT_TRUE(spot.isValid());
    EXPECT_TRUE(KeepsAllInSight(scene, spot, kOwn));
    EXPECT_EQ(spot.topLeft().x() % 4, 0);
    // Nothing nearer on the grid keeps all in sight.
    const long long d = (spot.x() - was.x()) * (spot.x() - was.x()) + (spot.y() - was.y()) * (spot.y() - was.y());
    for (int y = 0; y <= 600; y += 4)
        for (int x = 0; x <= 700; x += 4) {
            const long long e = (x - was.x()) * (x - was.x()) + (y - was.y()) * (y - was.y());
            if (e < d)
                EXPECT_FALSE(KeepsAllInSight(scene, QRect(x, y, 300, 200), kOwn)) << x << "," << y;
        }
    // An area with no such place: none.
    SightScene full = scene;
    full.inFront = {QRect(0, 0, 1000, 800)};
    EXPECT_FALSE(InSightSpot(full, QSize(300, 200), kOwn, was).isValid());
    // Too large for the area: none.
    EXPECT_FALSE(InSightSpot(scene, QSize(1200, 200), kOwn, was).isValid());
    // The panel kept clear where a place exists; over it where none does.
    SightScene tight;
    tight.area = QRect(0, 0, 400, 300);
    tight.keepClear = {QRect(0, 0, 400, 250)};
    const QRect over = InSightSpot(tight, QSize(300, 200), kOwn, QPoint(0, 0));
    ASSERT_TRUE(over.isValid());
    tight.keepClear = {QRect(0, 0, 400, 60)};
    const QRect below = InSightSpot(tight, QSize(300, 200), kOwn, QPoint(0, 0));
    ASSERT_TRUE(below.isValid());
    EXPECT_FALSE(below.intersects(tight.keepClear.front()));
}
