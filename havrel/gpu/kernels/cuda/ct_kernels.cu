// The CT back-projection kernels compiled for the CUDA backend.
#include "havrel/gpu/kernels/ct_kernels.h"
#include "havrel/gpu/runtime/gpu_kernel_source.h"

namespace orvane_cuda_ct {
#include "havrel/gpu/kernels/ct_kernels.cuh"
}

#define GPU_KERNEL_NAMESPACE orvane_cuda_ct
ORVANE_CT_KERNELS(GPU_EXPORT_CUDA_KERNEL)
