// The TCC imaging kernels and their constant memory compiled for the host backend.
#include "havrel/gpu/kernels/tcc_kernels.h"
#include "havrel/gpu/runtime/gpu_kernel_source.h"

namespace orvane_host_tcc {
#include "havrel/gpu/kernels/tcc_kernels.cuh"
}

#define GPU_KERNEL_NAMESPACE orvane_host_tcc
ORVANE_TCC_KERNELS(GPU_BIND_HOST_KERNEL)
ORVANE_TCC_CONSTANTS(GPU_BIND_HOST_CONSTANT)
