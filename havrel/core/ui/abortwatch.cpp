#include "havrel/core/ui/abortwatch.h"

#include <QTimer>

#include "havrel/core/ui/key_state.h"

CAbortWatch::CAbortWatch(std::atomic<int>& runFlag, QObject* parent)
    : QObject(parent), watcher_(runFlag, [] { return ShiftKeyHeld(); }, &box_), timer_(new QTimer(this))
{
    timer_->setInterval(kPollMs);
    connect(timer_, &QTimer::timeout, this, [this] {
        watcher_.Poll();
        if (!watcher_.Watching())
            timer_->stop();
    });
}

CAbortWatch::~CAbortWatch()
{
    if (watcher_.Watching())
        watcher_.End();
}

void CAbortWatch::Start(int mode)
{
    watcher_.Start(mode);
    if (watcher_.Watching())
        timer_->start();
    else
        timer_->stop();
}

void CAbortWatch::End()
{
    timer_->stop();
    watcher_.End();
}
