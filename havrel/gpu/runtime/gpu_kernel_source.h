#pragma once
// The macros in which every kernel is written once, for both backends.
//
//   GPU_GLOBAL            a kernel (__global__)
//   GPU_DEVICE            a function called by kernels (__device__)
//   GPU_SHARED            static shared memory of a block (__shared__)
//   GPU_DYNAMIC_SHARED(T, name)   the launch's dynamic shared memory as T*
//   GPU_CONSTANT(T, name, n)      n values of constant memory, one copy per
//                                 device, written with gpuMemcpyToSymbol
//   GPU_FOR_EACH_THREAD   opens one phase (see below)
//   GPU_SYNCTHREADS()     the block barrier between two phases
//
// Phase style. A kernel body is a sequence of phases separated by barriers:
//
//     GPU_FOR_EACH_THREAD {
//         const int t = threadIdx.x;   // thread index only inside a phase
//         ...
//     }
//     GPU_SYNCTHREADS();
//     GPU_FOR_EACH_THREAD { ... }
//
// Under nvcc each phase runs once in every thread; on the host backend the
// kernel function runs once per block and each phase is a loop over the
// block's threads (in shuffled order in the shuffled-thread mode). Hence:
// - threadIdx exists only inside a phase; device functions take the thread
//   index as an argument (or open phases of their own);
// - a value that one thread writes and another reads must cross a barrier
//   in shared memory; locals of a phase end with it;
// - code outside the phases must be the same for every thread of the block
//   (it may use blockIdx, blockDim, gridDim and kernel arguments);
// - inside a phase `continue` ends the phase for this thread; never `return`
//   or `break` out of a phase.
//
// A kernel source file includes no header: its translation units include
// this file first (and, on the host, what the kernels need from <cmath>).
// Maths: sinf, cosf, expf, sqrtf, atan2f, floorf, fabsf (accurate, no fast
// math on either backend); atomics: atomicAdd on float, int and unsigned,
// atomicExch, atomicMax, atomicMin, atomicCAS.

#if defined(__CUDACC__)

#define GPU_GLOBAL __global__
#define GPU_DEVICE __device__ inline
#define GPU_SHARED __shared__
#define GPU_DYNAMIC_SHARED(T, name) extern __shared__ T name[]
#define GPU_CONSTANT(T, name, n) __constant__ T name[n]
#define GPU_FOR_EACH_THREAD for (int gpu_once_ = 1; gpu_once_; gpu_once_ = 0)
#define GPU_SYNCTHREADS() __syncthreads()

#else

#include "havrel/gpu/runtime/gpu_kernel_host.h"

#define GPU_GLOBAL
#define GPU_DEVICE inline
#define GPU_SHARED
#define GPU_DYNAMIC_SHARED(T, name) T* const name = static_cast<T*>(::gpuhost::CurrentBlock().dynamicShared)
#define GPU_CONSTANT(T, name, n) ::gpuhost::ConstantArray<T, n> name
#define GPU_FOR_EACH_THREAD for (::gpuhost::ThreadLoop gpu_thread_; gpu_thread_.Next();)
#define GPU_SYNCTHREADS() ((void)0)

#define threadIdx (gpu_thread_.index)
#define blockIdx (::gpuhost::CurrentBlock().blockIdx)
#define blockDim (::gpuhost::CurrentBlock().blockDim)
#define gridDim (::gpuhost::CurrentBlock().gridDim)

#endif
