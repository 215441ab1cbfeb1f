// General kernels: scattering factors and projected potentials, phase
// gratings, propagation and complex products, structure factors F(hkl) and
// image rotation. Part of general_kernels.cuh (included there, inside the
// backend's namespace); includes nothing.
//
// Conventions of this part:
// - 2-D kernels run on (blocks covering n, m) blocks of 128 threads: x from
//   the block and thread index along x, y = the block row. 1-D kernels take
//   the element count. Every kernel tests its index against the size.
// - Reciprocal arrays are in FFT order: index i of an axis of length n (a
//   power of two) stands for the frequency i for i < n/2 and i - n above.
// - Scattering variable s = sin(theta)/lambda = |g|/2 (1/A).
// - Phases: atoms are placed with exp(+i q.X); a phase grating multiplies
//   the wave by exp(-i sigma V).

// ---- Shared device functions ----

// Frequency of index i along an axis of length n (a power of two).
GPU_DEVICE int Pt_Frequency(int i, int n) { return i - ((2 * i) & n); }

// s of the frequencies (qx, qy) on the grid of g.
GPU_DEVICE float Pt_GridS(const AbPt_CalcFctr& g, float qx, float qy)
{
    const float form = g.dkx2 * (qx * qx) + (g.dky2 * (qy * qy)) + qx * (g.dkCross * qy);
    return 0.5f * sqrtf(form);
}

// expf(x), with the arguments below -104 (where expf rounds to +0) given
// +0 without calling it: most of a map's pixels lie there, and the library
// takes its slow underflow path for each of them.
GPU_DEVICE float Pt_Exp(float x) { return x < -104.0f ? 0.0f : expf(x); }

// Doyle-Turner: sum of the four Gaussians a_k exp(-b_k s^2), in index order.
GPU_DEVICE float Pt_DoyleTurner(const float* a, const float* b, float s2)
{
    float f = a[0] * Pt_Exp(-b[0] * s2);
    f += a[1] * Pt_Exp(-b[1] * s2);
    f += a[2] * Pt_Exp(-b[2] * s2);
    f += a[3] * Pt_Exp(-b[3] * s2);
    return f;
}

// Weickenmeier-Kohl numerator sum_i A_i (1 - exp(-B_i s^2)), each term in
// double, the running sum rounded to float after every term. 1 - exp(-x) is
// taken as -expm1(-x): it keeps its digits at the small s next to the
// series, so the two forms meet where they switch.
GPU_DEVICE float Pt_WkNumerator(const float* A, const float* B, float s2)
{
    float sum = 0.0f;
    for (int i = 0; i < 6; ++i) {
        const float oneMinusE = -expm1f(-B[i] * s2);
        sum = static_cast<float>(static_cast<double>(sum) + static_cast<double>(A[i]) * static_cast<double>(oneMinusE));
    }
    return sum;
}

// Weickenmeier-Kohl series sum_i A_i (B_i - B_i^2 s^2/2 + B_i^3 s^4/6), the
// Taylor form of (1 - exp(-B s^2))/s^2, finite at s = 0.
GPU_DEVICE float Pt_WkSeries(const float* A, const float* B, float s2)
{
    float f = 0.0f;
    for (int i = 0; i < 6; ++i) {
        const float b = B[i];
        const double quadratic = static_cast<double>(b) * static_cast<double>(b) * static_cast<double>(s2) / 2.0 -
                                 static_cast<double>(b);
        const float cubic = b * b * b * s2 * s2 * 0.166666672f;
        const float t = static_cast<float>(quadratic - static_cast<double>(cubic));
        f -= A[i] * t;
    }
    return f;
}

// True where the closed Weickenmeier-Kohl form is used (s > 0.0005).
GPU_DEVICE bool Pt_WkClosed(float s) { return static_cast<double>(fabsf(s)) > 0.0005; }

// fWK(s) times `scale` (the occupancy, or the occupancy times the
// Debye-Waller factor).
GPU_DEVICE float Pt_WeickenmeierKohl(const float* A, const float* B, float s, float scale)
{
    const float s2 = s * s;
    if (Pt_WkClosed(s))
        return Pt_WkNumerator(A, B, s2) * (scale / s2);
    return Pt_WkSeries(A, B, s2) * scale;
}

// C + iS = exp(i u) exp(i v), from the cosines and sines of u and v.
GPU_DEVICE void Pt_AddShifted(float* re, float* im, int i, float f, float cu, float su, float cv, float sv)
{
    const float c = cu * cv - su * sv;
    const float s = cu * sv + su * cv;
    re[i] += f * c;
    im[i] += f * s;
}

// body(x, y, i) for each element of the block's part of row y = block row
// of an n-column array (2-D launch), i = y n + x.
template <class Body>
GPU_DEVICE void Pt_ForRow(int n, Body body)
{
    const int x0 = static_cast<int>(blockIdx.x * blockDim.x);
    const int y = static_cast<int>(blockIdx.y);
    GPU_FOR_EACH_THREAD
    {
        const int x = x0 + static_cast<int>(threadIdx.x);
        if (x >= n)
            continue;
        body(x, y, y * n + x);
    }
}

// body(i) for each of the block's elements of a 1-D launch over count.
template <class Body>
GPU_DEVICE void Pt_ForEach(int count, Body body)
{
    const int i0 = static_cast<int>(blockIdx.x * blockDim.x);
    GPU_FOR_EACH_THREAD
    {
        const int i = i0 + static_cast<int>(threadIdx.x);
        if (i >= count)
            continue;
        body(i);
    }
}

// s of point (x, y) of an n x m grid.
GPU_DEVICE float Pt_PointS(const AbPt_CalcFctr& g, int x, int y, int n, int m)
{
    return Pt_GridS(g, static_cast<float>(Pt_Frequency(x, n)), static_cast<float>(Pt_Frequency(y, m)));
}

// ---- Scattering-factor maps ----

// out = occupancy * sum_k a_k exp(-b_k s^2) * exp(-DW s^2).
GPU_GLOBAL void Cuda_Calc_SctringFctr_DandT(float* out, const Element_cu* e, AbPt_CalcFctr g, int n, int m)
{
    Pt_ForRow(n, [&](int x, int y, int i) {
        const float s = Pt_PointS(g, x, y, n, m);
        const float s2 = s * s;
        out[i] = e->occupancy * Pt_DoyleTurner(e->dtA, e->dtB, s2) * Pt_Exp(-e->dwExponent * s2);
    });
}

// out = occupancy * fWK(s) * exp(-DW s^2).
GPU_GLOBAL void Cuda_Calc_SctringFctr_WandK(float* out, const Element_cu* e, AbPt_CalcFctr g, int n, int m)
{
    Pt_ForRow(n, [&](int x, int y, int i) {
        const float s = Pt_PointS(g, x, y, n, m);
        const float s2 = s * s;
        const float dw = Pt_Exp(-e->dwExponent * s2);
        if (Pt_WkClosed(s))
            out[i] = Pt_WkNumerator(e->wkA, e->wkB, s2) * (dw / s2) * e->occupancy;
        else
            out[i] = e->occupancy * Pt_WkSeries(e->wkA, e->wkB, s2) * dw;
    });
}

// ---- Atom sums (accumulate into re, im) ----

// Atoms per pass of Cuda_calc_sctrng_fctr_TEM_4 (at most its block width).
#define PT_ATOM_CHUNK 128

// The atoms of one element: for each atom a, f exp(i (qx X_a + qy Y_a)),
// phases = the count x phases, then the count y phases. 128-thread blocks.
// The atoms go in passes of PT_ATOM_CHUNK: the block's threads share one
// row, so each pass first takes the x phase and cos, sin of qy Y_a of its
// atoms once for the block; the running sums of the threads stay in shared
// memory between the passes.
GPU_GLOBAL void Cuda_calc_sctrng_fctr_TEM_4(float* re, float* im, const float* f, int n, int m, const float* phases,
                                            int count)
{
    GPU_SHARED float xPhase[PT_ATOM_CHUNK];
    GPU_SHARED float cosV[PT_ATOM_CHUNK];
    GPU_SHARED float sinV[PT_ATOM_CHUNK];
    GPU_SHARED float sumRe[128];
    GPU_SHARED float sumIm[128];
    const int x0 = static_cast<int>(blockIdx.x * blockDim.x);
    const int y = static_cast<int>(blockIdx.y);
    const float qy = static_cast<float>(Pt_Frequency(y, m));
    GPU_FOR_EACH_THREAD
    {
        const int t = static_cast<int>(threadIdx.x);
        const int x = x0 + t;
        if (x >= n)
            continue;
        sumRe[t] = re[y * n + x];
        sumIm[t] = im[y * n + x];
    }
    for (int first = 0; first < count; first += PT_ATOM_CHUNK) {
        const int chunk = count - first < PT_ATOM_CHUNK ? count - first : PT_ATOM_CHUNK;
        GPU_SYNCTHREADS();
        GPU_FOR_EACH_THREAD
        {
            const int t = static_cast<int>(threadIdx.x);
            if (t >= chunk)
                continue;
            const float v = qy * phases[count + first + t];
            xPhase[t] = phases[first + t];
            cosV[t] = cosf(v);
            sinV[t] = sinf(v);
        }
        GPU_SYNCTHREADS();
        GPU_FOR_EACH_THREAD
        {
            const int t = static_cast<int>(threadIdx.x);
            const int x = x0 + t;
            if (x >= n)
                continue;
            const float qx = static_cast<float>(Pt_Frequency(x, n));
            const float fi = f[y * n + x];
            float r = sumRe[t], s = sumIm[t];
            for (int a = 0; a < chunk; ++a) {
                const float u = qx * xPhase[a];
                const float cu = cosf(u), su = sinf(u);
                r += fi * (cu * cosV[a] - su * sinV[a]);
                s += fi * (cu * sinV[a] + su * cosV[a]);
            }
            sumRe[t] = r;
            sumIm[t] = s;
        }
    }
    GPU_SYNCTHREADS();
    GPU_FOR_EACH_THREAD
    {
        const int t = static_cast<int>(threadIdx.x);
        const int x = x0 + t;
        if (x >= n)
            continue;
        re[y * n + x] = sumRe[t];
        im[y * n + x] = sumIm[t];
    }
}

// One atom at phases (X, Y): f exp(i (qx X + qy Y)).
GPU_GLOBAL void Cuda_calc_sctrng_fctr_TEM_3(float* re, float* im, const float* f, int n, int m, float X, float Y)
{
    const float v = static_cast<float>(Pt_Frequency(static_cast<int>(blockIdx.y), m)) * Y;
    const float cv = cosf(v), sv = sinf(v);
    Pt_ForRow(n, [&](int x, int, int i) {
        const float u = static_cast<float>(Pt_Frequency(x, n)) * X;
        Pt_AddShifted(re, im, i, f[i], cosf(u), sinf(u), cv, sv);
    });
}

// One atom from a shift table: cos x and sin x at table[x] and table[n + x],
// cos y and sin y of the block's row at cosY[0] and sinY[0].
GPU_DEVICE void Pt_ShiftOneMap(float* re, float* im, const float* f, int n, const float* table, const float* cosY,
                               const float* sinY)
{
    const int y = static_cast<int>(blockIdx.y);
    const float cv = cosY[y], sv = sinY[y];
    Pt_ForRow(n, [&](int x, int, int i) { Pt_AddShifted(re, im, i, f[i], table[x], table[n + x], cv, sv); });
}

// One atom from a shift table of an n x m grid: cos_x, sin_x (n values
// each), then cos_y, sin_y (m values each).
GPU_GLOBAL void Cuda_calc_sctrng_fctr_TEM_L(float* re, float* im, const float* f, int n, int m, const float* table)
{
    Pt_ShiftOneMap(re, im, f, n, table, table + 2 * n, table + 2 * n + m);
}

// One atom into two maps at once, each with its own factor map, from a
// square grid's shift table (four runs of n values).
GPU_GLOBAL void Cuda_calc_sctrng_fctr_STEM_L(float* re_a, float* im_a, const float* f_a, const float* f_b, float* re_b,
                                             float* im_b, int n, const float* table)
{
    const int y = static_cast<int>(blockIdx.y);
    const float cv = table[2 * n + y], sv = table[3 * n + y];
    Pt_ForRow(n, [&](int x, int, int i) {
        const float cu = table[x], su = table[n + x];
        Pt_AddShifted(re_a, im_a, i, f_a[i], cu, su, cv, sv);
        Pt_AddShifted(re_b, im_b, i, f_b[i], cu, su, cv, sv);
    });
}

// The thermal-diffuse potential's form and the frozen-phonon one (the same
// sum), from a square grid's shift table.
GPU_GLOBAL void Cuda_calc_sctrng_fctr_STEM_L_TDS(float* re, float* im, const float* f, int n, const float* table)
{
    Pt_ShiftOneMap(re, im, f, n, table, table + 2 * n, table + 3 * n);
}

GPU_GLOBAL void Cuda_calc_sctrng_fctr_STEM_TDS(float* re, float* im, const float* f, int n, const float* table)
{
    Pt_ShiftOneMap(re, im, f, n, table, table + 2 * n, table + 3 * n);
}

// acc += src over count elements.
GPU_GLOBAL void SumPrpt(const float* src, float* acc, int count)
{
    Pt_ForEach(count, [&](int i) { acc[i] += src[i]; });
}

// ---- Absorptive potential ----

// fe = F, fd = F exp(-DW s^2) everywhere; where sMin <= s <= sMax also
// fe_band = F and fd_band = fd. `wk`: F = occupancy fWK(s), else the
// Doyle-Turner sum times the occupancy.
GPU_DEVICE void Pt_PrepareAbPotential(float* fe, float* fd, float* fe_band, float* fd_band, const Element_cu* e,
                                      const AbPt_CalcFctr& g, int n, int m, bool wk)
{
    Pt_ForRow(n, [&](int x, int y, int i) {
        const float s = Pt_PointS(g, x, y, n, m);
        const float s2 = s * s;
        const float F = wk ? Pt_WeickenmeierKohl(e->wkA, e->wkB, s, e->occupancy)
                           : e->occupancy * Pt_DoyleTurner(e->dtA, e->dtB, s2);
        const float FD = F * Pt_Exp(-e->dwExponent * s2);
        fe[i] = F;
        fd[i] = FD;
        if (g.sMin <= s && s <= g.sMax) {
            fe_band[i] = F;
            fd_band[i] = FD;
        }
    });
}

GPU_GLOBAL void Cuda_Prepare_Ab_Potential_DandT(float* fe, float* fd, float* fe_band, float* fd_band,
                                                const Element_cu* e, AbPt_CalcFctr g, int n, int m)
{
    Pt_PrepareAbPotential(fe, fd, fe_band, fd_band, e, g, n, m, false);
}

GPU_GLOBAL void Cuda_Prepare_Ab_Potential_WandK(float* fe, float* fd, float* fe_band, float* fd_band,
                                                const Element_cu* e, AbPt_CalcFctr g, int n, int m)
{
    Pt_PrepareAbPotential(fe, fd, fe_band, fd_band, e, g, n, m, true);
}

// out1 = in1 in3 c, out2 = in4 in2 c over count elements.
GPU_GLOBAL void Cuda_Calc_AR_BR(float* out1, float* out2, const float* in1, const float* in2, const float* in3,
                                const float* in4, float c, int count)
{
    Pt_ForEach(count, [&](int i) {
        out1[i] = in1[i] * in3[i] * c;
        out2[i] = in4[i] * in2[i] * c;
    });
}

// out = (a exp(-c s^2) - b) scale.
GPU_GLOBAL void Cuda_Calc_ImgPt(float* out, const float* a, const float* b, AbPt_CalcFctr g, float c, float scale,
                                int n, int m)
{
    Pt_ForRow(n, [&](int x, int y, int i) {
        const float s = Pt_PointS(g, x, y, n, m);
        out[i] = (a[i] * expf(-(s * (s * c))) - b[i]) * scale;
    });
}

// ---- Phase gratings and complex products ----

// The wave (re, im) times exp(-i phi) with c = cos phi, s = sin phi.
GPU_DEVICE void Pt_Transmit(float* re, float* im, int i, float c, float s)
{
    const float r = re[i], m = im[i];
    re[i] = c * r + s * m;
    im[i] = c * m - s * r;
}

// The wave times exp(-i sigma V) over count elements; V is only read.
GPU_GLOBAL void Calc_PhaseGrating(const float* V, float* re, float* im, float sigma, int count)
{
    Pt_ForEach(count, [&](int i) {
        const float phi = sigma * V[i];
        Pt_Transmit(re, im, i, cosf(phi), sinf(phi));
    });
}

// (V, t_im) := exp(-i sigma V), and the wave is multiplied by it.
GPU_GLOBAL void Calc_PhaseGrating_STEM(float* V, float* t_im, float* re, float* im, float sigma, int n)
{
    Pt_ForRow(n, [&](int, int, int i) {
        const float phi = sigma * V[i];
        const float c = cosf(phi), s = sinf(phi);
        V[i] = c;
        t_im[i] = -s;
        Pt_Transmit(re, im, i, c, s);
    });
}

// (t_re, t_im) := exp(-i sigma V); V is only read.
GPU_GLOBAL void Calc_PhaseGrating_Prepare_STEM(float* t_re, float* t_im, const float* V, float sigma, int n)
{
    Pt_ForRow(n, [&](int, int, int i) {
        const float phi = sigma * V[i];
        t_re[i] = cosf(phi);
        t_im[i] = -sinf(phi);
    });
}

// b := b a over count elements; a is only read.
GPU_GLOBAL void Multiple_Ph_or_Pr(const float* a_re, const float* a_im, float* b_re, float* b_im, int count)
{
    Pt_ForEach(count, [&](int i) {
        const float ar = a_re[i], ai = a_im[i];
        const float br = b_re[i], bi = b_im[i];
        b_re[i] = br * ar - bi * ai;
        b_im[i] = bi * ar + br * ai;
    });
}

// ---- Shift tables ----

// q of entry i of an axis of 2h entries.
GPU_DEVICE float Pt_AxisFrequency(int i, int h) { return static_cast<float>(i - 2 * (i & h)); }

// c[i] = cos(q k), s[i] = sin(q k) for the 2h entries of an axis.
GPU_DEVICE void Pt_CosSinAxis(float* c, float* s, float k, int h)
{
    Pt_ForEach(2 * h, [&](int i) {
        const float a = Pt_AxisFrequency(i, h) * k;
        c[i] = cosf(a);
        s[i] = sinf(a);
    });
}

GPU_GLOBAL void Calc_Cos_Sin_x(float* c, float* s, float k, int h) { Pt_CosSinAxis(c, s, k, h); }

GPU_GLOBAL void Calc_Cos_Sin_y(float* c, float* s, float k, int h) { Pt_CosSinAxis(c, s, k, h); }

// Both axes of a square grid in one launch.
GPU_GLOBAL void Calc_Cos_Sin_x_and_y_2(float* cx, float* sx, float* cy, float* sy, float kx, float ky, int h)
{
    Pt_ForEach(2 * h, [&](int i) {
        const float q = Pt_AxisFrequency(i, h);
        const float ax = q * kx, ay = q * ky;
        cx[i] = cosf(ax);
        sx[i] = sinf(ax);
        cy[i] = cosf(ay);
        sy[i] = sinf(ay);
    });
}

// ---- Spectrum damping and the chromatic sum (n x n) ----

// re, im times exp(a (qx^2 + qy^2)).
GPU_GLOBAL void Cuda_exp_dump(float* re, float* im, float a, int n)
{
    const int h = n / 2;
    Pt_ForRow(n, [&](int x, int y, int i) {
        const int qx = x - 2 * (x & h), qy = y - 2 * (y & h);
        const float e = expf(a * static_cast<float>(qx * qx + qy * qy));
        re[i] *= e;
        im[i] *= e;
    });
}

// acc += w (re^2 + im^2).
GPU_GLOBAL void Cuda_Sum_Cc_Beam(float* acc, const float* re, const float* im, float w, int n)
{
    Pt_ForRow(n, [&](int, int, int i) {
        const float r = re[i], m = im[i];
        acc[i] = fmaf(r * r + (m * m), w, acc[i]);
    });
}

// ---- Structure factors F(hkl) ----

// Adds the structure factor of reflection (h, k, l) with s^2 to (re, im):
// every site record's factor (`wk`: Weickenmeier-Kohl, else Doyle-Turner)
// times its occupancy and exp(-B s^2), times exp(+2 pi i (hx + ky + lz))
// summed over its positions.
GPU_DEVICE void Pt_StructureFactor(float& re, float& im, const Element* elements, const Atmcoordi* positions,
                                   int elementCount, float h, float k, float l, float s2, bool wk)
{
    int p = 0;
    for (int e = 0; e < elementCount; ++e) {
        const Element& el = elements[e];
        float fe;
        if (!wk)
            fe = Pt_DoyleTurner(el.dtA, el.dtB, s2);
        else if (static_cast<double>(s2) > 2.5e-7)
            fe = Pt_WkNumerator(el.wkA, el.wkB, s2) / s2;
        else
            fe = Pt_WkSeries(el.wkA, el.wkB, s2);
        const float f = fe * el.occupancy * expf(-el.debyeB * s2);
        for (int j = 0; j < el.siteCount; ++j, ++p) {
            const Atmcoordi& r = positions[p];
            const float phi = (fmaf(h, r.x, k * r.y) + l * r.z) * 6.28318501f;
            re += f * cosf(phi);
            im += f * sinf(phi);
        }
    }
}

// out: Re F at [0, nm), Im F at [nm, 2nm) (both accumulated into; the
// caller clears them) and |F|^2 at [2nm, 3nm). Point (x, y) is the
// reflection q(x) g1 + q(y) g2.
GPU_DEVICE void Pt_CalcFhkl(float* out, const Element* elements, const Atmcoordi* positions, const Pt_CalcFctr* p,
                            int n, int m, bool wk)
{
    const int nm = n * m;
    Pt_ForRow(n, [&](int x, int y, int i) {
        const float qx = static_cast<float>(Pt_Frequency(x, n)), qy = static_cast<float>(Pt_Frequency(y, m));
        const float h = fmaf(p->g1[0], qx, p->g2[0] * qy);
        const float k = fmaf(p->g1[1], qx, p->g2[1] * qy);
        const float l = fmaf(p->g1[2], qx, p->g2[2] * qy);
        const float* G = p->recipMetric;
        const float Q = h * (h * G[0]) + k * (k * G[1]) + l * (l * G[2]);
        const float C = h * k * G[3] + k * l * G[4] + h * l * G[5];
        const double form = 2.0 * static_cast<double>(C) + static_cast<double>(Q);
        const float s2 = static_cast<float>(static_cast<double>(p->invVolumeSq) * (0.25 * form));
        float re = out[i], im = out[nm + i];
        Pt_StructureFactor(re, im, elements, positions, p->elementCount, h, k, l, s2, wk);
        out[i] = re;
        out[nm + i] = im;
        out[2 * nm + i] = re * re + im * im;
    });
}

GPU_GLOBAL void Cuda_Calc_Fhkl_DandT(float* out, const Element* elements, const Atmcoordi* positions,
                                     const Pt_CalcFctr* p, int n, int m)
{
    Pt_CalcFhkl(out, elements, positions, p, n, m, false);
}

GPU_GLOBAL void Cuda_Calc_Fhkl_WandK(float* out, const Element* elements, const Atmcoordi* positions,
                                     const Pt_CalcFctr* p, int n, int m)
{
    Pt_CalcFhkl(out, elements, positions, p, n, m, true);
}

// ---- Image rotation ----

// fill as an unsigned integer (saturating, as the device converts) cut to 8 bits.
GPU_DEVICE unsigned char Pt_FillByte(float fill)
{
    if (!(fill > 0.0f))
        return 0;
    if (fill >= 4294967295.0f)
        return 0xFF;
    return static_cast<unsigned char>(static_cast<unsigned>(fill) & 0xFFu);
}

// dst = src rotated by the angle with cosine c and sine s about the centre
// (h, h) of an n x n 8-bit image, nearest neighbour; outside: fill. One
// block per destination row, one thread per column.
GPU_GLOBAL void Cuda_Rot_Img(const unsigned char* src, unsigned char* dst, float c, float s, int n, int h, float fill)
{
    const int y = static_cast<int>(blockIdx.x);
    const float dy = static_cast<float>(h - y);
    const float fh = static_cast<float>(h);
    const unsigned char outside = Pt_FillByte(fill);
    GPU_FOR_EACH_THREAD
    {
        const int x = static_cast<int>(threadIdx.x);
        if (x >= n)
            continue;
        const float dx = static_cast<float>(x - h);
        const int xs = static_cast<int>(fh + (dy * s + dx * c));
        const int ys = static_cast<int>((dx * s + fh) - dy * c);
        dst[y * n + x] = (xs >= 0 && xs < n && ys >= 0 && ys < n) ? src[ys * n + xs] : outside;
    }
}
