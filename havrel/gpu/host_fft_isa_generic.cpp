// The host fast path's engine for any processor (4 floats per vector: SSE2
// on x86-64, the compiler's lowering elsewhere).

#include <cstddef>

#include "havrel/gpu/host_fft_engine.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#define HOSTFFT_W 4
#define HOSTFFT_ENTRY RunPanelGeneric
typedef float VF __attribute__((vector_size(16)));
typedef float VFu __attribute__((vector_size(16), aligned(4), may_alias));

namespace {

// Writes dst[j*ds + i] = src[i*ss + j] * scale for i, j in 0..3, with strides in floats; for
// example, src row 1, column 2 lands in dst row 2, column 1.
inline void TransposeBlock(const float* src, std::ptrdiff_t ss, float* dst, std::ptrdiff_t ds, float scale)
{
#if defined(__x86_64__)
    __m128 r0 = _mm_loadu_ps(src), r1 = _mm_loadu_ps(src + ss);
    __m128 r2 = _mm_loadu_ps(src + 2 * ss), r3 = _mm_loadu_ps(src + 3 * ss);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    const __m128 s = _mm_set1_ps(scale);
    _mm_storeu_ps(dst, _mm_mul_ps(r0, s));
    _mm_storeu_ps(dst + ds, _mm_mul_ps(r1, s));
    _mm_storeu_ps(dst + 2 * ds, _mm_mul_ps(r2, s));
    _mm_storeu_ps(dst + 3 * ds, _mm_mul_ps(r3, s));
#else
    // This scalar path gives the same result as the SSE one above.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            dst[j * ds + i] = src[i * ss + j] * scale;
#endif
}

} // namespace

#include "havrel/gpu/host_fft_engine.inc"

// Unlike the AVX engines, this one is built on every target, so an engine can always be returned.
hostfft::PanelFn hostfft::PanelFunctionGeneric() { return &RunPanelGeneric; }
