#pragma once
// Whether a window finds a place on the screen (or in the main window's
// area) where it keeps every caption and close box in sight, the other
// windows where they are: the search behind the rule that a window covers
// a caption or close box only where it has no such place
// (wm_invariants.h). Plain rectangles only, no window system.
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
};

// A place for windows[placed] (windows bottom first; the stacking and every
// other window unchanged): the top-left corner of a frame of its size on a
// grid of kPlaceGrid pixels over its area, the area's far edges included,
// such that the frame
//   - lies whole in its area,
//   - is at no other window's spot (corners kSameSpot or more apart one way),
//   - meets none of `keepOff` (the menu bar's entries, the Menus panel's
//     buttons: where the window must keep clear of them),
//   - wholly covers no caption or close box of a window behind it that is
//     in sight without it,
//   - has its own caption and close box not wholly covered by the windows
//     in front of it.
// The first such corner row by row, or none.
std::optional<QPoint> FreePlace(const std::vector<PlainWindow>& windows, std::size_t placed,
                                const std::vector<QRect>& keepOff = {});

}  // namespace orvane::test::wm
