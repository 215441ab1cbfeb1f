#include "havrel/core/ui/owned_window_minimise.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <utility>

#include "havrel/core/ui/window_placement.h"

namespace {

// Keeps a window that the program took off the screen alone in its
// minimised state until the program shows it again or ends it. The window
// manager may have iconified it just before (together with the window it
// belongs to) and reports that to the application only after the program
// has withdrawn it; when the report of the withdrawn window arrives, Qt
// takes the window for no longer minimised. Such a late report would lose
// the window: hidden without the minimised state, it counts as ended, and
// restoring its owner leaves it away.
class KeptMinimised : public QObject {
public:
    static KeptMinimised* Of(QWidget* window)
    {
        for (QObject* child : window->children())
            if (auto* kept = dynamic_cast<KeptMinimised*>(child))
                return kept;
        return new KeptMinimised(window);
    }
    bool away = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            away = false;
        } else if (event->type() == QEvent::WindowStateChange) {
            if (!event->spontaneous()) {
                // The program's own change: cleared, the window is shown
                // again or has ended.
                if (!window->isMinimized())
                    away = false;
            } else if (away && window->isHidden() && !window->isMinimized()) {
                // The window system's, for a window it no longer has.
                window->overrideWindowState(window->windowState() | Qt::WindowMinimized);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    explicit KeptMinimised(QWidget* window) : QObject(window) { window->installEventFilter(this); }
};

} // namespace

void MinimiseAlone(QWidget* window)
{
    if (!window)
        return;
    // Placed before it shows again, it is placed with the frame it has.
    KeepFrameWhileAway(window);
    window->hide();
    // Minimised for the program, not for the window system: a native window
    // marked minimised is mapped by the toolkit the moment the mark is
    // cleared, before it is placed and marked normal, and the window manager
    // takes it in minimised at its old place, with the windows it belongs to
    // (the whole program gone for a moment). Unmarked, it reaches the screen
    // when it is shown, where it was placed.
    window->overrideWindowState(window->windowState() | Qt::WindowMinimized);
    KeptMinimised::Of(window)->away = true;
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
