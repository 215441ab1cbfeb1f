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
// The kernel path of a request.
bool RunFft2DKernels(const Fft2DRequest& request);
