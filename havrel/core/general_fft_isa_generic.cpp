// The general-size FFT's line engine for every x86-64 (or other) processor,
// at the compiler's baseline instruction set.

#include <cstddef>

#include "havrel/core/general_fft_engine.h"

namespace genfft {
namespace {
#define GENFFT_LANES 4
#include "havrel/core/general_fft_engine.inc"
#undef GENFFT_LANES
} // namespace

Engine EngineGeneric()
{
    return {"generic", kLanes, &Panel, &Line};
}

} // namespace genfft
