#pragma once
// Where to put a window among others on the screen.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

// The place for a window of `size` inside `area` (screen coordinates) that
// covers the least of `keepClear`, the nearest to `preferred` among places
// that cover as little. Places are tried on a grid of 8 pixels, the area's
// far edges included, so that a window that fits stays wholly inside.
// `weights` (one per rectangle, 1 for those it leaves out) make covering
// some of them count more than others.
QRect FreeSpotFor(const QSize& size, const QRect& area, const std::vector<QRect>& keepClear, const QPoint& preferred,
                  const std::vector<int>& weights = {});

// Where a new window of framed size `size` opens in `area`: at `wanted`,
// moved inside the area, and no larger than the area (the returned size).
// When a window in front of the area (`inFront`) would hide part of it, the
// place they leave whole that is nearest to `wanted` instead. When another
// window already opens there (its top-left corner in `taken`), the next
// free place down the diagonal in steps of `step`, a new diagonal two steps
// further right where the area ends, then the same from the area's
// top-left corner. Where the windows in front leave no place whole, the
// place they hide the least (its caption, with its buttons, counting many
// times over), and past the windows already there a step
// further on the diagonal towards the side with room where they leave the
// caption's close box in sight; failing that, the place on a grid of 8
// pixels that leaves the close box in sight and that they hide the least, a
// free one before a taken one, the nearest to `wanted` among equals.
QRect NewWindowSpot(QSize size, const QRect& area, QPoint wanted, const std::vector<QPoint>& taken,
                    const std::vector<QRect>& inFront, int step = 24);

// A window's frame on the screen: a sub-window's through its parent, a
// window of its own as it is. Empty for null.
QRect ScreenFrameOf(const QWidget* w);

// The size a window takes on the screen with its frame. A window of its own
// that the window manager has not framed yet (its frame no larger than
// itself) is given room for a title bar and borders.
QSize FramedSizeOf(const QWidget* w);

// Where a dialog opens beside the window it works on: to the right of that
// window's frame when there is room on the screen, else to its left, else
// at the screen's right edge; always whole on the screen, so that it
// neither hides what the user has to see or pick nor opens partly off
// screen. `dialog` is the dialog's framed size, `owner` the owner's frame
// and `screen` the available area; top edges aligned where the screen
// allows.
QRect BesideRect(QSize dialog, const QRect& owner, const QRect& screen, int gap = 4);

// Where a window (its frame `owner`) stands so that a dialog of framed size
// `dialog` opens beside it rather than over it: where it is when there is
// room to its right or left; else moved left (or right) just as far as
// the dialog needs at its right, when both fit side by side on `screen`;
// else where it is.
QRect OwnerRoomBeside(QSize dialog, const QRect& owner, const QRect& screen, int gap = 4);

// Moves a window of its own aside (OwnerRoomBeside) so that `dialog` can
// open beside it; nothing for a sub-window.
void MakeRoomBeside(const QWidget* dialog, QWidget* owner);

// Moves `dialog` beside `owner`'s window (its top-level frame, or its
// sub-window frame inside the main view) on the owner's screen.
void PlaceBeside(QWidget* dialog, const QWidget* owner);

// Moves a window's frame to the screen point `at`: a sub-window's frame
// through its parent's coordinates; a window of its own with its client
// area inside the frame the window manager puts round it (the room
// FramedSizeOf gives while it has none), so that the caption lies at `at`.
void MoveFrameTo(QWidget* w, const QPoint& at);
