#pragma once
// The abort watcher of long runs (the STEM runs and the New Cluster image
// series). The starter sets the run flag to 1 and starts the watcher; the
// run's loops poll the flag at their check points and stop when it is 0;
// when the run ends, aborted or not, the starter ends the watcher, which
// closes its box and sets the flag to 0.
//
// The application's abort mode chooses how the user stops a run:
//   0 "Not use"         nothing watches; the run cannot be stopped;
//   1 "Shift key catch" holding Shift clears the flag;
//   2 "Message Box"     the box "Cancle Button to abort calculation",
//                       captioned "Calculating image(s)", with OK and
//                       Cancel; either answer (or closing it) clears the flag.
//
// Threads: the watcher has no thread of its own. It lives on the
// user-interface thread, which shows the box without blocking (a box that
// is not modal) and polls it and the key state (Poll): at the run's check
// points and from a timer while the run lets events through. No thread ever
// waits for a box, so a run that waits for its worker threads cannot lock
// up with a box that another thread is showing. Worker threads only read
// the flag (an atomic int). No Qt.
#include <atomic>
#include <functional>
#include <string>

inline constexpr const char* kCalcBoxText = "Cancle Button to abort calculation";
inline constexpr const char* kCalcBoxCaption = "Calculating image(s)";

// The box of mode 2, shown and closed by the user-interface thread.
class CalcBox {
public:
    virtual ~CalcBox() = default;
    // Shows the box with OK and Cancel without waiting for an answer.
    // False when it cannot be shown.
    virtual bool Open(const std::string& text, const std::string& caption) = 0;
    // True once the user answered it (OK, Cancel) or closed it.
    virtual bool Answered() const = 0;
    // Closes the box by the object (not counted as an answer).
    virtual void Close() = 0;
};

class AbortWatcher {
public:
    // `runFlag` the main view's flag, `shiftHeld` the key state, `box` the
    // box of mode 2 (may be null: mode 2 then cannot stop the run).
    AbortWatcher(std::atomic<int>& runFlag, std::function<bool()> shiftHeld, CalcBox* box);
    ~AbortWatcher();

    // Sets the run flag to 1 and starts watching in `mode` (an earlier
    // watch is ended first, its box closed). With `boxAtFirstCheckPoint`
    // the box of mode 2 shows at the run's first Poll, that is when it
    // computes: a run refused before that never shows it.
    void Start(int mode, bool boxAtFirstCheckPoint = false);
    // The run's check point: shows a box still to be shown, then looks.
    // True while the run may go on.
    bool Poll();
    // One look at the key or the box: clears the flag when the user asked
    // to stop. True while the run may go on.
    bool Look();
    // The run has ended: the box is closed, the flag set to 0, watching ends.
    void End();

    bool Watching() const { return watching_; }
    int Mode() const { return mode_; }

private:
    std::atomic<int>& flag_;
    std::function<bool()> shiftHeld_;
    CalcBox* box_;
    int mode_ = 0;
    bool watching_ = false;
    bool boxOpen_ = false;
    bool boxPending_ = false;
};
