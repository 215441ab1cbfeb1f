// The FFT kernels: radix-2 line transforms that each transform one row or
// one column of a complex image (two float arrays) inside one block, and the
// tiled transpose. Written once for both backends (gpu_kernel_source.h);
// this file includes nothing.
//
// Line kernels: one block per line, n/2 threads, n*8 bytes of dynamic
// shared memory (the line's real parts at 0..n-1, imaginary parts at
// n..2n-1). The axis tables come from the device's GpuFftPlan: cosines at
// word g, sines at word n+g (both in bit-reversed order in the first n/2
// words), swap targets at word 2n+t and swap sources at word 3n+t. Forward
// kernels multiply by cos + i sin, inverse ones by cos - i sin; the result
// of a line is F(k) = scale * sum x(m) exp(+-2 pi i k m / n) in natural order.

// What a line kernel writes back.
#define FFT_WRITE_COMPLEX 0      // both parts, times scale
#define FFT_WRITE_REAL_ACCUM 1   // real part only, times scale, also added into acc

// The shared body of every line kernel. Element t of the line is at
// base + t * stride; `stages` butterfly stages follow the first one.
GPU_DEVICE void Fft_Line(float* re, float* im, float* R_s, const float* cosT, const float* sinT, const int* swapTo,
                         const int* swapFrom, int n, int stages, int P, int base, int stride, float sign, float scale,
                         int mode, float* acc)
{
    const int half = n / 2;
    // Load, and the first stage (span n/2, no twiddle).
    GPU_FOR_EACH_THREAD
    {
        const int t = threadIdx.x;
        const int i0 = base + t * stride;
        const int i1 = base + (t + half) * stride;
        const float ar = re[i0], ai = im[i0];
        const float cr = re[i1], ci = im[i1];
        R_s[t] = ar + cr;
        R_s[n + t] = ai + ci;
        R_s[t + half] = ar - cr;
        R_s[n + t + half] = ai - ci;
    }
    GPU_SYNCTHREADS();
    // Spans n/4 .. 1; group g of every stage reads twiddle word g.
    int s = n / 4;
    for (int stage = 0; stage < stages && s >= 1; ++stage, s >>= 1) {
        GPU_FOR_EACH_THREAD
        {
            const int t = threadIdx.x;
            const int g = t / s;
            const int p = g * s + t;
            const int q = p + s;
            const float wr = cosT[g];
            const float wi = sign * sinT[g];
            const float xr = R_s[q], xi = R_s[n + q];
            const float ur = xr * wr - xi * wi;
            const float ui = xr * wi + xi * wr;
            const float pr = R_s[p], pi = R_s[n + p];
            R_s[q] = pr - ur;
            R_s[n + q] = pi - ui;
            R_s[p] = pr + ur;
            R_s[n + p] = pi + ui;
        }
        GPU_SYNCTHREADS();
    }
    // Bit reversal: each of the first P threads exchanges one pair.
    GPU_FOR_EACH_THREAD
    {
        const int t = threadIdx.x;
        if (t >= P)
            continue;
        const int a = swapTo[t], b = swapFrom[t];
        const float r = R_s[a];
        R_s[a] = R_s[b];
        R_s[b] = r;
        if (mode == FFT_WRITE_COMPLEX) {
            const float i = R_s[n + a];
            R_s[n + a] = R_s[n + b];
            R_s[n + b] = i;
        }
    }
    GPU_SYNCTHREADS();
    GPU_FOR_EACH_THREAD
    {
        const int t = threadIdx.x;
        const int i0 = base + t * stride;
        const int i1 = base + (t + half) * stride;
        if (mode == FFT_WRITE_COMPLEX) {
            re[i0] = R_s[t] * scale;
            im[i0] = R_s[n + t] * scale;
            re[i1] = R_s[t + half] * scale;
            im[i1] = R_s[n + t + half] * scale;
        } else {
            const float v0 = R_s[t] * scale;
            const float v1 = R_s[t + half] * scale;
            re[i0] = v0;
            re[i1] = v1;
            acc[i0] += v0;
            acc[i1] += v1;
        }
    }
}

// Stages after the first for a line of n = 2^log2n.
GPU_DEVICE int Fft_Stages(int n)
{
    int stages = -1;
    for (int m = n; m > 1; m >>= 1)
        ++stages;
    return stages;
}

// A line kernel that reads its four tables from one axis block.
GPU_DEVICE void Fft_Line_Block(float* re, float* im, float* R_s, const float* tables, int n, int stages, int P,
                               int base, int stride, float sign, float scale, int mode, float* acc)
{
    const int* index = reinterpret_cast<const int*>(tables);
    Fft_Line(re, im, R_s, tables, tables + n, index + 2 * n, index + 3 * n, n, stages, P, base, stride, sign, scale,
             mode, acc);
}

// Rows, forward, times scale.
GPU_GLOBAL void Cuda_fwd_FFT(float* re, float* im, float scale, const float* tables, int P)
{
    GPU_DYNAMIC_SHARED(float, R_s);
    const int n = 2 * static_cast<int>(blockDim.x);
    Fft_Line_Block(re, im, R_s, tables, n, Fft_Stages(n), P, static_cast<int>(blockIdx.x) * n, 1, 1.0f, scale,
                   FFT_WRITE_COMPLEX, re);
}

// Rows, inverse, unscaled.
GPU_GLOBAL void Cuda_inv_FFT(float* re, float* im, const float* tables, int P)
{
    GPU_DYNAMIC_SHARED(float, R_s);
    const int n = 2 * static_cast<int>(blockDim.x);
    Fft_Line_Block(re, im, R_s, tables, n, Fft_Stages(n), P, static_cast<int>(blockIdx.x) * n, 1, -1.0f, 1.0f,
                   FFT_WRITE_COMPLEX, re);
}

// Rows, forward, unscaled.
GPU_GLOBAL void Cuda_fwd_FFT_1D_x(float* re, float* im, const float* tables, int P)
{
    GPU_DYNAMIC_SHARED(float, R_s);
    const int n = 2 * static_cast<int>(blockDim.x);
    Fft_Line_Block(re, im, R_s, tables, n, Fft_Stages(n), P, static_cast<int>(blockIdx.x) * n, 1, 1.0f, 1.0f,
                   FFT_WRITE_COMPLEX, re);
}

// Rows, forward, times scale.
GPU_GLOBAL void Cuda_fwd_FFT_1D_x_2(float* re, float* im, const float* tables, float scale, int P)
{
    GPU_DYNAMIC_SHARED(float, R_s);
    const int n = 2 * static_cast<int>(blockDim.x);
    Fft_Line_Block(re, im, R_s, tables, n, Fft_Stages(n), P, static_cast<int>(blockIdx.x) * n, 1, 1.0f, scale,
                   FFT_WRITE_COMPLEX, re);
}

// Rows of length n, forward, unscaled, log2n - 1 stages after the first.
GPU_GLOBAL void Cuda_fwd_FFT_1D_x_nn(float* re, float* im, const float* tables, int n, int log2n, int P)
{
    GPU_DYNAMIC_SHARED(float, R_s);
    Fft_Line_Block(re, im, R_s, tables, n, log2n - 1, P, static_cast<int>(blockIdx.x) * n, 1, 1.0f, 1.0f,
                   FFT_WRITE_COMPLEX, re);
}

// Rows, inverse, unscaled.
GPU_GLOBAL void Cuda_inv_FFT_1D_x(float* re, float* im, const float* tables, int P)
{
    GPU_DYNAMIC_SHARED(float, R_s);
    const int n = 2 * static_cast<int>(blockDim.x);
    Fft_Line_Block(re, im, R_s, tables, n, Fft_Stages(n), P, static_cast<int>(blockIdx.x) * n, 1, -1.0f, 1.0f,
                   FFT_WRITE_COMPLEX, re);
}

// Columns of an n x n array, forward, times scale.
GPU_GLOBAL void Cuda_fwd_FFT_1D_y(float* re, float* im, const float* tables, float scale, int P)
{
    GPU_DYNAMIC_SHARED(float, R_s);
    const int n = 2 * static_cast<int>(blockDim.x);
    Fft_Line_Block(re, im, R_s, tables, n, Fft_Stages(n), P, static_cast<int>(blockIdx.x), n, 1.0f, scale,
                   FFT_WRITE_COMPLEX, re);
}

// Columns of an n x n array, forward, unscaled, log2n - 1 stages after the first.
GPU_GLOBAL void Cuda_fwd_FFT_1D_y_nn(float* re, float* im, const float* tables, int n, int log2n, int P)
{
    GPU_DYNAMIC_SHARED(float, R_s);
    Fft_Line_Block(re, im, R_s, tables, n, log2n - 1, P, static_cast<int>(blockIdx.x), n, 1.0f, 1.0f,
                   FFT_WRITE_COMPLEX, re);
}

// Columns of an n x n array, inverse, unscaled.
GPU_GLOBAL void Cuda_inv_FFT_1D_y(float* re, float* im, const float* tables, int P)
{
    GPU_DYNAMIC_SHARED(float, R_s);
    const int n = 2 * static_cast<int>(blockDim.x);
    Fft_Line_Block(re, im, R_s, tables, n, Fft_Stages(n), P, static_cast<int>(blockIdx.x), n, -1.0f, 1.0f,
                   FFT_WRITE_COMPLEX, re);
}

// Columns of an n x n array, inverse: re = scale * real part, and the same
// added into acc; im keeps what it held.
GPU_GLOBAL void Cuda_inv_FFT_1D_y_ipt(float* re, float* im, const float* tables, int P, float* acc, float scale)
{
    GPU_DYNAMIC_SHARED(float, R_s);
    const int n = 2 * static_cast<int>(blockDim.x);
    Fft_Line_Block(re, im, R_s, tables, n, Fft_Stages(n), P, static_cast<int>(blockIdx.x), n, -1.0f, scale,
                   FFT_WRITE_REAL_ACCUM, acc);
}

// Columns of an nx x ny array, forward, times scale.
GPU_GLOBAL void Cuda_fwd_FFT_1D_y_nx(float* re, float* im, const float* cosT, const float* sinT, const int* swapTo,
                                     const int* swapFrom, float scale, int nx, int ny, int log2ny, int P)
{
    GPU_DYNAMIC_SHARED(float, R_s);
    Fft_Line(re, im, R_s, cosT, sinT, swapTo, swapFrom, ny, log2ny - 1, P, static_cast<int>(blockIdx.x), nx, 1.0f,
             scale, FFT_WRITE_COMPLEX, re);
}

// Columns of an nx x ny array, inverse, unscaled.
GPU_GLOBAL void Cuda_inv_FFT_1D_y_nx(float* re, float* im, const float* cosT, const float* sinT, const int* swapTo,
                                     const int* swapFrom, int nx, int ny, int log2ny, int P)
{
    GPU_DYNAMIC_SHARED(float, R_s);
    Fft_Line(re, im, R_s, cosT, sinT, swapTo, swapFrom, ny, log2ny - 1, P, static_cast<int>(blockIdx.x), nx, -1.0f,
             1.0f, FFT_WRITE_COMPLEX, re);
}

// Copies the 16 x 16 tile at (row, col) of src, transposed, to the tile at
// (col, row) of dst, through the shared tiles R and I.
GPU_DEVICE void Transpose_Tile(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, float* R, float* I,
                               int n, int row, int col)
{
    GPU_FOR_EACH_THREAD
    {
        const int tx = threadIdx.x, ty = threadIdx.y;
        const int src = (row + ty) * n + col + tx;
        R[tx * 16 + ty] = srcRe[src];
        I[tx * 16 + ty] = srcIm[src];
    }
    GPU_SYNCTHREADS();
    GPU_FOR_EACH_THREAD
    {
        const int tx = threadIdx.x, ty = threadIdx.y;
        const int dst = (col + ty) * n + row + tx;
        dstRe[dst] = R[ty * 16 + tx];
        dstIm[dst] = I[ty * 16 + tx];
    }
}

// Transposed copy of an n x n image (n a multiple of 16, out of place)
// through 16 x 16 tiles: block k handles the tile pair (I, J) =
// (tilePairs[k], tilePairs[tileCount + k]), the tile at tile row J, column
// I and its mirror; 16 x 16 threads.
GPU_GLOBAL void TransPoseMtrx_3(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                const int* tilePairs, int tileCount, int n)
{
    GPU_SHARED float R[256];
    GPU_SHARED float I[256];
    const int A = tilePairs[blockIdx.x];
    const int C = tilePairs[tileCount + static_cast<int>(blockIdx.x)];
    Transpose_Tile(srcRe, srcIm, dstRe, dstIm, R, I, n, C, A);
    if (A != C) {
        GPU_SYNCTHREADS();
        Transpose_Tile(srcRe, srcIm, dstRe, dstIm, R, I, n, A, C);
    }
}
