#include "havrel/gpu/runtime/block_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sched.h>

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
    std::atomic<unsigned> next{0};
    std::atomic<unsigned> done{0};
    // Workers inside Work(); raised under the pool mutex while the job is
    // listed, so none joins once it is taken off the list.
    std::atomic<int> helpers{0};
    std::mutex mutex;
    std::condition_variable finished;
    bool complete = false;
};

// Runs blocks of `job` until none is left to take; `open` counts the listed
// jobs with blocks not yet taken, and the thread that takes a job's last
// block lowers it.
void Work(Job& job, std::atomic<int>& open)
{
    for (;;) {
        const unsigned b = job.next.fetch_add(1, std::memory_order_relaxed);
        if (b >= job.count)
            return;
        if (b + 1 == job.count)
            open.fetch_sub(1, std::memory_order_relaxed);
        job.fn(job.context, b);
        if (job.done.fetch_add(1, std::memory_order_acq_rel) + 1 == job.count) {
            std::lock_guard<std::mutex> lock(job.mutex);
            job.complete = true;
            job.finished.notify_all();
        }
    }
}

} // namespace

struct BlockPool::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Job*> jobs;
    std::vector<std::thread> workers;
    // Raised (under the mutex) whenever a job is listed; idle workers poll it.
    std::atomic<uint64_t> generation{0};
    // Listed jobs that still have blocks to take (Work).
    std::atomic<int> open{0};
    std::atomic<bool> stop{false};
    int sleepers = 0;  // workers waiting on `wake`; guarded by the mutex
    int threads = 1;

    Job* Pick()
    {
        for (Job* j : jobs)
            if (j->next.load(std::memory_order_relaxed) < j->count)
                return j;
        return nullptr;
    }

    void WorkerLoop()
    {
        uint64_t seen = 0;
        // A worker looks at the list before it polls: when it starts (jobs
        // listed before it came up raised no generation it will see), and
        // after running blocks while some job still has blocks to take (a
        // job listed while it was busy may have raised no generation it has
        // not seen).
        bool look = true;
        for (;;) {
            const bool fresh = look || SpinFor([&] {
                return generation.load(std::memory_order_acquire) != seen || stop.load(std::memory_order_relaxed);
            });
            std::unique_lock<std::mutex> lock(mutex);
            if (!fresh) {
                // Nothing new for a while: sleep until a job is listed.
                ++sleepers;
                wake.wait(lock, [&] {
                    return stop.load(std::memory_order_relaxed) ||
                           generation.load(std::memory_order_relaxed) != seen;
                });
                --sleepers;
            }
            if (stop.load(std::memory_order_relaxed))
                return;
            seen = generation.load(std::memory_order_relaxed);
            Job* job = Pick();
            if (!job) {
                look = false;
                continue;
            }
            job->helpers.fetch_add(1, std::memory_order_relaxed);
            lock.unlock();
            Work(*job, open);
            job->helpers.fetch_sub(1, std::memory_order_release);
            look = open.load(std::memory_order_relaxed) > 0;
        }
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

void BlockPool::Run(unsigned count, BlockFn fn, void* context)
{
    if (count == 0)
        return;
    if (impl_->workers.empty() || count == 1) {
        for (unsigned b = 0; b < count; ++b)
            fn(context, b);
        return;
    }
    Job job;
    job.fn = fn;
    job.context = context;
    job.count = count;
    bool wakeSleepers = false;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->jobs.push_back(&job);
        impl_->open.fetch_add(1, std::memory_order_relaxed);
        impl_->generation.fetch_add(1, std::memory_order_release);
        wakeSleepers = impl_->sleepers > 0;
    }
    if (wakeSleepers)
        impl_->wake.notify_all();
    Work(job, impl_->open);
    // The last blocks may still run on other threads.
    if (!SpinFor([&] { return job.done.load(std::memory_order_acquire) == job.count; })) {
        std::unique_lock<std::mutex> lock(job.mutex);
        job.finished.wait(lock, [&] { return job.complete; });
    }
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->jobs.erase(std::find(impl_->jobs.begin(), impl_->jobs.end(), &job));
    }
    // Workers that joined leave Work() as soon as they find no block left.
    while (job.helpers.load(std::memory_order_acquire) != 0)
        CpuRelax();
    // The thread that finished the last block may still hold the job's lock.
    std::lock_guard<std::mutex> lock(job.mutex);
}

} // namespace gpuhost
