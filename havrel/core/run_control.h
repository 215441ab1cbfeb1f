#pragma once
// The check points of a long run. A driver without windows takes a
// RunControl (null: the run goes to its end unwatched) and asks KeepRunning
// between its units of work (a slice, a scan point, a configuration, an
// image, an angle); false ends the run there, and the driver keeps what is
// whole. Show, SetPos and Close drive the run's progress dialog (positions
// 0..200, done * 200 / total). Everything is called on the calling thread,
// except RunFlag, which worker threads read. No Qt.
#include <atomic>
#include <string>

// The text of the progress dialog of a run that has none of its own.
inline constexpr const char* kCalcProgressText = "Calculation in process...";

class RunControl {
public:
    virtual ~RunControl() = default;
    // Asked at the run's check points: false ends the run.
    virtual bool KeepRunning() { return true; }
    // The flag worker threads read (null: they never stop early).
    virtual const std::atomic<int>* RunFlag() const { return nullptr; }
    virtual void Show(const std::string& /*text*/) {}
    virtual void SetPos(int /*pos*/) {}  // 0..200
    virtual void Close() {}
};

// KeepRunning of a control that may be null.
inline bool RunGoesOn(RunControl* control) { return !control || control->KeepRunning(); }

// The position of `done` of `total` units: done * 200 / total (0 for no total).
inline int RunPosition(long long done, long long total)
{
    return total > 0 ? static_cast<int>(done * 200 / total) : 0;
}
