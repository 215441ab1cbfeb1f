#pragma once
// What the user sees of the program's windows, and what a window placed
// among them takes from that sight. Every place the program picks for a
// window it opens (a panel, a dialog, a result window) is judged here, by one cost; the callers only say which places they would
// rather have among those that cost as little.
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <compare>
#include <functional>
#include <memory>
#include <vector>

// One window as the user sees it, all in one coordinate system.
struct SeenWindow {
    QRect frame;
    QRect caption;   // empty: none
    QRect closeBox;  // empty: none
    // The part of the caption the user takes hold of, between the window's
    // icon and its boxes; empty: the caption less one caption's height at
    // its left end and three at its right.
    QRect title;
    // What a result window shows (its client area); empty: none.
    QRect picture;
    // Where it can be seen at all (a result window: the main view's area);
    // empty: anywhere.
    QRect clip;
    // A window of its own (a panel, a dialog, the 3-D view): what the user
    // works in. Else a result window inside the main view.
    bool panel = false;
    // A minimised result window's icon: its caption is the icon whole.
    bool icon = false;
    // Stays in front of the window placed (a result window opens behind
    // every window of its own; a window of its own behind those that stay
    // on top).
    bool staysInFront = false;
    // A result window that comes to the front of its own (MarkComesForward):
    // a result window placed keeps its own caption and close box out of it.
    bool comesForward = false;
    // What the user works with there besides its caption and close box:
    // the run buttons of a window of its own, the caption and close box of
    // a result window whose picture a panel works on.
    std::vector<QRect> workParts;
};

// The windows the user sees, bottom first, and what a window placed among
// them must respect.
struct SightScene {
    // Where the placed window lies whole: the screen's available area, or
    // the main view's area for a result window.
    QRect area;
    std::vector<SeenWindow> stacked;
    // What nothing covers while a place exists: the Menus panel with its
    // buttons, the main window's menu bar.
    std::vector<QRect> keepClear;
    // The pictures the user has just asked for (a new result window a panel
    // opens beside): at least three quarters of each stay in sight, or as
    // much as the windows of their own there leave (they hide the pictures,
    // being in front of every result window).
    std::vector<QRect> pictures;
    // Frames of the windows of their own the user works in now (the active
    // one and those it belongs to): they come forward when the user goes
    // on there, so a window of its own placed keeps its close box, and its
    // caption whole, out of them.
    std::vector<QRect> mayComeForward;
    // The pictures the window placed works on (a panel's own: the
    // transform a mask dialog marks, the view whose atoms a cluster is cut
    // from): it keeps off them where it can.
    std::vector<QRect> served;
    // Two windows whose top-left corners are closer than this both ways
    // stand at one spot, the later one over the earlier one's caption.
    int spot = 8;
};

// The window being placed: its size and its parts, relative to its frame's
// top-left corner.
struct PlacedWindow {
    QSize size;
    QRect caption;
    QRect closeBox;
    QRect picture;
    bool panel = true;
};

// What a window at a place takes from the user's sight, what matters most
// first (compared in this order):
//   keepClear     - how much of what is kept clear it covers;
//   spots         - windows of their own whose spot it takes;
//   ownHidden     - a result window's own caption and close box under the
//                   windows in front (its close box in part, its caption
//                   more than half): a window the user can neither take
//                   hold of nor close is not in sight, whatever it shows;
//   workHidden    - what the user works with in the windows there that it
//                   comes over (their run buttons, the captions and close
//                   boxes of the pictures panels work on, as far as they
//                   are in sight; a part covered whole twice) and the
//                   pictures it works on itself that it comes over;
//   partsLost     - captions it leaves without a hold (no piece as wide
//                   as the caption is high in sight from its top to its
//                   bottom, where one was) and close boxes it covers
//                   wholly, of the panels and of the result windows: the
//                   user keeps hold of the windows he has before he sees
//                   more of a picture;
//   workPixels    - the pixels of what the user works with it covers;
//   pictureHidden - of its own picture what is hidden where more than a
//                   quarter of it is; of each picture just asked for, what
//                   it hides beyond a quarter, or beyond what the others
//                   hide already where that is more;
//   panelParts    - the panels' captions and close boxes it comes over, in
//                   part or whole (its own too, where a window in front
//                   hides it or one the user works in would), a
//                   caption left without a grip's width in sight and a
//                   close box covered whole twice:
//                   the panels are what the user works in;
//   resultsWhole  - for a panel placed: what partsLost counts of the
//                   result windows;
//   resultSpots   - result windows whose spot it takes: of one whose
//                   caption the user has a hold of that counts as above;
//                   of one buried already, what little shows goes.
// What it covers of them in part is left to the callers' preference.
struct SightCost {
    long long keepClear = 0;
    int spots = 0;
    int ownHidden = 0;
    int workHidden = 0;
    int partsLost = 0;
    long long workPixels = 0;
    long long pictureHidden = 0;
    int panelParts = 0;
    int resultsWhole = 0;
    int resultSpots = 0;
    auto operator<=>(const SightCost&) const = default;
    bool Clean() const { return *this == SightCost{}; }
    // Two windows' costs together (a layout of several).
    SightCost& operator+=(const SightCost& o)
    {
        keepClear += o.keepClear;
        spots += o.spots;
        ownHidden += o.ownHidden;
        workHidden += o.workHidden;
        partsLost += o.partsLost;
        workPixels += o.workPixels;
        pictureHidden += o.pictureHidden;
        panelParts += o.panelParts;
        resultsWhole += o.resultsWhole;
        resultSpots += o.resultSpots;
        return *this;
    }
};

// The cost of each place for one window among one scene, worked out once
// for the many places tried.
class SightJudge {
public:
    SightJudge(SightScene scene, PlacedWindow placed);
    ~SightJudge();
    SightJudge(const SightJudge&) = delete;
    SightJudge& operator=(const SightJudge&) = delete;

    // The cost of the placed window's frame at `at` (its top-left corner).
    SightCost Cost(const QPoint& at) const;
    // How many result windows' captions and close boxes in sight a frame at
    // `at` comes over in part, leaving some of each (for the callers'
    // preference: what the cost leaves out).
    int ResultPartsTouched(const QPoint& at) const;
    // Which of the panels' captions and close boxes in sight (two a panel,
    // in the scene's order) a frame at `at` comes over, in part or whole.
    std::vector<bool> PanelPartsTouched(const QPoint& at) const;
    const SightScene& Scene() const { return scene_; }
    const PlacedWindow& Placed() const { return placed_; }

private:
    struct Shown;
    struct Asked;
    class OpenMap;
    SightScene scene_;
    PlacedWindow placed_;
    std::vector<Shown> shown_;
    std::vector<Asked> asked_;
    std::unique_ptr<OpenMap> open_;
    // Where result windows that come to the front of their own are, and
    // the windows that stay in front.
    QRegion forward_;
    QRegion front_;
};

// The cost's preference among equals, given by a caller: lower first.
// Tuples of numbers compare as they should.
using Preference = std::function<std::vector<long long>(const QPoint&)>;

// The place for the judge's window: the first of `candidates` (in the
// area) whose cost is clean; else, over a grid of `grid` pixels on the
// scene's area (its far edges included) and the candidates, the least
// cost, then the least `rather`, then the first in row order. The rows are
// shared among the cores. An area that holds no such frame: the first
// candidate (or the area's top-left corner).
QPoint LeastInSight(const SightJudge& judge, const std::vector<QPoint>& candidates, const Preference& rather,
                    int grid = 4);

// The same for any cost of a frame of `size` at a place in `area` (a
// layout of several windows from one origin: `size` 1 x 1).
using CostAt = std::function<SightCost(const QPoint&)>;
QPoint LeastPlace(const QRect& area, QSize size, const std::vector<QPoint>& candidates, const CostAt& cost,
                  const Preference& rather, int grid = 4);

// The steps of a cascade from `newest` (the frame of the newest window of
// the kind), one `step` down and right each, whole in `area`; back to the
// area's top-left corner when the next step would leave it. `count` places.
std::vector<QPoint> CascadeSteps(const QRect& newest, QSize size, const QRect& area, int step, int count);
