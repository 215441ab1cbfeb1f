/*
 * Routes every 2-D and row-wise FFT of the program through one request record. Each public entry
 * builds an Fft2DRequest, and RunFft2D checks it against its plan with Fits. It then sends the
 * request to the host backend or to RunFft2DKernels, which launches the row, column and transpose
 * kernels for that kind. The product and propagation entries run only on the fused host fast path,
 * after their own argument checks, and a process-wide atomic flag switches that fusion on or off.
 * The transposing square paths go through the plan's work buffers, so requests that share a plan
 * must not overlap.
 */
#include "havrel/gpu/gpu_fft.h"

#include <atomic>

#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/host_fast.h"
#include "havrel/gpu/host_fft.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/kernels/fft_kernels.h"

namespace {

// This name is the launch label and the prefix of every diagnostic line of a request. A value
// outside the enum falls back to "Gpu_Fft".
const char* KindName(Fft2DKind k)
{
    switch (k) {
    case Fft2DKind::Forward: return "Gpu_Fft_2D_Forward";
    case Fft2DKind::Inverse: return "Gpu_Fft_2D_Inverse";
    case Fft2DKind::ForwardNX: return "Gpu_Fft_2D_Forward_NX";
    case Fft2DKind::InverseNX: return "Gpu_Fft_2D_Inverse_NX";
    case Fft2DKind::ForwardNN: return "Gpu_Fft_2D_Forward_NN";
    case Fft2DKind::InverseAccumulate: return "Gpu_Fft_2D_Inverse_Accumulate";
    case Fft2DKind::RowsForward: return "Gpu_Fft_Rows_Forward";
    case Fft2DKind::RowsInverse: return "Gpu_Fft_Rows_Inverse";
    }
    return "Gpu_Fft";
}

// One block per line, n/2 threads, the line in n*8 bytes of shared memory.
template <class... A, class... B>
bool Lines(const char* who, const GpuKernel<A...>& kernel, int lines, int n, B&&... args)
{
    // For n = 1024 this is 512 threads and 8192 bytes of shared memory per block.
    return LaunchKernel(who, kernel, gpuDim3(static_cast<unsigned>(lines)), gpuDim3(static_cast<unsigned>(n / 2)),
                        8 * static_cast<std::size_t>(n), std::forward<B>(args)...);
}

bool Transpose(const char* who, const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, int n,
               const GpuFftPlan& p)
{
    // Launches tileCount blocks of 16 x 16 threads, with the plan's tileI table giving each block
    // its tile and no dynamic shared memory.
    return LaunchKernel(who, gpuk::TransPoseMtrx_3, gpuDim3(static_cast<unsigned>(p.tileCount)), gpuDim3(16, 16), 0,
                        srcRe, srcIm, dstRe, dstIm, p.tileI, p.tileCount, n);
}

// The plan and the arrays fit the request.
bool Fits(const Fft2DRequest& r)
{
    const GpuFftPlan* p = r.plan;
    // Every kind needs both arrays and a plan whose X tables were built for exactly nx. The switch
    // then adds what each path reads.
    if (!p || !r.re || !r.im || !IsFftSizeSupported(r.nx) || !p->cosX || p->nx != r.nx)
        return false;
    switch (r.kind) {
    case Fft2DKind::Forward:
    case Fft2DKind::Inverse:
        // The transposing path reads the work buffers and the tile table, while the column path
        // needs neither.
        return r.columnPath || (p->workRe && p->tileI && p->tileCount > 0);
    case Fft2DKind::ForwardNX:
    case Fft2DKind::InverseNX:
        return IsFftSizeSupported(r.ny) && p->ny == r.ny && p->cosY;
    case Fft2DKind::ForwardNN:
        // ForwardNN reads the Y tables with the X counts, so the plan's ny must equal n.
        return p->ny == r.nx && p->cosY;
    case Fft2DKind::InverseAccumulate:
        return r.acc != nullptr;
    case Fft2DKind::RowsForward:
    case Fft2DKind::RowsInverse:
        // For row transforms ny is the row count and only needs to be at least 1.
        return r.ny >= 1;
    }
    return false;
}

// Fits, saying in the log (as `who`) why a request does not fit.
bool FitsOrSay(const Fft2DRequest& r, const char* who)
{
    if (Fits(r))
        return true;
    // A missing plan prints as 0 x 0.
    LogLine(StrPrintf("%s: the plan (%d x %d) does not fit a %d x %d transform", who, r.plan ? r.plan->nx : 0,
                      r.plan ? r.plan->ny : 0, r.nx, r.ny));
    return false;
}

// The one place where the path of a transform is chosen.
bool RunFft2D(const Fft2DRequest& r)
{
    if (!FitsOrSay(r, KindName(r.kind)))
        return false;
    // Under the host backend the request goes to the host implementation; otherwise it goes to the
    // kernels.
    if (HostFftSelected())
        return RunFft2DHost(KindName(r.kind), r);
    return RunFft2DKernels(r);
}

Fft2DRequest Request(Fft2DKind kind, float* re, float* im, int nx, int ny, const GpuFftPlan& plan)
{
    Fft2DRequest r;
    r.kind = kind;
    r.re = re;
    r.im = im;
    r.nx = nx;
    r.ny = ny;
    // The request keeps the plan's address. The public entries pass their by-value parameter,
    // which lives until RunFft2D returns.
    r.plan = &plan;
    return r;
}

} // namespace

bool RunFft2DKernels(const Fft2DRequest& r)
{
    const char* who = KindName(r.kind);
    const GpuFftPlan& p = *r.plan;
    const int n = r.nx;
    float* re = r.re;
    float* im = r.im;
    switch (r.kind) {
    case Fft2DKind::Forward: {
        // The 1/(n*n) scale is applied once, in the second pass; the first row pass is unscaled.
        const float scale = 1.0f / (static_cast<float>(n) * static_cast<float>(n));
        if (!Lines(who, gpuk::Cuda_fwd_FFT_1D_x, n, n, re, im, p.cosX, p.swapCountX))
            return false;
        if (r.columnPath)
            return Lines(who, gpuk::Cuda_fwd_FFT_1D_y, n, n, re, im, p.cosX, scale, p.swapCountX);
        // On the transposing path the image is transposed into the work buffers. Its rows there
        // (the original columns) are transformed with the scale, and a second transpose puts the
        // result back into re and im.
        return Transpose(who, re, im, p.workRe, p.workIm, n, p) &&
               Lines(who, gpuk::Cuda_fwd_FFT_1D_x_2, n, n, p.workRe, p.workIm, p.cosX, scale, p.swapCountX) &&
               Transpose(who, p.workRe, p.workIm, re, im, n, p);
    }
    case Fft2DKind::Inverse:
        if (!Lines(who, gpuk::Cuda_inv_FFT_1D_x, n, n, re, im, p.cosX, p.swapCountX))
            return false;
        if (r.columnPath)
            return Lines(who, gpuk::Cuda_inv_FFT_1D_y, n, n, re, im, p.cosX, p.swapCountX);
        return Transpose(who, re, im, p.workRe, p.workIm, n, p) &&
               Lines(who, gpuk::Cuda_inv_FFT_1D_x, n, n, p.workRe, p.workIm, p.cosX, p.swapCountX) &&
               Transpose(who, p.workRe, p.workIm, re, im, n, p);
    case Fft2DKind::ForwardNX: {
        // ny rows of nx values are transformed with the X tables, then nx columns of ny values
        // with the Y and swap tables. For 512 x 256 the scale is 1/131072.
        const float scale = 1.0f / (static_cast<float>(r.nx) * static_cast<float>(r.ny));
        return Lines(who, gpuk::Cuda_fwd_FFT_1D_x, r.ny, r.nx, re, im, p.cosX, p.swapCountX) &&
               Lines(who, gpuk::Cuda_fwd_FFT_1D_y_nx, r.nx, r.ny, re, im, p.cosY, p.sinY, p.swapToY, p.swapFromY,
                     scale, r.nx, r.ny, p.log2Ny, p.swapCountY);
    }
    case Fft2DKind::InverseNX:
        return Lines(who, gpuk::Cuda_inv_FFT_1D_x, r.ny, r.nx, re, im, p.cosX, p.swapCountX) &&
               Lines(who, gpuk::Cuda_inv_FFT_1D_y_nx, r.nx, r.ny, re, im, p.cosY, p.sinY, p.swapToY, p.swapFromY,
                     r.nx, r.ny, p.log2Ny, p.swapCountY);
    case Fft2DKind::ForwardNN:
        // The column pass reads the Y tables with the X counts: the plan is square.
        return Lines(who, gpuk::Cuda_fwd_FFT_1D_x_nn, n, n, re, im, p.cosX, n, p.log2Nx, p.swapCountX) &&
               Lines(who, gpuk::Cuda_fwd_FFT_1D_y_nn, n, n, re, im, p.cosY, n, p.log2Nx, p.swapCountX);
    case Fft2DKind::InverseAccumulate:
        // The rows get an ordinary inverse. The column kernel then writes scale times the real
        // result into re and adds it into r.acc.
        return Lines(who, gpuk::Cuda_inv_FFT_1D_x, n, n, re, im, p.cosX, p.swapCountX) &&
               Lines(who, gpuk::Cuda_inv_FFT_1D_y_ipt, n, n, re, im, p.cosX, p.swapCountX, r.acc, r.scale);
    case Fft2DKind::RowsForward:
        // Transforms ny rows of n values each, scaled by 1/n; the inverse below is unscaled.
        return Lines(who, gpuk::Cuda_fwd_FFT, r.ny, n, re, im, 1.0f / static_cast<float>(n), p.cosX, p.swapCountX);
    case Fft2DKind::RowsInverse:
        return Lines(who, gpuk::Cuda_inv_FFT, r.ny, n, re, im, p.cosX, p.swapCountX);
    }
    return false;
}

bool Gpu_Fft_2D_Forward(float* re, float* im, int n, int ny, GpuFftPlan plan)
{
    // ny only selects the path, and the transform is n x n either way. kFftColumnPath chooses the
    // column kernels and any other value chooses the transposes.
    Fft2DRequest r = Request(Fft2DKind::Forward, re, im, n, n, plan);
    r.columnPath = ny == kFftColumnPath;
    return RunFft2D(r);
}

bool Gpu_Fft_2D_Inverse(float* re, float* im, int n, int ny, GpuFftPlan plan)
{
    Fft2DRequest r = Request(Fft2DKind::Inverse, re, im, n, n, plan);
    r.columnPath = ny == kFftColumnPath;
    return RunFft2D(r);
}

namespace {

// Shared by every thread, this flag is on by default and set by Gpu_Fft_2D_SetProductFusion.
std::atomic<bool> g_productFusion{true};

} // namespace

bool Gpu_Fft_2D_ProductFused()
{
    // Fusion needs all three: the switch, the host FFT backend and the host fast kernels.
    return g_productFusion.load(std::memory_order_relaxed) && HostFftSelected() && HostFastSelected();
}

void Gpu_Fft_2D_SetProductFusion(bool on) { g_productFusion = on; }

namespace {

bool RunWithProduct(Fft2DRequest r, int ny, const Fft2DInputProduct& product)
{
    r.columnPath = ny == kFftColumnPath;
    const char* who = KindName(r.kind);
    // These combinations are refused: fusion off, no factor arrays without a grating, weights
    // without both sum targets, a nonempty list without listSum, and a grating together with
    // weights or a list.
    if (!Gpu_Fft_2D_ProductFused() || (!product.grating && (!product.re || !product.im)) ||
        (product.weights && (!product.sum || !product.total)) ||
        (product.list && product.listCount > 0 && !product.listSum) ||
        (product.grating && (product.weights || product.list))) {
        LogLine(StrPrintf("%s: no transform with an input product on this path", who));
        return false;
    }
    if (!FitsOrSay(r, who))
        return false;
    // There is no fallback to the separate kernels; a refusal returns false.
    return RunFft2DHostWithProduct(who, r, product);
}

} // namespace

bool Gpu_Fft_2D_Forward_Product(float* re, float* im, int n, int ny, GpuFftPlan plan,
                                const Fft2DInputProduct& product)
{
    return RunWithProduct(Request(Fft2DKind::Forward, re, im, n, n, plan), ny, product);
}

bool Gpu_Fft_2D_Inverse_Product(float* re, float* im, int n, int ny, GpuFftPlan plan,
                                const Fft2DInputProduct& product)
{
    return RunWithProduct(Request(Fft2DKind::Inverse, re, im, n, n, plan), ny, product);
}

bool Gpu_Fft_2D_Forward_NN_Band(float* re, float* im, int n, GpuFftPlan plan, int reach)
{
    const Fft2DRequest r = Request(Fft2DKind::ForwardNN, re, im, n, n, plan);
    // The band path runs only when it leaves rows out. For n = 256, reach = 127 covers 255 rows
    // and counts as a band, while reach = 128 covers 257 and runs the whole transform.
    const bool band = reach >= 0 && 2 * reach + 1 < n;
    // The host band path never reads the outside rows, so nothing is cleared first.
    if (band && HostFftSelected() && Fits(r))
        return RunFft2DHostBand(KindName(r.kind), r, reach);
    if (band && n > 0) {
        // Elsewhere the rows outside the band are cleared first.
        const std::size_t row = static_cast<std::size_t>(n);
        // Rows 0..reach (head) and the last reach rows are kept, and the middle rows are zeroed.
        // For n = 256 and reach = 10, head is 11 and middle is 235, so rows 11..245 are cleared
        // and rows 246..255 are kept.
        const std::size_t head = static_cast<std::size_t>(reach) + 1, middle = row - head - static_cast<std::size_t>(reach);
        if (gpuMemset(re + head * row, 0, middle * row * sizeof(float)) != gpuSuccess ||
            gpuMemset(im + head * row, 0, middle * row * sizeof(float)) != gpuSuccess) {
            LogLine(StrPrintf("%s: the rows outside the band were not cleared", KindName(r.kind)));
            return false;
        }
    }
    return RunFft2D(r);
}

bool Gpu_Fft_2D_Forward_Propagate_Inverse(float* re, float* im, int n, int ny, GpuFftPlan plan,
                                          const Fft2DInputProduct& transmit, const Fft2DInputProduct& propagate)
{
    Fft2DRequest r = Request(Fft2DKind::Forward, re, im, n, n, plan);
    r.columnPath = ny == kFftColumnPath;
    const char* who = "Gpu_Fft_2D_Forward_Propagate_Inverse";
    // transmit must carry a factor or a grating, have both sums with any weights, and have no
    // list, no grating with weights and no column flags. propagate needs its factor arrays, no
    // weights or grating, and listSum when its list is nonempty.
    if (!Gpu_Fft_2D_ProductFused() || (!transmit.grating && (!transmit.re || !transmit.im)) ||
        (transmit.weights && (!transmit.sum || !transmit.total)) || (transmit.list && transmit.listCount > 0) ||
        (transmit.grating && transmit.weights) || transmit.columns || !propagate.re || !propagate.im ||
        propagate.weights || propagate.grating || (propagate.list && propagate.listCount > 0 && !propagate.listSum)) {
        LogLine(StrPrintf("%s: no propagation step on this path", who));
        return false;
    }
    if (!FitsOrSay(r, who))
        return false;
    // Transmission, forward transform, propagation and inverse transform all run in one host call;
    // this entry has no kernel path.
    return RunFft2DHostPropagation(who, r, transmit, propagate);
}

bool Gpu_Fft_2D_Forward_NX(float* re, float* im, int nx, int ny, GpuFftPlan plan)
{
    return RunFft2D(Request(Fft2DKind::ForwardNX, re, im, nx, ny, plan));
}

bool Gpu_Fft_2D_Inverse_NX(float* re, float* im, int nx, int ny, GpuFftPlan plan)
{
    return RunFft2D(Request(Fft2DKind::InverseNX, re, im, nx, ny, plan));
}

bool Gpu_Fft_2D_Forward_NN(float* re, float* im, int n, GpuFftPlan plan)
{
    return RunFft2D(Request(Fft2DKind::ForwardNN, re, im, n, n, plan));
}

bool Gpu_Fft_2D_Inverse_Accumulate(float* re, float* im, float* acc, int n, float scale, GpuFftPlan plan)
{
    // acc and scale are read only by InverseAccumulate, so they are set after Request.
    Fft2DRequest r = Request(Fft2DKind::InverseAccumulate, re, im, n, n, plan);
    r.acc = acc;
    r.scale = scale;
    return RunFft2D(r);
}

bool Gpu_Fft_Rows_Forward(float* re, float* im, int n, int m, GpuFftPlan plan)
{
    // Transforms m rows of length n; the request's ny carries m, and Fits only needs m >= 1.
    return RunFft2D(Request(Fft2DKind::RowsForward, re, im, n, m, plan));
}

bool Gpu_Fft_Rows_Inverse(float* re, float* im, int n, int m, GpuFftPlan plan)
{
    return RunFft2D(Request(Fft2DKind::RowsInverse, re, im, n, m, plan));
}

GpuFftPair Gpu_Fft_2D_Pair(int nx, int ny)
{
    // A square shape gets the square pair, whose ny argument then equals n and so selects the
    // transposing path rather than the column kernels.
    if (nx == ny)
        return {&Gpu_Fft_2D_Forward, &Gpu_Fft_2D_Inverse};
    return {&Gpu_Fft_2D_Forward_NX, &Gpu_Fft_2D_Inverse_NX};
}
