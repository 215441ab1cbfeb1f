// The general kernels compiled for the host backend.
#include "havrel/gpu/kernels/general_kernels.h"
#include "havrel/gpu/runtime/gpu_kernel_source.h"

namespace orvane_host_general {
#include "havrel/gpu/kernels/general_kernels.cuh"
}

#define GPU_KERNEL_NAMESPACE orvane_host_general
ORVANE_GENERAL_KERNELS(GPU_BIND_HOST_KERNEL)
