#pragma once
// What the window tests under a real window manager read and do: where a
// window stands in the stacking, the Window menu chosen by real clicks, a
// framed window's minimise box.
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "havrel/core/ui/mainfrm.h"
#include "wm_wait.h"

namespace window_reach_wm {

namespace wm = orvane::test::wm;


// Position of `w` in the window manager's stacking (bottom 0); -1 when it
// is not listed (unmapped, withdrawn).
inline int StackedAt(QWidget* w) { return wm::StackIndex(wm::WindowOf(w)); }

// `top` is on the screen and stacked above every window of `below` that
// is listed.
inline bool Above(QWidget* top, std::initializer_list<QWidget*> below)
{
    const int at = StackedAt(top);
    if (at < 0 || wm::IsIconic(top))
        return false;
    return std::all_of(below.begin(), below.end(), [&](QWidget* b) { return StackedAt(b) < at; });
}

// The program's windows as the window manager stacks them, bottom first:
// title, frame and state, for failure messages.
inline std::string StackingReport()
{
    std::string report = wm::ScreenName() + ", stacking:";
    for (std::uint32_t id : wm::Stacking())
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->internalWinId() && wm::WindowOf(w) == id) {
                const QRect f = wm::FrameRect(w);
                report += "\n  " + w->windowTitle().toStdString() + " " + std::to_string(f.x()) + "," +
                          std::to_string(f.y()) + " " + std::to_string(f.width()) + "x" +
                          std::to_string(f.height()) + (wm::IsIconic(w) ? " iconic" : "");
            }
    return report;
}

inline bool Gone(QWidget* w) { return !w->isVisible() || wm::IsIconic(w); }

// A click on `w` at `local`, as a user's: the pointer comes there first,
// and the press follows once the widget has it. A press that arrives
// together with the pointer, where a window has just left from under it,
// is taken by openbox for a press on the desktop: it drops the focus and
// nobody gets the click.
inline void ClickOn(QWidget* w, QPoint local)
{
    const QPoint at = w->mapToGlobal(local);
    // Moved there through a neighbouring point: a pointer that is already
    // at the spot makes no motion, and the widget would not learn of it.
    wm::MoveMouse(at + QPoint(local.x() > 0 ? -1 : 1, 0));
    wm::MoveMouse(at);
    ASSERT_TRUE(wm::WaitUntil([&] { return w->underMouse(); })) << StackingReport();
    wm::Click(at, Qt::LeftButton);
}

// Chooses, as the user does, Window › Minimize/Restore › the item `id`:
// a click on "Window" in the menu bar, then the keys.
inline void ChooseFromWindowMenu(CMainFrame& frame, int id)
{
    QAction* item = frame.Action(id);
    ASSERT_NE(item, nullptr);
    auto* sub = qobject_cast<QMenu*>(item->parent());
    ASSERT_NE(sub, nullptr);
    QMenu* window = nullptr;
    QAction* inBar = nullptr;
    for (QAction* a : frame.menuBar()->actions())
        if (a->menu() && a->menu()->actions().contains(sub->menuAction())) {
            window = a->menu();
            inBar = a;
        }
    ASSERT_NE(window, nullptr);
    const QPoint at = frame.menuBar()->actionGeometry(inBar).center();
    ASSERT_NO_FATAL_FAILURE(ClickOn(frame.menuBar(), at));
    bool overrideRedirect = false;
    ASSERT_TRUE(wm::WaitUntil([&] { return window->isVisible(); }, 15000))
        << "the Window menu did not open; frame active: " << frame.isActiveWindow() << "; " << StackingReport()
        << "\npointer held by a client " << wm::PointerHeld() << ", input focus " << wm::InputFocus()
        << ", active window " << wm::ActiveWindow() << ", main window " << wm::WindowOf(&frame) << " viewable "
        << wm::IsViewable(wm::WindowOf(&frame)) << " WM_STATE " << wm::WmState(wm::WindowOf(&frame))
        << ", under the pointer " << wm::WindowUnderPointer(&overrideRedirect)
        << (overrideRedirect ? " (override-redirect)" : "") << ", Qt's mouse grabber "
        << (QWidget::mouseGrabber() ? QWidget::mouseGrabber()->metaObject()->className() : "none") << ", popup "
        << (QApplication::activePopupWidget() ? QApplication::activePopupWidget()->metaObject()->className() : "none");
    // Then the keys, as the user walks the menu: down to the submenu, into
    // it, down to the item, Return.
    ASSERT_EQ(window->actions().indexOf(sub->menuAction()), 0);
    wm::Key(0xff54);  // Down
    wm::Key(0xff53);  // Right
    ASSERT_TRUE(wm::WaitUntil([&] { return sub->isVisible() && sub->activeAction() == sub->actions().value(0); }));
    const int index = static_cast<int>(sub->actions().indexOf(item));
    for (int k = 0; k < index; ++k)
        wm::Key(0xff54);
    ASSERT_TRUE(wm::WaitUntil([&] { return sub->activeAction() == item; }));
    wm::Key(0xff0d);  // Return
    ASSERT_TRUE(wm::WaitUntil([&] { return !window->isVisible() && !sub->isVisible(); }));
}

// The minimise box of a framed window: openbox's title bar ends in
// iconify, maximise and close boxes, each 15 pixels apart.
inline QPoint MinimiseBoxOf(QWidget* w)
{
    const QRect frame = wm::FrameRect(w);
    return QPoint(frame.right() - 42, frame.top() + (w->geometry().top() - frame.top()) / 2);
}

} // namespace window_reach_wm

