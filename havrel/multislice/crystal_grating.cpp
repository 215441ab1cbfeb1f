/*
 * Builds the crystal multislice grids of a cluster specimen record: the phase grating of the
 * projected potential held in gratingRe, the Fresnel propagator for a slice thickness dz, and the
 * beam-tilt phase ramp with its whole step counts. Both grating builders use the one factor from
 * PhaseGratingScale. BuildPhaseGrating overwrites the potential in place once and clears
 * rebuildGrating, while PhaseGratingOfPotential writes into the caller's arrays. The banded
 * builders go through ForGridBands, which gives a RunControl check point and a progress update for
 * each band of rows. BeamTiltSteps gives the integer ix and iy that BeamTiltPhaseRamp takes.
 */
#include "havrel/multislice/crystal_grating.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kPi = 3.1415926535;
}

float PhaseGratingScale(const ClusterSpecimen& s, double dz)
{
    return static_cast<float>(47.87774 * dz * s.sigma / s.cellVolume);
}

namespace {

// The grating values of the potential values [from, to).
void GratingValues(const float* potential, std::size_t from, std::size_t to, float scale, float* re, float* im)
{
    for (std::size_t i = from; i < to; ++i) {
        // The phase is read into a local before im and re are written, because BuildPhaseGrating
        // passes gratingRe both as the potential and as re.
        const float phase = scale * potential[i];
        im[i] = -std::sin(phase);
        re[i] = std::cos(phase);
    }
}

} // namespace

void BuildPhaseGrating(ClusterSpecimen& s, double dz)
{
    if (!s.rebuildGrating)
        return;
    const float scale = PhaseGratingScale(s, dz);
    // The smaller of the two sizes bounds the loop, so a size mismatch never writes past either
    // array.
    const std::size_t n = std::min(s.gratingRe.size(), s.gratingIm.size());
    GratingValues(s.gratingRe.data(), 0, n, scale, s.gratingRe.data(), s.gratingIm.data());
    // Clearing the flag keeps a later call from reading the grating as if it were a potential.
    s.rebuildGrating = 0;
}

bool ForGridBands(int rows, std::size_t rowLength, RunControl* control, const std::function<void(int, int)>& band)
{
    // Rows per band are kGridBandValues / rowLength, clamped to [1, rows]; rows of 1024 values
    // give 256 rows a band; with rows 0 the loop does not run and the call returns true.
    const int per = static_cast<int>(std::clamp<std::size_t>(kGridBandValues / std::max<std::size_t>(rowLength, 1), 1,
                                                             static_cast<std::size_t>(std::max(rows, 1))));
    for (int first = 0; first < rows; first += per) {
        if (!RunGoesOn(control))
            return false;
        const int last = std::min(rows, first + per);
        band(first, last);
        if (control)
            control->SetPos(RunPosition(last, rows));
    }
    return true;
}

bool PhaseGratingOfPotential(const ClusterSpecimen& s, double dz, float* re, float* im, RunControl* control)
{
    const float scale = PhaseGratingScale(s, dz);
    // n is bounded by all three sizes; a partial last row is covered through min(n, last * nx).
    const std::size_t n = std::min({s.gratingRe.size(), s.gratingIm.size(), s.GridSize()});
    const std::size_t nx = static_cast<std::size_t>(std::max(s.nx, 1));
    const float* potential = s.gratingRe.data();
    // The row count is the ceiling of n / nx.
    return ForGridBands(static_cast<int>((n + nx - 1) / nx), nx, control, [&](int first, int last) {
        GratingValues(potential, first * nx, std::min(n, last * nx), scale, re, im);
    });
}

double PropagatorBandLimit(const ClusterSpecimen& s)
{
    // Nyquist along each axis is n|g|/2, so dividing n|g| by 3 keeps two thirds of the smaller
    // one.
    return std::min(s.nx * s.g1.length / 3.0, s.ny * s.g2.length / 3.0);
}

bool BuildTiltedPropagator(ClusterSpecimen& s, double dz, RunControl* control)
{
    const std::size_t n = s.GridSize();
    // Arrays not sized to the grid leave the propagator untouched and report true.
    if (s.propRe.size() != n || s.propIm.size() != n)
        return true;
    const double g1 = s.g1.length, g2 = s.g2.length, cg = s.cosGammaStar, lambda = s.lambda;
    const std::size_t nx = static_cast<std::size_t>(std::max(s.nx, 0));
    // The untilted branch returns from inside, so the code below runs only with a nonzero tilt.
    if (s.crystalTiltDeg == 0.0) {
        const double kmax = PropagatorBandLimit(s);
        const double kmax2 = kmax * kmax;
        return ForGridBands(s.ny, nx, control, [&](int first, int last) {
            // Each band is zeroed first, so every pixel outside kmax stays 0.
            std::fill(s.propRe.begin() + first * nx, s.propRe.begin() + last * nx, 0.0f);
            std::fill(s.propIm.begin() + first * nx, s.propIm.begin() + last * nx, 0.0f);
            for (int j = first; j < last; ++j) {
                const double ky = FftSignedIndex(j, s.ny) * g2;
                for (int i = 0; i < s.nx; ++i) {
                    const double kx = FftSignedIndex(i, s.nx) * g1;
                    // Squared length on the oblique reciprocal grid: kx^2 + ky^2 + 2 cos gamma* kx
                    // ky.
                    const double k2 = kx * kx + ky * ky + 2.0 * cg * kx * ky;
                    if (!(k2 < kmax2))
                        continue;
                    // 2 pi dz (lambda/2) k^2 = pi lambda dz k^2.
                    const float phase = static_cast<float>(2.0 * kPi * dz * (lambda / 2.0) * k2);
                    const std::size_t p = static_cast<std::size_t>(j) * s.nx + i;
                    s.propRe[p] = std::cos(phase);
                    s.propIm[p] = std::sin(phase);
                }
            }
        });
    }
    const double theta = s.crystalTiltDeg * kPi / 180.0, phi = s.crystalTiltAzDeg * kPi / 180.0;
    // r = sin(theta)/lambda is the in-plane tilt wavevector; ty and tx are its components along
    // the oblique axes, with ty's share along g1 removed through cos gamma*; phi = 0 gives ty = 0
    // and tx = r.
    const double r = std::sin(theta) / lambda;
    const double ty = r * std::sin(phi) / s.sinGammaStar;
    const double tx = r * std::cos(phi) - ty * cg;
    const double half = std::sin(s.crystalTiltDeg * kPi / 360.0);
    // c0 = sin^2(theta/2) / (lambda/2) is subtracted from every pixel's phase term as the same
    // constant.
    const double c0 = half * half / (lambda / 2.0);
    return ForGridBands(s.ny, nx, control, [&](int first, int last) {
        for (int j = first; j < last; ++j) {
            const double ky = FftSignedIndex(j, s.ny) * g2 - ty;
            for (int i = 0; i < s.nx; ++i) {
                const double kx = FftSignedIndex(i, s.nx) * g1 - tx;
                const double k2 = kx * kx + ky * ky + 2.0 * cg * kx * ky;
                const float phase = static_cast<float>(2.0 * kPi * dz * (k2 * lambda / 2.0 - c0));
                const std::size_t p = static_cast<std::size_t>(j) * s.nx + i;
                s.propRe[p] = std::cos(phase);
                s.propIm[p] = std::sin(phase);
            }
        }
    });
}

void BeamTiltPhaseRamp(const ClusterSpecimen& s, float* re, float* im, int ix, int iy)
{
    const float g1 = static_cast<float>(s.g1.length), g2 = static_cast<float>(s.g2.length);
    const float stepX = 1.0f / g1 / static_cast<float>(s.nx), stepY = 1.0f / g2 / static_cast<float>(s.ny);
    for (int y = 0; y < s.ny; ++y)
        for (int x = 0; x < s.nx; ++x) {
            // g1 * stepX = 1/nx, so the phase is 2 pi (ix x/nx + iy y/ny); ix = 1 makes one full
            // turn along a row.
            const float phase = 6.2831855f * (static_cast<float>(ix) * g1 * (static_cast<float>(x) * stepX) +
                                              static_cast<float>(iy) * g2 * (static_cast<float>(y) * stepY));
            const std::size_t p = static_cast<std::size_t>(y) * s.nx + x;
            re[p] = std::cos(phase);
            im[p] = -std::sin(phase);
        }
}

void BeamTiltSteps(const ClusterSpecimen& s, double lambda, int& ix, int& iy)
{
    const float pi = 3.141593f;
    const float gammaStar = static_cast<float>(std::atan2(s.sinGammaStar, s.cosGammaStar));
    // psi is 0 for a rectangular grid (gamma* at 90 degrees).
    const float psi = gammaStar - pi / 2.0f;
    const float a = static_cast<float>(s.beamTiltMrad * 0.001);
    const float phi = static_cast<float>(s.beamTiltAzDeg) * pi / 180.0f;
    const float lam = static_cast<float>(lambda);
    const float kx = a * std::cos(phi) / (lam * std::cos(psi));
    const float ky = a * std::sin(phi) / lam + kx * std::sin(psi);
    // The casts truncate toward zero: 2.7 steps give 2, and -2.7 give -2.
    ix = static_cast<int>(kx / static_cast<float>(s.g1.length));
    iy = static_cast<int>(ky / static_cast<float>(s.g2.length));
}
