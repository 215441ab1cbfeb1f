/*
 * Binds the declared test kernels and c_values to the kernel source included for the host backend.
 */
#include "tests/gpu/runtime/test_kernels.h"
#include "havrel/gpu/runtime/gpu_kernel_source.h"

namespace orvane_test_kernels {
#include "tests/gpu/runtime/test_kernels.cuh"
}

// Points the binding macros at the namespace that holds the source included above.
#define GPU_KERNEL_NAMESPACE orvane_test_kernels
ORVANE_TEST_KERNELS(GPU_BIND_HOST_ONLY_KERNEL)
GPU_BIND_HOST_ONLY_CONSTANT(c_values, float, 4)
