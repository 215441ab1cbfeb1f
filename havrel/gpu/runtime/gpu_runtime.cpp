/*
 * Sends every gpu* runtime call to one backend, chosen once per process. The CUDA backend is used
 * when CudaBackendIfDevice finds one and ORVANE_GPU_BACKEND is not "host"; otherwise the host
 * backend is used. Each wrapper passes its result through Note, which keeps the latest failure in
 * a per-thread slot that gpuGetLastError hands back and clears. ForceHostBackend may run before or
 * after the first call, and it pins every later call to the host backend. ValidateLaunchGeometry
 * checks grid, block and shared-memory limits. The last two functions turn error codes into text
 * and turn raw CUDA codes into gpuError_t.
 */
#include "havrel/gpu/runtime/gpu_runtime.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "havrel/gpu/runtime/gpu_backend.h"

namespace {

// The published backend, null until Backend or ForceHostBackend sets it. Release/acquire ordering
// means a thread that reads it non-null also sees the setup done before it was stored.
std::atomic<GpuBackend*> g_backend{nullptr};
// Shared by Backend and ForceHostBackend, so InitHostBackendFromEnvironment runs once, whichever
// of them is called first.
std::once_flag g_choose;
// Per thread: a failure on one worker thread is never reported by gpuGetLastError on another.
thread_local gpuError_t tlsLastError = gpuSuccess;

GpuBackend& Backend()
{
    // Fast path once a backend is published; no lock is taken.
    if (GpuBackend* b = g_backend.load(std::memory_order_acquire))
        return *b;
    // The first caller makes the choice; concurrent first callers block here until it is stored.
    // The host backend's environment setup runs even when CUDA is chosen.
    std::call_once(g_choose, [] {
        InitHostBackendFromEnvironment();
        GpuBackend* chosen = nullptr;
        const char* forced = std::getenv("ORVANE_GPU_BACKEND");
        // Only the exact value "host" skips the CUDA probe; an unset variable or any other value
        // still tries CUDA.
        if (!(forced && std::strcmp(forced, "host") == 0))
            chosen = CudaBackendIfDevice();
        GpuBackend* expected = nullptr;
        // Stores only if no backend has been published yet, using the host backend when the probe
        // returned null.
        g_backend.compare_exchange_strong(expected, chosen ? chosen : &HostBackend());
    });
    // Non-null here, because the once-block above has completed on some thread.
    return *g_backend.load(std::memory_order_acquire);
}

// A success never clears the slot, so after fail, succeed, succeed the first failure is still
// pending.
gpuError_t Note(gpuError_t e)
{
    if (e != gpuSuccess)
        tlsLastError = e;
    return e;
}

} // namespace

// If Backend already chose CUDA, this replaces it: calls made after it go to the host backend. Any
// memory or streams created on CUDA before that stay with CUDA.
void ForceHostBackend()
{
    std::call_once(g_choose, [] { InitHostBackendFromEnvironment(); });
    g_backend.store(&HostBackend(), std::memory_order_release);
}

// Calling this triggers the backend choice if none has been made yet.
bool gpuUsingCudaBackend() { return &Backend() != &HostBackend(); }

// Each check is made in turn, and the first one that fails decides the error. A zero in any
// dimension fails first, then the per-axis limits, then the thread total, then shared memory.
// Shared memory is the only check that returns gpuErrorLaunchOutOfResources. Example: block (8, 8,
// 65) fails on z above 64 before the product is taken. The product is computed in unsigned long
// long, so 1024*1024*64 cannot wrap.
gpuError_t ValidateLaunchGeometry(gpuDim3 grid, gpuDim3 block, std::size_t sharedBytes)
{
    if (grid.x == 0 || grid.y == 0 || grid.z == 0 || block.x == 0 || block.y == 0 || block.z == 0)
        return gpuErrorInvalidConfiguration;
    if (grid.x > 0x7fffffffu || grid.y > 65535u || grid.z > 65535u)
        return gpuErrorInvalidConfiguration;
    if (block.x > 1024u || block.y > 1024u || block.z > 64u)
        return gpuErrorInvalidConfiguration;
    if (static_cast<unsigned long long>(block.x) * block.y * block.z > kGpuMaxThreadsPerBlock)
        return gpuErrorInvalidConfiguration;
    if (sharedBytes > kGpuMaxSharedBytesPerBlock)
        return gpuErrorLaunchOutOfResources;
    return gpuSuccess;
}

gpuError_t gpuGetDeviceCount(int* count)
{
    const gpuError_t e = Backend().GetDeviceCount(count);
    // A failed query means no device, whatever the count holds.
    if (e != gpuSuccess && count)
        *count = 0;
    return Note(e);
}
gpuError_t gpuGetDeviceProperties(gpuDeviceProp* prop, int device)
{
    return Note(Backend().GetDeviceProperties(prop, device));
}
gpuError_t gpuSetDevice(int device) { return Note(Backend().SetDevice(device)); }
gpuError_t gpuGetDevice(int* device) { return Note(Backend().GetDevice(device)); }
gpuError_t gpuDeviceReset() { return Note(Backend().DeviceReset()); }
gpuError_t gpuDeviceSynchronize() { return Note(Backend().DeviceSynchronize()); }
gpuError_t gpuMalloc(void** ptr, std::size_t bytes) { return Note(Backend().Malloc(ptr, bytes)); }
gpuError_t gpuFree(void* ptr) { return Note(Backend().Free(ptr)); }
gpuError_t gpuMemcpy(void* dst, const void* src, std::size_t bytes, gpuMemcpyKind kind)
{
    return Note(Backend().Memcpy(dst, src, bytes, kind));
}
gpuError_t gpuMemcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t bytes)
{
    return Note(Backend().MemcpyPeer(dst, dstDevice, src, srcDevice, bytes));
}
gpuError_t gpuMemset(void* ptr, int value, std::size_t bytes) { return Note(Backend().Memset(ptr, value, bytes)); }
gpuError_t gpuMemGetInfo(std::size_t* freeBytes, std::size_t* totalBytes)
{
    return Note(Backend().MemGetInfo(freeBytes, totalBytes));
}
gpuError_t gpuStreamCreate(gpuStream_t* stream) { return Note(Backend().StreamCreate(stream)); }
gpuError_t gpuStreamDestroy(gpuStream_t stream) { return Note(Backend().StreamDestroy(stream)); }
gpuError_t gpuStreamSynchronize(gpuStream_t stream) { return Note(Backend().StreamSynchronize(stream)); }
gpuError_t gpuDeviceCanAccessPeer(int* canAccess, int device, int peerDevice)
{
    return Note(Backend().DeviceCanAccessPeer(canAccess, device, peerDevice));
}
gpuError_t gpuDeviceEnablePeerAccess(int peerDevice, unsigned flags)
{
    return Note(Backend().DeviceEnablePeerAccess(peerDevice, flags));
}
// pointers/pointerCount are the launch's pointer-typed arguments, gathered by LaunchTuple; args
// holds the addresses of all argument values.
gpuError_t gpuLaunchKernel(const gpuKernelEntry& kernel, gpuDim3 grid, gpuDim3 block, std::size_t sharedBytes,
                           gpuStream_t stream, void** args, const void* const* pointers, std::size_t pointerCount)
{
    return Note(Backend().LaunchKernel(kernel, grid, block, sharedBytes, stream, args, pointers, pointerCount));
}
gpuError_t gpuMemcpyToSymbol(const gpuConstantEntry& symbol, const void* src, std::size_t bytes, std::size_t offset)
{
    return Note(Backend().MemcpyToSymbol(symbol, src, bytes, offset));
}
gpuError_t gpuMemcpyFromSymbol(void* dst, const gpuConstantEntry& symbol, std::size_t bytes, std::size_t offset)
{
    return Note(Backend().MemcpyFromSymbol(dst, symbol, bytes, offset));
}

// Returns the last failure noted on this thread since the previous call, then resets it to
// gpuSuccess.
gpuError_t gpuGetLastError()
{
    const gpuError_t e = tlsLastError;
    tlsLastError = gpuSuccess;
    return e;
}

const char* gpuGetErrorString(gpuError_t error)
{
    switch (error) {
    case gpuSuccess: return "no error";
    case gpuErrorInvalidValue: return "invalid argument";
    case gpuErrorMemoryAllocation: return "out of memory";
    case gpuErrorInitializationError: return "initialization error";
    case gpuErrorInvalidConfiguration: return "invalid configuration argument";
    case gpuErrorInvalidMemcpyDirection: return "invalid copy direction for memcpy";
    case gpuErrorInsufficientDriver: return "CUDA driver version is insufficient for CUDA runtime version";
    case gpuErrorInvalidDeviceFunction: return "invalid device function";
    case gpuErrorNoDevice: return "no CUDA-capable device is detected";
    case gpuErrorInvalidDevice: return "invalid device ordinal";
    case gpuErrorNoKernelImageForDevice:
        return "no kernel image is available for execution on the device (this build has no code for the GPU's "
               "architecture)";
    case gpuErrorInvalidPtx: return "a PTX JIT compilation failed";
    case gpuErrorJitCompilerNotFound: return "PTX JIT compiler library not found";
    case gpuErrorUnsupportedPtxVersion:
        return "the provided PTX was compiled with an unsupported toolchain (the GPU driver is older than the "
               "program's CUDA version; update the driver)";
    case gpuErrorInvalidResourceHandle: return "invalid resource handle";
    case gpuErrorIllegalAddress: return "an illegal memory access was encountered";
    case gpuErrorLaunchOutOfResources: return "too many resources requested for launch";
    case gpuErrorPeerAccessAlreadyEnabled: return "peer access is already enabled";
    case gpuErrorPeerAccessNotEnabled: return "peer access has not been enabled";
    case gpuErrorLaunchFailure: return "unspecified launch failure";
    case gpuErrorCheckedAccess: return "access outside the device's allocations (checked mode)";
    // gpuErrorUnknown, and any value outside the enumeration, both reach the return below.
    case gpuErrorUnknown: break;
    }
    return "unknown error";
}

// A raw code equal to one of the listed enumerator values comes back as that enumerator. Any other
// code becomes gpuErrorUnknown. gpuErrorCheckedAccess is not listed, so a CUDA code never maps to
// the checked-mode error.
gpuError_t GpuErrorFromCudaCode(int code)
{
    switch (code) {
    case gpuSuccess:
    case gpuErrorInvalidValue:
    case gpuErrorMemoryAllocation:
    case gpuErrorInitializationError:
    case gpuErrorInvalidConfiguration:
    case gpuErrorInvalidMemcpyDirection:
    case gpuErrorInsufficientDriver:
    case gpuErrorInvalidDeviceFunction:
    case gpuErrorNoDevice:
    case gpuErrorInvalidDevice:
    case gpuErrorNoKernelImageForDevice:
    case gpuErrorInvalidPtx:
    case gpuErrorJitCompilerNotFound:
    case gpuErrorUnsupportedPtxVersion:
    case gpuErrorInvalidResourceHandle:
    case gpuErrorIllegalAddress:
    case gpuErrorLaunchOutOfResources:
    case gpuErrorPeerAccessAlreadyEnabled:
    case gpuErrorPeerAccessNotEnabled:
    case gpuErrorLaunchFailure:
        return static_cast<gpuError_t>(code);
    default:
        return gpuErrorUnknown;
    }
}

#if !defined(ORVANE_HAVE_CUDA)
// Built without nvcc: the host backend serves every call.
GpuBackend* CudaBackendIfDevice() { return nullptr; }
#endif
