#include "havrel/gpu/host_tcc.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/runtime/gpu_kernel_host.h"

namespace {

std::atomic<bool>& Enabled()
{
    static std::atomic<bool> enabled{[] {
        const char* env = std::getenv("ORVANE_HOST_TCC");
        return !env || (std::strcmp(env, "off") != 0 && std::strcmp(env, "0") != 0);
    }()};
    return enabled;
}

std::atomic<long long>& PairsSummed()
{
    static std::atomic<long long> pairs{0};
    return pairs;
}

// The kernels' index wrap: d modulo n, n a power of two.
int Wrap(int d, int n)
{
    return d & (n - 1);
}

long long BlockIndex()
{
    return gpuhost::CurrentBlock().blockIdx.x;
}

// The running block, b of `blocks`, covers [first, end) of `count` items.
void BlockRange(int count, int blocks, int& first, int& end)
{
    const long long b = BlockIndex();
    first = static_cast<int>(b * count / blocks);
    end = static_cast<int>((b + 1) * count / blocks);
}

// --- the values of one beam ---

// What a pair needs of each of its beams. The envelope exponent of the pair
// (a, b) is -spatial (s_a + s_b - 2 v_a . w_b) - temporal (u_a - u_b)^2, its
// term 2 E W_a conj(W_b), W = psi exp(i chi).
struct Beam {
    double wr = 0.0, wi = 0.0;
    double s = 0.0;
    double vx = 0.0, vy = 0.0;
    double wx = 0.0, wy = 0.0;
    double u = 0.0;
    double diag = 0.0;  // 2 |psi|^2, the pair (a, a)
    bool lit = false;   // psi != 0
    int h = 0, k = 0;
};

void SetAmplitude(Beam& b, float re, float im, double chi)
{
    b.lit = re != 0.0f || im != 0.0f;
    b.diag = 2.0 * (static_cast<double>(re) * re + static_cast<double>(im) * im);
    b.wr = re * std::cos(chi) - im * std::sin(chi);
    b.wi = re * std::sin(chi) + im * std::cos(chi);
}

// exp(i phi), phi = atan2(y, x).
std::complex<double> Direction(double y, double x)
{
    const double r2 = x * x + y * y;
    if (r2 > 0.0 && std::isfinite(r2)) {
        const double r = std::sqrt(r2);
        return {x / r, y / r};
    }
    return std::polar(1.0, std::atan2(y, x));  // the signed zeros' angle, or overflow
}

// q - 2 t |g| cos(phi - tau): the squared length shifted by the beam tilt;
// `tilt` is exp(i tau).
double Tilted(double q, std::complex<double> direction, double t, std::complex<double> tilt)
{
    const double c = direction.real() * tilt.real() + direction.imag() * tilt.imag();
    return q - 2.0 * t * std::sqrt(q) * c;
}

// Plain and tilt families: chi and the gradient factor D are polynomials in
// q; s = q D^2, v = D M (h, k), w = D (h, k), so that v_a . w_b = D_a D_b G.
Beam IsotropicBeam(const HostTccRequest& r, double q, int h, int k, float re, float im, double u)
{
    const auto A = [&](int i) { return static_cast<double>(r.iso[static_cast<std::size_t>(i)]); };
    const double D = A(5) + A(4) * q + A(3) * q * q;
    const double fh = h, fk = k;
    const double M11 = r.M11, M22 = r.M22, M12 = r.M12;
    Beam b;
    SetAmplitude(b, re, im, A(2) * q + A(1) * q * q + A(0) * q * q * q);
    b.s = q * D * D;
    b.vx = D * (M11 * fh + M12 * fk);
    b.vy = D * (M12 * fh + M22 * fk);
    b.wx = D * fh;
    b.wy = D * fk;
    b.u = u;
    return b;
}

// One azimuthal term of the lens block: switch, fold n, power p, amplitude,
// azimuth and gradient slots, factor of the tangential derivative.
struct AzimuthalTerm {
    int sw, n, p, amp, az, grad;
    double factor;
};
constexpr AzimuthalTerm kAzimuthalTerms[] = {
    {0, 2, 2, 8, 18, 31, 1.0},        // 2-fold astigmatism
    {1, 3, 3, 9, 19, 32, 1.0},        // 3-fold astigmatism
    {5, 1, 3, 10, 20, 33, 0.333333},  // coma
    {2, 4, 4, 11, 21, 34, 1.0},       // 4-fold astigmatism
    {6, 2, 4, 12, 22, 35, 0.5},       // star
    {3, 5, 5, 13, 23, 36, 1.0},       // 5-fold astigmatism
    {7, 3, 5, 14, 24, 37, 0.6},       // three-lobe
    {9, 3, 7, 17, 27, 38, 0.4286},    // 3-fold of sixth order
    {8, 1, 5, 15, 25, 39, 0.2},       // coma of fourth order
    {4, 6, 6, 16, 26, 40, 1.0},       // 6-fold astigmatism
};

// What the beams of one call share: exp(i tau) of the beam tilt and, for
// the azimuthal family, exp(-i n azimuth) of every term switched on.
struct Shared {
    std::complex<double> tilt;
    int count = 0;
    const AzimuthalTerm* terms[10] = {};
    std::complex<double> turn[10];

    explicit Shared(const HostTccRequest& r) : tilt(std::polar(1.0, static_cast<double>(r.tau)))
    {
        if (r.family != TccFamily::Azimuthal)
            return;
        for (const AzimuthalTerm& term : kAzimuthalTerms) {
            if (r.switches[static_cast<std::size_t>(term.sw)] == 0)
                continue;
            terms[count] = &term;
            turn[count] = std::polar(1.0, -term.n * static_cast<double>(r.lens[static_cast<std::size_t>(term.az)]));
            ++count;
        }
    }
};

// Azimuthal family: chi with its azimuthal terms, the gradient of chi from
// its radial and tangential derivatives; s = |grad|^2, v = w = grad. The
// terms' cos and sin of n (phi - azimuth) come from powers of exp(i phi).
Beam AzimuthalBeam(const HostTccRequest& r, const Shared& shared, double q, int h, int k, float re, float im)
{
    const auto B = [&](int i) { return static_cast<double>(r.lens[static_cast<std::size_t>(i)]); };
    const double fh = h, fk = k;
    std::complex<double> spin[7];  // exp(i n phi)
    spin[0] = 1.0;
    spin[1] = Direction(fh * B(29) + fk * B(28), fh * B(30));
    for (int n = 2; n < 7; ++n)
        spin[n] = spin[n - 1] * spin[1];
    double g[8];  // |g|^p
    g[0] = 1.0;
    g[1] = std::sqrt(q);
    for (int p = 2; p < 8; ++p)
        g[p] = g[p - 2] * q;
    double chi = B(0) * q * q * q + B(1) * q * q + B(2) * q;
    double R = B(3) * g[5] + B(4) * g[3] + B(5) * g[1];
    double T = 0.0;
    for (int i = 0; i < shared.count; ++i) {
        const AzimuthalTerm& term = *shared.terms[i];
        const std::complex<double> angle = spin[term.n] * shared.turn[i];
        chi += B(term.amp) * g[term.p] * angle.real();
        const double radial = B(term.grad) * g[term.p - 1];
        R += radial * angle.real();
        T -= term.factor * radial * angle.imag();
    }
    const double c = spin[1].real(), s = spin[1].imag();
    Beam b;
    SetAmplitude(b, re, im, chi);
    b.wx = b.vx = R * c - T * s;
    b.wy = b.vy = R * s + T * c;
    b.s = b.vx * b.vx + b.vy * b.vy;
    b.u = Tilted(q, spin[1], r.t, shared.tilt);
    return b;
}

// The values of beam a; re, im, g2, h, k are the request's device arrays.
Beam BeamOf(const HostTccRequest& r, const Shared& shared, const float* re, const float* im, const float* g2,
            const int* h, const int* k, int a)
{
    const double q = g2[a];
    switch (r.family) {
    case TccFamily::Plain: {
        const std::size_t at = static_cast<std::size_t>(Wrap(k[a], r.ny)) * static_cast<std::size_t>(r.nx) +
                               static_cast<std::size_t>(Wrap(h[a], r.nx));
        return IsotropicBeam(r, q, h[a], k[a], re[at], im[at], q);
    }
    case TccFamily::Tilt: {
        const double fh = h[a], fk = k[a];
        const std::complex<double> direction = Direction(fh * r.Ay + fk * r.By, fh * r.Ax);
        return IsotropicBeam(r, q, h[a], k[a], re[a], im[a], Tilted(q, direction, r.t, shared.tilt));
    }
    case TccFamily::Azimuthal:
        return AzimuthalBeam(r, shared, q, h[a], k[a], re[a], im[a]);
    }
    return Beam{};
}

struct BeamLaunch {
    const HostTccRequest* request;
    const Shared* shared;
    Beam* beams;
    int blocks;
};

void Host_Tcc_Beams(const float* re, const float* im, const float* g2, const int* h, const int* k, BeamLaunch launch)
{
    int first = 0, end = 0;
    BlockRange(launch.request->nb, launch.blocks, first, end);
    for (int a = first; a < end; ++a) {
        Beam& b = launch.beams[a];
        b = BeamOf(*launch.request, *launch.shared, re, im, g2, h, k, a);
        b.h = h[a];
        b.k = k[a];
    }
}

// --- the pairs ---

// The lit beams in the caller's order, one array per quantity, and where
// their pairs land: the pair (a, b) adds at cell base + key_a - key_b of a
// partial spectrum of `width` x `height` cells, the cell of the index
// difference (dh, dk) being (dk - dkMin) width + dh - dhMin. When that
// layout would be more than twice the output (beams whose differences wrap),
// the partial spectrum is the output's torus instead (`torus`: nx x ny
// cells, the pair at its wrapped difference, base 0, no keys).
struct PairTable {
    int n = 0;
    std::vector<double> wr, wi, s, vx, vy, wx, wy, u;
    std::vector<std::ptrdiff_t> key;
    std::vector<int> h, k;
    double spatial = 0.0, temporal = 0.0;
    double diag = 0.0;  // the pairs a = a
    int dhMin = 0, dkMin = 0;
    int width = 1, height = 1;
    std::ptrdiff_t base = 0;
    bool torus = false;
    std::size_t Cells() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
};

// The smallest and largest difference x_a - x_b over the pairs a < b, and 0.
void DifferenceRange(const std::vector<int>& x, int& lo, int& hi)
{
    lo = hi = 0;
    if (x.empty())
        return;
    int seenLo = x[0], seenHi = x[0];
    for (std::size_t b = 1; b < x.size(); ++b) {
        lo = std::min(lo, seenLo - x[b]);
        hi = std::max(hi, seenHi - x[b]);
        seenLo = std::min(seenLo, x[b]);
        seenHi = std::max(seenHi, x[b]);
    }
}

// Fills t (its arrays keep their capacity) from the beams' values.
void Tabulate(const HostTccRequest& r, const std::vector<Beam>& beams, PairTable& t)
{
    // Room for every beam first: growing eight arrays of half a million
    // beams step by step costs more than filling them.
    for (std::vector<double>* v : {&t.wr, &t.wi, &t.s, &t.vx, &t.vy, &t.wx, &t.wy, &t.u}) {
        v->clear();
        v->reserve(beams.size());
    }
    t.key.clear();
    t.key.reserve(beams.size());
    t.diag = 0.0;
    const bool azimuthal = r.family == TccFamily::Azimuthal;
    t.spatial = azimuthal ? r.lens[6] : r.iso[6];
    t.temporal = azimuthal ? r.lens[7] : r.iso[7];
    std::vector<int>& hs = t.h;
    std::vector<int>& ks = t.k;
    hs.clear();
    ks.clear();
    hs.reserve(beams.size());
    ks.reserve(beams.size());
    for (const Beam& b : beams) {
        if (!b.lit)
            continue;
        t.wr.push_back(b.wr);
        t.wi.push_back(b.wi);
        t.s.push_back(b.s);
        t.vx.push_back(b.vx);
        t.vy.push_back(b.vy);
        t.wx.push_back(b.wx);
        t.wy.push_back(b.wy);
        t.u.push_back(b.u);
        t.diag += b.diag;
        hs.push_back(b.h);
        ks.push_back(b.k);
    }
    t.n = static_cast<int>(hs.size());
    // The caller has refused beams outside [-n/2, n/2), so the differences
    // lie in (-n, n): the partial spectrum, unwrapped, has fewer than 2n
    // cells a side; Store wraps them into the output. Past twice nx x ny
    // cells the wrapped layout takes its place: a quarter of the memory at
    // most, so more chunks, for a dearer cell per pair.
    int dhMax = 0, dkMax = 0;
    DifferenceRange(hs, t.dhMin, dhMax);
    DifferenceRange(ks, t.dkMin, dkMax);
    t.width = dhMax - t.dhMin + 1;
    t.height = dkMax - t.dkMin + 1;
    t.torus = t.Cells() > 2 * static_cast<std::size_t>(r.nx) * static_cast<std::size_t>(r.ny);
    if (t.torus) {
        t.dhMin = t.dkMin = 0;
        t.width = r.nx;
        t.height = r.ny;
        t.base = 0;
        return;
    }
    const int hLow = hs.empty() ? 0 : *std::min_element(hs.begin(), hs.end());
    const int kLow = ks.empty() ? 0 : *std::min_element(ks.begin(), ks.end());
    for (int a = 0; a < t.n; ++a) {
        const std::size_t i = static_cast<std::size_t>(a);
        t.key.push_back(static_cast<std::ptrdiff_t>(ks[i] - kLow) * t.width + (hs[i] - hLow));
    }
    t.base = -static_cast<std::ptrdiff_t>(t.dkMin) * t.width - t.dhMin;
}

// exp(x) in double, written so that a loop over it vectorises (the special
// cases by bit masks, not by compares): 2^n times a polynomial on
// |x - n ln 2| <= ln 2 / 2, within 1e-14; 0 below -708, infinity above 708,
// NaN for NaN.
inline double VectorExp(double x)
{
    constexpr double kLog2e = 1.4426950408889634;
    constexpr double kLn2Hi = 6.93147180369123816490e-01;  // low bits zero: n kLn2Hi is exact
    constexpr double kLn2Lo = 1.90821492927058770002e-10;
    constexpr double kShift = 0x1.8p52;  // adding it rounds to an integer
    constexpr int64_t kLimit = std::bit_cast<int64_t>(708.0);
    constexpr int64_t kInf = std::bit_cast<int64_t>(std::numeric_limits<double>::infinity());
    const int64_t bits = std::bit_cast<int64_t>(x);
    const int64_t mag = bits & std::numeric_limits<int64_t>::max();
    const uint64_t outside = uint64_t{0} - static_cast<uint64_t>(mag > kLimit);  // all ones outside
    const double xc = std::bit_cast<double>(std::bit_cast<uint64_t>(x) & ~outside);
    const double shifted = xc * kLog2e + kShift;
    const double n = shifted - kShift;
    const double r = (xc - n * kLn2Hi) - n * kLn2Lo;
    double p = 1.0 / 39916800.0;
    p = p * r + 1.0 / 3628800.0;
    p = p * r + 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    // The low bits of `shifted` hold n; moved into the exponent field.
    const uint64_t scale = (std::bit_cast<uint64_t>(shifted) << 52) + (uint64_t{1023} << 52);
    const double e = p * std::bit_cast<double>(scale);
    // Outside: 0 below -708, infinity above 708, x itself when NaN.
    const uint64_t nan = uint64_t{0} - static_cast<uint64_t>(mag > kInf);
    const uint64_t negative = static_cast<uint64_t>(bits >> 63);
    const uint64_t special = (static_cast<uint64_t>(bits) & nan) | (~nan & ~negative & static_cast<uint64_t>(kInf));
    return std::bit_cast<double>((std::bit_cast<uint64_t>(e) & ~outside) | (special & outside));
}

constexpr int kBatch = 128;

// Where a chunk adds its pairs: its partial spectrum (real and imaginary
// part of each cell side by side), or, when there is none, the output.
struct Target {
    double* partial = nullptr;
    float* outRe = nullptr;
    float* outIm = nullptr;
    int nx = 0, ny = 0;
};

// Adds the pairs (a, b) for b in [b0, b1). The terms are formed in batches
// that vectorise, then added one by one.
// (Sanitizer builds take the baseline only: an instrumented ifunc resolver
// runs before the sanitizer's runtime is up.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
[[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]]
#endif
void AddRow(const PairTable& t, int a, int b0, int b1, const Target& to)
{
    const std::size_t ia = static_cast<std::size_t>(a);
    const double war = 2.0 * t.wr[ia], wai = 2.0 * t.wi[ia];
    const double sa = t.s[ia], vax = t.vx[ia], vay = t.vy[ia], ua = t.u[ia];
    const double spatial = t.spatial, temporal = t.temporal;
    const std::ptrdiff_t at = t.torus ? 0 : t.base + t.key[ia];
    const int ha = t.h[ia], ka = t.k[ia];
    const double *wr = t.wr.data(), *wi = t.wi.data(), *s = t.s.data(), *wx = t.wx.data(), *wy = t.wy.data(),
                 *u = t.u.data();
    const std::ptrdiff_t* key = t.key.data();
    double tr[kBatch], ti[kBatch];
    int cells[kBatch];  // torus: 2 x the cell of each pair
    for (int b = b0; b < b1; b += kBatch) {
        const int m = std::min(kBatch, b1 - b);
        for (int j = 0; j < m; ++j) {
            const int c = b + j;
            const double du = ua - u[c];
            const double S = sa + s[c] - 2.0 * (vax * wx[c] + vay * wy[c]);
            const double e = VectorExp(-spatial * S - temporal * du * du);
            tr[j] = e * (war * wr[c] + wai * wi[c]);
            ti[j] = e * (wai * wr[c] - war * wi[c]);
        }
        if (to.partial && !t.torus) {
            for (int j = 0; j < m; ++j) {
                double* cell = to.partial + 2 * (at - key[b + j]);
                cell[0] += tr[j];
                cell[1] += ti[j];
            }
            continue;
        }
        if (to.partial) {
            // The cells first, in a loop that vectorises, then the additions.
            const int* hs = t.h.data() + b;
            const int* ks = t.k.data() + b;
            const int mx = to.nx - 1, my = to.ny - 1, nx = to.nx;
            for (int j = 0; j < m; ++j)
                cells[j] = 2 * (((ka - ks[j]) & my) * nx + ((ha - hs[j]) & mx));
            for (int j = 0; j < m; ++j) {
                double* cell = to.partial + cells[j];
                cell[0] += tr[j];
                cell[1] += ti[j];
            }
            continue;
        }
        for (int j = 0; j < m; ++j) {
            const std::size_t c = static_cast<std::size_t>(b + j);
            const std::size_t pos = static_cast<std::size_t>(Wrap(ka - t.k[c], to.ny)) * static_cast<std::size_t>(to.nx) +
                                    static_cast<std::size_t>(Wrap(ha - t.h[c], to.nx));
            to.outRe[pos] += static_cast<float>(tr[j]);
            to.outIm[pos] += static_cast<float>(ti[j]);
        }
    }
}

// A run of `count` pairs of the triangle a < b from the pair (a, b), of
// index `first`, on.
struct Chunk {
    int a = 0, b = 0;
    int64_t first = 0;
    int64_t count = 0;
};

// Chunks of equal pair counts: each with at least kPairsPerChunk pairs, at
// most kMaxChunks, and their partial spectra together small beside the
// pairs they hold (in cells, an eighth of the pairs: zeroing and merging
// costs about as much per cell as a pair) and within kPartialBytes. The
// count depends on the beams alone.
int ChunkCount(int64_t pairs, std::size_t cells)
{
    constexpr int64_t kPairsPerChunk = 4096;
    constexpr int64_t kMaxChunks = 64;
    constexpr int64_t kPartialBytes = int64_t{256} << 20;
    const int64_t c = static_cast<int64_t>(cells);
    const int64_t n = std::min({kMaxChunks, pairs / kPairsPerChunk, pairs / (8 * c), kPartialBytes / (16 * c)});
    return static_cast<int>(std::max<int64_t>(n, 1));
}

// Pairs before row a of the triangle of n beams.
int64_t RowStart(int64_t a, int64_t n)
{
    return a * (n - 1) - a * (a - 1) / 2;
}

// The pair of index `first` in the triangle of n beams, row by row.
void PairAt(int64_t first, int n, int& a, int& b)
{
    int lo = 0, hi = n - 2;  // the last row that starts at or before `first`
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (RowStart(mid, n) <= first)
            lo = mid;
        else
            hi = mid - 1;
    }
    a = lo;
    b = static_cast<int>(lo + 1 + (first - RowStart(lo, n)));
}

void Chunks(int n, int count, std::vector<Chunk>& chunks)
{
    const int64_t pairs = static_cast<int64_t>(n) * (n - 1) / 2;
    chunks.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int64_t first = pairs * i / count, end = pairs * (i + 1) / count;
        Chunk& c = chunks[static_cast<std::size_t>(i)];
        PairAt(first, n, c.a, c.b);
        c.first = first;
        c.count = end - first;
    }
}

// One launch sums piece `step` of `steps` of every chunk: the pairs
// [first + count step / steps, first + count (step + 1) / steps) of each,
// into the chunk's partial spectrum (cleared before the first piece).
struct PairLaunch {
    const PairTable* table;
    const Chunk* chunks;
    int count;        // chunks
    int step, steps;
    double* partial;  // one spectrum of 2 Cells() doubles per chunk, or null
    int nx, ny;
};

// Sums one piece of one chunk into the chunk's partial spectrum (or, with
// no partial spectra, each term into the output; the pairs a = a with the
// last piece).
//
// A list whose pairs are fewer than the cells they reach has no partial
// spectra: its one chunk adds each term into the output, as the kernels do.
void Host_Tcc_Pairs(float* outRe, float* outIm, PairLaunch launch)
{
    const PairTable& t = *launch.table;
    const std::size_t doubles = 2 * t.Cells();
    const int chunk = static_cast<int>(BlockIndex());
    Target to{nullptr, outRe, outIm, launch.nx, launch.ny};
    if (launch.partial)
        to.partial = launch.partial + static_cast<std::size_t>(chunk) * doubles;
    const Chunk& c = launch.chunks[chunk];
    const int64_t from = c.first + c.count * launch.step / launch.steps;
    const int64_t to_ = c.first + c.count * (launch.step + 1) / launch.steps;
    if (to_ > from) {
        int a = 0, b = 0;
        PairAt(from, t.n, a, b);
        for (int64_t left = to_ - from; left > 0; ++a, b = a + 1) {
            const int stop = static_cast<int>(std::min<int64_t>(t.n, b + left));
            AddRow(t, a, b, stop, to);
            left -= stop - b;
        }
        PairsSummed().fetch_add(to_ - from, std::memory_order_relaxed);
    }
    if (!launch.partial && launch.step + 1 == launch.steps && t.diag != 0.0)
        outRe[0] = static_cast<float>(outRe[0] + t.diag);
}

// The partial spectra are merged up a fixed binary tree: at level l the
// spectrum of chunk i + 2^l is added into that of chunk i (i a multiple of
// 2^(l+1)), cell by cell. One launch adds the doubles [from, to) of every
// merge of one level, each merge cut into `pieces` blocks. Every cell gets
// the same additions in the same order whatever the bands and the threads,
// so the sum is that of one pass over the whole tree.
struct MergeLaunch {
    double* partial;
    std::size_t doubles;  // of one spectrum
    int count;            // chunks
    int level;
    std::size_t from, to;
    int pieces;
};

void Host_Tcc_Merge(MergeLaunch launch)
{
    const long long block = BlockIndex();
    const int merge = static_cast<int>(block / launch.pieces), piece = static_cast<int>(block % launch.pieces);
    const std::size_t first = static_cast<std::size_t>(merge) << (launch.level + 1);
    const std::size_t second = first + (std::size_t{1} << launch.level);
    if (second >= static_cast<std::size_t>(launch.count))
        return;  // no partner at this level
    const std::size_t span = launch.to - launch.from;
    const std::size_t lo = launch.from + span * static_cast<std::size_t>(piece) / static_cast<std::size_t>(launch.pieces);
    const std::size_t hi =
        launch.from + span * static_cast<std::size_t>(piece + 1) / static_cast<std::size_t>(launch.pieces);
    double* into = launch.partial + first * launch.doubles;
    const double* add = launch.partial + second * launch.doubles;
    for (std::size_t i = lo; i < hi; ++i)
        into[i] += add[i];
}

// Clears the doubles [from, to) of every chunk's partial spectrum, each
// cut into `pieces` blocks.
struct ClearLaunch {
    double* partial;
    std::size_t doubles;  // of one spectrum
    std::size_t from, to;
    int pieces;
};

void Host_Tcc_Clear(ClearLaunch launch)
{
    const long long block = BlockIndex();
    const std::size_t chunk = static_cast<std::size_t>(block / launch.pieces);
    const std::size_t piece = static_cast<std::size_t>(block % launch.pieces);
    const std::size_t span = launch.to - launch.from, pieces = static_cast<std::size_t>(launch.pieces);
    double* spectrum = launch.partial + chunk * launch.doubles;
    std::fill(spectrum + launch.from + span * piece / pieces, spectrum + launch.from + span * (piece + 1) / pieces,
              0.0);
}

// Adds rows [row0, row1) of the whole sum (partial spectrum 0) into the
// output, `pieces` blocks sharing them. A band holds at most ny rows, so no
// two of its rows wrap onto one output row: the blocks write apart, and
// rows (and columns) that wrap onto one output cell are added in their
// order, band after band, as in one pass.
struct StoreLaunch {
    const PairTable* table;
    const double* sum;
    int row0, row1;
    int pieces;
    int nx, ny;
};

void Host_Tcc_Store(float* outRe, float* outIm, StoreLaunch launch)
{
    const PairTable& t = *launch.table;
    const int nx = launch.nx, ny = launch.ny;
    const long long piece = BlockIndex(), rows = launch.row1 - launch.row0;
    const int first = launch.row0 + static_cast<int>(rows * piece / launch.pieces);
    const int last = launch.row0 + static_cast<int>(rows * (piece + 1) / launch.pieces);
    for (int row = first; row < last; ++row) {
        const std::size_t y = static_cast<std::size_t>(Wrap(t.dkMin + row, ny));
        float* re = outRe + y * static_cast<std::size_t>(nx);
        float* im = outIm + y * static_cast<std::size_t>(nx);
        const double* line = launch.sum + 2 * static_cast<std::size_t>(row) * static_cast<std::size_t>(t.width);
        for (int col = 0; col < t.width; ++col) {
            const std::size_t x = static_cast<std::size_t>(Wrap(t.dhMin + col, nx));
            const double sr = line[2 * col], si = line[2 * col + 1];
            if (sr != 0.0)
                re[x] = static_cast<float>(re[x] + sr);
            if (si != 0.0)
                im[x] = static_cast<float>(im[x] + si);
        }
    }
}

constinit const GpuKernel<const float*, const float*, const float*, const int*, const int*, BeamLaunch> kBeams =
    gpuBindKernel<GpuKernel<const float*, const float*, const float*, const int*, const int*, BeamLaunch>,
                  &Host_Tcc_Beams>("Host_Tcc_Beams", nullptr);
constinit const GpuKernel<float*, float*, PairLaunch> kPairs =
    gpuBindKernel<GpuKernel<float*, float*, PairLaunch>, &Host_Tcc_Pairs>("Host_Tcc_Pairs", nullptr);
constinit const GpuKernel<ClearLaunch> kClear =
    gpuBindKernel<GpuKernel<ClearLaunch>, &Host_Tcc_Clear>("Host_Tcc_Clear", nullptr);
constinit const GpuKernel<MergeLaunch> kMerge =
    gpuBindKernel<GpuKernel<MergeLaunch>, &Host_Tcc_Merge>("Host_Tcc_Merge", nullptr);
constinit const GpuKernel<float*, float*, StoreLaunch> kStore =
    gpuBindKernel<GpuKernel<float*, float*, StoreLaunch>, &Host_Tcc_Store>("Host_Tcc_Store", nullptr);

// The merges at level `level` of the tree over `count` chunks: the chunks
// i, a multiple of 2^(level+1), with a partner i + 2^level.
int MergesAt(int level, int count)
{
    const int span = 1 << level;
    return (count - span + 2 * span - 1) / (2 * span);
}

// A step of the merge or the store takes about a step of pairs' time with
// this many times fewer cells than pairs (a cell merged or stored is
// memory traffic, a pair mostly arithmetic).
constexpr long long kCellsPerPair = 8;

// Doubles of a merge band one block adds, at least: smaller pieces cost
// more in launching than they save.
constexpr std::size_t kMergePieceDoubles = std::size_t{1} << 16;

// Blocks of the beam launch: one, on the calling thread, unless the list is
// long (a few trigonometric functions per beam).
int BeamBlocks(int nb)
{
    return std::clamp(nb / 8192, 1, 64);
}

// What a call works in, kept by the calling thread for its next call (fresh
// pages cost more than the work on small lists); partial spectra over
// kKeptPartialBytes are given back after the call.
struct Workspace {
    std::vector<Beam> beams;
    PairTable table;
    std::vector<Chunk> chunks;
    std::unique_ptr<double[]> partial;
    std::size_t partialSize = 0;

    double* Partial(std::size_t doubles, std::unique_ptr<double[]>& once)
    {
        constexpr std::size_t kKeptPartialBytes = std::size_t{16} << 20;
        if (doubles * sizeof(double) > kKeptPartialBytes) {
            once.reset(new double[doubles]);
            return once.get();
        }
        if (partialSize < doubles) {
            partial.reset();
            partial.reset(new double[doubles]);
            partialSize = doubles;
        }
        return partial.get();
    }
};

} // namespace

bool HostTccSelected()
{
    return Enabled().load(std::memory_order_relaxed) && !gpuUsingCudaBackend();
}

void SetHostTccEnabled(bool on)
{
    Enabled() = on;
}

bool HostTccEnabled()
{
    return Enabled();
}

bool RunTccHost(const char* who, const HostTccRequest& r)
{
    if (r.nb <= 0)
        return true;
    thread_local Workspace work;
    std::vector<Beam>& beams = work.beams;
    beams.resize(static_cast<std::size_t>(r.nb));
    const Shared shared(r);
    const BeamLaunch beamLaunch{&r, &shared, beams.data(), BeamBlocks(r.nb)};
    if (!LaunchKernel(who, kBeams, gpuDim3(static_cast<unsigned>(beamLaunch.blocks)), gpuDim3(1), 0, r.re, r.im, r.g2,
                      r.h, r.k, beamLaunch))
        return false;
    // Check points around the table of the lit beams (a pass over them on
    // this thread): a long list takes a few tens of milliseconds here.
    if (!RunGoesOn(r.control))
        return false;
    PairTable& table = work.table;
    Tabulate(r, beams, table);
    if (table.n == 0)
        return true;
    if (!RunGoesOn(r.control))
        return false;
    const int64_t pairs = static_cast<int64_t>(table.n) * (table.n - 1) / 2;
    const bool direct = pairs < static_cast<int64_t>(table.Cells());
    const int count = direct ? 1 : ChunkCount(pairs, table.Cells());
    Chunks(table.n, count, work.chunks);
    std::unique_ptr<double[]> once;
    double* partial = direct ? nullptr : work.Partial(static_cast<std::size_t>(count) * 2 * table.Cells(), once);
    // The work, in units of about one pair each: the pairs, then (with
    // partial spectra) the cells each merge of the tree adds and the cells
    // stored into the output. Every launch below has a check point before
    // it and moves the bar after it; a stop at any of them returns false,
    // and what has been added into the output by then is no image.
    const long long perStep = TccPairsPerStep();
    const long long cells = static_cast<long long>(table.Cells());
    long long total = pairs;
    if (partial) {
        total += static_cast<long long>(count) * cells;  // cleared
        for (int level = 0; (1 << level) < count; ++level)
            total += static_cast<long long>(MergesAt(level, count)) * cells;
        total += cells;
    }
    long long done = 0;
    const auto moved = [&](long long units) {
        done += units;
        if (r.control)
            r.control->SetFraction(static_cast<double>(done) / static_cast<double>(total));
    };
    // The partial spectra cleared, in bands of cells like the merge below.
    const std::size_t doubles = 2 * table.Cells();
    const long long cellsPerStep = std::max<long long>(1, perStep / kCellsPerPair);
    if (partial) {
        const std::size_t band = 2 * static_cast<std::size_t>(std::max<long long>(1, cellsPerStep / count));
        for (std::size_t from = 0; from < doubles; from += band) {
            const std::size_t to = std::min(doubles, from + band);
            const int pieces = static_cast<int>(std::clamp<std::size_t>((to - from) / kMergePieceDoubles, 1, 64));
            if (!RunGoesOn(r.control))
                return false;
            if (!LaunchKernel(who, kClear, gpuDim3(static_cast<unsigned>(count * pieces)), gpuDim3(1), 0,
                              ClearLaunch{partial, doubles, from, to, pieces}))
                return false;
            moved(static_cast<long long>(count) * static_cast<long long>((to - from) / 2));
        }
    }
    // The pairs, a piece of every chunk per launch: at most TccPairsPerStep()
    // pairs a launch, whatever the number of chunks and of threads, so that
    // a check point comes after that much work even when the launch runs on
    // one core (few chunks, few cores, or cores taken by other programs).
    const int steps = TccPairSteps(pairs, count);
    for (int step = 0; step < steps; ++step) {
        if (!RunGoesOn(r.control))
            return false;
        if (!LaunchKernel(who, kPairs, gpuDim3(static_cast<unsigned>(count)), gpuDim3(1), 0, r.outRe, r.outIm,
                          PairLaunch{&table, work.chunks.data(), count, step, steps, partial, r.nx, r.ny}))
            return false;
        moved(pairs * (step + 1) / steps - pairs * step / steps);
    }
    if (!partial)
        return true;
    // The merge tree, level by level, each level in bands of cells.
    for (int level = 0; (1 << level) < count; ++level) {
        const int merges = MergesAt(level, count);
        const std::size_t band = 2 * static_cast<std::size_t>(std::max<long long>(1, cellsPerStep / merges));
        for (std::size_t from = 0; from < doubles; from += band) {
            const std::size_t to = std::min(doubles, from + band);
            const int pieces = static_cast<int>(std::clamp<std::size_t>((to - from) / kMergePieceDoubles, 1, 64));
            if (!RunGoesOn(r.control))
                return false;
            if (!LaunchKernel(who, kMerge, gpuDim3(static_cast<unsigned>(merges * pieces)), gpuDim3(1), 0,
                              MergeLaunch{partial, doubles, count, level, from, to, pieces}))
                return false;
            moved(static_cast<long long>(merges) * static_cast<long long>((to - from) / 2));
        }
    }
    // The sum into the output, the pairs a = a at its element 0, in bands
    // of rows.
    partial[2 * static_cast<std::size_t>(table.base)] += table.diag;
    const int rows = static_cast<int>(std::clamp<long long>(cellsPerStep / table.width, 1, r.ny));
    for (int row0 = 0; row0 < table.height; row0 += rows) {
        const int row1 = std::min(table.height, row0 + rows);
        const int pieces = std::clamp((row1 - row0) / 8, 1, 64);
        if (!RunGoesOn(r.control))
            return false;
        if (!LaunchKernel(who, kStore, gpuDim3(static_cast<unsigned>(pieces)), gpuDim3(1), 0, r.outRe, r.outIm,
                          StoreLaunch{&table, partial, row0, row1, pieces, r.nx, r.ny}))
            return false;
        moved(static_cast<long long>(row1 - row0) * table.width);
    }
    return true;
}

namespace {

std::atomic<long long>& PairsPerStep()
{
    static std::atomic<long long> pairs{kTccPairsPerStep};
    return pairs;
}

} // namespace

void SetTccPairsPerStep(long long pairs)
{
    PairsPerStep() = pairs < 1 ? kTccPairsPerStep : pairs;
}

long long TccPairsPerStep()
{
    return PairsPerStep().load(std::memory_order_relaxed);
}

long long TccPairsSummed()
{
    return PairsSummed().load(std::memory_order_relaxed);
}

int TccPairSteps(long long pairs, int chunks)
{
    // A piece of a chunk is its pairs over the steps, rounded up or down: a
    // launch sums at most pairs / steps + chunks pairs. Blocks of no more
    // than twice the chunks (set by tests) are not held to that.
    const long long per = TccPairsPerStep(), n = std::max(chunks, 1);
    const long long room = per > 2 * n ? per - n : per;
    const long long steps = (pairs + room - 1) / room;
    return static_cast<int>(std::clamp<long long>(steps, 1, std::numeric_limits<int>::max()));
}
