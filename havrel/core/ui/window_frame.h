#pragma once
// The frame a window manager puts round a window of the program's own, as
// the window manager announces it (on X11 the _NET_FRAME_EXTENTS property),
// read from the display server rather than from the toolkit's copy: the
// toolkit may guess the frame from the window tree while the window manager
// is still reparenting, and says nothing to the widget when the real
// extents arrive.
#include <QMargins>
#include <QPoint>
#include <functional>
#include <optional>

class QWidget;

// The announced frame of a window of its own: empty margins while the
// window manager has announced none yet; nullopt where the platform cannot
// tell (no X11 display), and the toolkit's frame must do.
std::optional<QMargins> AnnouncedFrame(const QWidget* w);

// Where the client area of a window of its own is on the screen as the
// display server has it (the toolkit's copy may lag behind a move the
// window manager made); nullopt where the platform cannot tell.
std::optional<QPoint> ClientOriginOnServer(const QWidget* w);
// Asks the window manager to put the client area of a window of its own at
// `at`, also where the toolkit believes it is there already. False where the
// platform cannot tell.
bool MoveClientOnServer(QWidget* w, const QPoint& at);

// Calls `changed` with the window whenever a window manager announces (or
// changes) the frame of one of the program's windows, after the toolkit has
// taken the new frame in. One listener for the whole program; nothing
// happens where the platform cannot tell.
void OnFrameAnnounced(std::function<void(QWidget*)> changed);
