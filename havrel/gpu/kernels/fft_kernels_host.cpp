// The FFT kernels compiled for the host backend.
#include "havrel/gpu/kernels/fft_kernels.h"
#include "havrel/gpu/runtime/gpu_kernel_source.h"

namespace orvane_host_fft {
#include "havrel/gpu/kernels/fft_kernels.cuh"
}

#define GPU_KERNEL_NAMESPACE orvane_host_fft
ORVANE_FFT_KERNELS(GPU_BIND_HOST_KERNEL)
