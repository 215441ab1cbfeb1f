#pragma once
// The worker threads on which the host backend runs kernel blocks. Several
// launches (from different threads, on different devices) may run at once;
// each launching thread also works on its own launch, so a launch always
// makes progress.
//
// Scheduling: a thread takes a run of about 1/(4 x threads) of the blocks
// left at once (at least one), so a long launch of small blocks costs few
// shared updates and its runs still end together. A launch of more blocks
// than threads starts on its launching thread alone and is offered to the
// workers only when it has run for a few microseconds: below that, waking
// other threads costs more than it saves. A launch of at most one block per
// thread is offered at once.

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
