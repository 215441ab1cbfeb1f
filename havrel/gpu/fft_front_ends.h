#pragma once
// The FFT front ends for host arrays: they bring the plans of every device
// to the image size and transform on the current GPU. Arrays are row-major
// with x fastest and hold nx*ny values each; the transform is in place.
//
// flag: any nonzero value (negative too) is the forward transform
// (exp(+2 pi i k x / N), scaled by 1/(nx*ny)); 0 is the inverse
// (exp(-2 pi i k x / N), unscaled). The double forms compute in single
// precision.
//
// They return true when the image holds the transform. Each axis must be a
// power of two from 16 to 2048; any other size is refused with
// kFftSizeMessage before anything changes (images of other sizes go through
// the GPU DFT). A failure of the GPU is reported to the user
// (ReportGpuFailure) and returns false.

#include "havrel/gpu/runtime/gpu_device_table.h"

inline constexpr const char* kFftSizeMessage = "FFT size must be a power of 2 from 16 to 2048.";

// With the plans of the application object's device table.
bool Fft_2D_Float(float* re, float* im, int nx, int ny, int flag);
bool Fft_2D_Double(double* re, double* im, int nx, int ny, int flag);
// The same with the plans of `table`.
bool Fft_2D_Float(GpuDeviceTable& table, float* re, float* im, int nx, int ny, int flag);
bool Fft_2D_Double(GpuDeviceTable& table, double* re, double* im, int nx, int ny, int flag);

// Transform on the current GPU with its current plan (already built for nx, ny).
bool Gpu_Fft_2D_Host_Float(GpuDeviceTable& table, float* re, float* im, int nx, int ny, int flag);
bool Gpu_Fft_2D_Host_Double(GpuDeviceTable& table, double* re, double* im, int nx, int ny, int flag);
