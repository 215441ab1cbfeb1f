/*
 * Declares the handles of the six TCC imaging kernels and their three constant-memory symbols in
 * gpuk. Each symbol holds 512 four-byte elements, 2048 bytes each. tcc_kernels_host.cpp binds both
 * lists for the host backend. The host fast path takes ConstMem_a, ConstMem_b and the switches of
 * ConstMem_c as uploaded, in HostTccRequest's iso, lens and switches. Each _II kernel takes two
 * more int parameters than the kernel it is named after.
 */
#pragma once
// Handles of the TCC imaging kernels and their constant memory
// (tcc_kernels.cuh), for gpuLaunch.

#include "havrel/gpu/kernels/kernel_records.h"
#include "havrel/gpu/runtime/gpu_kernel_bind.h"

// name, then the parameter types in the kernel's order.
#define ORVANE_TCC_KERNELS(K)                                                                                   \
    K(Cuda_TCC_Imaging, float*, float*, const float*, const float*, const float*, float, float, float,           \
      const int*, const int*, int, int, int)                                                                     \
    K(Cuda_TCC_Imaging_II, float*, float*, const float*, const float*, const float*, float, float, float,        \
      const int*, const int*, int, int, int, int, int)                                                           \
    K(Cuda_TCC_Imaging_p, float*, float*, const float*, const float*, const float*, float, float, float, float,  \
      float, float, float, const int*, const int*, int, int, int, float, float)                                  \
    K(Cuda_TCC_Imaging_p_II, float*, float*, const float*, const float*, const float*, float, float, float,      \
      float, float, float, float, const int*, const int*, int, int, int, int, int, float, float)                 \
    K(Cuda_TCC_Imaging_p_ab, float*, float*, const float*, const float*, const float*, float, float, float,      \
      const int*, const int*, int, int, int, int, float, float)                                                  \
    K(Cuda_TCC_Imaging_p_ab_II, float*, float*, const float*, const float*, const float*, float, float, float,   \
      const int*, const int*, int, int, int, int, int, int, float, float)

// name, type, count of each constant-memory symbol (2048 bytes each).
#define ORVANE_TCC_CONSTANTS(C) \
    C(ConstMem_a, float, 512)   \
    C(ConstMem_b, float, 512)   \
    C(ConstMem_c, int, 512)

namespace gpuk {
// Expands the kernel list and the constant list into declarations. The host file expands the same
// two lists, so a symbol or kernel added here is bound there too.
ORVANE_TCC_KERNELS(GPU_DECLARE_KERNEL)
ORVANE_TCC_CONSTANTS(GPU_DECLARE_CONSTANT)
}
