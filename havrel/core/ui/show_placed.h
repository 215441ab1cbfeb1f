#pragma once
// One way to show a window: placed first, then shown, so that it opens
// where it stays. A window of its own is given its size and asks the window
// manager for the frame it will get before it is placed (window_frame.h),
// so that the place counts with its real frame and the window manager maps
// it there; nothing moves it once it shows.
#include <QRect>

#include <functional>

class QWidget;

// Shows `w` after `place` has put it where it goes (`place` may be empty:
// the window keeps the place it has). A window already shown is only placed.
// While a ShowHold lives, a window of its own is placed and counts as shown
// for the program, but reaches the screen only when the hold ends.
void ShowPlaced(QWidget* w, const std::function<void()>& place = {});

// Gives a window of its own, not shown yet, its size and the frame the
// window manager will put round it, so that it can be placed before it
// shows (ShowPlaced does this itself).
void ReadyForPlacing(QWidget* w);

// While one lives, the windows of their own that ShowPlaced shows are kept
// off the screen (shown for the program: placed among the others, counted
// in the places of those placed after them); when the outermost ends, each
// reaches the screen once, where it was put by then. For a command that
// opens several windows and lays them out together.
class ShowHold {
public:
    ShowHold();
    ~ShowHold();
    ShowHold(const ShowHold&) = delete;
    ShowHold& operator=(const ShowHold&) = delete;
};

// The frame the main window has when the user restores it from its
// maximised state: smaller than the available area `area` by a tenth of it
// at each side, centred, so that all of it shows, its caption and boxes
// first.
QRect RestoredMainFrame(const QRect& area);

// Gives a main window about to be shown maximised the place it takes when
// the user restores it (RestoredMainFrame of the available area of its
// screen), its frame counted in. Without a window manager, which would
// maximise it, it takes the whole available area.
void SetRestoredMainFrame(QWidget* mainWindow);

// The width of client area at which a window of its own shows its whole
// title in the caption the window manager draws: the title's width in a
// bold face of the program's font (a window manager's caption font is
// rarely larger), with room for the window's icon and three boxes, each as
// wide as the caption is high, and a caption's height of padding.
int TitleFitWidth(const QWidget* w);
