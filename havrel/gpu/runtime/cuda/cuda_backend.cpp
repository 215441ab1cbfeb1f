// The CUDA backend: each call goes to the CUDA runtime. Built when CMake
// finds nvcc; used only when the CUDA runtime reports a device.

#include <cuda_runtime_api.h>

#include <cstring>

#include "havrel/gpu/runtime/gpu_backend.h"

namespace {

// The runtime's enumerators carry the CUDA values of the errors it names.
static_assert(int(gpuErrorInvalidValue) == int(cudaErrorInvalidValue));
// Any mismatch fails the build, so Map can pass a named CUDA code through as a number.
static_assert(int(gpuErrorMemoryAllocation) == int(cudaErrorMemoryAllocation));
static_assert(int(gpuErrorInitializationError) == int(cudaErrorInitializationError));
static_assert(int(gpuErrorInvalidConfiguration) == int(cudaErrorInvalidConfiguration));
static_assert(int(gpuErrorInvalidMemcpyDirection) == int(cudaErrorInvalidMemcpyDirection));
static_assert(int(gpuErrorInsufficientDriver) == int(cudaErrorInsufficientDriver));
static_assert(int(gpuErrorInvalidDeviceFunction) == int(cudaErrorInvalidDeviceFunction));
static_assert(int(gpuErrorNoDevice) == int(cudaErrorNoDevice));
static_assert(int(gpuErrorInvalidDevice) == int(cudaErrorInvalidDevice));
static_assert(int(gpuErrorNoKernelImageForDevice) == int(cudaErrorNoKernelImageForDevice));
static_assert(int(gpuErrorInvalidPtx) == int(cudaErrorInvalidPtx));
static_assert(int(gpuErrorJitCompilerNotFound) == int(cudaErrorJitCompilerNotFound));
static_assert(int(gpuErrorUnsupportedPtxVersion) == int(cudaErrorUnsupportedPtxVersion));
static_assert(int(gpuErrorInvalidResourceHandle) == int(cudaErrorInvalidResourceHandle));
static_assert(int(gpuErrorIllegalAddress) == int(cudaErrorIllegalAddress));
static_assert(int(gpuErrorLaunchOutOfResources) == int(cudaErrorLaunchOutOfResources));
static_assert(int(gpuErrorPeerAccessAlreadyEnabled) == int(cudaErrorPeerAccessAlreadyEnabled));
static_assert(int(gpuErrorPeerAccessNotEnabled) == int(cudaErrorPeerAccessNotEnabled));
static_assert(int(gpuErrorLaunchFailure) == int(cudaErrorLaunchFailure));

// Relies on the asserts above; a CUDA code the runtime does not name becomes gpuErrorUnknown.
gpuError_t Map(cudaError_t e) { return GpuErrorFromCudaCode(static_cast<int>(e)); }

// Any value outside the four named kinds becomes cudaMemcpyDefault, where CUDA infers the
// direction from the pointers.
cudaMemcpyKind Kind(gpuMemcpyKind k)
{
    switch (k) {
    case gpuMemcpyHostToHost: return cudaMemcpyHostToHost;
    case gpuMemcpyHostToDevice: return cudaMemcpyHostToDevice;
    case gpuMemcpyDeviceToHost: return cudaMemcpyDeviceToHost;
    case gpuMemcpyDeviceToDevice: return cudaMemcpyDeviceToDevice;
    default: return cudaMemcpyDefault;
    }
}

// A gpuStream_t holds the CUDA stream handle, as StreamCreate stores it, so a null handle stays
// null and names CUDA's default stream.
cudaStream_t Stream(gpuStream_t s) { return reinterpret_cast<cudaStream_t>(s); }

class CudaBackendImpl final : public GpuBackend {
public:
    gpuError_t GetDeviceCount(int* count) override { return Map(cudaGetDeviceCount(count)); }

    gpuError_t GetDeviceProperties(gpuDeviceProp* prop, int device) override
    {
        // A null destination is rejected before the runtime is asked.
        if (!prop)
            return gpuErrorInvalidValue;
        cudaDeviceProp p;
        const cudaError_t e = cudaGetDeviceProperties(&p, device);
        if (e != cudaSuccess)
            return Map(e);
        *prop = gpuDeviceProp{};
        std::memcpy(prop->name, p.name, sizeof prop->name);
        // Terminates the name even when the copied bytes fill the whole array.
        prop->name[sizeof prop->name - 1] = '\0';
        prop->totalGlobalMem = p.totalGlobalMem;
        prop->sharedMemPerBlock = p.sharedMemPerBlock;
        prop->totalConstMem = p.totalConstMem;
        prop->maxThreadsPerBlock = p.maxThreadsPerBlock;
        // One entry per dimension: x, y and z.
        for (int i = 0; i < 3; ++i) {
            prop->maxThreadsDim[i] = p.maxThreadsDim[i];
            prop->maxGridSize[i] = p.maxGridSize[i];
        }
        prop->multiProcessorCount = p.multiProcessorCount;
        prop->warpSize = p.warpSize;
        prop->major = p.major;
        prop->minor = p.minor;
        return gpuSuccess;
    }

    gpuError_t SetDevice(int device) override { return Map(cudaSetDevice(device)); }
    gpuError_t GetDevice(int* device) override { return Map(cudaGetDevice(device)); }
    gpuError_t DeviceReset() override { return Map(cudaDeviceReset()); }
    gpuError_t DeviceSynchronize() override { return Map(cudaDeviceSynchronize()); }
    gpuError_t Malloc(void** ptr, std::size_t bytes) override { return Map(cudaMalloc(ptr, bytes)); }
    gpuError_t Free(void* ptr) override { return Map(cudaFree(ptr)); }
    gpuError_t Memcpy(void* dst, const void* src, std::size_t bytes, gpuMemcpyKind kind) override
    {
        return Map(cudaMemcpy(dst, src, bytes, Kind(kind)));
    }
    gpuError_t MemcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t bytes) override
    {
        return Map(cudaMemcpyPeer(dst, dstDevice, src, srcDevice, bytes));
    }
    gpuError_t Memset(void* ptr, int value, std::size_t bytes) override { return Map(cudaMemset(ptr, value, bytes)); }
    gpuError_t MemGetInfo(std::size_t* freeBytes, std::size_t* totalBytes) override
    {
        // f and t start at 0 so the outputs are never uninitialized; either output pointer may be
        // null.
        std::size_t f = 0, t = 0;
        const cudaError_t e = cudaMemGetInfo(&f, &t);
        if (freeBytes)
            *freeBytes = f;
        if (totalBytes)
            *totalBytes = t;
        return Map(e);
    }
    gpuError_t StreamCreate(gpuStream_t* stream) override
    {
        if (!stream)
            return gpuErrorInvalidValue;
        // s starts null, so a creation failure that does not set it writes a null handle.
        cudaStream_t s = nullptr;
        const cudaError_t e = cudaStreamCreate(&s);
        *stream = reinterpret_cast<gpuStream_t>(s);
        return Map(e);
    }
    gpuError_t StreamDestroy(gpuStream_t stream) override { return Map(cudaStreamDestroy(Stream(stream))); }
    gpuError_t StreamSynchronize(gpuStream_t stream) override { return Map(cudaStreamSynchronize(Stream(stream))); }
    gpuError_t DeviceCanAccessPeer(int* canAccess, int device, int peerDevice) override
    {
        return Map(cudaDeviceCanAccessPeer(canAccess, device, peerDevice));
    }
    gpuError_t DeviceEnablePeerAccess(int peerDevice, unsigned flags) override
    {
        return Map(cudaDeviceEnablePeerAccess(peerDevice, flags));
    }

    // The pointer table and its count go unused here; CUDA receives args directly.
    gpuError_t LaunchKernel(const gpuKernelEntry& kernel, gpuDim3 grid, gpuDim3 block, std::size_t sharedBytes,
                            gpuStream_t stream, void** args, const void* const*, std::size_t) override
    {
        // A kernel built without a CUDA entry is refused before any geometry check.
        if (!kernel.cudaFunction)
            return gpuErrorInvalidDeviceFunction;
        // The shared limits reject a shape before CUDA sees it, so both backends refuse the same
        // launches.
        const gpuError_t geometry = ValidateLaunchGeometry(grid, block, sharedBytes);
        if (geometry != gpuSuccess)
            return geometry;
        const cudaError_t e = cudaLaunchKernel(kernel.cudaFunction(), dim3(grid.x, grid.y, grid.z),
                                               dim3(block.x, block.y, block.z), args, sharedBytes, Stream(stream));
        return Map(e);
    }

    // The direction is fixed to host-to-device; the symbol must have a CUDA entry.
    gpuError_t MemcpyToSymbol(const gpuConstantEntry& symbol, const void* src, std::size_t bytes,
                              std::size_t offset) override
    {
        if (!symbol.cudaSymbol)
            return gpuErrorInvalidDeviceFunction;
        return Map(cudaMemcpyToSymbol(symbol.cudaSymbol(), src, bytes, offset, cudaMemcpyHostToDevice));
    }

    gpuError_t MemcpyFromSymbol(void* dst, const gpuConstantEntry& symbol, std::size_t bytes,
                                std::size_t offset) override
    {
        // Same pattern as above, with the direction fixed to device-to-host.
        if (!symbol.cudaSymbol)
            return gpuErrorInvalidDeviceFunction;
        return Map(cudaMemcpyFromSymbol(dst, symbol.cudaSymbol(), bytes, offset, cudaMemcpyDeviceToHost));
    }
};

} // namespace

// The static object is built on the first call but returned only while a device count above zero
// is reported.
GpuBackend* CudaBackendIfDevice()
{
    static CudaBackendImpl backend;
    int n = 0;
    if (cudaGetDeviceCount(&n) == cudaSuccess && n > 0)
        return &backend;
    // Clears the runtime's last error so a failed probe does not show up in a later error query.
    cudaGetLastError();
    return nullptr;
}
