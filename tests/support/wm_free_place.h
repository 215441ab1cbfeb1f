#pragma once
// Whether a window could have stood where the user loses less of what is
// on the screen, the other windows where they are: the search behind the
// rule that a window covers a caption, a close box or a run button only
// where it has no better place (wm_invariants.h). Plain rectangles only,
// no window system. What it measures is what the user sees: pixels of
// pictures, of captions, of close boxes and of run buttons left in sight.
#include <QPoint>
#include <QRect>

#include <cstddef>
#include <optional>
#include <vector>

namespace orvane::test::wm {

// One window as the screen shows it, in screen coordinates.
struct PlainWindow {
    QRect frame;
    QRect caption;    // empty: none
    QRect closeBox;   // empty: none
    QRect area;       // where it lies whole and where it can be seen: the screen, or the sub-windows' area
    bool subWindow = false;
    // What a result window shows (empty: none), and whether the user has
    // just asked for it (a result window placed in the step): such a
    // picture is what the user looks for first.
    QRect picture;
    bool fresh = false;
    // The buttons of a window of its own that start a run (shown and
    // enabled), and the pictures it works on (a mask dialog's transform).
    std::vector<QRect> runButtons;
    std::vector<QRect> serves;
    // The part of the caption the user takes hold of: its title, between
    // the window's icon and its boxes (empty: the whole caption).
    QRect title;
    // A result window that comes to the front of its own (not at the
    // user's click): the place found for another keeps its caption and
    // close box out of it.
    bool comesForward = false;
    // A result window whose picture a window of its own works on: its
    // caption and close box are what the user works with, as run buttons.
    bool workedOn = false;
};

// Where the user takes hold of a window's caption: its title, else the
// caption.
inline QRect HoldArea(const PlainWindow& w) { return w.title.isEmpty() ? w.caption : w.title; }

// What the user sees of a picture: the share of it no window of its own in
// front covers (windows bottom first; 1 for none). Result windows in front
// do not count: they cascade over one another, and a click brings any
// forward.
double ShareInSight(const std::vector<PlainWindow>& windows, std::size_t which);

// Whether the user can take hold of a caption of windows[which] whose title
// is `caption` (HoldArea; the windows in front where they are): somewhere
// a piece of it as wide as it is high shows from its top to its bottom.
bool CaptionHeld(const std::vector<PlainWindow>& windows, std::size_t which, const QRect& caption);

// Whether the user can take hold of windows[which] and close it: its
// caption held (CaptionHeld) and its close box not wholly covered; a result
// window's close box whole in sight besides and at least half its caption
// (what the window a command opens must show of itself).
bool OwnInSight(const std::vector<PlainWindow>& windows, std::size_t which);

// How much more of a picture the user must see at a place for it to count
// as better: a clear difference, not a few pixels of a search.
constexpr double kClearlyMore = 0.10;

// What a place found for a window must give besides keeping all that the
// user has now: a fresh picture (windows[picture]) with at least `share` of
// it in sight.
struct PictureShown {
    std::size_t picture;
    double share;
};

// A place for windows[placed] (windows bottom first; the stacking and every
// other window unchanged): the top-left corner of a frame of its size in
// its area where the user keeps everything he has and loses nothing that
// comes first for him:
//   - the frame lies whole in its area, over none of `keepOff` (the menu
//     bar's entries, the Menus panel), off the pictures it works on;
//   - no caption held without it is left without a hold, no close box or
//     run button in sight without it is gone, and its own are in sight
//     (OwnInSight), out of the windows that come forward of their own;
//   - it covers no more pixels of the captions, close boxes and run buttons
//     of the windows of their own (the panels) and of the captions and
//     close boxes of the result windows they work on than now, and of its
//     own no more are hidden;
//   - every fresh picture keeps as much in sight as now, or three quarters;
//     and `shown`, where given, as much as it asks.
// The places tried: every corner where the frame's edges meet an edge of
// the area or of a rectangle on the screen (a frame's, a caption's, a
// picture's, a button's), nearest the top first, then the left. The first
// such corner, or none.
// `with`: a window that goes where windows[placed] goes (its panel, opened
// beside it), kept where it stands from it; the two are judged together,
// both whole, clear of `keepOff`, and what either comes over counted.
std::optional<QPoint> FreePlace(const std::vector<PlainWindow>& windows, std::size_t placed,
                                const std::vector<QRect>& keepOff = {},
                                std::optional<std::size_t> with = std::nullopt,
                                std::optional<PictureShown> shown = std::nullopt);

// The place among the same corners where windows[placed] shows the most of
// its picture while the user keeps everything else he has (as FreePlace
// asks, but for the share of its own picture), and that share.
std::pair<std::optional<QPoint>, double> MostInSight(const std::vector<PlainWindow>& windows, std::size_t placed,
                                                     const std::vector<QRect>& keepOff = {});

// Whether a window the user has seen, at `was` before and at `now` after,
// kept its place in `area` (the screen, or the sub-windows' area): on each
// axis it keeps one of its edges, or it moved only the least that makes it
// whole in the area from where one of its edges was (it grew, or the area
// became smaller). Unmoved and unchanged, it kept it.
bool KeptPlace(const QRect& was, const QRect& now, const QRect& area);

}  // namespace orvane::test::wm
