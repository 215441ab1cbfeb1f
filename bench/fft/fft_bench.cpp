// The 2-D forward + inverse FFT pair on device arrays, on the host backend,
// with one block thread and with one per hardware thread.
//
//   fft_bench [--benchmark_filter=...]
//
// Arguments of each case: the image edge n (n x n, square pair through the
// transposes), the host threads (0 = all cores) and the path (0 = the
// kernels, 1 = the host fast path; fft_fftw_bench compares the fast path
// with FFTW).

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/support/bench_support.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/gpu/host_fft.h"
#include "havrel/gpu/runtime/gpu_device_table.h"

namespace {

void BM_Fft2DPair(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    gpuhost::SetDeviceCount(1);
    gpuhost::SetHostThreads(static_cast<int>(state.range(1)));
    SetHostFftEnabled(state.range(2) != 0);
    GpuDeviceTable table;
    BuildGpuDeviceTable(table, 1);
    if (!Init_Gpu_Fft_Plans(n, n, table)) {
        state.SkipWithError("plan");
        return;
    }
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    const std::vector<float> host = orvane_bench::RandomFloats(count);
    DeviceArray<float> re(count), im(count);
    re.Upload(host.data(), count);
    im.Upload(host.data(), count);
    const GpuFftPlan plan = table.fftPlans[0];
    for (auto _ : state) {
        Gpu_Fft_2D_Forward(re.get(), im.get(), n, n, plan);
        Gpu_Fft_2D_Inverse(re.get(), im.get(), n, n, plan);
    }
    state.counters["threads"] = gpuhost::HostThreads();
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count) * 2);
    ReleaseGpuDeviceTable(table);
    gpuhost::SetHostThreads(0);
    SetHostFftEnabled(true);
}

BENCHMARK(BM_Fft2DPair)
    ->ArgNames({"n", "threads", "fast"})
    ->ArgsProduct({{256, 1024, 2048}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
