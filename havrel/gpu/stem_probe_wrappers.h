#pragma once
// Launch wrappers of the STEM detector sums and of the illumination probe
// (kernels in kernels/general_stem_probe_kernels.cuh). They launch on the
// calling thread's current device and default stream and return true when
// every launch was accepted (kernel_launch.h has the reporting rule).

#include "havrel/gpu/kernels/kernel_records.h"
#include "havrel/gpu/runtime/gpu_fft_plan.h"

// Partial sums of the elastic detector's first pass for a list of `count`
// pixels: count/256 + 1. The caller's partials array holds at least this many.
int StemIntensPartialCount(int count);

// Adds scale * sum over t < count of |wave(list[t])|^2 to out[slot]
// (deterministic: sequential sums of 256 pixels, then a fixed tree over the
// partial sums). Any list length is summed; count <= 0 adds nothing.
bool Launch_Calc_STEM_Intens(float* out, float* partials, const float* re, const float* im, float scale,
                             const int* list, int count, int slot);

// Launch_Calc_STEM_Intens, then the wave (npix values) times the propagator
// (pRe, pIm) as Launch_Multiple_Ph_or_Pr_Rev does; on the host fast path
// both in one pass over the wave (an ascending list).
bool Launch_Calc_STEM_Intens_Propagate(float* out, float* partials, float* re, float* im, float scale, const int* list,
                                       int count, int slot, const float* pRe, const float* pIm, int npix);
// True when the count pixels of list are strictly ascending below npix (a
// detector list the fused passes below can take; read from the device
// arrays, host backend only: false under the CUDA backend).
bool StemDetectorListAscending(const int* list, int count, int npix);
// Launch_Calc_STEM_Intens_Propagate, then the inverse transform of the n x n
// wave (Gpu_Fft_2D_Inverse with ny and plan). Where Gpu_Fft_2D_ProductFused()
// and the list is ascending (StemDetectorListAscending, passed by the
// caller), the detector sum and the propagator run inside the inverse
// transform's row pass (one pass fewer over the wave); the wave is that of
// the separate steps bit for bit, the sum differs only by the order of its
// double additions.
bool Launch_Calc_STEM_Intens_Propagate_Inverse(float* out, float* partials, float* re, float* im, float scale,
                                               const int* list, int count, bool listAscending, int slot,
                                               const float* pRe, const float* pIm, int n, int ny,
                                               const GpuFftPlan& plan);
// Adds scale * sum over the npix pixels of |wave(t)|^2 * weights[weight_offset + t]
// to acc[slot], then adds acc[slot] to image[base + slot].
bool Launch_Calc_STEM_Intens_TDS(float* acc, float* image, const float* re, const float* im, const float* weights,
                                 float scale, int weight_offset, int slot, int base, int npix);

// Launch_Calc_STEM_Intens_TDS, then the wave (npix values) times the
// transmission function (tRe, tIm) as Launch_Multiple_Ph_or_Pr does; on the
// host fast path both in one pass over the wave.
bool Launch_Calc_STEM_Intens_TDS_Transmit(float* acc, float* image, float* re, float* im, const float* weights,
                                          float scale, int weight_offset, int slot, int base, int npix,
                                          const float* tRe, const float* tIm);

// The probe in reciprocal space (n x n, FFT order): amplitude * exp(i chi)
// inside the aperture disc of squared radius aperture_r2 pixels about
// (cx, cy), 0 outside; chi from the device record `abr` with defocus_offset
// added to its defocus coefficient; dk is the reciprocal pixel size (1/A).
bool Launch_Cuda_Set_IL_abr(float* re, float* im, const Abr_IL* abr, float defocus_offset, float dk,
                            float aperture_r2, float amplitude, int n, int cx, int cy);
