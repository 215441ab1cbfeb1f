#pragma once
// Internal: the line plans of the host fast path (radices, twiddles and the
// chirp data of Bluestein's transform), built on first use for a length and
// kept for the life of the process.

#include "havrel/gpu/host_fft_engine.h"

namespace hostfft {

inline constexpr int kMaxLineLength = 4096;

// The plan of length n (1 .. kMaxLineLength). Thread-safe; the plan stays
// valid and unchanged until the process ends.
const LinePlan& LinePlanFor(int n);

} // namespace hostfft
