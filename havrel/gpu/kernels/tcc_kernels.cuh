// The TCC imaging kernels and their constant memory.
// Written once for both backends (gpu_kernel_source.h); this file includes
// nothing. Each kernel is listed in tcc_kernels.h and launched by its wrapper
// (tcc_wrappers.h).
//
// The spectrum of a partially coherent image is the sum over all beam pairs
// a <= b of the transmission cross-coefficient term at g_a - g_b:
//   2 E exp(i dchi) psi_a conj(psi_b),
// and 2 |psi_a|^2 at element 0 for a = b. Every addition into the output is
// atomic (many pairs share one frequency). A pair with a zero amplitude
// product adds nothing and is skipped.
//
// Pair enumeration. With r1 = (nb + 1)/2 and r2 = nb - r1, row x = blockIdx.x
// (plus the launch's row offset in the _p_ab kernels) and i = blockIdx.y *
// 256 + threadIdx.x, the first kernel of each family visits (x, x + i) for
// i < r1 (rows x < r1) and the second (_II) kernel, for x < r2 and i <= r2,
// c = x + r1 + i, w = c / nb, the pair (x + w (nb - 1 - 2x), c - w (x + 1)):
// it finishes row x and covers the whole row nb - 1 - x. Together the two
// visit every pair a <= b exactly once.
//
// Index wrap of the output (and of the plain kernels' spectrum): a signed
// index d is stored at d modulo n (n a power of two: d AND (n - 1)), so
// -n/2 <= d < n/2 lands at d + 2 (d AND n/2) and a pair difference beyond
// the grid's band adds its fringe at the wrapped frequency, as the sampled
// |wave|^2 of the same beams does. The wrappers refuse beams whose own
// indices lie outside [-n/2, n/2) (tcc_wrappers.cpp).

// Lens coefficients, reloaded by every wrapper call (2048 bytes each).
// ConstMem_a (plain and _p kernels): 0-2 coefficients of q^3, q^2, q in chi;
// 3-5 of q^2, q and 1 in the gradient factor D; 6 spatial-, 7 temporal-
// coherence factor. ConstMem_b (_p_ab kernels): 0-2 coefficients of q^3,
// q^2, q in chi; 3-5 of q^2.5, q^1.5, |g| in the radial derivative R; 6
// spatial-, 7 temporal-coherence factor; 8-17 amplitudes and 18-27 azimuths
// of the azimuthal terms; 28 y of the reciprocal unit along k, 29 y and 30 x
// of the unit along h; 31-40 the terms' amplitudes in R and T. ConstMem_c
// (_p_ab kernels): 0-9 switch the azimuthal terms on.
GPU_CONSTANT(float, ConstMem_a, 512);
GPU_CONSTANT(float, ConstMem_b, 512);
GPU_CONSTANT(int, ConstMem_c, 512);

GPU_DEVICE int Tcc_Wrap(int d, int n)
{
    return d & (n - 1);
}

// The pair (a, b) of the calling thread (index `thread` in its block), in
// row x = blockIdx.x + offset with i = blockIdx.y * 256 + thread: for a
// first launch (nb = 0) the pair (x, x + i); for a second launch the pair
// of c = x + r1 + i, w = c / nb. False for threads with i >= limit.
GPU_DEVICE bool Tcc_Pair(unsigned thread, int offset, int limit, int r1, int nb, int& a, int& b)
{
    const int x = static_cast<int>(blockIdx.x) + offset;
    const int i = static_cast<int>(blockIdx.y * 256 + thread);
    if (i >= limit)
        return false;
    if (nb == 0) {
        a = x;
        b = x + i;
        return true;
    }
    const int c = x + r1 + i;
    const int w = c / nb;
    a = x + w * (nb - 1 - 2 * x);
    b = c - w * (x + 1);
    return true;
}

// Adds the pair's term. Returns false (adding nothing) when the amplitude
// product is zero; for a = b it adds 2 |psi_a|^2 to element 0 and returns
// false too, so the caller computes dchi and E only for the pairs that
// need them (it then calls Tcc_AddTerm).
GPU_DEVICE bool Tcc_Product(float* out_re, int a, int b, float ra, float ia, float rb, float ib, float& pr, float& pi)
{
    if (a == b) {
        const float m = ra * ra + ia * ia;
        if (m != 0.0f)
            atomicAdd(&out_re[0], 2.0f * m);
        return false;
    }
    pr = ra * rb + ia * ib;
    pi = ia * rb - ra * ib;
    return pr != 0.0f || pi != 0.0f;
}

GPU_DEVICE void Tcc_AddTerm(float* out_re, float* out_im, int pos, float pr, float pi, float dchi, float e)
{
    const float c = cosf(dchi), s = sinf(dchi);
    atomicAdd(&out_re[pos], 2.0f * e * (c * pr - s * pi));
    atomicAdd(&out_im[pos], 2.0f * e * (s * pr + c * pi));
}

GPU_DEVICE int Tcc_Position(const int* h, const int* k, int a, int b, int nx, int ny)
{
    return Tcc_Wrap(k[a] - k[b], ny) * nx + Tcc_Wrap(h[a] - h[b], nx);
}

// --- Plain and _p kernels: isotropic aberrations (ConstMem_a) ---

// dchi and E of the pair (a, b); qa, qb the squared beam lengths, ua - ub
// the temporal-envelope difference.
GPU_DEVICE void Tcc_IsoEnvelope(float qa, float qb, double ua, double ub, const int* h, const int* k, int a, int b,
                                float M11, float M22, float M12, float& dchi, float& e)
{
    const float A0 = ConstMem_a[0], A1 = ConstMem_a[1], A2 = ConstMem_a[2];
    const float A3 = ConstMem_a[3], A4 = ConstMem_a[4], A5 = ConstMem_a[5];
    const float A6 = ConstMem_a[6], A7 = ConstMem_a[7];
    dchi = A2 * (qa - qb) + A1 * (qa * qa - qb * qb) + A0 * (qa * qa * qa - qb * qb * qb);
    const float Da = A5 + A4 * qa + A3 * qa * qa;
    const float Db = A5 + A4 * qb + A3 * qb * qb;
    const int ha = h[a], hb = h[b], ka = k[a], kb = k[b];
    const float G = M11 * static_cast<float>(ha * hb) + M22 * static_cast<float>(ka * kb) +
                    M12 * static_cast<float>(ha * kb + hb * ka);
    const double S = static_cast<double>(qa) * Da * Da + static_cast<double>(qb) * Db * Db -
                     2.0 * static_cast<double>(Da) * Db * G;
    const double U = ua - ub;
    e = expf(static_cast<float>(-static_cast<double>(A6) * S - static_cast<double>(A7) * U * U));
}

// The plain pair: amplitudes read from the whole spectrum.
GPU_DEVICE void Tcc_PlainPair(float* out_re, float* out_im, const float* re, const float* im, const float* g2,
                              float M11, float M22, float M12, const int* h, const int* k, int nx, int ny, int a,
                              int b)
{
    const int sa = Tcc_Wrap(k[a], ny) * nx + Tcc_Wrap(h[a], nx);
    const int sb = Tcc_Wrap(k[b], ny) * nx + Tcc_Wrap(h[b], nx);
    float pr = 0.0f, pi = 0.0f;
    if (!Tcc_Product(out_re, a, b, re[sa], im[sa], re[sb], im[sb], pr, pi))
        return;
    const float qa = g2[a], qb = g2[b];
    float dchi = 0.0f, e = 0.0f;
    Tcc_IsoEnvelope(qa, qb, qa, qb, h, k, a, b, M11, M22, M12, dchi, e);
    Tcc_AddTerm(out_re, out_im, Tcc_Position(h, k, a, b, nx, ny), pr, pi, dchi, e);
}

// q' = q - 2 t |g| cos(phi - tau): the squared length shifted by the beam tilt.
GPU_DEVICE double Tcc_Tilted(float q, float phi, float t, float tau)
{
    const double g = sqrt(static_cast<double>(q));
    return static_cast<double>(q) - 2.0 * static_cast<double>(t) * g * static_cast<double>(cosf(phi - tau));
}

// The _p pair: amplitudes from the per-beam lists, beam tilt in the temporal
// envelope.
GPU_DEVICE void Tcc_TiltPair(float* out_re, float* out_im, const float* are, const float* aim, const float* g2,
                             float M11, float M22, float M12, float Ay, float Ax, float By, const int* h,
                             const int* k, int nx, int ny, float t, float tau, int a, int b)
{
    float pr = 0.0f, pi = 0.0f;
    if (!Tcc_Product(out_re, a, b, are[a], aim[a], are[b], aim[b], pr, pi))
        return;
    const float qa = g2[a], qb = g2[b];
    const float fa = static_cast<float>(h[a]), fb = static_cast<float>(h[b]);
    const float phia = atan2f(fa * Ay + static_cast<float>(k[a]) * By, fa * Ax);
    const float phib = atan2f(fb * Ay + static_cast<float>(k[b]) * By, fb * Ax);
    float dchi = 0.0f, e = 0.0f;
    Tcc_IsoEnvelope(qa, qb, Tcc_Tilted(qa, phia, t, tau), Tcc_Tilted(qb, phib, t, tau), h, k, a, b, M11, M22, M12,
                    dchi, e);
    Tcc_AddTerm(out_re, out_im, Tcc_Position(h, k, a, b, nx, ny), pr, pi, dchi, e);
}

GPU_GLOBAL void Cuda_TCC_Imaging(float* out_re, float* out_im, const float* re, const float* im, const float* g2,
                                 float M11, float M22, float M12, const int* h, const int* k, int rows, int nx, int ny)
{
    GPU_FOR_EACH_THREAD
    {
        int a = 0, b = 0;
        if (Tcc_Pair(threadIdx.x, 0, rows, 0, 0, a, b))
            Tcc_PlainPair(out_re, out_im, re, im, g2, M11, M22, M12, h, k, nx, ny, a, b);
    }
}

GPU_GLOBAL void Cuda_TCC_Imaging_II(float* out_re, float* out_im, const float* re, const float* im, const float* g2,
                                    float M11, float M22, float M12, const int* h, const int* k, int limit, int r1,
                                    int nb, int nx, int ny)
{
    GPU_FOR_EACH_THREAD
    {
        int a = 0, b = 0;
        if (Tcc_Pair(threadIdx.x, 0, limit, r1, nb, a, b))
            Tcc_PlainPair(out_re, out_im, re, im, g2, M11, M22, M12, h, k, nx, ny, a, b);
    }
}

// The unnamed float is not read.
GPU_GLOBAL void Cuda_TCC_Imaging_p(float* out_re, float* out_im, const float* are, const float* aim, const float* g2,
                                   float M11, float M22, float M12, float Ay, float Ax, float, float By, const int* h,
                                   const int* k, int rows, int nx, int ny, float t, float tau)
{
    GPU_FOR_EACH_THREAD
    {
        int a = 0, b = 0;
        if (Tcc_Pair(threadIdx.x, 0, rows, 0, 0, a, b))
            Tcc_TiltPair(out_re, out_im, are, aim, g2, M11, M22, M12, Ay, Ax, By, h, k, nx, ny, t, tau, a, b);
    }
}

GPU_GLOBAL void Cuda_TCC_Imaging_p_II(float* out_re, float* out_im, const float* are, const float* aim,
                                      const float* g2, float M11, float M22, float M12, float Ay, float Ax, float,
                                      float By, const int* h, const int* k, int limit, int r1, int nb, int nx, int ny,
                                      float t, float tau)
{
    GPU_FOR_EACH_THREAD
    {
        int a = 0, b = 0;
        if (Tcc_Pair(threadIdx.x, 0, limit, r1, nb, a, b))
            Tcc_TiltPair(out_re, out_im, are, aim, g2, M11, M22, M12, Ay, Ax, By, h, k, nx, ny, t, tau, a, b);
    }
}

// --- _p_ab kernels: up to ten azimuthal aberrations (ConstMem_b, ConstMem_c) ---

// Aberration values of one beam: chi, the gradient of chi and the tilted
// squared length.
struct Tcc_AbBeam {
    float chi;
    float gx, gy;
    double qt;
};

// One azimuthal term: fold n, amplitude g^p * B[amp] in chi, g^(p-1) * B[grad]
// in the radial derivative R and factor * g^(p-1) * B[grad] * sin in the
// tangential derivative T (factor = n / p).
GPU_DEVICE void Tcc_AbTerm(int sw, int n, float gp, float gp1, float phi, int amp, int az, int grad, double factor,
                           float& chi, float& R, double& T)
{
    if (ConstMem_c[sw] == 0)
        return;
    const float angle = static_cast<float>(n) * (phi - ConstMem_b[az]);
    const float c = cosf(angle), s = sinf(angle);
    chi += ConstMem_b[amp] * gp * c;
    const float radial = ConstMem_b[grad] * gp1;
    R += radial * c;
    T -= factor * static_cast<double>(radial * s);
}

GPU_DEVICE Tcc_AbBeam Tcc_AbValues(float q, int h, int k, float t, float tau)
{
    const float fh = static_cast<float>(h);
    const float phi = atan2f(fh * ConstMem_b[29] + static_cast<float>(k) * ConstMem_b[28], fh * ConstMem_b[30]);
    const float g1 = sqrtf(q);
    const float g2 = q, g3 = q * g1, g4 = q * q, g5 = g4 * g1, g6 = g4 * q, g7 = g6 * g1;
    float chi = ConstMem_b[0] * q * q * q + ConstMem_b[1] * q * q + ConstMem_b[2] * q;
    float R = ConstMem_b[3] * g5 + ConstMem_b[4] * g3 + ConstMem_b[5] * g1;
    double T = 0.0;
    Tcc_AbTerm(0, 2, g2, g1, phi, 8, 18, 31, 1.0, chi, R, T);       // 2-fold astigmatism
    Tcc_AbTerm(1, 3, g3, g2, phi, 9, 19, 32, 1.0, chi, R, T);       // 3-fold astigmatism
    Tcc_AbTerm(5, 1, g3, g2, phi, 10, 20, 33, 0.333333, chi, R, T); // coma
    Tcc_AbTerm(2, 4, g4, g3, phi, 11, 21, 34, 1.0, chi, R, T);      // 4-fold astigmatism
    Tcc_AbTerm(6, 2, g4, g3, phi, 12, 22, 35, 0.5, chi, R, T);      // star
    Tcc_AbTerm(3, 5, g5, g4, phi, 13, 23, 36, 1.0, chi, R, T);      // 5-fold astigmatism
    Tcc_AbTerm(7, 3, g5, g4, phi, 14, 24, 37, 0.6, chi, R, T);      // three-lobe
    Tcc_AbTerm(9, 3, g7, g6, phi, 17, 27, 38, 0.4286, chi, R, T);   // 3-fold of sixth order
    Tcc_AbTerm(8, 1, g5, g4, phi, 15, 25, 39, 0.2, chi, R, T);      // coma of fourth order
    Tcc_AbTerm(4, 6, g6, g5, phi, 16, 26, 40, 1.0, chi, R, T);      // 6-fold astigmatism
    const float Tf = static_cast<float>(T);
    const float c = cosf(phi), s = sinf(phi);
    Tcc_AbBeam v;
    v.chi = chi;
    v.gx = R * c - Tf * s;
    v.gy = R * s + Tf * c;
    v.qt = Tcc_Tilted(q, phi, t, tau);
    return v;
}

GPU_DEVICE void Tcc_AbPair(float* out_re, float* out_im, const float* are, const float* aim, const float* g2,
                           const int* h, const int* k, int nx, int ny, float t, float tau, int a, int b)
{
    float pr = 0.0f, pi = 0.0f;
    if (!Tcc_Product(out_re, a, b, are[a], aim[a], are[b], aim[b], pr, pi))
        return;
    const Tcc_AbBeam va = Tcc_AbValues(g2[a], h[a], k[a], t, tau);
    const Tcc_AbBeam vb = Tcc_AbValues(g2[b], h[b], k[b], t, tau);
    const double ax = va.gx, ay = va.gy, bx = vb.gx, by = vb.gy;
    const double S = ax * ax + ay * ay + bx * bx + by * by - 2.0 * (ax * bx + ay * by);
    const double U = va.qt - vb.qt;
    const float e =
        expf(static_cast<float>(-static_cast<double>(ConstMem_b[7]) * U * U - static_cast<double>(ConstMem_b[6]) * S));
    Tcc_AddTerm(out_re, out_im, Tcc_Position(h, k, a, b, nx, ny), pr, pi, va.chi - vb.chi, e);
}

// The three unnamed floats are not read.
GPU_GLOBAL void Cuda_TCC_Imaging_p_ab(float* out_re, float* out_im, const float* are, const float* aim,
                                      const float* g2, float, float, float, const int* h, const int* k, int rows,
                                      int nx, int ny, int offset, float t, float tau)
{
    GPU_FOR_EACH_THREAD
    {
        int a = 0, b = 0;
        if (Tcc_Pair(threadIdx.x, offset, rows, 0, 0, a, b))
            Tcc_AbPair(out_re, out_im, are, aim, g2, h, k, nx, ny, t, tau, a, b);
    }
}

GPU_GLOBAL void Cuda_TCC_Imaging_p_ab_II(float* out_re, float* out_im, const float* are, const float* aim,
                                         const float* g2, float, float, float, const int* h, const int* k, int limit,
                                         int r1, int nb, int nx, int ny, int offset, float t, float tau)
{
    GPU_FOR_EACH_THREAD
    {
        int a = 0, b = 0;
        if (Tcc_Pair(threadIdx.x, offset, limit, r1, nb, a, b))
            Tcc_AbPair(out_re, out_im, are, aim, g2, h, k, nx, ny, t, tau, a, b);
    }
}
