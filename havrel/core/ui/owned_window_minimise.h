#pragma once
// Windows of their own that belong to the main window (the STEM panel, the
// beam panel, the 3-D view, the New Cluster dialog) and their minimise box.
//
// A window manager minimises a window that belongs to another together with
// that one, up to the main window: one click on a panel's minimise box would
// take the whole program off the screen. Such a window is minimised alone
// instead: it leaves the screen in its minimised state (from which the
// Window menu's "Minimize/Restore" brings it back) and the main window stays.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

class QWindow;

// Takes a window of its own off the screen alone: hidden, in the minimised
// state, from which showNormal() brings it back. The state stays until the
// program shows the window or clears the state itself, whatever the window
// system reports meanwhile for the withdrawn window.
void MinimiseAlone(QWidget* window);

class OwnedWindowMinimise : public QObject {
public:
    // `owned` lists the windows of their own the Window menu minimises and
    // restores (null entries for those that do not exist); `parent` owns
    // this object and whatever `owned` reads.
    OwnedWindowMinimise(QWidget* mainWindow, std::function<std::vector<QWidget*>()> owned, QObject* parent);

    // The window the user acted on last (the one with the focus before the
    // window manager took it away).
    QWidget* LastActive() const { return lastActive_; }

protected:
    // The main window going minimised while one of the owned windows was
    // the active one: the user minimised that window, not the program.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnFocusWindowChanged(QWindow* window);
    void MinimiseOwnedAlone(QPointer<QWidget> owned);

    QPointer<QWidget> main_;
    std::function<std::vector<QWidget*>()> owned_;
    QPointer<QWidget> lastActive_;
};
