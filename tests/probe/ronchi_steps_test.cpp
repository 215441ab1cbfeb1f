// The step table of the Ronchigram aberration panel.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "havrel/core/text_format.h"
#include "havrel/probe/ronchi_steps.h"

namespace {

TEST(RonchiSteps, UpThenDownReturnsTheFormattedStartForEveryNameAndStep)
{
    // Nineteen rows are expected, and the names are checked at the end for uniqueness.
    ASSERT_EQ(kRonchiAberrationRowCount, 19);
    std::set<std::string> names;
    for (int r = 0; r < kRonchiAberrationRowCount; ++r) {
        const RonchiAberrationRow& row = kRonchiAberrationRows[r];
        names.insert(row.name);
        for (int size = 0; size < 3; ++size)
            for (double start : {0.0, 1.0, -2.5, 0.3, 0.07, 123.456, -0.05}) {
                const std::string formatted = StrPrintf(row.format, start);
                // Stepping up must change the text, and stepping down from it must reproduce the
                // formatted start exactly, for all three sizes and for negative and fractional
                // starts.
                const std::string up = StepRonchiAberration(row, formatted, size, true);
                EXPECT_NE(up, formatted) << row.name;
                EXPECT_EQ(StepRonchiAberration(row, up, size, false), formatted)
                    << row.name << " size " << size << " from " << formatted;
            }
    }
    EXPECT_EQ(names.size(), 19u);
    // These names are not in the table, so lookup returns null.
    EXPECT_EQ(FindRonchiAberration("T5(mm)"), nullptr);
    EXPECT_EQ(FindRonchiAberration("T7(dgr)"), nullptr);
}

TEST(RonchiSteps, MediumStepOfFourthOrderComa)
{
    const RonchiAberrationRow* b4 = FindRonchiAberration("B4(mm)");
    ASSERT_NE(b4, nullptr);
    EXPECT_EQ(b4->beamPanelField, 1286);
    // Size 1 on B4 steps by 0.1.
    EXPECT_EQ(StepRonchiAberration(*b4, "1.00", 1, true), "1.10");
    EXPECT_EQ(StepRonchiAberration(*b4, "1.10", 1, false), "1.00");
    // A text without a number counts as 0.
    EXPECT_EQ(StepRonchiAberration(*FindRonchiAberration("A2(A)"), "abc", 0, true), "100.000");
}

TEST(RonchiSteps, CsAndDefocusSteps)
{
    // Sizes 0 to 2 step Cs by 0.1, 0.01 and 0.001, and defocus by 500, 50 and 5; input without
    // decimals comes back in the step's format.
    EXPECT_EQ(StepRonchiCs("1.000", 0, true), "1.100");
    EXPECT_EQ(StepRonchiCs("1.000", 2, false), "0.999");
    EXPECT_EQ(StepRonchiDf("-500.0", 1, true), "-450.0");
    EXPECT_EQ(StepRonchiDf("-500", 0, false), "-1000.0");
    EXPECT_EQ(StepRonchiDf("-500", 2, true), "-495.0");
}

} // namespace
