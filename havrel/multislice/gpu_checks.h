#pragma once
// The two checks of the chained device routines (potentials, layers, the
// cluster image run): a runtime call that must succeed and a kernel launch.
// Each keeps the failing error in `error` for the caller to report.

#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/runtime/gpu_runtime.h"

namespace gpu_checks {

// Notes a failed runtime call (CheckGpuCall) and keeps its error; true when
// it succeeded.
inline bool Check(const char* where, const char* call, gpuError_t e, gpuError_t& error)
{
    if (e == gpuSuccess)
        return true;
    CheckGpuCall(where, call, e);
    error = e;
    return false;
}

// A launch refused by the runtime (the wrapper has logged it): its error,
// or a launch failure when the runtime kept none.
inline bool Launched(bool ok, gpuError_t& error)
{
    if (!ok) {
        const gpuError_t last = gpuGetLastError();
        error = last != gpuSuccess ? last : gpuErrorLaunchFailure;
    }
    return ok;
}

} // namespace gpu_checks
