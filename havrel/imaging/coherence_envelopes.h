#pragma once
// The coherence envelopes of an image window and the damped transfer
// factor of one beam: E (cos chi, sin chi) with
//   E = exp(-spatialCoef |grad(chi/2pi)|^2 - temporalCoef Q^2),
// spatialCoef = pi^2 alpha^2 / lambda^2 and temporalCoef =
// pi^2 lambda^2 Cc^2 dE^2 R^2 / (4 V^2) (wave_aberration.h fills both).
// Q is the squared frequency, shifted when the window's beam tilt or the
// incident-beam tilt of its TEM condition is non-zero:
//   Q = g^2 + 2 |g| t cos(phi - p)/lambda - u^2 - 2 u t cos(p - q)/lambda,
// t, p the beam tilt and azimuth of the window's aberrations, u the
// incident-beam tilt (1/angstrom) and q its azimuth.

#include <array>

#include "havrel/imaging/wave_aberration.h"

// Q of a beam with squared length g2, length g and azimuth phi.
double ShiftedSquareFrequency(const ImageOptics& o, double g2, double g, double phi);

// exp(-spatialCoef (x^2 + y^2)) for a gradient (x, y).
double SpatialEnvelope(const ImageOptics& o, const std::array<double, 2>& gradient);
// exp(-temporalCoef Q^2).
double TemporalEnvelope(const ImageOptics& o, double Q);

// Defocus, Cs and C5 only (used when abOrder is 0): chi without tilt shift,
// the spatial envelope of the radial gradient. Result (E cos chi, E sin chi).
std::array<double, 2> Calc_Transfer_Factor(const ImageOptics& o, int h, int k, float g2);
// Every active aberration (abOrder 1 to 6).
std::array<double, 2> Calc_Transfer_Factor_Aberrated(const ImageOptics& o, int h, int k, float g2);

// The first zero of sin chi beyond the Scherzer passband for defocus df and
// spherical aberration Cs (angstrom): sqrt(-2 df / (Cs lambda^2)) in
// 1/angstrom, 0 when there is none (df and Cs of equal sign or zero).
double FirstTransferZero(double df, double cs, double lambda);
// The phase-contrast transfer of defocus and Cs at frequency g (1/angstrom):
// sin chi with chi = pi df lambda g^2 + pi/2 Cs lambda^3 g^4.
double PhaseContrastTransfer(double df, double cs, double lambda, double g);
