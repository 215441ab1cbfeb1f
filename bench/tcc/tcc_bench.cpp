// The TCC image wrappers on the host backend: every beam pair of a disc of
// beams into a 256 x 256 spectrum, through the kernels and through the host
// fast path, with one block thread and with all cores; the beams packed
// (spacing 1: every difference inside the grid's band) or spread (spacing 3
// and 5: a disc past a quarter of the grid, whose pair differences wrap, as
// those of a wide aperture do; at 5 the fast path sums them on the grid's
// torus). The spread lists' time per pair, against the packed one's of the
// same run, is the cost of the wrapped differences.
//
//   tcc_bench [--benchmark_filter=...]
//
// Arguments: beams, the host threads (0 = all cores), fast (0 = the
// kernels, 1 = the host fast path), spacing of the beams' grid indices.
// BM_TccCheckGap: the longest time between two check points of one image
// on a 2048^2 grid (the sum, the merge of the chunks' spectra, the store;
// or, with fewer pairs than cells, the sum straight into the output).
// BM_TccPairStage: every beam of a disc (as an aperture takes them) on an
// n x n grid, the threads given (0: all cores; a process held to fewer
// cores by taskset gets that many), the block of pairs between two check
// points 2^step (0: the program's): the longest and the median time between
// two check points, and the longest time the bar stood still against the
// call's time over the positions it moved (bar_ratio; 1 is an even pace).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <cmath>
#include <vector>

#include "havrel/gpu/device_array.h"
#include "havrel/gpu/host_tcc.h"
#include "havrel/gpu/tcc_wrappers.h"

namespace {

constexpr int kN = 256;

struct BeamList {
    std::vector<int> h, k;
    std::vector<float> g2, re, im;
};

// The first `count` beams of a square disc around the origin, on every
// `spacing`-th grid index (differences stay inside the grid's band while
// the indices stay below kN / 4; beyond, they wrap).
BeamList Disc(int count, int spacing)
{
    BeamList b;
    const float dk = 0.05f;
    for (int r = 0; r * spacing < kN / 2 && static_cast<int>(b.h.size()) < count; ++r)
        for (int kk = -r; kk <= r; ++kk)
            for (int hh = -r; hh <= r; ++hh) {
                if (std::max(std::abs(hh), std::abs(kk)) != r || static_cast<int>(b.h.size()) >= count)
                    continue;
                const int h = hh * spacing, k = kk * spacing;
                b.h.push_back(h);
                b.k.push_back(k);
                b.g2.push_back(dk * dk * static_cast<float>(h * h + k * k));
                b.re.push_back(std::cos(0.1f * static_cast<float>(h + 2 * k)));
                b.im.push_back(std::sin(0.1f * static_cast<float>(h - k)));
            }
    return b;
}

// The largest index difference of the list along h: past kN / 2 the pairs wrap.
double SpanOf(const BeamList& b)
{
    if (b.h.empty())
        return 0.0;
    const auto [lo, hi] = std::minmax_element(b.h.begin(), b.h.end());
    return static_cast<double>(*hi - *lo);
}

// One device, the run's threads and path; undone at the end of the run.
struct Setup {
    explicit Setup(benchmark::State& state)
    {
        gpuhost::SetDeviceCount(1);
        gpuhost::SetHostThreads(static_cast<int>(state.range(1)));
        SetHostTccEnabled(state.range(2) != 0);
    }
    ~Setup()
    {
        gpuhost::SetHostThreads(0);
        SetHostTccEnabled(true);
    }
};

// A device copy of a host vector.
template <class T>
struct Uploaded : DeviceArray<T> {
    explicit Uploaded(const std::vector<T>& v) : DeviceArray<T>(v.size()) { this->Upload(v.data(), v.size()); }
};

void BM_TccPlain(benchmark::State& state)
{
    const Setup setup(state);
    const BeamList b = Disc(static_cast<int>(state.range(0)), static_cast<int>(state.range(3)));
    const int nb = static_cast<int>(b.h.size());
    const std::size_t count = static_cast<std::size_t>(kN) * kN;
    std::vector<float> waveRe(count, 0.0f), waveIm(count, 0.0f);
    for (int a = 0; a < nb; ++a) {
        const std::size_t at = static_cast<std::size_t>(((b.k[a] + kN) % kN) * kN + (b.h[a] + kN) % kN);
        waveRe[at] = b.re[static_cast<std::size_t>(a)];
        waveIm[at] = b.im[static_cast<std::size_t>(a)];
    }
    DeviceArray<float> outRe(count), outIm(count);
    Uploaded<float> re(waveRe), im(waveIm), g2(b.g2);
    Uploaded<int> h(b.h), k(b.k);
    std::vector<double> coefficients(41, 0.0);
    coefficients[15] = 1e-3;  // q^3 term of chi
    coefficients[11] = 1e-2;  // q^2
    coefficients[19] = 1e-4;  // spatial coherence
    coefficients[18] = 1e-4;  // temporal coherence
    const float dk2 = 0.05f * 0.05f;
    for (auto _ : state)
        Launch_Cuda_TCC_Imaging(outRe.get(), outIm.get(), re.get(), im.get(), g2.get(), dk2, dk2, 0.0f, h.get(),
                                k.get(), nb, kN, kN, coefficients.data());
    state.counters["threads"] = gpuhost::HostThreads();
    state.counters["span"] = SpanOf(b);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(nb) * (nb + 1) / 2);
}

void BM_TccAzimuthal(benchmark::State& state)
{
    const Setup setup(state);
    const BeamList b = Disc(static_cast<int>(state.range(0)), static_cast<int>(state.range(3)));
    const int nb = static_cast<int>(b.h.size());
    const std::size_t count = static_cast<std::size_t>(kN) * kN;
    DeviceArray<float> outRe(count), outIm(count);
    Uploaded<float> re(b.re), im(b.im), g2(b.g2);
    Uploaded<int> h(b.h), k(b.k);
    std::vector<float> constants(kTccLensFloats, 0.0f);
    constants[0] = 0.0251f;  // wavelength
    constants[1] = 0.05f;    // reciprocal pixel
    std::vector<int> switches(kTccSwitches, 1);
    for (auto _ : state)
        Launch_Cuda_TCC_Imaging_p_ab(outRe.get(), outIm.get(), re.get(), im.get(), g2.get(), 0, 0, 0, 0, 0, h.get(),
                                     k.get(), nb, kN, kN, constants.data(), switches.data(), 0.0f, 0.0f);
    state.counters["threads"] = gpuhost::HostThreads();
    state.counters["span"] = SpanOf(b);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(nb) * (nb + 1) / 2);
}

// The longest time between two check points of one TCC image on a large
// grid (the user's wait for an answer while it is formed): `beams` beams at
// distinct random places within `radius` grid steps of the origin of an
// n x n spectrum, all cores. The pair differences reach 2 radius: partial
// spectra of (4 radius + 1)^2 cells, merged and stored after the pairs.
struct GapWatch final : RunControl {
    using Clock = std::chrono::steady_clock;
    bool KeepRunning() override
    {
        const Clock::time_point t = Clock::now();
        const double g = std::chrono::duration<double>(t - last).count();
        if (g > worst) {
            worst = g;
            worstAt = asked;
        }
        last = t;
        ++asked;
        return true;
    }
    Clock::time_point last = Clock::now();
    double worst = 0.0;
    long long asked = 0, worstAt = -1;
};

void BM_TccCheckGap(benchmark::State& state)
{
    gpuhost::SetDeviceCount(1);
    gpuhost::SetHostThreads(0);
    const int n = static_cast<int>(state.range(0)), beams = static_cast<int>(state.range(1));
    const int radius = static_cast<int>(state.range(2));
    const bool watched = state.range(3) != 0;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> index(-radius, radius);
    std::vector<char> used(static_cast<std::size_t>(2 * radius + 1) * (2 * radius + 1), 0);
    BeamList b;
    const float dk = 1.0f / 200.0f;
    while (static_cast<int>(b.h.size()) < beams) {
        const int h = index(rng), k = index(rng);
        char& u = used[static_cast<std::size_t>(h + radius) * (2 * radius + 1) + (k + radius)];
        if (u || h * h + k * k > radius * radius)
            continue;
        u = 1;
        b.h.push_back(h);
        b.k.push_back(k);
        b.g2.push_back(dk * dk * static_cast<float>(h * h + k * k));
        b.re.push_back(std::cos(0.1f * static_cast<float>(h + 2 * k)));
        b.im.push_back(std::sin(0.1f * static_cast<float>(h - k)));
    }
    const std::size_t count = static_cast<std::size_t>(n) * n;
    DeviceArray<float> outRe(count), outIm(count);
    Uploaded<float> re(b.re), im(b.im), g2(b.g2);
    Uploaded<int> h(b.h), k(b.k);
    std::vector<double> coefficients(41, 0.0);
    coefficients[15] = 1e-3;
    coefficients[11] = 1e-2;
    coefficients[19] = 1e-4;
    coefficients[18] = 1e-4;
    double worst = 0.0, after = 0.0;
    long long asked = 0, worstAt = -1;
    for (auto _ : state) {
        GapWatch watch;
        Launch_Cuda_TCC_Imaging_p(outRe.get(), outIm.get(), re.get(), im.get(), g2.get(), dk * dk, dk * dk, 0.0f,
                                  0.0f, 0.0f, dk, dk, h.get(), k.get(), beams, n, n, coefficients.data(), 0.0f, 0.0f,
                                  watched ? &watch : nullptr);
        after = std::chrono::duration<double>(GapWatch::Clock::now() - watch.last).count();
        worst = std::max(watch.worst, after);
        asked = watch.asked;
        worstAt = watch.worstAt;
    }
    state.counters["longest_gap_s"] = worst;
    state.counters["after_last_s"] = after;
    state.counters["check_points"] = static_cast<double>(asked);
    state.counters["longest_before_check"] = static_cast<double>(worstAt);
}


// The pair stage as the user watches it: every beam of a disc of `radius`
// grid steps around the origin of an n x n spectrum, in the grid's order
// (as an objective aperture selects them), summed with the host threads
// given (0: all cores). Noted at every check point and bar move: the
// longest and the median time between two check points, the longest time
// the bar stood still and that time against the even share of one
// position (the call's time over the positions it moved through).
struct StageWatch final : RunControl {
    using Clock = std::chrono::steady_clock;
    bool KeepRunning() override
    {
        const Clock::time_point t = Clock::now();
        gaps.push_back(std::chrono::duration<double>(t - last).count());
        last = t;
        return true;
    }
    void SetPos(int pos) override
    {
        if (pos == position)
            return;
        const Clock::time_point t = Clock::now();
        const double g = std::chrono::duration<double>(t - lastMove).count();
        if (g > barWorst) {
            barWorst = g;
            barWorstAt = position;
        }
        if (first < 0)
            first = pos;
        lastMove = t;
        position = pos;
    }
    Clock::time_point start = Clock::now(), last = start, lastMove = start;
    std::vector<double> gaps;
    double barWorst = 0.0;
    int barWorstAt = 0, position = 0, first = -1;
};

void BM_TccPairStage(benchmark::State& state)
{
    gpuhost::SetDeviceCount(1);
    gpuhost::SetHostThreads(static_cast<int>(state.range(2)));
    SetTccPairsPerStep(state.range(3) > 0 ? (1LL << state.range(3)) : 0);
    const int n = static_cast<int>(state.range(0)), radius = static_cast<int>(state.range(1));
    BeamList b;
    const float dk = 1.0f / 200.0f;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int h = i - 2 * (i & (n / 2)), k = j - 2 * (j & (n / 2));
            if (h * h + k * k >= radius * radius)
                continue;
            b.h.push_back(h);
            b.k.push_back(k);
            b.g2.push_back(dk * dk * static_cast<float>(h * h + k * k));
            b.re.push_back(0.01f + std::cos(0.1f * static_cast<float>(h + 2 * k)));
            b.im.push_back(std::sin(0.1f * static_cast<float>(h - k)));
        }
    const int beams = static_cast<int>(b.h.size());
    const std::size_t count = static_cast<std::size_t>(n) * n;
    DeviceArray<float> outRe(count), outIm(count);
    Uploaded<float> re(b.re), im(b.im), g2(b.g2);
    Uploaded<int> h(b.h), k(b.k);
    std::vector<double> coefficients(41, 0.0);
    coefficients[15] = 1e-3;
    coefficients[11] = 1e-2;
    coefficients[19] = 1e-4;
    coefficients[18] = 1e-4;
    StageWatch watch;
    double total = 0.0;
    for (auto _ : state) {
        watch = StageWatch{};
        Launch_Cuda_TCC_Imaging_p(outRe.get(), outIm.get(), re.get(), im.get(), g2.get(), dk * dk, dk * dk, 0.0f,
                                  0.0f, 0.0f, dk, dk, h.get(), k.get(), beams, n, n, coefficients.data(), 0.0f, 0.0f,
                                  &watch);
        total = std::chrono::duration<double>(StageWatch::Clock::now() - watch.start).count();
        watch.KeepRunning();  // the time after the last check point
    }
    std::vector<double> gaps = watch.gaps;
    std::sort(gaps.begin(), gaps.end());
    const double even = total / std::max(1, watch.position);
    state.counters["beams"] = beams;
    state.counters["pairs_e9"] = static_cast<double>(beams) * (beams - 1) / 2e9;
    state.counters["checks"] = static_cast<double>(gaps.size());
    state.counters["check_max_s"] = gaps.empty() ? 0.0 : gaps.back();
    state.counters["check_med_s"] = gaps.empty() ? 0.0 : gaps[gaps.size() / 2];
    state.counters["bar_max_s"] = watch.barWorst;
    state.counters["bar_max_at"] = watch.barWorstAt;
    state.counters["bar_even_s"] = even;
    state.counters["bar_ratio"] = even > 0.0 ? watch.barWorst / even : 0.0;
    gpuhost::SetHostThreads(0);
}

} // namespace

// watched 0: the same image with no check points, the reference for what
// the check points cost.
BENCHMARK(BM_TccCheckGap)
    ->ArgNames({"n", "beams", "radius", "watched"})
    ->Args({2048, 30000, 400, 0})
    ->Args({2048, 30000, 400, 1})
    ->Args({2048, 60000, 800, 0})
    ->Args({2048, 60000, 800, 1})
    // Fewer pairs than cells: the pairs go straight into the output, one chunk.
    ->Args({2048, 2500, 800, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_TccPlain)
    ->ArgNames({"beams", "threads", "fast", "spacing"})
    ->ArgsProduct({{500, 2000}, {1, 0}, {0, 1}, {1, 3, 5}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_TccAzimuthal)
    ->ArgNames({"beams", "threads", "fast", "spacing"})
    ->ArgsProduct({{500, 2000}, {1, 0}, {0, 1}, {1, 3, 5}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_TccPairStage)
    ->ArgNames({"n", "radius", "threads", "step"})
    ->Args({512, 200, 0, 0})
    ->Args({512, 200, 0, 24})
    ->Args({512, 200, 2, 0})
    ->Args({512, 200, 2, 24})
    ->Args({256, 120, 0, 0})
    ->Args({256, 120, 0, 23})
    ->Args({256, 120, 0, 24})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK_MAIN();
