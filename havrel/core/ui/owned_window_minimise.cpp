#include "havrel/core/ui/owned_window_minimise.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <utility>

void MinimiseAlone(QWidget* window)
{
    if (!window)
        return;
    window->hide();
    window->setWindowState(window->windowState() | Qt::WindowMinimized);
}

OwnedWindowMinimise::OwnedWindowMinimise(QWidget* mainWindow, std::function<std::vector<QWidget*>()> owned,
                                         QObject* parent)
    : QObject(parent), main_(mainWindow), owned_(std::move(owned))
{
    if (main_)
        main_->installEventFilter(this);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &OwnedWindowMinimise::OnFocusWindowChanged);
}

void OwnedWindowMinimise::OnFocusWindowChanged(QWindow* window)
{
    // The window manager takes the focus away as it minimises: only a
    // window that gets the focus counts.
    if (!window)
        return;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowHandle() == window) {
            lastActive_ = w;
            return;
        }
}

bool OwnedWindowMinimise::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != main_ || event->type() != QEvent::WindowStateChange || !main_->isMinimized() ||
        (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized))
        return QObject::eventFilter(watched, event);
    // The window the user minimised: the active one (a window manager moves
    // the focus to a window whose caption box is pressed), or, with the
    // focus already gone, the one that had it last.
    const std::vector<QWidget*> owned = owned_ ? owned_() : std::vector<QWidget*>{};
    auto isOwned = [&owned](QWidget* w) { return w && std::find(owned.begin(), owned.end(), w) != owned.end(); };
    QWidget* active = QApplication::activeWindow();
    QPointer<QWidget> target = isOwned(active) ? active : (!active && isOwned(lastActive_)) ? lastActive_.data() : nullptr;
    // After the window manager has minimised the rest of the group.
    if (target)
        QTimer::singleShot(0, this, [this, target] { MinimiseOwnedAlone(target); });
    return QObject::eventFilter(watched, event);
}

void OwnedWindowMinimise::MinimiseOwnedAlone(QPointer<QWidget> owned)
{
    if (!main_ || !owned)
        return;
    // Off the screen first, so that bringing the main window back (which
    // brings the windows that belong to it along) leaves this one away.
    MinimiseAlone(owned);
    if (main_->isMinimized()) {
        main_->setWindowState(main_->windowState() & ~Qt::WindowMinimized);
        main_->show();
    }
    main_->raise();
    main_->activateWindow();
    lastActive_ = main_;
}
