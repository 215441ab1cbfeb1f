#pragma once
// The check points of a long run. A driver without windows takes a
// RunControl (null: the run goes to its end unwatched) and asks KeepRunning
// between its units of work (a slice, a scan point, a configuration, an
// image, an angle); false ends the run there, and the driver keeps what is
// whole. Show, SetPos (or SetFraction) and Close drive the run's progress
// dialog (positions 0..200, done * 200 / total). Everything is called on the calling thread,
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
    // The bar at the fraction `done` (0..1) of the caller's work: a control
    // that shows the bar takes its position (FractionPosition); a part of a
    // run passes the fraction on over its share of the run, so that each of
    // the run's positions stands for the same share of the part's work,
    // however few positions the part has.
    virtual void SetFraction(double done);
    virtual void Close() {}
};

// The fraction `done` of `positions` positions: positions * done, rounded
// down (a fraction that is a whole position within rounding counts as that
// position); `done` outside 0..1 (or NaN) held to it.
inline int FractionOf(double done, int positions)
{
    if (!(done > 0.0) || positions <= 0)
        return 0;
    if (done >= 1.0)
        return positions;
    const int p = static_cast<int>(done * positions + 1e-9);
    return p < positions ? p : positions;
}

// The position (0..200) of the fraction `done` of a run's work.
inline int FractionPosition(double done) { return FractionOf(done, 200); }

inline void RunControl::SetFraction(double done) { SetPos(FractionPosition(done)); }

// KeepRunning of a control that may be null.
inline bool RunGoesOn(RunControl* control) { return !control || control->KeepRunning(); }

// The position of `done` of `total` units: done * 200 / total (0 for no total).
inline int RunPosition(long long done, long long total)
{
    return total > 0 ? static_cast<int>(done * 200 / total) : 0;
}

// One part of a run: units [first, first + units) of the run's `total`,
// given to a step that has a control of its own. The step's positions
// 0..200 become the run's positions over its part, so that the run's bar
// moves while the step goes; its check points are the run's. A null run
// control gives a part that asks nothing and shows nothing.
class RunPart : public RunControl {
public:
    RunPart(RunControl* run, long long first, long long units, long long total)
        : run_(run), first_(first), units_(units), total_(total)
    {
    }
    bool KeepRunning() override { return RunGoesOn(run_); }
    const std::atomic<int>* RunFlag() const override { return run_ ? run_->RunFlag() : nullptr; }
    // The run's progress dialog shows already.
    void Show(const std::string& /*text*/) override {}
    void SetPos(int pos) override
    {
        if (!run_ || total_ <= 0)
            return;
        const long long p = pos < 0 ? 0 : (pos > 200 ? 200 : pos);
        run_->SetPos(RunPosition(first_ * 200 + units_ * p, total_ * 200));
    }
    void SetFraction(double done) override
    {
        if (!run_ || total_ <= 0)
            return;
        const double f = done > 0.0 ? (done < 1.0 ? done : 1.0) : 0.0;
        const double first = static_cast<double>(first_), units = static_cast<double>(units_);
        run_->SetFraction((first + units * f) / static_cast<double>(total_));
    }
    // The run's dialog stays for the rest of the run.
    void Close() override {}

private:
    RunControl* run_;
    long long first_, units_, total_;
};

// The control of a step that must know whether it was stopped: everything
// goes to `run` (may be null: nothing is asked, nothing shown), and a false
// KeepRunning is remembered.
class RunStopSeen : public RunControl {
public:
    explicit RunStopSeen(RunControl* run) : run_(run) {}
    bool KeepRunning() override
    {
        if (!stopped_ && !RunGoesOn(run_))
            stopped_ = true;
        return !stopped_;
    }
    const std::atomic<int>* RunFlag() const override { return run_ ? run_->RunFlag() : nullptr; }
    void Show(const std::string& text) override
    {
        if (run_)
            run_->Show(text);
    }
    void SetPos(int pos) override
    {
        if (run_)
            run_->SetPos(pos);
    }
    void SetFraction(double done) override
    {
        if (run_)
            run_->SetFraction(done);
    }
    void Close() override
    {
        if (run_)
            run_->Close();
    }
    // A check point said to stop.
    bool Stopped() const { return stopped_; }

private:
    RunControl* run_;
    bool stopped_ = false;
};
