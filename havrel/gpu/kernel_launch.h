#pragma once
// The kernel launch layer. Every kernel of the program is started by one
// host function, its launch wrapper (`Launch_` + the kernel's name, or a
// routine such as the 2-D FFTs that chains several kernels), which decides
// the launch geometry and launches on the calling thread's current device,
// on the default stream, without synchronising.
//
// Conventions of all wrappers:
// - Geometry: blocks of kBlockWidth (128) threads unless the kernel says
//   otherwise; a 2-D array of n columns and m rows gets the grid
//   (BlocksCovering(n), m), a 1-D array of count elements
//   (BlocksCovering(count)). The grid is rounded up and the kernels test
//   their index against the size, so sizes that are not multiples of the
//   block width keep their tail.
// - Callers own every device buffer; wrappers allocate and free nothing.
//
// Failure reporting (every kernel of the program follows it):
// 1. A wrapper launches through LaunchKernel, which returns false when the
//    runtime refuses the launch (block over 1024 threads, shared memory over
//    the limit, an empty grid, no usable device, a checked-mode fault) and
//    then writes one diagnostic line (LogLine) naming the wrapper, the
//    kernel, the geometry and the error. Wrappers show no message: they run
//    on worker threads too. Wrappers return bool (true = launched).
// 2. Routines that chain launches and copies stop at the first failure and
//    return false in turn.
// 3. The routine that hands a result to the user (a front end, a
//    calculation started by a command, on the user-interface thread) tells
//    the user once with ReportGpuFailure and does not present the result as
//    valid.

#include <cstddef>
#include <string>
#include <utility>

#include "havrel/gpu/runtime/gpu_kernel.h"

inline constexpr int kBlockWidth = 128;

// Blocks of `width` threads that cover `count` elements (0 for count <= 0;
// no overflow up to the largest int).
inline unsigned BlocksCovering(int count, int width = kBlockWidth)
{
    return count <= 0 ? 0u : static_cast<unsigned>(count / width + (count % width != 0 ? 1 : 0));
}

// Writes the diagnostic line of a refused launch.
void LogLaunchFailure(const char* wrapper, const char* kernel, gpuDim3 grid, gpuDim3 block, std::size_t sharedBytes,
                      gpuError_t error);

template <class... A, class... B>
bool LaunchKernel(const char* wrapper, const GpuKernel<A...>& kernel, gpuDim3 grid, gpuDim3 block,
                  std::size_t sharedBytes, B&&... args)
{
    const gpuError_t e = gpuLaunch(kernel, grid, block, sharedBytes, std::forward<B>(args)...);
    if (e == gpuSuccess)
        return true;
    LogLaunchFailure(wrapper, kernel.name(), grid, block, sharedBytes, e);
    return false;
}

// A 2-D wrapper's launch: 128-thread blocks, grid (BlocksCovering(n), m).
template <class... A, class... B>
bool Launch2D(const char* wrapper, const GpuKernel<A...>& kernel, int n, int m, B&&... args)
{
    return LaunchKernel(wrapper, kernel, gpuDim3(BlocksCovering(n), m > 0 ? static_cast<unsigned>(m) : 0u),
                        gpuDim3(kBlockWidth), 0, std::forward<B>(args)...);
}

// A 1-D wrapper's launch: 128-thread blocks, grid (BlocksCovering(count)).
// count 0 is nothing to do: true, nothing launched, nothing logged.
template <class... A, class... B>
bool Launch1D(const char* wrapper, const GpuKernel<A...>& kernel, int count, B&&... args)
{
    if (count == 0)
        return true;
    return LaunchKernel(wrapper, kernel, gpuDim3(BlocksCovering(count)), gpuDim3(kBlockWidth), 0,
                        std::forward<B>(args)...);
}

// Diagnostic line of a failed runtime call other than a launch (a copy, an
// allocation) inside a wrapper or a chained routine; returns false when
// `error` is not success.
bool CheckGpuCall(const char* where, const char* call, gpuError_t error);

// The user's message for a failed GPU calculation: "GPU memory over flow!!"
// when device memory ran out; kGpuCalculationFailed followed by the
// runtime's text when the build has no code the device can run (no kernel
// image, PTX newer than the driver); else kGpuCalculationFailed.
inline constexpr const char* kGpuCalculationFailed = "GPU calculation failed.";
inline constexpr const char* kGpuMemoryOverflowMessage = "GPU memory over flow!!";
void ReportGpuFailure(gpuError_t error);
