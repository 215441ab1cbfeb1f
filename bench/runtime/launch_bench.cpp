// What one kernel launch costs on the host backend beyond its work: the
// block pool running 64 nearly empty blocks back to back, with one thread
// and with all cores.
//
//   launch_bench [--benchmark_filter=...]
//
// Argument: the threads (0 = all cores).

#include <benchmark/benchmark.h>

#include <atomic>

#include "havrel/gpu/runtime/block_pool.h"

namespace {

void Block(void* context, unsigned block)
{
    static_cast<std::atomic<unsigned>*>(context)->fetch_add(block, std::memory_order_relaxed);
}

void BM_EmptyLaunch(benchmark::State& state)
{
    gpuhost::BlockPool& pool = gpuhost::BlockPool::Instance();
    pool.SetThreads(static_cast<int>(state.range(0)));
    std::atomic<unsigned> sink{0};
    for (auto _ : state)
        pool.Run(64, &Block, &sink);
    state.counters["threads"] = pool.Threads();
    benchmark::DoNotOptimize(sink.load());
    pool.SetThreads(0);
}

} // namespace

BENCHMARK(BM_EmptyLaunch)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
