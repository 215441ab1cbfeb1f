/*
 * Turns space-group operator strings into a constant plus coefficients of x, y and z by exact
 * lookup in a fixed table, and evaluates them at a fractional position wrapped into [0, 1).
 * FindSymmetryTerm and SymmetryTerm::Evaluate split lookup from evaluation so a term can be
 * resolved once and reused; ApplySymmetryOperator does both in one call. IsSamePosition and
 * IsNewPosition then drop generated positions that coincide with kept ones on every axis, across
 * the cell edge.
 */
#include "havrel/core/space_group_ops.h"

#include <cmath>

void WrapIntoCell(double& v)
{
    // Subtracting floor would turn infinity into NaN, so non-finite values are returned unchanged.
    if (!std::isfinite(v))
        return;
    // Example: -1.3 - floor(-1.3) = -1.3 + 2 = 0.7.
    v -= std::floor(v);
    // A tiny negative value gives 1.0 after rounding; it belongs at 0 too.
    if (v > 0.99999)
        v = 0.0;
}

namespace {

struct Operator {
    std::string_view text;
    double offset;
    double sx, sy, sz; // coefficients of x, y, z
};

constexpr double kThird = 1.0 / 3.0, kTwoThirds = 2.0 / 3.0, kSixth = 1.0 / 6.0, kFiveSixths = 5.0 / 6.0;

// Strings are matched exactly and with case: "-x+1/2" is refused although it means the same as
// "1/2-x".
constexpr Operator kOperators[] = {
    {"x", 0.0, 1, 0, 0},          {"-x", 0.0, -1, 0, 0},        {"y", 0.0, 0, 1, 0},
    {"-y", 0.0, 0, -1, 0},        {"z", 0.0, 0, 0, 1},          {"-z", 0.0, 0, 0, -1},
    {"1/2+x", 0.5, 1, 0, 0},      {"1/2-x", 0.5, -1, 0, 0},     {"1/2+y", 0.5, 0, 1, 0},
    {"1/2-y", 0.5, 0, -1, 0},     {"1/2+z", 0.5, 0, 0, 1},      {"1/2-z", 0.5, 0, 0, -1},
    {"1/4+x", 0.25, 1, 0, 0},     {"1/4-x", 0.25, -1, 0, 0},    {"1/4+y", 0.25, 0, 1, 0},
    {"1/4-y", 0.25, 0, -1, 0},    {"1/4+z", 0.25, 0, 0, 1},     {"1/4-z", 0.25, 0, 0, -1},
    {"3/4+x", 0.75, 1, 0, 0},     {"3/4-x", 0.75, -1, 0, 0},    {"3/4+y", 0.75, 0, 1, 0},
    {"3/4-y", 0.75, 0, -1, 0},    {"3/4+z", 0.75, 0, 0, 1},     {"3/4-z", 0.75, 0, 0, -1},
    {"x-y", 0.0, 1, -1, 0},       {"y-x", 0.0, -1, 1, 0},       {"1/3+z", kThird, 0, 0, 1},
    {"1/3-z", kThird, 0, 0, -1},  {"2/3+z", kTwoThirds, 0, 0, 1}, {"2/3-z", kTwoThirds, 0, 0, -1},
    {"1/6+z", kSixth, 0, 0, 1},   {"1/6-z", kSixth, 0, 0, -1},  {"5/6+z", kFiveSixths, 0, 0, 1},
    {"5/6-z", kFiveSixths, 0, 0, -1},
};
static_assert(sizeof kOperators / sizeof kOperators[0] == 34);

} // namespace

bool FindSymmetryTerm(std::string_view op, SymmetryTerm& term)
{
    // Linear search; `term` is written only on a match.
    for (const Operator& o : kOperators)
        if (o.text == op) {
            term = SymmetryTerm{o.offset, o.sx, o.sy, o.sz};
            return true;
        }
    return false;
}

double SymmetryTerm::Evaluate(double x, double y, double z) const
{
    // Only one or two coefficients are non-zero; add just those, so that
    // "x" gives x exactly and "x-y" gives x - y.
    double v = offset;
    if (sx != 0.0)
        v += sx * x;
    if (sy != 0.0)
        v += sy * y;
    if (sz != 0.0)
        v += sz * z;
    // Example: "1/2-x" at x = 0.7 gives 0.5 - 0.7 = -0.2, wrapped to 0.8.
    WrapIntoCell(v);
    return v;
}

bool ApplySymmetryOperator(double x, double y, double z, double& out, std::string_view op)
{
    SymmetryTerm term;
    if (!FindSymmetryTerm(op, term))
        return false;
    out = term.Evaluate(x, y, z);
    return true;
}

namespace {

// Distance of two fractional coordinates along one axis, across the cell edge.
double PeriodicDistance(double u, double v)
{
    const double d = u - v;
    // Subtracting the nearest whole number leaves the shortest gap: 0.3 and 0.8 give d = -0.5,
    // round gives -1, distance 0.5.
    return std::fabs(d - std::round(d));
}

} // namespace

bool IsSamePosition(double x1, double y1, double z1, double x2, double y2, double z2)
{
    return PeriodicDistance(x1, x2) < 0.001 && PeriodicDistance(y1, y2) < 0.001 && PeriodicDistance(z1, z2) < 0.001;
}

bool IsNewPosition(int n, const double xs[], const double ys[], const double zs[])
{
    // The arrays must hold at least n + 1 entries; the first match with a kept position ends the
    // search.
    for (int i = 0; i < n; ++i)
        if (IsSamePosition(xs[n], ys[n], zs[n], xs[i], ys[i], zs[i]))
            return false;
    return true;
}
