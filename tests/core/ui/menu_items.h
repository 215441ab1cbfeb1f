#pragma once
// A menu as the tests compare it: its items as ("Popup/Item", identifier)
// pairs, submenus walked in order.

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <functional>

#include <string>
#include <utility>
#include <vector>

enum class MenuItemsKept { All, EnabledOnly };

inline std::vector<std::pair<std::string, int>> MenuItems(const QMenu& menu, MenuItemsKept kept,
                                                          const std::string& prefix = "")
{
    std::vector<std::pair<std::string, int>> out;
    for (QAction* a : menu.actions()) {
        const std::string text = prefix + a->text().toStdString();
        if (QMenu* sub = a->menu()) {
            const auto inner = MenuItems(*sub, kept, text + "/");
            out.insert(out.end(), inner.begin(), inner.end());
        } else if (kept == MenuItemsKept::All || a->isEnabled()) {
            out.emplace_back(text, a->data().toInt());
        }
    }
    return out;
}

// The item of command `id` in `bar`, found as a user finds it: every menu
// on the way is opened (its aboutToShow refreshes the item states, as the
// frame does when a menu pops up). Null when there is none.
inline QAction* OpenMenuItem(const QMenuBar& bar, int id)
{
    std::function<QAction*(QMenu&)> find = [&](QMenu& menu) -> QAction* {
        emit menu.aboutToShow();
        for (QAction* a : menu.actions()) {
            if (QMenu* sub = a->menu()) {
                if (QAction* found = find(*sub))
                    return found;
            } else if (!a->isSeparator() && a->data().toInt() == id) {
                return a;
            }
        }
        return nullptr;
    };
    for (QAction* top : bar.actions())
        if (QMenu* menu = top->menu())
            if (QAction* item = find(*menu))
                return item;
    return nullptr;
}

// Whether the item of command `id` is enabled once its menu is open.
inline bool MenuItemEnabled(const QMenuBar& bar, int id)
{
    QAction* item = OpenMenuItem(bar, id);
    return item && item->isEnabled();
}

// Chooses the item of command `id` through `bar`: triggered when enabled.
// False when it is missing or greyed.
inline bool ChooseFromMenuBar(const QMenuBar& bar, int id)
{
    QAction* item = OpenMenuItem(bar, id);
    if (!item || !item->isEnabled())
        return false;
    item->trigger();
    return true;
}
