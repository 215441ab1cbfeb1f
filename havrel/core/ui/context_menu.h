#pragma once
// The right-click menu of a result window.

#include <functional>

class QContextMenuEvent;
class QMenu;
class QWidget;

// For a click inside `window`'s client area: `build` fills the menu, and the
// identifier of the item chosen goes to `run` (nothing when none is chosen).
void ExecContextMenu(QWidget& window, const QContextMenuEvent& event, const std::function<void(QMenu&)>& build,
                     const std::function<void(int)>& run);
