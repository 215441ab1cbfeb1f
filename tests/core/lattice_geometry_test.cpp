#include <array>
#include <cmath>
#include <gtest/gtest.h>

#include "havrel/core/lattice_geometry.h"
#include "recording_message_sink.h"

TEST(LatticeGeometry, ReduceIndicesGivesSmallIntegersInTheSameDirection)
{
    struct Case {
        std::array<double, 3> in, out;
    };
    const Case cases[] = {
        {{0.5, 0.5, 0}, {1, 1, 0}},   {{2, 4, 0}, {1, 2, 0}},     {{1, 1, 0}, {1, 1, 0}},
        {{1, 2, 3}, {1, 2, 3}},       {{0, 0, 1}, {0, 0, 1}},     {{1, 3, 0}, {1, 3, 0}},
        {{1, -1, 0}, {1, -1, 0}},     {{-2, 0, 6}, {-1, 0, 3}},   {{0, 2, -1}, {0, 2, -1}},
        {{0.2, 0.4, 0.6}, {1, 2, 3}}, {{-3, -3, -3}, {-1, -1, -1}}, {{1, -3, 0}, {1, -3, 0}},
    };
    for (const Case& c : cases) {
        double u = c.in[0], v = c.in[1], w = c.in[2];
        CCrystal::ReduceIndices(u, v, w);
        EXPECT_EQ((std::array<double, 3>{u, v, w}), c.out) << c.in[0] << " " << c.in[1] << " " << c.in[2];
    }
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());

    double u = 0, v = 0, w = 0;
    CCrystal::ReduceIndices(u, v, w);
    EXPECT_EQ((std::array<double, 3>{u, v, w}), (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(orvane_test::Messages().Texts(), (std::vector<std::string>{"All zero!", "All zero!"}));
}

// A zone axis read from the profile may hold indices near 2^31: the search
// for a common divisor starts near the smallest index and stops after a
// bounded number of trials, so the set-up returns at once.
TEST(LatticeGeometry, TheDivisorSearchOfHugeIndicesIsBounded)
{
    double u = 2147483000.0, v = -2147483629.0, w = 1999999999.0;
    EXPECT_LE(CCrystal::ReduceIndices(u, v, w), CCrystal::kMaxReductionTrials);
    // Still the same direction, to the three or four digits kept.
    EXPECT_NEAR(u / w, 2147483000.0 / 1999999999.0, 1e-3);
    EXPECT_NEAR(v / w, -2147483629.0 / 1999999999.0, 1e-3);

    // Small triples find their divisor in a few trials, as before.
    double a = 2, b = 4, c = 0;
    EXPECT_LE(CCrystal::ReduceIndices(a, b, c), 500);
    EXPECT_EQ((std::array<double, 3>{a, b, c}), (std::array<double, 3>{1, 2, 0}));
}

TEST(LatticeGeometry, DSpacingAgreesWithTheClosedForms)
{
    CCrystal cubic;
    cubic.SetCell(5.43, 5.43, 5.43, 90, 90, 90);
    EXPECT_NEAR(cubic.DSpacing(1, 1, 1), 5.43 / std::sqrt(3.0), 1e-9);
    EXPECT_NEAR(cubic.DSpacing(1, 1, 1), 3.13501, 5e-6);
    EXPECT_NEAR(cubic.DSpacing(2, 2, 0), 5.43 / std::sqrt(8.0), 1e-9);
    EXPECT_NEAR(cubic.V, 5.43 * 5.43 * 5.43, 1e-6);

    // Hexagonal: 1/d^2 = 4/3 (h^2 + h k + k^2)/a^2 + l^2/c^2; V = sqrt(3)/2 a^2 c.
    const double a = 3.21, c = 5.21;
    CCrystal hex;
    hex.SetCell(a, a, c, 90, 90, 120);
    for (auto [h, k, l] : {std::array<int, 3>{1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {2, -1, 3}}) {
        const double inv = 4.0 / 3.0 * (h * h + h * k + k * k) / (a * a) + l * l / (c * c);
        EXPECT_NEAR(hex.DSpacing(h, k, l), 1.0 / std::sqrt(inv), 1e-8) << h << k << l;
    }
    EXPECT_NEAR(hex.V, std::sqrt(3.0) / 2.0 * a * a * c, 1e-8);
    EXPECT_NEAR(hex.cosGammaStar, 0.5, 1e-9); // gamma* = 60 degrees

    // Monoclinic: d(001) = c sin(beta); a* = 1 / (a sin beta).
    CCrystal mono;
    mono.SetCell(5.0, 6.0, 7.0, 90, 110, 90);
    const double sb = std::sin(110.0 * 3.14159265358979 / 180.0);
    EXPECT_NEAR(mono.DSpacing(0, 0, 1), 7.0 * sb, 1e-8);
    EXPECT_NEAR(mono.aStar, 1.0 / (5.0 * sb), 1e-10);
    EXPECT_NEAR(mono.bStar, 1.0 / 6.0, 1e-10);
}

TEST(LatticeGeometry, OrientationInverse)
{
    CCrystal x;
    EXPECT_EQ(x.SetOrientation(1, 0, 0, 0, 1, 0, 0, 0, 1), 1);
    for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 3; ++s)
            EXPECT_EQ(x.Minv[r][s], r == s ? 1.0 : 0.0);

    // A rotation and scale: M * Minv is the identity.
    const double m[3][3] = {{0.0, -2.0, 0.0}, {1.5, 0.0, 0.3}, {0.2, 0.1, 1.0}};
    ASSERT_EQ(x.SetOrientation(m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]), 1);
    for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 3; ++s) {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += m[r][k] * x.Minv[k][s];
            EXPECT_NEAR(sum, r == s ? 1.0 : 0.0, 1e-12);
        }
    double X, Y, Z;
    const double v[3] = {0.7, -1.1, 2.0};
    x.ApplyInverseOrientation(m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
                              m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
                              m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2], X, Y, Z);
    EXPECT_NEAR(X, v[0], 1e-12);
    EXPECT_NEAR(Y, v[1], 1e-12);
    EXPECT_NEAR(Z, v[2], 1e-12);

    // Determinant 1e-6: singular for the program; zero inverse.
    EXPECT_EQ(x.SetOrientation(0.01, 0, 0, 0, 0.01, 0, 0, 0, 0.01), 0);
    for (const auto& row : x.Minv)
        for (double e : row)
            EXPECT_EQ(e, 0.0);
}
