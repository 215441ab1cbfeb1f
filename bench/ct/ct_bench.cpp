// One filtered back-projection of a 640 x 480 projection into a 512 x 512
// slice (Launch_Cuda_CT_Recnst_2_CY, cone geometry of the X-ray data sets),
// on the host backend's kernel path and on its host fast path, on one
// thread and on all cores. After the runs a table gives the medians, the
// fast path over the kernel path, and each path's scaling over the cores.
// A reconstruction adds 360 of these per slice.
//
//   ct_bench [--benchmark_repetitions=5]
//
// Arguments: the host threads (0 = all cores) and the path (0 = kernels,
// 1 = host fast path).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/common/median_table.h"
#include "havrel/gpu/ct_wrappers.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/host_fast.h"
#include "havrel/gpu/runtime/gpu_runtime.h"

namespace {

constexpr int kS = 512;
constexpr int kWidth = 640, kRows = 480;

void BackProjection(benchmark::State& state)
{
    gpuhost::SetDeviceCount(1);
    gpuhost::SetHostThreads(static_cast<int>(state.range(0)));
    SetHostFastEnabled(state.range(1) != 0);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<unsigned char> p(static_cast<std::size_t>(kWidth) * kRows);
    for (unsigned char& b : p)
        b = static_cast<unsigned char>(byte(rng));
    DeviceArray<unsigned char> proj;
    DeviceArray<float> slice;
    proj.Allocate(p.size());
    proj.Upload(p.data(), p.size());
    slice.Allocate(static_cast<std::size_t>(kS) * kS);
    const std::vector<float> zero(static_cast<std::size_t>(kS) * kS, 0.0f);
    slice.Upload(zero.data(), zero.size());
    float angle = 0.0f;
    for (auto _ : state) {
        angle += 0.0174533f;
        if (!Launch_Cuda_CT_Recnst_2_CY(slice.get(), proj.get(), kCtFilterC1, kCtFilterC2, kCtFilterC3, 1200.0f, 1.0f,
                                        1.0f, std::cos(angle), std::sin(angle), 10.0f, kWidth / 2 - kS / 2, kWidth,
                                        kRows) ||
            gpuDeviceSynchronize() != gpuSuccess) {
            state.SkipWithError("launch failed");
            break;
        }
    }
    state.counters["threads"] = gpuhost::HostThreads();
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kS) * kS);
    gpuhost::SetHostThreads(0);
    SetHostFastEnabled(true);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("BackProjection", BackProjection)
        ->ArgNames({"threads", "fast"})
        ->ArgsProduct({{1, 0}, {0, 1}})
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench_support::MedianTable t;
    benchmark::RunSpecifiedBenchmarks(&t);
    const auto m = [&](const char* threads, const char* fast) {
        return t.Median("BackProjection", std::string("threads:") + threads + "/fast:" + fast);
    };
    const double k1 = m("1", "0"), ka = m("0", "0"), f1 = m("1", "1"), fa = m("0", "1");
    std::printf("\nOne back-projection into %d^2, median ms\n", kS);
    std::printf("%-8s %10s %10s %12s\n", "threads", "kernels", "fast", "fast/kernel");
    if (k1 > 0.0 && f1 > 0.0)
        std::printf("%-8s %10.3f %10.3f %12.2f\n", "1", k1, f1, f1 / k1);
    if (ka > 0.0 && fa > 0.0)
        std::printf("%-8s %10.3f %10.3f %12.2f\n", "all", ka, fa, fa / ka);
    if (k1 > 0.0 && ka > 0.0 && f1 > 0.0 && fa > 0.0)
        std::printf("scaling 1 -> all: kernels %.2fx, fast %.2fx\n", k1 / ka, f1 / fa);
    benchmark::Shutdown();
    return 0;
}
