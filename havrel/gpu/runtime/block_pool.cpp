#include "havrel/gpu/runtime/block_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <sched.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace gpuhost {

namespace {

// The hardware threads this process may run on.
int AvailableThreads()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    const unsigned hw = std::thread::hardware_concurrency();
    return hw ? static_cast<int>(hw) : 1;
}

// How long an idle worker, and a launching thread waiting for the last
// blocks, keep polling before they sleep. Calculations launch kernels back
// to back; waking sleeping threads for each launch would cost far more than
// a short kernel.
constexpr auto kSpinTime = std::chrono::microseconds(200);

// How long a launching thread runs its launch alone before it lists it for
// the workers (BlockPool::Run).
constexpr auto kSoloTime = std::chrono::microseconds(3);

// A clock installed in place of the processor's (BlockPool::SetClock). Set
// only while no launch runs; read by launching threads only.
BlockPool::Clock g_clock;

// A cheap clock: the time-stamp counter where there is one (a fraction of
// the cost of steady_clock), else steady_clock's nanoseconds.
inline uint64_t ProcessorTicks()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

// What every scheduling decision reads: the installed clock, else the
// processor's.
inline uint64_t Ticks()
{
    if (g_clock.now) [[unlikely]]
        return g_clock.now(g_clock.context);
    return ProcessorTicks();
}

// Ticks of kSoloTime on the processor's clock, measured once against
// steady_clock.
uint64_t ProcessorSoloTicks()
{
    const auto t0 = std::chrono::steady_clock::now();
    const uint64_t k0 = ProcessorTicks();
    auto t1 = t0;
    while (t1 - t0 < std::chrono::microseconds(200))
        t1 = std::chrono::steady_clock::now();
    const uint64_t k1 = ProcessorTicks();
    const double perSecond = static_cast<double>(k1 - k0) / std::chrono::duration<double>(t1 - t0).count();
    const double ticks = perSecond * std::chrono::duration<double>(kSoloTime).count();
    return ticks >= 1.0 ? static_cast<uint64_t>(ticks) : 1u;
}

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Polls `ready` for up to kSpinTime; true when it held.
template <class Ready>
bool SpinFor(Ready ready)
{
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (unsigned i = 1;; ++i) {
        if (ready())
            return true;
        CpuRelax();
        if ((i & 127u) == 0 && std::chrono::steady_clock::now() > until)
            return false;
    }
}

struct Job {
    BlockPool::BlockFn fn = nullptr;
    void* context = nullptr;
    unsigned count = 0;
    // A thread takes about 1/divisor of the blocks left at once (at least
    // one): few shared updates on long launches of small blocks, and runs
    // that still end together on the threads.
    unsigned divisor = 1;
    unsigned minRun = 1;  // blocks taken at once at least (fewer only at the end)
    // Workers that may join; raised by each that does.
    int maxHelpers = 0;
    alignas(64) std::atomic<int> helpers{0};
    alignas(64) std::atomic<unsigned> next{0};
    alignas(64) std::atomic<unsigned> done{0};
    std::mutex mutex;
    std::condition_variable finished;
    bool complete = false;
};

// Takes the next run of blocks of `job` into [first, end); false when none
// is left.
bool Take(Job& job, unsigned& first, unsigned& end)
{
    unsigned b = job.next.load(std::memory_order_relaxed);
    for (;;) {
        if (b >= job.count)
            return false;
        const unsigned left = job.count - b;
        const unsigned size = std::min(left, std::max(job.minRun, left / job.divisor));
        if (job.next.compare_exchange_weak(b, b + size, std::memory_order_relaxed)) {
            first = b;
            end = b + size;
            return true;
        }
    }
}

// Runs blocks of `job` until none is left to take; `open` counts the listed
// jobs with blocks not yet taken, and the thread that takes a job's last
// block lowers it. With `firstRun`, the ticks per block of the first run
// taken go there (it stays as it is when no block was left to take).
void Work(Job& job, std::atomic<int>& open, double* firstRun = nullptr)
{
    unsigned first = 0, end = 0;
    while (Take(job, first, end)) {
        if (end == job.count)
            open.fetch_sub(1, std::memory_order_relaxed);
        const uint64_t begin = firstRun ? Ticks() : 0;
        for (unsigned b = first; b < end; ++b)
            job.fn(job.context, b);
        if (firstRun) {
            *firstRun = static_cast<double>(Ticks() - begin) / (end - first);
            firstRun = nullptr;
        }
        if (job.done.fetch_add(end - first, std::memory_order_acq_rel) + (end - first) == job.count) {
            std::lock_guard<std::mutex> lock(job.mutex);
            job.complete = true;
            job.finished.notify_all();
        }
    }
}

// Where a launch is listed for the workers. A worker raises `visitors`
// before it reads `job` and lowers it when it leaves the job; the launching
// thread clears `job` and then waits until no visitor is left before its job
// ends (sequentially consistent on both sides, so a visitor either is seen
// or reads the cleared slot). Only then does it free the slot (`taken`), so
// the visitors it waits for are its own job's.
struct alignas(64) Slot {
    std::atomic<bool> taken{false};
    std::atomic<Job*> job{nullptr};
    std::atomic<int> visitors{0};
};

// Launches listed at once; a launch that finds every slot taken runs on its
// launching thread alone.
constexpr int kSlots = 32;

// What a block of one kind of launch took when last measured: the kind's
// tag (its upper 32 bits) and the ticks per block (a float) in one word, so
// a reader never pairs one kind's tag with another's time. A negative time
// marks a kind whose last shared launch took longer than running it alone
// would have (blocks so short that moving their data between processor
// caches costs more than the other threads save).
struct alignas(64) Estimate {
    std::atomic<uint64_t> packed{0};
    std::atomic<uint32_t> trusted{0};  // launches that relied on it since it was measured
    std::atomic<uint32_t> strikes{0};  // launches in a row kept alone that took twice their estimate
    // Shared runs in a row of the kind that took longer than it would have
    // alone (each doubles the launches kept alone before the next one).
    std::atomic<uint32_t> losses{0};
};
constexpr int kEstimates = 64;
// Launches run alone on an estimate before one is measured again (powers of
// two): every few launches, and less often for launches far below the solo
// time, which must grow several times over before sharing them could pay
// (reading the clock twice is a good part of what such a launch costs).
// When sharing was seen to lose, the launches run alone before it is tried
// again, doubled for each further loss in a row up to 16 times that (each of
// them is timed, so blocks that grow heavy end that at once).
constexpr uint32_t kTrustedRuns = 4;
constexpr uint32_t kFarTrustedRuns = 16;
constexpr double kFarBelowSolo = 1.0 / 8.0;
constexpr uint32_t kLosingRuns = 64;
constexpr uint32_t kMaxLosingDoublings = 4;  // at most 1024 launches
// The longest launch (in solo times) that is kept alone after a shared run
// that did not pay.
constexpr double kLosingLaunchSolos = 32.0;

inline uint64_t Mix(uint64_t x)
{
    x ^= x >> 31;
    x *= 0x7fb5d329728ea185ull;
    x ^= x >> 27;
    x *= 0x81dadef4bc2dd44dull;
    x ^= x >> 33;
    return x | 1u;  // never 0: 0 marks an empty estimate
}

inline uint32_t TagOf(uint64_t kind) { return static_cast<uint32_t>(kind >> 32) | 1u; }

// The launch a thread last measured far below the solo time: its next
// launches on that thread, up to the one that measures it again, run alone
// without looking at the shared estimate (the launch as passed to Run).
struct FarBelow {
    BlockPool::BlockFn fn = nullptr;
    void* context = nullptr;
    uint64_t kind = 0;
    unsigned count = 0;
    int threads = 0;
    uint32_t clock = 0;  // the pool's clock when it was measured (Impl::clockEpoch)
    uint32_t left = 0;
};
thread_local FarBelow t_farBelow;

// Runs blocks [first, count) on the calling thread: one copy of the loop
// for every launch that runs alone, so that they all cost the same.
[[gnu::noinline, gnu::aligned(64)]] void RunAlone(BlockPool::BlockFn fn, void* context, unsigned first, unsigned count)
{
    for (unsigned b = first; b < count; ++b)
        fn(context, b);
}

} // namespace

struct BlockPool::Impl {
    Slot slots[kSlots];
    std::vector<std::thread> workers;
    // Raised whenever a job is listed; idle workers poll it.
    alignas(64) std::atomic<uint64_t> generation{0};
    // Listed jobs that still have blocks to take (Work).
    alignas(64) std::atomic<int> open{0};
    std::atomic<bool> stop{false};
    // Workers that sleep on `wake` (under `mutex`) once nothing came for a while.
    alignas(64) std::atomic<int> sleepers{0};
    std::mutex mutex;
    std::condition_variable wake;
    int threads = 1;
    const uint64_t processorSoloTicks = ProcessorSoloTicks();
    uint64_t soloTicks = processorSoloTicks;
    // Raised with every clock installed: what was measured before is void.
    uint32_t clockEpoch = 0;
    Estimate estimates[kEstimates];

    void SetClock(const BlockPool::Clock& clock)
    {
        g_clock = clock;
        soloTicks = clock.now ? std::max<uint64_t>(clock.soloTicks, 1) : processorSoloTicks;
        ++clockEpoch;
        for (Estimate& e : estimates) {
            e.packed.store(0, std::memory_order_relaxed);
            e.trusted.store(0, std::memory_order_relaxed);
            e.strikes.store(0, std::memory_order_relaxed);
            e.losses.store(0, std::memory_order_relaxed);
        }
    }

    Estimate& EstimateOf(uint64_t kind) { return estimates[kind % kEstimates]; }

    // What launches of `kind` with `count` blocks are known to cost per
    // block (ticks; negative when unknown), whether sharing them was last
    // seen to lose, and whether this launch is one to measure again.
    double Known(uint64_t kind, unsigned count, bool& measure, bool& sharingLoses, uint32_t& since)
    {
        Estimate& e = EstimateOf(kind);
        const uint64_t v = e.packed.load(std::memory_order_relaxed);
        measure = true;
        sharingLoses = false;
        since = 0;
        if (static_cast<uint32_t>(v >> 32) != TagOf(kind))
            return -1.0;
        float perBlock;
        const uint32_t bits = static_cast<uint32_t>(v);
        std::memcpy(&perBlock, &bits, sizeof perBlock);
        sharingLoses = std::signbit(perBlock);
        const double known = std::fabs(perBlock);
        // Every period-th launch is measured again. (Not a locked update: a
        // count lost to a race only delays that by a launch.)
        uint32_t period;
        if (sharingLoses) {
            const uint32_t losses = e.losses.load(std::memory_order_relaxed);
            period = kLosingRuns << std::min(losses > 0 ? losses - 1 : 0u, kMaxLosingDoublings);
        } else {
            period = known * count < kFarBelowSolo * static_cast<double>(soloTicks) ? kFarTrustedRuns : kTrustedRuns;
        }
        const uint32_t n = e.trusted.load(std::memory_order_relaxed);
        e.trusted.store(n + 1, std::memory_order_relaxed);
        measure = (n & (period - 1)) == period - 1;
        since = n;
        return known;
    }

    // The next kFarTrustedRuns - 1 launches of `kind` (measured far below
    // the solo time) run alone on the calling thread's FarBelow lane; the
    // one after them measures it again.
    void SkipToMeasure(uint64_t kind, FarBelow& lane)
    {
        lane.left = kFarTrustedRuns - 1;
        EstimateOf(kind).trusted.store(kFarTrustedRuns - 1, std::memory_order_relaxed);
    }

    void Remember(uint64_t kind, double perBlock, bool sharingLoses = false)
    {
        const float f = sharingLoses ? -static_cast<float>(perBlock) : static_cast<float>(perBlock);
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        Estimate& e = EstimateOf(kind);
        const uint64_t tag = static_cast<uint64_t>(TagOf(kind)) << 32;
        if ((e.packed.load(std::memory_order_relaxed) & ~uint64_t{0xffffffffu}) != tag)
            e.losses.store(0, std::memory_order_relaxed);  // another kind's losses
        e.packed.store(tag | bits, std::memory_order_relaxed);
        e.trusted.store(0, std::memory_order_relaxed);  // the count starts again from this measurement
        e.strikes.store(0, std::memory_order_relaxed);
    }

    // A launch of a kind kept alone took `took` ticks per block: two in a
    // row at twice the estimate (one alone can be an interruption by the
    // system) end keeping it alone.
    void TookAlone(uint64_t kind, double took, double known)
    {
        Estimate& e = EstimateOf(kind);
        if (took <= 2.0 * known) {
            e.strikes.store(0, std::memory_order_relaxed);
            return;
        }
        if (e.strikes.fetch_add(1, std::memory_order_relaxed) >= 1)
            Remember(kind, took);
    }

    // A short shared launch of `kind` took longer than it would have alone
    // (`lost`) or not: a loss keeps the kind alone for twice as many
    // launches as the one before it; a gain ends the run of losses.
    void Judged(uint64_t kind, double perBlockAlone, bool lost)
    {
        Estimate& e = EstimateOf(kind);
        if (!lost) {
            e.losses.store(0, std::memory_order_relaxed);
            return;
        }
        const uint32_t n = e.losses.load(std::memory_order_relaxed);
        e.losses.store(n < 31u ? n + 1 : n, std::memory_order_relaxed);
        Remember(kind, perBlockAlone, true);
    }

    // Runs blocks of every listed job that has some left; true when it
    // found one.
    bool VisitJobs()
    {
        bool found = false;
        for (Slot& slot : slots) {
            if (!slot.job.load(std::memory_order_relaxed))
                continue;
            slot.visitors.fetch_add(1, std::memory_order_seq_cst);
            Job* job = slot.job.load(std::memory_order_seq_cst);
            if (job && job->next.load(std::memory_order_relaxed) < job->count &&
                job->helpers.load(std::memory_order_relaxed) < job->maxHelpers &&
                job->helpers.fetch_add(1, std::memory_order_relaxed) < job->maxHelpers) {
                found = true;
                Work(*job, open);
            }
            slot.visitors.fetch_sub(1, std::memory_order_release);
        }
        return found;
    }

    void WorkerLoop()
    {
        uint64_t seen = 0;
        // A worker looks at the slots before it polls: when it starts (jobs
        // listed before it came up raised no generation it will see), and
        // once more after running blocks while some job still has blocks to
        // take. (A job listed while it was busy raised the generation after
        // the one it read before looking.)
        bool look = true;
        for (;;) {
            const bool fresh = look || SpinFor([&] {
                return generation.load(std::memory_order_acquire) != seen || stop.load(std::memory_order_relaxed);
            });
            if (!fresh) {
                // Nothing new for a while: sleep until a job is listed.
                std::unique_lock<std::mutex> lock(mutex);
                sleepers.fetch_add(1, std::memory_order_seq_cst);
                wake.wait(lock, [&] {
                    return stop.load(std::memory_order_seq_cst) ||
                           generation.load(std::memory_order_seq_cst) != seen;
                });
                sleepers.fetch_sub(1, std::memory_order_relaxed);
            }
            if (stop.load(std::memory_order_relaxed))
                return;
            // A job listed from now on raises the generation again.
            seen = generation.load(std::memory_order_acquire);
            // Every listed job has handed out all its blocks (mostly to its
            // launching thread): nothing to join.
            if (open.load(std::memory_order_relaxed) == 0) {
                look = false;
                continue;
            }
            look = VisitJobs() && open.load(std::memory_order_relaxed) > 0;
        }
    }

    // Lists `job` in a free slot; null when every slot is taken.
    Slot* List(Job* job)
    {
        for (Slot& slot : slots) {
            bool free = false;
            if (!slot.taken.load(std::memory_order_relaxed) &&
                slot.taken.compare_exchange_strong(free, true, std::memory_order_acquire)) {
                if (g_clock.listed) [[unlikely]]
                    g_clock.listed(g_clock.context);  // before any worker can see the job
                slot.job.store(job, std::memory_order_seq_cst);
                open.fetch_add(1, std::memory_order_seq_cst);
                generation.fetch_add(1, std::memory_order_seq_cst);
                if (sleepers.load(std::memory_order_seq_cst) > 0) {
                    { std::lock_guard<std::mutex> lock(mutex); }
                    wake.notify_all();
                }
                return &slot;
            }
        }
        return nullptr;
    }

    void Start(int n)
    {
        threads = std::max(1, n);
        stop.store(false);
        for (int i = 1; i < threads; ++i)
            workers.emplace_back([this] { WorkerLoop(); });
    }

    void StopAll()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop.store(true);
        }
        wake.notify_all();
        for (std::thread& t : workers)
            t.join();
        workers.clear();
    }
};

BlockPool::BlockPool() : impl_(new Impl) { impl_->Start(AvailableThreads()); }

BlockPool::~BlockPool()
{
    impl_->StopAll();
    delete impl_;
}

BlockPool& BlockPool::Instance()
{
    static BlockPool pool;
    return pool;
}

void BlockPool::SetThreads(int threads)
{
    if (threads <= 0)
        threads = AvailableThreads();
    if (threads == impl_->threads)
        return;
    impl_->StopAll();
    impl_->Start(threads);
}

int BlockPool::Threads() const { return impl_->threads; }

void BlockPool::SetClock(const Clock& clock) { impl_->SetClock(clock); }

void BlockPool::Run(unsigned count, BlockFn fn, void* context, uint64_t kind)
{
    if (count == 0)
        return;
    unsigned start = 0;  // blocks [0, start) have run
    const auto alone = [&] { RunAlone(fn, context, start, count); };
    if (impl_->workers.empty() || count == 1)
        return alone();
    FarBelow& lane = t_farBelow;
    if (lane.left > 0 && lane.fn == fn && lane.context == context && lane.kind == kind && lane.count == count &&
        lane.threads == impl_->threads && lane.clock == impl_->clockEpoch) {
        --lane.left;
        return alone();
    }
    const uint64_t launchKind = kind;
    bool many = count > static_cast<unsigned>(impl_->threads);
    kind = Mix(kind ? kind : reinterpret_cast<uintptr_t>(fn) * 0x9E3779B97F4A7C15ull ^ reinterpret_cast<uintptr_t>(context));
    bool measure = true;
    bool sharingLoses = false;
    uint32_t since = 0;  // launches of the kind since it was last measured
    const double known = many ? impl_->Known(kind, count, measure, sharingLoses, since) : -1.0;
    const double solo = static_cast<double>(impl_->soloTicks);
    // A kind of launch known to end within the solo time (it would not be
    // offered to the workers): alone, without reading the clock; when it is
    // measured again, the clock is read before and after. (Blocks that grew
    // heavy show there, and the next launch of the kind is offered at once.)
    if (known >= 0.0 && known * count < solo) {
        if (!measure)
            return alone();
        const uint64_t begin = Ticks();
        alone();
        const double perBlock = static_cast<double>(Ticks() - begin) / count;
        impl_->Remember(kind, perBlock);
        if (perBlock * count < kFarBelowSolo * solo) {
            lane = FarBelow{fn, context, launchKind, count, impl_->threads, impl_->clockEpoch, 0};
            impl_->SkipToMeasure(kind, lane);
        }
        return;
    }
    // Last shared without gain: alone again until it is measured again, or
    // until launches take twice what it was measured to take alone (not the
    // first: it gathers the data the shared launch left in the other
    // threads' caches).
    if (sharingLoses && !measure) {
        const uint64_t begin = Ticks();
        alone();
        if (since > 0)
            impl_->TookAlone(kind, static_cast<double>(Ticks() - begin) / count, known);
        return;
    }
    // Known to have blocks longer than the solo time: offered at once (a
    // block run alone first would only delay the others). When it is
    // measured again, the first run of blocks the launching thread takes is
    // timed instead.
    double firstRun = -1.0;
    const bool timeFirstRun = known >= solo && measure;
    if (known >= solo)
        many = false;
    // A launch of more blocks than threads starts on the launching thread
    // alone and is listed for the workers only when it takes longer than
    // kSoloTime: waking other threads costs more than a short launch. (A
    // launch of at most one block per thread is listed at once: its blocks
    // are large pieces of work.) The clock is read after 1, 2, 4, ...
    // blocks, so a launch of even blocks runs alone for at most about twice
    // kSoloTime.
    //
    // What the blocks run alone took also tells how many workers the rest is
    // worth (each should get at least kSoloTime of work twice over) and the
    // shortest run a thread takes at once (about a microsecond of blocks):
    // short blocks are not spread so thin that the threads spend their time
    // on the shared counters, and a worker that the system holds back
    // (other programs on the processors) keeps few blocks waiting.
    int maxHelpers = impl_->threads - 1;
    unsigned minRun = 1;
    uint64_t launchBegin = 0;
    double aloneTicks = -1.0;  // what the whole launch would take alone, when measured
    if (many) {
        const uint64_t begin = Ticks(), until = begin + impl_->soloTicks;
        launchBegin = begin;
        uint64_t now = begin;
        for (unsigned step = 1;; step *= 2) {
            const unsigned end = count - start > step ? start + step : count;
            for (unsigned b = start; b < end; ++b)
                fn(context, b);
            start = end;
            now = Ticks();
            if (start == count) {
                impl_->Remember(kind, static_cast<double>(now - begin) / count);
                return;
            }
            if (now > until)
                break;
        }
        const double perBlock = static_cast<double>(now - begin) / start;
        impl_->Remember(kind, perBlock);
        aloneTicks = perBlock * count;
        const double rest = perBlock * (count - start);
        const double helpers = rest / (2.0 * static_cast<double>(impl_->soloTicks));
        maxHelpers = static_cast<int>(std::clamp(helpers, 1.0, static_cast<double>(impl_->threads - 1)));
        const double run = static_cast<double>(impl_->soloTicks) / 3.0 / std::max(perBlock, 1.0);
        minRun = static_cast<unsigned>(std::clamp(run, 1.0, 65536.0));
    }
    Job job;
    job.maxHelpers = maxHelpers;
    job.minRun = minRun;
    job.fn = fn;
    job.context = context;
    job.count = count;
    job.next.store(start, std::memory_order_relaxed);
    job.done.store(start, std::memory_order_relaxed);
    job.divisor = 4 * static_cast<unsigned>(impl_->threads);
    Slot* slot = impl_->List(&job);
    if (!slot)
        return alone();
    Work(job, impl_->open, timeFirstRun ? &firstRun : nullptr);
    if (firstRun >= 0.0)
        impl_->Remember(kind, firstRun);
    // The last blocks may still run on other threads.
    if (!SpinFor([&] { return job.done.load(std::memory_order_acquire) == job.count; })) {
        std::unique_lock<std::mutex> lock(job.mutex);
        job.finished.wait(lock, [&] { return job.complete; });
    }
    slot->job.store(nullptr, std::memory_order_seq_cst);
    // Workers that joined leave as soon as they find no block left.
    while (slot->visitors.load(std::memory_order_seq_cst) != 0)
        CpuRelax();
    slot->taken.store(false, std::memory_order_release);
    // Sharing that took longer than the launch alone would have is not
    // repeated until the kind is measured again. Only short launches are
    // judged so: a worker that the system held back once must not keep a
    // long launch on one thread.
    if (aloneTicks > 0.0 && aloneTicks < kLosingLaunchSolos * solo)
        impl_->Judged(kind, aloneTicks / count, static_cast<double>(Ticks() - launchBegin) > aloneTicks);
    // The thread that finished the last block may still hold the job's lock.
    std::lock_guard<std::mutex> lock(job.mutex);
}

} // namespace gpuhost
