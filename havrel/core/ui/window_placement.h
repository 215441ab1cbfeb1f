#pragma once
// Where to put a window among others on the screen.
#include <QMargins>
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
// A place is free when no window in front of the area (`inFront`) hides any
// of it, it covers none of `inSight` (the captions with the close boxes of
// the windows already there, their minimised icons), and no window already
// opens there (its top-left corner in `taken`, less than a step away in
// both directions). The free place is the one asked for, else the next
// free place down the diagonal in steps of `step` past the windows already
// there (a diagonal ends where anything else is in the way), a new
// diagonal two steps further right where the area ends, then the same from
// the area's top-left corner, else the free place nearest to `wanted` on a
// grid of 8 pixels.
// Where none is free: a step further on the diagonal from the place the
// windows in front hide the least, towards the side with room, where the
// new window's close box stays in sight and it covers no other close box;
// failing that, the place on the grid with the fewest close boxes out of
// sight (its own hidden, the others' covered), then one not taken, then the
// one hidden and covering the least, the nearest to `wanted` among equals.
QRect NewWindowSpot(QSize size, const QRect& area, QPoint wanted, const std::vector<QPoint>& taken,
                    const std::vector<QRect>& inFront, const std::vector<QRect>& inSight = {}, int step = 24);

// The frames of a series of `count` windows of framed size `size` cascaded
// down the diagonal from `origin` in steps of `step` (a caption's height),
// all of one size, no larger than leaves the last one whole in `area`, so
// that every caption with its close box shows. From the area's top-left
// corner instead where the diagonal from `origin` would leave them smaller
// than `minimum` (or than `size`, when that is smaller).
std::vector<QRect> CascadeFrames(int count, QSize size, QPoint origin, const QRect& area, int step,
                                 QSize minimum = QSize(160, 160));

// The tops of `count` windows of framed height `height` in one column from
// `top` down, the bottom of the area at `bottom`: a window and `gap` apart
// when the column fits so; else closer, evenly, but at least `minStep` (a
// caption's height) apart, so that every caption shows; the column moved up
// as far as it must to end inside the area, never above 0.
std::vector<int> ColumnTops(int count, int top, int height, int bottom, int gap, int minStep);

// Whether a window at `r` is free in the sense of NewWindowSpot: whole in
// `area`, hidden by none of `inFront`, covering none of `inSight`, and no
// corner of `taken` less than `step` away from its top-left corner both ways.
bool PlaceIsFree(const QRect& r, const QRect& area, const std::vector<QPoint>& taken,
                 const std::vector<QRect>& inFront, const std::vector<QRect>& inSight, int step = 24);

// The width at the right end of a caption that holds a window's buttons.
constexpr int kCaptionButtonsWidth = 72;

// Where a panel of framed size `panel` opens beside its window (frame
// `owner`) on `screen`, among `others` (the frames of the other windows and
// panels it may come over) and `captions` (their captions with the close
// boxes at the right end, minimised icons, whatever must stay in sight):
// beside the owner (BesideRect) when that covers none of them; else, on a
// grid of 8 pixels, the place that covers the fewest close boxes, then the
// least of the captions, then the least of the others and of the owner,
// the nearest to the place beside among equals. While there is room no
// caption is covered; where there is none, the close boxes stay in sight
// before the rest.
QRect BesideClearOf(QSize panel, const QRect& owner, const QRect& screen, const std::vector<QRect>& others,
                    const std::vector<QRect>& captions, int gap = 4);

// How many close boxes of `captions` (the right end of a caption, where a
// window's buttons are; a rectangle no wider than that whole) `r` covers.
int CloseBoxesCovered(const QRect& r, const std::vector<QRect>& captions);

// A window's frame on the screen: a sub-window's through its parent, a
// window of its own as it is. Empty for null.
QRect ScreenFrameOf(const QWidget* w);

// The frame a window of its own has round its client area: its own once
// the window manager has framed it; before that, the frame of another
// window of the program that is framed already (one window manager frames
// them alike), else room for a title bar and borders. None for a
// sub-window.
QMargins FrameMarginsOf(const QWidget* w);

// The size a window takes on the screen with its frame. A window of its own
// that the window manager has not framed yet (its frame no larger than
// itself) is given the frame FrameMarginsOf finds.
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
// area inside the frame the window manager puts round it (the frame
// FrameMarginsOf finds while it has none), so that the caption lies at
// `at`. A window of its own that is not framed yet is moved once more when
// its frame arrives, should that frame differ from the one assumed.
void MoveFrameTo(QWidget* w, const QPoint& at);

// Whether a window of its own has been framed by the window manager (its
// frame is larger than its client area). Under a platform without frames
// never.
bool IsFramed(const QWidget* w);
