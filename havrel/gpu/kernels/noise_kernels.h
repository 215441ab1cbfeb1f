#pragma once
// Handles of the random-number, dose-noise and image-forming kernels
// (noise_kernels.cuh), for gpuLaunch.

#include "havrel/gpu/kernels/kernel_records.h"
#include "havrel/gpu/runtime/gpu_kernel_bind.h"

// name, then the parameter types in the kernel's order.
#define ORVANE_NOISE_KERNELS(K)                                                                       \
    K(Cuda_Add_Noise_to_Img_2, unsigned*, const unsigned*, int, double, int, unsigned, unsigned)       \
    K(Cuda_Generate_RNOs, unsigned*, int, double, int, unsigned)                                       \
    K(Cuda_Generate_RNOs_2, unsigned*, const unsigned*, int, double, int, unsigned, unsigned)          \
    K(Cuda_Image_forming, unsigned*, const unsigned*, const unsigned*, int, unsigned)

namespace gpuk {
ORVANE_NOISE_KERNELS(GPU_DECLARE_KERNEL)
}
