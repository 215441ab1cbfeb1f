// The general-size FFT's line engine for processors with AVX2 and FMA (two vectors of 4 doubles per 8 lines),
// compiled for that instruction set alone and chosen at run time.

#include <cstddef>

#include "havrel/core/general_fft_engine.h"

namespace genfft {

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace {
#define GENFFT_LANES 4
#include "havrel/core/general_fft_engine.inc"
#undef GENFFT_LANES
} // namespace
#pragma GCC pop_options

Engine EngineAvx2()
{
    return {"avx2", kLanes, &Panel, &Line};
}
#else
Engine EngineAvx2()
{
    return {};
}
#endif

} // namespace genfft
