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

namespace {

// A window and the windows that belong to it (the 3-D view's New Cluster
// dialog), off the screen together.
void MinimiseWithOwned(QWidget* window)
{
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const Qt::WindowType type = child->windowType();
        const bool ofItsOwn = type == Qt::Window || type == Qt::Dialog || type == Qt::Tool;
        // A dialog that has ended is hidden for good; one that is shown or
        // minimised is still open.
        if (child->isWindow() && ofItsOwn && (!child->isHidden() || child->isMinimized()))
            MinimiseWithOwned(child);
    }
    MinimiseAlone(window);
}

} // namespace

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
    // The window manager took the windows that belong to it along: they
    // leave with it for the program too, so that restoring it shows them
    // afresh. Left iconic for the window manager, tied to a window it no
    // longer manages, they were hidden and shown again at the restore, and
    // openbox could drop them on the way (the view came back alone).
    MinimiseWithOwned(owned);
    if (main_->isMinimized()) {
        main_->setWindowState(main_->windowState() & ~Qt::WindowMinimized);
        main_->show();
    }
    main_->raise();
    main_->activateWindow();
    lastActive_ = main_;
}
