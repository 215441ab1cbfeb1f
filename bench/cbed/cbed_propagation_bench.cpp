// The slice loop of the CBED and STEM runs on the host backend: a wave of
// 256 x 256 through 20 stored phase-object slices (transmit, forward FFT,
// propagate, inverse FFT per slice), beside a forward plus inverse FFT pair
// of the same size in the same run.
//
//   cbed_propagation_bench [--benchmark_filter=...]
//
// Argument: the host threads (4 here, so the machine stays shared).
// Counters: the median time per slice of the stored CBED propagation (final
// pattern only: one copy of the wave to the host per run) and of one STEM
// probe (detector sum over an annulus and thermal-diffuse sum per slice), the
// median of one FFT pair, and the ratios per slice / FFT pair.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "bench/support/bench_support.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/imaging/stem_accumulation.h"
#include "havrel/probe/stem_slice_propagation.h"

namespace {

using orvane_bench::Clock;
using orvane_bench::Median;
using orvane_bench::Ms;
constexpr int kGrid = 256;
constexpr int kSlices = 20;

void BM_SliceLoop(benchmark::State& state)
{
    GpuDeviceTable table;
    orvane_bench::UseOneHostDevice(table, static_cast<int>(state.range(0)));
    if (!Init_Gpu_Fft_Plans(kGrid, kGrid, table)) {
        state.SkipWithError("FFT plan");
        return;
    }
    table.SelectCudaDevice();
    const std::size_t N = static_cast<std::size_t>(kGrid) * kGrid, S = kSlices;
    std::vector<float> tRe(S * N), tIm(S * N), w(S * N, 0.01f), pRe(N), pIm(N), wave(N, 1.0f / kGrid);
    for (std::size_t i = 0; i < S * N; ++i) {
        const float phase = 0.5f * std::sin(0.001f * static_cast<float>(i));
        tRe[i] = std::cos(phase);
        tIm[i] = -std::sin(phase);
    }
    for (std::size_t i = 0; i < N; ++i) {
        pRe[i] = std::cos(1e-4f * static_cast<float>(i % kGrid));
        pIm[i] = std::sin(1e-4f * static_cast<float>(i % kGrid));
    }
    DeviceArray<float> dRe(S * N), dIm(S * N), dW(S * N), prRe(N), prIm(N), wRe(N), wIm(N), tds(1), tdsS(S),
        adf(S), scratch(N / 256 + 1);
    dRe.Upload(tRe.data(), S * N);
    dIm.Upload(tIm.data(), S * N);
    dW.Upload(w.data(), S * N);
    prRe.Upload(pRe.data(), N);
    prIm.Upload(pIm.data(), N);
    DiffractionRecord d;
    d.nx = d.ny = kGrid;
    d.AllocWaveArrays();
    d.AllocAccumB(kSlices);
    d.axisX.step = d.axisY.step = 1.0 / 50.0;
    DeviceArray<int> det;
    Upload_Detector_Mask(d, {60.0f, 200.0f, 0.0, 0.0}, 0.025, det);
    const GpuFftPlan plan = table.fftPlans[0];
    SliceWave sw{wRe.get(), wIm.get(), prRe.get(), prIm.get(), kGrid, plan, false};
    StemProbeBuffers b{tds.get(), tdsS.get(), adf.get(), dW.get(), dRe.get(), dIm.get(), scratch.get(), det.get(),
                       d.detectorPixelCount};
    auto reset = [&] {
        wRe.Upload(wave.data(), N);
        wIm.Upload(wave.data(), N);
    };
    std::vector<double> fft, cbed, stem;
    for (auto _ : state) {
        reset();
        auto a = Clock::now();
        Gpu_Fft_2D_Forward(wRe.get(), wIm.get(), kGrid, kGrid, plan);
        Gpu_Fft_2D_Inverse(wRe.get(), wIm.get(), kGrid, kGrid, plan);
        gpuDeviceSynchronize();
        fft.push_back(Ms(a, Clock::now()));
        reset();
        a = Clock::now();
        if (!PropagateCbdSlices(d, sw, dRe.get(), dIm.get(), kSlices, 1.0, 0, {})) {
            state.SkipWithError("CBED propagation failed");
            break;
        }
        gpuDeviceSynchronize();
        cbed.push_back(Ms(a, Clock::now()) / kSlices);
        reset();
        a = Clock::now();
        if (!PropagateStemProbeOnDevice(sw, b, {0, 1, 7.3e-4, 0}, 1.0, kSlices)) {
            state.SkipWithError("STEM propagation failed");
            break;
        }
        gpuDeviceSynchronize();
        stem.push_back(Ms(a, Clock::now()) / kSlices);
    }
    const double f = Median(fft), c = Median(cbed), s = Median(stem);
    state.counters["threads"] = gpuhost::HostThreads();
    state.counters["fft_pair_ms"] = f;
    state.counters["cbed_slice_ms"] = c;
    state.counters["stem_slice_ms"] = s;
    state.counters["cbed_per_fft_pair"] = f > 0.0 ? c / f : 0.0;
    state.counters["stem_per_fft_pair"] = f > 0.0 ? s / f : 0.0;
    ReleaseGpuDeviceTable(table);
    gpuhost::SetHostThreads(0);
}

} // namespace

BENCHMARK(BM_SliceLoop)->Arg(4)->Iterations(9)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
