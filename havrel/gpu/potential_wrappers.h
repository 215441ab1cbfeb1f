#pragma once
// Launch wrappers of the potential, phase-grating and structure-factor
// kernels (general_potential_kernels.cuh). They follow the launch layer's
// conventions (kernel_launch.h): 128-thread blocks, grid (blocks covering
// n, m) for an array of n columns and m rows, (blocks covering count) for a
// 1-D array; the kernels test their index, so sizes that are not multiples
// of 128 keep their tail. They launch on the default stream of the calling
// thread's current device, do not wait, and return false (with a log line)
// when the launch is refused. Callers own every buffer and clear the ones
// that are accumulated into.
//
// Frequencies are in FFT order along each axis (powers of two), s =
// sin(theta)/lambda = |g|/2; atoms are placed with exp(+i q.X), a phase
// grating multiplies by exp(-i sigma V).

#include "havrel/core/run_control.h"
#include "havrel/gpu/kernels/kernel_records.h"

// ---- Scattering-factor maps (every element written) ----
// out = occupancy * sum_k a_k exp(-b_k s^2) * exp(-DW s^2).
bool Launch_Cuda_Calc_SctringFctr_DandT(float* out, const Element_cu* e, AbPt_CalcFctr g, int n, int m);
// out = occupancy * fWK(s) * exp(-DW s^2); at s <= 0.0005 the series of fWK.
bool Launch_Cuda_Calc_SctringFctr_WandK(float* out, const Element_cu* e, AbPt_CalcFctr g, int n, int m);

// ---- Atom sums (accumulated into re, im) ----
// The count atoms of one element: re + i im += f exp(i (qx X_a + qy Y_a)),
// phases = the count x phases, then the count y phases (radians per unit
// frequency: 2 pi times the position over the box length).
bool Launch_Cuda_calc_sctrng_fctr_TEM_4(float* re, float* im, const float* f, int n, int m, const float* phases,
                                        int count);
// Cuda_calc_sctrng_fctr_TEM_4 into two spectra over the same atoms: (re, im)
// with the factors f, (reB, imB) with fB (the kernel path: two launches; the
// host fast path: one pass that forms each atom's phase factor once).
bool Launch_Cuda_calc_sctrng_fctr_TEM_4_Pair(float* re, float* im, const float* f, float* reB, float* imB,
                                             const float* fB, int n, int m, const float* phases, int count);
// One atom at phases (X, Y).
bool Launch_Cuda_calc_sctrng_fctr_TEM_3(float* re, float* im, const float* f, int n, int m, float X, float Y);
// One atom from a shift table of 2n + 2m values (cos x, sin x, cos y, sin y).
bool Launch_Cuda_calc_sctrng_fctr_TEM_L(float* re, float* im, const float* f, int n, int m, const float* table);
// One atom into two maps (f_a into re_a, im_a; f_b into re_b, im_b) from a
// square grid's table of four runs of n values.
bool Launch_Cuda_calc_sctrng_fctr_STEM_L(float* re_a, float* im_a, const float* f_a, const float* f_b, float* re_b,
                                         float* im_b, int n, int m, const float* table);
bool Launch_Cuda_calc_sctrng_fctr_STEM_L_TDS(float* re, float* im, const float* f, int n, int m, const float* table);
bool Launch_Cuda_calc_sctrng_fctr_STEM_TDS(float* re, float* im, const float* f, int n, int m, const float* table);
// acc += src over count elements.
bool Launch_SumPrpt(const float* src, float* acc, int count);

// ---- Absorptive potential ----
// fe = F, fd = F exp(-DW s^2); inside sMin <= s <= sMax also fe_band, fd_band.
bool Launch_Cuda_Prepare_Ab_Potential_DandT(float* fe, float* fd, float* fe_band, float* fd_band, const Element_cu* e,
                                            AbPt_CalcFctr g, int n, int m);
bool Launch_Cuda_Prepare_Ab_Potential_WandK(float* fe, float* fd, float* fe_band, float* fd_band, const Element_cu* e,
                                            AbPt_CalcFctr g, int n, int m);
// out1 = in1 in3 c, out2 = in4 in2 c.
bool Launch_Cuda_Calc_AR_BR(float* out1, float* out2, const float* in1, const float* in2, const float* in3,
                            const float* in4, float c, int count);
// out = (a exp(-c s^2) - b) scale.
bool Launch_Cuda_Calc_ImgPt(float* out, const float* a, const float* b, AbPt_CalcFctr g, float c, float scale, int n,
                            int m);

// ---- Phase gratings, complex products, shift tables ----
// The wave (re, im) of nx * ny values times exp(-i sigma V).
bool Launch_Calc_PhaseGrating(const float* V, float* re, float* im, float sigma, int nx, int ny);
// (V, t_im) := exp(-i sigma V) and the wave times it.
bool Launch_Calc_PhaseGrating_STEM(float* V, float* t_im, float* re, float* im, float sigma, int n, int m);
// (t_re, t_im) := exp(-i sigma V).
bool Launch_Calc_PhaseGrating_Prepare_STEM(float* t_re, float* t_im, const float* V, float sigma, int n, int m);
// (b_re, b_im) := b * a over nx * ny values; pair a is only read.
bool Launch_Multiple_Ph_or_Pr(const float* a_re, const float* a_im, float* b_re, float* b_im, int nx, int ny);
// The same product stored in the first pair: (a_re, a_im) := a * b.
bool Launch_Multiple_Ph_or_Pr_Rev(float* a_re, float* a_im, const float* b_re, const float* b_im, int nx, int ny);
// cos and sin of q kx along x (nx values) and q ky along y (ny values): one
// launch when nx == ny, else one per axis (both are tried).
bool Launch_Calc_Cos_Sin(float* cos_x, float* sin_x, float* cos_y, float* sin_y, float kx, float ky, int nx, int ny);

// ---- Probe helpers on n x n grids ----
// re, im times exp(a (qx^2 + qy^2)).
bool Launch_Cuda_exp_dump(float* re, float* im, float a, int n);
// acc += w (re^2 + im^2).
bool Launch_Cuda_Sum_Cc_Beam(float* acc, const float* re, const float* im, float w, int n);

// ---- Structure factors F(hkl) ----
// out: 3 n m floats, Re F, Im F (accumulated into: the caller clears them)
// and |F|^2; point (x, y) is the reflection q(x) g1 + q(y) g2 of p. On the
// host fast path the sum has check points of `control` (may be null)
// between its bands of rows; false when stopped there (out is no map).
bool Launch_Cuda_Calc_Fhkl_DandT(float* out, const Element* elements, const Atmcoordi* positions,
                                 const Pt_CalcFctr* p, int n, int m, RunControl* control = nullptr);
bool Launch_Cuda_Calc_Fhkl_WandK(float* out, const Element* elements, const Atmcoordi* positions,
                                 const Pt_CalcFctr* p, int n, int m, RunControl* control = nullptr);

// ---- Image rotation ----
// dst := src (n x n, 8 bit) rotated by the angle of cosine c and sine s
// about its centre, nearest neighbour, `fill` outside. One block of n
// threads per row: n above kRotImgMaxSize, or a destination that overlaps
// the source, is refused (false, logged, dst unchanged); the caller tells
// the user.
inline constexpr int kRotImgMaxSize = 1024;
bool Launch_Cuda_Rot_Img(const unsigned char* src, unsigned char* dst, float c, float s, int n, float fill);
