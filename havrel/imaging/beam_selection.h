#pragma once
// Choosing the beams of a diffraction window's exit wave that pass the
// objective aperture.
//
// DiffractionWaveInput is what the diffraction window's result record must
// supply to the imaging (the lead's diffraction record fills it; nothing
// here owns the wave):
// - waveRe, waveIm: the exit-wave spectrum, nx x ny floats each, row by row
//   (row = k index), in FFT order (index i is frequency i below n/2 and
//   i - n from n/2 on); both power-of-two sizes;
// - dx, dy: the reciprocal steps of the horizontal and vertical axis
//   (|g1| and |g2|, 1/angstrom per grid index), cos and sin of gamma*;
// - tem: the window's own TEM condition (voltage, wavelength, Cs, Cc,
//   defocus, objective aperture radius and misalignment, energy spread,
//   convergence, incident-beam tilt in spareB[0] (mrad) and spareB[1]
//   (degrees));
// - sigma: the interaction constant the result was made with;
// - the values an image window copies: slice thickness and thickness
//   (angstrom), the two title parts, the cluster flag.
//
// The beam list (ApertureBeams) is the diffraction window's own: rebuilt by
// every selection, released by the series kernels after use.

#include <array>
#include <string>
#include <vector>

#include "havrel/core/tem_condition.h"

struct DiffractionWaveInput {
    const float* waveRe = nullptr;
    const float* waveIm = nullptr;
    int nx = 0, ny = 0;
    double dx = 0.0, dy = 0.0;
    double cosGammaStar = 0.0, sinGammaStar = 1.0;
    TemCondition tem{};
    double sigma = 0.0;
    double sliceThickness = 0.0, thickness = 0.0;
    std::string name, name2;
    int isCluster = 0;
    // Amorphous layers of a cluster run (lower, upper thickness in angstrom,
    // B factor, density): what the record's clusterInfo[3..6] holds.
    float amorphousLayers[4] = {0.0f, 0.0f, 0.0f, 0.95f};
};

struct ApertureBeams {
    std::vector<int> h, k;     // signed grid indices
    std::vector<float> g2;     // (1/angstrom)^2, unshifted
    int count = 0;             // valid entries
    double apertureIntensity = 0.0;  // summed intensity of the listed beams

    // Frees the arrays; the count goes with them, so that a released list
    // reads as empty.
    void Release();
};

// Centre shift (columns, rows) of the aperture from its misalignment
// (amplitude mrad, direction degrees of `tem`).
std::array<int, 2> ApertureCentreShift(const TemCondition& tem, double dx, double dy, double cosGammaStar,
                                       double sinGammaStar);
// The largest aperture radius the grid allows:
// min((nx - 4) sin gamma* dx, (ny - 4) sin gamma* dy) / 2.5.
double ApertureRadiusLimit(int nx, int ny, double dx, double dy, double sinGammaStar);
// The second-largest running maximum of Re^2 + Im^2 over pixels 1..n-1 in
// storage order (the reference of the intensity threshold).
double ReferenceIntensity(const float* re, const float* im, int count);

// The grid points with r^2 > d^2 (d measured from the origin; r held to the
// grid's limit): the beams Select_Aperture_Beams can list on the grid before
// the faint ones are left out, known before there is a wave.
long long ApertureBeamCount(int nx, int ny, double dx, double dy, double cosGammaStar, double sinGammaStar,
                            double r);

// Lists the beams with r^2 > d^2 (d measured from the shifted aperture
// centre) and intensity > reference x cutOffIntensity, in storage order.
// Returns the radius used (r, or the grid's limit when smaller); both image
// roads take these beams. Callers keep the user's aperture as it was set.
double Select_Aperture_Beams(const DiffractionWaveInput& in, double r, double cutOffIntensity, ApertureBeams& beams);
