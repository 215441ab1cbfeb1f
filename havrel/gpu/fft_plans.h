#pragma once
// Builders of the per-device FFT plan records (GpuFftPlan, in the device
// table): twiddle and bit-reversal tables built on the host once per size
// and uploaded to every device, square work buffers and transpose tile
// pairs. Code that runs the GPU FFT brings the records to its sizes with
// Init_Gpu_Fft_Plans first; the call costs nothing when the sizes did not
// change.

#include <cstdint>
#include <vector>

#include "havrel/gpu/runtime/gpu_device_table.h"

// Axis lengths the FFT takes: powers of two from 16 to 2048 (the line
// kernels run n/2 threads per block, at most 1024).
inline constexpr int kFftMinSize = 16;
inline constexpr int kFftMaxSize = 2048;
bool IsFftSizeSupported(int n);

// The host tables of one axis of length n, n words each, in the order of the
// device block: cosines and sines (first n/2 in bit-reversed order over
// log2(n)-1 bits, the rest natural), swap targets and swap sources (the
// first swapCount words used, the rest 0).
struct FftAxisTables {
    int n = 0;
    int log2n = 0;
    int swapCount = 0;
    std::vector<float> cosines;
    std::vector<float> sines;
    std::vector<int32_t> swapTo;
    std::vector<int32_t> swapFrom;
};
// False for an unsupported length.
bool BuildFftAxisTables(int n, FftAxisTables& out);

// The transpose tile pairs of an nx x nx image: 2*count words, the I*16
// offsets then the J*16 offsets, for J = 0..t-1 and I = J..t-1 (t = nx/16).
std::vector<int32_t> BuildTransposeTilePairs(int nx);

// Brings the record of every device that can be selected to nx x ny and
// leaves the current GPU selected. A device whose record already has the
// sizes is not touched; a change of nx rebuilds the X tables, work buffers
// and tile pairs, a change of ny the Y tables alone. Refuses (false,
// nothing changed) a size outside 16..2048 or not a power of two; false too
// when a device call fails (that device's record then has sizes 0). Every
// failed call is logged; `error`, when given, receives the first failure
// (gpuErrorInvalidValue for a refused size, gpuErrorMemoryAllocation only
// when device memory ran out) or gpuSuccess.
bool Init_Gpu_Fft_Plans(int nx, int ny, GpuDeviceTable& table, gpuError_t* error = nullptr);
// The memory Init_Gpu_Fft_Plans(nx, ny, table) takes now (device memory,
// the host's on the host backend, and its host tables), for the memory rule
// of the commands: the work buffer, tables and tile pairs of every device
// whose record is of other sizes; 0 when every record has these sizes.
unsigned long long FftPlanBytes(int nx, int ny, const GpuDeviceTable& table);

// Upload the tables of length n into the X (Y) block of every selectable
// device whose record is sized for n; set the swap count and log2. False for
// an unsupported n (nothing touched) or a failed copy; `error` as above.
bool Make_Fft_Tables_X(int n, GpuDeviceTable& table, gpuError_t* error = nullptr);
bool Make_Fft_Tables_Y(int n, GpuDeviceTable& table, gpuError_t* error = nullptr);
// Rebuilds the tile-pair block of every selectable device from its nx.
bool Make_Transpose_Tile_Pairs(GpuDeviceTable& table, gpuError_t* error = nullptr);
