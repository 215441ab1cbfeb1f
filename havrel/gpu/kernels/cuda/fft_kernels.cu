// The FFT kernels compiled for the CUDA backend.
#include "havrel/gpu/kernels/fft_kernels.h"
#include "havrel/gpu/runtime/gpu_kernel_source.h"

namespace orvane_cuda_fft {
#include "havrel/gpu/kernels/fft_kernels.cuh"
}

#define GPU_KERNEL_NAMESPACE orvane_cuda_fft
ORVANE_FFT_KERNELS(GPU_EXPORT_CUDA_KERNEL)
