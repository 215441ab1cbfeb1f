// The result windows' right-click menu: a click inside the client area fills
// the menu and hands the chosen item's identifier on; a click outside opens
// nothing, and a menu closed without a choice runs nothing.

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <vector>

#include "havrel/core/ui/context_menu.h"

namespace {

enum class Answer { Second, Escape };

struct Outcome {
    int builds = 0;
    bool popupSeen = false;
    std::vector<int> run;
};

// A right click at `at` on a 200 x 100 window whose menu holds the items 11
// and 12; the open menu is answered with `answer`.
Outcome RightClick(QPoint at, Answer answer)
{
    QWidget window;
    window.resize(200, 100);
    window.show();
    Outcome o;
    // Owned here, so that it never fires once the click is over.
    QTimer answerer;
    answerer.setSingleShot(true);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        o.popupSeen = true;
        if (answer == Answer::Second)
            menu->setActiveAction(menu->actions().at(1));
        QKeyEvent key(QEvent::KeyPress, answer == Answer::Second ? Qt::Key_Return : Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(menu, &key);
        if (menu->isVisible())
            menu->close();
    });
    answerer.start(200);
    const QContextMenuEvent event(QContextMenuEvent::Mouse, at, window.mapToGlobal(at));
    ExecContextMenu(
        window, event,
        [&](QMenu& m) {
            ++o.builds;
            m.addAction("first")->setData(11);
            m.addAction("second")->setData(12);
        },
        [&](int id) { o.run.push_back(id); });
    return o;
}

} // namespace

TEST(ResultWindowContextMenu, InsideOutsideAndDismissed)
{
    struct Case {
        const char* what;
        QPoint at;
        Answer answer;
        int builds;
        bool popup;
        std::vector<int> run;
    };
    const Case cases[] = {
        {"inside, second item chosen", {50, 40}, Answer::Second, 1, true, {12}},
        {"inside, closed with Escape", {50, 40}, Answer::Escape, 1, true, {}},
        {"left of the client area", {-4, 40}, Answer::Second, 0, false, {}},
        {"below the client area", {50, 100}, Answer::Second, 0, false, {}},
    };
    for (const Case& c : cases) {
        const Outcome o = RightClick(c.at, c.answer);
        EXPECT_EQ(o.builds, c.builds) << c.what;
        EXPECT_EQ(o.popupSeen, c.popup) << c.what;
        EXPECT_EQ(o.run, c.run) << c.what;
    }
}
