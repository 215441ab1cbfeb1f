// General kernels: STEM intensity and detector sums, and the illumination
// probe. Part of general_kernels.cuh (included there, inside the backend's
// namespace); includes nothing.

// --- STEM detector sums ---
//
// Elastic detector, first pass: blocks of 256 threads over a list of `count`
// pixel indices. Thread t of the list takes scale * |wave(list[t])|^2 (0 past
// the end of the list); thread 0 of the block then adds the block's 256
// values in index order and writes the sum to partials[block]. The sum is
// deterministic.
GPU_GLOBAL void Calc_STEM_Intens(float* partials, const float* re, const float* im, float scale, const int* list,
                                 int count)
{
    GPU_SHARED float d[256];
    GPU_FOR_EACH_THREAD
    {
        const int t = static_cast<int>(blockIdx.x * 256 + threadIdx.x);
        float v = 0.0f;
        if (t < count) {
            const int k = list[t];
            v = fmaf(re[k], re[k], im[k] * im[k]) * scale;
        }
        d[threadIdx.x] = v;
    }
    GPU_SYNCTHREADS();
    GPU_FOR_EACH_THREAD
    {
        if (threadIdx.x != 0)
            continue;
        float sum = 0.0f;
        for (int j = 0; j < 256; ++j)
            sum += d[j];
        partials[blockIdx.x] = sum;
    }
}

// Elastic detector, second pass: one block of T threads (T = blockDim.x,
// at most 1024) and T floats of dynamic shared memory over B partial sums.
// Thread j first adds partials j, j + T, j + 2T, ... (so any number of
// partials is summed), then a halving tree over the T values: with c values
// left and h = c/2, threads j < h add d[j + h] into d[j], and for odd c
// thread 0 also adds the last value d[2h]. A single value is left as it is.
// Thread 0 adds the total to out[slot].
GPU_GLOBAL void Calc_STEM_Intens_Sum(float* out, const float* partials, int B, int slot)
{
    GPU_DYNAMIC_SHARED(float, d);
    const int T = static_cast<int>(blockDim.x);
    GPU_FOR_EACH_THREAD
    {
        const int j = static_cast<int>(threadIdx.x);
        float v = 0.0f;
        for (int p = j; p < B; p += T)
            v += partials[p];
        d[j] = v;
    }
    for (int c = T; c > 1; c /= 2) {
        GPU_SYNCTHREADS();
        const int h = c / 2;
        GPU_FOR_EACH_THREAD
        {
            const int j = static_cast<int>(threadIdx.x);
            if (j < h)
                d[j] += d[j + h];
            if (j == 0 && (c & 1))
                d[0] += d[2 * h];
        }
    }
    GPU_SYNCTHREADS();
    GPU_FOR_EACH_THREAD
    {
        if (threadIdx.x == 0)
            out[slot] += d[0];
    }
}

// Thermal-diffuse detector: blocks of 512 threads over npix pixels (the
// last block partly filled). Thread t takes (|wave(t)|^2 * weights[offset + t])
// * scale, 0 past the last pixel; a halving tree within the block; thread 0
// adds the block's sum to acc[slot] atomically.
GPU_GLOBAL void Calc_STEM_Intens_TDS_3(float* acc, const float* re, const float* im, const float* weights,
                                       float scale, int weight_offset, int slot, int npix)
{
    GPU_SHARED float d[512];
    GPU_FOR_EACH_THREAD
    {
        const int t = static_cast<int>(blockIdx.x * 512 + threadIdx.x);
        float v = 0.0f;
        if (t < npix)
            v = (fmaf(re[t], re[t], im[t] * im[t]) * weights[weight_offset + t]) * scale;
        d[threadIdx.x] = v;
    }
    for (int stride = 256; stride > 0; stride >>= 1) {
        GPU_SYNCTHREADS();
        GPU_FOR_EACH_THREAD
        {
            const int j = static_cast<int>(threadIdx.x);
            if (j < stride)
                d[j] += d[j + stride];
        }
    }
    GPU_SYNCTHREADS();
    GPU_FOR_EACH_THREAD
    {
        if (threadIdx.x == 0)
            atomicAdd(&acc[slot], d[0]);
    }
}

// One thread: dst[0] += src[0] (the thermal-diffuse value into its image).
GPU_GLOBAL void Add_STEM_Intens_TDS(float* dst, const float* src)
{
    GPU_FOR_EACH_THREAD
    {
        if (threadIdx.x == 0)
            dst[0] += src[0];
    }
}

// --- Illumination probe ---
//
// Adds the m-fold term (k^p c) cos(m (phi - az)) to chi when c is set.
GPU_DEVICE void Probe_Term(float& chi, float kp, float c, float phi, float az, int m)
{
    if (c == 0.0f)
        return;
    const float d = phi - az;
    float angle = d;
    if (m == 2)
        angle = d + d;
    else if (m != 1)
        angle = d * static_cast<float>(m);
    chi += (kp * c) * cosf(angle);
}

// The probe in reciprocal space on an n x n grid in FFT order: inside the
// aperture (centre (cx, cy), squared radius aperture_r2 in pixels) the value
// amplitude * (cos chi, sin chi) with chi the illumination aberration phase
// about the optic axis; 0 outside. 2-D launch: 128-thread blocks, one block
// row per grid row.
GPU_GLOBAL void Cuda_Set_IL_abr(float* re, float* im, const Abr_IL* abr, float defocus_offset, float dk,
                                float aperture_r2, float amplitude, int n, int cx, int cy)
{
    GPU_FOR_EACH_THREAD
    {
        const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
        const int y = static_cast<int>(blockIdx.y);
        if (x >= n || y >= n)
            continue;
        const int idx = y * n + x;
        const int h = n / 2;
        const int qx = x - 2 * (x & h);
        const int qy = y - 2 * (y & h);
        const int ax = qx - cx, ay = qy - cy;
        if (!(static_cast<float>(ax * ax + ay * ay) < aperture_r2)) {
            re[idx] = 0.0f;
            im[idx] = 0.0f;
            continue;
        }
        const float kx = static_cast<float>(qx) * dk;
        const float ky = static_cast<float>(qy) * dk;
        const float k2 = fmaf(kx, kx, ky * ky);
        float chi = k2 * (k2 * abr->cs) + k2 * (abr->defocus + defocus_offset);
        if (abr->simple == 0) {
            const float r = abr->phasePlateRadius;
            if (r != 0.0f) {
                const float angle2 = k2 * abr->wavelength * abr->wavelength;
                // The record holds the phase in units of pi.
                if (static_cast<double>(angle2) < static_cast<double>(r * r) * 1e-6)
                    chi += abr->phasePlatePhase * 3.141593f;
            }
            const float phi = atan2f(ky, kx);
            const float k1 = sqrtf(k2);
            const float k3 = k2 * k1;
            const float k5 = k2 * k3;
            const float k4 = k2 * k2;
            const float k6 = k2 * k4;
            const float k7 = k4 * k3;
            Probe_Term(chi, k3, abr->a3, phi, abr->a3Azimuth, 3);
            Probe_Term(chi, k2, abr->a2, phi, abr->a2Azimuth, 2);
            Probe_Term(chi, k3, abr->b2, phi, abr->b2Azimuth, 1);
            Probe_Term(chi, k4, abr->q4, phi, abr->q4Azimuth, 2);
            Probe_Term(chi, k4, abr->a4, phi, abr->a4Azimuth, 4);
            Probe_Term(chi, k5, abr->b4, phi, abr->b4Azimuth, 1);
            Probe_Term(chi, k5, abr->r5, phi, abr->r5Azimuth, 3);
            if (abr->t5 != 0.0f) {
                // The seventh-order term in double precision.
                const double angle = static_cast<double>(phi - abr->t5Azimuth) * 3.0;
                chi = static_cast<float>(static_cast<double>(chi) +
                                         static_cast<double>(k7 * abr->t5) * cos(angle));
            }
            Probe_Term(chi, k5, abr->a5, phi, abr->a5Azimuth, 5);
            Probe_Term(chi, k6, abr->a6, phi, abr->a6Azimuth, 6);
            if (abr->c5 != 0.0f)
                chi += k6 * abr->c5;
        }
        re[idx] = amplitude * cosf(chi);
        im[idx] = amplitude * sinf(chi);
    }
}
