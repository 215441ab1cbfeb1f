#pragma once
// What must always hold of a program's windows on the screen, read from the
// X server and the window manager (under_wm.sh):
//
//   - every frame is whole on the screen (a sub-window's whole in the main
//     window's area; one larger than the area has its top-left corner in it);
//   - every caption leaves the user a hold: a piece of it as wide as it is
//     high in sight from its top to its bottom (a window opened at another's
//     spot leaves it none); no close box and no run button is wholly covered
//     by the windows in front of it (the main window covers those behind
//     it; a sub-window's caption outside its area counts as covered), and no
//     window of its own covers a picture it works on, except
//     where a window the program placed in the step (opened, moved or shown
//     again) is involved, the covered one or one in front of it over the
//     covered part, and that window finds no better place (FreePlace in
//     wm_free_place.h: over its screen, or over the main window's area for
//     a sub-window, every other window where it is, a place whole in its
//     area, off the pictures it works on, leaving every caption in sight
//     without it a hold and every close box and run button some of it, its
//     own in sight, the menu bar's entries and the Menus panel kept clear,
//     while the pictures just opened keep as much in sight and no more
//     pixels of the panels' captions, close boxes and run buttons are
//     covered). Only then may it
//     cover one; a place that existed and was not taken is a fault. A
//     window the user brought back or forward at the place it had covers
//     what it covers at his asking: that is excused too. Without the
//     placed windows (BrokenRules(p)) nothing is excused;
//   - a result window just opened shows at least three quarters of its
//     picture, where a place on the grid exists that shows as much;
//   - the main window's menu bar is clear: no window in front of the main
//     window covers one of its entries, unless that window finds no place
//     on the screen clear of the menu bar;
//   - the Menus panel's buttons are clear: no window in front of the panel
//     covers any of them, unless that window finds no place on its screen
//     (or in the main window's area) clear of the panel.
//
// The windows: the program's windows of their own that the window manager
// shows (not minimised), and the sub-windows of the main window's area
// (its minimised icons too), in the window manager's stacking with the
// sub-windows in the area's stacking right above the main window.
#include <QMdiArea>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "wm_free_place.h"

namespace orvane::test::wm {

struct ProgramWindows {
    QWidget* mainWindow = nullptr;
    // The main window's area of sub-windows (null: none).
    QMdiArea* area = nullptr;
    // The Menus panel (the widget in its sub-window or window; null: none).
    QWidget* menusPanel = nullptr;
    // Where the program has put a window of its own: its frame on the
    // screen (the place it moved the window to, before the window manager
    // has carried the move out). Unset: the toolkit's frame geometry.
    std::function<QRect(QWidget*)> placedFrame;
    // What the user works with in a window of its own besides its caption
    // and close box, as the test knows the program: the buttons that start
    // a run (screen rectangles of the shown, enabled ones) and the pictures
    // it works on (widgets). Unset: none.
    std::function<std::vector<QRect>(QWidget*)> runButtons;
    std::function<std::vector<QWidget*>(QWidget*)> serves;
    // Whether a result window comes to the front of its own (a
    // sub-window's widget given). Unset: none does.
    std::function<bool(QWidget*)> comesForward;
};

// One window as the screen shows it.
struct ShownWindow {
    QPointer<QWidget> widget;  // the window, or the sub-window
    std::string title;
    QRect frame;               // on the screen
    QRect caption;             // on the screen
    QRect closeBox;            // on the screen: the close box, else the rightmost caption box
    QRect grip;                // on the screen: the caption between the window's icon and its boxes
    QRect area;                // where it must lie whole: the screen, or the sub-windows' area
    bool subWindow = false;
    bool icon = false;         // a minimised sub-window
    QRect picture;             // on the screen: what a result window shows (its client area)
    std::vector<QRect> runButtons;  // on the screen (ProgramWindows::runButtons)
    std::vector<QRect> serves;      // on the screen: what shows of the pictures it works on
    bool comesForward = false;      // ProgramWindows::comesForward
    // The windows that show the pictures it works on (their sub-windows,
    // or windows of their own).
    std::vector<QPointer<QWidget>> servesIn;
};

// The windows, bottom first.
std::vector<ShownWindow> ShownWindows(const ProgramWindows& p);

// Every rule that does not hold, one line each ("" when all hold).
// `placed`: the windows the program placed in the step, in the order they
// came; each is judged against the screen as it was when it came (the
// step's later windows not yet there). A caption or close box wholly
// covered is judged by the window of `placed` involved (the covered one
// or one over the part) that came last: where it finds no place
// (FreePlace) the covering is not among the rules broken but goes to
// `excused` (when given), its line ending in " (excused: ...)"; where it
// had one, the line ends in " (a place for ...)", naming where.
// `fresh`: the result windows the step opened. Less than three quarters of
// such a window's picture in sight is a rule broken where, when it came, a
// place existed that shows three quarters of it (MostInSight), the other
// windows where they were; less than it had when it came, where the last
// of the step's later windows over it had a place that kept it
// (FreePlace: a fresh picture is what a window placed keeps in sight
// first).
// `broughtBack`: the windows the user brought back (restored) or forward
// (raised) at the place they had, in the step or before and placed by the
// program nowhere else since; not among `placed`. A
// caption or close box gone with the windows there before the step alone
// (their stacking changed) is the user's own doing where one of these is
// involved: it goes to `excused`, its line ending in " (excused: ...
// brought back by the user)"; else it is a rule broken.
std::string BrokenRules(const ProgramWindows& p, const std::vector<const QWidget*>& placed = {},
                        std::string* excused = nullptr, const std::vector<const QWidget*>& fresh = {},
                        const std::vector<const QWidget*>& broughtBack = {});

// The windows as plain rectangles (wm_free_place.h), bottom first; those
// of `fresh` with their pictures just opened.
std::vector<PlainWindow> AsPlain(const ProgramWindows& p, const std::vector<ShownWindow>& windows,
                                 const std::vector<const QWidget*>& fresh = {});

// The windows of `now` that `before` did not have.
std::vector<const QWidget*> NewSince(const std::vector<ShownWindow>& before, const std::vector<ShownWindow>& now);

// The windows of `now` the program placed since `before` was shown: new
// ones, those whose frame moved and those shown again (restored).
std::vector<const QWidget*> PlacedSince(const std::vector<ShownWindow>& before,
                                        const std::vector<ShownWindow>& now);

// The windows, bottom first, with their frames: for messages.
std::string Layout(const ProgramWindows& p);

// Whether every window of its own that is shown is framed by the window
// manager and at the place the program gave it, as the X server has it.
bool Settled(const ProgramWindows& p);
// What is not settled yet ("" when all is).
std::string Unsettled(const ProgramWindows& p);

// Processes events until Settled holds twice in a row, the X server having
// handled every request in between; false when the limit passed first.
bool WaitSettled(const ProgramWindows& p, int limitMs = 120000);

// A point of `window`'s caption (a window of its own or a sub-window) that
// no window in front of it covers, away from the boxes at its ends, where a
// user takes hold of it; (-1, -1) when none shows.
QPoint CaptionPointInSight(const ProgramWindows& p, const QWidget* window);

// A point of a window of its own that no window in front of it covers,
// where nothing the user works with is (the window's own background, a
// label, a group's frame): where a user presses to bring it forward when
// none of its caption shows; (-1, -1) when none shows.
QPoint BodyPointInSight(const ProgramWindows& p, const QWidget* window);

// A rectangle as "x,y wxh".
std::string At(const QRect& r);

}  // namespace orvane::test::wm
