#pragma once
// Where a dialog opens beside the window it works on: to the right of that
// window's frame when there is room on the screen, else to its left, else
// at the screen's right edge; always whole on the screen, so that the
// dialog neither hides what the user has to see or pick nor opens partly
// off screen.

#include <QRect>
#include <QSize>

class QWidget;

// The frame rectangle for a dialog whose frame measures `dialog`, beside
// `owner` (a frame rectangle), inside `screen` (the available area), `gap`
// pixels apart. Top edges aligned where the screen allows.
QRect BesideRect(QSize dialog, const QRect& owner, const QRect& screen, int gap = 4);

// Moves `dialog` beside `owner`'s window (its top-level frame, or its
// sub-window frame inside the main view) on the owner's screen. Call it
// once the dialog is shown, so that its frame is known.
void PlaceBeside(QWidget* dialog, const QWidget* owner);
