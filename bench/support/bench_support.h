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

// One emulated device with `threads` host threads (0: all cores) in `table`.
inline void UseOneHostDevice(GpuDeviceTable& table, int threads)
{
    gpuhost::SetDeviceCount(1);
    gpuhost::SetHostThreads(threads);
    BuildGpuDeviceTable(table, 1);
}

// Median of `runs` inverse FFTs of n x n on the table's device (its plans
// made for n x n).
inline double FftMedianMs(GpuDeviceTable& table, int n, int runs)
{
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    std::vector<float> host(count);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (float& v : host)
        v = u(rng);
    DeviceArray<float> re(count), im(count);
    re.Upload(host.data(), count);
    im.Upload(host.data(), count);
    const GpuFftPlan plan = table.fftPlans[0];
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto a = Clock::now();
        Gpu_Fft_2D_Inverse(re.get(), im.get(), n, n, plan);
        gpuDeviceSynchronize();
        t.push_back(Ms(a, Clock::now()));
    }
    return Median(t);
}

// Values of an image to transform in a reference FFT: random, so that no
// row or column is sparse (the transform of a constant image is zero but
// for one value, and the host FFT keeps rows of zeros without transforming
// them).
inline std::vector<float> ReferenceFftValues(std::size_t count)
{
    std::vector<float> host(count);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (float& v : host)
        v = u(rng);
    return host;
}

// Median of `runs` forward plus inverse FFT pairs of n x n on the table's
// device (its plans made for n x n).
inline double FftPairMedianMs(GpuDeviceTable& table, int n, int runs)
{
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    const std::vector<float> host = ReferenceFftValues(count);
    DeviceArray<float> re(count), im(count);
    re.Upload(host.data(), count);
    im.Upload(host.data(), count);
    const GpuFftPlan plan = table.fftPlans[0];
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto a = Clock::now();
        Gpu_Fft_2D_Forward(re.get(), im.get(), n, n, plan);
        Gpu_Fft_2D_Inverse(re.get(), im.get(), n, n, plan);
        gpuDeviceSynchronize();
        t.push_back(Ms(a, Clock::now()));
    }
    return Median(t);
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
