// The TCC imaging kernels and their constant memory compiled for the CUDA backend.
#include "havrel/gpu/kernels/tcc_kernels.h"
#include "havrel/gpu/runtime/gpu_kernel_source.h"

namespace orvane_cuda_tcc {
#include "havrel/gpu/kernels/tcc_kernels.cuh"
}

#define GPU_KERNEL_NAMESPACE orvane_cuda_tcc
ORVANE_TCC_KERNELS(GPU_EXPORT_CUDA_KERNEL)
ORVANE_TCC_CONSTANTS(GPU_EXPORT_CUDA_CONSTANT)
