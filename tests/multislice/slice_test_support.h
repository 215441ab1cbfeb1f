/*
 * Shared helpers for the multislice tests. A gtest fixture gives each test one emulated device and
 * registers its application object for the life of the test. A builder makes a specimen with
 * allocated, zeroed grids, and a record sink keeps every per-slice copy for later checks. Two
 * solvers diagonalise a real symmetric matrix, Jacobi rotations for small ones and Householder
 * plus QL for large ones. `SolveBloch` picks between them, and `BlochSolution` turns the
 * eigenpairs into closed-form beam intensities at any depth.
 */
#pragma once
// Shared pieces of the crystal-road tests: an application object with one
// emulated device, a hand-made specimen record and a record sink that keeps
// every per-slice copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "havrel/core/havrel_app.h"
#include "havrel/multislice/cluster_specimen.h"
#include "havrel/multislice/crystal_grating.h"
#include "havrel/multislice/crystal_multislice.h"
#include "tests/gpu/runtime/emulated_devices.h"

namespace slice_test {

// Each test gets a fresh device table and a registered application, both undone in the destructor.
class DeviceTest : public ::testing::Test {
protected:
    // The table for one device is built before the application is registered, and the destructor
    // reverses this: it unregisters first, then releases the table.
    DeviceTest()
    {
        BuildGpuDeviceTable(app, 1);
        SetHavrelApp(&app);
    }
    ~DeviceTest() override
    {
        SetHavrelApp(nullptr);
        ReleaseGpuDeviceTable(app);
    }
    // `devices` is declared before `app`, so it is constructed before `app` and destroyed after
    // it, outliving the table built on `app`.
    orvane_test::EmulatedDevices devices{1};
    CHavrelApp app;
};

// A specimen of nx x ny with base reflections g1, g2 (1/A), cos gamma*,
// wavelength and sigma; the grids allocated and zero; cellVolume chosen so
// that the grating's scale is sigma dz (a potential of V volts is written
// as V into gratingRe).
inline ClusterSpecimen Specimen(int nx, int ny, double g1, double g2, double cosGamma, double lambda, double sigma,
                                double dz)
{
    ClusterSpecimen s;
    s.nx = nx;
    s.ny = ny;
    s.g1.length = g1;
    s.g2.length = g2;
    s.cosGammaStar = cosGamma;
    // The sine follows from the cosine, so `cosGamma` must lie in [-1, 1] or the square root gives
    // NaN.
    s.sinGammaStar = std::sqrt(1.0 - cosGamma * cosGamma);
    s.lambda = lambda;
    s.sigma = sigma;
    s.dz = dz;
    s.cellVolume = 47.87774;
    // A failed allocation fails the test but still returns the specimen, with its grids left as
    // the allocator left them.
    EXPECT_TRUE(s.AllocateCrystalGrids());
    return s;
}

inline CrystalSliceLoop Loop(const ClusterSpecimen& s, int n) { return CrystalLoopOf(s, n); }

// Keeps every copy.
class KeepAll : public SliceRecordSink {
public:
    // Holds `count` records of `grid` floats each, separately for the real and imaginary parts,
    // all starting at zero.
    KeepAll(std::size_t grid, int count) : re(count, std::vector<float>(grid)), im(count, std::vector<float>(grid)) {}
    // An index of `count` or more yields nullptr, which tells the caller there is no record to
    // fill.
    float* RecordRe(int i) override { return i < static_cast<int>(re.size()) ? re[i].data() : nullptr; }
    float* RecordIm(int i) override { return i < static_cast<int>(im.size()) ? im[i].data() : nullptr; }
    // `done` stays -1 until the producer reports how many records it finished.
    void RecordsDone(int c) override { done = c; }
    double Intensity(int i, std::size_t p) const
    {
        return double(re[i][p]) * re[i][p] + double(im[i][p]) * im[i][p];
    }
    std::vector<std::vector<float>> re, im;
    int done = -1;
};

// Sums |psi|^2 over all pixels in double, iterating over the length of `re`, so `im` must be at
// least that long.
inline double Total(const std::vector<float>& re, const std::vector<float>& im)
{
    double s = 0.0;
    for (std::size_t i = 0; i < re.size(); ++i)
        s += double(re[i]) * re[i] + double(im[i]) * im[i];
    return s;
}

// Eigen-decomposition of a real symmetric matrix (row-major n x n) by cyclic
// Jacobi rotations in double precision: values, and vectors as columns.
inline void JacobiEigen(std::vector<double> a, int n, std::vector<double>& values, std::vector<double>& vectors)
{
    // `vectors` starts as the identity, and every rotation is also applied to its columns, so
    // column j ends as the eigenvector of `values[j]`.
    vectors.assign(static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i)
        vectors[static_cast<std::size_t>(i) * n + i] = 1.0;
    // `a` is taken by value, so the rotations work on a private copy and the caller's matrix is
    // untouched.
    auto A = [&](int i, int j) -> double& { return a[static_cast<std::size_t>(i) * n + j]; };
    auto V = [&](int i, int j) -> double& { return vectors[static_cast<std::size_t>(i) * n + j]; };
    // Stops after at most 100 sweeps, or earlier once the squared off-diagonal sum falls below
    // 1e-30 of the squared diagonal sum; an all-zero matrix stops at once.
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0, diag = 0.0;
        for (int i = 0; i < n; ++i) {
            diag += A(i, i) * A(i, i);
            for (int j = i + 1; j < n; ++j)
                off += A(i, j) * A(i, j);
        }
        if (off <= 1e-30 * diag || off == 0.0)
            break;
        for (int p = 0; p < n; ++p)
            for (int q = p + 1; q < n; ++q) {
                const double apq = A(p, q);
                // A pair whose off-diagonal entry is already zero is skipped, which keeps `theta`
                // from dividing by zero.
                if (std::abs(apq) < 1e-300)
                    continue;
                const double theta = (A(q, q) - A(p, p)) / (2.0 * apq);
                // `t` is the smaller root of t^2 + 2 theta t - 1 = 0, so |t| <= 1. For equal
                // diagonal entries, theta = 0 gives t = 1 and c = s = 1/sqrt(2), a 45-degree
                // rotation.
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                // Columns p and q are rotated first, then rows p and q, which together form J^T A
                // J and zero A(p,q). The third loop accumulates V J.
                for (int k = 0; k < n; ++k) {
                    const double akp = A(k, p), akq = A(k, q);
                    A(k, p) = c * akp - s * akq;
                    A(k, q) = s * akp + c * akq;
                }
                for (int k = 0; k < n; ++k) {
                    const double apk = A(p, k), aqk = A(q, k);
                    A(p, k) = c * apk - s * aqk;
                    A(q, k) = s * apk + c * aqk;
                }
                for (int k = 0; k < n; ++k) {
                    const double vkp = V(k, p), vkq = V(k, q);
                    V(k, p) = c * vkp - s * vkq;
                    V(k, q) = s * vkp + c * vkq;
                }
            }
    }
    // The eigenvalues are read off the diagonal in no particular order.
    values.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        values[static_cast<std::size_t>(i)] = A(i, i);
}

// The same by Householder reduction to tridiagonal form and the implicit QL
// iteration (the classic tred2 / tql2 pair), O(n^3) with a small constant:
// for the matrices of hundreds of beams that Jacobi sweeps take too long on.
inline void SymmetricEigen(const std::vector<double>& a, int n, std::vector<double>& values,
                           std::vector<double>& vectors)
{
    // `Vs` aliases the output, so `a` is copied into `vectors` and reduced in place there, leaving
    // the input untouched.
    std::vector<double>& Vs = vectors;
    Vs = a;
    auto V = [&](int i, int j) -> double& { return Vs[static_cast<std::size_t>(i) * n + j]; };
    // `d` holds the diagonal and `e` the subdiagonal of the tridiagonal form as it is built.
    std::vector<double> d(static_cast<std::size_t>(n)), e(static_cast<std::size_t>(n));
    auto D = [&](int i) -> double& { return d[static_cast<std::size_t>(i)]; };
    auto E = [&](int i) -> double& { return e[static_cast<std::size_t>(i)]; };
    // Householder reduction.
    for (int j = 0; j < n; ++j)
        D(j) = V(n - 1, j);
    for (int i = n - 1; i > 0; --i) {
        double scale = 0.0, h = 0.0;
        for (int k = 0; k < i; ++k)
            scale += std::abs(D(k));
        // A zero scale means row i is already reduced, so no reflection is built and the row and
        // column are simply cleared.
        if (scale == 0.0) {
            E(i) = D(i - 1);
            for (int j = 0; j < i; ++j) {
                D(j) = V(i - 1, j);
                V(i, j) = 0.0;
                V(j, i) = 0.0;
            }
        } else {
            for (int k = 0; k < i; ++k) {
                D(k) /= scale;
                h += D(k) * D(k);
            }
            double f = D(i - 1);
            double g = std::sqrt(h);
            // `g` takes the sign opposite to `f`, so `f - g` adds magnitudes instead of cancelling
            // them.
            if (f > 0)
                g = -g;
            E(i) = scale * g;
            h -= f * g;
            D(i - 1) = f - g;
            for (int j = 0; j < i; ++j)
                E(j) = 0.0;
            for (int j = 0; j < i; ++j) {
                f = D(j);
                V(j, i) = f;
                g = E(j) + V(j, j) * f;
                for (int k = j + 1; k <= i - 1; ++k) {
                    g += V(k, j) * D(k);
                    E(k) += V(k, j) * f;
                }
                E(j) = g;
            }
            f = 0.0;
            for (int j = 0; j < i; ++j) {
                E(j) /= h;
                f += E(j) * D(j);
            }
            const double hh = f / (h + h);
            for (int j = 0; j < i; ++j)
                E(j) -= hh * D(j);
            for (int j = 0; j < i; ++j) {
                f = D(j);
                g = E(j);
                for (int k = j; k <= i - 1; ++k)
                    V(k, j) -= (f * E(k) + g * D(k));
                D(j) = V(i - 1, j);
                V(i, j) = 0.0;
            }
        }
        // `D(i)` keeps `h` so the accumulation loop below can rebuild the reflection from it.
        D(i) = h;
    }
    // Multiplies the stored reflections back into `V`, which leaves the orthogonal matrix of the
    // reduction.
    for (int i = 0; i < n - 1; ++i) {
        V(n - 1, i) = V(i, i);
        V(i, i) = 1.0;
        const double h = D(i + 1);
        if (h != 0.0) {
            for (int k = 0; k <= i; ++k)
                D(k) = V(k, i + 1) / h;
            for (int j = 0; j <= i; ++j) {
                double g = 0.0;
                for (int k = 0; k <= i; ++k)
                    g += V(k, i + 1) * V(k, j);
                for (int k = 0; k <= i; ++k)
                    V(k, j) -= g * D(k);
            }
        }
        for (int k = 0; k <= i; ++k)
            V(k, i + 1) = 0.0;
    }
    for (int j = 0; j < n; ++j) {
        D(j) = V(n - 1, j);
        V(n - 1, j) = 0.0;
    }
    V(n - 1, n - 1) = 1.0;
    E(0) = 0.0;
    // Implicit QL.
    for (int i = 1; i < n; ++i)
        E(i - 1) = E(i);
    // The subdiagonal is shifted down so that E(i) couples D(i) and D(i+1). The last entry, set to
    // zero, also bounds the search for `m` at n-1.
    E(n - 1) = 0.0;
    double f = 0.0, tst1 = 0.0;
    // 2^-52 is the double-precision machine epsilon.
    const double eps = std::ldexp(1.0, -52);
    for (int l = 0; l < n; ++l) {
        tst1 = std::max(tst1, std::abs(D(l)) + std::abs(E(l)));
        int m = l;
        // `m` is the first index whose coupling is negligible against the running scale `tst1`,
        // which splits off an unreduced block from l to m.
        while (m < n && std::abs(E(m)) > eps * tst1)
            ++m;
        if (m > l) {
            do {
                double g = D(l);
                // The shift comes from the leading 2x2 block. `f` accumulates all shifts and is
                // added back to D(l) once the eigenvalue converges.
                double p = (D(l + 1) - g) / (2.0 * E(l));
                double r = std::hypot(p, 1.0);
                if (p < 0)
                    r = -r;
                D(l) = E(l) / (p + r);
                D(l + 1) = E(l) * (p + r);
                const double dl1 = D(l + 1);
                double h = g - D(l);
                for (int i = l + 2; i < n; ++i)
                    D(i) -= h;
                f += h;
                p = D(m);
                double c = 1.0, c2 = c, c3 = c;
                const double el1 = E(l + 1);
                double s = 0.0, s2 = 0.0;
                // Plane rotations chase the bulge from m-1 up to l, and each one is also applied
                // to the columns of `V`.
                for (int i = m - 1; i >= l; --i) {
                    c3 = c2;
                    c2 = c;
                    s2 = s;
                    g = c * E(i);
                    h = c * p;
                    r = std::hypot(p, E(i));
                    E(i + 1) = s * r;
                    s = E(i) / r;
                    c = p / r;
                    p = c * D(i) - s * g;
                    D(i + 1) = h + s * (c * g + s * D(i));
                    for (int k = 0; k < n; ++k) {
                        h = V(k, i + 1);
                        V(k, i + 1) = s * V(k, i) + c * h;
                        V(k, i) = c * V(k, i) - s * h;
                    }
                }
                p = -s * s2 * c3 * el1 * E(l) / dl1;
                E(l) = s * p;
                D(l) = c * p;
            } while (std::abs(E(l)) > eps * tst1);
        }
        D(l) += f;
        E(l) = 0.0;
    }
    // The eigenvalues are left unsorted, each paired with the column of `vectors` at the same
    // index.
    values = d;
}

// Bloch waves of dPsi/dz = i A Psi with A real symmetric, Psi(0) = e_start:
// |Psi_b(z)|^2 for every beam b.
struct BlochSolution {
    // Both arrays come from the solvers. `vectors` is row-major, with column j the eigenvector of
    // `values[j]`.
    std::vector<double> values, vectors;
    int n = 0;
    int start = 0;
    // Each beam's amplitude is the sum over j of V(b,j) V(start,j) exp(i values[j] z). Because V
    // is orthogonal, z = 0 gives intensity 1 at `start` and 0 elsewhere.
    std::vector<double> Intensities(double z) const
    {
        std::vector<double> out(static_cast<std::size_t>(n));
        for (int b = 0; b < n; ++b) {
            std::complex<double> psi = 0.0;
            for (int j = 0; j < n; ++j)
                psi += vectors[static_cast<std::size_t>(b) * n + j] * vectors[static_cast<std::size_t>(start) * n + j] *
                       std::exp(std::complex<double>(0.0, values[static_cast<std::size_t>(j)] * z));
            out[static_cast<std::size_t>(b)] = std::norm(psi);
        }
        return out;
    }
    // |Psi_b(z)|^2 of one beam.
    double Intensity(double z, int b) const
    {
        std::complex<double> psi = 0.0;
        for (int j = 0; j < n; ++j)
            psi += vectors[static_cast<std::size_t>(b) * n + j] * vectors[static_cast<std::size_t>(start) * n + j] *
                   std::exp(std::complex<double>(0.0, values[static_cast<std::size_t>(j)] * z));
        return std::norm(psi);
    }
};

// Up to 64 beams use Jacobi and 65 or more use the QL solver. `start` must be a beam index in [0,
// n).
inline BlochSolution SolveBloch(const std::vector<double>& a, int n, int start)
{
    BlochSolution s;
    s.n = n;
    s.start = start;
    if (n <= 64)
        JacobiEigen(a, n, s.values, s.vectors);
    else
        SymmetricEigen(a, n, s.values, s.vectors);
    return s;
}

} // namespace slice_test
