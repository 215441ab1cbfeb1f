// The host fast path's engine for processors with AVX-512 (16 floats per
// vector), compiled for that instruction set alone and chosen at run time.

#include <cstddef>

#include "havrel/gpu/host_fft_engine.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma")
// GCC 12's AVX-512 intrinsics read their own undefined placeholder.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define HOSTFFT_W 16
// The engine included below defines its panel function under this name, and PanelFunctionAvx512
// returns that function's address.
#define HOSTFFT_ENTRY RunPanelAvx512
// VF is one 64-byte vector of 16 floats, matching HOSTFFT_W; VFu has the same width but only
// 4-byte alignment and may_alias, so it can load or store at any float address.
typedef float VF __attribute__((vector_size(64)));
typedef float VFu __attribute__((vector_size(64), aligned(4), may_alias));

namespace {

// 16 x 16 in registers: pairs, quads, then 128-bit lanes twice.
inline void TransposeBlock(const float* src, std::ptrdiff_t ss, float* dst, std::ptrdiff_t ds, float scale)
{
    // Reads 16 rows of 16 floats, each ss floats apart; r and t take turns holding the partly
    // transposed rows.
    __m512 r[16], t[16];
    for (int i = 0; i < 16; ++i)
        r[i] = _mm512_loadu_ps(src + i * ss);
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm512_unpackhi_ps(r[i], r[i + 1]);
    }
    // Picks 64-bit pairs so that each 128-bit lane holds a 4 x 4 block transposed across four
    // rows.
    for (int i = 0; i < 16; i += 4) {
        r[i] = _mm512_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
        r[i + 1] = _mm512_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
        r[i + 2] = _mm512_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
        r[i + 3] = _mm512_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    // Mask 0x88 keeps 128-bit lanes 0 and 2 of each source, and 0xdd keeps lanes 1 and 3; applied
    // twice, these moves bring each column's four quarters together.
    for (int i = 0; i < 4; ++i) {
        t[i] = _mm512_shuffle_f32x4(r[i], r[i + 4], 0x88);
        t[i + 4] = _mm512_shuffle_f32x4(r[i], r[i + 4], 0xdd);
        t[i + 8] = _mm512_shuffle_f32x4(r[i + 8], r[i + 12], 0x88);
        t[i + 12] = _mm512_shuffle_f32x4(r[i + 8], r[i + 12], 0xdd);
    }
    // Scaling at the store means the transpose and the scale take one pass; a scale of 1 leaves
    // the values as they are.
    const __m512 s = _mm512_set1_ps(scale);
    for (int i = 0; i < 8; ++i) {
        _mm512_storeu_ps(dst + i * ds, _mm512_mul_ps(_mm512_shuffle_f32x4(t[i], t[i + 8], 0x88), s));
        _mm512_storeu_ps(dst + (i + 8) * ds, _mm512_mul_ps(_mm512_shuffle_f32x4(t[i], t[i + 8], 0xdd), s));
    }
}

} // namespace

#include "havrel/gpu/host_fft_engine.inc"

#pragma GCC diagnostic pop
#pragma GCC pop_options

hostfft::PanelFn hostfft::PanelFunctionAvx512() { return &RunPanelAvx512; }

#else

// Null on other compilers and targets, so this engine is never offered there.
hostfft::PanelFn hostfft::PanelFunctionAvx512() { return nullptr; }

#endif
