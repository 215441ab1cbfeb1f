#pragma once
// Window tests under a real X server and window manager (under_wm.sh): what
// the window manager decided, read back from the X server, and real input
// sent through the server (XTEST), so that the window manager sees it as it
// sees a user's. Every wait processes the application's events until what it
// waits for has happened; its limit only ends a test that would hang.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvane::test::wm {

// The screen size the harness was started with (ORVANE_WM_SCREEN), e.g. 1600 x 1000.
QSize Screen();
// "1600x1000": for messages and test names.
std::string ScreenName();

// With ORVANE_WM_SHOTS naming a folder: the whole screen as the X server
// shows it, saved there as <screen>-<name>.png (for looking at what a test
// did). Nothing otherwise.
void SaveScreen(const std::string& name);

// Waits until a window manager has taken the screen (before the application
// is made: the tests' main calls it).
bool WaitForWindowManager(int limitMs = 120000);

// Processes events until pred() holds; false when the limit passed first.
bool WaitUntil(const std::function<bool()>& pred, int limitMs = 60000);

// Waits until the top-level window of w is mapped, managed (WM_STATE set),
// framed (_NET_FRAME_EXTENTS set) and Qt knows the same frame margins.
bool WaitFramed(QWidget* w, int limitMs = 60000);

// The native top-level window of w (its window() made native).
std::uint32_t WindowOf(QWidget* w);
// Whether the X server knows the window.
bool Known(std::uint32_t window);
// The frame extents the window manager set (empty when none yet).
QMargins FrameExtents(std::uint32_t window);
// The window's frame on the screen as the X server has it: its client area's
// place on the root window widened by the frame extents.
QRect FrameRect(QWidget* w);
QRect FrameRect(std::uint32_t window);
// The window's client area on the screen as the X server has it.
QRect ClientRect(std::uint32_t window);

// Managed windows bottom first (_NET_CLIENT_LIST_STACKING).
std::vector<std::uint32_t> Stacking();
// Where the window stands in that list (-1: not there).
int StackIndex(std::uint32_t window);
// The window manager's active window (_NET_ACTIVE_WINDOW).
std::uint32_t ActiveWindow();
// WM_STATE: 1 normal, 3 iconic, 0 withdrawn or not managed.
int WmState(std::uint32_t window);
bool IsIconic(QWidget* w);
// The window's _NET_WM_STATE, as the atoms' names ("_NET_WM_STATE_HIDDEN",
// ...), and the name of any atom.
std::vector<std::string> NetWmState(std::uint32_t window);
std::string AtomName(std::uint32_t atom);
// The window's name as the window manager reads it: the text of the
// property `property` ("_NET_WM_NAME", UTF-8, or the older "WM_NAME"),
// empty when it is not set.
std::string WindowName(std::uint32_t window, const char* property = "_NET_WM_NAME");
// Mapped and viewable on the server.
bool IsViewable(std::uint32_t window);

// Real input through the X server.
void MoveMouse(QPoint global);
void Click(QPoint global, Qt::MouseButton button = Qt::LeftButton);
// The left button pressed at `global` (the pointer there first), and let
// go where the pointer is (MoveMouse between the two drags).
void Press(QPoint global);
void Release();
// `input` (the calls above) sent while the X server serves the tests'
// connection alone: the window manager, which holds the pointer on a click
// into a window until it has seen the click, lets it through only once all
// of `input` has happened, as a window manager that lags behind a busy
// machine does.
void WhileTheWindowManagerLags(const std::function<void()>& input);
// `act` done while the window manager is stopped (as one far behind a busy
// machine is): what the program asks of it meanwhile waits, and is served
// in one go once it goes on. False where the window manager of the test's
// display is not known (the command was not run by under_wm.sh).
bool WhileTheWindowManagerIsStopped(const std::function<void()>& act);
// A key by its X keysym (e.g. 0xff0d Return, 0xff1b Escape, 'a'), with
// Shift, Control or Alt held.
void Key(unsigned keysym, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Printable ASCII text typed key by key, Shift held where a character
// needs it.
void Type(const std::string& text);
// Whether a client holds the pointer (an active grab: clicks go to it,
// wherever they land): a grab of our own is tried and let go at once.
bool PointerHeld();
// The window with the keyboard focus on the server (0: none; 1: the one
// under the pointer).
std::uint32_t InputFocus();
// The top-level window under the pointer (a frame, or a window of its own
// such as a menu) and whether the window manager leaves it alone
// (override-redirect).
std::uint32_t WindowUnderPointer(bool* overrideRedirect = nullptr);
// Asks the window manager to activate the window (a taskbar's or pager's
// _NET_ACTIVE_WINDOW request: a minimised window comes back).
void Activate(std::uint32_t window);
// Asks the window manager to close the window (a taskbar's or pager's
// _NET_CLOSE_WINDOW request: the window manager asks the client to close).
void RequestClose(std::uint32_t window);
// Waits until the X server has handled every request sent so far.
void Sync();
// Processes events until the application has had every event the X server
// sent it before now (a mark sent to its window `w` through the server
// comes back to it after them); false when the limit passed first.
bool WaitEventsHad(QWidget* w, int limitMs = 60000);

} // namespace orvane::test::wm
