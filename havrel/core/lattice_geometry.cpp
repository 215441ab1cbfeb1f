/*
 * CCrystal keeps a unit cell together with every quantity derived from it. SetCell must run before
 * DSpacing, because DSpacing reads the volume and the S terms that SetCell fills in. ReduceIndices
 * scales a real triple up, rounds it, and searches downward for a near-common divisor, using the
 * two component helpers, which report an all-zero triple in a message box. SetOrientation stores a
 * matrix and its cofactor inverse, which ApplyInverseOrientation then applies to vectors.
 */
#include "havrel/core/lattice_geometry.h"

#include <cmath>

#include "havrel/core/message_sink.h"

void CCrystal::SetCell(double a_, double b_, double c_, double alpha_, double beta_, double gamma_)
{
    a = a_;
    b = b_;
    c = c_;
    alpha = alpha_;
    beta = beta_;
    gamma = gamma_;
    // The angles are kept in degrees, so each trigonometric call converts with kDegree first.
    cosAlpha = std::cos(alpha * kDegree);
    cosBeta = std::cos(beta * kDegree);
    cosGamma = std::cos(gamma * kDegree);
    sinAlpha = std::sin(alpha * kDegree);
    sinBeta = std::sin(beta * kDegree);
    sinGamma = std::sin(gamma * kDegree);
    a2 = a * a;
    b2 = b * b;
    c2 = c * c;
    S11 = b2 * c2 * sinAlpha * sinAlpha;
    S22 = a2 * c2 * sinBeta * sinBeta;
    S33 = a2 * b2 * sinGamma * sinGamma;
    S12 = a * b * c2 * (cosAlpha * cosBeta - cosGamma);
    S23 = a2 * b * c * (cosBeta * cosGamma - cosAlpha);
    S31 = a * b2 * c * (cosGamma * cosAlpha - cosBeta);
    // For a right-angled cell the root is of 1, so V = a b c.
    V = a * b * c *
        std::sqrt(1.0 - cosAlpha * cosAlpha - cosBeta * cosBeta - cosGamma * cosGamma +
                  2.0 * cosAlpha * cosBeta * cosGamma);
    // DSpacing reads V and the S terms, so these lines must come after them. Cubic a = b = c = 4
    // at 90 degrees: S11 = 256, S12 = 0, V = 64, d(100) = 64 / 16 = 4, so aStar = 0.25.
    aStar = 1.0 / DSpacing(1, 0, 0);
    bStar = 1.0 / DSpacing(0, 1, 0);
    cStar = 1.0 / DSpacing(0, 0, 1);
    const double V2 = V * V;
    // Each reciprocal cosine divides an off-diagonal S term by V^2 and the two reciprocal lengths
    // involved.
    cosAlphaStar = S23 / (V2 * bStar * cStar);
    cosBetaStar = S31 / (V2 * aStar * cStar);
    cosGammaStar = S12 / (V2 * aStar * bStar);
}

double CCrystal::DSpacing(double h, double k, double l) const
{
    return V / std::sqrt(S11 * h * h + S22 * k * k + S33 * l * l + 2.0 * (S12 * h * k + S23 * k * l + S31 * l * h));
}

double CCrystal::MaxAbsComponent(double x, double y, double z)
{
    const double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    // An all-zero triple still returns 1.0, so a caller that divides by the result gets a finite
    // value.
    if (ax < 1e-12 && ay < 1e-12 && az < 1e-12) {
        AfxMessageBox("All zero!");
        return 1.0;
    }
    return std::fmax(ax, std::fmax(ay, az));
}

double CCrystal::MinAbsComponent(double x, double y, double z)
{
    // A value of -1 marks that no component has been taken yet; components below 1e-12 are passed
    // over, so (0, 2, 3) gives 2, not 0.
    double m = -1.0;
    for (double v : {x, y, z}) {
        const double av = std::fabs(v);
        if (av >= 1e-12 && (m < 0.0 || av < m))
            m = av;
    }
    if (m < 0.0) {
        AfxMessageBox("All zero!");
        return 1.0;
    }
    return m;
}

namespace {

// Halves away from zero: value + 0.5 truncated when positive, value - 0.5 otherwise.
long long RoundHalfAway(double v) { return v > 0.0 ? static_cast<long long>(v + 0.5) : static_cast<long long>(v - 0.5); }

// Positive values gain 1, negative values lose 1 and 0 stays. With the truncating division below,
// this maps 99, 100 and 101 all to 1 for g = 100, matching the off-by-one tolerance of
// WithinOneOfMultiple.
long long AwayFromZero(long long v) { return v >= 1 ? v + 1 : (v < 0 ? v - 1 : 0); }

// This holds when v lies within one of a multiple of g on either side: v = 199, g = 100 gives r =
// 99 and g - r = 1, so it is true.
bool WithinOneOfMultiple(long long v, long long g)
{
    const long long r = v % g < 0 ? -(v % g) : v % g;
    return r < 2 || g - r < 2;
}

} // namespace

int CCrystal::ReduceIndices(double& u, double& v, double& w)
{
    double L = MaxAbsComponent(u, v, w);
    // Bring the largest component to at least 1000: three or four significant digits.
    // (A non-finite or huge triple is left as it is.)
    if (!(L < 1e15) || !std::isfinite(u) || !std::isfinite(v) || !std::isfinite(w))
        return 0;
    // For (1, 2, 3): L goes 3, 30, 300, 3000, leaving u, v, w at 1000, 2000, 3000.
    while (L < 1000.0) {
        u *= 10.0;
        v *= 10.0;
        w *= 10.0;
        L *= 10.0;
    }
    // After rounding, dividing by 10 drops the last digit: 1000, 2000, 3000 become 100, 200, 300.
    long long i = RoundHalfAway(u) / 10;
    long long j = RoundHalfAway(v) / 10;
    long long k = RoundHalfAway(w) / 10;
    // The search starts one above the smallest nonzero index, so that index itself, or one below a
    // multiple, can match. Here g starts at 101.
    long long g = static_cast<long long>(MinAbsComponent(static_cast<double>(i), static_cast<double>(j),
                                                         static_cast<double>(k))) +
                  1;
    int trials = 0;
    // The first g where all three indices sit within one of a multiple is kept. For the example,
    // 200 fails at 101 (r = 99) and g = 100 matches on the second trial. Running out leaves g at
    // 1.
    for (; g >= 2; --g) {
        if (trials == kMaxReductionTrials) {
            g = 1;
            break;
        }
        ++trials;
        if (WithinOneOfMultiple(i, g) && WithinOneOfMultiple(j, g) && WithinOneOfMultiple(k, g))
            break;
    }
    // This keeps the divisor at least 1 for the divisions below.
    if (g < 1)
        g = 1;
    i = AwayFromZero(i);
    j = AwayFromZero(j);
    k = AwayFromZero(k);
    // Integer division truncates: 101, 201, 301 divided by 100 give 1, 2, 3, and the method
    // returns 2 trials.
    u = static_cast<double>(i / g);
    v = static_cast<double>(j / g);
    w = static_cast<double>(k / g);
    return trials;
}

double CCrystal::Det3(double m11, double m12, double m13, double m21, double m22, double m23, double m31, double m32,
                      double m33)
{
    return m11 * Det2(m22, m23, m32, m33) - m12 * Det2(m21, m23, m31, m33) + m13 * Det2(m21, m22, m31, m32);
}

int CCrystal::SetOrientation(double m11, double m12, double m13, double m21, double m22, double m23, double m31,
                             double m32, double m33)
{
    const double m[3][3] = {{m11, m12, m13}, {m21, m22, m23}, {m31, m32, m33}};
    for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 3; ++s)
            M[r][s] = m[r][s];
    const double D = Det3(m11, m12, m13, m21, m22, m23, m31, m32, m33);
    // Below this determinant the matrix is treated as singular: the inverse is zeroed and the
    // caller gets 0.
    if (std::fabs(D) < 1e-5) {
        for (auto& row : Minv)
            for (double& x : row)
                x = 0.0;
        return 0;
    }
    // Cofactor C(r, s) = (-1)^(r+s) times the minor without row r and column s;
    // inverse (s, r) = C(r, s) / D.
    for (int r = 0; r < 3; ++r) {
        for (int s = 0; s < 3; ++s) {
            // r0 and r1 are the two rows other than r, in order: r = 0 gives 1, 2; r = 1 gives 0,
            // 2; r = 2 gives 0, 1. Columns follow the same rule.
            const int r0 = r == 0 ? 1 : 0, r1 = r == 2 ? 1 : 2;
            const int s0 = s == 0 ? 1 : 0, s1 = s == 2 ? 1 : 2;
            const double minor = Det2(M[r0][s0], M[r0][s1], M[r1][s0], M[r1][s1]);
            const double cofactor = ((r + s) % 2 == 0) ? minor : -minor;
            // The cofactor is stored transposed, so Minv is the adjugate divided by D.
            Minv[s][r] = cofactor / D;
        }
    }
    return 1;
}

void CCrystal::ApplyInverseOrientation(double x, double y, double z, double& X, double& Y, double& Z) const
{
    // Minv is applied row by row, so each output is one row of Minv dotted with (x, y, z).
    X = Minv[0][0] * x + Minv[0][1] * y + Minv[0][2] * z;
    Y = Minv[1][0] * x + Minv[1][1] * y + Minv[1][2] * z;
    Z = Minv[2][0] * x + Minv[2][1] * y + Minv[2][2] * z;
}
