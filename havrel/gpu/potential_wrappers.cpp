/*
 * For each potential, phase-grating and structure-factor call, chooses between a host fast path
 * and a kernel launch, and returns whether the chosen path succeeded. The host path is taken when
 * HostFastSelected holds and the sizes are positive. Otherwise Launch1D, Launch2D or LaunchKernel
 * runs the kernel with the same arguments, under this wrapper's name for the logs.
 * Scattering-factor maps that are even in k compute only half their rows on the device and mirror
 * the rest on the host. Rotation checks its size and buffer overlap itself before launching.
 */
#include "havrel/gpu/potential_wrappers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/gpu/host_fast.h"
#include "havrel/gpu/host_fast_slices.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/kernels/general_kernels.h"

namespace {

// The host fast paths take the calls whose kernel launch a device would
// accept (a grid of at most 65535 block rows), so both paths refuse the
// same calls.
bool Fast2D(int n, int m)
{
    // Zero or negative sizes, and taller grids, go to the kernel path.
    return HostFastSelected() && n > 0 && m > 0 && m <= 65535;
}

bool Fast1D(int count)
{
    // An empty or negative count goes to Launch1D.
    return HostFastSelected() && count > 0;
}

// The scattering-factor maps are even in k where the cross term of s^2 is
// (cos gamma* = 0, or so small beside dkx^2 and dky^2 that it is lost in the
// float sum): the kernel then computes only the rows 0 .. m/2 and the others
// are their mirror images, the kernel's values (on the Nyquist column, where
// a cross term that is not exactly 0 changes sign, within a unit in the last
// place of s^2).
bool FastEvenMap(const AbPt_CalcFctr& g, int n, int m)
{
    // The tolerance scales with the smaller squared step. With dkx2 = 4 and dky2 = 1, square is 1,
    // so the map counts as even only if |dkCross| <= 1e-9.
    const float square = std::min(std::fabs(g.dkx2), std::fabs(g.dky2));
    // Both the host row mirroring and HostFastSlicePairFits for these sizes are also required.
    return Fast2D(n, m) && HostFastSlicePairFits(n, m) && std::fabs(g.dkCross) <= 1e-9f * square;
}

template <class... A>
bool LaunchMap(const char* who, const GpuKernel<A...>& kernel, float* out, const Element_cu* e, AbPt_CalcFctr g, int n,
               int m)
{
    // Not provably even: every row is computed by the kernel.
    if (!FastEvenMap(g, n, m))
        return Launch2D(who, kernel, n, m, out, e, g, n, m);
    // m / 2 + 1 rows: for m = 256 that is rows 0..128, the Nyquist row included.
    // HostFastMirrorRows then fills rows 129..255. The mirroring runs only if the launch was
    // accepted.
    return LaunchKernel(who, kernel, gpuDim3(BlocksCovering(n), static_cast<unsigned>(m / 2 + 1)),
                        gpuDim3(kBlockWidth), 0, out, e, g, n, m) &&
           HostFastMirrorRows(who, out, n, m);
}

} // namespace

bool Launch_Cuda_Calc_SctringFctr_DandT(float* out, const Element_cu* e, AbPt_CalcFctr g, int n, int m)
{
    return LaunchMap(__func__, gpuk::Cuda_Calc_SctringFctr_DandT, out, e, g, n, m);
}

bool Launch_Cuda_Calc_SctringFctr_WandK(float* out, const Element_cu* e, AbPt_CalcFctr g, int n, int m)
{
    return LaunchMap(__func__, gpuk::Cuda_Calc_SctringFctr_WandK, out, e, g, n, m);
}

bool Launch_Cuda_calc_sctrng_fctr_TEM_4(float* re, float* im, const float* f, int n, int m, const float* phases,
                                        int count)
{
    // The host sum takes the same buffers and the same phase list, accumulating into re and im
    // just as the kernel does.
    if (Fast2D(n, m))
        return HostFastAtomSum(__func__, re, im, f, n, m, phases, count);
    return Launch2D(__func__, gpuk::Cuda_calc_sctrng_fctr_TEM_4, n, m, re, im, f, n, m, phases, count);
}

bool Launch_Cuda_calc_sctrng_fctr_TEM_4_Pair(float* re, float* im, const float* f, float* reB, float* imB,
                                             const float* fB, int n, int m, const float* phases, int count)
{
    // One host pass fills both spectra.
    if (Fast2D(n, m))
        return HostFastAtomSumPair(__func__, re, im, f, reB, imB, fB, n, m, phases, count);
    // Two launches over the same atoms. Because of &&, the second is skipped when the first is
    // refused, and reB, imB are then left untouched.
    return Launch2D(__func__, gpuk::Cuda_calc_sctrng_fctr_TEM_4, n, m, re, im, f, n, m, phases, count) &&
           Launch2D(__func__, gpuk::Cuda_calc_sctrng_fctr_TEM_4, n, m, reB, imB, fB, n, m, phases, count);
}

bool Launch_Cuda_calc_sctrng_fctr_TEM_3(float* re, float* im, const float* f, int n, int m, float X, float Y)
{
    if (Fast2D(n, m))
        return HostFastAtomSumOne(__func__, re, im, f, n, m, X, Y);
    return Launch2D(__func__, gpuk::Cuda_calc_sctrng_fctr_TEM_3, n, m, re, im, f, n, m, X, Y);
}

bool Launch_Cuda_calc_sctrng_fctr_TEM_L(float* re, float* im, const float* f, int n, int m, const float* table)
{
    // The table holds cos x, sin x (n each), then cos y, sin y (m each). The y runs therefore
    // start at 2n and 2n + m; for n = 4 and m = 8 that is 8 and 16.
    if (Fast2D(n, m))
        return HostFastShiftSum(__func__, re, im, f, nullptr, nullptr, nullptr, n, m, table, 2 * n, 2 * n + m);
    return Launch2D(__func__, gpuk::Cuda_calc_sctrng_fctr_TEM_L, n, m, re, im, f, n, m, table);
}

bool Launch_Cuda_calc_sctrng_fctr_STEM_L(float* re_a, float* im_a, const float* f_a, const float* f_b, float* re_b,
                                         float* im_b, int n, int m, const float* table)
{
    // A square grid's table is four runs of n values, so the y runs start at 2n and 3n.
    if (Fast2D(n, m))
        return HostFastShiftSum(__func__, re_a, im_a, f_a, f_b, re_b, im_b, n, m, table, 2 * n, 3 * n);
    // The kernel receives only n and relies on the grid being square.
    return Launch2D(__func__, gpuk::Cuda_calc_sctrng_fctr_STEM_L, n, m, re_a, im_a, f_a, f_b, re_b, im_b, n, table);
}

bool Launch_Cuda_calc_sctrng_fctr_STEM_L_TDS(float* re, float* im, const float* f, int n, int m, const float* table)
{
    // Same layout of four runs of n as the STEM_L table.
    if (Fast2D(n, m))
        return HostFastShiftSum(__func__, re, im, f, nullptr, nullptr, nullptr, n, m, table, 2 * n, 3 * n);
    return Launch2D(__func__, gpuk::Cuda_calc_sctrng_fctr_STEM_L_TDS, n, m, re, im, f, n, table);
}

bool Launch_Cuda_calc_sctrng_fctr_STEM_TDS(float* re, float* im, const float* f, int n, int m, const float* table)
{
    if (Fast2D(n, m))
        return HostFastShiftSum(__func__, re, im, f, nullptr, nullptr, nullptr, n, m, table, 2 * n, 3 * n);
    return Launch2D(__func__, gpuk::Cuda_calc_sctrng_fctr_STEM_TDS, n, m, re, im, f, n, table);
}

bool Launch_SumPrpt(const float* src, float* acc, int count)
{
    // acc is accumulated into, so the caller clears it first.
    if (Fast1D(count))
        return HostFastAccumulate(__func__, src, acc, count);
    return Launch1D(__func__, gpuk::SumPrpt, count, src, acc, count);
}

bool Launch_Cuda_Prepare_Ab_Potential_DandT(float* fe, float* fd, float* fe_band, float* fd_band, const Element_cu* e,
                                            AbPt_CalcFctr g, int n, int m)
{
    // No host path: the absorptive preparation always launches the kernel.
    return Launch2D(__func__, gpuk::Cuda_Prepare_Ab_Potential_DandT, n, m, fe, fd, fe_band, fd_band, e, g, n, m);
}

bool Launch_Cuda_Prepare_Ab_Potential_WandK(float* fe, float* fd, float* fe_band, float* fd_band, const Element_cu* e,
                                            AbPt_CalcFctr g, int n, int m)
{
    return Launch2D(__func__, gpuk::Cuda_Prepare_Ab_Potential_WandK, n, m, fe, fd, fe_band, fd_band, e, g, n, m);
}

bool Launch_Cuda_Calc_AR_BR(float* out1, float* out2, const float* in1, const float* in2, const float* in3,
                            const float* in4, float c, int count)
{
    return Launch1D(__func__, gpuk::Cuda_Calc_AR_BR, count, out1, out2, in1, in2, in3, in4, c, count);
}

bool Launch_Cuda_Calc_ImgPt(float* out, const float* a, const float* b, AbPt_CalcFctr g, float c, float scale, int n,
                            int m)
{
    return Launch2D(__func__, gpuk::Cuda_Calc_ImgPt, n, m, out, a, b, g, c, scale, n, m);
}

bool Launch_Calc_PhaseGrating(const float* V, float* re, float* im, float sigma, int nx, int ny)
{
    // The grating is applied over the nx * ny values as one flat array.
    const int count = nx * ny;
    if (Fast1D(count))
        return HostFastPhaseGrating(__func__, GratingKind::Apply, const_cast<float*>(V), nullptr, nullptr, re, im,
                                    sigma, count);
    return Launch1D(__func__, gpuk::Calc_PhaseGrating, count, V, re, im, sigma, count);
}

bool Launch_Calc_PhaseGrating_STEM(float* V, float* t_im, float* re, float* im, float sigma, int n, int m)
{
    if (Fast2D(n, m))
        return HostFastPhaseGrating(__func__, GratingKind::Store, V, nullptr, t_im, re, im, sigma, n * m);
    return Launch2D(__func__, gpuk::Calc_PhaseGrating_STEM, n, m, V, t_im, re, im, sigma, n);
}

bool Launch_Calc_PhaseGrating_Prepare_STEM(float* t_re, float* t_im, const float* V, float sigma, int n, int m)
{
    if (Fast2D(n, m))
        return HostFastPhaseGrating(__func__, GratingKind::Prepare, const_cast<float*>(V), t_re, t_im, nullptr,
                                    nullptr, sigma, n * m);
    return Launch2D(__func__, gpuk::Calc_PhaseGrating_Prepare_STEM, n, m, t_re, t_im, V, sigma, n);
}

bool Launch_Multiple_Ph_or_Pr(const float* a_re, const float* a_im, float* b_re, float* b_im, int nx, int ny)
{
    const int count = nx * ny;
    if (Fast1D(count))
        return HostFastProduct(__func__, a_re, a_im, b_re, b_im, count);
    return Launch1D(__func__, gpuk::Multiple_Ph_or_Pr, count, a_re, a_im, b_re, b_im, count);
}

bool Launch_Multiple_Ph_or_Pr_Rev(float* a_re, float* a_im, const float* b_re, const float* b_im, int nx, int ny)
{
    const int count = nx * ny;
    // The same product routine with the pairs exchanged, so the result lands in a.
    if (Fast1D(count))
        return HostFastProduct(__func__, b_re, b_im, a_re, a_im, count);
    return Launch1D(__func__, gpuk::Multiple_Ph_or_Pr, count, b_re, b_im, a_re, a_im, count);
}

bool Launch_Calc_Cos_Sin(float* cos_x, float* sin_x, float* cos_y, float* sin_y, float kx, float ky, int nx, int ny)
{
    // Square grid: one kernel fills both axes. The last argument is half the length, 256 for nx =
    // 512.
    if (nx == ny)
        return Launch1D(__func__, gpuk::Calc_Cos_Sin_x_and_y_2, nx, cos_x, sin_x, cos_y, sin_y, kx, ky, nx >> 1);
    // Both axes are launched even if the first is refused, because each result is stored before
    // they are combined.
    const bool x = Launch1D(__func__, gpuk::Calc_Cos_Sin_x, nx, cos_x, sin_x, kx, nx >> 1);
    const bool y = Launch1D(__func__, gpuk::Calc_Cos_Sin_y, ny, cos_y, sin_y, ky, ny >> 1);
    return x && y;
}

bool Launch_Cuda_exp_dump(float* re, float* im, float a, int n)
{
    // An n x n grid: the probe helpers only take square grids.
    return Launch2D(__func__, gpuk::Cuda_exp_dump, n, n, re, im, a, n);
}

bool Launch_Cuda_Sum_Cc_Beam(float* acc, const float* re, const float* im, float w, int n)
{
    // The host sum runs over the n * n values as one flat array.
    if (Fast2D(n, n))
        return HostFastIntensitySum(__func__, acc, re, im, w, n * n);
    return Launch2D(__func__, gpuk::Cuda_Sum_Cc_Beam, n, n, acc, re, im, w, n);
}

bool Launch_Cuda_Calc_Fhkl_DandT(float* out, const Element* elements, const Atmcoordi* positions,
                                 const Pt_CalcFctr* p, int n, int m, RunControl* control)
{
    // The host path gets control and checks it between bands of rows.
    if (Fast2D(n, m))
        return HostFastFhkl(__func__, out, elements, positions, p, n, m, false, control);
    // The kernel path can only check once before launching; a stop there returns false with out
    // untouched.
    if (!RunGoesOn(control))
        return false;
    return Launch2D(__func__, gpuk::Cuda_Calc_Fhkl_DandT, n, m, out, elements, positions, p, n, m);
}

bool Launch_Cuda_Calc_Fhkl_WandK(float* out, const Element* elements, const Atmcoordi* positions,
                                 const Pt_CalcFctr* p, int n, int m, RunControl* control)
{
    if (Fast2D(n, m))
        return HostFastFhkl(__func__, out, elements, positions, p, n, m, true, control);
    if (!RunGoesOn(control))
        return false;
    return Launch2D(__func__, gpuk::Cuda_Calc_Fhkl_WandK, n, m, out, elements, positions, p, n, m);
}

bool Launch_Cuda_Rot_Img(const unsigned char* src, unsigned char* dst, float c, float s, int n, float fill)
{
    // One thread per column: wider images do not fit a block.
    if (n > kRotImgMaxSize) {
        LogLine(StrPrintf("%s: an image of %d x %d pixels is larger than %d x %d; not rotated", __func__, n, n,
                          kRotImgMaxSize, kRotImgMaxSize));
        return false;
    }
    // Each thread reads any source pixel while others write theirs: the
    // result is only defined when source and destination do not overlap.
    if (n > 0 && src && dst) {
        // The byte count is computed in uintptr_t, so large n cannot overflow int (n = 1024 gives
        // 1,048,576).
        const auto bytes = static_cast<std::uintptr_t>(n) * static_cast<std::uintptr_t>(n);
        const auto s0 = reinterpret_cast<std::uintptr_t>(src), d0 = reinterpret_cast<std::uintptr_t>(dst);
        // Half-open ranges [s0, s0 + bytes) and [d0, d0 + bytes): buffers that only touch end to
        // start do not count as overlapping.
        if (s0 < d0 + bytes && d0 < s0 + bytes) {
            LogLine(StrPrintf("%s: source and destination overlap; not rotated", __func__));
            return false;
        }
    }
    // A negative n becomes a zero-sized grid and block instead of wrapping to a huge unsigned
    // value.
    const unsigned size = n > 0 ? static_cast<unsigned>(n) : 0u;
    // n blocks of n threads, with n / 2 passed as the centre (512 for n = 1024).
    return LaunchKernel(__func__, gpuk::Cuda_Rot_Img, gpuDim3(size), gpuDim3(size), 0, src, dst, c, s, n, n / 2, fill);
}
