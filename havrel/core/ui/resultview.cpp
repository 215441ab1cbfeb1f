#include "havrel/core/ui/resultview.h"

#include <QCloseEvent>
#include <QMdiSubWindow>

#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/res/command_ids.h"

CResultView::CResultView(WindowKind kind, CHavrelView* mainView, CView* owner)
    : kind_(kind), mainView_(mainView), owner_(owner)
{
    if (owner_ && owner_ != static_cast<CView*>(mainView))
        ownerWidget_ = owner_->ViewWidget();
    else
        owner_ = nullptr;
    setAttribute(Qt::WA_DeleteOnClose);
}

CResultView::~CResultView()
{
    HandBackRole();
    // Deleted by itself (not by its sub-window): the empty frame goes too.
    // While the sub-window deletes it, the parent is no sub-window any more.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
        sub->deleteLater();
}

void CResultView::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (!event->isAccepted())
        return;
    if (CHavrelView* view = mainView_.data(); view && !view->IsClosing())
        view->SubWindowClosing();
    HandBackRole();
}

void CResultView::HandBackRole()
{
    // During the main view's own destruction nothing is handed anywhere.
    CHavrelView* view = mainView_.data();
    if (handedBack_ || !view || view->IsClosing())
        return;
    CMainFrame* frame = view->GetParentFrame();
    if (!frame || frame->GetActiveView() != this)
        return;
    handedBack_ = true;
    view->App().ActivateView(Owner());
}

CHavrelView* CResultView::MainView() const { return mainView_.data(); }

CView* CResultView::Owner() const
{
    if (owner_ && ownerWidget_)
        return owner_;
    return mainView_.data();
}

void CResultView::AddCommand(int id, std::function<void()> handler) { commands_[id] = std::move(handler); }

bool CResultView::OnCmdMsg(int id, bool execute)
{
    if (auto it = commands_.find(id); it != commands_.end()) {
        if (!execute)
            return true;
        // A run command waits for no other run: refused while one goes.
        if (const char* kind = CRunGuard::RunCommandKind(id)) {
            RunScope run(kind);
            if (run)
                it->second();
            return true;
        }
        it->second();
        return true;
    }
    const int target = ForwardedCommand(kind_, id);
    CHavrelView* view = mainView_.data();
    if (target == 0 || !view)
        return false;
    if (execute && (id == ID_FILE_PRINT || id == ID_FILE_PRINT_PREVIEW))
        view->SetPrintSource(this);
    return view->OnCmdMsg(target, execute);
}
