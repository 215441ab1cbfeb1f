/*
 * Checks three helpers of the symmetry expansion: wrapping a fractional coordinate into [0, 1),
 * evaluating one operator string at a point, and testing a new image against the earlier ones for
 * duplicates.
 */
#include <gtest/gtest.h>

#include "havrel/core/space_group_ops.h"

TEST(SpaceGroupOps, WrapIntoCellBringsAnyValueIntoTheCell)
{
    // Values within about 1e-5 below 1 snap to 0, as 0.999995 does; -1e-17 must give 0, not a
    // value that rounds to 1; and -1.3 gives 0.7.
    const double cases[][2] = {{2.1, 0.1},       {-1.3, 0.7}, {1.5, 0.5},  {0.999995, 0.0}, {-0.25, 0.75},
                               {1.0, 0.0},       {0.5, 0.5},  {-2.0, 0.0}, {7.75, 0.75},    {-1e-17, 0.0},
                               {-0.000001, 0.0}, {0.0, 0.0}};
    for (const auto& c : cases) {
        double v = c[0];
        WrapIntoCell(v);
        EXPECT_NEAR(v, c[1], 1e-14) << c[0];
        EXPECT_GE(v, 0.0) << c[0];
        EXPECT_LT(v, 1.0) << c[0];
    }
}

TEST(SpaceGroupOps, OperatorStringsAndRefusedTokens)
{
    const double x = 0.1, y = 0.2, z = 0.3;
    const struct {
        const char* op;
        double value;
    } cases[] = {
        {"x", 0.1},           {"-x", 0.9},          {"1/2+y", 0.7},       {"1/4-z", 0.95},
        {"3/4+x", 0.85},      {"x-y", 0.9},         {"y-x", 0.1},         {"2/3+z", 2.0 / 3.0 + 0.3},
        {"5/6-z", 5.0 / 6.0 - 0.3}, {"1/6+z", 1.0 / 6.0 + 0.3},
    };
    for (const auto& c : cases) {
        double out = -7.0;
        // Results are wrapped: -x at 0.1 gives 0.9, and 1/4 - z gives -0.05, which becomes 0.95.
        EXPECT_TRUE(ApplySymmetryOperator(x, y, z, out, c.op)) << c.op;
        EXPECT_NEAR(out, c.value, 1e-15) << c.op;
    }
    // Not one of the operators (case matters): refused, the value untouched.
    for (const char* op : {"X", "1/2+w", "", "x+y", "1/3+x"}) {
        double out = -7.0;
        EXPECT_FALSE(ApplySymmetryOperator(x, y, z, out, op)) << op;
        EXPECT_EQ(out, -7.0) << op;
    }
}

TEST(SpaceGroupOps, DuplicatesLieWithinAThousandthAcrossTheCellEdge)
{
    const double xs[] = {0.0005, 0.5, 0.9996, 0.5004, 0.0005, 0.9980};
    const double ys[] = {0.1, 0.5, 0.1, 0.5, 0.9995, 0.1};
    const double zs[] = {0.2, 0.5, 0.2, 0.5009, 0.2, 0.2};
    // Each call compares slot i with the slots before it only.
    EXPECT_TRUE(IsNewPosition(0, xs, ys, zs));
    EXPECT_TRUE(IsNewPosition(1, xs, ys, zs));
    EXPECT_FALSE(IsNewPosition(2, xs, ys, zs)); // 0.0005 and 0.9996 are 0.0009 apart
    // (0.5004, 0.5, 0.5009) lies within 0.001 of slot 1 on every axis.
    EXPECT_FALSE(IsNewPosition(3, xs, ys, zs));
    EXPECT_TRUE(IsNewPosition(4, xs, ys, zs)); // y 0.9995 is 0.1005 from 0.1
    EXPECT_TRUE(IsNewPosition(5, xs, ys, zs)); // 0.0025 from 0.0005 across the edge
}
