// Cluster Image Calc of the anchor specimen (bench/cluster/srtio3_anchor.h:
// SrTiO3 [001], 8 x 8 x 10 cells, 3200 atoms, 1024 x 1024, slices of
// 1.9525 A, 300 kV, the anchor's Debye-Waller factors and the program's
// default scattering factors, Weickenmeier-Kohl, as the anchor's species
// carry them) on the host backend with one block thread and with one
// per hardware thread, beside a 2-D FFT of the same size in the same run.
//
//   cluster_image_calc_bench [--benchmark_filter=...]
//
// Argument: the host threads (0 = all cores). Counters (medians, ms): the
// exit wave (model copy, sort, slice potentials, slice loop, downloads), the
// image from the exit wave (beam selection and the TCC image, partial
// coherence, with the program's default aperture and Cs), one 1024 x 1024
// inverse FFT, and the two ratios to the FFT; exit_wave_pairs and
// image_pairs give them in forward plus inverse FFT pairs of the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "bench/cluster/srtio3_anchor.h"
#include "bench/support/anchor_app.h"
#include "bench/support/bench_support.h"
#include "havrel/core/havrel_app.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/imaging/cluster_image_calc.h"

namespace {

using orvane_bench::Clock;
using orvane_bench::Median;
using orvane_bench::FftMedianMs;
using orvane_bench::FftPairMedianMs;
using orvane_bench::Ms;

void BM_AnchorClusterImageCalc(benchmark::State& state)
{
    gpuhost::SetDeviceCount(1);
    gpuhost::SetHostThreads(static_cast<int>(state.range(0)));
    CHavrelApp app;
    BuildGpuDeviceTable(app, 1);
    SetHavrelApp(&app);
    // The program's defaults (aperture, Cs, Cc, convergence, energy spread).
    double ux = 0.0, uy = 0.0;
    app.LoadProfileSettings(ux, uy);
    const orvane_bench::AnchorSpecimen s = orvane_bench::MakeSrTiO3Anchor();
    orvane_bench::InstallAnchor(app, s);
    if (!Init_Gpu_Fft_Plans(s.nx, s.ny, app)) {
        state.SkipWithError("FFT plan");
        return;
    }
    const double fftMs = FftMedianMs(app, s.nx, 9);
    const double pairMs = FftPairMedianMs(app, s.nx, 9);
    ClusterImageCalcValues v;
    v.sliceThickness = s.dz;
    ClusterRunContext ctx;
    ctx.freeSlot = [] { return 0; };
    ctx.formImage = false;
    std::vector<double> wave, image;
    int slices = 0, beams = 0;
    for (auto _ : state) {
        ClusterImageRecords r;
        auto a = Clock::now();
        if (CalcClusterImages(app, v, ctx, r) != ClusterImageStatus::Ok) {
            state.SkipWithError("run failed");
            break;
        }
        wave.push_back(Ms(a, Clock::now()));
        slices = r.slicesPropagated;
        a = Clock::now();
        r.image = FormFirstImage(r.diffraction, r.imaging, app, ImagingAppInputs::FromSettings(app), app);
        image.push_back(Ms(a, Clock::now()));
        beams = r.imaging.beams.count;
        if (!r.image.imageValid) {
            state.SkipWithError("image failed");
            break;
        }
    }
    const double w = Median(wave), im = Median(image);
    state.counters["exit_wave_ms"] = w;
    state.counters["image_ms"] = im;
    state.counters["fft1024_ms"] = fftMs;
    state.counters["exit_wave_per_fft"] = fftMs > 0 ? w / fftMs : 0.0;
    state.counters["image_per_fft"] = fftMs > 0 ? im / fftMs : 0.0;
    state.counters["fft_pair_ms"] = pairMs;
    state.counters["exit_wave_pairs"] = pairMs > 0 ? w / pairMs : 0.0;
    state.counters["image_pairs"] = pairMs > 0 ? im / pairMs : 0.0;
    state.counters["slices"] = slices;
    state.counters["beams"] = beams;
    SetHavrelApp(nullptr);
    ReleaseGpuDeviceTable(app);
    gpuhost::SetHostThreads(0);
}

} // namespace

BENCHMARK(BM_AnchorClusterImageCalc)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnchorClusterImageCalc)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
