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
// A window that exists on the display server but has never been mapped is
// framed by nobody yet: its frame is asked of the window manager once (the
// _NET_REQUEST_FRAME_EXTENTS request, where the window manager offers it)
// and awaited for a short while, so that a window placed before it shows
// is placed with the frame it will get.
std::optional<QMargins> AnnouncedFrame(const QWidget* w);

// Asks the window manager which frame it will put round `w`, a window of
// its own not mapped yet (its native window is made when it has none), and
// waits for the answer up to `limitMs`: the frame, or nullopt where the
// platform cannot tell or the window manager does not answer such asks.
std::optional<QMargins> FrameBeforeMapping(QWidget* w, int limitMs = 200);

// Whether a window manager runs on the display (X11: it has named itself
// on the root window). False where the platform cannot tell.
bool WindowManagerRuns();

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
