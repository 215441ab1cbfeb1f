// The slice potentials of the anchor specimen (bench/cluster/srtio3_anchor.h:
// SrTiO3 [001], 8 x 8 x 10 cells, 3200 atoms, 20 slices of 1.9525 A, a
// 1024 x 1024 grid, the anchor's Debye-Waller factors and the program's
// default scattering factors, Weickenmeier-Kohl, as the anchor's species
// carry them) built on the host backend, with one block thread and
// with one per hardware thread, beside a 2-D FFT of the same size in the
// same run.
//
//   cluster_potential_bench [--benchmark_filter=...]
//
// Argument: the host threads (0 = all cores). Counters: the median time of a
// whole build (species maps, 20 atom sums, 20 inverse FFTs, the total) in
// ms, the median of one 1024 x 1024 inverse FFT in ms, and their ratio.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "bench/cluster/srtio3_anchor.h"
#include "bench/support/bench_support.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/gpu_fft.h"

namespace {

using orvane_bench::Clock;
using orvane_bench::Median;
using orvane_bench::FftMedianMs;
using orvane_bench::Ms;

void BM_AnchorSlicePotentials(benchmark::State& state)
{
    GpuDeviceTable table;
    orvane_bench::UseOneHostDevice(table, static_cast<int>(state.range(0)));
    orvane_bench::AnchorSpecimen s = orvane_bench::MakeSrTiO3Anchor();
    SortClusterAtoms(s.species, s.box, SliceWalkDirection::TopDown);
    ClusterPotentialJob job;
    job.species = &s.species;
    job.box = s.box;
    job.grid = ClusterGridForBox(s.box, s.nx, s.ny);
    job.plan = orvane_bench::AnchorSlicePlan(s);
    job.scatteringFactors = s.scatteringFactors;
    if (!Init_Gpu_Fft_Plans(s.nx, s.ny, table)) {
        state.SkipWithError("FFT plan");
        return;
    }
    const double fftMs = FftMedianMs(table, s.nx, 9);
    std::vector<double> times;
    int slices = 0;
    for (auto _ : state) {
        ClusterSliceBuffers out;
        const auto a = Clock::now();
        const ClusterPotentialStatus st = BuildClusterSlicePotentials(job, table, out);
        times.push_back(Ms(a, Clock::now()));
        if (st != ClusterPotentialStatus::Ok) {
            state.SkipWithError("build failed");
            break;
        }
        slices = out.slicesComputed;
    }
    const double ms = Median(times);
    orvane_bench::SetBuildCounters(state, job.plan.atomCount, slices, ms, fftMs);
    ReleaseGpuDeviceTable(table);
    gpuhost::SetHostThreads(0);
}

} // namespace

BENCHMARK(BM_AnchorSlicePotentials)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnchorSlicePotentials)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
