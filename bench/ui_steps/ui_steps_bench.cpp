// The steps that a window runs outside a run of its own, each at the
// largest input the program accepts (or the largest this machine holds), to
// see which take more than half a second:
// - BM_WaveImage: an Image Control apply on the |Wave|2 road at the
//   largest grid (2048 x 2048), every beam of the aperture disc up to the
//   grid's limit: spectrum, transform, intensity, display;
// - BM_DoseNoise: "take effect" dose noise on the largest display (4096 x
//   4096 bytes) at the capped electron count;
// - BM_CtfMap: the CTF's 2-D map at its largest square (512);
// - BM_Sampling: "Sampling" at its largest N (1024) from a large import;
// - BM_Rotate: "Rotate Image" of an imported picture of side n;
// - BM_Transform: the FT of an image of side n (a power of two: the FFT;
//   otherwise the general-size transform).
//
//   ui_steps_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "havrel/core/dib.h"
#include "havrel/gpu/runtime/gpu_device_table.h"
#include "havrel/gpu/runtime/gpu_runtime.h"
#include "havrel/imageproc/ft_data.h"
#include "havrel/imageproc/imp_analysis.h"
#include "havrel/imaging/ctf_display.h"
#include "havrel/imaging/dose_noise.h"
#include "havrel/imaging/image_control.h"
#include "havrel/imaging/image_formation.h"
#include "havrel/imaging/image_slots.h"

namespace {

struct Setup {
    Setup()
    {
        gpuhost::SetDeviceCount(1);
        gpuhost::SetHostThreads(0);
        BuildGpuDeviceTable(table, 1);
    }
    ~Setup() { ReleaseGpuDeviceTable(table); }
    GpuDeviceTable table;
};

void BM_WaveImage(benchmark::State& state)
{
    Setup setup;
    const int n = 2048;
    const double step = 1.0 / 400.0;
    ImageWindowState img;
    img.nx = img.ny = n;
    img.dispSize = 1024;
    ImageOptics& o = img.optics;
    o.tem.accVoltage = 200000.0;
    o.tem.wavelength = 0.0250793;
    o.tem.cs = 1e7;
    o.tem.defocus = -600.0;
    o.constants.voltage = o.tem.accVoltage;
    o.constants.lambda = o.tem.wavelength;
    o.constants.chromaticFactor = ChromaticFactor(o.tem.accVoltage);
    o.aStar = o.bStar = step;
    o.cosGammaStar = 0.0;
    o.sinGammaStar = 1.0;
    Load_Imaging_Conditions(o, ImageControlValues{});
    Prepare_Imaging_Constants(o);
    ImageBeams& b = img.beams;
    const int r = n / 2 - 1;
    for (int k = -r; k <= r; ++k)
        for (int h = -r; h <= r; ++h) {
            if (h * h + k * k > r * r)
                continue;
            b.h.push_back(h);
            b.k.push_back(k);
            b.g2.push_back(static_cast<float>(step * step * (h * h + k * k)));
            b.re.push_back(0.001f);
            b.im.push_back(0.0f);
            ++b.count;
        }
    img.AllocateWave();
    for (auto _ : state) {
        if (!Form_Image_Wave(img, true, setup.table)) {
            state.SkipWithError("image");
            return;
        }
        RenderImageWindow(img);
    }
    state.counters["beams"] = b.count;
}

void BM_DoseNoise(benchmark::State& state)
{
    const std::size_t side = 4096, count = side * side;
    std::vector<uint8_t> display(count);
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < count; ++i)
            display[i] = static_cast<uint8_t>(i * 7 % 251);
        state.ResumeTiming();
        const DoseNoiseOutcome out = Apply_Dose_Noise(1e9, 1.0, 1.0, display.data(), count);
        state.counters["electrons"] = static_cast<double>(out.electrons);
    }
}

void BM_CtfMap(benchmark::State& state)
{
    // 200 kV, Cs 1 mm, df -600 A, 0.1 mrad, Cc 1.3 mm, 0.3 eV.
    CtfValues v{};
    v.aberr.df = -600.0;
    v.aberr.Cs = 1e7;
    v.aberr.Cc = 1.3e7;
    ImagingConstants& c = v.imaging;
    c.lambda = 0.0250793;
    c.voltage = 200000.0;
    c.alpha = 1e-4;
    c.energySpread = 0.3 * 1.41421356 / 2.35;
    c.chromaticFactor = ChromaticFactor(c.voltage);
    CalcCtfCoefficients(v.aberr, c);
    v.aperture = 1.0;
    const CtfMapGeometry g = MapGeometry(640, 640, 1.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(CtfMapLevels(v, 1, g));
    state.counters["side"] = g.side;
}

CDIB Picture(int n)
{
    CDIB dib;
    dib.Create(n, n);
    return dib;
}

void BM_Sampling(benchmark::State& state)
{
    const CDIB source = Picture(8192);
    SamplingState s;
    s.srcWidth = s.srcHeight = 8192;
    s.size = 1024;
    s.mag = 0.125;  // the region: all 8192 source pixels
    CDIB target;
    for (auto _ : state)
        Sample_Image(source, s, target);
}

void BM_Rotate(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const CDIB source = Picture(n);
    std::vector<uint8_t> target(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    for (auto _ : state)
        Rotate_Image(source, target.data(), 17.0, n, n, 0.0);
}

void BM_Transform(benchmark::State& state)
{
    Setup setup;
    const int n = static_cast<int>(state.range(0));
    FtData d;
    d.Alloc(n, n);
    for (std::size_t i = 0; i < d.re.size(); i += 13)
        d.re[i] = 1.0;
    const bool fft = IsFftSize(n, n);
    for (auto _ : state)
        if (!TransformFtData(setup.table, d, 1, fft)) {
            state.SkipWithError("transform");
            return;
        }
}

} // namespace

BENCHMARK(BM_WaveImage)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DoseNoise)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CtfMap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sampling)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotate)->Arg(4096)->Arg(16384)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Transform)->Arg(1000)->Arg(1024)->Arg(2048)->Arg(4000)->Arg(8192)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
