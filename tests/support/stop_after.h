#pragma once
// A run's control as a user who stops the run: it lets `k` check points
// pass and stops the run at the next one; it records every position the run
// gave and every check point asked. No Qt.
#include <vector>

#include "havrel/core/run_control.h"

namespace orvane_test {

class StopAfter : public RunControl {
public:
    explicit StopAfter(int k) : k_(k) {}
    bool KeepRunning() override
    {
        ++asked;
        return asked <= k_;
    }
    void SetPos(int pos) override { positions.push_back(pos); }
    int asked = 0;
    std::vector<int> positions;

private:
    int k_;
};

// A user who stops the run once it has done `units` of its `total` units
// of work: at the first check point that sees a position of at least
// RunPosition(units, total). A run of fewer than 200 units gives a new
// position for every unit it does, so the stop falls at the first check
// point after that unit, however many check points the run takes on the
// way. Records the check points asked, those asked after the stop, the bar
// at the stop, and the moves of the bar that no check point came before
// since the last move (a unit of work that went unwatched).
class StopAtWork : public RunControl {
public:
    StopAtWork(long long units, long long total) : target_(RunPosition(units, total)) {}
    bool KeepRunning() override
    {
        ++asked;
        askedSinceMove_ = true;
        if (stopped) {
            ++askedAfterStop;
            return false;
        }
        stopped = last_ >= target_;
        if (stopped)
            positionAtStop = last_;
        return !stopped;
    }
    void SetPos(int pos) override
    {
        if (last_ >= 0 && pos > last_ && !askedSinceMove_)
            ++unwatchedMoves;
        askedSinceMove_ = false;
        positions.push_back(pos);
        last_ = pos;
    }
    int asked = 0;
    int askedAfterStop = 0;
    int unwatchedMoves = 0;
    int positionAtStop = -1;  // the bar when the run was stopped
    bool stopped = false;
    std::vector<int> positions;

private:
    int target_;
    int last_ = -1;
    bool askedSinceMove_ = false;
};

} // namespace orvane_test
