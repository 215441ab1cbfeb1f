#pragma once
// The progress position of a probe run: the fraction of the run's work done,
// counted in units the driver fixes before it starts (a slice built, a
// slice a probe passes, ...), as RunControl::SetPos positions 0..200. The
// position never goes back and is given only when it moves; Finish puts it
// at the end when the run has done all its work. No Qt.
#include <algorithm>

#include "havrel/core/run_control.h"

class RunMeter {
public:
    // The driver has put the position at 0 as it showed the progress (the
    // dialog may show another one before the run's first).
    RunMeter(RunControl* control, long long total) : control_(control), total_(std::max(total, 1LL)) {}
    void Add(long long units) { To(done_ + units); }
    void To(long long done)
    {
        done_ = std::clamp(done, done_, total_);
        const int pos = RunPosition(done_, total_);
        if (control_ && pos > last_) {
            last_ = pos;
            control_->SetPos(pos);
        }
    }
    void Finish() { To(total_); }
    long long Done() const { return done_; }
    long long Total() const { return total_; }

private:
    RunControl* control_;
    long long total_;
    long long done_ = 0;
    int last_ = 0;
};

// A step of a run that counts its own work in finer ticks (`total` of
// them): it takes `units` of the run's work from where the meter stands and
// moves the meter over them as its ticks are done.
class RunMeterTicks {
public:
    RunMeterTicks(RunMeter& meter, long long units, long long total) : RunMeterTicks(meter, meter.Done(), units, total)
    {
    }
    // The step's units begin at `base`.
    RunMeterTicks(RunMeter& meter, long long base, long long units, long long total)
        : meter_(meter), base_(base), units_(std::max(units, 0LL)), total_(std::max(total, 1LL))
    {
    }
    void Add(long long ticks) { To(done_ + ticks); }
    void To(long long done)
    {
        done_ = std::clamp(done, 0LL, total_);
        meter_.To(base_ + done_ * units_ / total_);
    }
    // The step is over (it may have taken fewer ticks than planned).
    void Finish() { meter_.To(base_ + units_); }
    long long Done() const { return done_; }

private:
    RunMeter& meter_;
    long long base_;
    long long units_;
    long long total_;
    long long done_ = 0;
};
