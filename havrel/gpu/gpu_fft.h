#pragma once
// The program's FFT on device arrays: 2-D transforms of a complex image held
// as two float arrays (real parts, imaginary parts), nx*ny values each,
// row-major with x fastest, in place, in natural FFT order (index 0 the zero
// frequency, n/2..n-1 the negative ones). Lengths: powers of two 16..2048.
//
// Direction (the same for every transform of the program):
//   forward: F(k) = (1/N) sum f(x) exp(+2 pi i k x / N)   (2-D: 1/(nx*ny))
//   inverse: f(x) = sum F(k) exp(-2 pi i k x / N)          (unscaled)
//
// The routines launch on the default stream of the current device and do
// not wait (a later blocking copy orders the results). The plan must be the
// record of the current device, built for the lengths passed; the
// transposing paths use its work buffers, so two transforms must not run on
// one device at once. They follow the launch layer's failure convention
// (kernel_launch.h): false after a refused launch or a plan that does not
// fit, with a diagnostic line.

#include "havrel/gpu/runtime/gpu_fft_plan.h"

// ny value that selects the column-kernel path of the square transforms.
inline constexpr int kFftColumnPath = -200;

// Square n x n; ny = kFftColumnPath selects the column kernels, any other
// value transposes through the plan's work buffers.
bool Gpu_Fft_2D_Forward(float* re, float* im, int n, int ny, GpuFftPlan plan);
bool Gpu_Fft_2D_Inverse(float* re, float* im, int n, int ny, GpuFftPlan plan);
// nx x ny, any two supported lengths.
bool Gpu_Fft_2D_Forward_NX(float* re, float* im, int nx, int ny, GpuFftPlan plan);
bool Gpu_Fft_2D_Inverse_NX(float* re, float* im, int nx, int ny, GpuFftPlan plan);
// Forward n x n without the 1/(n*n) scaling (square plan).
bool Gpu_Fft_2D_Forward_NN(float* re, float* im, int n, GpuFftPlan plan);
// Gpu_Fft_2D_Forward_NN of a wave that lies in the rows of frequency
// |f| <= reach (rows 0 .. reach and n - reach .. n - 1): the other rows are
// taken as zeros whatever they hold (the host fast path never reads them;
// elsewhere they are cleared first). reach < 0: the whole transform.
bool Gpu_Fft_2D_Forward_NN_Band(float* re, float* im, int n, GpuFftPlan plan, int reach);
// Inverse n x n: re receives scale times the real part of the result and the
// same values are added into acc; im does not hold the imaginary part.
bool Gpu_Fft_2D_Inverse_Accumulate(float* re, float* im, float* acc, int n, float scale, GpuFftPlan plan);
// 1-D transforms of each of m rows of length n: forward scaled by 1/n, inverse unscaled.
bool Gpu_Fft_Rows_Forward(float* re, float* im, int n, int m, GpuFftPlan plan);
bool Gpu_Fft_Rows_Inverse(float* re, float* im, int n, int m, GpuFftPlan plan);

// The forward/inverse pair for a shape: square when nx == ny, else the NX pair.
using GpuFft2D = bool (*)(float* re, float* im, int nx, int ny, GpuFftPlan plan);
struct GpuFftPair {
    GpuFft2D forward;
    GpuFft2D inverse;
};
GpuFftPair Gpu_Fft_2D_Pair(int nx, int ny);

// One transform request, the single point where a transform's path is
// chosen (gpu_fft.cpp). The kernel path is the reference; a host fast path
// (host backend only, tested equal within float rounding) slots in there.
enum class Fft2DKind { Forward, Inverse, ForwardNX, InverseNX, ForwardNN, InverseAccumulate, RowsForward, RowsInverse };
struct Fft2DRequest {
    Fft2DKind kind = Fft2DKind::Forward;
    float* re = nullptr;
    float* im = nullptr;
    float* acc = nullptr;  // InverseAccumulate
    int nx = 0;            // row length
    int ny = 0;            // rows
    float scale = 1.0f;    // InverseAccumulate
    bool columnPath = false;  // square Forward/Inverse: column kernels instead of transposes
    const GpuFftPlan* plan = nullptr;
};
// An element-wise product a transform's input takes first: each value b of
// the wave becomes b (re + i im), formed as Multiple_Ph_or_Pr forms it.
// With weights: before the product, sum += scale sum_t |b_t|^2 weights[t]
// over the wave, then total += sum (the thermal-diffuse detector sum of
// Launch_Calc_STEM_Intens_TDS; sum and total device values).
// With grating (then re and im are not read): the factor is the phase
// grating exp(-i sigma V), V = grating, as Launch_Calc_PhaseGrating forms it
// on the host fast path (no sums with it).
// With a list (strictly ascending pixels of the wave): before the product,
// listSum += listScale sum_t |b_list[t]|^2 (the elastic detector sum of
// Launch_Calc_STEM_Intens).
// With columns (nx flags, host memory): the column pass transforms only the
// panels of columns that hold a nonzero flag; the other columns keep what
// the row pass left there (finite values, not their transform), for a caller
// that reads only the flagged columns of the result or multiplies the
// others by zero before it reads them.
struct Fft2DInputProduct {
    const float* re = nullptr;
    const float* im = nullptr;
    const float* weights = nullptr;
    float scale = 0.0f;
    float* sum = nullptr;
    float* total = nullptr;
    const int* list = nullptr;
    int listCount = 0;
    float listScale = 0.0f;
    float* listSum = nullptr;
    const float* grating = nullptr;
    float sigma = 0.0f;
    const unsigned char* columns = nullptr;
    // The row pass first transforms the input's rows inverse (unscaled), then
    // takes the product: the rows a propagation step left (rowsLeft).
    bool inverseRowsFirst = false;
    // A propagation step's propagator (Gpu_Fft_2D_Forward_Propagate_Inverse):
    // the step ends after its columns, the rows still to be inverse-
    // transformed by the next transform's row pass (inverseRowsFirst).
    bool rowsLeft = false;
};
// Square Forward / Inverse (as Gpu_Fft_2D_Forward / _Inverse) of the wave
// times `product`, on the host fast path only, where the product (and the
// sum) run inside the transform's first pass: false, with a diagnostic, when
// that path does not serve the call (Gpu_Fft_2D_ProductFused() tells).
bool Gpu_Fft_2D_ProductFused();
// The fused path on or off (on by default; for tests and benchmarks, which
// compare it with the separate steps).
void Gpu_Fft_2D_SetProductFusion(bool on);
bool Gpu_Fft_2D_Forward_Product(float* re, float* im, int n, int ny, GpuFftPlan plan,
                                const Fft2DInputProduct& product);
bool Gpu_Fft_2D_Inverse_Product(float* re, float* im, int n, int ny, GpuFftPlan plan,
                                const Fft2DInputProduct& product);
// A slice's propagation step on the host fast path: the wave times
// `transmit` and forward-transformed (as Gpu_Fft_2D_Forward_Product), times
// the propagator propagate.re, im, and inverse-transformed, the columns
// there and back in one pass (RunFft2DHostPropagation: propagate.list holds
// pixels ordered by column, then row; propagate.columns the columns that
// are not the propagator's zero band). False, with a diagnostic, where
// Gpu_Fft_2D_ProductFused() is false.
bool Gpu_Fft_2D_Forward_Propagate_Inverse(float* re, float* im, int n, int ny, GpuFftPlan plan,
                                          const Fft2DInputProduct& transmit, const Fft2DInputProduct& propagate);

// The kernel path of a request.
bool RunFft2DKernels(const Fft2DRequest& request);
