/*
 * Runs the direct 2-D DFT of host arrays. Gpu_DFT_2D builds cosine and sine tables for both axes
 * and uploads them with the image into device arrays. It transforms the rows from A into B and the
 * columns from B back into A with two kernels, then downloads the result through host copies.
 * Under the host backend the same entry hands the arrays to the host FFT instead.
 * Gpu_DFT_2D_Double rounds to float and reuses it, and the any-size entries choose between this
 * GPU DFT and the host's general-size FFT by the larger side.
 */
#include "havrel/gpu/gpu_dft.h"

#include <cmath>
#include <new>
#include <vector>

#include "havrel/core/general_fft.h"
#include "havrel/core/message_sink.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/host_fft.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/kernels/general_kernels.h"

namespace {

bool SizeAccepted(int nx, int ny)
{
    // Both axes must lie in 1..kDftMaxSize. The message is shown here, before any buffer exists,
    // so a refused size leaves the arrays untouched.
    if (nx >= 1 && nx <= kDftMaxSize && ny >= 1 && ny <= kDftMaxSize)
        return true;
    AfxMessageBox(kDftSizeMessage);
    return false;
}

// Cosines then sines of n angles step*k (the sines negated for the inverse).
void Tables(int n, int flag, float* out)
{
    // The step is 2 pi / n in float and entry k holds the angle step*k, so for n = 4 the cosines
    // are 1, 0, -1, 0 to float rounding.
    const float step = static_cast<float>(static_cast<double>(6.283185f) / n);
    for (int k = 0; k < n; ++k) {
        const float angle = step * static_cast<float>(k);
        out[k] = std::cos(angle);
        // A nonzero flag keeps the sine positive for the forward exp(+i) transform, and 0 negates
        // it for the inverse.
        out[n + k] = flag != 0 ? std::sin(angle) : -std::sin(angle);
    }
}

bool Fail(gpuError_t error)
{
    ReportGpuFailure(error);
    return false;
}

} // namespace

bool Gpu_DFT_2D(float* re, float* im, int nx, int ny, int flag)
{
    if (!SizeAccepted(nx, ny))
        return false;
    const std::size_t count = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    // One buffer holds the x tables (2*nx values) followed by the y tables (2*ny values), so a
    // single upload serves both passes.
    std::vector<float> tables(2 * static_cast<std::size_t>(nx + ny));
    Tables(nx, flag, tables.data());
    Tables(ny, flag, tables.data() + 2 * nx);

    // Every device array is checked before use. The first failed allocation is reported and ends
    // the call with the image unchanged.
    DeviceArray<float> aRe(count), aIm(count), bRe(count), bIm(count), dTables(tables.size());
    for (const DeviceArray<float>* a : {&aRe, &aIm, &bRe, &bIm, &dTables})
        if (a->error() != gpuSuccess)
            return Fail(a->error());
    // Host backend: the fast path (an FFT of any length) transforms the host
    // arrays in place; the device buffers stay allocated for it as for the
    // kernels.
    if (HostFftSelected())
        return HostFft2DInPlace("Gpu_DFT_2D", re, im, aRe.get(), aIm.get(), nx, ny, flag) ||
               Fail(gpuErrorLaunchFailure);
    // The chain stops at the first failed upload, and e then holds that error for the check below.
    gpuError_t e = dTables.Upload(tables.data(), tables.size());
    if (e == gpuSuccess)
        e = aRe.Upload(re, count);
    if (e == gpuSuccess)
        e = aIm.Upload(im, count);
    if (!CheckGpuCall("Gpu_DFT_2D", "upload", e))
        return Fail(e);

    const float* cosX = dTables.get();
    const float* sinX = cosX + nx;
    const float* cosY = cosX + 2 * nx;
    const float* sinY = cosY + ny;
    // Only the forward transform is scaled, by 1/nx in the row pass and 1/ny in the column pass,
    // which gives 1/(nx*ny) overall. The inverse stays unscaled.
    const float sx = flag != 0 ? 1.0f / static_cast<float>(nx) : 1.0f;
    const float sy = flag != 0 ? 1.0f / static_cast<float>(ny) : 1.0f;
    // Rows A -> B, then columns B -> A.
    if (!LaunchKernel("Gpu_DFT_2D", gpuk::Cuda_DFT_X_2, gpuDim3(static_cast<unsigned>(ny)),
                      gpuDim3(static_cast<unsigned>(nx)), 16 * static_cast<std::size_t>(nx), aRe.get(), aIm.get(),
                      bRe.get(), bIm.get(), cosX, sinX, nx, sx) ||
        !LaunchKernel("Gpu_DFT_2D", gpuk::Cuda_DFT_Y_2, gpuDim3(static_cast<unsigned>(nx)),
                      gpuDim3(static_cast<unsigned>(ny)), 16 * static_cast<std::size_t>(ny), bRe.get(), bIm.get(),
                      aRe.get(), aIm.get(), cosY, sinY, nx, ny, sy))
        return Fail(gpuErrorLaunchFailure);

    // Into host arrays first, so that a failed copy leaves the image as it was.
    std::vector<float> outRe(count), outIm(count);
    e = aRe.Download(outRe.data(), count);
    if (e == gpuSuccess)
        e = aIm.Download(outIm.data(), count);
    if (!CheckGpuCall("Gpu_DFT_2D", "download", e))
        return Fail(e);
    // The caller's arrays are overwritten only after both downloads have succeeded.
    std::copy(outRe.begin(), outRe.end(), re);
    std::copy(outIm.begin(), outIm.end(), im);
    return true;
}

bool Gpu_DFT_2D_Double(double* re, double* im, int nx, int ny, int flag)
{
    if (!SizeAccepted(nx, ny))
        return false;
    const std::size_t count = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    // The double values are rounded into float copies. The caller's arrays get the float results
    // back only when the transform succeeds.
    std::vector<float> fRe(re, re + count), fIm(im, im + count);
    if (!Gpu_DFT_2D(fRe.data(), fIm.data(), nx, ny, flag))
        return false;
    std::copy(fRe.begin(), fRe.end(), re);
    std::copy(fIm.begin(), fIm.end(), im);
    return true;
}

namespace {

// The float form ignores `control` and reports success once GeneralFft2D returns.
bool General(float* re, float* im, int nx, int ny, int flag, RunControl* /*control*/)
{
    GeneralFft2D(re, im, nx, ny, flag);
    return true;
}

bool General(double* re, double* im, int nx, int ny, int flag, RunControl* control)
{
    // The double form passes `control` on and returns what GeneralFft2D returns.
    return GeneralFft2D(re, im, nx, ny, flag, control);
}

template <class T>
bool AnySize(T* re, T* im, int nx, int ny, int flag, bool (*gpu)(T*, T*, int, int, int),
             RunControl* control = nullptr)
{
    // Null arrays or a side below 1 return false without a message.
    if (!re || !im || nx < 1 || ny < 1)
        return false;
    // When both sides are within kDftMaxSize the GPU routine is used. For example, 512 x 512 goes
    // to the GPU and 2048 x 512 to the host FFT.
    if (nx <= kDftMaxSize && ny <= kDftMaxSize)
        return gpu(re, im, nx, ny, flag);
    try {
        return General(re, im, nx, ny, flag, control);
    } catch (const std::bad_alloc&) {
        AfxMessageBox(kDftMemoryMessage);
        return false;
    }
}

} // namespace

bool Dft_2D_Any_Size(float* re, float* im, int nx, int ny, int flag)
{
    return AnySize(re, im, nx, ny, flag, &Gpu_DFT_2D);
}

bool Dft_2D_Any_Size_Double(double* re, double* im, int nx, int ny, int flag, RunControl* control)
{
    return AnySize(re, im, nx, ny, flag, &Gpu_DFT_2D_Double, control);
}
