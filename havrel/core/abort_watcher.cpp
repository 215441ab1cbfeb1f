/*
 * Start raises the shared run flag and, by mode, arms a Shift-key watch or a box, opened at once
 * or deferred to the first Poll. Poll opens a deferred box before each Look. Look clears the flag
 * and stops watching once the key is held or the box is answered. End closes any open box and
 * lowers the flag.
 */
#include "havrel/core/abort_watcher.h"

#include <utility>

AbortWatcher::AbortWatcher(std::atomic<int>& runFlag, std::function<bool()> shiftHeld, CalcBox* box)
    : flag_(runFlag), shiftHeld_(std::move(shiftHeld)), box_(box)
{
}

AbortWatcher::~AbortWatcher()
{
    if (boxOpen_ && box_)
        box_->Close();
}

void AbortWatcher::Start(int mode, bool boxAtFirstCheckPoint)
{
    // A restart first ends the earlier watch, so its box does not stay open.
    if (watching_ || boxOpen_ || boxPending_)
        End();
    // The flag is set before anything can clear it.
    flag_.store(1, std::memory_order_release);
    mode_ = mode;
    watching_ = false;
    if (mode == 1) {
        // An empty key-state function converts to false, so mode 1 then watches nothing and never
        // calls it.
        watching_ = static_cast<bool>(shiftHeld_);
    } else if (mode == 2 && box_) {
        if (boxAtFirstCheckPoint) {
            boxPending_ = true;
            watching_ = true;
        } else {
            boxOpen_ = box_->Open(kCalcBoxText, kCalcBoxCaption);
            watching_ = boxOpen_;
        }
    }
}

bool AbortWatcher::Poll()
{
    // The deferred box opens only while the flag is still 1, so a run already stopped never shows
    // it.
    if (boxPending_ && watching_ && flag_.load(std::memory_order_acquire) == 1) {
        boxPending_ = false;
        boxOpen_ = box_->Open(kCalcBoxText, kCalcBoxCaption);
        watching_ = boxOpen_;
    }
    return Look();
}

bool AbortWatcher::Look()
{
    // A box still pending is not open yet, so it is not asked for an answer.
    if (watching_ && !boxPending_) {
        if (mode_ == 1 && shiftHeld_()) {
            flag_.store(0, std::memory_order_release);
            watching_ = false;
        } else if (mode_ == 2 && box_->Answered()) {
            flag_.store(0, std::memory_order_release);
            watching_ = false;
            boxOpen_ = false;
        }
    }
    return flag_.load(std::memory_order_acquire) == 1;
}

void AbortWatcher::End()
{
    if (boxOpen_ && box_)
        box_->Close();
    boxOpen_ = false;
    boxPending_ = false;
    watching_ = false;
    flag_.store(0, std::memory_order_release);
}
