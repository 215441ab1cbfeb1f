#include "havrel/core/ui/runguard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <vector>

#include "havrel/core/message_sink.h"
#include "havrel/core/ui/abortwatch.h"
#include "havrel/core/ui/prgrsdialog.h"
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
        if (pumping_ > 0 || detached_ > 0) {
            ++refused_;
            LogLine("Run refused while " + kind_ + " goes on: " + kind);
            return false;
        }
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
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
    depth_ = 0;
    detached_ = 0;
    kind_.clear();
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
    ++pumping_;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    --pumping_;
}

void CRunGuard::SetAbortWatch(CAbortWatch* watch)
{
    watch_ = watch;
}

void CRunGuard::RaiseAbortBox()
{
    if (!watch_)
        return;
    if (QMessageBox* box = watch_->Box().Box(); box && box->isVisible()) {
        box->raise();
        box->activateWindow();
    }
}

bool CRunGuard::TakesInput(QObject* target, bool closing) const
{
    QWidget* widget = qobject_cast<QWidget*>(target);
    if (!widget) {
        // Shortcuts and window-system objects: those of the windows that
        // take input.
        if (auto* window = qobject_cast<QWindow*>(target)) {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->windowHandle() == window)
                    return TakesInput(top, closing);
            return false;
        }
        QObject* owner = target->parent();
        while (owner && !owner->isWidgetType())
            owner = owner->parent();
        return owner && TakesInput(owner, closing);
    }
    QWidget* modal = QApplication::activeModalWidget();
    QWidget* box = watch_ ? watch_->Box().Box() : nullptr;
    // The window and the windows it belongs to (a drop-down list belongs to
    // the dialog of its field).
    for (QWidget* window = widget->window(); window;
         window = window->parentWidget() ? window->parentWidget()->window() : nullptr) {
        if (window == modal || (box && window == box))
            return true;
        // The progress dialog takes keys and clicks (Esc does not close
        // it), but is not closed from the window system.
        if (!closing && dynamic_cast<CPrgrsDialog*>(window) != nullptr)
            return true;
    }
    return false;
}

void CRunGuard::RefuseClose()
{
    if (refusingClose_)
        return;
    refusingClose_ = true;
    // The run waits for the answer: its progress dialog, which stays on top,
    // steps aside meanwhile so that it does not cover the message.
    std::vector<QPointer<QWidget>> progress;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (dynamic_cast<CPrgrsDialog*>(w) && w->isVisible()) {
            progress.emplace_back(w);
            w->hide();
        }
    AfxMessageBox(kRunCloseRefusedMessage);
    for (const QPointer<QWidget>& w : progress)
        if (w)
            w->show();
    refusingClose_ = false;
}

bool CRunGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (depth_ <= 0)
        return false;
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
        if (TakesInput(watched, false))
            return false;
        ++inputRefused_;
        event->accept();  // a shortcut override taken here starts no shortcut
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
