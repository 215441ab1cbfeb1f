#pragma once
// A mouse button let go where the pointer was when it went up.
//
// A window manager holds the pointer on a press into a window until it has
// seen the press (to focus and raise the window), and lets it through then.
// What happened meanwhile is handed on after it; the display server stamps
// the release with where the pointer is by then, not with where it was when
// the button went up. On a busy machine a click on a result window's caption,
// followed at once by a move to the menu bar, reaches the program as a press
// on the caption and a release over the menu bar: a drag there, and the
// window jumps under the menu bar. The moves the server reports between the
// press and the release tell where the pointer went with the button held;
// the release is put back at the last of them.
//
// While a button is held every move is handed on: the toolkit merges moves
// that queue up behind a busy program into the last one, across a release,
// and a drag's own moves would be lost with them.
#include <QPoint>
#include <cstdint>
#include <map>
#include <optional>

// Where each pointer device was last seen with a button held.
class ReleasePlaces {
public:
    // A button of `device` pressed at `at` (screen coordinates).
    void Press(int device, QPoint at);
    // `device` moved to `at`.
    void Move(int device, QPoint at);
    // A button of `device` let go, stamped at `at`, with `stillHeld`
    // buttons held after it: where it went up, when that is elsewhere;
    // nullopt when it is there (or no press of it was seen).
    std::optional<QPoint> Release(int device, QPoint at, bool stillHeld);
    // Whether a button of any device is held.
    bool AnyHeld() const { return !held_.empty(); }

private:
    std::map<int, QPoint> held_;
};

// From now on, for the running application, on an X11 display: releases go
// where the pointer was when the button went up, and moves with a button
// held are handed on one by one. Elsewhere nothing. Once per application;
// later calls do nothing.
void KeepReleasesWherePointerWas();
