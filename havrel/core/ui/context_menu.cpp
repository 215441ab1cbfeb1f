/*
 * Shows a result window's right-click menu and passes the chosen item's data, as an integer, to a
 * callback.
 */
#include "havrel/core/ui/context_menu.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QWidget>

void ExecContextMenu(QWidget& window, const QContextMenuEvent& event, const std::function<void(QMenu&)>& build,
                     const std::function<void(int)>& run)
{
    // An event positioned outside the window's rectangle opens no menu.
    if (!window.rect().contains(event.pos()))
        return;
    QMenu menu(&window);
    build(menu);
    if (QAction* chosen = menu.exec(event.globalPos()))
        run(chosen->data().toInt());
}
