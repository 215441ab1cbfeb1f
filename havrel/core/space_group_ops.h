#pragma once
// The operator strings of the space-group files ("x", "1/2-y", "x-y",
// "2/3+z" ...) and the wrapping of a coordinate into the unit cell, used by
// the symmetry expansion of the crystal model.

#include <string_view>

// One wrapping step: v < 0 gets 1 added; then v >= 1 gets 1 subtracted; then
// a v above 0.99999 becomes 0. A value moves by at most one period each way.
void WrapIntoCell(double& v);

// Sets `out` to the value of the operator string `op` at (x, y, z), wrapped
// into the cell, and returns true. A string that is not one of the 34
// operators is refused: false, and `out` is left as it was (the caller must
// not use it).
bool ApplySymmetryOperator(double x, double y, double z, double& out, std::string_view op);

// Whether the candidate at index n is new among the kept positions 0 .. n-1
// (a duplicate lies within 0.001 in all three coordinates of one of them;
// no periodic equivalence). Index 0 is always new.
bool IsNewPosition(int n, const double xs[], const double ys[], const double zs[]);
