#include "havrel/core/ui/mainfrm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>

#include "havrel/core/ui/cview.h"
#include "havrel/res/command_ids.h"
#include "havrel/res/menu_table.h"

CMainFrame::CMainFrame(CommandTarget* app) : app_(app)
{
    // The client area is dark; the menu bar keeps the desktop's colours.
    BuildMenus();
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    setPalette(pal);
    setAutoFillBackground(true);
    const QPalette desktop = QApplication::palette(menuBar());
    menuBar()->setPalette(desktop);
    menuBar()->setStyleSheet(QString("QMenuBar { background-color: %1; color: %2; }")
                                 .arg(desktop.color(QPalette::Window).name(), desktop.color(QPalette::WindowText).name()));
    OnInitMenuPopup();
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::BuildMenus()
{
    std::function<void(QMenu*, const std::vector<MenuEntry>&)> fill = [&](QMenu* menu,
                                                                           const std::vector<MenuEntry>& entries) {
        for (const MenuEntry& e : entries) {
            if (e.IsSeparator()) {
                menu->addSeparator();
            } else if (!e.submenu.empty()) {
                QMenu* sub = menu->addMenu(QString::fromStdString(e.text));
                QObject::connect(sub, &QMenu::aboutToShow, this, [this] { OnInitMenuPopup(); });
                fill(sub, e.submenu);
            } else {
                QAction* a = menu->addAction(QString::fromStdString(e.text));
                a->setData(e.id);
                if (!e.accelerator.empty()) {
                    a->setShortcut(QKeySequence(QString::fromStdString(e.accelerator)));
                    // The keys work in every window of the program (the
                    // STEM panel, the 3-D view, ...), not only in this one;
                    // a modal dialog still keeps them to itself.
                    a->setShortcutContext(Qt::ApplicationShortcut);
                }
                const int id = e.id;
                QObject::connect(a, &QAction::triggered, this, [this, id] { Dispatch(id); });
                actions_[id] = a;
            }
        }
    };
    for (const MenuSpec& m : MainMenuTable()) {
        QMenu* menu = menuBar()->addMenu(QString::fromStdString(m.title));
        QObject::connect(menu, &QMenu::aboutToShow, this, [this] { OnInitMenuPopup(); });
        fill(menu, m.entries);
    }
}

void CMainFrame::SetClusterModeOn()
{
    clusterMode = 1;
    OnInitMenuPopup();
}
void CMainFrame::SetClusterModeOff()
{
    clusterMode = 0;
    OnInitMenuPopup();
}
void CMainFrame::SetCtfShownOn()
{
    ctfShown = 1;
    OnInitMenuPopup();
}
void CMainFrame::SetCtfShownOff()
{
    ctfShown = 0;
    OnInitMenuPopup();
}

void CMainFrame::SetActiveView(CView* view, bool notify)
{
    CView* old = activeView_;
    if (view == old)
        return;
    if (notify && old) {
        old->OnActivateView(false, view, old);
        // The old view may have made another view active meanwhile.
        if (activeView_ != old)
            return;
    }
    activeView_ = view;
    ShowActiveSubWindow();
    if (notify && view)
        view->OnActivateView(true, view, old);
    OnInitMenuPopup();
}

void CMainFrame::ShowActiveSubWindow()
{
    // A result window framed in the main view shows as its active sub-window;
    // when the main view itself takes the role, no sub-window is active and
    // the keyboard focus goes to the main view.
    QWidget* w = activeView_ ? activeView_->ViewWidget() : nullptr;
    if (!w)
        return;
    if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget())) {
        if (QMdiArea* area = sub->mdiArea(); area && area->activeSubWindow() != sub)
            area->setActiveSubWindow(sub);
    } else if (auto* area = qobject_cast<QMdiArea*>(w)) {
        if (area->activeSubWindow())
            area->setActiveSubWindow(nullptr);
        area->setFocus(Qt::OtherFocusReason);
    }
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    if (!event->isAccepted())
        return;
    // Hidden before the frame itself, so that the frame is the last window
    // and the message loop ends.
    for (QWidget* w : findChildren<QWidget*>())
        if (w->isWindow() && w->isVisible())
            w->hide();
}

bool CMainFrame::CanHandle(int id) const
{
    if (activeView_ && activeView_->OnCmdMsg(id, false))
        return true;
    if (const_cast<CMainFrame*>(this)->OnCmdMsg(id, false))
        return true;
    return app_ && app_->OnCmdMsg(id, false);
}

bool CMainFrame::Dispatch(int id)
{
    if (activeView_ && activeView_->OnCmdMsg(id, true))
        return true;
    if (OnCmdMsg(id, true))
        return true;
    return app_ && app_->OnCmdMsg(id, true);
}

bool CMainFrame::OnCmdMsg(int id, bool execute)
{
    if (id != ID_APP_EXIT)
        return false;
    if (execute)
        close();
    return true;
}

void CMainFrame::OnInitMenuPopup()
{
    // The framework's state first: an item is available when a target handles it.
    for (auto& [id, action] : actions_)
        action->setEnabled(CanHandle(id));
    // Then the explicit states, which override it.
    auto set = [this](int id, bool enabled) {
        if (QAction* a = Action(id))
            a->setEnabled(enabled);
    };
    set(ID_CALC_CLUSTER_IMAGE, clusterMode == 1);
    set(ID_CALC_FHKL, clusterMode != 1);
    set(ID_CALC_CRYSTAL_IMAGE, clusterMode != 1);
    set(ID_CALC_DIFF_MSS, mssDiffOff != 1);
    set(ID_CALC_N_DIFF_MSS, mssDiffOff != 1);
    if (QAction* ctf = Action(ID_CALC_SHOW_CTF)) {
        ctf->setCheckable(true);
        ctf->setChecked(ctfShown == 1);
    }
    // The hidden "." item never shows: the Help menu holds only About.
    auto hidden = actions_.find(ID_HELP_PROCESS_TIME);
    if (hidden != actions_.end()) {
        QAction* a = hidden->second;
        actions_.erase(hidden);
        if (auto* menu = qobject_cast<QMenu*>(a->parent()))
            menu->removeAction(a);
        delete a;
    }
}

QAction* CMainFrame::Action(int id) const
{
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

void CMainFrame::UpdateFrameTitle(const std::string& documentTitle)
{
    setWindowTitle(QString::fromStdString(documentTitle) + " - Orvane");
}
