#pragma once
// Handles of the general kernels (general_kernels.cuh), for gpuLaunch.

#include "havrel/gpu/kernels/general_potential_kernels.h"
#include "havrel/gpu/kernels/general_stem_probe_kernels.h"
#include "havrel/gpu/kernels/kernel_records.h"
#include "havrel/gpu/runtime/gpu_kernel_bind.h"

// name, then the parameter types in the kernel's order.
#define ORVANE_GENERAL_KERNELS(K)                                                                      \
    K(Cuda_DFT_X_2, const float*, const float*, float*, float*, const float*, const float*, int, float) \
    K(Cuda_DFT_Y_2, const float*, const float*, float*, float*, const float*, const float*, int, int, float) \
    ORVANE_GENERAL_POTENTIAL_KERNELS(K)                                                                     \
    ORVANE_GENERAL_STEM_PROBE_KERNELS(K)

namespace gpuk {
ORVANE_GENERAL_KERNELS(GPU_DECLARE_KERNEL)
}
