#pragma once
// One run at a time. Every long calculation started from a window (the
// diffraction and image runs, the cluster runs and series, the STEM and CBED
// runs, the exports, the matching commands, the reconstruction and the long
// transforms) runs on the user-interface thread inside a RunScope:
//
//   RunScope run("STEM");
//   if (!run)
//       return 0;          // another run goes on: nothing is started
//   ... compute, calling CRunGuard::Instance().Pump() at the check points ...
//
// While a run goes on:
// - no other run starts: a run asked for by an event that the running
//   calculation let through (a timer, say) is refused; a run started by the
//   running calculation's own code is part of it and goes on;
// - the calculation lets events through only by Pump: windows repaint, the
//   progress shows and the abort box ("Calculating image(s)") takes its
//   clicks; user input to every other window (clicks, keys, shortcuts, the
//   wheel, context menus, drops) is refused, so no menu, button or field
//   starts a run or changes what the running one reads or writes, and input
//   given during the run is dropped, not replayed after it;
// - a window closed from the window system, or by a click on the close box
//   of a sub-window's caption (or of a maximised sub-window in the menu
//   bar), stays open; the run is told so without a modal box
//   (kRunCloseRefusedMessage, see Sign);
// - a start refused because the run goes gives the same kind of sign
//   (kRunStartRefusedMessage), once per press, not per event;
// - in the Shift abort mode a Shift press among the events stops the run
//   (the abort watcher also reads the key state for the whole run);
// - a press refused near the run's end does not take the user's next press
//   with it: a press after the run that the window system would pair with
//   the refused one into a double click comes as a press.
//
// Every window that a window taking input opens takes input too: the
// drop-down lists, completer popups, context menus and tool tips of a
// dialog, the message boxes and nested dialogs it raises.
//
// A command that asks the user first (a file or value dialog) is refused at
// once while another run goes, before any dialog opens, and holds the guard
// only around its computation (AsksFirst, MayStart, RunScope(id)).
//
// The guard is one object of the application shell, reached by Instance().
// Check points call Pump(), which lets events through at most every kPumpMs
// by the guard's clock (injectable, so that tests pump at every check point).

#include <QObject>
#include <QPointer>

#include "havrel/core/ui/abortwatch.h"
#include <functional>
#include <string>

class QWidget;

inline constexpr const char* kRunCloseRefusedMessage =
    "The calculation is still running: close the window when it has ended or has been stopped.";
inline constexpr const char* kRunStartRefusedMessage =
    "The calculation is still running: start another when it has ended or has been stopped.";

class CRunGuard : public QObject {
public:
    static CRunGuard& Instance();

    // Milliseconds between two pumps of the check points.
    static constexpr long long kPumpMs = 20;
    // Milliseconds a sign's note stays at the mouse.
    static constexpr int kSignNoteMs = 4000;

    // True while a run goes on.
    bool Busy() const { return depth_ > 0; }
    // The kind the running calculation was started as ("" when none).
    const std::string& Kind() const { return kind_; }

    // A run of `kind` starts: true when it may go on (no run goes on, or the
    // calling run's own code starts it), false when it is refused. A
    // `detached` run returns to the event loop between its steps (the
    // defocus-series player): while it goes every other run is refused.
    bool Begin(const std::string& kind, bool detached = false);
    // The run started by the matching Begin has ended, however it ended.
    void End(bool detached = false);

    // Whether a run of `kind` could start now. When it could not, the
    // refusal is counted and signed (Sign) and nothing else happens: a
    // command that asks the user first calls this before its dialogs.
    bool MayStart(const std::string& kind);

    // The name of the run a command starts (Diff(MSS), n-Images, the
    // transforms, the matching commands ...); null for other commands.
    static const char* RunCommandKind(int id);
    // Run commands that ask the user (a file, a partner, values) before or
    // after they compute: RunGuardedCommand refuses them up front and they
    // take their RunScope themselves, around the computation only.
    static bool AsksFirst(int id);

    // A short sign that does not wait for an answer: the text shown as a
    // note at the mouse and in the run's progress dialog, which comes to the
    // front with the abort box. No modal loop is entered.
    void Sign(const std::string& text);
    // The text of the last sign and the number of signs given (a record for
    // the tests and the log).
    const std::string& LastSign() const { return lastSign_; }
    int Signs() const { return signs_; }
    // The note of the last sign (or end note) while it shows (null when
    // hidden).
    QWidget* SignNote() const;

    // A short note of how a run ended (what a stopped run kept), shown like
    // a sign's note at the mouse and not waiting for an answer; it is no
    // refusal and is not counted as one. Given while a run goes, it shows
    // when the run has ended (the run's own signs go with the run).
    void EndNote(const std::string& text);
    // The text of the last end note and the number given (a record for the
    // tests and the log).
    const std::string& LastEndNote() const { return lastEndNote_; }
    int EndNotes() const { return endNotes_; }

    // A check point: lets events through when kPumpMs have passed since the
    // last time by the clock.
    void Pump();
    // Lets events through now.
    void PumpNow();

    // The abort watcher of the running calculation: the run's watch, the
    // first started while none went (its box takes input; a Shift press
    // stops it in the Shift mode); null when it has ended. A watch started
    // while it goes joins it and is never set here (CAbortWatch).
    void SetAbortWatch(CAbortWatch* watch);
    CAbortWatch* AbortWatch() const { return watch_.data(); }
    // Raises the abort box over everything else (the progress dialog shows).
    void RaiseAbortBox();

    // The clock of Pump in milliseconds; empty: the steady clock.
    void SetClock(std::function<long long()> clock);

    // Counters for the record: runs started (outermost), runs refused,
    // input events refused.
    int RunsStarted() const { return started_; }
    int RunsRefused() const { return refused_; }
    int InputRefused() const { return inputRefused_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CRunGuard() = default;
    long long Now() const;
    // Windows that take input during a run: the abort box, the progress
    // dialogs, a modal box the run shows, and every window such a window
    // opens (popups, tool tips, boxes and dialogs owned by it).
    bool TakesInput(QObject* target, bool closing) const;
    bool WindowTakesInput(QWidget* window, bool closing) const;
    void RefuseClose();
    void HideSign();
    // The note widget at the mouse with `text`.
    void ShowNote(const std::string& text);
    // Between runs: a press that the window system makes the second half of
    // a double click whose first press was refused comes as a press.
    bool AfterRunFilter(QObject* watched, QEvent* event);
    void RememberRefusedPress(QObject* watched, const QEvent* event);
    // Between runs with nothing to watch for: the filter goes.
    void StopFilteringAfterRun();

    int depth_ = 0;
    int detached_ = 0;
    int pumping_ = 0;
    std::string kind_;
    QPointer<CAbortWatch> watch_;
    std::function<long long()> clock_;
    long long lastPump_ = 0;
    bool lastPumpValid_ = false;
    std::string lastSign_;
    int signs_ = 0;
    std::string lastEndNote_;
    int endNotes_ = 0;
    std::string pendingEndNote_;
    QPointer<QWidget> note_;
    // The last mouse press of the window system, when the guard refused it
    // (its time and button), kept past the run's end until the next press.
    bool refusedPress_ = false;
    unsigned long long refusedPressTime_ = 0;
    int refusedPressButton_ = 0;
    // The window whose double click (made of a refused press and a press
    // after the run, which came as a press) is not delivered.
    QPointer<QObject> dropDoubleClickOf_;
    int started_ = 0;
    int refused_ = 0;
    int inputRefused_ = 0;
};

// The kinds of runs that name no command: a watch that guards a run
// itself, a command id without a run kind.
inline constexpr const char* kUnnamedRunKind = "run";
inline constexpr const char* kUnnamedCommandKind = "command";

// Begin in the constructor, End in the destructor (when it began).
class RunScope {
public:
    explicit RunScope(const std::string& kind, bool detached = false)
        : detached_(detached), started_(CRunGuard::Instance().Begin(kind, detached))
    {
    }
    // The run of the command `id` (its RunCommandKind).
    explicit RunScope(int commandId) : RunScope(KindOf(commandId)) {}
    ~RunScope()
    {
        if (started_)
            CRunGuard::Instance().End(detached_);
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;
    explicit operator bool() const { return started_; }

private:
    static std::string KindOf(int commandId)
    {
        const char* kind = CRunGuard::RunCommandKind(commandId);
        return kind ? kind : kUnnamedCommandKind;
    }
    bool detached_;
    bool started_;
};

// Carries out the command `id` by calling `command`: a run command (one
// RunCommandKind names) inside a RunScope of its kind, so that it is refused
// while another run goes; a run command that asks first is refused up front
// and guards its own computation; any other command at once.
template <class Command>
void RunGuardedCommand(int id, Command&& command)
{
    if (const char* kind = CRunGuard::RunCommandKind(id)) {
        if (CRunGuard::AsksFirst(id)) {
            if (CRunGuard::Instance().MayStart(kind))
                command();
            return;
        }
        RunScope run(kind);
        if (run)
            command();
        return;
    }
    command();
}
