#include "havrel/gpu/runtime/block_pool.h"

#include <algorithm>
#include <atomic>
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

struct Job {
    BlockPool::BlockFn fn = nullptr;
    void* context = nullptr;
    unsigned count = 0;
    std::atomic<unsigned> next{0};
    std::atomic<unsigned> done{0};
    int helpers = 0;  // workers inside Work(); guarded by the pool mutex
    std::mutex mutex;
    std::condition_variable finished;
    bool complete = false;
};

void Work(Job& job)
{
    for (;;) {
        const unsigned b = job.next.fetch_add(1, std::memory_order_relaxed);
        if (b >= job.count)
            return;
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
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::vector<Job*> jobs;
    std::vector<std::thread> workers;
    bool stop = false;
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
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            Job* job = nullptr;
            wake.wait(lock, [&] { return stop || (job = Pick()) != nullptr; });
            if (stop)
                return;
            ++job->helpers;
            lock.unlock();
            Work(*job);
            lock.lock();
            if (--job->helpers == 0)
                idle.notify_all();
        }
    }

    void Start(int n)
    {
        threads = std::max(1, n);
        stop = false;
        for (int i = 1; i < threads; ++i)
            workers.emplace_back([this] { WorkerLoop(); });
    }

    void StopAll()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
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
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->jobs.push_back(&job);
    }
    impl_->wake.notify_all();
    Work(job);
    {
        std::unique_lock<std::mutex> lock(job.mutex);
        job.finished.wait(lock, [&] { return job.complete; });
    }
    std::unique_lock<std::mutex> lock(impl_->mutex);
    impl_->jobs.erase(std::find(impl_->jobs.begin(), impl_->jobs.end(), &job));
    impl_->idle.wait(lock, [&] { return job.helpers == 0; });
}

} // namespace gpuhost
