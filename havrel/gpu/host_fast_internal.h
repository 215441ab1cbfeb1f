#pragma once
// Internal: what the two halves of the host fast paths (host_fast.cpp: the
// per-atom sums; host_fast_elementwise.cpp: the element-wise kernels, built
// without contraction into fused multiply-adds so that they give the
// kernels' values bit for bit) share.

#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>

#include "havrel/gpu/runtime/gpu_kernel_host.h"

// The hot loops are compiled for AVX-512, AVX2 and the baseline and chosen
// when the program starts. (Sanitizer builds take the baseline only: an
// instrumented ifunc resolver runs before the sanitizer's runtime is up.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
#define HOST_FAST_CLONES [[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]]
#else
#define HOST_FAST_CLONES
#endif

namespace hostfast {

// Sixteen floats, the vector of the atom sums' blocks.
typedef float V16 __attribute__((vector_size(64)));

// The frequency of index i along an axis of length n, as the kernels form it.
inline int Frequency(int i, int n) { return i - ((2 * i) & n); }

// 64-byte aligned float scratch, kept for the thread's next call.
struct AlignedFloats {
    float* p = nullptr;
    std::size_t size = 0;
    AlignedFloats() = default;
    AlignedFloats(const AlignedFloats&) = delete;
    AlignedFloats& operator=(const AlignedFloats&) = delete;
    ~AlignedFloats() { ::operator delete[](p, std::align_val_t(64)); }
    // At least `floats` floats (and at least one vector of 16), 64-byte
    // aligned, contents undefined.
    float* Get(std::size_t floats)
    {
        floats = floats < 16 ? 16 : floats;
        if (size < floats) {
            ::operator delete[](p, std::align_val_t(64));
            p = nullptr;
            size = 0;
            p = static_cast<float*>(::operator new[](floats * sizeof(float), std::align_val_t(64)));
            size = floats;
        }
        return p;
    }
    // Scratch of more than kKeptFloats is given back after the call.
    void Trim()
    {
        constexpr std::size_t kKeptFloats = std::size_t{8} << 20;
        if (size > kKeptFloats) {
            ::operator delete[](p, std::align_val_t(64));
            p = nullptr;
            size = 0;
        }
    }
};

// Scratch of one table block: the arguments of an axis (double) and their
// cos and sin, for lengths up to `len` (with a vector of 16 to spare).
struct AxisScratch {
    AlignedFloats store;
    double* arg = nullptr;
    float* c = nullptr;
    float* s = nullptr;
    void Fit(int len)
    {
        const std::size_t l = static_cast<std::size_t>(len) + 16;
        float* p = store.Get(4 * l);
        arg = reinterpret_cast<double*>(p);
        c = p + 2 * l;
        s = p + 3 * l;
    }
};

inline AxisScratch& ThreadAxisScratch()
{
    thread_local AxisScratch scratch;
    return scratch;
}

// The switch (ORVANE_HOST_FAST).
std::atomic<bool>& Enabled();

inline unsigned BlockIndex() { return gpuhost::CurrentBlock().blockIdx.x; }

// Rows of one launch block of the two-dimensional fast paths.
inline constexpr int kBandRows = 16;
inline unsigned Bands(int m) { return static_cast<unsigned>((m + kBandRows - 1) / kBandRows); }

// Arguments up to this size take the vector form of cos and sin; larger
// ones (and NaN, infinities) std::cos and std::sin.
inline constexpr double kSinCosLimit = 1e6;

// cos x and sin x for |x| <= kSinCosLimit, within about 1e-16: x reduced by
// the nearest multiple k of pi/2 (pi/2 in three parts of 33 bits, so k times
// a part is exact for |k| < 2^20), Taylor polynomials on |r| <= pi/4, the
// quadrant k mod 4 applied by bit masks. Written without branches so that a
// loop over it vectorises.
inline void SinCos(double x, double& sinx, double& cosx)
{
    constexpr double kTwoOverPi = 0.636619772367581343076;
    constexpr double kShift = 0x1.8p52;  // adding it rounds to an integer, kept in the low bits
    constexpr double kP1 = 1.57079632673412561417e+00;
    constexpr double kP2 = 6.07710050630396597660e-11;
    constexpr double kP3 = 2.02226624871116645580e-21;
    const double t = x * kTwoOverPi + kShift;
    const double k = t - kShift;
    const double r = ((x - k * kP1) - k * kP2) - k * kP3;
    const double r2 = r * r;
    double ps = 1.0 / 1307674368000.0;  // 1/15!
    ps = ps * -r2 + 1.0 / 6227020800.0;
    ps = ps * -r2 + 1.0 / 39916800.0;
    ps = ps * -r2 + 1.0 / 362880.0;
    ps = ps * -r2 + 1.0 / 5040.0;
    ps = ps * -r2 + 1.0 / 120.0;
    ps = ps * -r2 + 1.0 / 6.0;
    const double s = r - r * r2 * ps;
    double pc = 1.0 / 20922789888000.0;  // 1/16!
    pc = pc * -r2 + 1.0 / 87178291200.0;
    pc = pc * -r2 + 1.0 / 479001600.0;
    pc = pc * -r2 + 1.0 / 3628800.0;
    pc = pc * -r2 + 1.0 / 40320.0;
    pc = pc * -r2 + 1.0 / 720.0;
    pc = pc * -r2 + 1.0 / 24.0;
    pc = pc * -r2 + 0.5;
    const double c = 1.0 - r2 * pc;
    const uint64_t q = std::bit_cast<uint64_t>(t);  // k mod 4 in the low bits
    const uint64_t swap = uint64_t{0} - (q & 1u);
    const uint64_t sb = std::bit_cast<uint64_t>(s), cb = std::bit_cast<uint64_t>(c);
    const uint64_t sinBits = ((sb & ~swap) | (cb & swap)) ^ ((q & 2u) << 62);
    const uint64_t cosBits = ((cb & ~swap) | (sb & swap)) ^ (((q + 1u) & 2u) << 62);
    sinx = std::bit_cast<double>(sinBits);
    cosx = std::bit_cast<double>(cosBits);
}

// c[i], s[i] = cos and sin of arg[i] rounded to float, i < count.
void SinCosRun(const double* arg, int count, float* c, float* s);

} // namespace hostfast
