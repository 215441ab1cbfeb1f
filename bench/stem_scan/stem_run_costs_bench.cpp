// The costs of a STEM run on the anchor specimen (SrTiO3 [001], 8 x 8 x 10
// cells, 1024 x 1024, 20 slices of 1.9525 A, 300 kV, 20 mrad, ADF 60-150
// mrad) on the host backend, as ratios to the 1024^2 forward plus inverse
// FFT pair measured in the same run (five pairs before and five after each
// run):
//   build_pairs   the 20 slices (maps, atom sums, transforms, gratings)
//   fixed_pairs   everything before the first point (the slices included):
//                 run time less the scan time
//   point_pairs   a scan point (scan time over points and passes)
//
//   stem_run_costs_bench [--benchmark_repetitions=5]
//
// Arguments: run kind (0 plain, 1 chromatic with 3 focal steps, 2 frozen
// phonons with 2 configurations: no thermal-diffuse absorption), emulated
// devices (1, or 3 sharing the host's threads), scan points per side.
// The table after the runs gives the medians over the repetitions.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/cluster/srtio3_anchor.h"
#include "bench/common/median_table.h"
#include "bench/support/bench_support.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/probe/probe_optics.h"
#include "havrel/probe/stem_runs.h"

namespace {

using orvane_bench::Clock;
using orvane_bench::Median;
using orvane_bench::Ms;

std::string StrKey(int kind, int devices)
{
    static const char* const kinds[] = {"plain", "chromatic", "frozen phonon"};
    return std::string(kinds[kind]) + ", " + std::to_string(devices) + (devices > 1 ? " devices" : " device");
}

std::map<std::string, std::vector<double>>& Figures()
{
    static std::map<std::string, std::vector<double>> f;
    return f;
}

double FftPairMs(GpuDeviceTable& table, int n)
{
    const std::size_t N = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    table.SelectCudaDevice();
    const std::vector<float> h = orvane_bench::ReferenceFftValues(N);
    DeviceArray<float> re(N), im(N);
    re.Upload(h.data(), N);
    im.Upload(h.data(), N);
    const GpuFftPlan plan = table.fftPlans[0];
    std::vector<double> t;
    for (int k = 0; k < 5; ++k) {
        const auto a = Clock::now();
        Gpu_Fft_2D_Forward(re.get(), im.get(), n, n, plan);
        Gpu_Fft_2D_Inverse(re.get(), im.get(), n, n, plan);
        gpuDeviceSynchronize();
        t.push_back(Ms(a, Clock::now()));
    }
    return Median(t);
}

void BM_AnchorStemRunCosts(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const int devices = static_cast<int>(state.range(1));
    const int side = static_cast<int>(state.range(2));
    GpuDeviceTable table;
    gpuhost::SetDeviceCount(devices);
    gpuhost::SetHostThreads(0);
    BuildGpuDeviceTable(table, devices);
    table.multiGpu = devices > 1 ? 1 : 0;
    const orvane_bench::AnchorSpecimen anchor = orvane_bench::MakeSrTiO3Anchor();
    ElementLookup tables;
    StemRunSettings s;
    s.species = anchor.species;
    s.box = anchor.box;
    s.fileName = "SrTiO3 anchor";
    s.tables = &tables;
    s.sigma = 6.5262e-4;  // 300 kV
    s.sliceDz = static_cast<float>(anchor.dz);
    s.detInner = 60.0f;
    s.detOuter = 150.0f;
    s.reciprocalAp = 0;
    s.pointsX = s.pointsY = side;
    s.stepX = s.stepY = static_cast<float>(3.905 / side);
    s.originX = s.originY = 4 * 3.905;
    s.configurations = 2;
    ProbeParameters p;
    p.m_n = anchor.nx;
    p.m_voltage = 300000.0f;
    p.m_lambda = Calc_Electron_Wavelength(p);
    p.m_alpha = 20.0f;
    p.m_brightness = 7e8f;
    p.m_sourceFwhm = 0.5f;
    p.m_Cc = 1.2e7f;
    p.m_dE = 0.8f;
    p.m_ccSteps = 1;  // 2 x (steps + 1) = 4 passes
    Reduce_Aberration_Coefficients(p);
    Update_Aberration_Flags(p);
    const int n = anchor.nx;
    Init_Gpu_Fft_Plans(n, n, table);
    std::vector<double> pair, build, fixed, point;
    for (auto _ : state) {
        const double before = FftPairMs(table, n);
        StemRunResult r;
        const auto t0 = Clock::now();
        const int ok = kind == 0   ? Run_Cluster_STEM(s, p, table, r)
                       : kind == 1 ? Run_Cluster_STEM_Cc(s, p, table, r)
                                   : Run_Cluster_STEM_FrozenPhonon(s, p, table, r);
        const double total = Ms(t0, Clock::now());
        if (ok != 1) {
            state.SkipWithError("STEM run failed");
            break;
        }
        const double after = FftPairMs(table, n);
        const double pr = 0.5 * (before + after);
        pair.push_back(pr);
        // Frozen phonons build at every configuration: the build per configuration.
        const int builds = kind == 2 ? r.passes : 1;
        build.push_back(r.buildMs / builds / pr);
        fixed.push_back((total - r.scanMs - (r.buildMs - r.buildMs / builds)) / pr);
        point.push_back(r.scanMs / (side * side * r.passes) / pr);
    }
    const std::string key = StrKey(kind, devices);
    state.counters["fft_pair_ms"] = Median(pair);
    state.counters["build_pairs"] = Median(build);
    state.counters["fixed_pairs"] = Median(fixed);
    state.counters["point_pairs"] = Median(point);
    Figures()[key + " build"].push_back(Median(build));
    Figures()[key + " fixed"].push_back(Median(fixed));
    Figures()[key + " point"].push_back(Median(point));
    ReleaseGpuDeviceTable(table);
    gpuhost::SetDeviceCount(1);
}

} // namespace

BENCHMARK(BM_AnchorStemRunCosts)
    ->Args({0, 1, 4})
    ->Args({0, 3, 4})
    ->Args({1, 1, 2})
    ->Args({2, 1, 3})
    ->Args({2, 3, 3})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bench_support::MedianTable reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nIn 1024^2 FFT pairs (median over the repetitions):\n");
    for (const auto& [name, v] : Figures())
        std::printf("  %-28s %8.2f\n", name.c_str(), Median(v));
    return 0;
}
