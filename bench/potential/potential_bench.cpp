// The per-atom sums of the slice potentials and the structure factors on the
// host backend, through their launch wrappers, on the kernel path and on the
// host fast path, with one thread and with all cores: the atom sum of one
// element (Cuda_calc_sctrng_fctr_TEM_4; 512^2 with 64 atoms, and 1024^2 with
// 96 atoms, the oxygen of one slice of the anchor input), the structure
// factors of a cell (Cuda_Calc_Fhkl_DandT) and the phase grating. After the
// runs a table gives the kernel path's median time over the fast path's.
//
//   potential_bench [--benchmark_repetitions=5] [--benchmark_filter=...]
//
// Arguments: the grid edge n (n x n), the atom count, the host threads
// (0 = all cores), the path (0 = kernels, 1 = host fast path).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/common/median_table.h"
#include "bench/support/bench_support.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/host_fast.h"
#include "havrel/gpu/potential_wrappers.h"

namespace {

using orvane_bench::RandomFloats;

// The threads are argument threadsArg, the path the one after it.
void Setup(benchmark::State& state, int threadsArg)
{
    gpuhost::SetDeviceCount(1);
    gpuhost::SetHostThreads(static_cast<int>(state.range(threadsArg)));
    SetHostFastEnabled(state.range(threadsArg + 1) != 0);
}

void Finish(benchmark::State& state)
{
    state.counters["threads"] = gpuhost::HostThreads();
    gpuhost::SetHostThreads(0);
    SetHostFastEnabled(true);
}

void BM_AtomSum(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0)), atoms = static_cast<int>(state.range(1));
    Setup(state, 2);
    const std::size_t count = static_cast<std::size_t>(n) * n;
    const std::vector<float> f = RandomFloats(count, 0.0f, 1.0f), phases = RandomFloats(2 * atoms, 0.0f, 6.28f);
    DeviceArray<float> df(count), re(count), im(count), dp(phases.size());
    df.Upload(f.data(), count);
    dp.Upload(phases.data(), phases.size());
    gpuMemset(re.get(), 0, count * sizeof(float));
    gpuMemset(im.get(), 0, count * sizeof(float));
    for (auto _ : state)
        Launch_Cuda_calc_sctrng_fctr_TEM_4(re.get(), im.get(), df.get(), n, n, dp.get(), atoms);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count) * atoms);
    Finish(state);
}

void BM_PhaseGrating(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Setup(state, 1);
    const std::size_t count = static_cast<std::size_t>(n) * n;
    const std::vector<float> v = RandomFloats(count, 0.0f, 30.0f), w = RandomFloats(count, -1.0f, 1.0f);
    DeviceArray<float> dv(count), re(count), im(count);
    dv.Upload(v.data(), count);
    re.Upload(w.data(), count);
    im.Upload(w.data(), count);
    for (auto _ : state)
        Launch_Calc_PhaseGrating(dv.get(), re.get(), im.get(), 0.001f, n, n);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
    Finish(state);
}

void BM_StructureFactors(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0)), atoms = static_cast<int>(state.range(1));
    Setup(state, 2);
    Element e{};
    e.siteCount = atoms;
    e.occupancy = 1.0f;
    const float a[4] = {2.1293f, 2.5333f, 0.8349f, 0.3216f}, b[4] = {57.7748f, 16.4756f, 2.8796f, 0.386f};
    for (int k = 0; k < 4; ++k) {
        e.dtA[k] = a[k];
        e.dtB[k] = b[k];
    }
    const std::vector<float> xyz = RandomFloats(3 * static_cast<std::size_t>(atoms), 0.0f, 1.0f);
    Pt_CalcFctr p{};
    p.elementCount = 1;
    p.g1[0] = 1.0f;
    p.g2[1] = 1.0f;
    const double v = 10.0 * 10.0 * 10.0;
    p.recipMetric[0] = p.recipMetric[1] = p.recipMetric[2] = static_cast<float>(v * v / 100.0);
    p.invVolumeSq = static_cast<float>(1.0 / (v * v));
    const std::size_t count = static_cast<std::size_t>(n) * n;
    DeviceArray<float> out(3 * count);
    DeviceArray<Element> de(1);
    DeviceArray<Atmcoordi> dx(static_cast<std::size_t>(atoms));
    DeviceArray<Pt_CalcFctr> dp(1);
    de.Upload(&e, 1);
    dx.Upload(reinterpret_cast<const Atmcoordi*>(xyz.data()), static_cast<std::size_t>(atoms));
    dp.Upload(&p, 1);
    for (auto _ : state) {
        gpuMemset(out.get(), 0, 2 * count * sizeof(float));
        Launch_Cuda_Calc_Fhkl_DandT(out.get(), de.get(), dx.get(), dp.get(), n, n);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count) * atoms);
    Finish(state);
}

} // namespace

BENCHMARK(BM_AtomSum)
    ->ArgsProduct({{512}, {64}, {1, 0}, {0, 1}})
    ->ArgsProduct({{1024}, {96}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PhaseGrating)->ArgsProduct({{1024}, {1, 0}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StructureFactors)
    ->ArgsProduct({{256}, {64}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench_support::MedianTable table;
    benchmark::RunSpecifiedBenchmarks(&table);
    std::printf("\nMedian times (ms): kernel path, host fast path, and kernel over fast (the speed-up)\n");
    std::printf("%-22s %-10s %8s %12s %12s %9s\n", "case", "size", "threads", "kernels", "fast", "speed-up");
    const struct {
        const char* name;
        const char* size;
    } cases[] = {{"BM_AtomSum", "512/64"},
                 {"BM_AtomSum", "1024/96"},
                 {"BM_PhaseGrating", "1024"},
                 {"BM_StructureFactors", "256/64"}};
    for (const auto& c : cases) {
        for (const char* threads : {"1", "0"}) {
            const std::string base = std::string(c.size) + "/" + threads + "/";
            const double k = table.Median(c.name, base + "0"), f = table.Median(c.name, base + "1");
            if (k <= 0.0 || f <= 0.0)
                continue;
            std::printf("%-22s %-10s %8s %12.3f %12.3f %9.1f\n", c.name, c.size,
                        std::string(threads) == "0" ? "all" : threads, k, f, k / f);
        }
    }
    benchmark::Shutdown();
    return 0;
}
