#pragma once
// What the speed measurements share: medians of timed runs, the emulated
// device they run on and the reference 2-D FFT they are measured against.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <random>
#include <vector>

#include "havrel/gpu/device_array.h"
#include "havrel/gpu/fft_plans.h"
#include "havrel/gpu/gpu_fft.h"
#include "havrel/gpu/runtime/gpu_device_table.h"
#include "havrel/gpu/runtime/gpu_runtime.h"

namespace orvane_bench {

using Clock = std::chrono::steady_clock;

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

inline double Ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// `count` numbers drawn evenly from lo..hi, the same in every run (seed 1).
inline std::vector<float> RandomFloats(std::size_t count, float lo = 0.0f, float hi = 1.0f)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(lo, hi);
    std::vector<float> v(count);
    for (float& x : v)
        x = u(rng);
    return v;
}

// One emulated device with `threads` host threads (0: all cores) in `table`.
inline void UseOneHostDevice(GpuDeviceTable& table, int threads)
{
    gpuhost::SetDeviceCount(1);
    gpuhost::SetHostThreads(threads);
    BuildGpuDeviceTable(table, 1);
}

// The times (ms) of `runs` calls of transform(re, im, plan) on n x n arrays
// filled with `host` on the current device (the table's plans made for
// n x n); its arrays are freed again on return.
template <class Transform>
std::vector<double> FftTimesMs(GpuDeviceTable& table, int n, int runs, const std::vector<float>& host,
                               Transform transform)
{
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    DeviceArray<float> re(count), im(count);
    re.Upload(host.data(), count);
    im.Upload(host.data(), count);
    const GpuFftPlan plan = table.fftPlans[0];
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto a = Clock::now();
        transform(re.get(), im.get(), plan);
        gpuDeviceSynchronize();
        t.push_back(Ms(a, Clock::now()));
    }
    return t;
}

// Median of `runs` inverse FFTs of n x n on the table's device (its plans
// made for n x n).
inline double FftMedianMs(GpuDeviceTable& table, int n, int runs)
{
    const std::vector<float> host = RandomFloats(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    return Median(FftTimesMs(table, n, runs, host, [n](float* re, float* im, const GpuFftPlan& plan) {
        Gpu_Fft_2D_Inverse(re, im, n, n, plan);
    }));
}

// The times (ms) of `runs` forward plus inverse FFT pairs of n x n on the
// current device (the table's plans made for n x n); its arrays are freed
// again on return.
inline std::vector<double> FftPairTimesMs(GpuDeviceTable& table, int n, int runs)
{
    // Random values, so that no row or column is sparse: the transform of a
    // constant image is zero but for one value, and the host FFT keeps rows
    // of zeros without transforming them.
    const std::vector<float> host = RandomFloats(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    return FftTimesMs(table, n, runs, host, [n](float* re, float* im, const GpuFftPlan& plan) {
        Gpu_Fft_2D_Forward(re, im, n, n, plan);
        Gpu_Fft_2D_Inverse(re, im, n, n, plan);
    });
}

// Median of `runs` forward plus inverse FFT pairs of n x n on the table's
// device (its plans made for n x n).
inline double FftPairMedianMs(GpuDeviceTable& table, int n, int runs)
{
    return Median(FftPairTimesMs(table, n, runs));
}

// The counters of a specimen build measured against the FFT: host threads,
// atoms, slices, the build's and the FFT's medians (ms) and their ratio.
inline void SetBuildCounters(benchmark::State& state, int atoms, int slices, double buildMs, double fftMs)
{
    state.counters["threads"] = gpuhost::HostThreads();
    state.counters["atoms"] = atoms;
    state.counters["slices"] = slices;
    state.counters["build_ms"] = buildMs;
    state.counters["fft_ms"] = fftMs;
    state.counters["build_per_fft"] = fftMs > 0.0 ? buildMs / fftMs : 0.0;
}

} // namespace orvane_bench
