// The general-size FFT (double precision) of pictures whose sides the
// power-of-two FFT does not take, one forward transform per iteration (the
// input copied in first, as numpy's fft2 writes a new array), on 1, 2, 4 and
// all hardware threads; then numpy's fft2 of the same doubles, timed by the
// side script numpy_fft2.py in the same run, and the ratios. Last, sizes up
// to 1024 a side: the GPU DFT on the host backend (the path the FT window
// takes there, single precision) against the general-size FFT.
//
//   general_fft_bench [--benchmark_repetitions=5]
//
// The Python interpreter is ORVANE_BENCH_PYTHON (default python3); without
// numpy only the first table is printed.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/common/median_table.h"
#include "havrel/core/general_fft.h"
#include "havrel/gpu/gpu_dft.h"
#include "havrel/gpu/runtime/gpu_device_table.h"
#include "havrel/gpu/runtime/gpu_runtime.h"

namespace {

// The four sizes walked by the thread table and by the numpy table; each pair must also appear in
// the Args rows of BM_GeneralFft2D, because the tables look timings up by these exact nx and ny
// values.
const std::vector<std::pair<int, int>> kSizes = {{1100, 1031}, {2000, 1500}, {1500, 1500}, {2039, 2039}};

// The generator is seeded with the fixed value 12, so every call returns the same values in [0,
// 255); the benchmark input, the file handed to numpy and the check transform in PrintTables
// therefore all see one picture.
std::vector<double> Picture(int nx, int ny)
{
    std::vector<double> v(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny));
    std::mt19937 gen(12);
    std::uniform_real_distribution<double> u(0.0, 255.0);
    for (double& x : v)
        x = u(gen);
    return v;
}

// A positive argument is the thread count as given; 0 or less means every hardware thread, with at
// least 1 because hardware_concurrency may report 0. For example, 0 on an 8-thread machine gives
// 8.
int Threads(int64_t arg)
{
    return arg > 0 ? static_cast<int>(arg) : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void BM_GeneralFft2D(benchmark::State& state)
{
    const int nx = static_cast<int>(state.range(0)), ny = static_cast<int>(state.range(1));
    // The count is set again with 0 after the loop, so a later benchmark does not keep this run's
    // setting.
    SetGeneralFftThreads(Threads(state.range(2)));
    const std::vector<double> input = Picture(nx, ny);
    std::vector<double> re(input.size()), im(input.size());
    // The transform works in place on re and im, so each iteration copies the picture back and
    // clears im first; without this, every iteration after the first would transform the previous
    // output.
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), re.begin());
        std::fill(im.begin(), im.end(), 0.0);
        GeneralFft2D(re.data(), im.data(), nx, ny, 1);
        benchmark::DoNotOptimize(re.data());
    }
    // Records the count the transform actually used, which shows what a threads argument of 0
    // resolved to.
    state.counters["threads"] = GeneralFftThreads();
    SetGeneralFftThreads(0);
}

BENCHMARK(BM_GeneralFft2D)
    ->ArgNames({"nx", "ny", "threads"})
    ->Args({1100, 1031, 1})
    ->Args({1100, 1031, 2})
    ->Args({1100, 1031, 4})
    ->Args({1100, 1031, 0})
    ->Args({2000, 1500, 1})
    ->Args({2000, 1500, 2})
    ->Args({2000, 1500, 4})
    ->Args({2000, 1500, 0})
    ->Args({1500, 1500, 1})
    ->Args({1500, 1500, 0})
    ->Args({2039, 2039, 1})
    ->Args({2039, 2039, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

const std::vector<std::pair<int, int>> kSmallSizes = {{1000, 999}, {640, 480}, {1024, 1000}};

// Runs the GPU DFT on the host backend with one device and a device table built for this run and
// released after it. The third argument is passed unchanged to SetHostThreads.
void BM_GpuDftDouble(benchmark::State& state)
{
    const int nx = static_cast<int>(state.range(0)), ny = static_cast<int>(state.range(1));
    gpuhost::SetDeviceCount(1);
    gpuhost::SetHostThreads(static_cast<int>(state.range(2)));
    GpuDeviceTable table;
    BuildGpuDeviceTable(table, 1);
    const std::vector<double> input = Picture(nx, ny);
    std::vector<double> re(input.size()), im(input.size());
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), re.begin());
        std::fill(im.begin(), im.end(), 0.0);
        // On a failed transform the run is marked as an error and the loop is left, so no timing
        // is recorded; the device table is still released after the loop.
        if (!Gpu_DFT_2D_Double(re.data(), im.data(), nx, ny, 1)) {
            state.SkipWithError("transform failed");
            break;
        }
    }
    ReleaseGpuDeviceTable(table);
    gpuhost::SetHostThreads(0);
}

// The small sizes on one and on all threads, the same for both transforms
// so that the table sets them side by side.
void SmallSizeArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"nx", "ny", "threads"})
        ->Args({1000, 999, 1})
        ->Args({1000, 999, 0})
        ->Args({640, 480, 0})
        ->Args({1024, 1000, 0});
}

// Both transforms use the same small-size rows, so PrintTables can pair each GPU DFT entry with a
// general-FFT entry of the same size and thread argument.
BENCHMARK(BM_GpuDftDouble)->Apply(SmallSizeArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

// The general-size FFT is registered a second time under its own name, so its small-size runs are
// kept apart from the main thread table.
BENCHMARK(BM_GeneralFft2D)
    ->Name("BM_GeneralFft2D_Small")
    ->Apply(SmallSizeArgs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Builds the argument part of a run name in the form that ArgNames gives; Args(1100, 1031, 0)
// yields "nx:1100/ny:1031/threads:0", which is the key passed to Median.
std::string Args(int nx, int ny, int threads)
{
    return "nx:" + std::to_string(nx) + "/ny:" + std::to_string(ny) + "/threads:" + std::to_string(threads);
}

// numpy's median time in ms for the picture, or a negative value; `check`
// gets its |F(1, 1)|.
double NumpyMs(int nx, int ny, double& check)
{
    const std::vector<double> picture = Picture(nx, ny);
    // The process id in the file name keeps two runs at the same time from writing to the same
    // file.
    const std::string path = "/tmp/orvane_fft2_" + std::to_string(getpid()) + ".f64";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return -1.0;
    const bool written = std::fwrite(picture.data(), sizeof(double), picture.size(), f) == picture.size();
    std::fclose(f);
    double ms = -1.0;
    if (written) {
        const char* py = std::getenv("ORVANE_BENCH_PYTHON");
        // The script gets the file, the two sides and the value 9. Its stderr is discarded, so a
        // missing numpy shows up only as output that fscanf cannot read, and the function then
        // returns -1.
        const std::string cmd = std::string(py && *py ? py : "python3") + " " + ORVANE_NUMPY_FFT2_SCRIPT + " " + path +
                                " " + std::to_string(nx) + " " + std::to_string(ny) + " 9 2>/dev/null";
        if (FILE* p = popen(cmd.c_str(), "r")) {
            if (std::fscanf(p, "%lf %lf", &ms, &check) != 2)
                ms = -1.0;
            pclose(p);
        }
    }
    // The file is removed whether or not the script ran or succeeded.
    std::remove(path.c_str());
    return ms;
}

void PrintTables(const bench_support::MedianTable& t)
{
    const int all = Threads(0);
    std::printf("\nGeneral-size FFT, one forward transform of a picture of doubles: median ms\n");
    std::printf("%-11s %9s %9s %9s %9s   %s\n", "size", "1 thread", "2", "4", "all", "speed-up 2/4/all");
    for (const auto& [nx, ny] : kSizes) {
        const double one = t.Median("BM_GeneralFft2D", Args(nx, ny, 1));
        const double two = t.Median("BM_GeneralFft2D", Args(nx, ny, 2));
        const double four = t.Median("BM_GeneralFft2D", Args(nx, ny, 4));
        const double every = t.Median("BM_GeneralFft2D", Args(nx, ny, 0));
        // A size without a one-thread median is skipped, because each speed-up divides by that
        // median. up gives 0 for a missing entry; for example, one = 40 ms and four = 12.5 ms
        // print 3.20.
        if (one <= 0.0)
            continue;
        auto up = [one](double v) { return v > 0.0 ? one / v : 0.0; };
        std::printf("%4dx%-6d %9.2f %9.2f %9.2f %9.2f   %.2f / %.2f / %.2f (all = %d threads)\n", nx, ny, one, two,
                    four, every, up(two), up(four), up(every), all);
    }
    std::printf("\nUp to 1024 a side: the GPU DFT on the host backend (float) and the general-size FFT (double)\n");
    std::printf("%-11s %8s %14s %14s %8s\n", "size", "threads", "GPU DFT ms", "general ms", "ratio");
    for (const auto& [nx, ny] : kSmallSizes)
        for (int threads : {1, 0}) {
            const double dft = t.Median("BM_GpuDftDouble", Args(nx, ny, threads));
            const double gen = t.Median("BM_GeneralFft2D_Small", Args(nx, ny, threads));
            if (dft <= 0.0 || gen <= 0.0)
                continue;
            std::printf("%4dx%-6d %8s %14.2f %14.2f %8.2f\n", nx, ny, threads ? "1" : "all", dft, gen, dft / gen);
        }
    std::printf("\nAgainst numpy's fft2 (pocketfft, one thread) of the same doubles in this run\n");
    std::printf("%-11s %10s %12s %12s %16s %16s %s\n", "size", "numpy ms", "ours 1 ms", "ours all ms",
                "numpy/ours (1)", "numpy/ours (all)", "check");
    for (const auto& [nx, ny] : kSizes) {
        const double one = t.Median("BM_GeneralFft2D", Args(nx, ny, 1));
        const double every = t.Median("BM_GeneralFft2D", Args(nx, ny, 0));
        // A size is dropped only when both medians are missing; a single missing one prints as a
        // ratio of 0.
        if (one <= 0.0 && every <= 0.0)
            continue;
        double check = 0.0;
        const double np = NumpyMs(nx, ny, check);
        if (np <= 0.0) {
            std::printf("%4dx%-6d numpy not available (set ORVANE_BENCH_PYTHON to a python with numpy)\n", nx, ny);
            continue;
        }
        // numpy's forward is exp(-...) unscaled: for a real picture |F(1, 1)|
        // is nx*ny times ours.
        std::vector<double> re = Picture(nx, ny), im(re.size(), 0.0);
        GeneralFft2D(re.data(), im.data(), nx, ny, 1);
        // With nx values to a row, index nx + 1 is row 1, column 1: the F(1, 1) whose modulus the
        // script returned in check.
        const std::size_t k = static_cast<std::size_t>(nx) + 1;
        const double ours = std::hypot(re[k], im[k]) * static_cast<double>(nx) * ny;
        // The lower bound of 1e-300 avoids a division by zero when check is 0. A relative
        // difference below 1e-9 counts as agreement.
        const double rel = std::fabs(ours - check) / std::max(check, 1e-300);
        std::printf("%4dx%-6d %10.2f %12.2f %12.2f %16.2f %16.2f %s (%.1e)\n", nx, ny, np, one, every,
                    one > 0.0 ? np / one : 0.0, every > 0.0 ? np / every : 0.0, rel < 1e-9 ? "agrees" : "DIFFERS",
                    rel);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench_support::MedianTable table;
    // The table receives every run's results as they are reported; PrintTables runs only after all
    // benchmarks have finished, because each row needs results from several runs.
    benchmark::RunSpecifiedBenchmarks(&table);
    PrintTables(table);
    benchmark::Shutdown();
    return 0;
}
