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
