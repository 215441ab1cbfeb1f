#include "havrel/core/ui/modal_order.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "havrel/core/ui/abortwatch.h"
#include "havrel/core/ui/prgrsdialog.h"
#include "havrel/core/ui/runguard.h"

namespace {

// Marks of a modal window put above the run: that it was, whether it stayed
// on top before, and the transient parent it had.
constexpr const char* kAboveRun = "orvaneAboveRun";
constexpr const char* kWasOnTop = "orvaneWasOnTop";
constexpr const char* kSetTransient = "orvaneSetTransient";

bool IsModalWindow(const QWidget* w)
{
    if (!w || !w->isWindow() || w->windowModality() == Qt::NonModal)
        return false;
    const Qt::WindowType type = w->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen;
}

QWidget* AbortBox()
{
    CAbortWatch* watch = CRunGuard::Instance().AbortWatch();
    QMessageBox* box = watch ? watch->Box().Box() : nullptr;
    return box && box->isVisible() ? box : nullptr;
}

bool IsRunWindow(const QWidget* w)
{
    return dynamic_cast<const CPrgrsDialog*>(w) != nullptr || (w && w == AbortBox());
}

// The window `window` belongs to: its parent's window, else its transient
// parent's widget.
QWidget* OwnerOf(const QWidget* window)
{
    if (QWidget* parent = window->parentWidget())
        return parent->window();
    if (const QWindow* handle = window->windowHandle())
        if (const QWindow* above = handle->transientParent())
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->windowHandle() == above)
                    return top;
    return nullptr;
}

// Whether the modal window `modal` blocks the window `w`: every window but
// the modal one and those it owns (its boxes, lists and nested dialogs) for
// an application-modal window, its owners for a window-modal one.
bool Blocks(QWidget* modal, QWidget* w)
{
    if (!w || w == modal)
        return false;
    const Qt::WindowType type = w->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip)
        return false;
    int hops = 0;
    for (QWidget* o = OwnerOf(w); o && hops < 64; o = OwnerOf(o), ++hops)
        if (o == modal)
            return false;
    if (modal->windowModality() == Qt::ApplicationModal)
        return true;
    hops = 0;
    for (QWidget* o = OwnerOf(modal); o && hops < 64; o = OwnerOf(o), ++hops)
        if (o == w)
            return true;
    return false;
}

} // namespace

CModalOrder& CModalOrder::Instance()
{
    static CModalOrder* order = new CModalOrder;  // lives as long as the program
    return *order;
}

void CModalOrder::Install()
{
    CModalOrder& order = Instance();
    QCoreApplication* app = QCoreApplication::instance();
    if (order.installed_ || !qobject_cast<QApplication*>(app))
        return;
    app->installEventFilter(&order);
    order.installed_ = true;
}

QWidget* CModalOrder::TopRunWindow()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    // The progress dialog shown last is the topmost one.
    QWidget* progress = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = dynamic_cast<CPrgrsDialog*>(w); p && p->isVisible())
            progress = p;
    return progress ? progress : AbortBox();
}

bool CModalOrder::KeptAboveRun(const QWidget* modal)
{
    return modal && modal->property(kAboveRun).toBool();
}

void CModalOrder::PrepareToShow(QWidget* window)
{
    if (!window || !window->isWindow() || window->testAttribute(Qt::WA_WState_Created))
        return;
    QWidget* top = TopRunWindow();
    if (!top || top == window || IsRunWindow(window))
        return;
    // No native window yet: the one the showing makes has the flag from the
    // start.
    MarkAboveRun(window);
}

void CModalOrder::MarkAboveRun(QWidget* modal)
{
    if (!KeptAboveRun(modal)) {
        modal->setProperty(kAboveRun, true);
        modal->setProperty(kWasOnTop, modal->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }
    // The run's windows stay on top of the others: so does the window that
    // asks over them. The widget's own flags only: no window is recreated.
    if (!modal->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        modal->overrideWindowFlags(modal->windowFlags() | Qt::WindowStaysOnTopHint);
}

void CModalOrder::KeepAboveRun(QWidget* modal)
{
    QWidget* top = TopRunWindow();
    if (!top || top == modal || IsRunWindow(modal))
        return;
    MarkAboveRun(modal);
    QWindow* handle = modal->windowHandle();
    if (handle && !handle->flags().testFlag(Qt::WindowStaysOnTopHint)) {
        if (handle->handle() && !handle->isVisible()) {
            // Its native window is made and on its way to the screen. The
            // X11 layer of Qt answers a change of this flag on a made window
            // by making another one as it maps it, while the widget keeps the
            // id of the first: the box would be known by the id of a window
            // gone. So the flag goes to the window once it is on the screen
            // (the window manager then puts it in the layer above); until
            // then its transient parent, a window that stays on top, keeps it
            // above the run.
            QPointer<QWidget> shown = modal;
            QTimer::singleShot(0, modal, [shown] {
                if (!shown || !shown->isVisible() || !KeptAboveRun(shown))
                    return;
                if (QWindow* h = shown->windowHandle(); h && !h->flags().testFlag(Qt::WindowStaysOnTopHint))
                    h->setFlags(h->flags() | Qt::WindowStaysOnTopHint);
            });
        } else {
            handle->setFlags(handle->flags() | Qt::WindowStaysOnTopHint);
        }
    }
    // A window of no other window is kept above the topmost run window.
    if (handle && !modal->parentWidget() && top->windowHandle() && handle->transientParent() != top->windowHandle()) {
        if (!handle->transientParent() || modal->property(kSetTransient).toBool()) {
            handle->setTransientParent(top->windowHandle());
            modal->setProperty(kSetTransient, true);
        }
    }
}

void CModalOrder::Restore(QWidget* modal)
{
    // Once it is hidden: a minimised window is still shown.
    if (!KeptAboveRun(modal) || modal->isVisible())
        return;
    const bool wasOnTop = modal->property(kWasOnTop).toBool();
    const bool setTransient = modal->property(kSetTransient).toBool();
    modal->setProperty(kAboveRun, QVariant());
    modal->setProperty(kWasOnTop, QVariant());
    modal->setProperty(kSetTransient, QVariant());
    QWindow* handle = modal->windowHandle();
    // A dialog shown again after the run is an ordinary window again. Its
    // hidden native window goes first (the widget follows), for the same
    // reason as above: changed on a made window, the flag would have the
    // next show make another window behind the widget's back. The next show
    // makes one, with the flags it has then.
    if (!wasOnTop) {
        if (handle && handle->handle())
            handle->destroy();
        modal->overrideWindowFlags(modal->windowFlags() & ~Qt::WindowStaysOnTopHint);
        if (handle)
            handle->setFlags(handle->flags() & ~Qt::WindowStaysOnTopHint);
    }
    if (setTransient && handle)
        handle->setTransientParent(nullptr);
}

void CModalOrder::RaiseModalOverRun()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || !KeptAboveRun(modal))
        return;
    modal->raise();
    modal->activateWindow();
}

void CModalOrder::RaiseModalLater()
{
    if (raisePending_)
        return;
    raisePending_ = true;
    QTimer::singleShot(0, this, [this] {
        raisePending_ = false;
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        modal->raise();
        modal->activateWindow();
    });
}

bool CModalOrder::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show: {
        auto* w = qobject_cast<QWidget*>(watched);
        if (!IsModalWindow(w))
            break;
        // Shown while a run goes, or over a run's window that stays on top.
        if (CRunGuard::Instance().Busy() || TopRunWindow())
            KeepAboveRun(w);
        // Raised and activated once it is on the screen, after whatever
        // the showing raised.
        RaiseModalLater();
        break;
    }
    case QEvent::Hide: {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->isWindow())
            Restore(w);
        break;
    }
    case QEvent::WindowActivate: {
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || !w->isWindow())
            break;
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || !Blocks(modal, w))
            break;
        // A run's own window under a modal dialog that was there before the
        // run (the dialog that started it) keeps its place.
        if (IsRunWindow(w) && !KeptAboveRun(modal))
            break;
        RaiseModalLater();
        break;
    }
    default: break;
    }
    return false;
}
