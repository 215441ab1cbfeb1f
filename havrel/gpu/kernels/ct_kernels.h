#pragma once
// Handles of the CT back-projection kernels
// (ct_kernels.cuh), for gpuLaunch.

#include "havrel/gpu/kernels/kernel_records.h"
#include "havrel/gpu/runtime/gpu_kernel_bind.h"

// name, then the parameter types in the kernel's order.
#define ORVANE_CT_KERNELS(K)

namespace gpuk {
ORVANE_CT_KERNELS(GPU_DECLARE_KERNEL)
}
