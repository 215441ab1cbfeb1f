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
};

// What the user sees of a picture: the share of it no window of its own in
// front covers (windows bottom first; 1 for none). Result windows in front
// do not count: they cascade over one another, and a click brings any
// forward.
double ShareInSight(const std::vector<PlainWindow>& windows, std::size_t which);

// Whether the user can take hold of a caption `caption` of windows[which]
// (the windows in front where they are): somewhere a piece of it as wide as
// it is high shows from its top to its bottom.
bool CaptionHeld(const std::vector<PlainWindow>& windows, std::size_t which, const QRect& caption);

// Whether the user can take hold of windows[which] and close it: a result
// window's close box whole in sight and at least half its caption; any
// other window's caption held (CaptionHeld) and its close box not wholly
// covered.
bool OwnInSight(const std::vector<PlainWindow>& windows, std::size_t which);

// A place for windows[placed] (windows bottom first; the stacking and every
// other window unchanged): the top-left corner of a frame of its size in
// its area where the user would see at least as much as now of what comes
// first and nothing would be gone:
//   - the frame lies whole in its area, over none of `keepOff` (the menu
//     bar's entries, the Menus panel), off the pictures it works on;
//   - every fresh picture keeps as much in sight as now, or three quarters;
//   - it covers no more pixels of the captions, close boxes and run
//     buttons of the windows of their own (the panels) than now, and of
//     its own no more are hidden;
//   - no caption in sight without it is left without a hold, no close box
//     or run button in sight without it is gone, and its own are in sight
//     (OwnInSight).
// The places tried: every corner where the frame's edges meet an edge of
// the area or of a rectangle on the screen (a frame's, a caption's, a
// picture's, a button's), nearest the top first, then the left. The first
// such corner, or none.
// `with`: a window that goes where windows[placed] goes (its panel, opened
// beside it), kept where it stands from it; the two are judged together,
// both whole, clear of `keepOff`, and what either comes over counted.
std::optional<QPoint> FreePlace(const std::vector<PlainWindow>& windows, std::size_t placed,
                                const std::vector<QRect>& keepOff = {},
                                std::optional<std::size_t> with = std::nullopt);

// The place among the same corners where windows[placed] shows the most
// of its picture, whole in its area, with its own caption and close box in
// sight (OwnInSight), and that share.
std::pair<std::optional<QPoint>, double> MostInSight(const std::vector<PlainWindow>& windows, std::size_t placed);

}  // namespace orvane::test::wm
