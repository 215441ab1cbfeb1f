// The host fast path's engine for processors with AVX2 and FMA (8 floats
// per vector), compiled for that instruction set alone and chosen at run
// time.

#include <cstddef>

#include "havrel/gpu/host_fft_engine.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2,fma")

#define HOSTFFT_W 8
#define HOSTFFT_ENTRY RunPanelAvx2
typedef float VF __attribute__((vector_size(32)));
typedef float VFu __attribute__((vector_size(32), aligned(4), may_alias));

namespace {

// 8 x 8 in registers: pairs, quads, then the two 128-bit halves.
inline void TransposeBlock(const float* src, std::ptrdiff_t ss, float* dst, std::ptrdiff_t ds, float scale)
{
    __m256 r[8], t[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm256_loadu_ps(src + i * ss);
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        r[i] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
        r[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
        r[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
        r[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    const __m256 s = _mm256_set1_ps(scale);
    for (int i = 0; i < 4; ++i) {
        _mm256_storeu_ps(dst + i * ds, _mm256_mul_ps(_mm256_permute2f128_ps(r[i], r[i + 4], 0x20), s));
        _mm256_storeu_ps(dst + (i + 4) * ds, _mm256_mul_ps(_mm256_permute2f128_ps(r[i], r[i + 4], 0x31), s));
    }
}

} // namespace

#include "havrel/gpu/host_fft_engine.inc"

#pragma GCC pop_options

hostfft::PanelFn hostfft::PanelFunctionAvx2() { return &RunPanelAvx2; }

#else

hostfft::PanelFn hostfft::PanelFunctionAvx2() { return nullptr; }

#endif
