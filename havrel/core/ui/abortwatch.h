#pragma once
// The abort watcher as the windows start it: the Qt-free AbortWatcher with
// the program's box (CCalcMessageBox), the injectable Shift-key state
// (key_state.h) and a timer on the user-interface thread that polls while
// the run lets events through. Runs also poll at their check points
// (KeepRunning).
#include <QObject>
#include <atomic>
#include <memory>

#include "havrel/core/abort_watcher.h"
#include "havrel/core/ui/calcmessagebox.h"

class QTimer;

class CAbortWatch : public QObject {
public:
    explicit CAbortWatch(std::atomic<int>& runFlag, QObject* parent = nullptr);
    ~CAbortWatch() override;

    // Sets the flag to 1 and watches in the abort mode `mode`.
    void Start(int mode);
    // The run's check point: polls the key or the box; true while it may go on.
    bool KeepRunning() { return watcher_.Poll(); }
    // The run has ended: the box closed, the flag 0, the timer stopped.
    void End();

    bool Watching() const { return watcher_.Watching(); }
    CCalcMessageBox& Box() { return box_; }

    // Milliseconds between the timer's polls.
    static constexpr int kPollMs = 20;

private:
    CCalcMessageBox box_;
    AbortWatcher watcher_;
    QTimer* timer_;
};
