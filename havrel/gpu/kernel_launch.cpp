/*
 * Writes the launch layer's failure output. LogLaunchFailure and CheckGpuCall only write one
 * diagnostic line, so wrappers on worker threads can call them. ReportGpuFailure opens a message
 * box for the user and belongs to the routine that hands a result to the user, called once per
 * failed calculation.
 */
#include "havrel/gpu/kernel_launch.h"

#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"

void LogLaunchFailure(const char* wrapper, const char* kernel, gpuDim3 grid, gpuDim3 block, std::size_t sharedBytes,
                      gpuError_t error)
{
    LogLine(StrPrintf("%s: launch of %s on grid (%u, %u, %u), block (%u, %u, %u), %zu shared bytes failed: %s",
                      wrapper, kernel, grid.x, grid.y, grid.z, block.x, block.y, block.z, sharedBytes,
                      gpuGetErrorString(error)));
}

bool CheckGpuCall(const char* where, const char* call, gpuError_t error)
{
    if (error == gpuSuccess)
        return true;
    LogLine(StrPrintf("%s: %s failed: %s", where, call, gpuGetErrorString(error)));
    return false;
}

void ReportGpuFailure(gpuError_t error)
{
    switch (error) {
    case gpuErrorMemoryAllocation:
        AfxMessageBox(kGpuMemoryOverflowMessage);
        break;
    // Only these two errors add the runtime's text after the message. Out-of-memory gets its own
    // message, and every other error gets the bare message.
    case gpuErrorNoKernelImageForDevice:
    case gpuErrorUnsupportedPtxVersion:
        // The user can act on these (another build, a newer driver).
        AfxMessageBox(std::string(kGpuCalculationFailed) + "\n" + gpuGetErrorString(error));
        break;
    default:
        AfxMessageBox(kGpuCalculationFailed);
        break;
    }
}
