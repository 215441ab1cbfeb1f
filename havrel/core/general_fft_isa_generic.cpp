// The general-size FFT's line engine for every x86-64 (or other) processor,
// at the compiler's baseline instruction set.

#include <cstddef>

#include "havrel/core/general_fft_engine.h"

// The engine's vectors of 4 doubles are wider than the baseline's registers;
// they never cross a non-inline call, so the note on their calling
// convention does not apply. (The note comes when the functions are emitted,
// at the end of the file, so it stays off to the end.)
#pragma GCC diagnostic ignored "-Wpsabi"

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
