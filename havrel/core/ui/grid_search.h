#pragma once
// The grid searches that place windows try every place of a grid over the
// screen; they run on the user-interface thread while a command answers,
// so the rows of the grid are shared among all cores. Each part of the
// rows finds its own best place in row order and the parts are taken in
// row order after: the same place as one scan of the rows would find.
#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

// first, first + step, ... and `last` itself (the far edge of the grid).
inline std::vector<int> GridSteps(int first, int last, int step)
{
    std::vector<int> steps;
    step = std::max(step, 1);
    for (int v = first;; v = std::min(v + step, last)) {
        steps.push_back(v);
        if (v >= last)
            break;
    }
    return steps;
}

// How many threads the searches use at most: 0, every core (a benchmark
// sets 1 to weigh one thread against all).
inline unsigned& GridSearchThreads()
{
    static unsigned threads = 0;
    return threads;
}

// How many parts ForRowParts cuts `rows` rows into.
inline std::size_t RowParts(std::size_t rows)
{
    const unsigned cores = GridSearchThreads() ? GridSearchThreads() : std::max(1u, std::thread::hardware_concurrency());
    return std::max<std::size_t>(1, std::min<std::size_t>(rows, cores));
}

// Calls f(part, begin, end) for the RowParts(rows) parts of [0, rows), each
// on a thread of its own (the first on the calling thread), and returns
// once all have ended. `f` must only read what the parts share.
template <class F>
void ForRowParts(std::size_t rows, F f)
{
    const std::size_t parts = RowParts(rows);
    auto range = [&](std::size_t k) { return std::make_pair(rows * k / parts, rows * (k + 1) / parts); };
    std::vector<std::thread> threads;
    threads.reserve(parts - 1);
    for (std::size_t k = 1; k < parts; ++k)
        threads.emplace_back([&f, &range, k] {
            const auto [begin, end] = range(k);
            f(k, begin, end);
        });
    const auto [begin, end] = range(0);
    f(std::size_t{0}, begin, end);
    for (std::thread& t : threads)
        t.join();
}
