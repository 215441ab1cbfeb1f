/*
 * Routes each STEM detector sum and the probe set-up either to the host fast path, when
 * HostFastSelected(), or to GPU kernel launches; in checked mode it first confirms that every
 * listed detector pixel lies inside both halves of the wave. The elastic sum runs in two passes:
 * Calc_STEM_Intens writes one partial per block of 256 listed pixels into the caller's partials,
 * then a single block of Calc_STEM_Intens_Sum reduces them into out[slot]. The fused variants pair
 * the sum with a propagator or transmission product, or fold it into the inverse FFT's row pass,
 * and fall back to the separate steps when the fused path is unavailable.
 */
#include "havrel/gpu/stem_probe_wrappers.h"

#include <algorithm>

#include "havrel/gpu/gpu_fft.h"
#include "havrel/gpu/host_fast.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/kernels/general_kernels.h"
#include "havrel/gpu/potential_wrappers.h"

namespace {

// This also fixes the partial count in StemIntensPartialCount, so the first-pass blocks and the
// caller's partials array stay in step.
constexpr int kStemListBlock = 256;   // pixels per first-pass block of the elastic sum
constexpr int kStemSumThreads = 1024; // most threads of the second pass
constexpr int kStemTdsBlock = 512;    // pixels per block of the thermal-diffuse sum

} // namespace

int StemIntensPartialCount(int count)
{
    // Negative counts clamp to 0 and give 1. The + 1 covers a trailing part block and leaves one
    // spare block on an exact multiple: count 300 gives 2, count 512 gives 3.
    return std::max(count, 0) / kStemListBlock + 1;
}

bool Launch_Calc_STEM_Intens(float* out, float* partials, const float* re, const float* im, float scale,
                             const int* list, int count, int slot)
{
    if (count <= 0)
        return true;  // an empty detector adds nothing
    // Checked mode: every listed pixel lies inside both halves of the wave.
    for (const float* half : {re, im})
        if (!CheckGpuCall("Launch_Calc_STEM_Intens", "detector pixel check",
                          gpuhost::CheckIndexedAccess("Calc_STEM_Intens", "detector pixel", half, sizeof(float), list,
                                                      static_cast<std::size_t>(count))))
            return false;
    if (HostFastSelected())
        return HostFastStemIntens("Launch_Calc_STEM_Intens", out, re, im, scale, list, count, slot);
    // One first-pass block per partial. The second pass uses one thread per partial, capped at
    // 1024: count 1000 gives 4 blocks and 4 threads, while count 300000 gives 1172 blocks and 1024
    // threads.
    const int blocks = StemIntensPartialCount(count);
    const int threads = std::min(blocks, kStemSumThreads);
    // The sum launch is attempted only if the first was accepted. Its shared memory holds one
    // float per thread, and both launches share the default stream, so the sum pass reads finished
    // partials.
    return LaunchKernel("Launch_Calc_STEM_Intens", gpuk::Calc_STEM_Intens, gpuDim3(static_cast<unsigned>(blocks)),
                        gpuDim3(kStemListBlock), 0, partials, re, im, scale, list, count) &&
           LaunchKernel("Launch_Calc_STEM_Intens", gpuk::Calc_STEM_Intens_Sum, gpuDim3(1),
                        gpuDim3(static_cast<unsigned>(threads)), sizeof(float) * static_cast<std::size_t>(threads),
                        out, partials, blocks, slot);
}

bool Launch_Calc_STEM_Intens_Propagate(float* out, float* partials, float* re, float* im, float scale, const int* list,
                                       int count, int slot, const float* pRe, const float* pIm, int npix)
{
    // Without the host fast path, or with no wave pixels, the steps run separately; with npix <= 0
    // the propagator product is skipped and only the sum runs.
    if (!HostFastSelected() || npix <= 0)
        return Launch_Calc_STEM_Intens(out, partials, re, im, scale, list, count, slot) &&
               (npix <= 0 || Launch_Multiple_Ph_or_Pr_Rev(re, im, pRe, pIm, npix, 1));
    // Checked mode: every listed pixel lies inside both halves of the wave.
    if (count > 0)
        for (const float* half : {re, im})
            if (!CheckGpuCall("Launch_Calc_STEM_Intens_Propagate", "detector pixel check",
                              gpuhost::CheckIndexedAccess("Calc_STEM_Intens", "detector pixel", half, sizeof(float),
                                                          list, static_cast<std::size_t>(count))))
                return false;
    // A single host pass both sums the listed pixels and applies the propagator.
    // Launch_Calc_STEM_Intens is not called on this path, so the pixel check above is repeated
    // here.
    return HostFastStemIntensPropagate("Launch_Calc_STEM_Intens_Propagate", out, re, im, scale, list, count, slot, pRe,
                                       pIm, npix);
}

bool StemDetectorListAscending(const int* list, int count, int npix)
{
    // Only the host backend can read the list at this point; everywhere else this returns false,
    // so callers take the separate steps.
    if (!HostFastSelected() || count <= 0 || !list)
        return false;
    // Checking the two ends is enough once the loop proves strict ascent: list[0] >= 0 and the
    // last entry below npix then bound every entry.
    if (list[0] < 0 || list[count - 1] >= npix)
        return false;
    for (int i = 1; i < count; ++i)
        if (list[i - 1] >= list[i])
            return false;
    return true;
}

bool Launch_Calc_STEM_Intens_Propagate_Inverse(float* out, float* partials, float* re, float* im, float scale,
                                               const int* list, int count, bool listAscending, int slot,
                                               const float* pRe, const float* pIm, int n, int ny,
                                               const GpuFftPlan& plan)
{
    const int npix = n * n;
    // Without the fused product transform, or with an empty grid, the sum, the propagator and the
    // inverse transform run one after another.
    if (!Gpu_Fft_2D_ProductFused() || npix <= 0)
        return Launch_Calc_STEM_Intens_Propagate(out, partials, re, im, scale, list, count, slot, pRe, pIm, npix) &&
               Gpu_Fft_2D_Inverse(re, im, n, ny, plan);
    Fft2DInputProduct p{pRe, pIm};
    // An ascending list lets the row pass add the detector sum as it walks the wave. Any other
    // list is first summed by the kernel pair, and only the propagator product is fused.
    if (count > 0 && listAscending) {
        // Checked mode: every listed pixel lies inside both halves of the wave.
        for (const float* half : {static_cast<const float*>(re), static_cast<const float*>(im)})
            if (!CheckGpuCall("Launch_Calc_STEM_Intens_Propagate_Inverse", "detector pixel check",
                              gpuhost::CheckIndexedAccess("Calc_STEM_Intens", "detector pixel", half, sizeof(float),
                                                          list, static_cast<std::size_t>(count))))
                return false;
        p.list = list;
        p.listCount = count;
        p.listScale = scale;
        // The fused pass adds straight into out[slot], so partials goes unused here.
        p.listSum = out + slot;
    } else if (!Launch_Calc_STEM_Intens(out, partials, re, im, scale, list, count, slot)) {
        return false;
    }
    return Gpu_Fft_2D_Inverse_Product(re, im, n, ny, plan, p);
}

bool Launch_Calc_STEM_Intens_TDS(float* acc, float* image, const float* re, const float* im, const float* weights,
                                 float scale, int weight_offset, int slot, int base, int npix)
{
    // The host path is given weights already offset, while the kernel gets the base pointer plus
    // weight_offset.
    if (HostFastSelected())
        return HostFastStemIntensTds("Launch_Calc_STEM_Intens_TDS", acc, image, re, im, weights + weight_offset, scale,
                                     slot, base, npix);
    // With npix <= 0 the sum kernel is skipped, but acc[slot] is still added into the image.
    if (npix > 0 &&
        !LaunchKernel("Launch_Calc_STEM_Intens_TDS", gpuk::Calc_STEM_Intens_TDS_3,
                      gpuDim3(BlocksCovering(npix, kStemTdsBlock)), gpuDim3(kStemTdsBlock), 0, acc, re, im, weights,
                      scale, weight_offset, slot, npix))
        return false;
    // This one-thread kernel follows the sum on the same stream, so the add sees the finished
    // acc[slot].
    return LaunchKernel("Launch_Calc_STEM_Intens_TDS", gpuk::Add_STEM_Intens_TDS, gpuDim3(1), gpuDim3(1), 0,
                        image + base + slot, acc + slot);
}

bool Launch_Calc_STEM_Intens_TDS_Transmit(float* acc, float* image, float* re, float* im, const float* weights,
                                          float scale, int weight_offset, int slot, int base, int npix,
                                          const float* tRe, const float* tIm)
{
    // With npix <= 0 the call goes to the plain path, which then skips the transmission product.
    if (HostFastSelected() && npix > 0)
        return HostFastStemIntensTdsTransmit("Launch_Calc_STEM_Intens_TDS_Transmit", acc, image, re, im,
                                             weights + weight_offset, scale, slot, base, npix, tRe, tIm);
    return Launch_Calc_STEM_Intens_TDS(acc, image, re, im, weights, scale, weight_offset, slot, base, npix) &&
           (npix <= 0 || Launch_Multiple_Ph_or_Pr(tRe, tIm, re, im, npix, 1));
}

bool Launch_Cuda_Set_IL_abr(float* re, float* im, const Abr_IL* abr, float defocus_offset, float dk,
                            float aperture_r2, float amplitude, int n, int cx, int cy)
{
    // The kernel is given n as well as the n x n launch, so the grid and its indexing agree.
    return Launch2D("Launch_Cuda_Set_IL_abr", gpuk::Cuda_Set_IL_abr, n, n, re, im, abr, defocus_offset, dk,
                    aperture_r2, amplitude, n, cx, cy);
}
