/*
 * Implements the view's 3x3 arithmetic on row-major arrays. CellMatrix feeds Frac_To_Cart,
 * Mat3_Mul is Mat3_Mul_Rows with its operands swapped, and Mat3_Inverse builds cofactors from Det2
 * after checking Det3.
 */
#include "havrel/viewer3d/view_geometry.h"

#include <cmath>

namespace view3d {

Mat3 CellMatrix(const ViewCell& cell)
{
    const double ca = std::cos(cell.alpha), cb = std::cos(cell.beta), cg = std::cos(cell.gamma);
    const double sg = std::sin(cell.gamma);
    // With sin² gamma equal to 1 − cos² gamma, this is 1 − cos² alpha − cos² beta − cos² gamma + 2
    // cos alpha cos beta cos gamma. For a cubic cell it is 1, and the last entry is then c.
    const double radicand = sg * sg - cb * cb - ca * ca + 2.0 * ca * cb * cg;
    if (std::fabs(sg) < 1e-12 || radicand < 0.0)
        return {cell.a, 0.0, 0.0, 0.0, cell.b, 0.0, 0.0, 0.0, cell.c};
    return {cell.a,
            cell.b * cg,
            cell.c * cb,
            0.0,
            cell.b * sg,
            cell.c * (ca - cb * cg) / sg,
            0.0,
            0.0,
            cell.c * std::sqrt(radicand) / sg};
}

Mat3 Tilt_Matrix(double phiDeg, double thetaDeg)
{
    const double phi = phiDeg * kDegToRad, theta = thetaDeg * kDegToRad;
    const double c1 = std::cos(phi), s1 = std::sin(phi), c2 = std::cos(theta), s2 = std::sin(theta);
    // With theta 0, this reduces to the identity: the first entry is c1² + s1² = 1, and the
    // off-diagonal terms s1 c1 − s1 c1 cancel.
    return {c1 * c1 * c2 + s1 * s1, s1 * c1 * c2 - s1 * c1, c1 * s2,  //
            s1 * c1 * c2 - s1 * c1, s1 * s1 * c2 + c1 * c1, s1 * s2,  //
            -c1 * s2,               -s1 * s2,               c2};
}

void Mat3_Mul_Rows(const Mat3& first, const Mat3& second, Mat3& out)
{
    // Building into a temporary keeps the product correct when out is the same object as first or
    // second.
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i * 3 + j] = first[i * 3] * second[j] + first[i * 3 + 1] * second[3 + j] + first[i * 3 + 2] * second[6 + j];
    out = r;
}

void Mat3_Mul(const Mat3& first, const Mat3& second, Mat3& out) { Mat3_Mul_Rows(second, first, out); }

Vec3 Mat3_Apply(const Mat3& m, const Vec3& v)
{
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

double Det2(double a, double b, double c, double d) { return a * d - b * c; }

double Det3(const Mat3& m)
{
    return m[0] * m[4] * m[8] + m[1] * m[5] * m[6] + m[2] * m[3] * m[7] - m[2] * m[4] * m[6] - m[1] * m[3] * m[8] -
           m[0] * m[5] * m[7];
}

bool Mat3_Inverse(const Mat3& m, Mat3& out)
{
    const double det = Det3(m);
    // Below this determinant, out is filled with ones rather than left unchanged.
    if (std::fabs(det) < 1e-7) {
        out.fill(1.0);
        return false;
    }
    Mat3 r;
    // Each entry is a cofactor of the transposed position divided by det, so r is the adjugate
    // over the determinant.
    r[0] = Det2(m[4], m[5], m[7], m[8]) / det;
    r[1] = -Det2(m[1], m[2], m[7], m[8]) / det;
    r[2] = Det2(m[1], m[2], m[4], m[5]) / det;
    r[3] = -Det2(m[3], m[5], m[6], m[8]) / det;
    r[4] = Det2(m[0], m[2], m[6], m[8]) / det;
    r[5] = -Det2(m[0], m[2], m[3], m[5]) / det;
    r[6] = Det2(m[3], m[4], m[6], m[7]) / det;
    r[7] = -Det2(m[0], m[1], m[6], m[7]) / det;
    r[8] = Det2(m[0], m[1], m[3], m[4]) / det;
    out = r;
    return true;
}

void Turn_Matrix_Rows(Mat3& m, double angleDeg)
{
    const double r = angleDeg * kViewPi / 180.0;
    const double c = std::cos(r), s = std::sin(r);
    for (int j = 0; j < 3; ++j) {
        const double r1 = m[j], r2 = m[3 + j];
        // Each column of rows 0 and 1 is rotated, and row 2 is left as is. At 90 degrees, row 0
        // becomes minus the old row 1, and row 1 becomes the old row 0.
        m[j] = c * r1 - s * r2;
        m[3 + j] = s * r1 + c * r2;
    }
}

double Vector_Dot(const Vec3& p, const Vec3& q) { return p[0] * q[0] + p[1] * q[1] + p[2] * q[2]; }
double Vector_Length(const Vec3& p) { return std::sqrt(Vector_Dot(p, p)); }
double Vector_Cosine(const Vec3& p, const Vec3& q) { return Vector_Dot(p, q) / (Vector_Length(p) * Vector_Length(q)); }

Vec3 Frac_To_Cart(const ViewCell& cell, double x, double y, double z, const Vec3& origin)
{
    // The origin is subtracted in fractional coordinates, before the cell matrix is applied.
    return Mat3_Apply(CellMatrix(cell), {x - origin[0], y - origin[1], z - origin[2]});
}

int Round_Half_Away(double v)
{
    // The cast truncates, so adding 0.5 to |v| rounds: 2.4 gives 2, and −2.5 gives 3, negated to
    // −3.
    const int n = static_cast<int>(std::fabs(v) + 0.5);
    return v < 0.0 ? -n : n;
}

double Round_To_Decimals(double v, int n)
{
    // The scale 10^n is truncated to an integer. For v −0.125 and n 2, −12.5 − 0.5 gives −13,
    // which returns −0.13.
    const double p = static_cast<double>(static_cast<long long>(std::pow(10.0, n)));
    if (v >= 0.0)
        return static_cast<double>(static_cast<long long>(v * p + 0.5)) / p;
    return static_cast<double>(static_cast<long long>(v * p - 0.5)) / p;
}

} // namespace view3d
