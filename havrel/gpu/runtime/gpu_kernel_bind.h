#pragma once
// Joins the two compilations of a kernel source file to its handles.
//
// A kernel file `x.cuh` comes with a header `x.h` that lists its kernels
// (name, then the parameter types) and constants (name, type, count):
//
//     #define ORVANE_X_KERNELS(K) K(MyKernel, float*, int)
//     #define ORVANE_X_CONSTANTS(C) C(c_values, float, 64)
//     namespace gpuk { ORVANE_X_KERNELS(GPU_DECLARE_KERNEL) ORVANE_X_CONSTANTS(GPU_DECLARE_CONSTANT) }
//
// The host translation unit (x_host.cpp) includes gpu_kernel_source.h, the
// .cuh inside a namespace N, then, with GPU_KERNEL_NAMESPACE defined as N,
// expands the lists with GPU_BIND_HOST_KERNEL / GPU_BIND_HOST_CONSTANT. The
// CUDA translation unit (cuda/x.cu) does the same under nvcc with
// GPU_EXPORT_CUDA_KERNEL / GPU_EXPORT_CUDA_CONSTANT. Kernels that exist for
// the host backend only (tests) use GPU_BIND_HOST_ONLY_KERNEL.

#include "havrel/gpu/runtime/gpu_kernel.h"

#define GPU_DECLARE_KERNEL(name, ...) extern const GpuKernel<__VA_ARGS__> name;
#define GPU_DECLARE_CONSTANT(name, T, n) extern const GpuConstant<T, n> name;

#if defined(ORVANE_HAVE_CUDA)
#define GPU_CUDA_KERNEL_FN(name) &OrvaneCudaKernel_##name
#define GPU_CUDA_SYMBOL_FN(name) &OrvaneCudaSymbol_##name
#define GPU_DECLARE_CUDA_KERNEL_FN(name) const void* OrvaneCudaKernel_##name();
#define GPU_DECLARE_CUDA_SYMBOL_FN(name) const void* OrvaneCudaSymbol_##name();
#else
#define GPU_CUDA_KERNEL_FN(name) nullptr
#define GPU_CUDA_SYMBOL_FN(name) nullptr
#define GPU_DECLARE_CUDA_KERNEL_FN(name)
#define GPU_DECLARE_CUDA_SYMBOL_FN(name)
#endif

#define GPU_BIND_HOST_KERNEL(name, ...)                                                                     \
    GPU_DECLARE_CUDA_KERNEL_FN(name)                                                                        \
    namespace gpuk {                                                                                        \
    constinit const GpuKernel<__VA_ARGS__> name =                                                           \
        gpuBindKernel<GpuKernel<__VA_ARGS__>, &GPU_KERNEL_NAMESPACE::name>(#name, GPU_CUDA_KERNEL_FN(name)); \
    }

#define GPU_BIND_HOST_ONLY_KERNEL(name, ...)                                                               \
    namespace gpuk {                                                                                       \
    constinit const GpuKernel<__VA_ARGS__> name =                                                          \
        gpuBindKernel<GpuKernel<__VA_ARGS__>, &GPU_KERNEL_NAMESPACE::name>(#name, nullptr);                \
    }

#define GPU_BIND_HOST_CONSTANT(name, T, n)                                                                 \
    GPU_DECLARE_CUDA_SYMBOL_FN(name)                                                                       \
    namespace gpuk {                                                                                       \
    constinit const GpuConstant<T, n> name =                                                               \
        gpuBindConstant<T, n, &GPU_KERNEL_NAMESPACE::name>(#name, GPU_CUDA_SYMBOL_FN(name));               \
    }

#define GPU_BIND_HOST_ONLY_CONSTANT(name, T, n)                                                            \
    namespace gpuk {                                                                                       \
    constinit const GpuConstant<T, n> name = gpuBindConstant<T, n, &GPU_KERNEL_NAMESPACE::name>(#name, nullptr); \
    }

#define GPU_EXPORT_CUDA_KERNEL(name, ...)                                                                  \
    const void* OrvaneCudaKernel_##name() { return reinterpret_cast<const void*>(&GPU_KERNEL_NAMESPACE::name); }

#define GPU_EXPORT_CUDA_CONSTANT(name, T, n)                                                               \
    const void* OrvaneCudaSymbol_##name() { return reinterpret_cast<const void*>(&GPU_KERNEL_NAMESPACE::name); }
