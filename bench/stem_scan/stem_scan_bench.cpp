// The STEM image run on the anchor specimen (SrTiO3 [001] 8 x 8 x 10 cells,
// 1024 x 1024, 20 slices of 1.9525 A, 300 kV, 20 mrad, ADF 60-150 mrad) on
// the host backend, beside a forward plus inverse FFT pair of the same size
// in the same run.
//
//   stem_scan_bench [--benchmark_filter=...]
//
// Arguments: the scan points per side (the anchor scan is 20 x 20 over one
// cell; fewer points over the same cell keep the run short) and the host
// threads. Counters: seconds per scan point (the run without the slice
// build, divided by the points), the slice build (s, once per run: over
// 400 points it adds build_s / 400), the median FFT pair (ms; five pairs
// before the scan and five after), the ratio of a
// scan point to an FFT pair, and the process's peak resident memory (MB,
// getrusage) after the run.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/cluster/srtio3_anchor.h"
#include "havrel/core/app_settings.h"
#include "bench/support/bench_support.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/probe/probe_optics.h"
#include "havrel/probe/stem_runs.h"

namespace {

using orvane_bench::Clock;
using orvane_bench::Median;

double PeakResidentMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;  // kB on Linux
}

void BM_AnchorStemScan(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    GpuDeviceTable table;
    orvane_bench::UseOneHostDevice(table, static_cast<int>(state.range(1)));
    const orvane_bench::AnchorSpecimen anchor = orvane_bench::MakeSrTiO3Anchor();
    ElementLookup tables;
    StemRunSettings s;
    s.species = anchor.species;
    s.box = anchor.box;
    s.fileName = "SrTiO3 anchor";
    s.tables = &tables;
    s.sigma = 6.5262e-4;  // 300 kV
    s.scatteringFactors = AppSettings{}.scatteringFactors;  // the program's default, as the anchor's
    s.sliceDz = static_cast<float>(anchor.dz);
    s.detInner = 60.0f;
    s.detOuter = 150.0f;
    s.reciprocalAp = 0;
    s.pointsX = s.pointsY = side;
    s.stepX = s.stepY = static_cast<float>(3.905 / side);
    s.originX = s.originY = 4 * 3.905;  // one cell in the middle of the box
    ProbeParameters p;
    p.m_n = anchor.nx;
    p.m_voltage = 300000.0f;
    p.m_lambda = Calc_Electron_Wavelength(p);
    p.m_alpha = 20.0f;
    p.m_brightness = 7e8f;
    p.m_sourceFwhm = 0.5f;
    Reduce_Aberration_Coefficients(p);
    Update_Aberration_Flags(p);

    // The FFT pair of the same size.
    const int n = anchor.nx;
    const std::size_t N = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    Init_Gpu_Fft_Plans(n, n, table);
    table.SelectCudaDevice();
    // Pairs before and after the scan, so that a load that comes and goes
    // during the run weighs on both sides of the ratio.
    std::vector<double> fft;
    const std::vector<float> h = orvane_bench::ReferenceFftValues(N);
    const auto fftPairs = [&] {
        table.SelectCudaDevice();
        DeviceArray<float> fre(N), fim(N);  // freed again before the scan
        fre.Upload(h.data(), N);
        fim.Upload(h.data(), N);
        const GpuFftPlan plan = table.fftPlans[0];
        for (int k = 0; k < 5; ++k) {
            const auto t0 = Clock::now();
            Gpu_Fft_2D_Forward(fre.get(), fim.get(), n, n, plan);
            Gpu_Fft_2D_Inverse(fre.get(), fim.get(), n, n, plan);
            gpuDeviceSynchronize();
            fft.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    };
    fftPairs();
    std::vector<double> perPoint, build;
    for (auto _ : state) {
        StemRunResult r;
        const auto t0 = Clock::now();
        if (Run_Cluster_STEM(s, p, table, r) != 1) {
            state.SkipWithError("STEM run failed");
            break;
        }
        const double total = std::chrono::duration<double>(Clock::now() - t0).count();
        perPoint.push_back((total - r.buildMs / 1000.0) / (side * side));
        build.push_back(r.buildMs / 1000.0);
        benchmark::DoNotOptimize(r.record.stemImage1.data());
    }
    fftPairs();
    const double point = Median(perPoint), pair = Median(fft);
    state.counters["s_per_point"] = point;
    state.counters["build_s"] = Median(build);
    state.counters["fft_pair_ms"] = pair;
    state.counters["point_per_fft_pair"] = pair > 0.0 ? point * 1000.0 / pair : 0.0;
    state.counters["peak_rss_MB"] = PeakResidentMb();
    ReleaseGpuDeviceTable(table);
}

} // namespace

BENCHMARK(BM_AnchorStemScan)->Args({2, 8})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_AnchorStemScan)->Args({4, 8})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
