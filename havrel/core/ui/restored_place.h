#pragma once
// Where a window that comes back (restored from its icon or the Window menu,
// or brought forward from behind others) may stand: every caption and close
// box that is in sight stays in sight.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <vector>

// What a window coming back comes among, in one coordinate system.
struct SightScene {
    // Where the window must be whole (the screen's available area, or the
    // main view's area for a result window).
    QRect area;
    // What it covers nothing of while a place exists: the Menus panel, the
    // main window's menu bar.
    std::vector<QRect> keepClear;
    // A window it comes in front of: its frame and what of it must stay in
    // sight (its caption, its close box).
    struct Shown {
        QRect frame;
        std::vector<QRect> parts;
    };
    // The windows it comes in front of, bottom first.
    std::vector<Shown> behind;
    // The frames that stay in front of it.
    std::vector<QRect> inFront;
    // Two windows whose top-left corners are closer than this both ways
    // stand at one spot.
    int spot = 8;
};

// Whether a window at `frame`, in front of the scene's `behind` and behind
// its `inFront`, breaks nothing: whole in the area, over none of keepClear,
// at no other window's spot, no caption or close box of `behind` wholly
// covered that is in sight without it, and its own parts (`ownParts`,
// relative to the frame's top-left corner) not wholly covered by the
// windows in front. With `keepClearToo` false, keepClear is left out.
bool KeepsAllInSight(const SightScene& scene, const QRect& frame, const std::vector<QRect>& ownParts,
                     bool keepClearToo = true);

// The place for a window of `size` that keeps all in sight, on a grid of
// `grid` pixels over the area (its far edges included), the nearest to
// `preferred`; clear of keepClear where such a place exists, else where it
// may cover that. Empty where the area holds none.
QRect InSightSpot(const SightScene& scene, QSize size, const std::vector<QRect>& ownParts, QPoint preferred,
                  int grid = 4);
