#pragma once
// The small vector and matrix arithmetic of the 3-D crystal view: the cell
// matrix (fractional to Cartesian angstrom), the tilt matrix of a view
// orientation, 3x3 products, inverse and determinants, and the rounding
// helpers. Matrices are 3x3 doubles stored row by row. Angles that the user
// sees are in degrees; pi is taken as 3.1415926535 throughout.

#include <array>

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<double, 9>;

inline constexpr double kViewPi = 3.1415926535;
inline constexpr double kDegToRad = 0.017453292519444445;
inline constexpr double kRadToDeg = 57.29577951471995;

// Cell edges in angstrom and angles in radians.
struct ViewCell {
    double a = 10.0, b = 10.0, c = 10.0;
    double alpha = 1.57079632675, beta = 1.57079632675, gamma = 1.57079632675;
};

// The functions live in their own namespace: other subsystems have helpers
// of the same names.
namespace view3d {

// M: columns are the a, b, c vectors in a Cartesian frame with x along a and
// y in the a-b plane. A degenerate cell (sin gamma 0, or a negative volume
// radicand) gives the orthogonal matrix diag(a, b, c).
Mat3 CellMatrix(const ViewCell& cell);

// The rotation by theta about the in-plane axis (-sin phi, cos phi, 0);
// phi (azimuth) and theta (tilt) in degrees. Its third row is the crystal
// direction that points at the viewer.
Mat3 Tilt_Matrix(double phiDeg, double thetaDeg);

// out = second x first.
void Mat3_Mul(const Mat3& first, const Mat3& second, Mat3& out);
// out = first x second.
void Mat3_Mul_Rows(const Mat3& first, const Mat3& second, Mat3& out);
Vec3 Mat3_Apply(const Mat3& m, const Vec3& v);
double Det2(double a, double b, double c, double d);
double Det3(const Mat3& m);
// The inverse; with |det| < 1e-7 every entry of out is 1.0 and false.
bool Mat3_Inverse(const Mat3& m, Mat3& out);
// m := Rz(angle) m: the first two rows turned in plane (angle in degrees).
void Turn_Matrix_Rows(Mat3& m, double angleDeg);

double Vector_Dot(const Vec3& p, const Vec3& q);
double Vector_Length(const Vec3& p);
double Vector_Cosine(const Vec3& p, const Vec3& q);

// out = M (p - origin), angstrom.
Vec3 Frac_To_Cart(const ViewCell& cell, double x, double y, double z, const Vec3& origin);

// Nearest integer, halves away from zero.
int Round_Half_Away(double v);
// v rounded to n decimals, halves away from zero.
double Round_To_Decimals(double v, int n);

} // namespace view3d
