#pragma once
// Whether a window could have stood where the user loses less of what is
// on the screen, the other windows where they are: the search behind the
// rule that a window covers a caption or close box only where it has no
// better place (wm_invariants.h). Plain rectangles only, no window system.
#include <QPoint>
#include <QRect>

#include <cstddef>
#include <optional>
#include <vector>

namespace orvane::test::wm {

// Top-left corners closer than this both ways are one spot.
constexpr int kSameSpot = 8;

// The step of the search's grid, in pixels.
constexpr int kPlaceGrid = 4;

// One window as the screen shows it, in screen coordinates.
struct PlainWindow {
    QRect frame;
    QRect caption;    // empty: none
    QRect closeBox;   // empty: none
    QRect area;       // where it lies whole and where it can be seen: the screen, or the sub-windows' area
    bool subWindow = false;
    bool spot = true;  // counts for the one-spot rule (not the main window, not an icon)
    // What a result window shows (empty: none), and whether the user has
    // just asked for it (a result window placed in the step): such a
    // picture is what the user looks for first.
    QRect picture;
    bool fresh = false;
};

// What the user sees of a picture: the share of it no window of its own in
// front covers (windows bottom first; 1 for none). Result windows in front
// do not count: they cascade over one another, and a click brings any
// forward.
double ShareInSight(const std::vector<PlainWindow>& windows, std::size_t which);

// Whether the user can take hold of windows[which] and close it: a result
// window's close box whole in sight and at least half its caption; any
// other window's caption and close box each not wholly covered.
bool OwnInSight(const std::vector<PlainWindow>& windows, std::size_t which);

// A place for windows[placed] (windows bottom first; the stacking and every
// other window unchanged): the top-left corner of a frame of its size on a
// grid of kPlaceGrid pixels over its area, the area's far edges included,
// where the user would see at least as much as now of what comes first
// and no caption or close box would be gone:
//   - the frame lies whole in its area, at no other window's spot (corners
//     kSameSpot or more apart one way), over none of `keepOff` (the menu
//     bar's entries, the Menus panel);
//   - every fresh picture keeps as much in sight as now, or three quarters;
//   - it comes over no more of the captions and close boxes of the windows
//     of their own (the panels) than now, its own hidden no more;
//   - no caption or close box in sight without it is gone, and its own
//     are in sight (OwnInSight).
// The first such corner row by row, or none.
// `with`: a window that goes where windows[placed] goes (its panel, opened
// beside it), kept where it stands from it; the two are judged together,
// both whole, at no other spot, clear of `keepOff`, and what either comes
// over counted.
std::optional<QPoint> FreePlace(const std::vector<PlainWindow>& windows, std::size_t placed,
                                const std::vector<QRect>& keepOff = {},
                                std::optional<std::size_t> with = std::nullopt);

// The place on the same grid where windows[placed] shows the most of its
// picture, whole in its area, at no other window's spot and with its own
// caption and close box in sight (OwnInSight), and that share.
std::pair<std::optional<QPoint>, double> MostInSight(const std::vector<PlainWindow>& windows, std::size_t placed);

}  // namespace orvane::test::wm
