#pragma once
// The check points of a run started from a window: the progress dialog,
// the windows kept painted (the run guard's Pump) and the abort watcher
// (Shift or the "Calculating image(s)" box, by the application's abort
// mode). A run either brings its own watch (the STEM panel's) or has one
// started here for as long as it goes:
//
//   CRunWatch watch(view->runFlag, app.abortMode, this);   // watching now
//   RunDriver(..., &watch);                                 // KeepRunning at its check points
//   if (watch.Stopped()) ...                                // ended early by the user
//
// An abort seen once stays in force for the rest of the run. A watch started
// outside a run (a command chosen from a window's context menu, say) holds
// the run guard itself for as long as it lives, so that nothing the run lets
// through closes its windows or starts another run under it.
//
// Nesting is safe whatever the abort mode: a watch made while the run's
// watch goes (a step of a series that would be a run of its own: the image
// of every frame of a thickness series, say) is a part of that run. It
// asks the run's watch at its check points and reads the run's flag; it
// sets, re-arms and clears no flag, shows and closes no box, and opens no
// second progress dialog over the one the run shows. Its end leaves the run
// going.
#include <atomic>
#include <memory>
#include <string>

#include "havrel/core/run_control.h"

class CAbortWatch;
class CPrgrsDialog;
class RunScope;
class QWidget;

class CRunWatch : public RunControl {
public:
    // Starts a watch of its own on `runFlag` in `abortMode`; ended (its box
    // closed, the flag 0) when this object goes. Inside a run whose watch
    // goes, that run's watch is used instead (see above).
    CRunWatch(std::atomic<int>& runFlag, int abortMode, QWidget* parent);
    // Uses `watch`, started and ended by its owner. Without one (null) it
    // uses the watch of the run that goes, or none: then the run cannot be
    // stopped.
    CRunWatch(CAbortWatch* watch, const std::atomic<int>* runFlag, QWidget* parent);
    ~CRunWatch() override;
    CRunWatch(const CRunWatch&) = delete;
    CRunWatch& operator=(const CRunWatch&) = delete;

    bool KeepRunning() override;
    const std::atomic<int>* RunFlag() const override;
    void Show(const std::string& text) override;
    void SetPos(int pos) override;
    void Close() override;

    // The user stopped the run (seen at a check point).
    bool Stopped() const { return stopped_; }
    // A part of the run whose watch went when this one was made.
    bool PartOfRun() const { return partOfRun_; }
    // The progress dialog while shown (tests).
    CPrgrsDialog* Dialog() const { return dialog_.get(); }

private:
    // Uses the watch of the run that goes (false when none goes).
    bool JoinRunWatch();

    std::unique_ptr<RunScope> scope_;  // goes last
    std::unique_ptr<CAbortWatch> own_;
    CAbortWatch* watch_;
    const std::atomic<int>* flag_;
    QWidget* parent_;
    std::unique_ptr<CPrgrsDialog> dialog_;
    bool stopped_ = false;
    bool partOfRun_ = false;
    // A part of a run that shows its progress: this one shows none.
    bool quiet_ = false;
};
