// What the host backend's block pool costs beyond the work of the blocks:
// launches of 1, 64, 1024 and 16384 blocks on 1, 2, 4 and 8 threads, each
// block either nearly empty (it writes one value of its own) or a small
// element-wise block (a complex product of 128 elements, as an element-wise
// kernel's block of 128 threads). After the runs a table gives every case's
// median time over the one-thread median of the same launch: no entry
// should be above 1. Then launches whose blocks are slow on any thread but
// the launching one, on one thread and on three.
//
//   launch_bench [--benchmark_repetitions=5] [--benchmark_filter=...]
//
// Arguments: the blocks, the threads.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/median_table.h"
#include "havrel/gpu/runtime/block_pool.h"

namespace {

constexpr unsigned kWidth = 128;

struct Arrays {
    std::vector<float> out;
    std::vector<float> ar, ai, br, bi;
    explicit Arrays(unsigned blocks)
        : out(blocks * 16), ar(blocks * kWidth, 0.5f), ai(blocks * kWidth, 0.25f), br(blocks * kWidth, 1.0f),
          bi(blocks * kWidth, -1.0f)
    {
    }
};

// One value per block, each on its own cache line.
void TinyBlock(void* context, unsigned block)
{
    static_cast<Arrays*>(context)->out[block * 16] = static_cast<float>(block);
}

// b := b a over the block's 128 elements.
void ProductBlock(void* context, unsigned block)
{
    Arrays& a = *static_cast<Arrays*>(context);
    const std::size_t i0 = static_cast<std::size_t>(block) * kWidth;
    float* __restrict br = a.br.data() + i0;
    float* __restrict bi = a.bi.data() + i0;
    const float* __restrict ar = a.ar.data() + i0;
    const float* __restrict ai = a.ai.data() + i0;
    for (unsigned i = 0; i < kWidth; ++i) {
        const float r = br[i], m = bi[i];
        br[i] = r * ar[i] - m * ai[i];
        bi[i] = m * ar[i] + r * ai[i];
    }
}

template <gpuhost::BlockPool::BlockFn Fn>
void Launches(benchmark::State& state)
{
    const unsigned blocks = static_cast<unsigned>(state.range(0));
    gpuhost::BlockPool& pool = gpuhost::BlockPool::Instance();
    pool.SetThreads(static_cast<int>(state.range(1)));
    Arrays arrays(blocks);
    for (auto _ : state)
        pool.Run(blocks, Fn, &arrays);
    state.counters["threads"] = pool.Threads();
    benchmark::DoNotOptimize(arrays.out.data());
    benchmark::DoNotOptimize(arrays.br.data());
    pool.SetThreads(0);
}

// Blocks that take about a microsecond on the launching thread and 200 on
// any other (as blocks whose data sits in the launching thread's cache):
// sharing such a launch only makes it longer. The pool should soon keep the
// kind alone and offer it ever more rarely; `shared` is the fraction of the
// launches that a worker joined. (The tests show the decisions with a
// modelled clock; this shows them in real time, on a real, possibly busy
// machine.)
struct CacheBound {
    std::thread::id launcher;
    std::atomic<bool> helped{false};
};

void SpinMicroseconds(double us)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double, std::micro>(us);
    while (std::chrono::steady_clock::now() < until) {
    }
}

void CacheBoundBlock(void* context, unsigned)
{
    auto& c = *static_cast<CacheBound*>(context);
    if (std::this_thread::get_id() == c.launcher) {
        SpinMicroseconds(1.0);
        return;
    }
    c.helped.store(true, std::memory_order_relaxed);
    SpinMicroseconds(200.0);
}

void BM_CacheBoundLaunches(benchmark::State& state)
{
    gpuhost::BlockPool& pool = gpuhost::BlockPool::Instance();
    pool.SetThreads(static_cast<int>(state.range(0)));
    CacheBound c;
    c.launcher = std::this_thread::get_id();
    int64_t shared = 0;
    for (auto _ : state) {
        c.helped.store(false, std::memory_order_relaxed);
        pool.Run(64, &CacheBoundBlock, &c, 0xcac4e);
        shared += c.helped.load(std::memory_order_relaxed);
    }
    state.counters["shared"] = benchmark::Counter(static_cast<double>(shared), benchmark::Counter::kAvgIterations);
    state.counters["threads"] = pool.Threads();
    pool.SetThreads(0);
}

void BM_TinyBlocks(benchmark::State& state) { Launches<&TinyBlock>(state); }
void BM_ProductBlocks(benchmark::State& state) { Launches<&ProductBlock>(state); }

const std::vector<int64_t> kBlocks = {1, 64, 1024, 16384};
const std::vector<int64_t> kThreads = {1, 2, 4, 8};

} // namespace

BENCHMARK(BM_TinyBlocks)->ArgsProduct({kBlocks, kThreads})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ProductBlocks)->ArgsProduct({kBlocks, kThreads})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CacheBoundLaunches)->Arg(1)->Arg(3)->Iterations(4000)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench_support::MedianTable table;
    benchmark::RunSpecifiedBenchmarks(&table);
    std::printf("\nMedian time of a launch (us) and its ratio to one thread (above 1: slower than one thread)\n");
    std::printf("%-18s %7s %10s %10s %10s %10s   %6s %6s %6s\n", "case", "blocks", "1 thr", "2 thr", "4 thr",
                "8 thr", "2/1", "4/1", "8/1");
    for (const char* name : {"BM_TinyBlocks", "BM_ProductBlocks"}) {
        for (int64_t b : kBlocks) {
            double t[4];
            for (int i = 0; i < 4; ++i)
                t[i] = table.Median(name, std::to_string(b) + "/" + std::to_string(kThreads[static_cast<std::size_t>(i)])) * 1e3;
            if (t[0] <= 0.0)
                continue;
            std::printf("%-18s %7lld %10.3f %10.3f %10.3f %10.3f   %6.2f %6.2f %6.2f\n", name,
                        static_cast<long long>(b), t[0], t[1], t[2], t[3], t[1] / t[0], t[2] / t[0], t[3] / t[0]);
        }
    }
    const double alone = table.Median("BM_CacheBoundLaunches", "1");
    const double shared = table.Median("BM_CacheBoundLaunches", "3");
    if (alone > 0.0 && shared > 0.0)
        std::printf("\nCache-bound launches (sharing only makes them longer): 3 threads / 1 thread = %.2f "
                    "(near 1: the pool kept them alone)\n",
                    shared / alone);
    benchmark::Shutdown();
    return 0;
}
