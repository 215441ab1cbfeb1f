/*
 * Estimates, in bytes, what each image-processing command allocates: its window's arrays and
 * picture, its temporaries and the work of the transform it runs. Nothing is allocated here.
 * Counts are built as products through MemoryBytes and sums through MemorySum. TransformWorkBytes
 * chooses between the FFT, GPU DFT and general-size FFT estimates, and the other counts build on
 * it and on FtWindowBytes. The What functions give the matching phrase for the messages.
 */
#include "havrel/imageproc/command_memory.h"

#include <algorithm>

#include "havrel/core/dib.h"
#include "havrel/core/general_fft.h"
#include "havrel/core/memory_status.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/gpu_dft.h"
#include "havrel/gpu/host_fft.h"
#include "havrel/imageproc/ft_data.h"

namespace {

unsigned long long Elements(long long nx, long long ny)
{
    // A side below 1 makes the element count 0, so every product built on it is 0 too.
    if (nx < 1 || ny < 1)
        return 0;
    return MemoryBytes(static_cast<unsigned long long>(nx), static_cast<unsigned long long>(ny));
}

} // namespace

unsigned long long TransformWorkBytes(int nx, int ny, bool fftSize, const GpuDeviceTable& table)
{
    const unsigned long long n = Elements(nx, ny);
    // The FFT estimate needs both the caller's fftSize and IsFftSize. Four floats an element are
    // the 16 bytes of the two float copies and the two device buffers.
    if (fftSize && IsFftSize(nx, ny))
        // Float copies of the two arrays and their two device buffers, the
        // plans of this size and the host fast path's scratch.
        return MemorySum(
            {MemoryBytes(n, 4 * sizeof(float)), FftPlanBytes(nx, ny, table), HostFftScratchBytes(nx, ny)});
    // When both sides are within kDftMaxSize: 8 floats (32 bytes) an element, plus tables of 2 (nx
    // + ny) entries of two floats each. For 512 x 512 that is 8,388,608 bytes plus 16,384.
    if (nx <= kDftMaxSize && ny <= kDftMaxSize)
        // Float copies, four device buffers and the two downloaded arrays,
        // with the cosine and sine tables of both sides, and the host fast
        // path's scratch.
        return MemorySum({MemoryBytes(n, 8 * sizeof(float)),
                          MemoryBytes(2ULL * static_cast<unsigned long long>(nx + ny), 2 * sizeof(float)),
                          HostFftScratchBytes(nx, ny)});
    // Any other size falls to the general-size FFT's own estimate.
    return GeneralFft2DWorkBytes(nx, ny);
}

unsigned long long FtWindowBytes(int nx, int ny)
{
    // Two doubles an element: 512 x 512 takes 4,194,304 bytes beside its picture.
    return MemorySum({MemoryBytes(Elements(nx, ny), 2 * sizeof(double)), CDIB::Bytes(nx, ny)});
}

unsigned long long FtTransformBytes(int nx, int ny, bool fftSize, const GpuDeviceTable& table)
{
    return MemorySum({FtWindowBytes(nx, ny), TransformWorkBytes(nx, ny, fftSize, table)});
}

unsigned long long MaskApplyBytes(int nx, int ny)
{
    // The CTF table: one double for each radius up to the array's side.
    const unsigned long long table = MemoryBytes(static_cast<unsigned long long>(std::max(nx, 0)), sizeof(double));
    // The table follows nx alone, and a negative nx counts as 0.
    return MemorySum({FtWindowBytes(nx, ny), table});
}

unsigned long long ContrastBrightnessBytes(int nx, int ny, bool pictureMade)
{
    // One byte for each part of 64 rows by 256 columns (FtView's tiles).
    const unsigned long long parts = Elements((nx + 255) / 256, (ny + 63) / 64);
    // Tiles are counted rounding up on each side: 1000 x 100 gives 4 x 2 = 8 bytes. The picture is
    // counted only when it has not been made yet.
    return MemorySum({parts, pictureMade ? 0ULL : CDIB::Bytes(nx, ny)});
}

unsigned long long AutoCorrelationBytes(int nx, int ny, bool fftSize, const GpuDeviceTable& table)
{
    // A transform window of its own and the transform's work, as FT/IFT.
    return FtTransformBytes(nx, ny, fftSize, table);
}

unsigned long long CrossCorrelationBytes(int nx, int ny, bool fftSize, const GpuDeviceTable& table)
{
    const unsigned long long n = Elements(nx, ny);
    // The partner takes 17 bytes an element: two doubles and one byte of picture pixels.
    return MemorySum({FtWindowBytes(nx, ny), MemoryBytes(n, 2 * sizeof(double) + 1),
                      TransformWorkBytes(nx, ny, fftSize, table)});
}

unsigned long long AngleCorrelationBytes(int n, bool fftSize, const GpuDeviceTable& table)
{
    const unsigned long long nn = Elements(n, n);
    // Per element: 4 doubles and 5 bytes for the partner, and 4 floats for the FFT's buffers.
    return MemorySum({FtWindowBytes(n, n), MemoryBytes(nn, 4 * sizeof(double) + 5),
                      MemoryBytes(nn, 4 * sizeof(float)), TransformWorkBytes(n, n, fftSize, table)});
}

unsigned long long RotationBytes(int width, int height)
{
    return MemorySum({Elements(width, height), CDIB::Bytes(width, height)});
}

unsigned long long SamplingBytes(int size)
{
    return CDIB::Bytes(size, size);
}

unsigned long long ImportBytes(long long width, long long height, int sampleBytes)
{
    return MemorySum({CDIB::Bytes(width, height),
                      MemoryBytes(Elements(width, height), static_cast<unsigned long long>(std::max(sampleBytes, 0)))});
}

unsigned long long BmpExportBytes(int width, int height)
{
    return CDIB::BmpFileBytes(width, height);
}

unsigned long long OversamplingBytes(int width, int height, int windows, const GpuDeviceTable& table)
{
    // Every window is 2w x 2h. A `windows` count outside 0..3 is clamped, and the transform is
    // sized for the doubled picture with IsFftSize of that size.
    const int w2 = 2 * width, h2 = 2 * height;
    const unsigned long long window =
        MemorySum({MemoryBytes(Elements(w2, h2), 3 * sizeof(double)), MemoryBytes(CDIB::Bytes(w2, h2), 2)});
    return MemorySum({MemoryBytes(window, static_cast<unsigned long long>(std::clamp(windows, 0, 3))),
                      TransformWorkBytes(w2, h2, IsFftSize(w2, h2), table)});
}

// Each phrase comes from PictureSizeText; the Mask and C/B phrases pass "transform" as the noun,
// since those commands work on a transform window.
std::string FtTransformWhat(int nx, int ny) { return "the FT of " + PictureSizeText(nx, ny); }
std::string MaskApplyWhat(int nx, int ny) { return "Mask Apply on " + PictureSizeText(nx, ny, "transform"); }
std::string ContrastBrightnessWhat(int nx, int ny)
{
    return "P.S.C/B on " + PictureSizeText(nx, ny, "transform");
}
std::string AutoCorrelationWhat(int nx, int ny) { return "the auto-correlation of " + PictureSizeText(nx, ny); }
std::string CrossCorrelationWhat(int nx, int ny) { return "the cross-correlation of " + PictureSizeText(nx, ny); }
std::string AngleCorrelationWhat(int n) { return "the angle cross-correlation of " + PictureSizeText(n, n); }
std::string RotationWhat(int width, int height) { return "the rotation of " + PictureSizeText(width, height); }
std::string SamplingWhat(int size) { return "the sampling into " + PictureSizeText(size, size); }
std::string ImportWhat(long long width, long long height) { return "the import of " + PictureSizeText(width, height); }
std::string BmpExportWhat(int width, int height) { return "the BMP export of " + PictureSizeText(width, height); }
std::string OversamplingWhat(int width, int height)
{
    return "the oversampling demonstration of " + PictureSizeText(width, height);
}
