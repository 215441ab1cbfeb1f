#pragma once
// Typed handles of the program's kernels and constant-memory symbols, and
// the typed launch.
//
// A kernel source file (havrel/gpu/kernels/*.cuh, written with the macros of
// gpu_kernel_source.h) is compiled twice: by the C++ compiler into host-backend
// kernels, and by nvcc (when the CUDA backend is built) into CUDA kernels. One
// handle per kernel joins both: `GpuKernel<parameter types...>` carries the
// host entry that runs one block and, when built, the CUDA kernel. Launch with
//
//     gpuLaunch(handle, grid, block, sharedBytes, args...);
//
// on the calling thread's current device. The arguments are converted to the
// kernel's parameter types; the launch returns its error (block over 1024
// threads, shared memory over the limit, an empty grid, no usable device,
// and in checked mode a pointer outside the device's allocations).

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "havrel/gpu/runtime/gpu_runtime.h"

struct gpuKernelEntry {
    const char* name = nullptr;
    // Host backend: runs the block that the calling thread's block context
    // names, with the argument values at args[i].
    void (*hostBlock)(void** args) = nullptr;
    // CUDA backend: the address of the kernel's host stub; null when the
    // kernel is not built for CUDA.
    const void* (*cudaFunction)() = nullptr;
};

struct gpuConstantEntry {
    const char* name = nullptr;
    std::size_t bytes = 0;
    // Host backend: the storage of one emulated device.
    void* (*hostStorage)(int device) = nullptr;
    // CUDA backend: the address of the __constant__ symbol; null when not built.
    const void* (*cudaSymbol)() = nullptr;
};

template <class... A>
struct GpuKernel {
    gpuKernelEntry entry;
    const char* name() const { return entry.name; }
};

template <class T, std::size_t N>
struct GpuConstant {
    gpuConstantEntry entry;
};

namespace gpu_detail {

template <class Tuple, std::size_t... I>
gpuError_t LaunchTuple(const gpuKernelEntry& k, gpuDim3 grid, gpuDim3 block, std::size_t sharedBytes,
                       gpuStream_t stream, Tuple& values, std::index_sequence<I...>)
{
    void* argv[sizeof...(I) + 1] = {static_cast<void*>(&std::get<I>(values))..., nullptr};
    const void* pointers[sizeof...(I) + 1] = {};
    std::size_t pointerCount = 0;
    (
        [&] {
            using T = std::tuple_element_t<I, Tuple>;
            if constexpr (std::is_pointer_v<T>)
                pointers[pointerCount++] = static_cast<const void*>(std::get<I>(values));
        }(),
        ...);
    return gpuLaunchKernel(k, grid, block, sharedBytes, stream, argv, pointers, pointerCount);
}

template <auto K>
struct HostKernelThunk;

template <class... A, void (*K)(A...)>
struct HostKernelThunk<K> {
    using Handle = GpuKernel<A...>;
    static void Run(void** args) { RunImpl(args, std::index_sequence_for<A...>{}); }
    template <std::size_t... I>
    static void RunImpl(void** args, std::index_sequence<I...>)
    {
        K(*static_cast<std::remove_cvref_t<A>*>(args[I])...);
    }
};

template <auto* Object>
void* ConstantStorageOf(int device)
{
    return Object->DeviceData(device);
}

} // namespace gpu_detail

// Launch on the legacy default stream of the current device.
template <class... A, class... B>
gpuError_t gpuLaunch(const GpuKernel<A...>& kernel, gpuDim3 grid, gpuDim3 block, std::size_t sharedBytes,
                     B&&... args)
{
    static_assert(sizeof...(A) == sizeof...(B), "wrong number of kernel arguments");
    std::tuple<std::remove_cvref_t<A>...> values(std::forward<B>(args)...);
    return gpu_detail::LaunchTuple(kernel.entry, grid, block, sharedBytes, nullptr, values,
                                   std::index_sequence_for<A...>{});
}

template <class T, std::size_t N>
gpuError_t gpuMemcpyToSymbol(const GpuConstant<T, N>& symbol, const void* src, std::size_t bytes,
                             std::size_t offset = 0)
{
    return gpuMemcpyToSymbol(symbol.entry, src, bytes, offset);
}

template <class T, std::size_t N>
gpuError_t gpuMemcpyFromSymbol(void* dst, const GpuConstant<T, N>& symbol, std::size_t bytes, std::size_t offset = 0)
{
    return gpuMemcpyFromSymbol(dst, symbol.entry, bytes, offset);
}

// Used by the kernel files' host translation units to make the handles
// (see gpu_kernel_bind.h).
template <class Handle, auto K>
constexpr Handle gpuBindKernel(const char* name, const void* (*cudaFunction)())
{
    static_assert(std::is_same_v<Handle, typename gpu_detail::HostKernelThunk<K>::Handle>,
                  "the kernel list's parameter types differ from the kernel's");
    return Handle{gpuKernelEntry{name, &gpu_detail::HostKernelThunk<K>::Run, cudaFunction}};
}

template <class T, std::size_t N, auto* Object>
constexpr GpuConstant<T, N> gpuBindConstant(const char* name, const void* (*cudaSymbol)())
{
    return GpuConstant<T, N>{gpuConstantEntry{name, sizeof(T) * N, &gpu_detail::ConstantStorageOf<Object>, cudaSymbol}};
}
