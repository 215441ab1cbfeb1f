#pragma once
// Host fast paths of the per-atom sums and the element-wise kernels. On the
// host backend (device arrays are host memory, kernels run on the block
// pool) the launch wrappers of potential_wrappers.h take these paths instead
// of emulating the kernels thread by thread; the results are the kernels'
// within float rounding:
// - Atom sums (Cuda_calc_sctrng_fctr_TEM_4, _TEM_3) and structure factors
//   (Cuda_Calc_Fhkl_DandT, _WandK): the phase of an atom at a grid point is
//   the sum of an x phase and a y phase, so exp(i(u + v)) = exp(iu) exp(iv):
//   a table of n x factors and m y factors per atom (cos and sin formed once
//   per table entry, from the same float arguments as the kernels) and a
//   complex product-sum per grid point and atom, vectorised over x and
//   blocked over rows. The sum of an element's atoms is multiplied by the
//   map (or the atomic factor) once per point.
// - Shift-table sums (Cuda_calc_sctrng_fctr_TEM_L, _STEM_L, _STEM_L_TDS,
//   _STEM_TDS), complex products (Multiple_Ph_or_Pr), phase gratings
//   (Calc_PhaseGrating, _STEM, _Prepare_STEM), SumPrpt and Cuda_Sum_Cc_Beam:
//   vectorised loops over contiguous runs of the arrays, the runs split over
//   the pool's threads. The gratings' cos and sin come from one vectorised
//   double-precision evaluation rounded to float (arguments beyond 1e6 rad
//   or not finite take cosf and sinf as the kernels do).
//
// Each step is one launch on the calling thread's current device: it takes
// the device's launch lock like any kernel, names the device arrays it works
// on (so checked mode checks them), is refused like a kernel and follows the
// launch layer's failure convention (kernel_launch.h).
//
// - The CT back-projection (Cuda_CT_Recnst_CY, _2_CY): the voxels of a band
//   of rows per launch block, each formed by the kernel's operations in the
//   kernel's order, so the slice equals the kernel's bit for bit.
//
// ORVANE_HOST_FAST=off in the environment keeps the kernels on the host
// backend.

#include "havrel/core/run_control.h"
#include "havrel/gpu/kernels/kernel_records.h"

// True when the wrappers take the fast paths: they are on and the host
// backend serves the calls.
bool HostFastSelected();
// The fast paths on or off (on unless ORVANE_HOST_FAST=off).
void SetHostFastEnabled(bool on);
bool HostFastEnabled();

// Cuda_calc_sctrng_fctr_TEM_4: re + i im += f sum_a exp(i (qx X_a + qy Y_a)).
bool HostFastAtomSum(const char* who, float* re, float* im, const float* f, int n, int m, const float* phases,
                     int count);
// Two such sums over the same atoms in one pass: (re, im) with f and
// (reB, imB) with fB, each atom's phase factor shared.
bool HostFastAtomSumPair(const char* who, float* re, float* im, const float* f, float* reB, float* imB,
                         const float* fB, int n, int m, const float* phases, int count);
// Cuda_calc_sctrng_fctr_TEM_3: one atom at phases (X, Y).
bool HostFastAtomSumOne(const char* who, float* re, float* im, const float* f, int n, int m, float X, float Y);

// The shift-table sums: re_a + i im_a += f_a exp(i(u + v)) (and, when f_b is
// given, re_b + i im_b += f_b exp(i(u + v))), cos u, sin u at table[x],
// table[n + x], cos v, sin v at table[cosY + y], table[sinY + y].
bool HostFastShiftSum(const char* who, float* re_a, float* im_a, const float* f_a, const float* f_b, float* re_b,
                      float* im_b, int n, int m, const float* table, int cosY, int sinY);

// Cuda_Calc_Fhkl_DandT (wk false) and Cuda_Calc_Fhkl_WandK (wk true). The
// sum goes in launches of kFhklRowsPerStep rows of reflections, each with a
// check point of `control` (may be null) before it; false when stopped
// there (out is then no map).
inline constexpr int kFhklRowsPerStep = 256;
bool HostFastFhkl(const char* who, float* out, const Element* elements, const Atmcoordi* positions,
                  const Pt_CalcFctr* p, int n, int m, bool wk, RunControl* control = nullptr);

// Multiple_Ph_or_Pr: (b_re, b_im) := b a over count values.
bool HostFastProduct(const char* who, const float* a_re, const float* a_im, float* b_re, float* b_im, int count);

enum class GratingKind {
    Apply,     // Calc_PhaseGrating: the wave times exp(-i sigma V)
    Store,     // Calc_PhaseGrating_STEM: also (V, tIm) := exp(-i sigma V)
    Prepare,   // Calc_PhaseGrating_Prepare_STEM: (tRe, tIm) := exp(-i sigma V) only
};
// Apply: V, re, im; Store: V (overwritten with cos), tIm, re, im; Prepare:
// V (read), tRe, tIm.
bool HostFastPhaseGrating(const char* who, GratingKind kind, float* V, float* tRe, float* tIm, float* re, float* im,
                          float sigma, int count);

// SumPrpt: acc += src over count values.
bool HostFastAccumulate(const char* who, const float* src, float* acc, int count);
// Cuda_Sum_Cc_Beam: acc += w (re^2 + im^2) over count values.
bool HostFastIntensitySum(const char* who, float* acc, const float* re, const float* im, float w, int count);

// The STEM detector sums (Calc_STEM_Intens, Calc_STEM_Intens_TDS_3 with
// Add_STEM_Intens_TDS). Each value is formed as the kernels form it; the
// values of fixed runs of 16384 are summed in double (eight interleaved
// partial sums, merged in a fixed order), then the runs' sums in run order,
// so a sum is the same on every run whatever the threads.
// Elastic: out[slot] += sum over t < count of scale |wave(list[t])|^2.
bool HostFastStemIntens(const char* who, float* out, const float* re, const float* im, float scale, const int* list,
                        int count, int slot);
// The elastic sum as above, then (re, im) := (re, im) p over the npix
// values (the propagator product of Multiple_Ph_or_Pr), one pass over the
// wave: the listed pixels (ascending, below npix) summed run by run of the
// wave before the run is multiplied. The sums differ from the pass above
// only by the order of their double additions.
bool HostFastStemIntensPropagate(const char* who, float* out, float* re, float* im, float scale, const int* list,
                                 int count, int slot, const float* pRe, const float* pIm, int npix);
// Thermal-diffuse: acc[slot] += sum over t < npix of scale |wave(t)|^2 weights[t]
// (weights already offset), then image[base + slot] += acc[slot].
bool HostFastStemIntensTds(const char* who, float* acc, float* image, const float* re, const float* im,
                           const float* weights, float scale, int slot, int base, int npix);
// The thermal-diffuse sum as above, then (re, im) := (re, im) t over the npix
// values (the transmission product of Multiple_Ph_or_Pr), run by run.
bool HostFastStemIntensTdsTransmit(const char* who, float* acc, float* image, float* re, float* im,
                                   const float* weights, float scale, int slot, int base, int npix, const float* tRe,
                                   const float* tIm);

// Cuda_CT_Recnst_CY (S 480, row offset 320, centre column 240) and
// Cuda_CT_Recnst_2_CY (S 512, 256, 256): one projection added into an S x S
// slice, the arguments as ct_wrappers.h gives them.
bool HostFastCtBackProject(const char* who, int S, int rowOffset, int centreColumn, float* slice,
                           const unsigned char* proj, float c1, float c2, float c3, float R, float dx, float dy,
                           float cos_t, float sin_t, float z, int column_offset, int row_stride, int rows);
