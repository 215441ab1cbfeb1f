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
//
// Small launches: the pool remembers, per kind of launch, what a block took
// the last time it was measured. A launch of more blocks than threads that
// should take less than that solo time runs on its launching thread
// without reading the clock at all (the cost of a launch on one thread);
// every few such launches one is measured again (before and after: it too
// runs alone), so a kind of launch whose blocks grew heavier is soon offered
// to the workers again. A kind known to have blocks longer than the solo
// time is offered to the workers at once, even when it is measured again
// (the launching thread then times the first run of blocks it takes). A short launch whose shared run
// took longer than it would have alone (blocks so short that moving their
// data between the processors' caches costs more than the other threads
// save) runs alone for the next 64 launches of its kind, twice as many after
// each further loss in a row (at most 1024), and again shared at once when
// two launches in a row take twice their estimate.
//
// Every one of these decisions reads time only through the pool's clock:
// the processor's time-stamp counter unless another clock is installed
// (SetClock), so that a test can drive the decisions with a clock its blocks
// advance and see the same decisions on any machine, however busy.

#include <cstdint>
#include <functional>

namespace gpuhost {

class BlockPool {
public:
    using BlockFn = void (*)(void* context, unsigned block);

    static BlockPool& Instance();

    // Threads that run blocks, the launching thread included (>= 1).
    void SetThreads(int threads);
    int Threads() const;

    // The time the scheduling decisions read. `now` returns ticks (null: the
    // processor's clock, with the solo time measured against the system's
    // steady clock); `soloTicks` is how long a launch of more blocks than
    // threads runs alone before it is offered to the workers; `listed`, when
    // set, is told (on the launching thread) each time a launch is offered to
    // the workers, before any of them can see it. Installing a clock forgets every estimate (they were
    // measured in the other clock's ticks). Only while no launch runs.
    struct Clock {
        uint64_t (*now)(void* context) = nullptr;
        void (*listed)(void* context) = nullptr;
        void* context = nullptr;
        uint64_t soloTicks = 0;
    };
    void SetClock(const Clock& clock);  // Clock{}: the processor's clock again

    // Runs fn(context, b) for every b in [0, count) and returns when all are done.
    // `kind` names launches whose blocks cost about the same (0: fn and
    // context name them).
    void Run(unsigned count, BlockFn fn, void* context, uint64_t kind = 0);

private:
    BlockPool();
    ~BlockPool();
    struct Impl;
    Impl* impl_;
};

} // namespace gpuhost
