/*
 * Wraps the four dose-noise kernels in launches and holds the process-wide seed of the dose noise.
 * Each wrapper returns true without launching when n is not positive. Where a lookup table is
 * read, it first checks the table against its length (and against the counts array, if there is
 * one) and refuses the launch when that fails. The seed is read through DoseNoiseSeed, so a seed
 * set by SetDoseNoiseSeed holds for every later call until it is cleared.
 */
#include "havrel/gpu/noise_wrappers.h"

#include <atomic>
#include <chrono>

#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/kernels/noise_kernels.h"

namespace {

// Threads per block for every launch in this file.
constexpr int kNoiseBlock = 256;

// Each thread draws kElectronsPerThread electrons, so a block covers 256 * 8192 = 2,097,152 of
// them; n = 3,000,000 then needs 2 blocks.
gpuDim3 DrawingGrid(int n)
{
    return gpuDim3(BlocksCovering(n, kNoiseBlock * kElectronsPerThread));
}

// The seed set by tests, when kHasSeed is set in the high word.
constexpr uint64_t kHasSeed = uint64_t(1) << 32;
// Zero means no seed is set. A set seed keeps its 32 bits in the low word beside the kHasSeed
// flag, so a seed of 0 is stored as kHasSeed alone and stays distinguishable from "unset".
std::atomic<uint64_t> g_fixedSeed{0};

// Checked mode: the lookup table is device memory of table_length entries,
// and (with counts) every entry names a counter inside the counts array.
bool TableChecked(const char* wrapper, const char* kernel, const unsigned* counts, const unsigned* table,
                  unsigned table_length)
{
    return CheckGpuCall(wrapper, "lookup table check",
                        gpuhost::CheckIndexedAccess(kernel, "lookup table entry", counts, sizeof(unsigned), table,
                                                    table_length));
}

} // namespace

bool Launch_Cuda_Add_Noise_to_Img_2(unsigned* counts, const unsigned* table, int n, double scale,
                                    unsigned table_length, unsigned seed)
{
    // Nothing to draw: no table check and no launch, and it counts as success.
    if (n <= 0)
        return true;
    // The table is checked before the kernel runs, so a bad table never reaches the device.
    if (!TableChecked("Launch_Cuda_Add_Noise_to_Img_2", "Cuda_Add_Noise_to_Img_2", counts, table, table_length))
        return false;
    return LaunchKernel("Launch_Cuda_Add_Noise_to_Img_2", gpuk::Cuda_Add_Noise_to_Img_2, DrawingGrid(n),
                        gpuDim3(kNoiseBlock), 0, counts, table, n, scale, kElectronsPerThread, seed, table_length);
}

bool Launch_Cuda_Generate_RNOs(unsigned* out, int n, double scale, unsigned seed)
{
    if (n <= 0)
        return true;
    return LaunchKernel("Launch_Cuda_Generate_RNOs", gpuk::Cuda_Generate_RNOs, DrawingGrid(n), gpuDim3(kNoiseBlock),
                        0, out, n, scale, kElectronsPerThread, seed);
}

bool Launch_Cuda_Generate_RNOs_2(unsigned* out, const unsigned* table, int n, double scale, unsigned seed,
                                 unsigned table_length)
{
    if (n <= 0)
        return true;
    // There are no counts here (the output is indexed by electron), so only the table against its
    // length is checked.
    if (!TableChecked("Launch_Cuda_Generate_RNOs_2", "Cuda_Generate_RNOs_2", nullptr, table, table_length))
        return false;
    return LaunchKernel("Launch_Cuda_Generate_RNOs_2", gpuk::Cuda_Generate_RNOs_2, DrawingGrid(n),
                        gpuDim3(kNoiseBlock), 0, out, table, n, scale, kElectronsPerThread, seed, table_length);
}

bool Launch_Cuda_Image_forming(unsigned* counts, const unsigned* random, const unsigned* table, int n,
                               unsigned table_length)
{
    if (n <= 0)
        return true;
    if (!TableChecked("Launch_Cuda_Image_forming", "Cuda_Image_forming", counts, table, table_length))
        return false;
    // One thread per electron, so the grid covers n with plain 256-thread blocks rather than
    // DrawingGrid.
    return LaunchKernel("Launch_Cuda_Image_forming", gpuk::Cuda_Image_forming,
                        gpuDim3(BlocksCovering(n, kNoiseBlock)), gpuDim3(kNoiseBlock), 0, counts, random, table, n,
                        table_length);
}

uint32_t DoseNoiseSeed()
{
    const uint64_t fixed = g_fixedSeed.load();
    // The flag bit, not the value, tells a seed set by a test from an unset one.
    if (fixed & kHasSeed)
        return static_cast<uint32_t>(fixed);
    // Milliseconds of steady_clock truncated to 32 bits: the value wraps, but calls more than a
    // millisecond apart get different seeds.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint32_t>(ms.count());
}

void SetDoseNoiseSeed(std::optional<uint32_t> seed)
{
    // std::nullopt stores 0, which clears the flag, so the next DoseNoiseSeed call uses the clock
    // again.
    g_fixedSeed.store(seed ? (kHasSeed | *seed) : 0);
}
