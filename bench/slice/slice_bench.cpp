// The element-wise kernels of a multislice step on the host backend against
// plain vectorised loops over the same arrays, and a whole slice step
// against the FFT pair it contains, at 1024^2:
//   Plain_*     the operation as one plain loop on the calling thread (the yardstick)
//   Product     Launch_Multiple_Ph_or_Pr (phase grating or propagator times the wave)
//   Grating     Launch_Calc_PhaseGrating (exp(-i sigma V) formed and applied)
//   Accumulate  Launch_SumPrpt
//   Intensity   Launch_Cuda_Sum_Cc_Beam
//   FftPair     Gpu_Fft_2D_Forward + Gpu_Fft_2D_Inverse
//   SliceStep   wave times transmission function, forward FFT, times propagator, inverse FFT
// After the runs two tables give the medians and their ratios: each
// operation over its plain loop (goal: at most 1.3 on one thread, and
// falling with the threads), and the slice step over the FFT pair (goal: at
// most 1.3).
//
//   slice_bench [--benchmark_repetitions=5] [--benchmark_enable_random_interleaving=true]
//
// Arguments: the host threads (0 = all cores) and the path of the
// element-wise kernels (0 = kernels, 1 = host fast path); the plain loops
// take none.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/common/median_table.h"
#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/gpu/host_fast.h"
#include "havrel/gpu/host_fast_internal.h"
#include "havrel/gpu/potential_wrappers.h"
#include "havrel/gpu/runtime/gpu_device_table.h"

namespace {

constexpr int kN = 1024;
constexpr std::size_t kCount = static_cast<std::size_t>(kN) * kN;
constexpr float kSigma = 0.00729f * 1.95f;

std::vector<float> Random(float lo, float hi, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(lo, hi);
    std::vector<float> v(kCount);
    for (float& x : v)
        x = u(rng);
    return v;
}

// A unit-modulus factor, as a transmission function or a propagator (so
// that repeated products neither vanish into subnormal numbers nor grow).
void UnitFactor(std::vector<float>& re, std::vector<float>& im, unsigned seed)
{
    const std::vector<float> phase = Random(-3.0f, 3.0f, seed);
    re.resize(kCount);
    im.resize(kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
        re[i] = std::cos(phase[i]);
        im[i] = std::sin(phase[i]);
    }
}

// --- the plain loops (compiled for the same instruction sets as the fast paths) ---

HOST_FAST_CLONES
void PlainProduct(const float* ar, const float* ai, float* br, float* bi, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        const float xr = ar[i], xi = ai[i], yr = br[i], yi = bi[i];
        br[i] = yr * xr - yi * xi;
        bi[i] = yi * xr + yr * xi;
    }
}

HOST_FAST_CLONES
void PlainGrating(const float* V, float* re, float* im, float sigma, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        double s, c;
        hostfast::SinCos(static_cast<double>(sigma * V[i]), s, c);
        const float cf = static_cast<float>(c), sf = static_cast<float>(s);
        const float r = re[i], m = im[i];
        re[i] = cf * r + sf * m;
        im[i] = cf * m - sf * r;
    }
}

HOST_FAST_CLONES
void PlainAccumulate(const float* src, float* acc, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        acc[i] += src[i];
}

HOST_FAST_CLONES
void PlainIntensity(float* acc, const float* re, const float* im, float w, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        acc[i] += (re[i] * re[i] + im[i] * im[i]) * w;
}

// Arrays of one case, on the host backend's device.
struct Slice {
    GpuDeviceTable table;
    DeviceArray<float> re, im, tRe, tIm, pRe, pIm, V, acc;
    bool ok = false;
    Slice(int threads, bool fast)
    {
        gpuhost::SetDeviceCount(1);
        gpuhost::SetHostThreads(threads);
        SetHostFastEnabled(fast);
        BuildGpuDeviceTable(table, 1);
        ok = Init_Gpu_Fft_Plans(kN, kN, table);
        const auto put = [](DeviceArray<float>& d, const std::vector<float>& v) {
            d.Allocate(kCount);
            d.Upload(v.data(), kCount);
        };
        put(re, Random(-1.0f, 1.0f, 1));
        put(im, Random(-1.0f, 1.0f, 2));
        // A unit-modulus transmission function and propagator keep the wave finite.
        std::vector<float> c, s, pc, ps;
        UnitFactor(c, s, 3);
        UnitFactor(pc, ps, 4);
        put(tRe, c);
        put(tIm, s);
        put(pRe, pc);
        put(pIm, ps);
        put(V, Random(0.0f, 200.0f, 5));
        put(acc, std::vector<float>(kCount, 0.0f));
    }
    ~Slice()
    {
        ReleaseGpuDeviceTable(table);
        gpuhost::SetHostThreads(0);
        SetHostFastEnabled(true);
    }
};

void Finish(benchmark::State& state)
{
    state.counters["threads"] = gpuhost::HostThreads();
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kCount));
}

template <class Step>
void Run(benchmark::State& state, Step step)
{
    Slice s(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        if (!s.ok || !step(s)) {
            state.SkipWithError("launch failed");
            break;
        }
    }
    Finish(state);
}

void Plain_Product(benchmark::State& state)
{
    std::vector<float> ar, ai, br = Random(-1, 1, 3), bi = Random(-1, 1, 4);
    UnitFactor(ar, ai, 3);
    for (auto _ : state) {
        PlainProduct(ar.data(), ai.data(), br.data(), bi.data(), kCount);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kCount));
}

void Plain_Grating(benchmark::State& state)
{
    std::vector<float> V = Random(0, 200, 5), re = Random(-1, 1, 1), im = Random(-1, 1, 2);
    for (auto _ : state) {
        PlainGrating(V.data(), re.data(), im.data(), kSigma, kCount);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kCount));
}

void Plain_Accumulate(benchmark::State& state)
{
    std::vector<float> src = Random(-1, 1, 1), acc(kCount, 0.0f);
    for (auto _ : state) {
        PlainAccumulate(src.data(), acc.data(), kCount);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kCount));
}

void Plain_Intensity(benchmark::State& state)
{
    std::vector<float> re = Random(-1, 1, 1), im = Random(-1, 1, 2), acc(kCount, 0.0f);
    for (auto _ : state) {
        PlainIntensity(acc.data(), re.data(), im.data(), 0.25f, kCount);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kCount));
}

void Product(benchmark::State& state)
{
    Run(state, [](Slice& s) { return Launch_Multiple_Ph_or_Pr(s.tRe.get(), s.tIm.get(), s.re.get(), s.im.get(), kN, kN); });
}

void Grating(benchmark::State& state)
{
    Run(state, [](Slice& s) { return Launch_Calc_PhaseGrating(s.V.get(), s.re.get(), s.im.get(), kSigma, kN, kN); });
}

void Accumulate(benchmark::State& state)
{
    Run(state, [](Slice& s) { return Launch_SumPrpt(s.re.get(), s.acc.get(), static_cast<int>(kCount)); });
}

void Intensity(benchmark::State& state)
{
    Run(state, [](Slice& s) { return Launch_Cuda_Sum_Cc_Beam(s.acc.get(), s.re.get(), s.im.get(), 0.25f, kN); });
}

void FftPair(benchmark::State& state)
{
    Run(state, [](Slice& s) {
        const GpuFftPlan plan = s.table.fftPlans[0];
        return Gpu_Fft_2D_Forward(s.re.get(), s.im.get(), kN, kN, plan) &&
               Gpu_Fft_2D_Inverse(s.re.get(), s.im.get(), kN, kN, plan);
    });
}

void SliceStep(benchmark::State& state)
{
    Run(state, [](Slice& s) {
        const GpuFftPlan plan = s.table.fftPlans[0];
        return Launch_Multiple_Ph_or_Pr(s.tRe.get(), s.tIm.get(), s.re.get(), s.im.get(), kN, kN) &&
               Gpu_Fft_2D_Forward(s.re.get(), s.im.get(), kN, kN, plan) &&
               Launch_Multiple_Ph_or_Pr(s.pRe.get(), s.pIm.get(), s.re.get(), s.im.get(), kN, kN) &&
               Gpu_Fft_2D_Inverse(s.re.get(), s.im.get(), kN, kN, plan);
    });
}

const std::vector<int64_t> kThreads = {1, 0};

void Register()
{
    for (auto [name, fn] : {std::pair{"Plain_Product", &Plain_Product}, std::pair{"Plain_Grating", &Plain_Grating},
                            std::pair{"Plain_Accumulate", &Plain_Accumulate},
                            std::pair{"Plain_Intensity", &Plain_Intensity}})
        benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->UseRealTime();
    for (auto [name, fn] : {std::pair{"Product", &Product}, std::pair{"Grating", &Grating},
                            std::pair{"Accumulate", &Accumulate}, std::pair{"Intensity", &Intensity},
                            std::pair{"FftPair", &FftPair}, std::pair{"SliceStep", &SliceStep}})
        benchmark::RegisterBenchmark(name, fn)
            ->ArgsProduct({kThreads, {0, 1}})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
}

} // namespace

int main(int argc, char** argv)
{
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench_support::MedianTable t;
    benchmark::RunSpecifiedBenchmarks(&t);
    std::printf("\nElement-wise kernels at %d^2, median ms; ratio = over the plain loop on one thread\n", kN);
    std::printf("%-12s %9s | %9s %9s %7s %7s | %9s %9s %7s %7s\n", "case", "plain", "fast 1", "fast all", "ratio",
                "ratio", "kern 1", "kern all", "ratio", "ratio");
    for (const char* name : {"Product", "Grating", "Accumulate", "Intensity"}) {
        const double plain = t.Median(std::string("Plain_") + name, "");
        const double f1 = t.Median(name, "1/1"), fa = t.Median(name, "0/1");
        const double k1 = t.Median(name, "1/0"), ka = t.Median(name, "0/0");
        if (plain <= 0.0)
            continue;
        std::printf("%-12s %9.3f | %9.3f %9.3f %7.2f %7.2f | %9.3f %9.3f %7.2f %7.2f\n", name, plain, f1, fa,
                    f1 / plain, fa / plain, k1, ka, k1 / plain, ka / plain);
    }
    std::printf("\nSlice step over the FFT pair, median ms\n");
    std::printf("%-8s %-8s %10s %10s %7s\n", "threads", "path", "fft pair", "step", "ratio");
    for (const char* threads : {"1", "0"}) {
        for (const char* path : {"1", "0"}) {
            const std::string args = std::string(threads) + "/" + path;
            const double fft = t.Median("FftPair", args), step = t.Median("SliceStep", args);
            if (fft <= 0.0 || step <= 0.0)
                continue;
            std::printf("%-8s %-8s %10.3f %10.3f %7.2f\n", std::string(threads) == "0" ? "all" : threads,
                        std::string(path) == "1" ? "fast" : "kernels", fft, step, step / fft);
        }
    }
    benchmark::Shutdown();
    return 0;
}
