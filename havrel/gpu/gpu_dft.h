#pragma once
#include "havrel/core/run_control.h"
// The GPU DFT for images whose sizes the FFT does not take: a direct 2-D
// discrete Fourier transform of host arrays, rows then columns, on the
// current device. It needs no plan and allocates and frees its own buffers.
//
// flag: nonzero (negative too) = forward, exp(+2 pi i k x / N) with the
// 1/(nx*ny) normalisation; 0 = inverse, exp(-2 pi i k x / N), unscaled (the
// convention of the FFT). Arrays are row-major with x fastest, transformed
// in place; the double form computes in single precision.
//
// Each axis may be 1 to 1024 (one block per line, one thread per output
// value); any other size is refused with kDftSizeMessage before anything
// changes. A failure of the GPU is reported to the user and returns false,
// leaving the image unchanged.

#include "havrel/core/message_sink.h"

inline constexpr int kDftMaxSize = 1024;
inline constexpr const char* kDftSizeMessage = "DFT size must be from 1 to 1024.";

bool Gpu_DFT_2D(float* re, float* im, int nx, int ny, int flag);
bool Gpu_DFT_2D_Double(double* re, double* im, int nx, int ny, int flag);

// A transform of any size with the same convention: the GPU DFT above when
// both sides are at most kDftMaxSize, else the host's general-size FFT
// (havrel/core/general_fft.h, double precision). An allocation failure is
// reported with kDftMemoryMessage and returns false with the arrays
// unchanged.
inline constexpr const char* kDftMemoryMessage = kNoMemoryMessage;
bool Dft_2D_Any_Size(float* re, float* im, int nx, int ny, int flag);
// `control` (may be null) watches the host's general-size FFT (a side
// above kDftMaxSize): stopped, false with nothing said, the arrays no
// transform.
bool Dft_2D_Any_Size_Double(double* re, double* im, int nx, int ny, int flag, RunControl* control = nullptr);
