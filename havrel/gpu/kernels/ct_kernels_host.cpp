// The CT back-projection kernels compiled for the host backend.
#include "havrel/gpu/kernels/ct_kernels.h"
#include "havrel/gpu/runtime/gpu_kernel_source.h"

namespace orvane_host_ct {
#include "havrel/gpu/kernels/ct_kernels.cuh"
}

#define GPU_KERNEL_NAMESPACE orvane_host_ct
ORVANE_CT_KERNELS(GPU_BIND_HOST_KERNEL)
