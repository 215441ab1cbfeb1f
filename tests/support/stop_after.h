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

} // namespace orvane_test
