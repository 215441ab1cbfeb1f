#include "havrel/core/ui/runguard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComplex>
#include <QStyleOptionTitleBar>
#include <QStyleHints>
#include <QTimer>
#include <QToolTip>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>

#include "havrel/core/message_sink.h"
#include "havrel/core/ui/abortwatch.h"
#include "havrel/core/ui/modal_order.h"
#include "havrel/core/ui/prgrsdialog.h"
#include "havrel/core/ui/window_placement.h"
#include "havrel/res/command_ids.h"

CRunGuard& CRunGuard::Instance()
{
    static CRunGuard* guard = new CRunGuard;  // lives as long as the program
    return *guard;
}

bool CRunGuard::Begin(const std::string& kind, bool detached)
{
    if (depth_ > 0) {
        // Inside the running calculation's own code a further start is part
        // of it; from an event the calculation let through, or while a run
        // that returns to the event loop goes, it is another run.
        if (!MayStart(kind))
            return false;
        ++depth_;
        detached_ += detached ? 1 : 0;
        return true;
    }
    depth_ = 1;
    detached_ = detached ? 1 : 0;
    kind_ = kind;
    ++started_;
    lastPumpValid_ = false;
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
    // What the run asks comes above its progress and its abort box.
    CModalOrder::Install();
    return true;
}

void CRunGuard::End(bool detached)
{
    if (depth_ <= 0)
        return;
    if (detached && detached_ > 0)
        --detached_;
    if (depth_ > 1) {
        --depth_;
        return;
    }
    // Input that came during the run is dropped here rather than handled
    // once the run has gone.
    PumpNow();
    depth_ = 0;
    // A refused last press keeps the filter until the next press, which
    // must not become the second half of a double click.
    StopFilteringAfterRun();
    detached_ = 0;
    kind_.clear();
    HideSign();
    // What the run kept, said once it has ended.
    if (!pendingEndNote_.empty()) {
        const std::string text = std::move(pendingEndNote_);
        pendingEndNote_.clear();
        ShowNote(text);
    }
}

bool CRunGuard::MayStart(const std::string& kind)
{
    // Inside the running calculation's own code a further start is part of
    // it; from an event the calculation let through, or while a run that
    // returns to the event loop goes, it is another run.
    if (depth_ <= 0 || (pumping_ == 0 && detached_ == 0))
        return true;
    ++refused_;
    LogLine("Run refused while " + kind_ + " goes on: " + kind);
    Sign(kRunStartRefusedMessage);
    return false;
}

const char* CRunGuard::RunCommandKind(int id)
{
    switch (id) {
    case ID_CALC_IMAGE: return "Image";
    case ID_CALC_PHASE_GRATING: return "Phase grating";
    case ID_CALC_FHKL: return "Fhkl";
    case ID_CALC_DIFF_MSS: return "Diff(MSS)";
    case ID_CALC_N_DIFF_MSS: return "n-Diff(MSS)";
    case ID_CALC_N_IMAGES: return "n-Images";
    case ID_CALC_CLUSTER_IMAGE: return "Cluster Image Calc";
    case ID_CALC_CRYSTAL_IMAGE: return "Crystal Image Calc";
    case ID_CALC_ABSORPTIVE_PT: return "Absorptive potential";
    case ID_PROCESS_FT_IFT: return "FT/IFT";
    case ID_PROCESS_A_CORRE: return "A.Corre.";
    case ID_PROCESS_X_CORRE: return "X.Corre.";
    case ID_PROCESS_X_ANGLE_CORRE: return "X.Angle-Corre.";
    case ID_PROCESS_SAMPLING: return "Sampling";
    case ID_PROCESS_ROTATE_IMAGE: return "Rotate Image";
    case ID_PROCESS_IMG_MATCH_2D: return "Img Match 2D";
    case ID_PROCESS_IMG_MATCH_2D_NO_ROT: return "Img Match 2D";
    case ID_PROCESS_IMG_MATCH_1D: return "Img Match 1D";
    case ID_PROCESS_IMG_MATCH_1D_FOLDERS: return "Img Match 1D folders";
    case ID_EXPORT_EXIT_WAVE_TIFF: return "Exit wave export";
    default: return nullptr;
    }
}

bool CRunGuard::AsksFirst(int id)
{
    switch (id) {
    case ID_CALC_N_DIFF_MSS:        // the thickness range first
    case ID_CALC_N_IMAGES:          // the defocus range and the file first
    case ID_PROCESS_A_CORRE:        // the line profile after the map
    case ID_PROCESS_X_CORRE:        // the partner, then the line profile
    case ID_PROCESS_X_ANGLE_CORRE:  // the partner, then the line profile
    case ID_PROCESS_SAMPLING:
    case ID_PROCESS_ROTATE_IMAGE:
    case ID_PROCESS_IMG_MATCH_2D:
    case ID_PROCESS_IMG_MATCH_2D_NO_ROT:
    case ID_PROCESS_IMG_MATCH_1D:
    case ID_PROCESS_IMG_MATCH_1D_FOLDERS:
    case ID_EXPORT_EXIT_WAVE_TIFF: return true;
    default: return false;
    }
}

long long CRunGuard::Now() const
{
    if (clock_)
        return clock_();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void CRunGuard::SetClock(std::function<long long()> clock)
{
    clock_ = std::move(clock);
    lastPumpValid_ = false;
}

void CRunGuard::Pump()
{
    const long long now = Now();
    if (lastPumpValid_ && now - lastPump_ < kPumpMs)
        return;
    PumpNow();
}

void CRunGuard::PumpNow()
{
    lastPump_ = Now();
    lastPumpValid_ = true;
    if (!QCoreApplication::instance())
        return;
    // Outside a run no user input goes through here: a loop that lets events
    // through without holding the guard must not have its window closed or
    // another run started under it.
    ++pumping_;
    QCoreApplication::processEvents(depth_ > 0 ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    --pumping_;
}

void CRunGuard::SetAbortWatch(CAbortWatch* watch)
{
    watch_ = watch;
}

void CRunGuard::RaiseAbortBox()
{
    if (QMessageBox* box = watch_ ? watch_->Box().Box() : nullptr; box && box->isVisible()) {
        box->raise();
        box->activateWindow();
    }
    // A box or dialog the run waits on stays above both, with the keys.
    CModalOrder::Instance().RaiseModalOverRun();
}

namespace {

// The widget whose window `window` is, if any.
QWidget* WidgetOfWindow(QWindow* window)
{
    if (!window)
        return nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowHandle() == window)
            return top;
    return nullptr;
}

// The window `window` belongs to: its parent's window, else the window the
// window system keeps it above (a parentless completer popup or a dialog
// given a transient parent).
QWidget* OwnerWindow(QWidget* window)
{
    if (QWidget* parent = window->parentWidget())
        return parent->window();
    if (QWindow* handle = window->windowHandle())
        if (QWindow* above = handle->transientParent())
            return WidgetOfWindow(above);
    return nullptr;
}

} // namespace

bool CRunGuard::TakesInput(QObject* target, bool closing) const
{
    if (QWidget* widget = qobject_cast<QWidget*>(target))
        return WindowTakesInput(widget->window(), closing);
    // Window-system objects: the window of their widget, else the window
    // they are kept above.
    if (auto* window = qobject_cast<QWindow*>(target)) {
        for (int hops = 0; window && hops < 16; ++hops, window = window->transientParent())
            if (QWidget* top = WidgetOfWindow(window))
                return WindowTakesInput(top, closing);
        return false;
    }
    // Shortcuts and actions: those of the windows that take input.
    QObject* owner = target->parent();
    while (owner && !owner->isWidgetType())
        owner = owner->parent();
    return owner && TakesInput(owner, closing);
}

bool CRunGuard::WindowTakesInput(QWidget* window, bool closing) const
{
    QWidget* modal = QApplication::activeModalWidget();
    QWidget* popup = QApplication::activePopupWidget();
    QWidget* box = watch_ ? watch_->Box().Box() : nullptr;
    // The window and the windows it belongs to: a drop-down list belongs to
    // the dialog of its field, a completer popup to the dialog of its line,
    // a message box or a nested dialog to the dialog that raised it.
    int hops = 0;
    for (QWidget* w = window; w && hops < 64; w = OwnerWindow(w), ++hops) {
        if (w == modal || (box && w == box))
            return true;
        if (closing)
            continue;
        // Popups (lists, menus, completions) and tool tips only come from a
        // window that took the input that opened them; while one is open it
        // holds the mouse and the keys, so refusing it would hang the
        // program.
        const Qt::WindowType type = w->windowType();
        if (w == popup || type == Qt::Popup || type == Qt::ToolTip)
            return true;
        // The progress dialog takes keys and clicks (Esc does not close
        // it), but is not closed from the window system.
        if (dynamic_cast<CPrgrsDialog*>(w) != nullptr)
            return true;
    }
    return false;
}

void CRunGuard::RefuseClose()
{
    // Said without a modal box: a box waiting inside the run would stop the
    // run and its abort until it is answered.
    Sign(kRunCloseRefusedMessage);
}

void CRunGuard::Sign(const std::string& text)
{
    ++signs_;
    lastSign_ = text;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* progress = dynamic_cast<CPrgrsDialog*>(w); progress && progress->isVisible()) {
            progress->ShowNote(text);
            progress->raise();
        }
    RaiseAbortBox();
    ShowNote(text);
}

void CRunGuard::EndNote(const std::string& text)
{
    ++endNotes_;
    lastEndNote_ = text;
    if (depth_ > 0) {
        pendingEndNote_ = text;
        return;
    }
    ShowNote(text);
}

void CRunGuard::ShowNote(const std::string& text)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    auto* note = static_cast<QLabel*>(note_.data());
    if (!note) {
        note = new QLabel;
        note->setObjectName("runGuardNote");
        // A small window above the others that takes neither focus nor
        // activation, in the look of a tool tip.
        note->setWindowFlags(Qt::ToolTip | Qt::WindowStaysOnTopHint);
        note->setAttribute(Qt::WA_ShowWithoutActivating);
        note->setAttribute(Qt::WA_DeleteOnClose);
        note->setPalette(QToolTip::palette());
        note->setAutoFillBackground(true);
        note->setFrameStyle(QFrame::Box | QFrame::Plain);
        note->setMargin(6);
        auto* timer = new QTimer(note);
        timer->setObjectName("hide");
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, note, &QWidget::close);
        note_ = note;
    }
    note->setText(QString::fromStdString(text));
    note->adjustSize();
    // Beside the pointer, whole on the screen.
    MoveFrameTo(note, QCursor::pos() + QPoint(12, 18));
    note->show();
    note->raise();
    if (auto* timer = note->findChild<QTimer*>("hide"))
        timer->start(kSignNoteMs);
}

void CRunGuard::HideSign()
{
    // Gone with the run, at once: no event loop may come after it.
    delete note_.data();
}

QWidget* CRunGuard::SignNote() const
{
    QWidget* note = note_.data();
    return note && note->isVisible() ? note : nullptr;
}

namespace {

// A refused press that the user made on purpose (a click, a key other than
// a modifier, a drop) is signed; moves, releases, repeats and the events
// that follow a press (its shortcut, its context menu) are not, so that one
// press gives one sign.
bool SignsRefusal(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::Drop: return true;
    case QEvent::KeyPress: {
        const auto* key = static_cast<const QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_Meta:
        case Qt::Key_AltGr: return false;
        default: return !key->isAutoRepeat();
        }
    }
    default: return false;
    }
}

// Whether `pos` (in the sub-window's coordinates) lies on the close box of
// the sub-window's caption, as its style lays the caption out.
bool OnCaptionCloseBox(QMdiSubWindow* sub, QPoint pos)
{
    if (sub->isMaximized() || sub->windowFlags().testFlag(Qt::FramelessWindowHint))
        return false;
    QStyle* style = sub->style();
    QStyleOptionTitleBar o;
    o.initFrom(sub);
    o.subControls = QStyle::SC_All;
    o.titleBarFlags = sub->windowFlags();
    o.titleBarState = sub->windowState();
    const int border = style->styleHint(QStyle::SH_TitleBar_NoBorder, &o, sub) ? 0 : 4;
    const int height = style->pixelMetric(QStyle::PM_TitleBarHeight, &o, sub);
    o.rect = QRect(border, border, sub->width() - 2 * border, height);
    return style->hitTestComplexControl(QStyle::CC_TitleBar, &o, pos, sub) == QStyle::SC_TitleBarCloseButton;
}

// Whether `pos` (in the widget's coordinates) lies on the close box that
// the main frame's menu bar shows for a maximised sub-window.
bool OnMaximisedCloseBox(QWidget* controls, QPoint pos)
{
    if (qstrcmp(controls->metaObject()->className(), "QMdi::ControllerWidget") != 0)
        return false;
    QStyleOptionComplex o;
    o.initFrom(controls);
    o.subControls = QStyle::SC_MdiCloseButton | QStyle::SC_MdiNormalButton | QStyle::SC_MdiMinButton;
    return controls->style()->hitTestComplexControl(QStyle::CC_MdiControls, &o, pos, controls) ==
           QStyle::SC_MdiCloseButton;
}

// Whether a mouse press asks to close a window: a left press on the close
// box of a sub-window. The press comes to the window-system object of the
// top-level window first and then to the widget under the mouse.
bool PressOnCloseBox(QObject* watched, const QEvent* event)
{
    // (The second press of a double click comes as a press too: the double
    // click that follows it gives no sign of its own.)
    if (event->type() != QEvent::MouseButtonPress)
        return false;
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    QPoint pos = mouse->position().toPoint();
    QWidget* widget = qobject_cast<QWidget*>(watched);
    if (!widget) {
        widget = WidgetOfWindow(qobject_cast<QWindow*>(watched));
        if (!widget)
            return false;
        if (QWidget* child = widget->childAt(pos)) {
            pos = child->mapFrom(widget, pos);
            widget = child;
        }
    }
    if (OnMaximisedCloseBox(widget, pos))
        return true;
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w))
            return OnCaptionCloseBox(sub, widget->mapTo(sub, pos));
        if (w->isWindow())
            break;
    }
    return false;
}

} // namespace

void CRunGuard::RememberRefusedPress(QObject* watched, const QEvent* event)
{
    // The window system's press (to a window, before any widget): the one
    // it pairs with the next into a double click.
    if (event->type() != QEvent::MouseButtonPress || !qobject_cast<QWindow*>(watched))
        return;
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    refusedPress_ = true;
    refusedPressTime_ = mouse->timestamp();
    refusedPressButton_ = static_cast<int>(mouse->button());
}

void CRunGuard::StopFilteringAfterRun()
{
    if (depth_ > 0 || refusedPress_ || dropDoubleClickOf_)
        return;
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool CRunGuard::AfterRunFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick && dropDoubleClickOf_ && watched == dropDoubleClickOf_.data()) {
        // Its press has been delivered as a press.
        dropDoubleClickOf_ = nullptr;
        StopFilteringAfterRun();
        event->accept();
        return true;
    }
    if (event->type() != QEvent::MouseButtonPress || !qobject_cast<QWindow*>(watched))
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const bool pairedWithRefused =
        refusedPress_ && mouse->flags().testFlag(Qt::MouseEventCreatedDoubleClick) &&
        static_cast<int>(mouse->button()) == refusedPressButton_ &&
        mouse->timestamp() - refusedPressTime_ <=
            static_cast<unsigned long long>(std::max(0, QGuiApplication::styleHints()->mouseDoubleClickInterval()));
    // The first press after the run: the refused one is of no account any more.
    refusedPress_ = false;
    if (!pairedWithRefused) {
        StopFilteringAfterRun();
        return false;
    }
    // The window system has paired this press with the refused one: the
    // widgets would see a double click only. They get the press as the user
    // made it, and the double click that follows is dropped.
    QMouseEvent press(QEvent::MouseButtonPress, mouse->position(), mouse->scenePosition(), mouse->globalPosition(),
                      mouse->button(), mouse->buttons(), mouse->modifiers(), mouse->pointingDevice());
    press.setTimestamp(mouse->timestamp());
    dropDoubleClickOf_ = watched;
    QCoreApplication::sendEvent(watched, &press);
    event->setAccepted(press.isAccepted());
    return true;
}

bool CRunGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (depth_ <= 0)
        return AfterRunFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
        // A Shift press stops the run in the Shift mode, whichever window
        // has the focus.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Shift && watch_ &&
            watch_->Mode() == 1)
            watch_->LatchAbort();
        [[fallthrough]];
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        if (TakesInput(watched, false)) {
            if (event->type() == QEvent::MouseButtonPress && qobject_cast<QWindow*>(watched))
                refusedPress_ = false;
            return false;
        }
        ++inputRefused_;
        RememberRefusedPress(watched, event);
        event->accept();  // a shortcut override taken here starts no shortcut
        // A press on a close box asks to close a window, not to start
        // anything: the sign says why the window stays.
        if (PressOnCloseBox(watched, event))
            RefuseClose();
        else if (SignsRefusal(event))
            Sign(kRunStartRefusedMessage);
        return true;
    case QEvent::Close:
        if (!event->spontaneous() || TakesInput(watched, true))
            return false;
        if (auto* widget = qobject_cast<QWidget*>(watched); !widget || !widget->isWindow())
            return false;
        event->ignore();
        RefuseClose();
        return true;
    default: return false;
    }
}
