#pragma once
// Launch wrappers of the TCC imaging kernels (kernels/tcc_kernels.cuh).
#include "havrel/core/run_control.h"
//
// Each adds, into the nx x ny output spectrum (real and imaginary float
// arrays on the device, row = y index), the transmission cross-coefficient
// terms of every pair a <= b of the nb beams: 2 E exp(i dchi) psi_a
// conj(psi_b) at g_a - g_b (2 |psi_a|^2 at element 0 for a = b), the index
// difference taken modulo the grid: a difference beyond the grid's band adds
// at the wrapped frequency, where the sampled |wave|^2 of the same beams has
// that fringe. Beams are given by g^2 (1/A^2) and their signed grid indices
// h, k (device arrays of nb entries). Before any launch the wrapper reads h
// and k back and refuses (logs, returns false, writes nothing) a list with a
// beam outside the spectrum (an index outside -n/2 <= d < n/2 of its axis),
// or nx, ny that are not powers of two from 2 up. nb <= 0 adds nothing. The lens coefficients are uploaded into
// the module's constant memory of the current device; the wrappers return
// true when every upload and launch was accepted.
//
// On the host backend, after those checks and uploads, the wrappers add the
// same terms through the host fast path (host_tcc.h) instead of the kernels,
// unless it is switched off (SetHostTccEnabled).
//
// `control` (may be null) is the run's: it is asked to go on before each
// launch (each block of pairs of the host path) and its bar follows the
// pairs summed. A call stopped there returns false, and what it added into
// the output is no image.

// Plain family: amplitudes read from the whole wave spectrum (re, im:
// nx x ny, beam (h, k) at row wrap(k), column wrap(h)). Coefficients:
// entries 15, 11, 5 (q^3, q^2, q in chi), 30, 24, 20 (q^2, q, 1 in the
// gradient factor), 19 (spatial) and 18 (temporal coherence) of the
// caller's double array. M11, M22, M12 give g_a . g_b from the indices.
bool Launch_Cuda_TCC_Imaging(float* out_re, float* out_im, const float* re, const float* im, const float* g2,
                             float M11, float M22, float M12, const int* h, const int* k, int nb, int nx, int ny,
                             const double* coefficients, RunControl* control = nullptr);

// Beam-tilt family: amplitudes from per-beam lists; the beam's azimuth is
// atan2(h Ay + k By, h Ax); t (1/A) and tau (radians) the beam tilt. The
// float `unused` is not read.
bool Launch_Cuda_TCC_Imaging_p(float* out_re, float* out_im, const float* amp_re, const float* amp_im,
                               const float* g2, float M11, float M22, float M12, float Ay, float unused, float By,
                               float Ax, const int* h, const int* k, int nb, int nx, int ny,
                               const double* coefficients, float t, float tau, RunControl* control = nullptr);

// Azimuthal-aberration family: `constants` are the 41 floats of the lens
// block (ConstMem_b), `switches` the 11 int32 that switch its ten azimuthal
// terms on (ConstMem_c). The five floats f1..f5 are not read. From
// kTccSplitBeams beams on, each of the two kernel launches is made in two
// halves of rows.
inline constexpr int kTccSplitBeams = 15000;
inline constexpr int kTccLensFloats = 41;
inline constexpr int kTccSwitches = 11;
bool Launch_Cuda_TCC_Imaging_p_ab(float* out_re, float* out_im, const float* amp_re, const float* amp_im,
                                  const float* g2, float f1, float f2, float f3, float f4, float f5, const int* h,
                                  const int* k, int nb, int nx, int ny, const float* constants, const int* switches,
                                  float t, float tau, RunControl* control = nullptr);
