// The random-number, dose-noise and image-forming kernels.
// Written once for both backends (gpu_kernel_source.h); this file includes
// nothing. Each kernel is listed in noise_kernels.h and launched by its
// wrapper (noise_wrappers.h).
//
// Every drawing thread runs its own xorshift-128 generator with the state
// (123456789, seed, 521288629, w0), w0 derived from the index of its first
// electron, and draws `per_thread` consecutive electrons from
// start = global thread index * per_thread on. A drawn 32-bit value w maps
// to w * scale, truncated (saturating at 0 and 2^32 - 1).

struct Noise_Xor128 {
    unsigned x, y, z, w;
};

// One generator step; returns the new w.
GPU_DEVICE unsigned Noise_Next(Noise_Xor128& s)
{
    const unsigned t = s.x ^ (s.x << 11);
    s.x = s.y;
    s.y = s.z;
    s.z = s.w;
    s.w = s.w ^ (s.w >> 19) ^ (t ^ (t >> 8));
    return s.w;
}

GPU_DEVICE Noise_Xor128 Noise_Start(unsigned seed, unsigned w)
{
    Noise_Xor128 s;
    s.x = 123456789u;
    s.y = seed;
    s.z = 521288629u;
    s.w = w;
    return s;
}

GPU_DEVICE unsigned Noise_Scaled(unsigned w, double scale)
{
    const double r = static_cast<double>(w) * scale;
    if (!(r > 0.0))
        return 0u;
    if (r >= 4294967295.0)
        return 4294967295u;
    return static_cast<unsigned>(r);
}

// The generator of the calling thread (index `thread` in its block), whose
// first electron is `start`, with w0 = start * w_factor. False when the
// thread has no electron.
GPU_DEVICE bool Noise_ThreadStart(unsigned thread, int n, int per_thread, unsigned seed, unsigned w_factor,
                                  Noise_Xor128& s, long long& start)
{
    // 64-bit: no wrap near the end of the int range.
    start = static_cast<long long>(blockIdx.x * blockDim.x + thread) * static_cast<long long>(per_thread);
    if (per_thread <= 0 || start >= n)
        return false;
    s = Noise_Start(seed, static_cast<unsigned>(start) * w_factor);
    return true;
}

// Draws the calling thread's electrons over the lookup table: for each
// drawn entry r, counts[table[r]] += 1 (atomically) when counts is given,
// else pixels[electron] = table[r]. The thread stops at the first r outside
// the table (its remaining electrons are dropped).
GPU_DEVICE void Noise_DrawTable(unsigned thread, unsigned* counts, unsigned* pixels, const unsigned* table, int n,
                                double scale, int per_thread, unsigned seed, unsigned w_factor,
                                unsigned table_length)
{
    Noise_Xor128 s;
    long long start = 0;
    if (!Noise_ThreadStart(thread, n, per_thread, seed, w_factor, s, start))
        return;
    for (int j = 0; j < per_thread && start + j < n; ++j) {
        const unsigned r = Noise_Scaled(Noise_Next(s), scale);
        if (r >= table_length)
            break;
        if (counts)
            atomicAdd(&counts[table[r]], 1u);
        else
            pixels[start + j] = table[r];
    }
}

// Draws n electrons over the lookup table and counts them per pixel.
GPU_GLOBAL void Cuda_Add_Noise_to_Img_2(unsigned* counts, const unsigned* table, int n, double scale, int per_thread,
                                        unsigned seed, unsigned table_length)
{
    GPU_FOR_EACH_THREAD
    {
        Noise_DrawTable(threadIdx.x, counts, nullptr, table, n, scale, per_thread, seed, 1000u, table_length);
    }
}

// One scaled random value per electron: out[i] = w * scale.
GPU_GLOBAL void Cuda_Generate_RNOs(unsigned* out, int n, double scale, int per_thread, unsigned seed)
{
    GPU_FOR_EACH_THREAD
    {
        Noise_Xor128 s;
        long long start = 0;
        if (!Noise_ThreadStart(threadIdx.x, n, per_thread, seed, 10000u, s, start))
            continue;
        for (int j = 0; j < per_thread && start + j < n; ++j)
            out[start + j] = Noise_Scaled(Noise_Next(s), scale);
    }
}

// The pixel of each electron: out[i] = table[w * scale].
GPU_GLOBAL void Cuda_Generate_RNOs_2(unsigned* out, const unsigned* table, int n, double scale, int per_thread,
                                     unsigned seed, unsigned table_length)
{
    GPU_FOR_EACH_THREAD
    {
        Noise_DrawTable(threadIdx.x, nullptr, out, table, n, scale, per_thread, seed, 1u, table_length);
    }
}

// Counts drawn table entries per pixel, one thread per electron; an entry
// outside the table is skipped.
GPU_GLOBAL void Cuda_Image_forming(unsigned* counts, const unsigned* random, const unsigned* table, int n,
                                   unsigned table_length)
{
    GPU_FOR_EACH_THREAD
    {
        const long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
        if (i >= n)
            continue;
        const unsigned r = random[i];
        if (r < table_length)
            atomicAdd(&counts[table[r]], 1u);
    }
}
