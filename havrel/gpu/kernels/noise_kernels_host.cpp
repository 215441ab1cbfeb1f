// The random-number, dose-noise and image-forming kernels compiled for the host backend.
#include "havrel/gpu/kernels/noise_kernels.h"
#include "havrel/gpu/runtime/gpu_kernel_source.h"

namespace orvane_host_noise {
#include "havrel/gpu/kernels/noise_kernels.cuh"
}

#define GPU_KERNEL_NAMESPACE orvane_host_noise
ORVANE_NOISE_KERNELS(GPU_BIND_HOST_KERNEL)
