#include "havrel/core/ui/runwatch.h"

#include "havrel/core/ui/abortwatch.h"
#include "havrel/core/ui/prgrsdialog.h"
#include "havrel/core/ui/runguard.h"

namespace {

std::unique_ptr<RunScope> GuardUnlessGuarded()
{
    return CRunGuard::Instance().Busy() ? nullptr : std::make_unique<RunScope>("run");
}

} // namespace

CRunWatch::CRunWatch(std::atomic<int>& runFlag, int abortMode, QWidget* parent)
    : scope_(GuardUnlessGuarded()), watch_(nullptr), flag_(&runFlag), parent_(parent)
{
    // Inside a run that is watched already (a series whose members run
    // here) its watch serves: a second one would end the first one's run
    // when it ends.
    if (CAbortWatch* outer = CRunGuard::Instance().AbortWatch(); outer && outer->Watching()) {
        watch_ = outer;
        return;
    }
    own_ = std::make_unique<CAbortWatch>(runFlag);
    watch_ = own_.get();
    own_->Start(abortMode);
}

CRunWatch::CRunWatch(CAbortWatch* watch, const std::atomic<int>* runFlag, QWidget* parent)
    : scope_(GuardUnlessGuarded()), watch_(watch), flag_(runFlag), parent_(parent)
{
}

CRunWatch::~CRunWatch()
{
    Close();
    if (own_)
        own_->End();
}

bool CRunWatch::KeepRunning()
{
    // Events go through at most every few milliseconds: the windows paint,
    // the progress shows and the box takes its clicks; other input is
    // refused by the run guard.
    CRunGuard::Instance().Pump();
    if (stopped_ || !watch_)
        return !stopped_;
    if (watch_->Watching())
        stopped_ = !watch_->KeepRunning();
    else
        // No longer watching: an abort seen by an earlier poll (the watch's
        // timer, say) has cleared the flag and stays in force.
        stopped_ = flag_ && flag_->load(std::memory_order_acquire) == 0;
    return !stopped_;
}

const std::atomic<int>* CRunWatch::RunFlag() const { return watch_ ? flag_ : nullptr; }

void CRunWatch::Show(const std::string& text)
{
    if (!dialog_) {
        dialog_ = std::make_unique<CPrgrsDialog>(parent_);
        dialog_->Create();
    }
    dialog_->m_text = text;
    dialog_->UpdateData(false);
    CRunGuard::Instance().RaiseAbortBox();
    CRunGuard::Instance().PumpNow();
}

void CRunWatch::SetPos(int pos)
{
    if (dialog_)
        dialog_->SetProgress(pos, 200);
}

void CRunWatch::Close() { dialog_.reset(); }
