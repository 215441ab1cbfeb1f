// The bar of a run driven through parts: a fraction of a part's work
// reaches the run's bar whole, so that each of the run's positions over the
// part stands for the same share of the part's work.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "havrel/core/run_control.h"

namespace {

// The run's dialog: every position it is given.
class Bar : public RunControl {
public:
    void SetPos(int pos) override { positions.push_back(pos); }
    std::vector<int> positions;
};

} // namespace

TEST(RunControl, AFractionIsItsShareOfThePositionsRoundedDown)
{
    struct Case {
        double done;
        int positions, expected;
    };
    const Case cases[] = {{0.0, 200, 0},     {1.0, 200, 200},  {0.5, 200, 100},  {0.004999, 200, 0},
                          {0.005, 200, 1},   {0.3, 10, 3},     {0.7, 10, 7},     {-0.2, 200, 0},
                          {1.5, 200, 200},   {0.999, 198, 197}, {0.25, 0, 0},    {1.0 / 3.0, 3, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(FractionOf(c.done, c.positions), c.expected) << c.done << " of " << c.positions;
    EXPECT_EQ(FractionPosition(0.5), 100);
    Bar bar;
    bar.SetFraction(0.25);
    EXPECT_EQ(bar.positions, std::vector<int>{50});
}

// A part that holds all but the first two positions of the run, its work
// done in 990 even steps: every position of its share comes, none goes
// back, and each stands for the same number of steps (990 / 198 = 5), as
// many as the part has positions or not.
TEST(RunControl, APartSpreadsItsWorkEvenlyOverItsShareOfTheRunsPositions)
{
    Bar run;
    RunPart part(&run, 2, 198, 200);
    RunStopSeen seen(&part);  // a step that forwards to the part
    constexpr int kSteps = 990;
    for (int k = 0; k <= kSteps; ++k)
        seen.SetFraction(static_cast<double>(k) / kSteps);
    ASSERT_FALSE(run.positions.empty());
    EXPECT_EQ(run.positions.front(), 2);
    EXPECT_EQ(run.positions.back(), 200);
    std::map<int, int> held;  // position -> steps that showed it
    for (std::size_t i = 0; i < run.positions.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(run.positions[i], run.positions[i - 1]) << i;
        }
        ++held[run.positions[i]];
    }
    for (int p = 2; p < 200; ++p)
        EXPECT_EQ(held[p], kSteps / 198) << p;
    // A part with no run shows nothing.
    RunPart alone(nullptr, 0, 1, 2);
    alone.SetFraction(0.5);
}
