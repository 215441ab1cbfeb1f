// The host fast path of the program's FFT against FFTW 3 (single precision,
// FFTW_MEASURE, the same thread counts). FFTW is the yardstick only: it is
// linked into this benchmark and nowhere else.
//
//   fft_fftw_bench [--benchmark_filter=...] [--benchmark_repetitions=5]
//                  [--benchmark_enable_random_interleaving=true]
//
// Cases (arguments: image edge n, threads; 0 threads = every core):
//   Orvane_Pair      Gpu_Fft_2D_Forward + Gpu_Fft_2D_Inverse on device arrays
//   Orvane_PairAvx2  the same with the AVX2 engine (Debian's FFTW has no AVX-512 kernels)
//   Orvane_RowsPair  Gpu_Fft_Rows_Forward + Gpu_Fft_Rows_Inverse (row passes alone)
//   Orvane_FrontEnd  Fft_2D_Float forward + inverse on host arrays
//   Orvane_Dft       Gpu_DFT_2D forward + inverse (n = 1000; with its buffers and copies)
//   Orvane_InPlace   HostFft2DInPlace forward + inverse on device arrays, n = 1000 and
//                    1008, 1 to 8 threads (the transform alone, for its scaling)
//   Orvane_PairGroup HostFft2DInPlace pairs with the column passes' grouping
//                    chosen (-1 automatic, 0 in place, 1, 2, 4 panels copied
//                    at once), 1 and 8 threads
//   Fftw_Pair        FFTW forward + backward, interleaved complex, in place
//   Fftw_SplitPair   the same on split real and imaginary arrays (guru split)
// Every pair starts from the same data (FFTW's unnormalised pairs would
// grow by n^2 each time and reach infinity; the copy is not timed).
//
// Before the runs the program checks that its forward transform of a random
// image equals FFTW's (exp(+2 pi i k x / n) / n^2 is FFTW's backward
// transform over n^2) and prints the largest difference. After the runs a
// table gives each Orvane case's median time (and its best) over the
// faster FFTW layout's median (best) of the same size and thread count
// (below 1: faster than FFTW), and which instruction set each side used
// (FFTW's from the codelets its plans name). The scaling table of
// Orvane_InPlace ends with FFTW's own scaling from one thread to all cores
// at 1000^2: what the same machine's memory lets a second library reach.
//
// ORVANE_HOST_FFT=avx2 (or generic) measures a narrower engine throughout.

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/common/median_table.h"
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

// A forward and an inverse transform of n x n device arrays, repeated from
// the same data.
template <class Forward, class Inverse>
void DevicePairs(benchmark::State& state, Forward forward, Inverse inverse)
{
    const int n = static_cast<int>(state.range(0));
    Backend b(n, ThreadsOf(state));
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    const std::vector<float> r0 = RandomValues(count, 1), i0 = RandomValues(count, 2);
    DeviceArray<float> re(count), im(count);
    const GpuFftPlan plan = b.table.fftPlans[0];
    for (auto _ : state) {
        state.PauseTiming();
        re.Upload(r0.data(), count);
        im.Upload(i0.data(), count);
        state.ResumeTiming();
        if (!b.ok || !forward(re.get(), im.get(), n, n, plan) || !inverse(re.get(), im.get(), n, n, plan)) {
            state.SkipWithError("transform failed");
            break;
        }
    }
    Finish(state, n);
}

void Orvane_Pair(benchmark::State& state) { DevicePairs(state, Gpu_Fft_2D_Forward, Gpu_Fft_2D_Inverse); }

void Orvane_PairAvx2(benchmark::State& state)
{
    const HostFftIsa was = HostFftActiveIsa();
    if (!SetHostFftIsa(HostFftIsa::Avx2)) {
        state.SkipWithError("no AVX2 engine on this processor");
        return;
    }
    DevicePairs(state, Gpu_Fft_2D_Forward, Gpu_Fft_2D_Inverse);
    SetHostFftIsa(was);
}

// The row passes alone (no columns): what the column passes add shows beside Orvane_Pair.
void Orvane_RowsPair(benchmark::State& state) { DevicePairs(state, Gpu_Fft_Rows_Forward, Gpu_Fft_Rows_Inverse); }

void Orvane_FrontEnd(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Backend b(n, ThreadsOf(state));
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    const std::vector<float> r0 = RandomValues(count, 1), i0 = RandomValues(count, 2);
    std::vector<float> re = r0, im = i0;
    for (auto _ : state) {
        state.PauseTiming();
        re = r0;
        im = i0;
        state.ResumeTiming();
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
    const std::vector<float> r0 = RandomValues(count, 1), i0 = RandomValues(count, 2);
    std::vector<float> re = r0, im = i0;
    for (auto _ : state) {
        state.PauseTiming();
        re = r0;
        im = i0;
        state.ResumeTiming();
        if (!Gpu_DFT_2D(re.data(), im.data(), n, n, 1) || !Gpu_DFT_2D(re.data(), im.data(), n, n, 0)) {
            state.SkipWithError("transform failed");
            break;
        }
    }
    Finish(state, n);
}

// Forward + inverse pairs of n x n in place on device arrays, each pair from
// the same random data.
void InPlacePairs(benchmark::State& state, int n)
{
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    const std::vector<float> r0 = RandomValues(count, 1), i0 = RandomValues(count, 2);
    DeviceArray<float> re(count), im(count);
    for (auto _ : state) {
        state.PauseTiming();
        re.Upload(r0.data(), count);
        im.Upload(i0.data(), count);
        state.ResumeTiming();
        if (!HostFft2DInPlace("bench", re.get(), im.get(), re.get(), im.get(), n, n, 1) ||
            !HostFft2DInPlace("bench", re.get(), im.get(), re.get(), im.get(), n, n, 0)) {
            state.SkipWithError("transform failed");
            break;
        }
    }
}

// The transform pair alone (HostFft2DInPlace on device arrays) for sizes
// the FFT plans do not take: how it scales over the threads.
void Orvane_InPlace(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Backend b(16, ThreadsOf(state));
    InPlacePairs(state, n);
    Finish(state, n);
}

// The pair with the column passes' grouping chosen (range(1): the group,
// -1 = automatic) and range(2) threads: what each grouping costs, side by
// side.
void Orvane_PairGroup(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    SetHostFftColumnGroup(static_cast<int>(state.range(1)));
    Backend b(16, static_cast<int>(state.range(2)));
    InPlacePairs(state, n);
    SetHostFftColumnGroup(-1);
    state.SetItemsProcessed(state.iterations() * 2 * static_cast<int64_t>(n) * n);
}

// The instruction sets FFTW's plans named (from their codelets), gathered over the run.
std::set<std::string> g_fftwIsas;

void NoteFftwIsa(const fftwf_plan plan)
{
    char* text = fftwf_sprint_plan(plan);
    if (!text)
        return;
    const std::string t = text;
    std::free(text);
    bool any = false;
    for (const char* isa : {"avx512", "avx2", "avx-128-fma", "avx", "sse2", "kcvi", "neon", "altivec", "vsx"}) {
        // "avx" also matches inside "avx2" and "avx512": look for a name ending there.
        for (std::size_t at = t.find(isa); at != std::string::npos; at = t.find(isa, at + 1)) {
            const std::size_t end = at + std::strlen(isa);
            if (end < t.size() && (std::isalnum(static_cast<unsigned char>(t[end])) || t[end] == '-'))
                continue;
            g_fftwIsas.insert(isa);
            any = true;
            break;
        }
    }
    if (!any)
        g_fftwIsas.insert("scalar");
}

void Fftw_Pair(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    fftwf_plan_with_nthreads(ThreadsOf(state));
    fftwf_complex* a = fftwf_alloc_complex(count);
    fftwf_plan f = fftwf_plan_dft_2d(n, n, a, a, FFTW_FORWARD, FFTW_MEASURE);
    fftwf_plan i = fftwf_plan_dft_2d(n, n, a, a, FFTW_BACKWARD, FFTW_MEASURE);
    NoteFftwIsa(f);
    const std::vector<float> v = RandomValues(2 * count, 3);
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(v.begin(), v.end(), reinterpret_cast<float*>(a));
        state.ResumeTiming();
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
    NoteFftwIsa(f);
    const std::vector<float> vr = RandomValues(count, 4), vi = RandomValues(count, 5);
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(vr.begin(), vr.end(), re);
        std::copy(vi.begin(), vi.end(), im);
        state.ResumeTiming();
        fftwf_execute_split_dft(f, re, im, re, im);
        fftwf_execute_split_dft(i, im, re, im, re);
    }
    fftwf_destroy_plan(f);
    fftwf_destroy_plan(i);
    fftwf_free(re);
    fftwf_free(im);
    Finish(state, n);
}

// The program's forward transform of a random n x n image (the FFT for
// powers of two, the DFT otherwise) against FFTW's backward transform over
// n^2: the largest difference over the largest magnitude.
double CheckAgainstFftw(int n)
{
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    std::vector<float> re = RandomValues(count, 7), im = RandomValues(count, 8);
    fftwf_complex* a = fftwf_alloc_complex(count);
    for (std::size_t k = 0; k < count; ++k) {
        a[k][0] = re[k];
        a[k][1] = im[k];
    }
    fftwf_plan_with_nthreads(1);
    fftwf_plan p = fftwf_plan_dft_2d(n, n, a, a, FFTW_BACKWARD, FFTW_ESTIMATE);
    fftwf_execute(p);
    fftwf_destroy_plan(p);
    bool ok;
    if ((n & (n - 1)) == 0) {
        Backend b(n, 0);
        ok = b.ok && Fft_2D_Float(b.table, re.data(), im.data(), n, n, 1);
    } else {
        Backend b(16, 0);
        ok = Gpu_DFT_2D(re.data(), im.data(), n, n, 1);
    }
    double worst = ok ? 0.0 : -1.0, largest = 0.0;
    const double scale = 1.0 / static_cast<double>(count);
    for (std::size_t k = 0; ok && k < count; ++k) {
        const std::complex<double> want(a[k][0] * scale, a[k][1] * scale);
        worst = std::max(worst, std::abs(std::complex<double>(re[k], im[k]) - want));
        largest = std::max(largest, std::abs(want));
    }
    fftwf_free(a);
    return ok ? worst / largest : -1.0;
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
    add("Orvane_PairAvx2", Orvane_PairAvx2, kSizes);
    add("Orvane_RowsPair", Orvane_RowsPair, kSizes);
    add("Orvane_FrontEnd", Orvane_FrontEnd, kSizes);
    add("Orvane_Dft", Orvane_Dft, {1000});
    benchmark::RegisterBenchmark("Orvane_InPlace", Orvane_InPlace)
        ->ArgNames({"n", "threads"})
        ->ArgsProduct({{1000, 1008}, {1, 2, 4, 8}})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Orvane_PairGroup", Orvane_PairGroup)
        ->ArgNames({"n", "group", "threads"})
        ->ArgsProduct({{512, 1000, 1024, 2048}, {-1, 0, 1, 2, 4}, {1, 8}})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    add("Fftw_Pair", Fftw_Pair, withDft);
    add("Fftw_SplitPair", Fftw_SplitPair, withDft);
}

std::string Args(int64_t n, int64_t threads)
{
    return "n:" + std::to_string(n) + "/threads:" + std::to_string(threads);
}

void PrintRatios(const bench_support::MedianTable& t)
{
    std::printf("\nOrvane over the faster FFTW layout (interleaved or split), forward + inverse pairs: medians "
                "(best in brackets)\n");
    std::printf("%-16s %6s %8s %18s %18s %18s %14s\n", "case", "n", "threads", "orvane ms", "fftw ms", "split ms",
                "ratio");
    std::vector<int64_t> sizes = kSizes;
    sizes.push_back(1000);
    for (const char* name : {"Orvane_Pair", "Orvane_PairAvx2", "Orvane_FrontEnd", "Orvane_Dft"}) {
        for (int64_t n : sizes) {
            for (int64_t threads : kThreads) {
                const std::string args = Args(n, threads);
                const double m = t.Median(name, args), best = t.Best(name, args);
                const double fm = t.Median("Fftw_Pair", args), fb = t.Best("Fftw_Pair", args);
                const double sm = t.Median("Fftw_SplitPair", args), sb = t.Best("Fftw_SplitPair", args);
                if (m <= 0.0)
                    continue;
                const auto faster = [](double a, double b) { return a > 0.0 && b > 0.0 ? std::min(a, b) : std::max(a, b); };
                const double ref = faster(fm, sm), refBest = faster(fb, sb);
                std::printf("%-16s %6lld %8s %8.3f (%7.3f) %8.3f (%7.3f) %8.3f (%7.3f) %5.2f (%5.2f)\n", name,
                            static_cast<long long>(n), threads == 0 ? "all" : "1", m, best, fm, fb, sm, sb,
                            ref > 0.0 ? m / ref : 0.0, refBest > 0.0 ? best / refBest : 0.0);
            }
        }
    }
    std::printf("\nThe column passes' share of a pair (Orvane_Pair less Orvane_RowsPair, over Orvane_Pair; medians)\n");
    for (int64_t threads : kThreads) {
        for (int64_t n : kSizes) {
            const double pair = t.Median("Orvane_Pair", Args(n, threads)), rows = t.Median("Orvane_RowsPair", Args(n, threads));
            if (pair > 0.0 && rows > 0.0)
                std::printf("  n = %4lld, %3s threads: %5.1f %%\n", static_cast<long long>(n),
                            threads == 0 ? "all" : "1", 100.0 * (pair - rows) / pair);
        }
    }
    std::printf("\nScaling of the transform pair alone (Orvane_InPlace): median ms, and one thread over n threads\n");
    for (int64_t n : {1000, 1008}) {
        const double one = t.Median("Orvane_InPlace", Args(n, 1));
        for (int64_t threads : {1, 2, 4, 8}) {
            const double m = t.Median("Orvane_InPlace", Args(n, threads));
            if (m > 0.0 && one > 0.0)
                std::printf("  n = %lld, %lld threads: %8.3f ms  %5.2fx\n", static_cast<long long>(n),
                            static_cast<long long>(threads), m, one / m);
        }
    }
    // The same machine's yardstick: how far FFTW's own threads take a pair
    // of the same size (its plans with one thread and with all cores).
    for (const char* name : {"Fftw_Pair", "Fftw_SplitPair"}) {
        const double one = t.Median(name, Args(1000, 1)), all = t.Median(name, Args(1000, 0));
        if (one > 0.0 && all > 0.0)
            std::printf("  %-14s n = 1000, 1 thread %8.3f ms, all cores %8.3f ms  %5.2fx\n", name, one, all,
                        one / all);
    }
    std::printf("\nColumn groupings (Orvane_PairGroup): median ms, and over the in-place columns (group 0)\n");
    for (int64_t threads : {1, 8}) {
        for (int64_t n : {512, 1000, 1024, 2048}) {
            const auto args = [&](int64_t g) {
                return "n:" + std::to_string(n) + "/group:" + std::to_string(g) + "/threads:" + std::to_string(threads);
            };
            const double inPlace = t.Median("Orvane_PairGroup", args(0));
            if (inPlace <= 0.0)
                continue;
            std::printf("  n = %4lld, %lld threads:", static_cast<long long>(n), static_cast<long long>(threads));
            for (int64_t g : {-1, 0, 1, 2, 4}) {
                const double m = t.Median("Orvane_PairGroup", args(g));
                if (m > 0.0)
                    std::printf("  g%-2lld %7.3f (%4.2f)", static_cast<long long>(g), m, m / inPlace);
            }
            std::printf("\n");
        }
    }
    std::printf("instruction set: orvane %s (Orvane_PairAvx2: avx2); fftw", HostFftIsaName(HostFftActiveIsa()));
    if (g_fftwIsas.empty())
        std::printf(" (no plan made)");
    for (const std::string& isa : g_fftwIsas)
        std::printf(" %s", isa.c_str());
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    fftwf_init_threads();
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::printf("Check against FFTW (largest |orvane - fftw| over the largest |fftw|, forward transform):\n");
    for (int n : {256, 1000, 1024}) {
        const double e = CheckAgainstFftw(n);
        if (e < 0.0)
            std::printf("  n = %4d: the transform failed\n", n);
        else
            std::printf("  n = %4d: %.2e %s\n", n, e, e < 1e-5 ? "(agrees)" : "(DIFFERS)");
    }
    bench_support::MedianTable table;
    benchmark::RunSpecifiedBenchmarks(&table);
    PrintRatios(table);
    benchmark::Shutdown();
    fftwf_cleanup_threads();
    return 0;
}
