#include "havrel/core/ui/resultview.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMdiSubWindow>
#include <QRegularExpression>
#include <new>

#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/res/command_ids.h"

namespace {

// Windows of a series are often too narrow for their caption ("Si.txt [110]
// df=-400. T= 53.75 kv=200." over 128 pixels shows "Si.tx..."): the values
// that tell one window of a series from another, the focus and the
// thickness, are then written in the picture's top-left corner too.
class CornerCaption : public QObject {
public:
    explicit CornerCaption(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::Resize ||
                                   event->type() == QEvent::Show || event->type() == QEvent::ParentChange))
            Update();
        return false;
    }

private:
    void Update()
    {
        const QString text = CornerCaptionText(window_->windowTitle().toStdString()).c_str();
        auto* sub = qobject_cast<QMdiSubWindow*>(window_->parentWidget());
        // The caption's text gets the frame's width less its three boxes.
        const bool cut = sub && QFontMetrics(sub->font()).horizontalAdvance(window_->windowTitle()) + 3 * 20 + 12 >
                                    sub->width();
        if (text.isEmpty() || !cut) {
            if (label_)
                label_->hide();
            return;
        }
        if (!label_) {
            label_ = new QLabel(window_);
            label_->setObjectName("cornerCaption");
            label_->setAttribute(Qt::WA_TransparentForMouseEvents);
            label_->setStyleSheet("QLabel { color: white; background-color: rgba(0, 0, 0, 170); padding: 0px 2px; }");
            QFont f = label_->font();
            f.setPixelSize(10);
            label_->setFont(f);
        }
        label_->setText(text);
        label_->adjustSize();
        label_->move(0, 0);
        label_->show();
        label_->raise();
    }

    QWidget* window_;
    QPointer<QLabel> label_;
};

} // namespace

std::string CornerCaptionText(const std::string& title)
{
    static const QRegularExpression values(R"((?:^|\s)((?:df|T)=\s*[-+0-9.eE]+))");
    QStringList parts;
    auto it = values.globalMatch(QString::fromStdString(title));
    while (it.hasNext())
        parts << it.next().captured(1).remove(' ');
    return parts.join(' ').toStdString();
}

CResultView::CResultView(WindowKind kind, CHavrelView* mainView, CView* owner)
    : kind_(kind), mainView_(mainView), owner_(owner)
{
    if (owner_ && owner_ != static_cast<CView*>(mainView)) {
        ownerWidget_ = owner_->ViewWidget();
        ownerResult_ = dynamic_cast<CResultView*>(owner_);
    } else
        owner_ = nullptr;
    setAttribute(Qt::WA_DeleteOnClose);
    new CornerCaption(this);
}

CResultView::~CResultView()
{
    tearingDown_ = true;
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
        return ownerResult_ && ownerResult_->tearingDown_ ? ownerResult_->Owner() : owner_;
    return mainView_.data();
}

void CResultView::AddCommand(int id, std::function<void()> handler, std::function<bool()> enabled)
{
    commands_[id] = Command{std::move(handler), std::move(enabled)};
}

void CResultView::RunCommand(const std::function<void()>& command)
{
    try {
        command();
    } catch (const std::bad_alloc&) {
        LogLine("a window command ran out of memory");
        AfxMessageBox(kNoMemoryMessage);
    }
}

bool CResultView::OnCmdMsg(int id, bool execute)
{
    if (auto it = commands_.find(id); it != commands_.end()) {
        if (it->second.enabled && !it->second.enabled())
            return false;
        if (!execute)
            return true;
        // A run command waits for no other run: refused while one goes.
        RunGuardedCommand(id, [&] { RunCommand(it->second.run); });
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
