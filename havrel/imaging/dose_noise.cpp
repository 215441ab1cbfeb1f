#include "havrel/imaging/dose_noise.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "havrel/core/message_sink.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/noise_wrappers.h"
#include "havrel/imaging/image_formation.h"

namespace {

// Entries of the lookup table built on the host and copied up at a time.
constexpr std::size_t kTableChunk = std::size_t(1) << 22;

uint32_t Weight(uint8_t v) { return v; }
uint32_t Weight(uint16_t v) { return v; }
uint32_t Weight(float v)
{
    // trunc(200 x value); a negative or non-finite value weighs nothing, a
    // huge one is held at the largest 32-bit weight.
    const double w = 200.0 * static_cast<double>(v);
    if (!(w >= 1.0))
        return 0u;
    if (w >= 4294967295.0)
        return 4294967295u;
    return static_cast<uint32_t>(w);
}

// The count c of M rescaled to the kind's range; the largest count becomes
// exactly the top value.
void Rescale(uint8_t& v, uint32_t c, uint32_t M) { v = static_cast<uint8_t>(static_cast<uint32_t>(255.0 * c / M)); }
void Rescale(uint16_t& v, uint32_t c, uint32_t M)
{
    v = static_cast<uint16_t>(static_cast<uint32_t>(65535.0 * c / M));
}
void Rescale(float& v, uint32_t c, uint32_t M) { v = static_cast<float>(200.0 * c / M); }

// Reports a failed runtime call once: a refused allocation as the
// noise's memory message, anything else as a failed GPU calculation.
void ReportNoiseFailure(gpuError_t error)
{
    if (error == gpuErrorMemoryAllocation)
        AfxMessageBox(kDoseNoiseMemoryMessage);
    else
        ReportGpuFailure(error);
}

// Draws N electrons over the weights p (n pixels, total T) on the current
// device and returns the counts in p. False after the report when a
// runtime call failed.
bool DrawElectrons(std::vector<uint32_t>& p, uint64_t T, uint64_t N)
{
    const std::size_t n = p.size();
    DeviceArray<unsigned> table;
    DeviceArray<unsigned> counts;
    gpuError_t e = table.Allocate(static_cast<std::size_t>(T));
    if (e == gpuSuccess)
        e = counts.Allocate(n);
    if (e != gpuSuccess) {
        CheckGpuCall("Apply_Dose_Noise", "gpuMalloc", e);
        ReportNoiseFailure(e);
        return false;
    }
    // L[m] = the pixel that owns entry m: pixel j owns p[j] consecutive
    // entries. Built in one pass, a chunk at a time.
    std::vector<unsigned> chunk;
    try {
        chunk.resize(static_cast<std::size_t>(std::min<uint64_t>(T, kTableChunk)));
    } catch (const std::bad_alloc&) {
        AfxMessageBox(kDoseNoiseMemoryMessage);
        return false;
    }
    std::size_t filled = 0;
    uint64_t offset = 0;
    auto flush = [&]() {
        if (filled == 0)
            return gpuSuccess;
        const gpuError_t r = table.Upload(chunk.data(), filled, static_cast<std::size_t>(offset));
        offset += filled;
        filled = 0;
        return r;
    };
    for (std::size_t j = 0; j < n && e == gpuSuccess; ++j) {
        uint32_t left = p[j];
        while (left > 0 && e == gpuSuccess) {
            const std::size_t take = std::min<std::size_t>(left, chunk.size() - filled);
            std::fill_n(chunk.begin() + static_cast<std::ptrdiff_t>(filled), take, static_cast<unsigned>(j));
            filled += take;
            left -= static_cast<uint32_t>(take);
            if (filled == chunk.size())
                e = flush();
        }
    }
    if (e == gpuSuccess)
        e = flush();
    if (e == gpuSuccess)
        e = gpuMemset(counts.get(), 0, n * sizeof(unsigned));
    if (e != gpuSuccess) {
        CheckGpuCall("Apply_Dose_Noise", "gpuMemcpy", e);
        ReportNoiseFailure(e);
        return false;
    }
    const double scale = static_cast<double>(T - 1) / 4294967295.0;
    if (!Launch_Cuda_Add_Noise_to_Img_2(counts.get(), table.get(), static_cast<int>(N), scale,
                                        static_cast<unsigned>(T), DoseNoiseSeed())) {
        ReportGpuFailure(gpuErrorLaunchFailure);
        return false;
    }
    std::vector<uint32_t> result(n);
    e = counts.Download(result.data(), n);
    if (e != gpuSuccess) {
        CheckGpuCall("Apply_Dose_Noise", "gpuMemcpy", e);
        ReportGpuFailure(e);
        return false;
    }
    p.swap(result);
    return true;
}

// The noise over n values; the electrons are counted over `pixels` pixels
// seen at `mag` pixels per angstrom (the imaged area pixels / mag^2).
template <class V>
DoseNoiseOutcome NoiseOver(double dose, double pixels, double mag, double apertureIntensity, V* data, std::size_t n)
{
    DoseNoiseOutcome out;
    out.doseUsed = CapDose(dose, pixels, mag);
    out.electrons = DoseElectronCount(out.doseUsed, pixels, mag, apertureIntensity);
    if (!data || n == 0) {
        out.ok = n == 0;
        return out;
    }
    std::vector<uint32_t> p;
    try {
        p.resize(n);
    } catch (const std::bad_alloc&) {
        AfxMessageBox(kDoseNoiseMemoryMessage);
        return out;
    }
    uint64_t T = 0;
    for (std::size_t i = 0; i < n; ++i) {
        p[i] = Weight(data[i]);
        T += p[i];
    }
    out.totalWeight = T;
    if (out.electrons == 0 || T == 0) {
        // No electron lands anywhere: every value becomes 0.
        std::fill(data, data + n, V(0));
        out.ok = true;
        return out;
    }
    // The kernel indexes the table with 32 bits, and a table of more than
    // 2^32 entries (16 GiB) holds no device's memory.
    if (T > 4294967295ull || n > 4294967295ull) {
        AfxMessageBox(kDoseNoiseMemoryMessage);
        return out;
    }
    if (!DrawElectrons(p, T, out.electrons))
        return out;
    out.maxCount = *std::max_element(p.begin(), p.end());
    if (out.maxCount == 0)
        std::fill(data, data + n, V(0));
    else
        for (std::size_t i = 0; i < n; ++i)
            Rescale(data[i], p[i], out.maxCount);
    out.ok = true;
    return out;
}

} // namespace

double CapDose(double dose, double pixels, double mag)
{
    if (pixels > 0.0 && mag > 0.0 && dose * pixels / (mag * mag) > kDoseElectronCap)
        return mag * mag * kDoseElectronCap / pixels;
    return dose;
}

double Limit_Dose(double dose, int width, int height, double mag)
{
    return std::trunc(CapDose(dose, static_cast<double>(width) * static_cast<double>(height), mag));
}

uint64_t DoseElectronCount(double dose, double pixels, double mag, double apertureIntensity)
{
    const double N = dose * pixels / (mag * mag) * apertureIntensity;
    if (!(N >= 1.0) || !std::isfinite(N))
        return 0;
    return static_cast<uint64_t>(std::min(N, kDoseElectronCap));
}

DoseNoiseOutcome Apply_Dose_Noise(double dose, double mag, double apertureIntensity, uint8_t* data, std::size_t n)
{
    return NoiseOver(dose, static_cast<double>(n), mag, apertureIntensity, data, n);
}

DoseNoiseOutcome Apply_Dose_Noise(double dose, double mag, double apertureIntensity, uint16_t* data, std::size_t n)
{
    return NoiseOver(dose, static_cast<double>(n), mag, apertureIntensity, data, n);
}

DoseNoiseOutcome Apply_Dose_Noise(double dose, double mag, double apertureIntensity, float* data, std::size_t n)
{
    return NoiseOver(dose, static_cast<double>(n), mag, apertureIntensity, data, n);
}

double ImageGridArea(const ImageWindowState& img)
{
    const ImageOptics& o = img.optics;
    const double reciprocal = o.aStar * o.bStar * o.sinGammaStar;
    return reciprocal > 0.0 && std::isfinite(reciprocal) ? 1.0 / reciprocal : 0.0;
}

DoseNoiseOutcome Apply_Dose_Noise(ImageWindowState& img, double dose)
{
    const std::size_t n = static_cast<std::size_t>(std::max(img.nx, 0)) * static_cast<std::size_t>(std::max(img.ny, 0));
    if (img.waveRe.size() < n)
        return {};
    // The grid is one repeat of the image: its electrons are the dose times
    // its area (counted as that many pixels of one square angstrom), so
    // every square angstrom receives the dose whatever the cell's size.
    const DoseNoiseOutcome out = NoiseOver(dose, ImageGridArea(img), 1.0,
                                           static_cast<double>(img.beams.zeroBeamIntensity), img.waveRe.data(), n);
    if (out.ok) {
        DoseApplied(img.optics.tem) = out.doseUsed;
        Find_Max_Intensity(img);
    }
    return out;
}
