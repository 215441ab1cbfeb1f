#include "havrel/core/ui/abortwatch.h"

#include <QTimer>
#include <chrono>

#include "havrel/core/ui/key_state.h"
#include "havrel/core/ui/runguard.h"

CAbortWatch::CAbortWatch(std::atomic<int>& runFlag, QObject* parent)
    : QObject(parent), flag_(runFlag), watcher_(runFlag, [] { return ShiftKeyHeld(); }, &box_),
      timer_(new QTimer(this))
{
    timer_->setInterval(kPollMs);
    // The timer only looks: it runs while a refusal's message waits too,
    // and must not show a box the run has not reached.
    connect(timer_, &QTimer::timeout, this, [this] {
        watcher_.Look();
        if (!watcher_.Watching())
            timer_->stop();
    });
}

CAbortWatch::~CAbortWatch()
{
    if (joined_)
        return;
    StopKeyThread();
    if (watcher_.Watching())
        watcher_.End();
    if (CRunGuard::Instance().AbortWatch() == this)
        CRunGuard::Instance().SetAbortWatch(nullptr);
}

CAbortWatch& CAbortWatch::RunWatch() { return joined_ && outer_ ? *outer_ : *this; }

const CAbortWatch& CAbortWatch::RunWatch() const { return joined_ && outer_ ? *outer_ : *this; }

void CAbortWatch::Start(int mode, bool boxAtFirstCheckPoint)
{
    // Started again: what this watch did for its earlier run ends first.
    if (started_)
        End();
    CRunGuard& guard = CRunGuard::Instance();
    if (CAbortWatch* run = guard.AbortWatch(); run && run != this && run->Started()) {
        // A step of a run that is watched: the run's watch serves it.
        outer_ = &run->RunWatch();
        joined_ = true;
        started_ = true;
        return;
    }
    StopKeyThread();
    started_ = true;
    guard.SetAbortWatch(this);
    watcher_.Start(mode, boxAtFirstCheckPoint);
    if (watcher_.Watching())
        timer_->start();
    else
        timer_->stop();
    if (mode == 1 && watcher_.Watching())
        StartKeyThread();
}

bool CAbortWatch::KeepRunning()
{
    if (!joined_)
        return watcher_.Poll();
    if (outer_)
        return outer_->KeepRunning();
    // The run's watch has gone with its run: its end cleared the flag.
    return flag_.load(std::memory_order_acquire) == 1;
}

void CAbortWatch::End()
{
    if (joined_) {
        // The run's flag, box and key belong to the run's watch.
        joined_ = false;
        outer_ = nullptr;
        started_ = false;
        return;
    }
    started_ = false;
    StopKeyThread();
    timer_->stop();
    watcher_.End();
    if (CRunGuard::Instance().AbortWatch() == this)
        CRunGuard::Instance().SetAbortWatch(nullptr);
}

bool CAbortWatch::Watching() const
{
    const CAbortWatch& run = RunWatch();
    return run.watcher_.Watching();
}

int CAbortWatch::Mode() const
{
    const CAbortWatch& run = RunWatch();
    return run.watcher_.Mode();
}

void CAbortWatch::LatchAbort()
{
    CAbortWatch& run = RunWatch();
    if (run.watcher_.Watching())
        run.flag_.store(0, std::memory_order_release);
}

void CAbortWatch::StartKeyThread()
{
    {
        std::lock_guard<std::mutex> lock(keyMutex_);
        keyStop_ = false;
    }
    // Reads the key until it is down (the run flag then goes to 0, which the
    // run's next check point sees) or the run ends.
    keyThread_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(keyMutex_);
        while (!keyStop_ && flag_.load(std::memory_order_acquire) == 1) {
            lock.unlock();
            const bool down = ShiftKeyHeld();
            lock.lock();
            if (down && !keyStop_) {
                flag_.store(0, std::memory_order_release);
                break;
            }
            keyWake_.wait_for(lock, std::chrono::milliseconds(kShiftPollMs), [this] { return keyStop_; });
        }
    });
}

void CAbortWatch::StopKeyThread()
{
    if (!keyThread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(keyMutex_);
        keyStop_ = true;
    }
    keyWake_.notify_all();
    keyThread_.join();
}
