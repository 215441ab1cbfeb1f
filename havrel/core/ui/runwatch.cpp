#include "havrel/core/ui/runwatch.h"

#include <QApplication>

#include "havrel/core/ui/abortwatch.h"
#include "havrel/core/ui/prgrsdialog.h"
#include "havrel/core/ui/runguard.h"

namespace {

std::unique_ptr<RunScope> GuardUnlessGuarded()
{
    return CRunGuard::Instance().Busy() ? nullptr : std::make_unique<RunScope>(kUnnamedRunKind);
}

// Whether a progress dialog of a run shows.
bool RunProgressShows()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<CPrgrsDialog*>(w); d && d->isVisible())
            return true;
    return false;
}

} // namespace

CRunWatch::CRunWatch(std::atomic<int>& runFlag, int abortMode, QWidget* parent)
    : scope_(GuardUnlessGuarded()), watch_(nullptr), flag_(&runFlag), parent_(parent)
{
    if (JoinRunWatch())
        return;
    own_ = std::make_unique<CAbortWatch>(runFlag);
    watch_ = own_.get();
    own_->Start(abortMode);
}

CRunWatch::CRunWatch(CAbortWatch* watch, const std::atomic<int>* runFlag, QWidget* parent)
    : scope_(GuardUnlessGuarded()), watch_(watch), flag_(runFlag), parent_(parent)
{
    if (!watch_)
        JoinRunWatch();
}

bool CRunWatch::JoinRunWatch()
{
    CAbortWatch* run = CRunGuard::Instance().AbortWatch();
    if (!run || !run->Started())
        return false;
    // Inside a run whose watch goes (a series whose members run here), that
    // watch serves: a watch of its own would set the run's flag at its start
    // and clear it at its end, which ends the run, in any abort mode.
    watch_ = &run->RunWatch();
    flag_ = &watch_->Flag();
    partOfRun_ = true;
    return true;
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
        // No longer watching (or never: the "Not use" mode): an abort seen by
        // an earlier poll (the watch's timer, say) has cleared the flag and
        // stays in force.
        stopped_ = flag_ && flag_->load(std::memory_order_acquire) == 0;
    return !stopped_;
}

const std::atomic<int>* CRunWatch::RunFlag() const { return watch_ ? flag_ : nullptr; }

void CRunWatch::Show(const std::string& text)
{
    // A part of a run shows no second progress dialog over the run's: the
    // run's bar and text stay, and so does the run's dialog when the part
    // ends.
    if (!dialog_ && (quiet_ || (partOfRun_ && RunProgressShows()))) {
        quiet_ = true;
        return;
    }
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
