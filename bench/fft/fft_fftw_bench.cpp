// The host fast path of the program's FFT against FFTW 3 (single precision,
// FFTW_MEASURE, the same thread counts). FFTW is the yardstick only: it is
// linked into this benchmark and nowhere else.
//
//   fft_fftw_bench [--benchmark_filter=...] [--benchmark_min_time=...]
//
// Cases (arguments: image edge n, threads; 0 threads = every core):
//   Orvane_Pair      Gpu_Fft_2D_Forward + Gpu_Fft_2D_Inverse on device arrays
//   Orvane_RowsPair  Gpu_Fft_Rows_Forward + Gpu_Fft_Rows_Inverse (row passes alone)
//   Orvane_FrontEnd  Fft_2D_Float forward + inverse on host arrays
//   Orvane_Dft       Gpu_DFT_2D forward + inverse (n = 1000)
//   Fftw_Pair        FFTW forward + backward, interleaved complex, in place
//   Fftw_SplitPair   the same on split real and imaginary arrays (guru split)
// After the runs a table gives each Orvane case's time over the best FFTW
// time of its size and thread count (below 1: faster than FFTW), each the
// best of its repetitions. On a shared machine use
//   --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// ORVANE_HOST_FFT=avx2 (or generic) measures a narrower engine.

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/gpu_dft.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/gpu/host_fft.h"
#include "havrel/gpu/runtime/gpu_device_table.h"

namespace {

int ThreadsOf(const benchmark::State& state)
{
    const int t = static_cast<int>(state.range(1));
    return t > 0 ? t : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::vector<float> RandomValues(std::size_t count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(count);
    for (float& x : v)
        x = u(rng);
    return v;
}

// The host backend with one device and the case's threads, and a device
// table whose plans fit n x n.
struct Backend {
    GpuDeviceTable table;
    bool ok = false;
    Backend(int n, int threads)
    {
        gpuhost::SetDeviceCount(1);
        gpuhost::SetHostThreads(threads);
        BuildGpuDeviceTable(table, 1);
        ok = Init_Gpu_Fft_Plans(n, n, table);
    }
    ~Backend()
    {
        ReleaseGpuDeviceTable(table);
        gpuhost::SetHostThreads(0);
    }
};

void Finish(benchmark::State& state, int n)
{
    state.counters["threads"] = ThreadsOf(state);
    state.SetItemsProcessed(state.iterations() * 2 * static_cast<int64_t>(n) * n);
}

// A forward and an inverse transform of n x n device arrays, repeated.
template <class Forward, class Inverse>
void DevicePairs(benchmark::State& state, Forward forward, Inverse inverse)
{
    const int n = static_cast<int>(state.range(0));
    Backend b(n, ThreadsOf(state));
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    DeviceArray<float> re(count), im(count);
    re.Upload(RandomValues(count, 1).data(), count);
    im.Upload(RandomValues(count, 2).data(), count);
    const GpuFftPlan plan = b.table.fftPlans[0];
    for (auto _ : state) {
        if (!b.ok || !forward(re.get(), im.get(), n, n, plan) || !inverse(re.get(), im.get(), n, n, plan)) {
            state.SkipWithError("transform failed");
            break;
        }
    }
    Finish(state, n);
}

void Orvane_Pair(benchmark::State& state) { DevicePairs(state, Gpu_Fft_2D_Forward, Gpu_Fft_2D_Inverse); }

// The row passes alone (no columns): what the column passes add shows beside Orvane_Pair.
void Orvane_RowsPair(benchmark::State& state) { DevicePairs(state, Gpu_Fft_Rows_Forward, Gpu_Fft_Rows_Inverse); }

void Orvane_FrontEnd(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Backend b(n, ThreadsOf(state));
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    std::vector<float> re = RandomValues(count, 1), im = RandomValues(count, 2);
    for (auto _ : state) {
        if (!Fft_2D_Float(b.table, re.data(), im.data(), n, n, 1) ||
            !Fft_2D_Float(b.table, re.data(), im.data(), n, n, 0)) {
            state.SkipWithError("transform failed");
            break;
        }
    }
    Finish(state, n);
}

void Orvane_Dft(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Backend b(16, ThreadsOf(state));
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    std::vector<float> re = RandomValues(count, 1), im = RandomValues(count, 2);
    for (auto _ : state) {
        if (!Gpu_DFT_2D(re.data(), im.data(), n, n, 1) || !Gpu_DFT_2D(re.data(), im.data(), n, n, 0)) {
            state.SkipWithError("transform failed");
            break;
        }
    }
    Finish(state, n);
}

void Fftw_Pair(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    fftwf_plan_with_nthreads(ThreadsOf(state));
    fftwf_complex* a = fftwf_alloc_complex(count);
    fftwf_plan f = fftwf_plan_dft_2d(n, n, a, a, FFTW_FORWARD, FFTW_MEASURE);
    fftwf_plan i = fftwf_plan_dft_2d(n, n, a, a, FFTW_BACKWARD, FFTW_MEASURE);
    const std::vector<float> v = RandomValues(2 * count, 3);
    std::copy(v.begin(), v.end(), reinterpret_cast<float*>(a));
    for (auto _ : state) {
        fftwf_execute(f);
        fftwf_execute(i);
    }
    fftwf_destroy_plan(f);
    fftwf_destroy_plan(i);
    fftwf_free(a);
    Finish(state, n);
}

void Fftw_SplitPair(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    fftwf_plan_with_nthreads(ThreadsOf(state));
    float* re = fftwf_alloc_real(count);
    float* im = fftwf_alloc_real(count);
    const fftwf_iodim dims[2] = {{n, n, n}, {n, 1, 1}};
    // Exchanging the real and imaginary arrays gives the other direction.
    fftwf_plan f = fftwf_plan_guru_split_dft(2, dims, 0, nullptr, re, im, re, im, FFTW_MEASURE);
    fftwf_plan i = fftwf_plan_guru_split_dft(2, dims, 0, nullptr, im, re, im, re, FFTW_MEASURE);
    const std::vector<float> vr = RandomValues(count, 4), vi = RandomValues(count, 5);
    std::copy(vr.begin(), vr.end(), re);
    std::copy(vi.begin(), vi.end(), im);
    for (auto _ : state) {
        fftwf_execute_split_dft(f, re, im, re, im);
        fftwf_execute_split_dft(i, im, re, im, re);
    }
    fftwf_destroy_plan(f);
    fftwf_destroy_plan(i);
    fftwf_free(re);
    fftwf_free(im);
    Finish(state, n);
}

const std::vector<int64_t> kSizes = {256, 512, 1024, 2048};
const std::vector<int64_t> kThreads = {1, 0};

void Register()
{
    const auto add = [](const char* name, void (*fn)(benchmark::State&), const std::vector<int64_t>& sizes) {
        benchmark::RegisterBenchmark(name, fn)
            ->ArgNames({"n", "threads"})
            ->ArgsProduct({sizes, kThreads})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    };
    std::vector<int64_t> withDft = kSizes;
    withDft.push_back(1000);
    add("Orvane_Pair", Orvane_Pair, kSizes);
    add("Orvane_RowsPair", Orvane_RowsPair, kSizes);
    add("Orvane_FrontEnd", Orvane_FrontEnd, kSizes);
    add("Orvane_Dft", Orvane_Dft, {1000});
    add("Fftw_Pair", Fftw_Pair, withDft);
    add("Fftw_SplitPair", Fftw_SplitPair, withDft);
}

// Console output, and the real time of every run kept by case, size and threads.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    using Key = std::tuple<std::string, int, int>;
    std::map<Key, double> ms;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration)
                continue;
            const std::string name = r.run_name.function_name;
            const auto threads = r.counters.find("threads");
            int n = 0;
            std::sscanf(r.run_name.args.c_str(), "n:%d", &n);
            const double seconds = r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMillisecond ? 1e-3 : 1e-9);
            const Key key{name, n, threads == r.counters.end() ? 0 : static_cast<int>(threads->second.value)};
            // Repetitions: the best one counts (other work on the machine only slows a run down).
            const auto it = ms.find(key);
            if (it == ms.end() || seconds * 1e3 < it->second)
                ms[key] = seconds * 1e3;
        }
    }

    void PrintRatios() const
    {
        std::printf("\nOrvane over the best FFTW time (interleaved or split), forward + inverse pairs\n");
        std::printf("%-16s %6s %8s %10s %10s %10s %7s\n", "case", "n", "threads", "orvane ms", "fftw ms", "split ms",
                    "ratio");
        for (const auto& [key, t] : ms) {
            const auto& [name, n, threads] = key;
            if (name.rfind("Orvane", 0) != 0 || name == "Orvane_RowsPair")
                continue;
            const auto inter = ms.find({"Fftw_Pair", n, threads});
            const auto split = ms.find({"Fftw_SplitPair", n, threads});
            if (inter == ms.end() && split == ms.end())
                continue;
            const double a = inter == ms.end() ? 0.0 : inter->second;
            const double b = split == ms.end() ? 0.0 : split->second;
            const double best = a > 0.0 && b > 0.0 ? std::min(a, b) : std::max(a, b);
            std::printf("%-16s %6d %8d %10.3f %10.3f %10.3f %7.2f\n", name.c_str(), n, threads, t, a, b, t / best);
        }
        std::printf("engine: %s\n", HostFftIsaName(HostFftActiveIsa()));
    }
};

} // namespace

int main(int argc, char** argv)
{
    fftwf_init_threads();
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    fftwf_cleanup_threads();
    return 0;
}
