#pragma once
// The abort watcher as the windows start it: the Qt-free AbortWatcher with
// the program's box (CCalcMessageBox), the injectable Shift-key state
// (key_state.h) and a timer on the user-interface thread that polls while
// the run lets events through. Runs also poll at their check points
// (KeepRunning). In the Shift mode a thread of its own reads the key state
// for the whole run, every kShiftPollMs, so that a press between two check
// points of a run that lets no events through is not missed; the run guard
// also stops the run on a Shift press among the events (LatchAbort). The
// watch is the run guard's abort watcher from Start to End.
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "havrel/core/abort_watcher.h"
#include "havrel/core/ui/calcmessagebox.h"

class QTimer;

class CAbortWatch : public QObject {
public:
    explicit CAbortWatch(std::atomic<int>& runFlag, QObject* parent = nullptr);
    ~CAbortWatch() override;

    // Sets the flag to 1 and watches in the abort mode `mode`; with
    // `boxAtFirstCheckPoint` the box shows at the run's first check point
    // (KeepRunning), not before: a run refused before it computes shows none.
    void Start(int mode, bool boxAtFirstCheckPoint = false);
    // The run's check point: polls the key or the box; true while it may go on.
    bool KeepRunning() { return watcher_.Poll(); }
    // The run has ended: the box closed, the flag 0, the timer stopped.
    void End();

    bool Watching() const { return watcher_.Watching(); }
    int Mode() const { return watcher_.Mode(); }
    CCalcMessageBox& Box() { return box_; }
    // The user asked to stop (a Shift press seen among the events): the
    // flag goes to 0 while the run is watched.
    void LatchAbort();

    // Milliseconds between the timer's polls.
    static constexpr int kPollMs = 20;
    // Milliseconds between two reads of the Shift key by the key thread.
    static constexpr int kShiftPollMs = 2;

private:
    void StartKeyThread();
    void StopKeyThread();

    std::atomic<int>& flag_;
    CCalcMessageBox box_;
    AbortWatcher watcher_;
    QTimer* timer_;
    std::thread keyThread_;
    std::mutex keyMutex_;
    std::condition_variable keyWake_;
    bool keyStop_ = false;
};
