// The STEM specimen potentials of the anchor specimen (bench/cluster/
// srtio3_anchor.h: SrTiO3 [001], 8 x 8 x 10 cells, 3200 atoms, 20 slices of
// 1.9525 A) on a 512 x 512 probe grid, built on the host backend into the
// stored transmission and absorptive stacks, beside a 2-D FFT of the same
// size in the same run.
//
//   stem_specimen_bench [--benchmark_filter=...]
//
// Argument: the host threads (4 here, so the machine stays shared). Counters: the median time of a
// whole build (absorptive and elastic maps of the three species, 20 slices
// of atom sums, two inverse FFTs per slice, the gratings) in ms, the median
// of one 512 x 512 inverse FFT in ms, and their ratio.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "bench/cluster/srtio3_anchor.h"
#include "bench/support/bench_support.h"
#include "havrel/core/element_tables.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/multislice/stem_specimen_potential.h"

namespace {

using orvane_bench::Clock;
using orvane_bench::Median;
using orvane_bench::FftMedianMs;
using orvane_bench::Ms;
constexpr int kGrid = 512;

void BM_AnchorStemSpecimen(benchmark::State& state)
{
    GpuDeviceTable table;
    orvane_bench::UseOneHostDevice(table, static_cast<int>(state.range(0)));
    orvane_bench::AnchorSpecimen s = orvane_bench::MakeSrTiO3Anchor();
    SortClusterAtoms(s.species, s.box, SliceWalkDirection::TopDown);
    const ClusterSlicePlan plan = orvane_bench::AnchorSlicePlan(s);
    ElementLookup tables;
    StemSpecimenJob job;
    job.species = &s.species;
    job.tables = &tables;
    job.box = s.box;
    job.grid = ClusterGridForBox(s.box, kGrid, kGrid);
    job.cellArea = s.box.a * s.box.b;
    job.sigma = 6.5262e-4;
    job.lambda = 0.0196875;
    job.voltage = s.voltage;
    job.dz = s.dz;
    job.nSlices = s.nslices;
    job.startDepth = plan.firstBoundary;
    job.atomTotal = plan.atomCount;
    job.detectorInner = 60.0;
    job.detectorOuter = 200.0;
    if (!Init_Gpu_Fft_Plans(kGrid, kGrid, table)) {
        state.SkipWithError("FFT plan");
        return;
    }
    const double fftMs = FftMedianMs(table, kGrid, 9);
    const std::size_t stack = static_cast<std::size_t>(s.nslices) * kGrid * kGrid;
    DeviceArray<float> transRe(stack), transIm(stack), absPot(stack);
    StemStoredSlices stacks(transRe.get(), transIm.get(), absPot.get(), s.nslices, kGrid, job.sigma);
    std::vector<double> times;
    int slices = 0;
    for (auto _ : state) {
        const auto a = Clock::now();
        const StemBuildResult r = BuildComplexPotentialGpu(job, table, stacks, 1.0);
        times.push_back(Ms(a, Clock::now()));
        if (r.status != StemPotentialStatus::Ok) {
            state.SkipWithError("build failed");
            break;
        }
        slices = r.slicesBuilt;
    }
    const double ms = Median(times);
    orvane_bench::SetBuildCounters(state, job.atomTotal, slices, ms, fftMs);
    ReleaseGpuDeviceTable(table);
    gpuhost::SetHostThreads(0);
}

} // namespace

BENCHMARK(BM_AnchorStemSpecimen)->Arg(4)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
