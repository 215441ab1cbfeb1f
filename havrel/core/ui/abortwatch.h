#pragma once
// The abort watcher as the windows start it: the Qt-free AbortWatcher with
// the program's box (CCalcMessageBox), the injectable Shift-key state
// (key_state.h) and a timer on the user-interface thread that polls while
// the run lets events through. Runs also poll at their check points
// (KeepRunning). In the Shift mode a thread of its own reads the key state
// for the whole run, every kShiftPollMs, so that a press between two check
// points of a run that lets no events through is not missed; the run guard
// also stops the run on a Shift press among the events (LatchAbort).
//
// One run has one watch. The first watch started while no other is going
// is the run's watch: the run guard's abort watcher from Start to End. A
// watch started while the run's watch goes (a step of the run that would
// watch for itself: an image formed inside a series, say) joins it: it asks
// the run's watch at its check points and starts, re-arms, shows, closes
// and clears nothing of its own, whatever the abort mode. So the end of a
// step never ends the run it belongs to, and a stop the user asked for
// stays in force for the rest of the run.
#include <QObject>
#include <QPointer>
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
    // While the run's watch goes (another watch, started and not ended), this
    // one joins it instead and leaves the flag, the box and the key alone.
    void Start(int mode, bool boxAtFirstCheckPoint = false);
    // The run's check point: polls the key or the box; true while it may go on.
    bool KeepRunning();
    // The run has ended: the box closed, the flag 0, the timer stopped. A
    // watch that joined the run's watch only stops asking it.
    void End();

    // Between Start and End.
    bool Started() const { return started_; }
    // Started while the run's watch went: that watch serves this one.
    bool Joined() const { return joined_; }
    // The run's watch that serves this one (this one when it is the run's).
    CAbortWatch& RunWatch();
    const CAbortWatch& RunWatch() const;
    // The run flag of the run's watch.
    std::atomic<int>& Flag() { return RunWatch().flag_; }

    bool Watching() const;
    int Mode() const;
    // The box of the run's watch.
    CCalcMessageBox& Box() { return RunWatch().box_; }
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
    bool started_ = false;
    bool joined_ = false;
    // The run's watch this one joined (null once it has gone).
    QPointer<CAbortWatch> outer_;
};
