// What a window placed among others takes from the user's sight
// (sight_scene.h), on small scenes worked out by hand: the picture just
// asked for first, then the panels' captions and close boxes in part, then
// the result windows' captions and close boxes wholly; the place of the
// least cost; the cascade's steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "havrel/core/ui/grid_search.h"
#include "havrel/core/ui/sight_scene.h"

namespace {

constexpr int kCaption = 20;

SeenWindow Panel(const QRect& frame)
{
    SeenWindow w;
    w.frame = frame;
    w.caption = QRect(frame.topLeft(), QSize(frame.width(), kCaption));
    w.closeBox = QRect(frame.right() + 1 - kCaption, frame.top(), kCaption, kCaption);
    w.panel = true;
    return w;
}

SeenWindow Result(const QRect& frame, const QRect& view)
{
    SeenWindow w = Panel(frame);
    w.panel = false;
    w.clip = view;
    w.picture = frame.adjusted(4, kCaption, -4, -4);
    return w;
}

PlacedWindow ResultOf(QSize size)
{
    PlacedWindow p;
    p.size = size;
    p.panel = false;
    p.caption = QRect(0, 0, size.width(), kCaption);
    p.closeBox = QRect(size.width() - kCaption, 0, kCaption, kCaption);
    p.picture = QRect(QPoint(0, 0), size).adjusted(4, kCaption, -4, -4);
    return p;
}

PlacedWindow PanelOf(QSize size)
{
    PlacedWindow p = ResultOf(size);
    p.panel = true;
    p.picture = QRect();
    return p;
}

std::string Text(const QPoint& p) { return std::to_string(p.x()) + "," + std::to_string(p.y()); }

} // namespace

// A new result window's picture: up to a quarter hidden by the windows in
// front costs nothing; more counts by what is hidden, after the holds of
// the other windows' captions: the user keeps hold of what he has first.
TEST(SightScene, APictureMoreThanAQuarterHiddenCountsAfterTheCaptionsHeld)
{
    const QRect view(0, 0, 1000, 600);
    SightScene scene;
    scene.area = view;
    // A panel in front along the bottom, from y 400.
    SeenWindow front = Panel(QRect(0, 400, 1000, 200));
    front.staysInFront = true;
    scene.stacked = {Result(QRect(500, 0, 400, 300), view), front};
    const SightJudge judge(scene, ResultOf(QSize(400, 300)));
    // The picture's 276 rows from y 190 on: 66 under the panel, a quarter
    // at most.
    EXPECT_EQ(judge.Cost(QPoint(0, 170)).pictureHidden, 0);
    // From y 284 on: 160 under it, counted.
    EXPECT_EQ(judge.Cost(QPoint(0, 264)).pictureHidden, 392LL * 160);
    // Over the older window's caption but the last 20 columns of its title
    // (520..839, between its icon and its three boxes), as wide as it is
    // high: held, no cost; one column more covered: no hold.
    EXPECT_EQ(judge.Cost(QPoint(420, 0)).partsLost, 0);
    EXPECT_EQ(judge.Cost(QPoint(421, 0)).partsLost, 1);
    // Over its caption's lower half: no piece from top to bottom.
    EXPECT_EQ(judge.Cost(QPoint(500, 10)).partsLost, 1);
    // Over both wholly, at its spot: more than a picture half hidden.
    const SightCost overCaption = judge.Cost(QPoint(500, 0));
    EXPECT_EQ(overCaption.partsLost, 2);
    EXPECT_EQ(overCaption.resultSpots, 1);
    EXPECT_GT(overCaption, judge.Cost(QPoint(0, 264)));
    // The place of the least cost: its picture in sight, nothing covered.
    const QPoint at = LeastInSight(judge, {}, {});
    EXPECT_TRUE(judge.Cost(at).Clean()) << Text(at);
}

// A new result window the user cannot take hold of or close is not in
// sight, however much of its picture shows: its own close box under a
// panel in front, even in part, or more than half its caption, counts
// before its picture.
TEST(SightScene, AResultsOwnCloseBoxUnderAPanelCountsBeforeItsPicture)
{
    const QRect view(0, 0, 1000, 600);
    SightScene scene;
    scene.area = view;
    SeenWindow front = Panel(QRect(600, 300, 400, 300));
    front.staysInFront = true;
    scene.stacked = {front};
    const SightJudge judge(scene, ResultOf(QSize(400, 300)));
    // Its close box's last column under the panel, its picture wholly in
    // sight.
    const SightCost boxHidden = judge.Cost(QPoint(201, 300));
    EXPECT_EQ(boxHidden.ownHidden, 1);
    EXPECT_EQ(boxHidden.pictureHidden, 0);
    // Its caption and close box in sight, a third of its picture hidden.
    const SightCost pictureHidden = judge.Cost(QPoint(460, 150));
    EXPECT_EQ(pictureHidden.ownHidden, 0);
    EXPECT_EQ(pictureHidden.pictureHidden, 256LL * 146);
    EXPECT_LT(pictureHidden, boxHidden);
    // The least cost: clear.
    EXPECT_TRUE(judge.Cost(LeastInSight(judge, {}, {})).Clean());
}

// A picture just asked for that the panels there hide a quarter of
// already: a panel placed over any more of it counts what it adds; one the
// panels hide more of already keeps what it shows.
TEST(SightScene, APictureJustAskedForKeepsWhatThePanelsThereLeave)
{
    const QRect screen(0, 0, 1600, 1000);
    const QRect picture(0, 100, 400, 400);
    for (const int already : {100, 200}) {
        SightScene scene;
        scene.area = screen;
        scene.pictures = {picture};
        // A panel over the picture's left `already` columns.
        scene.stacked = {Panel(QRect(already - 500, 0, 500, 900))};
        const SightJudge judge(scene, PanelOf(QSize(300, 300)));
        // Over 10 more columns of it, 200 rows each.
        EXPECT_EQ(judge.Cost(QPoint(already + 10 - 300, 300)).pictureHidden, 10LL * 200) << already;
        // Over what the first panel hides already, and clear of it.
        EXPECT_EQ(judge.Cost(QPoint(already - 300, 300)).pictureHidden, 0) << already;
        EXPECT_EQ(judge.Cost(QPoint(900, 300)).pictureHidden, 0) << already;
    }
}

// A panel's caption and close box count as soon as another window comes
// over them in part; a result window's only when covered whole.
TEST(SightScene, APanelsCaptionCountsInPartAResultsWhole)
{
    const QRect screen(0, 0, 1600, 1000);
    SightScene scene;
    scene.area = screen;
    scene.stacked = {Result(QRect(0, 0, 520, 540), screen), Panel(QRect(600, 100, 531, 665))};
    const SightJudge judge(scene, PanelOf(QSize(531, 665)));
    // Over the left end of the panel's caption, by a pixel's row.
    EXPECT_EQ(judge.Cost(QPoint(100, 119)).panelParts, 1);
    // Over its caption and its close box, a pixel of each.
    EXPECT_EQ(judge.Cost(QPoint(1069, 119)).panelParts, 2);
    // Over the result's caption and close box in part: no cost (the callers
    // weigh it).
    const SightCost partly = judge.Cost(QPoint(300, 10));
    EXPECT_EQ(partly.resultsWhole, 0);
    EXPECT_EQ(judge.ResultPartsTouched(QPoint(300, 10)), 2);
    // Over both whole.
    EXPECT_EQ(judge.Cost(QPoint(0, 0)).resultsWhole, 2);
    const SightCost clear = judge.Cost(QPoint(0, 300));
    EXPECT_TRUE(clear.Clean());
    EXPECT_EQ(judge.ResultPartsTouched(QPoint(0, 300)), 0);
}

// What shows of a caption is judged as it shows: a part already hidden by
// a window in front does not count, and a window that stays in front hides
// the placed window's own caption.
TEST(SightScene, WhatIsHiddenAlreadyDoesNotCountAndItsOwnCaptionCounts)
{
    const QRect screen(0, 0, 800, 600);
    SightScene scene;
    scene.area = screen;
    SeenWindow top = Panel(QRect(0, 0, 400, 100));
    top.staysInFront = true;
    scene.stacked = {Panel(QRect(0, 0, 400, 300)), top};
    const SightJudge judge(scene, PanelOf(QSize(300, 200)));
    // The lower panel's caption is wholly under the one that stays in
    // front: coming over it costs nothing.
    EXPECT_EQ(judge.Cost(QPoint(100, 0)).panelParts, 2);  // its own caption and close box under the one in front
    EXPECT_EQ(judge.Cost(QPoint(100, 100)).panelParts, 0);
}

// The grid search: the first candidate that costs nothing is taken as it
// is; else the least cost, then the caller's preference, the same on one
// thread as on every core.
TEST(SightScene, TheLeastCostThenThePreferenceOnOneThreadOrMany)
{
    const QRect screen(0, 0, 1200, 800);
    SightScene scene;
    scene.area = screen;
    scene.stacked = {Panel(QRect(0, 0, 600, 400)), Panel(QRect(600, 400, 600, 400))};
    const SightJudge judge(scene, PanelOf(QSize(500, 300)));
    EXPECT_EQ(LeastInSight(judge, {QPoint(0, 420)}, {}), QPoint(0, 420));
    const Preference nearTo = [](const QPoint& p) {
        return std::vector<long long>{std::abs(p.x() - 650) + std::abs(p.y() - 10)};
    };
    GridSearchThreads() = 1;
    const QPoint one = LeastInSight(judge, {QPoint(100, 10)}, nearTo);
    GridSearchThreads() = 0;
    const QPoint many = LeastInSight(judge, {QPoint(100, 10)}, nearTo);
    EXPECT_EQ(one, many);
    EXPECT_TRUE(judge.Cost(one).Clean()) << Text(one);
    EXPECT_EQ(one, QPoint(648, 8)) << Text(one);
}

// A cascade steps one caption down and right from the newest window and
// starts again at the area's top-left corner where the next step would
// leave it.
TEST(SightScene, TheCascadeStepsDownAndRightThenFromTheTopLeft)
{
    const QRect area(0, 38, 1600, 962);
    const std::vector<QPoint> steps = CascadeSteps(QRect(800, 280, 531, 665), QSize(531, 665), area, 20, 4);
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0], QPoint(820, 300));
    EXPECT_EQ(steps[1], QPoint(840, 320));
    EXPECT_EQ(steps[2], QPoint(0, 38));  // 860,340 would end below the area
    EXPECT_EQ(steps[3], QPoint(20, 58));
}
