// The random-number, dose-noise and image-forming kernels compiled for the CUDA backend.
#include "havrel/gpu/kernels/noise_kernels.h"
#include "havrel/gpu/runtime/gpu_kernel_source.h"

namespace orvane_cuda_noise {
#include "havrel/gpu/kernels/noise_kernels.cuh"
}

#define GPU_KERNEL_NAMESPACE orvane_cuda_noise
ORVANE_NOISE_KERNELS(GPU_EXPORT_CUDA_KERNEL)
