#pragma once
// The operator strings of the space-group files ("x", "1/2-y", "x-y",
// "2/3+z" ...) and the wrapping of a coordinate into the unit cell, used by
// the symmetry expansion of the crystal model.

#include <string_view>

// Brings v into the cell [0, 1) whatever the number of periods it lies away
// (2.1 becomes 0.1, -1.3 becomes 0.7); a value above 0.99999 becomes 0.
// A value that is not finite is left as it is.
void WrapIntoCell(double& v);

// Sets `out` to the value of the operator string `op` at (x, y, z), wrapped
// into the cell, and returns true. A string that is not one of the 34
// operators is refused: false, and `out` is left as it was (the caller must
// not use it).
bool ApplySymmetryOperator(double x, double y, double z, double& out, std::string_view op);

// One operator string resolved once: its constant and the coefficients of
// x, y and z. Evaluate gives what ApplySymmetryOperator gives.
struct SymmetryTerm {
    double offset = 0.0, sx = 0.0, sy = 0.0, sz = 0.0;
    double Evaluate(double x, double y, double z) const;
};
// The term of `op`; false for a string that is not one of the 34 operators.
bool FindSymmetryTerm(std::string_view op, SymmetryTerm& term);

// The duplicate rule of IsNewPosition for two positions: within 0.001 in
// all three coordinates, across the cell edge.
bool IsSamePosition(double x1, double y1, double z1, double x2, double y2, double z2);

// Whether the candidate at index n is new among the kept positions 0 .. n-1:
// a duplicate lies within 0.001 of one of them in all three coordinates,
// counted across the cell edge (0.0005 and 0.9996 are 0.0009 apart). Index 0
// is always new.
bool IsNewPosition(int n, const double xs[], const double ys[], const double zs[]);
