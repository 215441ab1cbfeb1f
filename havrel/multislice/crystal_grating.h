#pragma once
// The crystal road's grid builders on a cluster specimen record: the phase
// grating of one slice made from the projected potential, the Fresnel
// propagator over one slice on the oblique reciprocal grid of the zone axis
// (band limited to two thirds of the smaller Nyquist frequency without
// crystal mistilt; with mistilt every frequency is kept), and the phase ramp
// that tilts the incident wave by whole reciprocal-lattice steps.
//
// Sign conventions follow the program's transforms (forward exp(+2 pi i
// k.x)/N): grating exp(-i s V) stored as (cos sV, -sin sV), propagator
// exp(+i pi lambda dz k^2), ramp exp(-i phase). Values are single-precision
// cosines and sines of arguments rounded to single precision.

#include <cstddef>
#include <functional>

#include "havrel/core/run_control.h"
#include "havrel/multislice/cluster_specimen.h"

// Signed FFT-order index of i on an axis of n points (n a power of two).
inline int FftSignedIndex(int i, int n) { return i - 2 * (i & (n / 2)); }

// s = 47.87774 dz sigma / Omega in double precision, rounded to single.
float PhaseGratingScale(const ClusterSpecimen& specimen, double dz);

// While rebuildGrating is set, gratingRe/gratingIm (the potential) become
// the grating (cos sV, -sin sV) with V = gratingRe; the flag is then
// cleared. The grating made once is kept: later calls change nothing.
void BuildPhaseGrating(ClusterSpecimen& specimen, double dz);

// The grating of the specimen's potential (gratingRe) into re, im (nx * ny
// each), leaving the specimen as it is: the values BuildPhaseGrating gives.
// Made in bands of rows, a check point of `control` (may be null) before
// each and its bar over the rows; false when stopped there (re, im are
// then no grating).
bool PhaseGratingOfPotential(const ClusterSpecimen& specimen, double dz, float* re, float* im,
                             RunControl* control = nullptr);

// Calls band(first, last) for bands of rows [first, last) of `rows` rows of
// `rowLength` values (about kGridBandValues values a band); before each a
// check point of `control` (may be null), after each its bar moves to the
// rows done. False when stopped at a check point.
inline constexpr std::size_t kGridBandValues = std::size_t{1} << 18;
bool ForGridBands(int rows, std::size_t rowLength, RunControl* control, const std::function<void(int, int)>& band);

// kmax = min(nx |g1|, ny |g2|) / 3 (1/A).
double PropagatorBandLimit(const ClusterSpecimen& specimen);

// propRe/propIm for slice thickness dz. Untilted: P = exp(+i pi lambda dz
// |k|^2) strictly inside |k| < kmax, 0 elsewhere. With crystal mistilt: the
// tilted propagator at every pixel, without a band limit. Made in bands of
// rows with a check point of `control` (may be null) before each and its
// bar over the rows; false when stopped there. A stopped build leaves a
// propagator that is no propagator: every run builds it before its slices.
bool BuildTiltedPropagator(ClusterSpecimen& specimen, double dz, RunControl* control = nullptr);

// The ramp for ix steps along g1 and iy along g2 into re, im (nx * ny each).
void BeamTiltPhaseRamp(const ClusterSpecimen& specimen, float* re, float* im, int ix, int iy);

// Whole reciprocal-lattice steps of the specimen's beam tilt for wavelength
// lambda (truncated toward zero).
void BeamTiltSteps(const ClusterSpecimen& specimen, double lambda, int& ix, int& iy);
