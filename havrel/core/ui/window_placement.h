#pragma once
// Where to put a window among others on the screen.
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>
#include <vector>

#include "havrel/core/ui/sight_scene.h"

class QWidget;

// A frame moved into `area` by the least: whole in it where it fits; a
// frame wider or taller than the area starts at the area's left or top
// edge, so that its caption shows. Every window the program places ends
// here (MoveFrameTo), so that no frame opens beyond the screen.
QRect KeptWhole(const QRect& frame, const QRect& area);

// The frame `before` takes when its window grows or shrinks to `size` where
// it stands in `area`: on each axis it keeps its left (top) edge where that
// leaves it whole in the area, else its right (bottom) edge, else it is
// moved the least from its left (top) edge that makes it whole (KeptWhole).
QRect ResizedInPlace(const QRect& before, QSize size, const QRect& area);

// The available area (the screen less its panels and docks) of the screen
// a frame at `frame` lies on most, else of `w`'s screen, else of the
// primary screen; empty without a screen.
QRect ScreenAreaFor(const QWidget* w, const QRect& frame);

// A window already on the screen as the user sees it: its frame, its
// caption and close box, and the part of the screen it shows in at all
// (a sub-window: the main view's area; empty: the whole screen).
// `staysInFront`: a window that stays in front of every other (the window
// placed opens behind it).
struct StackedWindow {
    QRect frame;
    QRect caption;
    QRect closeBox;
    // Where the user takes hold of the caption (SeenWindow::title).
    QRect title;
    QRect clip;
    bool staysInFront = false;
    // What a result window shows (its client area); a minimised one's icon.
    QRect picture;
    bool icon = false;
    // In front of the window placed as the windows stand now (that window
    // shown already: a move leaves its place in the stacking as it is).
    bool aboveNow = false;
    // What the user works with there (SeenWindow::workParts).
    std::vector<QRect> workParts;
};

// What a window of its own is placed among, in screen coordinates: the
// frames of the program's other windows and panels in sight (`others`),
// their captions with the close boxes at the right ends (`captions`), the
// captions and icons of the windows inside the main view (`parts`), and
// what no window may cover while a place exists (`keepClear`: the Menus
// panel whole, with its buttons). `newest` is the frame of the window of
// the same kind placed last, where one is in sight: a panel that finds no
// free place cascades from it.
// `stacked`: every window of the program in sight, the sub-windows of the
// main view with their icons and the windows of their own, bottom first,
// as they stand in front of one another; the window placed opens in front
// of them all, behind those that stay in front.
// Places are judged by what the user sees of the others (SightJudge,
// sight_scene.h): by `stacked` where it is given, else by `others` as
// panels with `captions` over the result windows' captions in `parts`.
struct PlacementScene {
    std::vector<QRect> others;
    std::vector<QRect> captions;
    std::vector<QRect> parts;
    std::vector<QRect> keepClear;
    QRect newest;
    std::vector<StackedWindow> stacked;
    // Pictures the user has just asked for that the window placed keeps in
    // sight (at least three quarters of each, where a place allows).
    std::vector<QRect> pictures;
    // The windows of their own the user works in now
    // (SightScene::mayComeForward).
    std::vector<QRect> mayComeForward;
    // The pictures the window placed works on (SightScene::served).
    std::vector<QRect> served;
};

// The scene as the user sees it (SightJudge) for a window of its own placed
// on `screen` in front of every window of `scene` but those that stay in
// front; windows whose corners are less than `spot` apart both ways (a
// caption's height: one less than a step of a cascade) stand at one spot.
SightScene SightSceneOf(const PlacementScene& scene, const QRect& screen, int spot = 8);
// A window of its own of framed size `size` being placed: its caption
// `caption` high with the close box at its right end.
PlacedWindow OwnWindowPlaced(QSize size, int caption);

// The program installs where its windows are (the main view does, while
// it lives); without it a window is placed among nothing.
using PlacementSceneSource = std::function<PlacementScene(const QWidget* placing)>;
void SetPlacementSceneSource(PlacementSceneSource source);
// The scene `placing` is placed among; it is left out of the scene itself,
// with the windows that belong to it.
PlacementScene PlacementSceneFor(const QWidget* placing);

// Of the windows of their own of `placing`'s kind in sight (`placing` left
// out), the one placed last; null when there is none.
QWidget* NewestPlacedLike(const QWidget* placing);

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
// new window's close box stays in sight, it covers no other close box and
// (where the least hidden place is) the windows in front hide no more than
// a quarter of it; failing that, the place on the grid with its own close
// box in sight, then the fewest close boxes of the others covered, then one
// not taken, then one hidden no more than a quarter, then the one hidden
// and covering the least, the nearest to `wanted` among equals.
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

// The width at the right end of a caption that holds a window's buttons.
constexpr int kCaptionButtonsWidth = 72;

// Where a panel of framed size `panel` opens beside its window (frame
// `owner`) on `screen`, among `others` (the frames of the other panels it
// may come over) with `captions` (their captions, the close boxes at the
// right end): as BesideClearOf among a scene of those panels alone.
QRect BesideClearOf(QSize panel, const QRect& owner, const QRect& screen, const std::vector<QRect>& others,
                    const std::vector<QRect>& captions, int gap = 4);
// The same among a whole scene (its caption `step` high), judged by what
// the user sees (SightJudge, sight_scene.h; the pictures just asked for,
// its owner's among them where it is new, kept in sight first): beside the
// owner at its right, else at its left,
// where that costs nothing; else the place of the least cost on a grid of
// 4 pixels, the layout's preference among equals (room for the panels that
// may follow, up to eight, to cascade down and right of it over no other
// caption; no other window's spot a
// caption away, every close box kept whichever window comes forward later,
// beside the owner over no other window, anywhere over none, beside it over
// some; the least of the captions and windows covered; the nearest to the
// place beside). Where no place keeps every panel's caption and close box
// in sight, the panel takes the next step of the cascade from the scene's
// newest panel (`newest`), one caption down and right, back to the
// screen's top-left corner where the next step would leave it
// (CascadeSteps): the first step on that hides no more of what comes
// before the panels (what is kept clear, the spots, the pictures just
// asked for) than the best place; but where a place that comes over none
// of the panels' captions and close boxes but those that step comes over
// covers fewer result windows' captions and close boxes whole, that place.
QRect BesideClearOf(QSize panel, const QRect& owner, const QRect& screen, const PlacementScene& scene, int gap = 4,
                    int step = 24);

// How many of the panels of its kind that may follow a panel of framed
// size `panel` at `at` lack room to cascade from it, one `step` down and
// right each, whole on `screen` and over no other window's caption or
// anything kept clear: room is kept for eight panels in all, counted from
// the scene's windows of their own, where one of its kind is open
// (`scene.newest`); 0 else.
int CascadeRoomLacking(const QPoint& at, QSize panel, const QRect& screen, const PlacementScene& scene, int step);

// The place for a window of its own of `chosen`'s size in `screen` (its
// caption `step` high) that the layout put at `chosen`: there where it
// costs nothing (SightJudge); else the place of the least cost on a grid
// of 4 pixels, the layout's preference among equals as for BesideClearOf,
// the nearest to `chosen`. `bodies`: more frames it is best kept off.
QRect KeepingSight(const QRect& chosen, const QRect& owner, const QRect& screen, const PlacementScene& scene,
                   int step, const std::vector<QRect>& bodies = {});

// The places of a cascade from `from` in steps of `step` down and right,
// each whole in `area`: down the diagonal while a frame of `size` fits,
// then a new diagonal from the area's top, two steps right of the last
// one's start, and from the area's left edge again once the right is
// reached. `count` places; fewer when the area holds no frame of `size`.
std::vector<QPoint> CascadeFrom(const QPoint& from, QSize size, const QRect& area, int step, int count);

// How many close boxes of `captions` (the right end of a caption, where a
// window's buttons are; a rectangle no wider than that whole) `r` covers.
int CloseBoxesCovered(const QRect& r, const std::vector<QRect>& captions);

// A window's frame on the screen: a sub-window's through its parent, a
// window of its own as it is. Empty for null.
QRect ScreenFrameOf(const QWidget* w);

// The frame a window of its own has round its client area: its own once
// the window manager has framed it; before that, the frame of another
// window of the program that is framed already (one window manager frames
// them alike), else room for a title bar and borders; the borders alone
// for a window without a caption, nothing for one without a frame. None
// for a sub-window. A window taken off the screen with its frame kept
// (KeepFrameWhileAway) is given that frame while it has none.
QMargins FrameMarginsOf(const QWidget* w);

// Keeps the frame the window manager has put round `w` for the time `w` is
// off the screen (the frame goes with it): it comes back at the frame it
// had, judged with the frame it comes back with.
void KeepFrameWhileAway(QWidget* w);

// The size a window takes on the screen with its frame: a window of its own
// with the frame FrameMarginsOf finds (the window manager's, or the one
// assumed while it has none), a sub-window as it is.
QSize FramedSizeOf(const QWidget* w);

// Where a dialog opens beside the window it works on: to the right of that
// window's frame when there is room on the screen, else to its left, else
// at the screen's right edge; always whole on the screen, so that it
// neither hides what the user has to see or pick nor opens partly off
// screen. `dialog` is the dialog's framed size, `owner` the owner's frame
// and `screen` the available area; top edges aligned where the screen
// allows.
QRect BesideRect(QSize dialog, const QRect& owner, const QRect& screen, int gap = 4);

// The framed size a window of its own is placed with: the size its layout
// gives it now (a window not yet shown, nor sized by hand, fitted to its
// contents first), with its frame (FramedSizeOf).
QSize PlacedSizeOf(QWidget* w);

// Moves `dialog` beside `owner`'s window (its top-level frame, or its
// sub-window frame inside the main view) on the owner's screen, among the
// program's windows (PlaceFrameBeside).
void PlaceBeside(QWidget* dialog, const QWidget* owner);

// Moves a window of its own beside the frame `source` (screen coordinates)
// among the program's windows (PlacementSceneFor, BesideClearOf), whole in
// `area` (empty: the available area of the source's screen). Its frame.
QRect PlaceFrameBeside(QWidget* w, const QRect& source, const QRect& area = QRect(), int gap = 4);

// Where a window the program has one of (a view or panel of its own, no
// cascade of its kind to keep room for) opens among `scene`: on `screen`,
// at `wanted` (its frame) where that costs nothing, else the place of the
// least cost (SightJudge) on a grid of 4 pixels, the layout's preference
// among equals (as KeepingSight), the nearest to `wanted`.
// `bodies`: more frames it is best kept off, as the other windows are (the
// windows it works with in the main view).
QRect AloneClearOf(QSize size, const QRect& wanted, const QRect& owner, const QRect& screen,
                   const PlacementScene& scene, int step = 24, const std::vector<QRect>& bodies = {});

// Moves such a window of its own (AloneClearOf) among the program's
// windows (PlacementSceneFor), whole in `area` (empty: the available area
// of the screen at `wanted`), with `keepClear` kept clear as well (a
// panel's buttons the user still needs) and off `bodies`. Its frame.
QRect PlaceFrameAlone(QWidget* w, const QPoint& wanted, const QRect& owner = QRect(), const QRect& area = QRect(),
                      const std::vector<QRect>& keepClear = {}, const std::vector<QRect>& bodies = {});

// Moves a window of its own that the program has put where its layout
// wants it (its frame now) to the place KeepingSight finds among the
// program's windows (PlacementSceneFor, with `keepClear` kept clear too,
// `bodies` kept off where it can), whole in `area` (empty: the available
// area of its screen), and brings it forward: it is judged as the window in
// front. Where it is, where that keeps every other window in sight. Its
// frame. `leaveOut`: a window judged as if it were not there (one placed
// next among this one). `either`: a window this one must keep in sight
// whichever of the two the user brings forward later: neither's caption or
// close box wholly inside the other's frame.
QRect PlaceFrameKeepingSight(QWidget* w, const QRect& owner = QRect(), const QRect& area = QRect(),
                             const std::vector<QRect>& keepClear = {}, const std::vector<QRect>& bodies = {},
                             const QWidget* leaveOut = nullptr, const QWidget* either = nullptr);

// Keeps a shown window of its own that grows or shrinks (a panel that shows
// more or less of itself) where it stands: ResizedInPlace on its screen.
// Every window MoveFrameTo places is kept so.
void KeepPlaceOnResize(QWidget* w);

// Where a window the user brings back comes (screen coordinates; a
// sub-window's in its parent's): the frame it had, moved the least that
// makes it whole on its screen (a sub-window: in its parent's area), should
// the screen or the area have become smaller meanwhile.
QRect BroughtBackFrame(const QWidget* w);
// Moves a window of its own, or a sub-window, to BroughtBackFrame where
// that differs from the frame it has; nothing else.
void KeepWholeWhereItWas(QWidget* w);

// Moves a window's frame to the screen point `at`, or the nearest place
// where the frame is whole (KeptWhole): a sub-window's frame inside its
// parent (where that is shown), through the parent's coordinates; a window
// of its own on the available area of its screen, with its client area
// inside the frame the window manager puts round it (the frame
// FrameMarginsOf finds while it has none), so that the caption lies at
// `at`. A window of its own that is not framed yet is moved once more when
// its frame arrives, should that frame differ from the one assumed.
void MoveFrameTo(QWidget* w, const QPoint& at);
// The same for a sub-window, `at` in its parent's coordinates.
void MoveSubWindowTo(QWidget* w, const QPoint& at);

// Whether a window of its own has been framed by the window manager (its
// frame is larger than its client area). Under a platform without frames
// never.
bool IsFramed(const QWidget* w);
