#pragma once
// The worker threads on which the host backend runs kernel blocks. Several
// launches (from different threads, on different devices) may run at once;
// each launching thread also works on its own launch, so a launch always
// makes progress.

#include <functional>

namespace gpuhost {

class BlockPool {
public:
    using BlockFn = void (*)(void* context, unsigned block);

    static BlockPool& Instance();

    // Threads that run blocks, the launching thread included (>= 1).
    void SetThreads(int threads);
    int Threads() const;

    // Runs fn(context, b) for every b in [0, count) and returns when all are done.
    void Run(unsigned count, BlockFn fn, void* context);

private:
    BlockPool();
    ~BlockPool();
    struct Impl;
    Impl* impl_;
};

} // namespace gpuhost
