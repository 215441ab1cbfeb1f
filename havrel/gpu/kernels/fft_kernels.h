/*
 * Declares the FFT kernel handles in namespace gpuk from one X-macro list. Each K entry gives the
 * kernel's name, then its parameter types in the kernel's order. They must match the kernel in
 * fft_kernels.cuh, because gpuLaunch passes arguments by these types. fft_kernels_host.cpp expands
 * the same list with GPU_BIND_HOST_KERNEL inside orvane_host_fft, so the declarations here and the
 * host bindings always cover the same kernels.
 */
#pragma once
// Handles of the FFT kernels (fft_kernels.cuh), for gpuLaunch.

#include "havrel/gpu/runtime/gpu_kernel_bind.h"

// name, then the parameter types in the kernel's order.
#define ORVANE_FFT_KERNELS(K)                                                                        \
    K(Cuda_fwd_FFT, float*, float*, float, const float*, int)                                        \
    K(Cuda_inv_FFT, float*, float*, const float*, int)                                               \
    K(Cuda_fwd_FFT_1D_x, float*, float*, const float*, int)                                          \
    K(Cuda_fwd_FFT_1D_x_2, float*, float*, const float*, float, int)                                 \
    K(Cuda_fwd_FFT_1D_x_nn, float*, float*, const float*, int, int, int)                             \
    K(Cuda_inv_FFT_1D_x, float*, float*, const float*, int)                                          \
    K(Cuda_fwd_FFT_1D_y, float*, float*, const float*, float, int)                                   \
    K(Cuda_fwd_FFT_1D_y_nn, float*, float*, const float*, int, int, int)                             \
    K(Cuda_inv_FFT_1D_y, float*, float*, const float*, int)                                          \
    K(Cuda_inv_FFT_1D_y_ipt, float*, float*, const float*, int, float*, float)                       \
    K(Cuda_fwd_FFT_1D_y_nx, float*, float*, const float*, const float*, const int*, const int*, float, \
      int, int, int, int)                                                                            \
    K(Cuda_inv_FFT_1D_y_nx, float*, float*, const float*, const float*, const int*, const int*, int,  \
      int, int, int)                                                                                 \
    K(TransPoseMtrx_3, const float*, const float*, float*, float*, const int*, int, int)

namespace gpuk {
// One handle declaration per entry. A kernel added to the list gets both its declaration and its
// host binding, with nothing to change in fft_kernels_host.cpp.
ORVANE_FFT_KERNELS(GPU_DECLARE_KERNEL)
}
