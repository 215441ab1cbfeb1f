#pragma once
// The incident probe of a STEM scan point or a CBED run, in reciprocal space:
// an N x N wave (N = m_n, FFT order, the aperture disc centred on the axis)
//
//   psi(k) = A exp(i (chi(k) -/+ 2 pi k.r))   for |k| < alpha / lambda, else 0,
//
// with chi the illumination aberration phase (illumination.h), r = (x, y)
// the scan position in angstrom and the sign chosen by `flip`: 1 (every
// STEM scan) takes -2 pi k.r, 0 (the CBED runs) +2 pi k.r. The grid steps
// dkx, dky (1/A) are those of the cluster window's grid (they need not be
// equal: the disc is then an ellipse in pixels). The amplitude
//
//   A = sqrt(1000 I / M),  I = B pi^2 alpha^2 0.36 d^2 1e-13 (nA),
//
// M the number of grid pixels inside the disc, makes sum |psi|^2 over the
// aperture the probe current in pA, to float rounding, on any grid. (The
// continuous form A^2 = dkx dky lambda^2 I / O with the solid angle
// O = pi alpha^2 counts the disc's area instead of its pixels: the sum then
// misses or exceeds the current by the disc's sampling, by 6.8e-4 of it for
// a 25 mrad disc 82 pixels across (256 pixels of a 40.96 A cell at 200 kV),
// and a CBED pattern could hold more than the current.)
//
// What the simulator's parameter block must supply: m_n, m_alpha (mrad),
// m_lambda, m_brightness, m_sourceFwhm, m_pi and, for chi, m_abr with
// m_noAberration brought up to date (Reduce_Aberration_Coefficients,
// Update_Aberration_Flags) and the phase-plate fields. The routines only read
// it, so the STEM workers call them at the same time with their own arrays.
#include "havrel/probe/beam_arrays.h"
#include "havrel/probe/probe_parameters.h"

// The number of pixels of the m_n x m_n grid of steps dkx, dky inside the
// aperture disc (the builder's test k^2 < (alpha / lambda)^2).
long long AperturePixelCount(const ProbeParameters& p, float dkx, float dky);
// The amplitude A of every pixel inside the aperture (1 when the formula
// gives 0: no current, or no pixel inside).
float StemProbeAmplitude(const ProbeParameters& p, float dkx, float dky);

// Writes the probe for the position (x, y) (A) into re, im (m_n * m_n floats each).
void Build_Probe_Wave(const ProbeParameters& p, float* re, float* im, float dkx, float dky, float x, float y,
                      int flip);
// The rows of the aperture disc: every row j whose frequency f (j < m_n/2:
// j, else j - m_n) has |f| > the returned reach holds only zeros (the disc
// test k^2 < r^2 of Build_Probe_Wave fails there for every column); -1 when
// no row holds any of the disc.
int StemProbeRowReach(const ProbeParameters& p, float dky);
// Build_Probe_Wave for the rows of frequency -reach .. reach only (the
// same values it writes there); the other rows are left as they are (zero
// when they were written before by Build_Probe_Wave).
void Build_Probe_Wave_Rows(const ProbeParameters& p, float* re, float* im, float dkx, float dky, float x, float y,
                           int flip, int reach);
// The same into the simulator's own wave arrays, which must hold m_n * m_n
// values (false, nothing written, otherwise). The CBED runs pass flip = 0.
bool Build_CBD_Probe_Wave(const ProbeParameters& p, BeamArrays& arrays, float dkx, float dky, float x, float y,
                          int flip);
