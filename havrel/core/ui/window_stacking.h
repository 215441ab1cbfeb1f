#pragma once
// Which of the program's windows stand in front of which.
//
// On X11 the window manager keeps the stacking (_NET_CLIENT_LIST_STACKING):
// a dialog that the user has pressed the main window over is behind it
// whatever the program last raised. Without such a list (another platform,
// no window manager) the order in which the program's windows were shown,
// raised or activated stands for it.
#include <QWidget>
#include <vector>

// Starts keeping the order the program's windows come forward in; the
// main view does so when it is made.
void WatchWindowOrder();

// The program's visible windows of their own, bottom first.
std::vector<QWidget*> StackedWindows();

// A window the user can see whole: visible, not minimised, and no window
// of the program stacked above it covers any of it. A sub-window counts
// among its siblings in the area (the later sibling is in front) only: the
// windows of their own stay in front of the main window, and no raise
// inside it brings a sub-window past them.
bool InFrontAndUncovered(const QWidget* window);

// Tells the window manager once more that the shown window `w` belongs to
// the window it is owned by (as it was told when `w` was first shown): one
// that forgot it while the owner was off the screen stacks it with its
// owner again, and `w` stays where it is, never taken off the screen and
// shown anew. False where that cannot be told (no X display, `w` or its
// owner not on the screen).
bool TellOwnerAgain(QWidget* w);

