#pragma once
// Internal: the interface that both backends implement behind the runtime's
// free functions (gpu_runtime.cpp chooses one).

#include "havrel/gpu/runtime/gpu_kernel.h"
#include "havrel/gpu/runtime/gpu_runtime.h"

class GpuBackend {
public:
    virtual ~GpuBackend() = default;
    virtual gpuError_t GetDeviceCount(int* count) = 0;
    virtual gpuError_t GetDeviceProperties(gpuDeviceProp* prop, int device) = 0;
    virtual gpuError_t SetDevice(int device) = 0;
    virtual gpuError_t GetDevice(int* device) = 0;
    virtual gpuError_t DeviceReset() = 0;
    virtual gpuError_t DeviceSynchronize() = 0;
    virtual gpuError_t Malloc(void** ptr, std::size_t bytes) = 0;
    virtual gpuError_t Free(void* ptr) = 0;
    virtual gpuError_t Memcpy(void* dst, const void* src, std::size_t bytes, gpuMemcpyKind kind) = 0;
    virtual gpuError_t MemcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t bytes) = 0;
    virtual gpuError_t Memset(void* ptr, int value, std::size_t bytes) = 0;
    virtual gpuError_t MemGetInfo(std::size_t* freeBytes, std::size_t* totalBytes) = 0;
    virtual gpuError_t StreamCreate(gpuStream_t* stream) = 0;
    virtual gpuError_t StreamDestroy(gpuStream_t stream) = 0;
    virtual gpuError_t StreamSynchronize(gpuStream_t stream) = 0;
    virtual gpuError_t DeviceCanAccessPeer(int* canAccess, int device, int peerDevice) = 0;
    virtual gpuError_t DeviceEnablePeerAccess(int peerDevice, unsigned flags) = 0;
    virtual gpuError_t LaunchKernel(const gpuKernelEntry& kernel, gpuDim3 grid, gpuDim3 block,
                                    std::size_t sharedBytes, gpuStream_t stream, void** args,
                                    const void* const* pointers, std::size_t pointerCount) = 0;
    virtual gpuError_t MemcpyToSymbol(const gpuConstantEntry& symbol, const void* src, std::size_t bytes,
                                      std::size_t offset) = 0;
    virtual gpuError_t MemcpyFromSymbol(void* dst, const gpuConstantEntry& symbol, std::size_t bytes,
                                        std::size_t offset) = 0;
};

// The host backend (always there).
GpuBackend& HostBackend();
// Reads the host backend's environment settings once (ORVANE_GPU_*).
void InitHostBackendFromEnvironment();

// The CUDA backend when it is built and a CUDA device answers, else null.
GpuBackend* CudaBackendIfDevice();

// Makes the host backend serve every later call (gpuhost::ConfigureDevices).
void ForceHostBackend();

// The runtime's error for a CUDA runtime error code: the codes the runtime
// names keep their number (its enumerators carry the CUDA values), every
// other code is gpuErrorUnknown.
gpuError_t GpuErrorFromCudaCode(int code);

// Launch limits shared by both backends: an error for a geometry no device takes.
gpuError_t ValidateLaunchGeometry(gpuDim3 grid, gpuDim3 block, std::size_t sharedBytes);
