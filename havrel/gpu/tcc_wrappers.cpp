/*
 * Checks the beam list, uploads the lens coefficients into the kernels' constant memory of the
 * current device, then adds the TCC terms either through the host fast path or by launching pair
 * kernels. Each wrapper returns at once for nb <= 0, and refuses a bad grid or beam list before
 * anything is uploaded. On the kernel path the pair triangle is cut into rows [0, r1) of a first
 * kernel and rows [0, r2) of a second. Between launches come a synchronize, a bar step and a check
 * point, all joined by && so that the first false ends the call.
 */
#include "havrel/gpu/tcc_wrappers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/gpu/host_tcc.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/kernels/tcc_kernels.h"

namespace {

// Threads per block along a triangle row. The second grid dimension of each launch is
// BlocksCovering(width, kTccBlock).
constexpr int kTccBlock = 256;  // threads per block along the pair index
// The host request's arrays must be as long as the copies into them. The azimuthal wrapper copies
// kTccLensFloats floats into lens and switches.size() ints into switches; the latter is one fewer
// than the kTccSwitches uploaded to ConstMem_c.
static_assert(std::tuple_size_v<decltype(HostTccRequest::lens)> == kTccLensFloats &&
              std::tuple_size_v<decltype(HostTccRequest::switches)> == kTccSwitches - 1);

bool PowerOfTwoFromTwo(int n)
{
    // n & (n - 1) clears the lowest set bit, so it is 0 only for a power of two: 8 & 7 = 0 passes
    // and 6 & 5 = 4 fails. The n >= 2 test keeps 0 and 1 out.
    return n >= 2 && (n & (n - 1)) == 0;
}

// True when every index of the list lies in [-n/2, n/2): a beam of the
// spectrum. Pair differences may leave that band; they wrap.
bool IndicesInside(const std::vector<int>& v, int n)
{
    // For n = 8, half is 4 and the accepted indices are -4 .. 3.
    const int half = n / 2;
    return std::all_of(v.begin(), v.end(), [half](int x) { return x >= -half && x < half; });
}

// Reads the beam indices back and checks that every beam is one of the
// nx x ny spectrum (the kernels wrap the pair differences into it).
bool BeamsInside(const char* wrapper, const int* h, const int* k, int nb, int nx, int ny)
{
    if (!PowerOfTwoFromTwo(nx) || !PowerOfTwoFromTwo(ny)) {
        LogLine(StrPrintf("%s: grid %d x %d refused (powers of two from 2 up)", wrapper, nx, ny));
        return false;
    }
    // h and k must be device arrays of at least nb ints; each is copied whole to the host to be
    // checked, h against nx and k against ny.
    std::vector<int> hh(static_cast<std::size_t>(nb)), kk(static_cast<std::size_t>(nb));
    const std::size_t bytes = sizeof(int) * hh.size();
    if (!CheckGpuCall(wrapper, "reading the beam indices", gpuMemcpy(hh.data(), h, bytes, gpuMemcpyDeviceToHost)) ||
        !CheckGpuCall(wrapper, "reading the beam indices", gpuMemcpy(kk.data(), k, bytes, gpuMemcpyDeviceToHost)))
        return false;
    if (IndicesInside(hh, nx) && IndicesInside(kk, ny))
        return true;
    LogLine(StrPrintf("%s: %d beams refused: a beam index falls outside the %d x %d spectrum", wrapper, nb, nx, ny));
    return false;
}

// One launch over `rows` rows of the pair triangle with `width` pair
// threads per row; nothing to launch when rows is 0.
template <class... A, class... B>
bool PairLaunch(const char* wrapper, const GpuKernel<A...>& kernel, int rows, int width, B&&... args)
{
    // Lets the chains pass a second launch that has no rows, as when nb is 1 and r2 is 0.
    if (rows <= 0)
        return true;
    // Grid of `rows` blocks along x, one per triangle row, and along y enough 256-thread blocks to
    // cover `width` pair threads; no dynamic shared memory.
    return LaunchKernel(wrapper, kernel, gpuDim3(static_cast<unsigned>(rows), BlocksCovering(width, kTccBlock)),
                        gpuDim3(kTccBlock), 0, std::forward<B>(args)...);
}

bool Synchronize(const char* wrapper)
{
    return CheckGpuCall(wrapper, "gpuDeviceSynchronize", gpuDeviceSynchronize());
}

// The kernels' check point, before each launch: false when the run is stopped.
bool CheckPoint(RunControl* control)
{
    return RunGoesOn(control);
}

// The bar after the launches have summed `rows` of the `nb` rows (about the
// same share of the pairs); always true.
bool Moved(RunControl* control, int rows, int nb)
{
    // Always true, so it can sit inside the && chains; with no control nothing is moved.
    if (control)
        control->SetPos(RunPosition(rows, nb));
    return true;
}

// ConstMem_a from the caller's double array.
std::array<float, 8> IsotropicConstants(const double* c)
{
    // Picks entries 15, 11, 5, 30, 24, 20, 19 and 18 of the caller's doubles, in that order,
    // narrowed to float. The caller's array must therefore reach index 30.
    return {static_cast<float>(c[15]), static_cast<float>(c[11]), static_cast<float>(c[5]),
            static_cast<float>(c[30]), static_cast<float>(c[24]), static_cast<float>(c[20]),
            static_cast<float>(c[19]), static_cast<float>(c[18])};
}

bool UploadIsotropic(const char* wrapper, const std::array<float, 8>& a)
{
    return CheckGpuCall(wrapper, "uploading ConstMem_a",
                        gpuMemcpyToSymbol(gpuk::ConstMem_a, a.data(), sizeof(float) * a.size()));
}

// The fast path's request for the arrays every family passes.
HostTccRequest Request(TccFamily family, float* out_re, float* out_im, const float* re, const float* im,
                       const float* g2, const int* h, const int* k, int nb, int nx, int ny)
{
    // Fields not set here keep HostTccRequest's defaults; the family wrappers fill in the rest.
    HostTccRequest r;
    r.family = family;
    r.outRe = out_re;
    r.outIm = out_im;
    r.re = re;
    r.im = im;
    r.g2 = g2;
    r.h = h;
    r.k = k;
    r.nb = nb;
    r.nx = nx;
    r.ny = ny;
    return r;
}

// The request of an isotropic family (plain or beam tilt).
HostTccRequest IsotropicRequest(TccFamily family, float* out_re, float* out_im, const float* re, const float* im,
                                const float* g2, const int* h, const int* k, int nb, int nx, int ny,
                                const std::array<float, 8>& iso, float M11, float M22, float M12)
{
    HostTccRequest r = Request(family, out_re, out_im, re, im, g2, h, k, nb, nx, ny);
    r.iso = iso;
    r.M11 = M11;
    r.M22 = M22;
    r.M12 = M12;
    return r;
}

} // namespace

bool Launch_Cuda_TCC_Imaging(float* out_re, float* out_im, const float* re, const float* im, const float* g2,
                             float M11, float M22, float M12, const int* h, const int* k, int nb, int nx, int ny,
                             const double* coefficients, RunControl* control)
{
    constexpr const char* kName = "Launch_Cuda_TCC_Imaging";
    if (nb <= 0)
        return true;
    const std::array<float, 8> iso = IsotropicConstants(coefficients);
    if (!BeamsInside(kName, h, k, nb, nx, ny) || !UploadIsotropic(kName, iso))
        return false;
    if (HostTccSelected()) {
        HostTccRequest r = IsotropicRequest(TccFamily::Plain, out_re, out_im, re, im, g2, h, k, nb, nx, ny, iso, M11,
                                            M22, M12);
        r.control = control;
        return RunTccHost(kName, r);
    }
    // The triangle of pairs a <= b is cut in two: the first kernel gets r1 rows of r1 threads, the
    // second r2 rows of r2 + 1 threads. For nb = 5, r1 = 3 and r2 = 2, giving 9 + 6 = 15 threads,
    // the 15 pairs of 5 beams.
    const int r1 = (nb + 1) / 2, r2 = nb - r1;
    // Order of the chain: check point, first launch, a synchronize only when a second launch
    // follows, bar at r1 of nb, check point, second launch (none for r2 = 0), bar at nb.
    return CheckPoint(control) &&
           PairLaunch(kName, gpuk::Cuda_TCC_Imaging, r1, r1, out_re, out_im, re, im, g2, M11, M22, M12, h, k, r1,
                      nx, ny) &&
           (r2 == 0 || Synchronize(kName)) && Moved(control, r1, nb) && (r2 == 0 || CheckPoint(control)) &&
           PairLaunch(kName, gpuk::Cuda_TCC_Imaging_II, r2, r2 + 1, out_re, out_im, re, im, g2, M11, M22, M12, h, k,
                      r2 + 1, r1, nb, nx, ny) &&
           Moved(control, nb, nb);
}

bool Launch_Cuda_TCC_Imaging_p(float* out_re, float* out_im, const float* amp_re, const float* amp_im,
                               const float* g2, float M11, float M22, float M12, float Ay, float unused, float By,
                               float Ax, const int* h, const int* k, int nb, int nx, int ny,
                               const double* coefficients, float t, float tau, RunControl* control)
{
    constexpr const char* kName = "Launch_Cuda_TCC_Imaging_p";
    if (nb <= 0)
        return true;
    const std::array<float, 8> iso = IsotropicConstants(coefficients);
    if (!BeamsInside(kName, h, k, nb, nx, ny) || !UploadIsotropic(kName, iso))
        return false;
    if (HostTccSelected()) {
        HostTccRequest r = IsotropicRequest(TccFamily::Tilt, out_re, out_im, amp_re, amp_im, g2, h, k, nb, nx, ny,
                                            iso, M11, M22, M12);
        r.Ay = Ay;
        r.Ax = Ax;
        r.By = By;
        r.t = t;
        r.tau = tau;
        r.control = control;
        return RunTccHost(kName, r);
    }
    // Same split as the plain family. The kernels take Ay, Ax, unused, By in that order, which is
    // not the wrapper's parameter order.
    const int r1 = (nb + 1) / 2, r2 = nb - r1;
    return CheckPoint(control) &&
           PairLaunch(kName, gpuk::Cuda_TCC_Imaging_p, r1, r1, out_re, out_im, amp_re, amp_im, g2, M11, M22, M12, Ay,
                      Ax, unused, By, h, k, r1, nx, ny, t, tau) &&
           (r2 == 0 || Synchronize(kName)) && Moved(control, r1, nb) && (r2 == 0 || CheckPoint(control)) &&
           PairLaunch(kName, gpuk::Cuda_TCC_Imaging_p_II, r2, r2 + 1, out_re, out_im, amp_re, amp_im, g2, M11, M22,
                      M12, Ay, Ax, unused, By, h, k, r2 + 1, r1, nb, nx, ny, t, tau) &&
           Moved(control, nb, nb);
}

bool Launch_Cuda_TCC_Imaging_p_ab(float* out_re, float* out_im, const float* amp_re, const float* amp_im,
                                  const float* g2, float f1, float f2, float f3, float /*f4*/, float /*f5*/,
                                  const int* h, const int* k, int nb, int nx, int ny, const float* constants,
                                  const int* switches, float t, float tau, RunControl* control)
{
    constexpr const char* kName = "Launch_Cuda_TCC_Imaging_p_ab";
    if (nb <= 0)
        return true;
    // `constants` must hold kTccLensFloats floats and `switches` must hold kTccSwitches ints; they
    // are copied into ConstMem_b and ConstMem_c before the path is chosen.
    if (!BeamsInside(kName, h, k, nb, nx, ny) ||
        !CheckGpuCall(kName, "uploading ConstMem_b",
                      gpuMemcpyToSymbol(gpuk::ConstMem_b, constants, sizeof(float) * kTccLensFloats)) ||
        !CheckGpuCall(kName, "uploading ConstMem_c",
                      gpuMemcpyToSymbol(gpuk::ConstMem_c, switches, sizeof(int) * kTccSwitches)))
        return false;
    if (HostTccSelected()) {
        HostTccRequest r = Request(TccFamily::Azimuthal, out_re, out_im, amp_re, amp_im, g2, h, k, nb, nx, ny);
        std::copy(constants, constants + kTccLensFloats, r.lens.begin());
        // Only switches.size() entries are copied, which is kTccSwitches - 1 by the static_assert,
        // though all kTccSwitches went to ConstMem_c.
        std::copy(switches, switches + r.switches.size(), r.switches.begin());
        r.t = t;
        r.tau = tau;
        r.control = control;
        return RunTccHost(kName, r);
    }
    const int r1 = (nb + 1) / 2, r2 = nb - r1;
    // Row ranges of the launches, in order: the first kernel's rows [0, r1),
    // then the second's [0, r2), each in two halves from kTccSplitBeams on.
    struct Part {
        bool second;
        int rows, offset;
    };
    // From kTccSplitBeams beams on, each kernel's rows are launched in two halves. The kernel
    // receives the first row of each half as `offset`.
    const bool split = nb >= kTccSplitBeams;
    // For nb = 15001: r1 = 7501 and r2 = 7500. The parts are {first, 3750 rows at 0}, {first, 3751
    // at 3750}, {second, 3750 at 0} and {second, 3750 at 3750}. Unsplit, the second and fourth
    // parts have 0 rows and are skipped.
    const Part parts[4] = {{false, split ? r1 / 2 : r1, 0}, {false, split ? r1 - r1 / 2 : 0, r1 / 2},
                           {true, split ? r2 / 2 : r2, 0}, {true, split ? r2 - r2 / 2 : 0, r2 / 2}};
    bool launched = false;
    int rowsDone = 0;
    for (const Part& part : parts) {
        if (part.rows == 0)
            continue;
        // Only between two launches: wait for the previous one, move the bar to the rows launched
        // so far, then ask the run to go on.
        if (launched && !Synchronize(kName))
            return false;
        if (launched && !Moved(control, rowsDone, nb))
            return false;
        if (!CheckPoint(control))
            return false;
        // Counted before the launch, so the next part's bar step includes this part's rows.
        rowsDone += part.rows;
        const bool ok = part.second
                            ? PairLaunch(kName, gpuk::Cuda_TCC_Imaging_p_ab_II, part.rows, r2 + 1, out_re, out_im,
                                         amp_re, amp_im, g2, f1, f2, f3, h, k, r2 + 1, r1, nb, nx, ny, part.offset, t,
                                         tau)
                            : PairLaunch(kName, gpuk::Cuda_TCC_Imaging_p_ab, part.rows, r1, out_re, out_im, amp_re,
                                         amp_im, g2, f1, f2, f3, h, k, r1, nx, ny, part.offset, t, tau);
        if (!ok)
            return false;
        launched = true;
    }
    // The last launch is waited for before the bar reaches nb; when nothing was launched the call
    // returns true.
    return !launched || (Synchronize(kName) && Moved(control, nb, nb));
}
