#include "havrel/core/general_fft.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Lines transformed together: every butterfly works on kLanes lines at once
// (whole vector registers), sharing its twiddle factor.
constexpr int kLanes = 8;
constexpr int kMaxRadix = 31;
// Elements of work per thread below which a 2-D transform uses fewer threads.
constexpr std::size_t kElementsPerThread = 1 << 15;

// cos and sin of 2 pi num / den, the angle reduced exactly first.
std::complex<double> Root(long long num, long long den)
{
    num %= den;
    if (num < 0)
        num += den;
    const double a = 2.0 * 3.14159265358979323846 * static_cast<double>(num) / static_cast<double>(den);
    return {std::cos(a), std::sin(a)};
}

struct Stage {
    int radix = 0;
    int span = 0;  // product of the radices of the stages before
    // span * (radix - 1) pairs (cos, sin) of 2 pi r k / (span radix), for
    // k = 0 .. span-1 (major), r = 1 .. radix-1.
    std::vector<double> twiddles;
    // Radices above 5: radix pairs (cos, sin) of 2 pi j / radix.
    std::vector<double> roots;
};

struct Plan {
    int n = 0;
    std::vector<Stage> stages;
    // Bluestein: the length m of the convolution (factors 2, 3, 5), its
    // plan, the chirp exp(+pi i t^2 / n) for t < n and the spectra of the
    // chirp filter of each direction (m pairs, times 1/m).
    int m = 0;
    const Plan* sub = nullptr;
    std::vector<double> chirp, filterForward, filterInverse;
    // Elements a buffer of this plan holds per lane.
    int Capacity() const { return std::max(n, m); }
};

// A buffer of kLanes lines: real parts at [0, cap*kLanes), imaginary parts
// after them; element t of lane l at t*kLanes + l.
struct Lines {
    double* re;
    double* im;
};

Lines LinesAt(double* base, int cap)
{
    return {base, base + static_cast<std::size_t>(cap) * kLanes};
}

// The radices of n in stage order; empty when n has a prime factor above
// kMaxRadix.
std::vector<int> Radices(int n)
{
    std::vector<int> out;
    while (n % 4 == 0) {
        n /= 4;
        out.push_back(4);
    }
    if (n % 2 == 0) {
        n /= 2;
        out.push_back(2);
    }
    for (int p = 3; n > 1 && p <= kMaxRadix; p += 2)
        while (n % p == 0) {
            n /= p;
            out.push_back(p);
        }
    if (n > 1)
        out.clear();
    return out;
}

bool Smooth(int m)
{
    for (int p : {2, 3, 5})
        while (m % p == 0)
            m /= p;
    return m == 1;
}

// ---------------------------------------------------------------------------
// Stages. in and out are buffers of the same capacity; sign is +1 forward.

template <int R>
inline void LoadTwiddled(const Lines& in, std::size_t j, std::size_t stride, const double* w, double sign,
                         double (&vr)[R][kLanes], double (&vi)[R][kLanes])
{
    for (int l = 0; l < kLanes; ++l) {
        vr[0][l] = in.re[j * kLanes + l];
        vi[0][l] = in.im[j * kLanes + l];
    }
    for (int r = 1; r < R; ++r) {
        const double c = w[2 * (r - 1)], s = sign * w[2 * (r - 1) + 1];
        const double* pr = in.re + (j + r * stride) * kLanes;
        const double* pi = in.im + (j + r * stride) * kLanes;
        for (int l = 0; l < kLanes; ++l) {
            vr[r][l] = pr[l] * c - pi[l] * s;
            vi[r][l] = pr[l] * s + pi[l] * c;
        }
    }
}

template <int R, class Butterfly>
void FixedStage(const Stage& st, int n, const Lines& in, const Lines& out, double sign, Butterfly bf)
{
    const int span = st.span;
    const std::size_t stride = static_cast<std::size_t>(n / R);
    const int blocks = n / (R * span);
    for (int b = 0; b < blocks; ++b)
        for (int k = 0; k < span; ++k) {
            const std::size_t j = static_cast<std::size_t>(b) * span + k;
            double vr[R][kLanes], vi[R][kLanes];
            LoadTwiddled<R>(in, j, stride, st.twiddles.data() + 2 * (R - 1) * static_cast<std::size_t>(k), sign, vr,
                            vi);
            const std::size_t o = static_cast<std::size_t>(b) * span * R + k;
            double* yr[R];
            double* yi[R];
            for (int q = 0; q < R; ++q) {
                yr[q] = out.re + (o + static_cast<std::size_t>(q) * span) * kLanes;
                yi[q] = out.im + (o + static_cast<std::size_t>(q) * span) * kLanes;
            }
            bf(vr, vi, yr, yi);
        }
}

void Radix2(const Stage& st, int n, const Lines& in, const Lines& out, double sign)
{
    FixedStage<2>(st, n, in, out, sign, [](double (&vr)[2][kLanes], double (&vi)[2][kLanes], double** yr, double** yi) {
        for (int l = 0; l < kLanes; ++l) {
            yr[0][l] = vr[0][l] + vr[1][l];
            yi[0][l] = vi[0][l] + vi[1][l];
            yr[1][l] = vr[0][l] - vr[1][l];
            yi[1][l] = vi[0][l] - vi[1][l];
        }
    });
}

void Radix3(const Stage& st, int n, const Lines& in, const Lines& out, double sign)
{
    const double h = sign * 0.86602540378443864676;  // s sin(2 pi / 3)
    FixedStage<3>(st, n, in, out, sign, [h](double (&vr)[3][kLanes], double (&vi)[3][kLanes], double** yr, double** yi) {
        for (int l = 0; l < kLanes; ++l) {
            const double br = vr[1][l] + vr[2][l], bi = vi[1][l] + vi[2][l];
            const double dr = vr[1][l] - vr[2][l], di = vi[1][l] - vi[2][l];
            const double tr = vr[0][l] - 0.5 * br, ti = vi[0][l] - 0.5 * bi;
            yr[0][l] = vr[0][l] + br;
            yi[0][l] = vi[0][l] + bi;
            yr[1][l] = tr - h * di;
            yi[1][l] = ti + h * dr;
            yr[2][l] = tr + h * di;
            yi[2][l] = ti - h * dr;
        }
    });
}

void Radix4(const Stage& st, int n, const Lines& in, const Lines& out, double sign)
{
    FixedStage<4>(st, n, in, out, sign,
                  [sign](double (&vr)[4][kLanes], double (&vi)[4][kLanes], double** yr, double** yi) {
                      for (int l = 0; l < kLanes; ++l) {
                          const double ar = vr[0][l] + vr[2][l], ai = vi[0][l] + vi[2][l];
                          const double br = vr[0][l] - vr[2][l], bi = vi[0][l] - vi[2][l];
                          const double cr = vr[1][l] + vr[3][l], ci = vi[1][l] + vi[3][l];
                          // i s (v1 - v3)
                          const double dr = -sign * (vi[1][l] - vi[3][l]), di = sign * (vr[1][l] - vr[3][l]);
                          yr[0][l] = ar + cr;
                          yi[0][l] = ai + ci;
                          yr[1][l] = br + dr;
                          yi[1][l] = bi + di;
                          yr[2][l] = ar - cr;
                          yi[2][l] = ai - ci;
                          yr[3][l] = br - dr;
                          yi[3][l] = bi - di;
                      }
                  });
}

void Radix5(const Stage& st, int n, const Lines& in, const Lines& out, double sign)
{
    const double c1 = 0.30901699437494742410, c2 = -0.80901699437494742410;
    const double s1 = sign * 0.95105651629515357212, s2 = sign * 0.58778525229247312917;
    FixedStage<5>(st, n, in, out, sign,
                  [=](double (&vr)[5][kLanes], double (&vi)[5][kLanes], double** yr, double** yi) {
                      for (int l = 0; l < kLanes; ++l) {
                          const double b1r = vr[1][l] + vr[4][l], b1i = vi[1][l] + vi[4][l];
                          const double b2r = vr[2][l] + vr[3][l], b2i = vi[2][l] + vi[3][l];
                          const double d1r = vr[1][l] - vr[4][l], d1i = vi[1][l] - vi[4][l];
                          const double d2r = vr[2][l] - vr[3][l], d2i = vi[2][l] - vi[3][l];
                          const double t1r = vr[0][l] + c1 * b1r + c2 * b2r, t1i = vi[0][l] + c1 * b1i + c2 * b2i;
                          const double t2r = vr[0][l] + c2 * b1r + c1 * b2r, t2i = vi[0][l] + c2 * b1i + c1 * b2i;
                          // u1 = i (s1 d1 + s2 d2), u2 = i (s2 d1 - s1 d2)
                          const double u1r = -(s1 * d1i + s2 * d2i), u1i = s1 * d1r + s2 * d2r;
                          const double u2r = -(s2 * d1i - s1 * d2i), u2i = s2 * d1r - s1 * d2r;
                          yr[0][l] = vr[0][l] + b1r + b2r;
                          yi[0][l] = vi[0][l] + b1i + b2i;
                          yr[1][l] = t1r + u1r;
                          yi[1][l] = t1i + u1i;
                          yr[4][l] = t1r - u1r;
                          yi[4][l] = t1i - u1i;
                          yr[2][l] = t2r + u2r;
                          yi[2][l] = t2i + u2i;
                          yr[3][l] = t2r - u2r;
                          yi[3][l] = t2i - u2i;
                      }
                  });
}

// Any odd radix up to kMaxRadix, pairing the inputs r and R-r.
void RadixOdd(const Stage& st, int n, const Lines& in, const Lines& out, double sign)
{
    const int R = st.radix, h = (R - 1) / 2, span = st.span;
    const std::size_t stride = static_cast<std::size_t>(n / R);
    const int blocks = n / (R * span);
    double vr[kMaxRadix][kLanes], vi[kMaxRadix][kLanes];
    double br[kMaxRadix / 2][kLanes], bi[kMaxRadix / 2][kLanes], dr[kMaxRadix / 2][kLanes],
        di[kMaxRadix / 2][kLanes];
    const double* roots = st.roots.data();
    for (int b = 0; b < blocks; ++b)
        for (int k = 0; k < span; ++k) {
            const std::size_t j = static_cast<std::size_t>(b) * span + k;
            const double* w = st.twiddles.data() + 2 * static_cast<std::size_t>(R - 1) * k;
            for (int l = 0; l < kLanes; ++l) {
                vr[0][l] = in.re[j * kLanes + l];
                vi[0][l] = in.im[j * kLanes + l];
            }
            for (int r = 1; r < R; ++r) {
                const double c = w[2 * (r - 1)], s = sign * w[2 * (r - 1) + 1];
                const double* pr = in.re + (j + r * stride) * kLanes;
                const double* pi = in.im + (j + r * stride) * kLanes;
                for (int l = 0; l < kLanes; ++l) {
                    vr[r][l] = pr[l] * c - pi[l] * s;
                    vi[r][l] = pr[l] * s + pi[l] * c;
                }
            }
            for (int r = 1; r <= h; ++r)
                for (int l = 0; l < kLanes; ++l) {
                    br[r - 1][l] = vr[r][l] + vr[R - r][l];
                    bi[r - 1][l] = vi[r][l] + vi[R - r][l];
                    dr[r - 1][l] = vr[r][l] - vr[R - r][l];
                    di[r - 1][l] = vi[r][l] - vi[R - r][l];
                }
            const std::size_t o = static_cast<std::size_t>(b) * span * R + k;
            {
                double* yr = out.re + o * kLanes;
                double* yi = out.im + o * kLanes;
                for (int l = 0; l < kLanes; ++l) {
                    double sr = vr[0][l], si = vi[0][l];
                    for (int r = 0; r < h; ++r) {
                        sr += br[r][l];
                        si += bi[r][l];
                    }
                    yr[l] = sr;
                    yi[l] = si;
                }
            }
            for (int q = 1; q <= h; ++q) {
                double tr[kLanes], ti[kLanes], ur[kLanes], ui[kLanes];
                for (int l = 0; l < kLanes; ++l) {
                    tr[l] = vr[0][l];
                    ti[l] = vi[0][l];
                    ur[l] = 0.0;
                    ui[l] = 0.0;
                }
                int idx = 0;
                for (int r = 1; r <= h; ++r) {
                    idx += q;
                    if (idx >= R)
                        idx -= R;
                    const double c = roots[2 * idx], s = sign * roots[2 * idx + 1];
                    for (int l = 0; l < kLanes; ++l) {
                        tr[l] += c * br[r - 1][l];
                        ti[l] += c * bi[r - 1][l];
                        ur[l] += s * dr[r - 1][l];
                        ui[l] += s * di[r - 1][l];
                    }
                }
                double* yr = out.re + (o + static_cast<std::size_t>(q) * span) * kLanes;
                double* yi = out.im + (o + static_cast<std::size_t>(q) * span) * kLanes;
                double* zr = out.re + (o + static_cast<std::size_t>(R - q) * span) * kLanes;
                double* zi = out.im + (o + static_cast<std::size_t>(R - q) * span) * kLanes;
                for (int l = 0; l < kLanes; ++l) {
                    yr[l] = tr[l] - ui[l];
                    yi[l] = ti[l] + ur[l];
                    zr[l] = tr[l] + ui[l];
                    zi[l] = ti[l] - ur[l];
                }
            }
        }
}

// Runs the stages of a mixed-radix plan from a into b and back; returns the
// buffer that holds the result.
const Lines& RunStages(const Plan& p, const Lines& a, const Lines& b, bool forward)
{
    const double sign = forward ? 1.0 : -1.0;
    const Lines* in = &a;
    const Lines* out = &b;
    for (const Stage& st : p.stages) {
        switch (st.radix) {
        case 2: Radix2(st, p.n, *in, *out, sign); break;
        case 3: Radix3(st, p.n, *in, *out, sign); break;
        case 4: Radix4(st, p.n, *in, *out, sign); break;
        case 5: Radix5(st, p.n, *in, *out, sign); break;
        default: RadixOdd(st, p.n, *in, *out, sign); break;
        }
        std::swap(in, out);
    }
    return *in;
}

// Transforms the kLanes lines in x (unscaled); y and z are scratch buffers
// of the same capacity. The result is in x.
void RunLines(const Plan& p, const Lines& x, const Lines& y, const Lines& z, bool forward)
{
    if (p.m == 0) {
        const Lines& r = RunStages(p, x, y, forward);
        if (r.re != x.re) {
            std::copy(r.re, r.re + static_cast<std::size_t>(p.n) * kLanes, x.re);
            std::copy(r.im, r.im + static_cast<std::size_t>(p.n) * kLanes, x.im);
        }
        return;
    }
    // Bluestein: X[k] = c_k sum_t (x_t c_t) conj(c_{k-t}), the chirp c of the
    // direction, the sum a cyclic convolution of length m.
    const double sign = forward ? 1.0 : -1.0;
    const std::size_t n = static_cast<std::size_t>(p.n), m = static_cast<std::size_t>(p.m);
    for (std::size_t t = 0; t < n; ++t) {
        const double c = p.chirp[2 * t], s = sign * p.chirp[2 * t + 1];
        for (int l = 0; l < kLanes; ++l) {
            const double xr = x.re[t * kLanes + l], xi = x.im[t * kLanes + l];
            z.re[t * kLanes + l] = xr * c - xi * s;
            z.im[t * kLanes + l] = xr * s + xi * c;
        }
    }
    std::fill(z.re + n * kLanes, z.re + m * kLanes, 0.0);
    std::fill(z.im + n * kLanes, z.im + m * kLanes, 0.0);
    const Lines& spectrum = RunStages(*p.sub, z, y, true);
    const std::vector<double>& f = forward ? p.filterForward : p.filterInverse;
    for (std::size_t t = 0; t < m; ++t) {
        const double c = f[2 * t], s = f[2 * t + 1];
        for (int l = 0; l < kLanes; ++l) {
            const double ar = spectrum.re[t * kLanes + l], ai = spectrum.im[t * kLanes + l];
            spectrum.re[t * kLanes + l] = ar * c - ai * s;
            spectrum.im[t * kLanes + l] = ar * s + ai * c;
        }
    }
    const Lines& other = spectrum.re == z.re ? y : z;
    const Lines& conv = RunStages(*p.sub, spectrum, other, false);
    for (std::size_t t = 0; t < n; ++t) {
        const double c = p.chirp[2 * t], s = sign * p.chirp[2 * t + 1];
        for (int l = 0; l < kLanes; ++l) {
            const double ar = conv.re[t * kLanes + l], ai = conv.im[t * kLanes + l];
            x.re[t * kLanes + l] = ar * c - ai * s;
            x.im[t * kLanes + l] = ar * s + ai * c;
        }
    }
}

// ---------------------------------------------------------------------------
// Plans, built on first use of a length and kept for the process.

std::unique_ptr<Plan> Build(int n);

const Plan& PlanFor(int n)
{
    static std::recursive_mutex* mutex = new std::recursive_mutex;
    static auto* plans = new std::map<int, std::unique_ptr<Plan>>;  // never destroyed: workers may run at exit
    std::lock_guard<std::recursive_mutex> lock(*mutex);
    auto it = plans->find(n);
    if (it != plans->end())
        return *it->second;
    std::unique_ptr<Plan> p = Build(n);
    const Plan& ref = *p;
    (*plans)[n] = std::move(p);
    return ref;
}

void BuildStages(Plan& p, const std::vector<int>& radices)
{
    int span = 1;
    for (int radix : radices) {
        Stage st;
        st.radix = radix;
        st.span = span;
        st.twiddles.reserve(2 * static_cast<std::size_t>(span) * static_cast<std::size_t>(radix - 1));
        for (int k = 0; k < span; ++k)
            for (int r = 1; r < radix; ++r) {
                const std::complex<double> w = Root(static_cast<long long>(r) * k, static_cast<long long>(span) * radix);
                st.twiddles.push_back(w.real());
                st.twiddles.push_back(w.imag());
            }
        if (radix > 5)
            for (int j = 0; j < radix; ++j) {
                const std::complex<double> w = Root(j, radix);
                st.roots.push_back(w.real());
                st.roots.push_back(w.imag());
            }
        p.stages.push_back(std::move(st));
        span *= radix;
    }
}

void BuildBluestein(Plan& p)
{
    const int n = p.n;
    int m = 2 * n - 1;
    while (!Smooth(m))
        ++m;
    p.m = m;
    p.sub = &PlanFor(m);
    p.chirp.resize(2 * static_cast<std::size_t>(n));
    for (int t = 0; t < n; ++t) {
        const std::complex<double> c = Root(static_cast<long long>(t) * t % (2LL * n), 2LL * n);
        p.chirp[2 * static_cast<std::size_t>(t)] = c.real();
        p.chirp[2 * static_cast<std::size_t>(t) + 1] = c.imag();
    }
    // The filter of a direction: the spectrum of conj(c) of that direction,
    // wrapped to both ends of the m points, in lane 0 of a buffer.
    const int cap = p.sub->Capacity();
    std::vector<double> bufs(3 * 2 * static_cast<std::size_t>(cap) * kLanes);
    for (bool forward : {true, false}) {
        std::fill(bufs.begin(), bufs.end(), 0.0);
        const Lines a = LinesAt(bufs.data(), cap), b = LinesAt(bufs.data() + 2 * static_cast<std::size_t>(cap) * kLanes, cap),
                    c = LinesAt(bufs.data() + 4 * static_cast<std::size_t>(cap) * kLanes, cap);
        for (int j = 0; j < n; ++j) {
            const double cr = p.chirp[2 * static_cast<std::size_t>(j)];
            const double ci = (forward ? -1.0 : 1.0) * p.chirp[2 * static_cast<std::size_t>(j) + 1];
            a.re[static_cast<std::size_t>(j) * kLanes] = cr;
            a.im[static_cast<std::size_t>(j) * kLanes] = ci;
            if (j > 0) {
                a.re[static_cast<std::size_t>(m - j) * kLanes] = cr;
                a.im[static_cast<std::size_t>(m - j) * kLanes] = ci;
            }
        }
        RunLines(*p.sub, a, b, c, true);
        std::vector<double>& f = forward ? p.filterForward : p.filterInverse;
        f.resize(2 * static_cast<std::size_t>(m));
        for (int t = 0; t < m; ++t) {
            f[2 * static_cast<std::size_t>(t)] = a.re[static_cast<std::size_t>(t) * kLanes] / m;
            f[2 * static_cast<std::size_t>(t) + 1] = a.im[static_cast<std::size_t>(t) * kLanes] / m;
        }
    }
}

std::unique_ptr<Plan> Build(int n)
{
    auto p = std::make_unique<Plan>();
    p->n = n;
    const std::vector<int> radices = Radices(n);
    if (n == 1 || !radices.empty())
        BuildStages(*p, radices);
    else
        BuildBluestein(*p);
    return p;
}

// ---------------------------------------------------------------------------
// The 2-D driver.

std::atomic<int> g_threads{0};

int DefaultThreads()
{
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : static_cast<int>(std::min(hw, 256u));
}

// Scratch of one worker: three buffers of the plan's capacity.
struct Workspace {
    std::vector<double> data;
    int cap = 0;
    void Size(int capacity)
    {
        cap = capacity;
        data.assign(3 * 2 * static_cast<std::size_t>(cap) * kLanes, 0.0);
    }
    Lines Buffer(int i) { return LinesAt(data.data() + static_cast<std::size_t>(i) * 2 * cap * kLanes, cap); }
};

// One pass of the 2-D transform: every row (rows = true) or every column.
template <class T>
void Pass(T* re, T* im, int nx, int ny, bool rows, bool forward, double scale, std::vector<Workspace>& spaces)
{
    const Plan& plan = PlanFor(rows ? nx : ny);
    const int lines = rows ? ny : nx;
    const int panels = (lines + kLanes - 1) / kLanes;
    const std::size_t pitch = static_cast<std::size_t>(nx);
    std::atomic<int> next{0};
    auto work = [&](Workspace& ws) {
        const Lines x = ws.Buffer(0), y = ws.Buffer(1), z = ws.Buffer(2);
        const std::size_t n = static_cast<std::size_t>(plan.n);
        for (int panel = next.fetch_add(1); panel < panels; panel = next.fetch_add(1)) {
            const int first = panel * kLanes;
            const int count = std::min(kLanes, lines - first);
            if (rows) {
                for (int l = 0; l < kLanes; ++l) {
                    if (l < count) {
                        const T* sr = re + static_cast<std::size_t>(first + l) * pitch;
                        const T* si = im + static_cast<std::size_t>(first + l) * pitch;
                        for (std::size_t t = 0; t < n; ++t) {
                            x.re[t * kLanes + l] = sr[t];
                            x.im[t * kLanes + l] = si[t];
                        }
                    } else {
                        for (std::size_t t = 0; t < n; ++t) {
                            x.re[t * kLanes + l] = 0.0;
                            x.im[t * kLanes + l] = 0.0;
                        }
                    }
                }
            } else {
                for (std::size_t t = 0; t < n; ++t) {
                    const T* sr = re + t * pitch + first;
                    const T* si = im + t * pitch + first;
                    for (int l = 0; l < kLanes; ++l) {
                        x.re[t * kLanes + l] = l < count ? static_cast<double>(sr[l]) : 0.0;
                        x.im[t * kLanes + l] = l < count ? static_cast<double>(si[l]) : 0.0;
                    }
                }
            }
            RunLines(plan, x, y, z, forward);
            if (rows) {
                for (int l = 0; l < count; ++l) {
                    T* dr = re + static_cast<std::size_t>(first + l) * pitch;
                    T* di = im + static_cast<std::size_t>(first + l) * pitch;
                    for (std::size_t t = 0; t < n; ++t) {
                        dr[t] = static_cast<T>(x.re[t * kLanes + l] * scale);
                        di[t] = static_cast<T>(x.im[t * kLanes + l] * scale);
                    }
                }
            } else {
                for (std::size_t t = 0; t < n; ++t) {
                    T* dr = re + t * pitch + first;
                    T* di = im + t * pitch + first;
                    for (int l = 0; l < count; ++l) {
                        dr[l] = static_cast<T>(x.re[t * kLanes + l] * scale);
                        di[l] = static_cast<T>(x.im[t * kLanes + l] * scale);
                    }
                }
            }
        }
    };
    const int helpers = std::min(static_cast<int>(spaces.size()), panels) - 1;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(std::max(helpers, 0)));
    for (int i = 1; i <= helpers; ++i) {
        try {
            threads.emplace_back(work, std::ref(spaces[static_cast<std::size_t>(i)]));
        } catch (const std::system_error&) {
            break;  // no more threads: the ones running and this one share the panels
        }
    }
    work(spaces[0]);
    for (std::thread& t : threads)
        t.join();
}

template <class T>
void Transform2D(T* re, T* im, int nx, int ny, int direction)
{
    if (!re || !im || nx < 1 || ny < 1)
        return;
    const bool forward = direction != 0;
    const Plan& px = PlanFor(nx);
    const Plan& py = PlanFor(ny);
    const std::size_t count = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    const int byWork = static_cast<int>(std::min<std::size_t>(count / kElementsPerThread + 1, 1024));
    const int threads = std::max(1, std::min(GeneralFftThreads(), byWork));
    // All memory before any work, so that a failure leaves the arrays as they were.
    std::vector<Workspace> spaces(static_cast<std::size_t>(threads));
    for (Workspace& ws : spaces)
        ws.Size(std::max(px.Capacity(), py.Capacity()));
    const double scale = forward ? 1.0 / static_cast<double>(count) : 1.0;
    Pass(re, im, nx, ny, true, forward, 1.0, spaces);
    Pass(re, im, nx, ny, false, forward, scale, spaces);
}

} // namespace

void GeneralFft2D(double* re, double* im, int nx, int ny, int direction)
{
    Transform2D(re, im, nx, ny, direction);
}

void GeneralFft2D(float* re, float* im, int nx, int ny, int direction)
{
    Transform2D(re, im, nx, ny, direction);
}

void GeneralFft1D(double* re, double* im, int n, std::size_t step, bool forward)
{
    if (!re || !im || n < 1)
        return;
    const Plan& p = PlanFor(n);
    Workspace ws;
    ws.Size(p.Capacity());
    const Lines x = ws.Buffer(0);
    for (std::size_t t = 0; t < static_cast<std::size_t>(n); ++t) {
        x.re[t * kLanes] = re[t * step];
        x.im[t * kLanes] = im[t * step];
    }
    RunLines(p, x, ws.Buffer(1), ws.Buffer(2), forward);
    for (std::size_t t = 0; t < static_cast<std::size_t>(n); ++t) {
        re[t * step] = x.re[t * kLanes];
        im[t * step] = x.im[t * kLanes];
    }
}

void SetGeneralFftThreads(int threads)
{
    g_threads.store(std::max(0, threads));
}

int GeneralFftThreads()
{
    const int t = g_threads.load();
    return t > 0 ? t : DefaultThreads();
}
