// The 3-D view's rotation and cell matrices against rotation math written
// here independently (Rodrigues' formula, explicit products).
#include <gtest/gtest.h>

#include <cmath>

#include "havrel/viewer3d/view_geometry.h"

using namespace view3d;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Rodrigues: rotation by angle t (radians) about the unit axis k.
Mat3 Rodrigues(Vec3 k, double t)
{
    const double n = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
    for (double& e : k)
        e /= n;
    const double c = std::cos(t), s = std::sin(t), v = 1.0 - c;
    return {c + k[0] * k[0] * v,        k[0] * k[1] * v - k[2] * s, k[0] * k[2] * v + k[1] * s,
            k[1] * k[0] * v + k[2] * s, c + k[1] * k[1] * v,        k[1] * k[2] * v - k[0] * s,
            k[2] * k[0] * v - k[1] * s, k[2] * k[1] * v + k[0] * s, c + k[2] * k[2] * v};
}

Mat3 Product(const Mat3& p, const Mat3& q) // p q
{
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r[i * 3 + j] += p[i * 3 + k] * q[k * 3 + j];
    return r;
}

void ExpectNear(const Mat3& a, const Mat3& b, double tol)
{
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(a[i], b[i], tol) << "entry " << i;
}

void ExpectNear(const Vec3& a, const Vec3& b, double tol)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

} // namespace

TEST(ViewGeometry, TiltMatrixIsTheRotationAboutTheInPlaneAxis)
{
    const double cases[][2] = {{0, 0}, {0, 90}, {30, 45}, {225, 54.74}, {300, -20}, {-60, 170}, {90, 90}};
    for (const auto& c : cases) {
        const double phi = c[0] * kPi / 180.0, theta = c[1] * kPi / 180.0;
        ExpectNear(Tilt_Matrix(c[0], c[1]), Rodrigues({-std::sin(phi), std::cos(phi), 0.0}, theta), 1e-9);
    }
}

TEST(ViewGeometry, NinetyDegreeTiltMapsTheAxes)
{
    // Azimuth 0: the tilt axis is y; a 90 degree tilt brings +z to +x and
    // +x to -z, y stays.
    const Mat3 R = Tilt_Matrix(0.0, 90.0);
    ExpectNear(Mat3_Apply(R, {0, 0, 1}), {1, 0, 0}, 1e-9);
    ExpectNear(Mat3_Apply(R, {1, 0, 0}), {0, 0, -1}, 1e-9);
    ExpectNear(Mat3_Apply(R, {0, 1, 0}), {0, 1, 0}, 1e-9);
    // Azimuth 90: the axis is -x; +z goes to +y.
    ExpectNear(Mat3_Apply(Tilt_Matrix(90.0, 90.0), {0, 0, 1}), {0, 1, 0}, 1e-9);
    // The third row is the crystal direction that points at the viewer.
    const Mat3 V = Tilt_Matrix(30.0, 40.0);
    const double t = 40 * kPi / 180, p = 30 * kPi / 180;
    ExpectNear(Vec3{V[6], V[7], V[8]}, {-std::sin(t) * std::cos(p), -std::sin(t) * std::sin(p), std::cos(t)}, 1e-9);
}

TEST(ViewGeometry, CompositionAndRoundTrip)
{
    const Mat3 A = Tilt_Matrix(30.0, 20.0), B = Tilt_Matrix(110.0, 35.0);
    Mat3 ba, ab;
    Mat3_Mul(A, B, ba); // second x first
    Mat3_Mul_Rows(A, B, ab);
    ExpectNear(ba, Product(B, A), 1e-12);
    ExpectNear(ab, Product(A, B), 1e-12);
    // Two tilts about the same axis add up.
    Mat3 sum;
    Mat3_Mul(Tilt_Matrix(40.0, 25.0), Tilt_Matrix(40.0, 30.0), sum);
    ExpectNear(sum, Tilt_Matrix(40.0, 55.0), 1e-9);
    // Inverse of a rotation is its transpose; M M^-1 = 1 for a cell matrix.
    Mat3 inv;
    ASSERT_TRUE(Mat3_Inverse(B, inv));
    ExpectNear(inv, {B[0], B[3], B[6], B[1], B[4], B[7], B[2], B[5], B[8]}, 1e-12);
    EXPECT_NEAR(Det3(B), 1.0, 1e-12);
    const ViewCell mono{5.0, 7.0, 9.0, kPi / 2, 100.0 * kPi / 180, kPi / 2};
    const Mat3 M = CellMatrix(mono);
    ASSERT_TRUE(Mat3_Inverse(M, inv));
    ExpectNear(Product(M, inv), {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1e-12);
    // A singular matrix gives all ones and false.
    EXPECT_FALSE(Mat3_Inverse({1, 2, 3, 2, 4, 6, 0, 0, 1}, inv));
    ExpectNear(inv, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 0);
    // Turning the rows is Rz(angle) m.
    Mat3 turned = A;
    Turn_Matrix_Rows(turned, 30.0);
    ExpectNear(turned, Product(Rodrigues({0, 0, 1}, 30.0 * kPi / 180), A), 1e-9);
}

TEST(ViewGeometry, CellMatrixGivesTheCellVectors)
{
    // Hexagonal: a along x, b at 120 degrees in the plane, c along z.
    const ViewCell hex{3.0, 3.0, 5.0, kPi / 2, kPi / 2, 2 * kPi / 3};
    const Mat3 M = CellMatrix(hex);
    ExpectNear(Mat3_Apply(M, {1, 0, 0}), {3, 0, 0}, 1e-12);
    ExpectNear(Mat3_Apply(M, {0, 1, 0}), {-1.5, 3 * std::sqrt(3.0) / 2, 0}, 1e-12);
    ExpectNear(Mat3_Apply(M, {0, 0, 1}), {0, 0, 5}, 1e-12);
    // Triclinic: lengths, angles between the columns and the volume.
    const double al = 70 * kPi / 180, be = 80 * kPi / 180, ga = 100 * kPi / 180;
    const ViewCell tri{4.0, 5.0, 6.0, al, be, ga};
    const Mat3 T = CellMatrix(tri);
    const Vec3 a = Mat3_Apply(T, {1, 0, 0}), b = Mat3_Apply(T, {0, 1, 0}), c = Mat3_Apply(T, {0, 0, 1});
    EXPECT_NEAR(Vector_Length(b), 5.0, 1e-12);
    EXPECT_NEAR(Vector_Length(c), 6.0, 1e-12);
    EXPECT_NEAR(Vector_Cosine(b, c), std::cos(al), 1e-12);
    EXPECT_NEAR(Vector_Cosine(a, c), std::cos(be), 1e-12);
    EXPECT_NEAR(Vector_Cosine(a, b), std::cos(ga), 1e-12);
    const double ca = std::cos(al), cb = std::cos(be), cg = std::cos(ga);
    EXPECT_NEAR(Det3(T), 4 * 5 * 6 * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg), 1e-9);
    // Frac_To_Cart subtracts the origin first.
    ExpectNear(Frac_To_Cart(hex, 1.0, 0.5, 0.5, {0.5, 0.5, 0.5}), {1.5, 0, 0}, 1e-12);
}

TEST(ViewGeometry, Rounding)
{
    const struct {
        double v;
        int r;
    } halves[] = {{0.5, 1}, {-0.5, -1}, {1.49, 1}, {-1.5, -2}, {2.5, 3}, {-0.49, 0}};
    for (const auto& h : halves)
        EXPECT_EQ(Round_Half_Away(h.v), h.r) << h.v;
    EXPECT_DOUBLE_EQ(Round_To_Decimals(1.23456, 3), 1.235);
    EXPECT_DOUBLE_EQ(Round_To_Decimals(-1.23456, 2), -1.23);
    EXPECT_DOUBLE_EQ(Round_To_Decimals(-0.125, 2), -0.13);
}
