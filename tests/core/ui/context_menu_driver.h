#pragma once
// Chooses an item of a window's right-click menu as a user does with the
// keyboard: a right click (context-menu event) at a point of the window,
// then in each popup the item of the path is made current and opened with
// the right arrow (a submenu) or chosen with Return (the last item). A path
// that is not in the menu closes every popup and reports it.

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ContextMenuChoice {
    bool found = false;                 // every item of the path was there and enabled
    std::vector<std::string> topItems;  // the texts of the top-level popup's items
};

inline ContextMenuChoice ChooseFromContextMenu(QWidget& window, QPoint at, std::vector<std::string> path)
{
    auto result = std::make_shared<ContextMenuChoice>();
    auto step = std::make_shared<std::function<void(std::size_t)>>();
    // The step refers to itself weakly: the pending timers hold it.
    std::weak_ptr<std::function<void(std::size_t)>> self = step;
    *step = [result, path, self](std::size_t i) {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!popup)
            return;
        if (i == 0)
            for (QAction* a : popup->actions())
                result->topItems.push_back(a->text().toStdString());
        QAction* item = nullptr;
        for (QAction* a : popup->actions())
            if (a->text().toStdString() == path[i] && a->isEnabled())
                item = a;
        if (!item) {
            while (QWidget* p = QApplication::activePopupWidget())
                p->close();
            return;
        }
        popup->setActiveAction(item);
        if (i + 1 < path.size()) {
            QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
            QApplication::sendEvent(popup, &right);
            if (auto next = self.lock())
                QTimer::singleShot(0, [next, i] { (*next)(i + 1); });
            return;
        }
        result->found = true;
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(popup, &enter);
    };
    if (!path.empty())
        QTimer::singleShot(0, [step] { (*step)(0); });
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, window.mapToGlobal(at));
    QApplication::sendEvent(&window, &event);
    // A menu that never opened leaves the first step waiting: run it now.
    QApplication::processEvents();
    return *result;
}
