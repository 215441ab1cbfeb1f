#pragma once
// Launch wrappers of the dose-noise kernels (kernels/noise_kernels.cuh) and
// the seed of the dose noise.
//
// The drawing kernels run 256-thread blocks in which every thread draws
// kElectronsPerThread consecutive electrons, so a launch has
// ceil(n / (256 * kElectronsPerThread)) blocks. Each wrapper returns true
// when its launch was accepted (or when n <= 0 leaves nothing to draw) and
// false, after logging, when the runtime refused it.

#include <cstdint>
#include <optional>

inline constexpr int kElectronsPerThread = 8192;

// Draws n electrons uniformly over the lookup table (table_length entries,
// each a pixel index) and adds one to counts[pixel] per electron. scale maps
// a 32-bit random value into the table: (table_length - 1) / 4294967295.
bool Launch_Cuda_Add_Noise_to_Img_2(unsigned* counts, const unsigned* table, int n, double scale,
                                    unsigned table_length, unsigned seed);

// Two-pass variant: n scaled random values ...
bool Launch_Cuda_Generate_RNOs(unsigned* out, int n, double scale, unsigned seed);
// ... or n pixel indices drawn from the table ...
bool Launch_Cuda_Generate_RNOs_2(unsigned* out, const unsigned* table, int n, double scale, unsigned seed,
                                 unsigned table_length);
// ... and the counting of n drawn table entries (one thread per electron).
bool Launch_Cuda_Image_forming(unsigned* counts, const unsigned* random, const unsigned* table, int n,
                               unsigned table_length);

// The seed the image code passes: the clock in milliseconds, or the value
// set with SetDoseNoiseSeed (tests; std::nullopt goes back to the clock).
uint32_t DoseNoiseSeed();
void SetDoseNoiseSeed(std::optional<uint32_t> seed);
