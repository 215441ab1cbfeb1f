// Image formation on the host backend, with one block thread and with all
// cores:
// - BM_CoherentImage: the coherent CPU image of 2000 beams on a 1024 x 1024
//   grid (spectrum, transform, squared modulus), next to BM_FftReference,
//   the inverse 2-D transform of the same size through the same front end:
//   the ratio of the two is the cost of the image beyond one FFT;
// - BM_TccImage: the TCC image of 2000 beams on 256 x 256 (the anchor case
//   of tcc_bench) through the kernels (fast = 0) and through the host fast
//   path (fast = 1); the counter fast_path says which path the wrappers
//   took;
// - BM_TccRecomputeCheckPoints: the TCC image an Image Control apply forms
//   again with aperture 2 (1/A) at 1024 x 1024 in a 200 A box (every beam
//   of the disc |g| <= 2, about 500,000; argument aperture_x100 = 200, or
//   60 for a run of seconds), with all cores, watched by a
//   control that records when each check point is asked and each bar
//   position given: the longest interval between two check points
//   (counting the start and the end of the formation) and between two bar
//   moves, in milliseconds, and the intervals before the first and after the
//   last check point. Argument `blocks`: 0 the whole image (minutes),
//   n > 0 stopped at the n-th check point (the intervals of the first
//   blocks only).
//
//   imaging_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "havrel/gpu/host_tcc.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/runtime/gpu_device_table.h"
#include "havrel/gpu/runtime/gpu_runtime.h"
#include "havrel/imaging/image_control.h"
#include "havrel/imaging/image_formation.h"
#include "havrel/imaging/image_slots.h"

namespace {

// One device, the run's threads and TCC path, a device table; undone at the end.
struct Setup {
    Setup(int threads, bool fastTcc)
    {
        gpuhost::SetDeviceCount(1);
        gpuhost::SetHostThreads(threads);
        SetHostTccEnabled(fastTcc);
        BuildGpuDeviceTable(table, 1);
    }
    ~Setup()
    {
        ReleaseGpuDeviceTable(table);
        gpuhost::SetHostThreads(0);
        SetHostTccEnabled(true);
    }
    GpuDeviceTable table;
};

// An image window on an n x n grid with the first `count` beams of a disc
// around the origin, Scherzer-like optics with both envelopes.
ImageWindowState Window(int n, int count, double step)
{
    ImageWindowState img;
    img.nx = img.ny = n;
    ImageOptics& o = img.optics;
    o.tem.accVoltage = 200000.0;
    o.tem.wavelength = 0.0250793;
    o.tem.cs = 1e7;
    o.tem.cc = 1.4e7;
    o.tem.defocus = -600.95;
    o.tem.convergence = 3e-4;
    o.tem.energySpread = 0.8;
    o.constants.voltage = o.tem.accVoltage;
    o.constants.lambda = o.tem.wavelength;
    o.constants.chromaticFactor = ChromaticFactor(o.tem.accVoltage);
    o.aStar = o.bStar = step;
    o.cosGammaStar = 0.0;
    o.sinGammaStar = 1.0;
    Load_Imaging_Conditions(o, ImageControlValues{});
    Prepare_Imaging_Constants(o);
    ImageBeams& b = img.beams;
    for (int r = 0; r < n / 4 && b.count < count; ++r)
        for (int k = -r; k <= r; ++k)
            for (int h = -r; h <= r; ++h) {
                if (std::max(std::abs(h), std::abs(k)) != r || b.count >= count)
                    continue;
                b.h.push_back(h);
                b.k.push_back(k);
                b.g2.push_back(static_cast<float>(step * step * (h * h + k * k)));
                const float re = std::cos(0.1f * static_cast<float>(h + 2 * k));
                const float im = std::sin(0.1f * static_cast<float>(h - k));
                b.re.push_back(re);
                b.im.push_back(im);
                b.zeroBeamIntensity += re * re + im * im;
                ++b.count;
            }
    img.AllocateWave();
    return img;
}

void BM_CoherentImage(benchmark::State& state)
{
    Setup setup(static_cast<int>(state.range(0)), true);
    ImageWindowState img = Window(1024, 2000, 0.01);
    for (auto _ : state) {
        Calc_Image_Cpu(img);
        if (!Wave_To_Intensity(img, setup.table)) {
            state.SkipWithError("transform");
            return;
        }
    }
    state.counters["threads"] = gpuhost::HostThreads();
    state.counters["beams"] = img.beams.count;
}

void BM_FftReference(benchmark::State& state)
{
    Setup setup(static_cast<int>(state.range(0)), true);
    const std::size_t count = 1024 * 1024;
    std::vector<float> re(count, 0.0f), im(count, 0.0f);
    for (std::size_t i = 0; i < count; i += 97)
        re[i] = 1.0f;
    for (auto _ : state) {
        if (!Fft_2D_Float(setup.table, re.data(), im.data(), 1024, 1024, 0)) {
            state.SkipWithError("transform");
            return;
        }
    }
    state.counters["threads"] = gpuhost::HostThreads();
}

void BM_TccImage(benchmark::State& state)
{
    Setup setup(static_cast<int>(state.range(0)), state.range(1) != 0);
    ImageWindowState img = Window(256, 2000, 0.05);
    for (auto _ : state) {
        if (!Calc_Image_Tcc_Gpu(img) || !Transform_Wave(img, setup.table)) {
            state.SkipWithError("TCC image");
            return;
        }
    }
    state.counters["threads"] = gpuhost::HostThreads();
    state.counters["fast_path"] = HostTccSelected() ? 1 : 0;
    state.counters["beams"] = img.beams.count;
}

// The beams of the disc h^2 + k^2 <= radius^2 (grid steps `step`) of an
// n x n window.
void DiscBeams(ImageWindowState& img, int radius, double step)
{
    ImageBeams& b = img.beams;
    b = ImageBeams{};
    for (int k = -radius; k <= radius; ++k)
        for (int h = -radius; h <= radius; ++h) {
            if (h * h + k * k > radius * radius)
                continue;
            b.h.push_back(h);
            b.k.push_back(k);
            b.g2.push_back(static_cast<float>(step * step * (h * h + k * k)));
            const float re = 0.01f * std::cos(0.1f * static_cast<float>(h + 2 * k));
            const float im = 0.01f * std::sin(0.1f * static_cast<float>(h - k));
            b.re.push_back(re);
            b.im.push_back(im);
            b.zeroBeamIntensity += re * re + im * im;
            ++b.count;
        }
}

// A run's control that records the time of each check point and bar move
// and stops at check point `stopAt` (0: never).
class IntervalRecord : public RunControl {
public:
    using Clock = std::chrono::steady_clock;
    explicit IntervalRecord(int stopAt) : stopAt_(stopAt), last_(Clock::now()), lastBar_(last_) {}
    bool KeepRunning() override
    {
        const double ms = Mark(last_, longest_);
        if (asked == 0)
            firstMs = ms;
        ++asked;
        return stopAt_ <= 0 || asked < stopAt_;
    }
    void SetPos(int pos) override
    {
        if (pos != pos_)
            Mark(lastBar_, longestBar_);
        pos_ = pos;
    }
    // The end of the formation: the interval since the last check point
    // and bar move counts too.
    void End()
    {
        lastMs = Mark(last_, longest_);
        Mark(lastBar_, longestBar_);
    }
    double LongestMs() const { return longest_; }
    double LongestBarMs() const { return longestBar_; }
    int asked = 0;
    double firstMs = 0.0;  // from the start to the first check point
    double lastMs = 0.0;   // from the last check point to the end

private:
    static double Mark(Clock::time_point& last, double& longest)
    {
        const Clock::time_point now = Clock::now();
        const double ms = std::chrono::duration<double, std::milli>(now - last).count();
        longest = std::max(longest, ms);
        last = now;
        return ms;
    }
    int stopAt_;
    int pos_ = -1;
    Clock::time_point last_, lastBar_;
    double longest_ = 0.0, longestBar_ = 0.0;
};

void BM_TccRecomputeCheckPoints(benchmark::State& state)
{
    Setup setup(0, true);
    constexpr int kGrid = 1024;
    constexpr double kBox = 200.0;
    const double aperture = static_cast<double>(state.range(1)) / 100.0;
    ImageWindowState img = Window(kGrid, 1, 1.0 / kBox);
    DiscBeams(img, static_cast<int>(aperture * kBox), 1.0 / kBox);
    img.dispSize = 512;
    double longest = 0.0, longestBar = 0.0, total = 0.0, first = 0.0, last = 0.0;
    int asked = 0;
    for (auto _ : state) {
        IntervalRecord control(static_cast<int>(state.range(0)));
        const auto start = IntervalRecord::Clock::now();
        const bool ok = Form_Image_Wave(img, false, setup.table, &control);
        if (ok)
            RenderImageWindow(img);
        control.End();
        if (!ok && state.range(0) == 0) {
            state.SkipWithError("TCC image");
            return;
        }
        total = std::chrono::duration<double>(IntervalRecord::Clock::now() - start).count();
        longest = std::max(longest, control.LongestMs());
        longestBar = std::max(longestBar, control.LongestBarMs());
        asked = control.asked;
        first = control.firstMs;
        last = control.lastMs;
    }
    state.counters["first_ms"] = first;
    state.counters["last_ms"] = last;
    state.counters["beams"] = img.beams.count;
    state.counters["check_points"] = asked;
    state.counters["longest_check_ms"] = longest;
    state.counters["longest_bar_ms"] = longestBar;
    state.counters["total_s"] = total;
    state.counters["threads"] = gpuhost::HostThreads();
}

} // namespace

BENCHMARK(BM_CoherentImage)->ArgNames({"threads"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FftReference)->ArgNames({"threads"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TccImage)
    ->ArgNames({"threads", "fast"})
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_TccRecomputeCheckPoints)
    ->ArgNames({"blocks", "aperture_x100"})
    ->Args({60, 200})
    ->Args({0, 200})
    ->Args({0, 60})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK_MAIN();
