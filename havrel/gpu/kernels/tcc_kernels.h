#pragma once
// Handles of the TCC imaging kernels and their constant memory
// (tcc_kernels.cuh), for gpuLaunch.

#include "havrel/gpu/kernels/kernel_records.h"
#include "havrel/gpu/runtime/gpu_kernel_bind.h"

// name, then the parameter types in the kernel's order.
#define ORVANE_TCC_KERNELS(K)

// name, type, count of each constant-memory symbol.
#define ORVANE_TCC_CONSTANTS(C)

namespace gpuk {
ORVANE_TCC_KERNELS(GPU_DECLARE_KERNEL)
ORVANE_TCC_CONSTANTS(GPU_DECLARE_CONSTANT)
}
