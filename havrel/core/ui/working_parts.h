#pragma once
// What a user works with in a window, beyond its caption and close box:
// the buttons that start a run, and the pictures a panel works on (the
// picture its clicks and values act on). A window placed among others
// keeps off them where it can (sight_scene.h).
#include <QRect>

#include <vector>

class QAbstractButton;
class QWidget;

// Marks a button that starts a run: while it is shown and enabled, the
// windows placed later keep off it.
void MarkRunButton(QAbstractButton* button);

// The shown, enabled run buttons of a window of its own (its children),
// in screen coordinates.
std::vector<QRect> RunButtonsOf(const QWidget* window);

// `picture` (a result window's widget, or a picture inside a window) is
// what `panel` works on; several may be named. A picture that goes is
// forgotten.
void AddServedPicture(QWidget* panel, QWidget* picture);

// The shown pictures `panel` works on, in screen coordinates (what of them
// shows: a result window's picture clipped to the main view's area).
std::vector<QRect> ServedPicturesOf(const QWidget* panel);

// The widgets of those pictures.
std::vector<const QWidget*> ServedWidgetsOf(const QWidget* panel);

// Marks a result window that comes to the front of its own, without the
// user's click (the Ronchigram, brought forward whenever it becomes the
// active view): a window placed keeps its caption and close box out of it.
void MarkComesForward(QWidget* window);

// Whether `window` (a result window's widget, or its sub-window) is so
// marked.
bool ComesForward(const QWidget* window);
