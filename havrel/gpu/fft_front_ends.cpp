/*
 * Runs 2-D FFTs of host arrays on the current GPU. The public Fft_2D_* forms first check both
 * sizes and bring every device's plans to nx × ny (Prepare). Gpu_Fft_2D_Host_Float then copies
 * both planes into device arrays, runs the forward or inverse member of the pair and copies them
 * back. The double forms wrap the float path with float copies, and the forms without a table take
 * the application object as the device table.
 */
#include "havrel/gpu/fft_front_ends.h"

#include <vector>

#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/gpu/host_fft.h"
#include "havrel/gpu/kernel_launch.h"

namespace {

bool SizeAccepted(int nx, int ny)
{
    if (IsFftSizeSupported(nx) && IsFftSizeSupported(ny))
        return true;
    AfxMessageBox(kFftSizeMessage);
    return false;
}

bool Fail(gpuError_t error)
{
    ReportGpuFailure(error);
    return false;
}

// Null when there is no application object; the callers then return false without touching the
// arrays.
GpuDeviceTable* AppTable()
{
    CHavrelApp* app = GetHavrelApp();
    if (!app)
        LogLine("FFT: no application object");
    return app;
}

bool Prepare(GpuDeviceTable& table, int nx, int ny)
{
    if (!SizeAccepted(nx, ny))
        return false;
    gpuError_t error = gpuSuccess;
    if (!Init_Gpu_Fft_Plans(nx, ny, table, &error))
        return Fail(error);
    return true;
}

} // namespace

bool Gpu_Fft_2D_Host_Float(GpuDeviceTable& table, float* re, float* im, int nx, int ny, int flag)
{
    if (!SizeAccepted(nx, ny))
        return false;
    GpuFftPlan* plan = table.CurrentFftPlan();
    if (!plan)
        return Fail(gpuErrorInvalidDevice);
    const std::size_t count = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    DeviceArray<float> dRe(count), dIm(count);
    // Each DeviceArray keeps its allocation result instead of failing, so both are checked here,
    // before the host path or any copy uses them.
    for (const DeviceArray<float>* a : {&dRe, &dIm})
        if (a->error() != gpuSuccess)
            return Fail(a->error());
    // Host backend: the fast path transforms the host arrays in place; the
    // device arrays stay allocated for it as for the kernels.
    if (HostFftSelected())
        return HostFft2DInPlace("Gpu_Fft_2D_Host_Float", re, im, dRe.get(), dIm.get(), nx, ny, flag) ||
               Fail(gpuErrorLaunchFailure);
    gpuError_t e = dRe.Upload(re, count);
    if (e == gpuSuccess)
        e = dIm.Upload(im, count);
    if (!CheckGpuCall("Gpu_Fft_2D_Host_Float", "upload", e))
        return Fail(e);
    const GpuFftPair pair = Gpu_Fft_2D_Pair(nx, ny);
    // Any nonzero flag picks the forward member of the pair and 0 the inverse. A false result is
    // reported as a launch failure before the download, so the host arrays still hold their input.
    if (!(flag != 0 ? pair.forward : pair.inverse)(dRe.get(), dIm.get(), nx, ny, *plan))
        return Fail(gpuErrorLaunchFailure);
    e = dRe.Download(re, count);
    if (e == gpuSuccess)
        e = dIm.Download(im, count);
    if (!CheckGpuCall("Gpu_Fft_2D_Host_Float", "download", e))
        return Fail(e);
    return true;
}

bool Gpu_Fft_2D_Host_Double(GpuDeviceTable& table, double* re, double* im, int nx, int ny, int flag)
{
    if (!SizeAccepted(nx, ny))
        return false;
    const std::size_t count = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    // The float copies narrow each value. re and im are written back only when the float transform
    // succeeded, so a failure leaves them unchanged.
    std::vector<float> fRe(re, re + count), fIm(im, im + count);
    if (!Gpu_Fft_2D_Host_Float(table, fRe.data(), fIm.data(), nx, ny, flag))
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        re[i] = fRe[i];
        im[i] = fIm[i];
    }
    return true;
}

bool Fft_2D_Float(GpuDeviceTable& table, float* re, float* im, int nx, int ny, int flag)
{
    return Prepare(table, nx, ny) && Gpu_Fft_2D_Host_Float(table, re, im, nx, ny, flag);
}

bool Fft_2D_Double(GpuDeviceTable& table, double* re, double* im, int nx, int ny, int flag)
{
    return Prepare(table, nx, ny) && Gpu_Fft_2D_Host_Double(table, re, im, nx, ny, flag);
}

bool Fft_2D_Float(float* re, float* im, int nx, int ny, int flag)
{
    GpuDeviceTable* table = AppTable();
    return table && Fft_2D_Float(*table, re, im, nx, ny, flag);
}

bool Fft_2D_Double(double* re, double* im, int nx, int ny, int flag)
{
    GpuDeviceTable* table = AppTable();
    return table && Fft_2D_Double(*table, re, im, nx, ny, flag);
}
