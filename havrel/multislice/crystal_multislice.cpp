/*
 * Carries a wave through repeated crystal slices: a forward transform, an optional record, the
 * propagator product, an inverse transform and the grating product, then a final forward
 * transform. The GPU run uploads the grating, propagator and wave, uses a copy of the current FFT
 * plan, and copies the wave back only after every step succeeds. The CPU run does the same steps
 * in place, and the thickness continuation does them from the propagator onward. The file also
 * plans a thickness series into propagations per pattern with their work counts, and CrystalLoopOf
 * lends a record's grids to a loop.
 */
#include "havrel/multislice/crystal_multislice.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "havrel/core/message_sink.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/potential_wrappers.h"
#include "havrel/gpu/runtime/gpu_kernel_host.h"
#include "havrel/multislice/cluster_specimen.h"
#include "havrel/multislice/grid_memory.h"

#include <atomic>

int PropagationCount(double thickness, double dz, bool clusterMode)
{
    // Cluster mode, non-positive or non-finite input all give 0 propagations.
    if (clusterMode || !(dz > 0.0) || !(thickness > 0.0) || !std::isfinite(thickness) || !std::isfinite(dz))
        return 0;
    // Truncates: thickness 10 with dz 3 gives 3.
    const double n = std::trunc(thickness / dz);
    if (!(n < kMaxPropagations))
        return kMaxPropagations;
    return static_cast<int>(n);
}

// One more slice than propagations: 3 propagations of dz 2 give 8.
double EffectiveThickness(int propagations, double dz) { return (propagations + 1) * dz; }

namespace {

// b := b a, element-wise over n values.
void MultiplyInto(const float* aRe, const float* aIm, float* bRe, float* bIm, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        // All four values are read first, so writing bRe does not change the input to bIm.
        const float ar = aRe[i], ai = aIm[i], br = bRe[i], bi = bIm[i];
        bRe[i] = br * ar - bi * ai;
        bIm[i] = bi * ar + br * ai;
    }
}

bool Recorded(SliceRecordSink* sink, int i, const float* re, const float* im, std::size_t n)
{
    // A missing sink or a null record array skips the copy; the result is always true.
    if (!sink)
        return true;
    float* r = sink->RecordRe(i);
    float* m = sink->RecordIm(i);
    if (r)
        std::copy(re, re + n, r);
    if (m)
        std::copy(im, im + n, m);
    return true;
}

// The host product is on by default; a relaxed atomic is enough for a lone switch.
std::atomic<bool> g_hostProduct{true};

} // namespace

// Never selected on the CUDA backend, whatever the switch holds.
bool HostComplexProductSelected() { return g_hostProduct.load(std::memory_order_relaxed) && !gpuUsingCudaBackend(); }
void SetHostComplexProductEnabled(bool on) { g_hostProduct.store(on, std::memory_order_relaxed); }

namespace {

// The host fast path of the loop's element-wise products: on the host
// backend a launch whose blocks each multiply a contiguous run in a plain
// loop, instead of the kernel's emulated threads. Same arithmetic as the
// kernel (Multiple_Ph_or_Pr); same launch lock and checks as any launch.

struct ProductLaunch {
    int count;
    int blocks;
};

void Host_Complex_Product(const float* aRe, const float* aIm, float* bRe, float* bIm, ProductLaunch launch)
{
    const long long b = gpuhost::CurrentBlock().blockIdx.x;
    // Block b covers [b count / blocks, (b + 1) count / blocks): count 10 with 3 blocks gives 0-3,
    // 3-6 and 6-10.
    const std::size_t first = static_cast<std::size_t>(b * launch.count / launch.blocks);
    const std::size_t end = static_cast<std::size_t>((b + 1) * launch.count / launch.blocks);
    const float* __restrict ar = aRe + first;
    const float* __restrict ai = aIm + first;
    float* __restrict br = bRe + first;
    float* __restrict bi = bIm + first;
    for (std::size_t i = 0, n = end - first; i < n; ++i) {
        // Both values are read before either is written, because b is updated in place.
        const float r = br[i], m = bi[i];
        br[i] = r * ar[i] - m * ai[i];
        bi[i] = m * ar[i] + r * ai[i];
    }
}

constinit const GpuKernel<const float*, const float*, float*, float*, ProductLaunch> kHostComplexProduct =
    gpuBindKernel<GpuKernel<const float*, const float*, float*, float*, ProductLaunch>, &Host_Complex_Product>(
        "Host_Complex_Product", nullptr);

// b := b a on the device: the host fast path or the kernel.
bool DeviceProduct(const float* aRe, const float* aIm, float* bRe, float* bIm, int nx, int ny)
{
    if (!HostComplexProductSelected())
        return Launch_Multiple_Ph_or_Pr(aRe, aIm, bRe, bIm, nx, ny);
    const int count = nx * ny;
    // Runs of at least 64 Ki values; a small grid runs on the calling thread.
    const int blocks = std::max(1, std::min(256, count / 65536));
    return LaunchKernel("Launch_Multiple_Ph_or_Pr", kHostComplexProduct, gpuDim3(static_cast<unsigned>(blocks)),
                        gpuDim3(1), 0, aRe, aIm, bRe, bIm, ProductLaunch{count, blocks});
}

bool LoopShapeValid(const CrystalSliceLoop& loop, const float* waveRe, const float* waveIm)
{
    return loop.gratingRe && loop.gratingIm && loop.propRe && loop.propIm && waveRe && waveIm && loop.nx > 0 &&
           loop.ny > 0 && loop.propagations >= 0;
}

} // namespace

gpuError_t RunCrystalSliceLoopGpu(GpuDeviceTable& table, int fftMode, const CrystalSliceLoop& loop, float* waveRe,
                                  float* waveIm, SliceRecordSink* sink, RunControl* control, int* done)
{
    // done is 0 on every early return.
    if (done)
        *done = 0;
    if (!LoopShapeValid(loop, waveRe, waveIm) || !IsFftSizeSupported(loop.nx) || !IsFftSizeSupported(loop.ny)) {
        LogLine("Crystal slice loop: a grid of " + std::to_string(loop.nx) + " x " + std::to_string(loop.ny) +
                " cannot be transformed; nothing done");
        return gpuErrorInvalidValue;
    }
    const std::size_t n = GridPoints(loop.nx, loop.ny);
    const int nx = loop.nx, ny = loop.ny;
    // Each device array holds the real half then the imaginary half, n values each.
    DeviceArray<float> t(2 * n), p(2 * n), w(2 * n);
    for (const DeviceArray<float>* a : {&t, &p, &w})
        if (a->error() != gpuSuccess) {
            CheckGpuCall("RunCrystalSliceLoopGpu", "gpuMalloc", a->error());
            return a->error();
        }
    gpuError_t e = gpuSuccess;
    // check keeps and reports only the first error and returns false once any error is held, so a
    // chain of checks stops at the first failure.
    auto check = [&](const char* call, gpuError_t r) {
        if (r != gpuSuccess && e == gpuSuccess) {
            CheckGpuCall("RunCrystalSliceLoopGpu", call, r);
            e = r;
        }
        return e == gpuSuccess;
    };
    if (!check("upload t", t.Upload(loop.gratingRe, n)) || !check("upload t", t.Upload(loop.gratingIm, n, n)) ||
        !check("upload P", p.Upload(loop.propRe, n)) || !check("upload P", p.Upload(loop.propIm, n, n)) ||
        !check("upload wave", w.Upload(waveRe, n)) || !check("upload wave", w.Upload(waveIm, n, n)))
        return e;
    if (!Init_Gpu_Fft_Plans(nx, ny, table)) {
        LogLine("RunCrystalSliceLoopGpu: the FFT tables could not be prepared");
        return gpuErrorMemoryAllocation;
    }
    GpuFftPlan* plan = table.CurrentFftPlan();
    if (!plan)
        return gpuErrorInvalidDevice;
    // The plan is copied by value, so the loop keeps the plan that was current at this point.
    const GpuFftPlan planCopy = *plan;
    float* wr = w.get();
    float* wi = w.get() + n;
    // Square grids use the mode-aware transforms; other grids use the _NX variants.
    const bool square = nx == ny;
    auto forward = [&] {
        const bool ok = square ? Gpu_Fft_2D_Forward(wr, wi, nx, fftMode, planCopy)
                               : Gpu_Fft_2D_Forward_NX(wr, wi, nx, ny, planCopy);
        return check("forward FFT", ok ? gpuSuccess : gpuErrorLaunchFailure);
    };
    auto inverse = [&] {
        const bool ok = square ? Gpu_Fft_2D_Inverse(wr, wi, nx, fftMode, planCopy)
                               : Gpu_Fft_2D_Inverse_NX(wr, wi, nx, ny, planCopy);
        return check("inverse FFT", ok ? gpuSuccess : gpuErrorLaunchFailure);
    };
    auto record = [&](int i) {
        if (!sink)
            return true;
        float* r = sink->RecordRe(i);
        float* m = sink->RecordIm(i);
        // Records are taken from the wave in reciprocal space, after the forward transform and
        // before the propagator.
        if (r && !check("record copy", w.Download(r, n)))
            return false;
        if (m && !check("record copy", w.Download(m, n, n)))
            return false;
        return true;
    };
    auto multiply = [&](const DeviceArray<float>& a, const char* what) {
        const bool ok = DeviceProduct(a.get(), a.get() + n, wr, wi, nx, ny);
        return check(what, ok ? gpuSuccess : gpuErrorLaunchFailure);
    };
    // N shrinks to i when a stop is seen.
    int N = loop.propagations;
    for (int i = 0; i < N; ++i) {
        if (control) {
            control->SetPos(RunPosition(i, N));
            // Stopped: the wave after i propagations is a whole pattern.
            if (!control->KeepRunning()) {
                N = i;
                break;
            }
        }
        // The per-slice order is forward, record, propagator, inverse, grating.
        if (!forward() || !record(i) || !multiply(p, "propagator product") || !inverse() ||
            !multiply(t, "grating product"))
            return e;
    }
    // The final forward transform and record make N + 1 records, slices 0 to N.
    if (!forward() || !record(N))
        return e;
    // A whole loop reports its end; a stopped one stays where it stopped.
    if (control && N == loop.propagations)
        control->SetPos(200);
    // The device is synchronised before the result is downloaded.
    if (!check("synchronise", gpuDeviceSynchronize()))
        return e;
    // The result reaches the caller's arrays only when everything succeeded.
    std::vector<float> re(n), im(n);
    if (!check("download wave", w.Download(re.data(), n)) || !check("download wave", w.Download(im.data(), n, n)))
        return e;
    std::copy(re.begin(), re.end(), waveRe);
    std::copy(im.begin(), im.end(), waveIm);
    if (sink)
        sink->RecordsDone(N + 1);
    // done is set only after the wave has reached the caller.
    if (done)
        *done = N;
    return gpuSuccess;
}

bool RunCrystalSliceLoopCpu(GpuDeviceTable& table, const CrystalSliceLoop& loop, float* waveRe, float* waveIm,
                            SliceRecordSink* sink, RunControl* control)
{
    // Only the loop's shape is checked here; failure returns false without a message.
    if (!LoopShapeValid(loop, waveRe, waveIm))
        return false;
    const std::size_t n = GridPoints(loop.nx, loop.ny);
    const int N = loop.propagations;
    for (int i = 0; i < N; ++i) {
        if (control)
            control->SetPos(RunPosition(i, N));
        if (!RunGoesOn(control))
            return false;
        if (!Fft_2D_Float(table, waveRe, waveIm, loop.nx, loop.ny, 1))
            return false;
        // A record failure cannot stop the run, because Recorded always returns true.
        Recorded(sink, i, waveRe, waveIm, n);
        MultiplyInto(loop.propRe, loop.propIm, waveRe, waveIm, n);
        if (!Fft_2D_Float(table, waveRe, waveIm, loop.nx, loop.ny, 0))
            return false;
        MultiplyInto(loop.gratingRe, loop.gratingIm, waveRe, waveIm, n);
    }
    if (!Fft_2D_Float(table, waveRe, waveIm, loop.nx, loop.ny, 1))
        return false;
    Recorded(sink, N, waveRe, waveIm, n);
    if (sink)
        sink->RecordsDone(N + 1);
    if (control)
        control->SetPos(200);
    return true;
}

bool RunCrystalThicknessContinuation(GpuDeviceTable& table, const CrystalSliceLoop& loop, float* waveRe,
                                     float* waveIm, RunControl* control)
{
    if (!LoopShapeValid(loop, waveRe, waveIm))
        return false;
    const std::size_t n = GridPoints(loop.nx, loop.ny);
    // Starts with the propagator, so the wave must already be in reciprocal space; each pass ends
    // with the forward transform and leaves it there.
    for (int i = 0; i < loop.propagations; ++i) {
        if (control)
            control->SetPos(RunPosition(i, loop.propagations));
        if (!RunGoesOn(control))
            return false;
        MultiplyInto(loop.propRe, loop.propIm, waveRe, waveIm, n);
        if (!Fft_2D_Float(table, waveRe, waveIm, loop.nx, loop.ny, 0))
            return false;
        MultiplyInto(loop.gratingRe, loop.gratingIm, waveRe, waveIm, n);
        if (!Fft_2D_Float(table, waveRe, waveIm, loop.nx, loop.ny, 1))
            return false;
    }
    if (control)
        control->SetPos(200);
    return true;
}

// Rounds down to a multiple of 4: 257 gives 256, 6 gives 4.
int NDiffDisplaySize(int size) { return size - size % 4; }

NDiffPlan PlanNDiffSeries(double begin, double end, int count, double dz, int dispSize)
{
    NDiffPlan plan;
    plan.dispSize = NDiffDisplaySize(dispSize);
    if (count < 1)
        return plan;
    // count 1 gives a single pattern at begin.
    const double step = count > 1 ? (end - begin) / (count - 1) : 0.0;
    double r = 0.0, tPrev = 0.0;
    int total = 0;
    for (int i = 0; i < count; ++i) {
        NDiffPattern p;
        p.thickness = begin + i * step;
        // Thickness since the previous pattern plus that pattern's remainder.
        p.windowThickness = p.thickness - tPrev + r;
        // Whole steps behind this pattern: trunc(Ti / dz); the carried
        // remainder in floating point could otherwise lose one.
        const int behind = PropagationCount(p.thickness, dz, false);
        // Never negative, even when a thickness is below an earlier one (end < begin).
        p.propagations = behind > total ? behind - total : 0;
        total += p.propagations;
        p.totalPropagations = total;
        // Example: begin 0, end 10, count 3, dz 3 give thicknesses 0, 5, 10, propagations 0, 1, 2,
        // remainders 0, 2, 1 and window thicknesses 0, 5, 7.
        p.remainder = dz > 0.0 ? p.thickness - behind * dz : 0.0;
        if (p.remainder < 0.0)
            p.remainder = 0.0;
        r = p.remainder;
        tPrev = p.thickness;
        plan.patterns.push_back(p);
    }
    return plan;
}

// One more than the propagations, for the final transform.
long long NDiffPatternWork(const NDiffPattern& pattern) { return static_cast<long long>(pattern.propagations) + 1; }

long long NDiffWorkBefore(const NDiffPlan& plan, int i)
{
    long long work = 0;
    // Stops at the plan's size even when i is larger.
    for (int k = 0; k < i && k < static_cast<int>(plan.patterns.size()); ++k)
        work += NDiffPatternWork(plan.patterns[static_cast<std::size_t>(k)]);
    return work;
}

CrystalSliceLoop CrystalLoopOf(const ClusterSpecimen& s, int propagations)
{
    CrystalSliceLoop loop;
    // The loop borrows the record's arrays; its pointers stay valid only while those vectors keep
    // their storage.
    loop.gratingRe = s.gratingRe.data();
    loop.gratingIm = s.gratingIm.data();
    loop.propRe = s.propRe.data();
    loop.propIm = s.propIm.data();
    loop.nx = s.nx;
    loop.ny = s.ny;
    loop.propagations = propagations;
    return loop;
}
