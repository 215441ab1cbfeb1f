#pragma once
// A small lattice-geometry object: takes a unit cell, derives its reciprocal
// metric, gives d-spacings, reduces a triple of direction or reflection
// indices to small integers, and holds a 3 x 3 orientation matrix with its
// inverse. The zone-axis set-up makes one as a local object; the supercell
// export maps Cartesian vectors back into the cell's frame with it.

class CCrystal {
public:
    // Degrees to radians: 3.1415926535 / 180, the program's pi.
    static constexpr double kDegree = 0.017453292519444445;

    virtual ~CCrystal() = default;

    // Stores the cell (angles in degrees) and computes every derived member.
    void SetCell(double a, double b, double c, double alpha, double beta, double gamma);
    // V / sqrt(S11 h^2 + S22 k^2 + S33 l^2 + 2 (S12 h k + S23 k l + S31 l h)), angstrom.
    double DSpacing(double h, double k, double l) const;

    // The largest |component|; all three below 1e-12: "All zero!" and 1.0.
    static double MaxAbsComponent(double x, double y, double z);
    // The smallest |component| of those not below 1e-12; all below: "All zero!" and 1.0.
    static double MinAbsComponent(double x, double y, double z);
    // Replaces the triple by a small integer triple in the same direction.
    // Returns the number of common divisors tried: at most
    // kMaxReductionTrials, after which no common divisor is taken (a triple
    // of indices near 2^31 would otherwise try hundreds of millions).
    static int ReduceIndices(double& u, double& v, double& w);
    static constexpr int kMaxReductionTrials = 100000;

    static double Det2(double p, double q, double r, double s) { return p * s - q * r; }
    static double Det3(double m11, double m12, double m13, double m21, double m22, double m23, double m31,
                       double m32, double m33);

    // Stores M (by rows) and its inverse; 0 (and a zero inverse) when
    // |det M| < 1e-5, else 1.
    int SetOrientation(double m11, double m12, double m13, double m21, double m22, double m23, double m31,
                       double m32, double m33);
    // (X, Y, Z) = inverse of M times (x, y, z).
    void ApplyInverseOrientation(double x, double y, double z, double& X, double& Y, double& Z) const;

    // The cell: edges in angstrom, angles in degrees.
    double a = 0.0, b = 0.0, c = 0.0;
    double alpha = 0.0, beta = 0.0, gamma = 0.0;
    // Cosines, sines and squares kept for the formulas.
    double cosAlpha = 0.0, cosBeta = 0.0, cosGamma = 0.0;
    double sinAlpha = 0.0, sinBeta = 0.0, sinGamma = 0.0;
    double a2 = 0.0, b2 = 0.0, c2 = 0.0;
    // Reciprocal metric tensor times V^2.
    double S11 = 0.0, S22 = 0.0, S33 = 0.0, S12 = 0.0, S23 = 0.0, S31 = 0.0;
    // Cell volume (cubic angstrom).
    double V = 0.0;
    // Reciprocal lengths a* = 1/d(100), b*, c* and cosines of the reciprocal angles.
    double aStar = 0.0, bStar = 0.0, cStar = 0.0;
    double cosAlphaStar = 0.0, cosBetaStar = 0.0, cosGammaStar = 0.0;
    // Orientation matrix and its inverse, by rows.
    double M[3][3] = {};
    double Minv[3][3] = {};
};
