// The crystal slice loop of Diff(MSS) on the host backend against two FFTs
// of the same size measured in the same run.
//
//   crystal_loop_bench [--benchmark_repetitions=5]
//
// Cases (arguments: image edge n, host threads; 0 = every core):
//   CrystalLoop  RunCrystalSliceLoopGpu over 50 slices (uploads of t, P and
//                the wave, 50 x (forward FFT, x P, inverse FFT, x t), the last
//                forward FFT and the download)
//   FftPair      Gpu_Fft_2D_Forward + Gpu_Fft_2D_Inverse on device arrays
// After the runs a table gives the time per slice (the loop over 50) and its
// ratio to the FFT pair of the same size and thread count (the medians when
// repetitions are asked for).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/bench_support.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/gpu/runtime/gpu_device_table.h"
#include "havrel/multislice/crystal_multislice.h"

namespace {

constexpr int kSlices = 50;

std::vector<float> Random(std::size_t count, unsigned seed, float lo, float hi)
{
    std::vector<float> v(count);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(lo, hi);
    for (float& x : v)
        x = u(rng);
    return v;
}

void BM_CrystalLoop(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    GpuDeviceTable table;
    orvane_bench::UseOneHostDevice(table, static_cast<int>(state.range(1)));
    const std::size_t count = static_cast<std::size_t>(n) * n;
    // A unit-modulus grating and propagator.
    const std::vector<float> phaseT = Random(count, 1, -1.0f, 1.0f), phaseP = Random(count, 2, -3.0f, 3.0f);
    std::vector<float> tRe(count), tIm(count), pRe(count), pIm(count);
    for (std::size_t i = 0; i < count; ++i) {
        tRe[i] = std::cos(phaseT[i]);
        tIm[i] = -std::sin(phaseT[i]);
        pRe[i] = std::cos(phaseP[i]);
        pIm[i] = std::sin(phaseP[i]);
    }
    CrystalSliceLoop loop;
    loop.gratingRe = tRe.data();
    loop.gratingIm = tIm.data();
    loop.propRe = pRe.data();
    loop.propIm = pIm.data();
    loop.nx = loop.ny = n;
    loop.propagations = kSlices;
    std::vector<float> re(count), im(count);
    for (auto _ : state) {
        re = tRe;
        im = tIm;
        if (RunCrystalSliceLoopGpu(table, 1, loop, re.data(), im.data()) != gpuSuccess) {
            state.SkipWithError("loop");
            break;
        }
    }
    state.counters["threads"] = gpuhost::HostThreads();
    ReleaseGpuDeviceTable(table);
    gpuhost::SetHostThreads(0);
}

void BM_FftPair(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    GpuDeviceTable table;
    orvane_bench::UseOneHostDevice(table, static_cast<int>(state.range(1)));
    if (!Init_Gpu_Fft_Plans(n, n, table)) {
        state.SkipWithError("plan");
        return;
    }
    const std::size_t count = static_cast<std::size_t>(n) * n;
    const std::vector<float> host = Random(count, 3, 0.0f, 1.0f);
    DeviceArray<float> re(count), im(count);
    re.Upload(host.data(), count);
    im.Upload(host.data(), count);
    const GpuFftPlan plan = table.fftPlans[0];
    for (auto _ : state) {
        Gpu_Fft_2D_Forward(re.get(), im.get(), n, 1, plan);
        Gpu_Fft_2D_Inverse(re.get(), im.get(), n, 1, plan);
        gpuDeviceSynchronize();
    }
    state.counters["threads"] = gpuhost::HostThreads();
    ReleaseGpuDeviceTable(table);
    gpuhost::SetHostThreads(0);
}

BENCHMARK(BM_CrystalLoop)->ArgNames({"n", "threads"})->ArgsProduct({{256, 1024}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FftPair)->ArgNames({"n", "threads"})->ArgsProduct({{256, 1024}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the real time of every case (the median aggregate when there is one)
// and prints the per-slice table at the end.
class SliceReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred)
                continue;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type == Run::RT_Aggregate && !median)
                continue;
            const std::string name = r.run_name.str();
            if (!median && times_.count(name) && medians_.count(name))
                continue;
            times_[name] = r.GetAdjustedRealTime();  // ms
            if (median)
                medians_[name] = true;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-22s %14s %14s %8s\n", "case", "slice (ms)", "2 FFTs (ms)", "ratio");
        for (int n : {256, 1024})
            for (int threads : {1, 0}) {
                const std::string args = "n:" + std::to_string(n) + "/threads:" + std::to_string(threads) + "/real_time";
                auto loop = times_.find("BM_CrystalLoop/" + args);
                auto pair = times_.find("BM_FftPair/" + args);
                if (loop == times_.end() || pair == times_.end())
                    continue;
                const double slice = loop->second / kSlices;
                std::printf("n=%-5d threads=%-6s %14.4f %14.4f %8.2f\n", n, threads ? "1" : "all", slice, pair->second,
                            slice / pair->second);
            }
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, bool> medians_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    SliceReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
