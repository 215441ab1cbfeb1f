#pragma once
// Handles of the CT back-projection kernels
// (ct_kernels.cuh), for gpuLaunch.

#include "havrel/gpu/kernels/kernel_records.h"
#include "havrel/gpu/runtime/gpu_kernel_bind.h"

// name, then the parameter types in the kernel's order.
#define ORVANE_CT_KERNELS(K)                                                                                 \
    K(Cuda_CT_Recnst_CY, float*, const unsigned char*, float, float, float, float, float, float, float, float, \
      float, int, int, int)                                                                                   \
    K(Cuda_CT_Recnst_2_CY, float*, const unsigned char*, float, float, float, float, float, float, float,     \
      float, float, int, int, int)

namespace gpuk {
ORVANE_CT_KERNELS(GPU_DECLARE_KERNEL)
}
