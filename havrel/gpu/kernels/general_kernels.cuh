// The general kernels (scattering factors, potentials, phase gratings,
// complex products, STEM sums, probe, structure factors, rotation and the
// DFT). Written once for both backends (gpu_kernel_source.h); this file
// includes nothing. Kernels that address an element by
// blockIdx * blockDim + threadIdx test it against the array size, so a size
// that is not a multiple of the block width loses no tail.

// --- DFT of one line per block (any length 1..1024) ---
//
// Dynamic shared memory `rs`, four arrays of n floats: the line's real
// parts, its imaginary parts, the sines, the cosines. Thread k computes
// output k = scale * sum_m x(m) (cos + i sin)[(m k) mod n]; the sign of the
// sines chooses the direction.
GPU_DEVICE void Dft_Line(const float* inRe, const float* inIm, float* outRe, float* outIm, const float* cosT,
                         const float* sinT, float* rs, int n, int base, int stride, float scale)
{
    GPU_FOR_EACH_THREAD
    {
        const int k = threadIdx.x;
        rs[k] = inRe[base + k * stride];
        rs[n + k] = inIm[base + k * stride];
        rs[2 * n + k] = sinT[k];
        rs[3 * n + k] = cosT[k];
    }
    GPU_SYNCTHREADS();
    GPU_FOR_EACH_THREAD
    {
        const int k = threadIdx.x;
        float sumRe = 0.0f, sumIm = 0.0f;
        int j = 0;  // (m k) mod n
        for (int m = 0; m < n; ++m) {
            const float c = rs[3 * n + j], s = rs[2 * n + j];
            const float xr = rs[m], xi = rs[n + m];
            sumRe += (xr * c - xi * s) * scale;
            sumIm += (xr * s + xi * c) * scale;
            j += k;
            if (j >= n)
                j -= n;
        }
        outRe[base + k * stride] = sumRe;
        outIm[base + k * stride] = sumIm;
    }
}

// Rows: one block per row, n threads.
GPU_GLOBAL void Cuda_DFT_X_2(const float* inRe, const float* inIm, float* outRe, float* outIm, const float* cosT,
                             const float* sinT, int n, float scale)
{
    GPU_DYNAMIC_SHARED(float, rs);
    Dft_Line(inRe, inIm, outRe, outIm, cosT, sinT, rs, n, static_cast<int>(blockIdx.x) * n, 1, scale);
}

// Columns of an nx x ny array: one block per column, ny threads.
GPU_GLOBAL void Cuda_DFT_Y_2(const float* inRe, const float* inIm, float* outRe, float* outIm, const float* cosT,
                             const float* sinT, int nx, int ny, float scale)
{
    GPU_DYNAMIC_SHARED(float, rs);
    Dft_Line(inRe, inIm, outRe, outIm, cosT, sinT, rs, ny, static_cast<int>(blockIdx.x), nx, scale);
}

#include "havrel/gpu/kernels/general_potential_kernels.cuh"
#include "havrel/gpu/kernels/general_stem_probe_kernels.cuh"
