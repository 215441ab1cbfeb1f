// The general kernels compiled for the CUDA backend.
#include "havrel/gpu/kernels/general_kernels.h"
#include "havrel/gpu/runtime/gpu_kernel_source.h"

namespace orvane_cuda_general {
#include "havrel/gpu/kernels/general_kernels.cuh"
}

#define GPU_KERNEL_NAMESPACE orvane_cuda_general
ORVANE_GENERAL_KERNELS(GPU_EXPORT_CUDA_KERNEL)
