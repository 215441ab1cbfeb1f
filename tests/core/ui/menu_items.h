#pragma once
// A menu as the tests compare it: its items as ("Popup/Item", identifier)
// pairs, submenus walked in order.

#include <QAction>
#include <QMenu>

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
