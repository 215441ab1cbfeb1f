#pragma once
// What the window tests under a real window manager read and do: where a
// window stands in the stacking, menu items and buttons chosen by real
// clicks, a framed window's minimise box, the modal dialogs a command opens
// answered by real keys and clicks.
#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "havrel/core/ui/mainfrm.h"
#include "havrel/core/ui/window_placement.h"
#include "wm_invariants.h"
#include "wm_record.h"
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

// What the screen shows at `global`: the widget under it and its window.
inline std::string WhatIsAt(QPoint global)
{
    QWidget* there = QApplication::widgetAt(global);
    if (!there)
        return "nothing of the program";
    auto* button = qobject_cast<QAbstractButton*>(there);
    QWidget* sub = there;
    while (sub && !sub->inherits("QMdiSubWindow") && !sub->isWindow())
        sub = sub->parentWidget();
    return std::string(there->metaObject()->className()) +
           (button ? " \"" + button->text().toStdString() + "\"" : std::string()) + " of \"" +
           (sub ? sub->windowTitle() : there->window()->windowTitle()).toStdString() + "\"";
}

// The program's windows as the program placed them (for wm::Settled).
inline wm::ProgramWindows PlacedByTheProgram()
{
    wm::ProgramWindows p;
    p.placedFrame = [](QWidget* w) { return ScreenFrameOf(w); };
    return p;
}

// The window of its own holding `w` stands where the program put it, as
// the X server has it (a sub-window's: the main window's).
inline bool PlacedWhereItIs(QWidget* w)
{
    if (!w)
        return false;
    QWidget* top = w->window();
    return top->internalWinId() && wm::FrameRect(top) == ScreenFrameOf(top);
}

// Moves the pointer through the X server to `global` and waits until the
// application has had that move: seen by it, or every event the server
// sent it since had (a widget that does not follow the pointer gets no
// move, and nothing else would tell).
inline void MoveAndWaitSeen(QPoint global)
{
    struct Seen : QObject {
        QPoint at;
        bool seen = false;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::MouseMove &&
                static_cast<QMouseEvent*>(event)->globalPosition().toPoint() == at)
                seen = true;
            return false;
        }
    } seen;
    seen.at = global;
    qApp->installEventFilter(&seen);
    wm::MoveMouse(global);
    QWidget* any = QApplication::activeWindow();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!any && w->isVisible() && w->internalWinId())
            any = w;
    if (!seen.seen && any)
        wm::WaitEventsHad(any, 20000);
    qApp->removeEventFilter(&seen);
}

// The pointer brought to `w` at `local`, as a user's: through a
// neighbouring point (a pointer that is already at the spot makes no
// motion, and the widget would not learn of it), until the widget has it
// and the application has had the move there. Where another window covers
// the spot, a click would land on that one: a failure.
inline void PointAt(QWidget* w, QPoint local)
{
    // Another window there (not another spot of w's own window, which the
    // toolkit may place by a geometry the server has not confirmed yet),
    // seen twice with that window and w's where the program put them and
    // the toolkit's place of w's window the server's: stays there, no need
    // to wait longer.
    const auto windowOf = [](QWidget* x) {
        while (x && !x->isWindow() && !x->inherits("QMdiSubWindow"))
            x = x->parentWidget();
        return x;
    };
    // The spot moves with its window (a dialog the program places once it
    // is framed, a layout that settles): the pointer follows it there.
    for (int tries = 0;; ++tries) {
        const QPoint at = w->mapToGlobal(local);
        const auto onIt = [&] {
            QWidget* there = QApplication::widgetAt(at);
            return there && (there == w || w->isAncestorOf(there));
        };
        const auto otherWindowThere = [&] {
            QWidget* there = QApplication::widgetAt(at);
            QWidget* top = w->window();
            return there && windowOf(there) != windowOf(w) &&
                   wm::ClientRect(wm::WindowOf(top)).topLeft() == top->geometry().topLeft();
        };
        int coveredLooks = 0;
        bool covered = false;
        bool moved = false;
        const auto reached = [&] {
            if (w->mapToGlobal(local) != at) {
                moved = true;
                return true;
            }
            coveredLooks = otherWindowThere() && PlacedWhereItIs(QApplication::widgetAt(at)) && PlacedWhereItIs(w)
                               ? coveredLooks + 1
                               : 0;
            covered = coveredLooks >= 2;
            return covered || (onIt() && w->underMouse());
        };
        // Each move seen before the next: the toolkit takes two moves that
        // come together for the last, and a move to where the pointer was
        // last seen for none.
        const QPoint near = at + QPoint(local.x() > 0 ? -1 : 1, 0);
        if (QCursor::pos() != near)
            MoveAndWaitSeen(near);
        MoveAndWaitSeen(at);
        const bool ok = wm::WaitUntil(reached);
        if (moved && tries < 50)
            continue;
        ASSERT_TRUE(ok && !covered && !moved)
            << "the click meant for " << w->metaObject()->className() << " of \""
            << w->window()->windowTitle().toStdString() << "\" at " << at.x() << "," << at.y() << " would land on "
            << WhatIsAt(at) << (moved ? " (the spot kept moving)" : "") << " (the widget has the pointer: "
            << w->underMouse() << ", pointer held by a client: " << wm::PointerHeld() << ", Qt's mouse grabber: "
            << (QWidget::mouseGrabber() ? QWidget::mouseGrabber()->metaObject()->className() : "none")
            << ", popup: "
            << (QApplication::activePopupWidget() ? QApplication::activePopupWidget()->metaObject()->className()
                                                  : "none")
            << ")\n"
            << StackingReport();
        return;
    }
}

// A click on `w` at `local`, as a user's: the pointer comes there first,
// and the press follows once the widget has it. A press that arrives
// together with the pointer, where a window has just left from under it,
// is taken by openbox for a press on the desktop: it drops the focus and
// nobody gets the click. The click is done once the application has had
// its release: the window manager may hold a click back a while (till it
// has seen it), and the user's next move comes after the click took, not
// before it.
inline void ClickOn(QWidget* w, QPoint local)
{
    ASSERT_NO_FATAL_FAILURE(PointAt(w, local));
    struct Released : QObject {
        bool had = false;
        bool eventFilter(QObject* o, QEvent* event) override
        {
            if (event->type() == QEvent::MouseButtonRelease && event->spontaneous() && o->isWindowType())
                had = true;
            return false;
        }
    } released;
    qApp->installEventFilter(&released);
    wm::Click(w->mapToGlobal(local), Qt::LeftButton);
    wm::WaitUntil([&] { return released.had; }, 20000);
    qApp->removeEventFilter(&released);
}

// What holds the input, for the messages of clicks that went nowhere.
inline std::string InputReport(QWidget* window)
{
    bool overrideRedirect = false;
    std::string r = "window active: " + std::to_string(window->isActiveWindow()) + "; pointer held by a client " +
                    std::to_string(wm::PointerHeld()) + ", input focus " + std::to_string(wm::InputFocus()) +
                    ", active window " + std::to_string(wm::ActiveWindow()) + ", the window " +
                    std::to_string(wm::WindowOf(window)) + " viewable " +
                    std::to_string(wm::IsViewable(wm::WindowOf(window))) + " WM_STATE " +
                    std::to_string(wm::WmState(wm::WindowOf(window))) + ", under the pointer " +
                    std::to_string(wm::WindowUnderPointer(&overrideRedirect)) +
                    (overrideRedirect ? " (override-redirect)" : "") + ", Qt's mouse grabber " +
                    (QWidget::mouseGrabber() ? QWidget::mouseGrabber()->metaObject()->className() : "none") +
                    ", popup " +
                    (QApplication::activePopupWidget() ? QApplication::activePopupWidget()->metaObject()->className()
                                                       : "none") +
                    ", modal " +
                    (QApplication::activeModalWidget() ? QApplication::activeModalWidget()->metaObject()->className()
                                                       : "none");
    return r;
}

// Opens the menu bar's entry `inBar` (its menu `menu`) as the user does: the
// pointer there, then a click. A menu bar that has just had a menu open
// opens the next one under the pointer by itself; a click then would close
// it again.
inline void OpenFromMenuBar(CMainFrame& frame, QAction* inBar, QMenu* menu)
{
    wm::WindowRecord record({&frame, menu});
    const QPoint entry = frame.menuBar()->actionGeometry(inBar).center();
    ASSERT_NO_FATAL_FAILURE(PointAt(frame.menuBar(), entry));
    if (!menu->isVisible())
        wm::Click(frame.menuBar()->mapToGlobal(entry), Qt::LeftButton);
    ASSERT_TRUE(wm::WaitUntil([&] { return menu->isVisible(); }, 30000))
        << "the menu \"" << inBar->text().toStdString() << "\" did not open; " << InputReport(&frame) << "\n"
        << StackingReport() << "\n"
        << record.Text();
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
    ASSERT_NO_FATAL_FAILURE(OpenFromMenuBar(frame, inBar, window));
    // Then the keys, as the user walks the menu: down to the submenu, into
    // it, down to the item, Return.
    ASSERT_EQ(window->actions().indexOf(sub->menuAction()), 0);
    wm::Key(0xff54);  // Down
    wm::Key(0xff53);  // Right
    ASSERT_TRUE(wm::WaitUntil([&] { return sub->isVisible() && sub->activeAction() == sub->actions().value(0); }));
    // Down goes from one item the user can choose to the next: the items
    // of windows that are not there are disabled and passed over.
    ASSERT_TRUE(item->isEnabled()) << "\"" << item->text().toStdString() << "\" is disabled";
    for (int k = 0; k < static_cast<int>(sub->actions().size()) && sub->activeAction() != item; ++k) {
        QAction* was = sub->activeAction();
        wm::Key(0xff54);
        ASSERT_TRUE(wm::WaitUntil([&] { return sub->activeAction() != was; }));
    }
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

// The menu bar entry and the menus from it down to the item `id`: the
// bar's menu first, then each submenu.
inline std::vector<QMenu*> MenuPathTo(CMainFrame& frame, int id, QAction** inBar)
{
    QAction* item = frame.Action(id);
    if (!item)
        return {};
    std::function<bool(QMenu*, std::vector<QMenu*>&)> find = [&](QMenu* menu, std::vector<QMenu*>& path) {
        path.push_back(menu);
        for (QAction* a : menu->actions())
            if (a == item || (a->menu() && find(a->menu(), path)))
                return true;
        path.pop_back();
        return false;
    };
    for (QAction* a : frame.menuBar()->actions()) {
        std::vector<QMenu*> path;
        if (a->menu() && find(a->menu(), path)) {
            *inBar = a;
            return path;
        }
    }
    return {};
}

// Chooses the menu item `id` as the user does, with real clicks: its entry
// in the menu bar, each submenu on the way, the item. Returns once the menus
// have closed and the command has run (a modal dialog it opens has been
// answered: ModalAnswers).
inline void ChooseFromMenu(CMainFrame& frame, int id)
{
    QAction* inBar = nullptr;
    const std::vector<QMenu*> path = MenuPathTo(frame, id, &inBar);
    ASSERT_FALSE(path.empty()) << "no menu holds the command " << id;
    QAction* item = frame.Action(id);
    const std::string text = item->text().toStdString();
    ASSERT_NO_FATAL_FAILURE(OpenFromMenuBar(frame, inBar, path.front()));
    for (std::size_t k = 1; k < path.size(); ++k) {
        QMenu* parent = path[k - 1];
        ASSERT_NO_FATAL_FAILURE(ClickOn(parent, parent->actionGeometry(path[k]->menuAction()).center()));
        ASSERT_TRUE(wm::WaitUntil([&] { return path[k]->isVisible(); }, 30000))
            << "the submenu holding \"" << text << "\" did not open";
    }
    QMenu* last = path.back();
    ASSERT_TRUE(item->isEnabled()) << "\"" << text << "\" is grey";
    ASSERT_NO_FATAL_FAILURE(ClickOn(last, last->actionGeometry(item).center()));
    ASSERT_TRUE(wm::WaitUntil([&] { return !path.front()->isVisible(); }, 30000))
        << "the menu stayed open after \"" << text << "\"";
}

// The button of `window` (or of its children) whose text, blanks at the
// ends aside, is `text`; null when there is none shown.
inline QAbstractButton* ButtonOf(QWidget* window, const std::string& text)
{
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->text().trimmed().toStdString() == text)
            return b;
    return nullptr;
}

// A real click on that button.
inline void ClickButton(QWidget* window, const std::string& text)
{
    ASSERT_NE(window, nullptr) << "no window for the button \"" << text << "\"";
    QAbstractButton* b = ButtonOf(window, text);
    ASSERT_NE(b, nullptr) << "no button \"" << text << "\" in \"" << window->windowTitle().toStdString() << "\"";
    ASSERT_TRUE(b->isEnabled()) << "the button \"" << text << "\" is grey";
    ASSERT_NO_FATAL_FAILURE(ClickOn(b, b->rect().center()));
}

// The program's window (of its own, or a sub-window's widget) titled
// `title` that is shown, the newest first; null when there is none.
inline QWidget* ShownWindowTitled(const std::string& title)
{
    QWidget* found = nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if ((w->isWindow() || w->parentWidget() == nullptr || w->inherits("QMdiSubWindow")) && w->isVisible() &&
            w->windowTitle().toStdString() == title)
            found = w;
    return found;
}

// Answers the modal dialogs the commands open, as the user does: each
// modal dialog is looked at once the window manager has framed it (its
// frame must be whole on the screen), then answered by the first expected
// answer that takes it, else by Escape and noted as unexpected. The
// answers use real input only (keys, clicks).
class ModalAnswers {
public:
    struct Answer {
        std::string what;
        // Whether this answer is for the dialog.
        std::function<bool(QWidget*)> takes;
        // Answers it (real input).
        std::function<void(QWidget*)> answer;
        // Answers that stay for every dialog they take.
        bool always = false;
    };

    ModalAnswers()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
        timer_.start();
    }

    void Expect(Answer a) { answers_.push_back(std::move(a)); }
    // The dialog with the title (or a message box with the text) answered
    // by Return, its default button.
    void ExpectReturn(const std::string& titleOrText, bool always = false)
    {
        Expect({titleOrText, [titleOrText](QWidget* w) { return Named(w, titleOrText); },
                [](QWidget*) { wm::Key(0xff0d); }, always});
    }
    // The dialog answered by a real click on its button `button`.
    void ExpectClick(const std::string& titleOrText, const std::string& button, bool always = false)
    {
        Expect({titleOrText + " > " + button, [titleOrText](QWidget* w) { return Named(w, titleOrText); },
                [button](QWidget* w) { ClickButton(w, button); }, always});
    }
    void ExpectEscape(const std::string& titleOrText, bool always = false)
    {
        Expect({titleOrText, [titleOrText](QWidget* w) { return Named(w, titleOrText); },
                [](QWidget*) { wm::Key(0xff1b); }, always});
    }
    // A file dialog answered with a path typed into its name field, then
    // Return.
    void ExpectFile(const std::string& path)
    {
        Expect({"file dialog for " + path, [](QWidget* w) { return w->inherits("QFileDialog"); },
                [path](QWidget*) {
                    wm::Key('a', Qt::ControlModifier);
                    wm::Type(path);
                    wm::Key(0xff0d);
                }});
    }

    // A dialog of the toolkit's class `className` (a print dialog, a page
    // setup) left by Escape.
    void ExpectEscapeOf(const std::string& className)
    {
        Expect({className + " left by Escape", [className](QWidget* w) { return w->inherits(className.c_str()); },
                [](QWidget*) { wm::Key(0xff1b); }});
    }
    // A file dialog left by Escape.
    void ExpectFileEscape()
    {
        Expect({"file dialog left by Escape", [](QWidget* w) { return w->inherits("QFileDialog"); },
                [](QWidget*) { wm::Key(0xff1b); }});
    }

    static bool Named(QWidget* w, const std::string& titleOrText)
    {
        if (w->windowTitle().toStdString() == titleOrText)
            return true;
        auto* box = qobject_cast<QMessageBox*>(w);
        return box && box->text().toStdString() == titleOrText;
    }

    // Every dialog seen, with its frame; and what did not hold.
    std::vector<std::string> seen;
    std::string problems;
    // Expected answers not used yet (the "always" ones aside).
    std::vector<std::string> Unused() const
    {
        std::vector<std::string> out;
        for (const Answer& a : answers_)
            if (!a.always)
                out.push_back(a.what);
        return out;
    }

private:
    void Look()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            last_ = nullptr;
        if (!modal || busy_)
            return;
        if (modal == last_) {
            // Answered, and still there: a script that found no way on
            // ends the dialog itself, so that a broken build fails rather
            // than hangs.
            if (answered_.elapsed() > kBoundMs) {
                problems += "the dialog \"" + modal->windowTitle().toStdString() +
                            "\" stayed after its answer; closed by the test\n";
                modal->close();
            }
            return;
        }
        busy_ = true;
        last_ = modal;
        Handle(modal);
        answered_.start();
        busy_ = false;
    }

    void Handle(QWidget* modal)
    {
        QPointer<QWidget> dialog = modal;
        std::string name = modal->windowTitle().toStdString();
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            name += " \"" + box->text().toStdString() + "\"";
        if (!wm::WaitFramed(modal)) {
            problems += "the dialog " + name + " was not framed\n";
        } else {
            const QRect f = wm::FrameRect(modal);
            seen.push_back(name + " at " + wm::At(f));
            if (!QRect(QPoint(0, 0), wm::Screen()).contains(f))
                problems += "the dialog " + name + " at " + wm::At(f) + " is not whole on the screen\n";
        }
        // Answered once the program has put it where it goes (a dialog
        // placed beside its owner once framed) and the window manager has
        // carried that out (another window that never settles is the
        // steps' failure, not the dialog's).
        wm::WaitUntil([&] { return !dialog || wm::FrameRect(dialog) == ScreenFrameOf(dialog); }, 30000);
        if (!dialog)
            return;
        // The keys go to the window with the focus: the dialog, once the
        // window manager has given it the focus (a click on its caption
        // where it has not).
        if (!wm::WaitUntil([&] { return !dialog || QApplication::activeWindow() == dialog; }, 15000) && dialog) {
            const QRect f = wm::FrameRect(dialog);
            wm::Click(QPoint(f.center().x(), f.top() + wm::FrameExtents(wm::WindowOf(dialog)).top() / 2));
            wm::WaitUntil([&] { return !dialog || QApplication::activeWindow() == dialog; }, 15000);
        }
        if (!dialog)
            return;
        for (auto a = answers_.begin(); a != answers_.end(); ++a)
            if (a->takes(dialog)) {
                const auto answer = a->answer;
                if (!a->always)
                    answers_.erase(a);
                answer(dialog);
                return;
            }
        problems += "the dialog " + name + " was not expected: Escape\n";
        wm::Key(0xff1b);
    }

    static constexpr qint64 kBoundMs = 120000;
    std::deque<Answer> answers_;
    QElapsedTimer answered_;
    QTimer timer_;
    QPointer<QWidget> last_;
    bool busy_ = false;
};

} // namespace window_reach_wm
