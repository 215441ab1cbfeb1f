/*
 * Forms an image window's spectrum from its beam list and turns it into intensity. The beam list
 * is filled from a diffraction wave by Copy_Beams_To_Image and optionally rephased by
 * Apply_Phase_Plate. It is then imaged either on the CPU (Calc_Image_Cpu, then Wave_To_Intensity)
 * or on the device as a TCC pair sum (Calc_Image_Tcc_Gpu, then Transform_Wave). Every formation
 * routine first zeros the window's spectrum with ClearWave, so a failed or stopped run leaves
 * zeros and zero counters. GpuChain threads the first device error through each chain of
 * allocations, copies and launches.
 */
#include "havrel/imaging/image_formation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <memory>

#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/kernel_launch.h"
#include "havrel/gpu/tcc_wrappers.h"
#include "havrel/imaging/coherence_envelopes.h"

namespace {

// Storage index of a signed grid index on an axis of n points.
std::size_t Wrap(int i, int n) { return static_cast<std::size_t>(((i % n) + n) % n); }

// Row-major index: the row is the wrapped k and the column the wrapped h, e.g. h = -1, k = 2 on 8
// x 4 gives 2*8 + 7 = 23. Wrap needs n > 0, and it adds n because C++ % keeps the sign of a
// negative i.
std::size_t Position(int h, int k, int nx, int ny) { return Wrap(k, ny) * static_cast<std::size_t>(nx) + Wrap(h, nx); }

// A negative dimension counts as 0, so the spectrum then has no elements.
std::size_t GridSize(int nx, int ny) { return static_cast<std::size_t>(std::max(nx, 0)) * std::max(ny, 0); }

// Resizes both arrays to nx*ny and zeros them, so a later early return never leaves a stale
// spectrum or stale counts.
void ClearWave(ImageWindowState& img)
{
    const std::size_t n = GridSize(img.nx, img.ny);
    img.waveRe.assign(n, 0.0f);
    img.waveIm.assign(n, 0.0f);
    img.imagedBeams = 0;
    img.tccPairs = 0;
}

// The pairs a <= b of nb beams: what a TCC sum goes over.
long long TccPairCount(int nb) { return nb > 0 ? static_cast<long long>(nb) * (nb + 1) / 2 : 0; }

// The first failure of a chain of GPU calls.
struct GpuChain {
    // Label passed to CheckGpuCall for each reported failure.
    const char* where;
    gpuError_t error = gpuSuccess;
    // Once an error is held, later calls are skipped and return false, so && chains stop at the
    // first failure and error keeps that first code.
    bool Call(const char* call, gpuError_t e)
    {
        if (error != gpuSuccess)
            return false;
        if (!CheckGpuCall(where, call, e)) {
            error = e;
            return false;
        }
        return true;
    }
    // A launcher that returns false is recorded as gpuErrorLaunchFailure, so the synchronize and
    // copies chained after it are skipped.
    bool Launch(bool launched)
    {
        if (error != gpuSuccess)
            return false;
        if (!launched)
            error = gpuErrorLaunchFailure;
        return launched;
    }
    bool ok() const { return error == gpuSuccess; }
};

// Allocates at least one element so that an empty list still gets an allocation, then copies count
// elements.
template <class T>
bool Upload(GpuChain& chain, DeviceArray<T>& d, const T* host, std::size_t count)
{
    return chain.Call("gpuMalloc", d.Allocate(std::max<std::size_t>(count, 1))) &&
           chain.Call("gpuMemcpy", d.Upload(host, count));
}

// Writes the chain's error only when the caller gave a pointer, and returns whether every call
// succeeded.
bool Finish(GpuChain& chain, gpuError_t* error)
{
    if (error)
        *error = chain.error;
    return chain.ok();
}

} // namespace

void ImageWindowState::AllocateWave() { ClearWave(*this); }

// A negative count is taken as 0; the beam vectors must hold at least count entries, and each
// position is wrapped on the input's nx x ny grid.
void Copy_Beams_To_Image(const DiffractionWaveInput& in, const ApertureBeams& beams, ImageBeams& out)
{
    const int n = std::max(beams.count, 0);
    const std::size_t count = static_cast<std::size_t>(n);
    out.h.assign(beams.h.begin(), beams.h.begin() + n);
    out.k.assign(beams.k.begin(), beams.k.begin() + n);
    out.g2.assign(beams.g2.begin(), beams.g2.begin() + n);
    out.re.assign(count, 0.0f);
    out.im.assign(count, 0.0f);
    out.count = n;
    out.zeroBeamIntensity = static_cast<float>(beams.apertureIntensity);
    for (std::size_t b = 0; b < count; ++b) {
        const std::size_t p = Position(out.h[b], out.k[b], in.nx, in.ny);
        out.re[b] = in.waveRe[p];
        out.im[b] = in.waveIm[p];
    }
}

// The amplitude is always reread from the diffraction wave rather than from beams.re, so applying
// the plate twice does not compound the phase. The inner test comes first, so a beam inside r gets
// only the inner phase. For example, f = 1 makes the fringe factor exp(0) and leaves fringe beams
// unchanged, while f = 0 gives them the full inner phase.
void Apply_Phase_Plate(const DiffractionWaveInput& in, const ImageOptics& optics, ImageBeams& beams, double P,
                       double r, double w, double f)
{
    const double l = optics.tem.wavelength;
    const double inner = 1e-6 * r * r / (l * l);
    const double outer = 1e-6 * (r + w) * (r + w) / (l * l);
    const std::complex<double> inside = std::polar(1.0, kOpticsPi * P);
    const std::complex<double> fringe = std::polar(1.0, kOpticsPi * P * std::fabs(1.0 - f));
    for (std::size_t b = 0; b < static_cast<std::size_t>(beams.count); ++b) {
        const std::size_t p = Position(beams.h[b], beams.k[b], in.nx, in.ny);
        std::complex<double> A(in.waveRe[p], in.waveIm[p]);
        const double G = beams.g2[b];
        if (G <= inner)
            A *= inside;
        else if (G <= outer)
            A *= fringe;
        beams.re[b] = static_cast<float>(A.real());
        beams.im[b] = static_cast<float>(A.imag());
    }
}

// Beams are written at their positions on the window's own grid, and every other element stays
// zero from ClearWave. The order check comes after ClearWave, so an invalid order leaves an
// all-zero spectrum.
void Calc_Image_Cpu(ImageWindowState& img)
{
    ClearWave(img);
    Set_Aberration_Flags(img.optics);
    if (img.optics.abOrder < 0 || img.optics.abOrder > 6) {
        AfxMessageBox(kAberrationOrderMessage);
        return;
    }
    const ImageBeams& bm = img.beams;
    for (std::size_t b = 0; b < static_cast<std::size_t>(bm.count); ++b) {
        // Order 0 takes the plain transfer factor; any other order takes the aberrated one.
        const std::array<double, 2> t = img.optics.abOrder == 0
                                             ? Calc_Transfer_Factor(img.optics, bm.h[b], bm.k[b], bm.g2[b])
                                             : Calc_Transfer_Factor_Aberrated(img.optics, bm.h[b], bm.k[b], bm.g2[b]);
        const std::size_t p = Position(bm.h[b], bm.k[b], img.nx, img.ny);
        const double re = bm.re[b], im = bm.im[b];
        // Complex product (re + i im)(t0 + i t1).
        img.waveRe[p] = static_cast<float>(re * t[0] - im * t[1]);
        img.waveIm[p] = static_cast<float>(re * t[1] + im * t[0]);
    }
    img.imagedBeams = std::max(bm.count, 0);
}

// Needs waveRe and waveIm of nx*ny elements. On success waveRe holds re^2 + im^2 of the
// transformed wave, while waveIm keeps the transformed imaginary part.
bool Wave_To_Intensity(ImageWindowState& img, GpuDeviceTable& table)
{
    if (!Fft_2D_Float(table, img.waveRe.data(), img.waveIm.data(), img.nx, img.ny, 0))
        return false;
    for (std::size_t i = 0; i < img.waveRe.size(); ++i)
        img.waveRe[i] = img.waveRe[i] * img.waveRe[i] + img.waveIm[i] * img.waveIm[i];
    return true;
}

bool Transform_Wave(ImageWindowState& img, GpuDeviceTable& table)
{
    return Fft_2D_Float(table, img.waveRe.data(), img.waveIm.data(), img.nx, img.ny, 0);
}

// Device buffers are local to the nb > 0 block; with no beams nothing is launched and only element
// 0 is set.
bool Calc_Image_Tcc_Gpu(ImageWindowState& img, gpuError_t* error, RunControl* control)
{
    RunStopSeen run(control);
    ClearWave(img);
    ImageOptics& o = img.optics;
    Set_Aberration_Flags(o);
    const ImageBeams& bm = img.beams;
    const int nb = bm.count;
    const std::size_t cells = GridSize(img.nx, img.ny);
    GpuChain chain{"Calc_Image_Tcc_Gpu"};
    if (nb > 0) {
        const std::size_t n = static_cast<std::size_t>(nb);
        DeviceArray<float> outRe, outIm, re, im, g2;
        DeviceArray<int> h, k;
        // The outputs are zeroed before the launch so that the pair sums start from zero.
        if (chain.Call("gpuMalloc", outRe.Allocate(cells)) && chain.Call("gpuMalloc", outIm.Allocate(cells)) &&
            chain.Call("gpuMemset", gpuMemset(outRe.get(), 0, cells * sizeof(float))) &&
            chain.Call("gpuMemset", gpuMemset(outIm.get(), 0, cells * sizeof(float))) &&
            Upload(chain, re, bm.re.data(), n) && Upload(chain, im, bm.im.data(), n) &&
            Upload(chain, g2, bm.g2.data(), n) && Upload(chain, h, bm.h.data(), n) &&
            Upload(chain, k, bm.k.data(), n)) {
            const float tx = static_cast<float>(-o.aberr.tilt / o.constants.lambda);
            const float taz = static_cast<float>(o.aberr.tiltAz);
            const std::array<float, 7>& m = o.recipMetric;
            bool launched = false;
            if (o.abOrder != 0) {
                std::array<float, kGpuCoefCount> lens = o.gpuCoef;
                std::array<int, kTccSwitches> switches{};
                std::copy(o.abFlags.begin(), o.abFlags.end(), switches.begin());
                // Slot 10 of the switches carries the aberration order after the copied flags, so
                // abFlags must fit in kTccSwitches.
                switches[10] = o.abOrder;
                launched = Launch_Cuda_TCC_Imaging_p_ab(outRe.get(), outIm.get(), re.get(), im.get(), g2.get(), m[0],
                                                        m[1], m[2], m[5], m[6], h.get(), k.get(), nb, img.nx, img.ny,
                                                        lens.data(), switches.data(), tx, taz, &run);
            } else {
                const std::array<double, ImagingConstants::kDoubles> c = o.constants.ToDoubleArray();
                // The beam azimuth the kernels form is atan2(h Ay + k By, h Ax):
                // Ay = a* cos gamma*, By = b*, Ax = a* sin gamma*.
                launched = Launch_Cuda_TCC_Imaging_p(outRe.get(), outIm.get(), re.get(), im.get(), g2.get(), m[0],
                                                     m[1], m[2], m[5], m[6], static_cast<float>(o.bStar), m[6],
                                                     h.get(), k.get(), nb, img.nx, img.ny, c.data(), tx, taz, &run);
            }
            // The stop is checked before the launch result is recorded, so a stop returns false
            // with gpuSuccess rather than being reported as a device failure.
            if (run.Stopped()) {
                ClearWave(img);
                if (error)
                    *error = gpuSuccess;
                return false;
            }
            // The launch result is not in the && chain; a failed launch sets the chain's error, so
            // the synchronize and downloads that follow are skipped.
            chain.Launch(launched);
            chain.Call("gpuDeviceSynchronize", gpuDeviceSynchronize()) &&
                chain.Call("gpuMemcpy", outRe.Download(img.waveRe.data(), cells)) &&
                chain.Call("gpuMemcpy", outIm.Download(img.waveIm.data(), cells));
        }
    }
    // Any failure zeros the spectrum again, because the downloads may have written part of it.
    if (!chain.ok()) {
        ClearWave(img);
        return Finish(chain, error);
    }
    if (cells > 0)
        img.waveRe[0] = bm.zeroBeamIntensity;
    img.imagedBeams = std::max(nb, 0);
    // For example, 3 beams give 6 pairs: 3 diagonal and 3 off-diagonal.
    img.tccPairs = TccPairCount(nb);
    return Finish(chain, error);
}

void Find_Max_Intensity(ImageWindowState& img)
{
    double m = 0.0;
    for (float v : img.waveRe)
        m = std::max(m, static_cast<double>(v));
    img.maxIntensity = m;
}

// Uses only the plain transfer factor, whatever the aberration order. Amplitudes are read straight
// from the input wave at each beam's position rather than from the image beam list.
void Calc_Image_Coherent(const DiffractionWaveInput& in, ApertureBeams& beams, ImageWindowState& img)
{
    ClearWave(img);
    for (std::size_t b = 0; b < static_cast<std::size_t>(beams.count); ++b) {
        const std::array<double, 2> t = Calc_Transfer_Factor(img.optics, beams.h[b], beams.k[b], beams.g2[b]);
        const std::size_t p = Position(beams.h[b], beams.k[b], in.nx, in.ny);
        const double re = in.waveRe[p], im = in.waveIm[p];
        img.waveRe[p] = static_cast<float>(re * t[0] - im * t[1]);
        img.waveIm[p] = static_cast<float>(re * t[1] + im * t[0]);
    }
    img.imagedBeams = std::max(beams.count, 0);
    beams.Release();
}

// Uploads the whole input wave as the amplitudes (cells elements), together with only the beams'
// g2, h and k.
bool Calc_Image_Tcc_Gpu(const DiffractionWaveInput& in, ApertureBeams& beams, ImageWindowState& img,
                        gpuError_t* error)
{
    ClearWave(img);
    const int nb = beams.count;
    const std::size_t cells = GridSize(in.nx, in.ny);
    GpuChain chain{"Calc_Image_Tcc_Gpu (series)"};
    if (nb > 0) {
        const std::size_t n = static_cast<std::size_t>(nb);
        DeviceArray<float> outRe, outIm, re, im, g2;
        DeviceArray<int> h, k;
        if (chain.Call("gpuMalloc", outRe.Allocate(cells)) && chain.Call("gpuMalloc", outIm.Allocate(cells)) &&
            chain.Call("gpuMemset", gpuMemset(outRe.get(), 0, cells * sizeof(float))) &&
            chain.Call("gpuMemset", gpuMemset(outIm.get(), 0, cells * sizeof(float))) &&
            Upload(chain, re, in.waveRe, cells) && Upload(chain, im, in.waveIm, cells) &&
            Upload(chain, g2, beams.g2.data(), n) && Upload(chain, h, beams.h.data(), n) &&
            Upload(chain, k, beams.k.data(), n)) {
            const std::array<double, ImagingConstants::kDoubles> c = img.optics.constants.ToDoubleArray();
            const std::array<float, 7>& m = img.optics.recipMetric;
            chain.Launch(Launch_Cuda_TCC_Imaging(outRe.get(), outIm.get(), re.get(), im.get(), g2.get(), m[0], m[1],
                                                 m[2], h.get(), k.get(), nb, in.nx, in.ny, c.data()));
            chain.Call("gpuDeviceSynchronize", gpuDeviceSynchronize()) &&
                chain.Call("gpuMemcpy", outRe.Download(img.waveRe.data(), cells)) &&
                chain.Call("gpuMemcpy", outIm.Download(img.waveIm.data(), cells));
        }
    }
    // The beam list is released before the error check, so it goes whether or not the device calls
    // succeeded.
    beams.Release();
    if (!chain.ok()) {
        ClearWave(img);
        return Finish(chain, error);
    }
    if (cells > 0)
        img.waveRe[0] = static_cast<float>(beams.apertureIntensity);
    img.imagedBeams = std::max(nb, 0);
    img.tccPairs = TccPairCount(nb);
    return Finish(chain, error);
}
