/*
 * Declares handles for the test kernels and the four-float constant c_values from one X-macro
 * list, which the host binding file expands too.
 */
#pragma once
// Handles of the runtime's test kernels (host backend only).

#include "havrel/gpu/runtime/gpu_kernel_bind.h"

// Each entry is a kernel name followed by its parameter types. A signature is changed here only,
// for both expansions.
#define ORVANE_TEST_KERNELS(K)        \
    K(BlockSum512, const float*, float*) \
    K(AddOne, float*)                 \
    K(ExtremeIndices, unsigned*)      \
    K(CountVisits, unsigned*, int, int) \
    K(ReadConstants, float*)          \
    K(RacyShift, float*, int)         \
    K(Block2D, float*)

namespace gpuk {
ORVANE_TEST_KERNELS(GPU_DECLARE_KERNEL)
GPU_DECLARE_CONSTANT(c_values, float, 4)
}
