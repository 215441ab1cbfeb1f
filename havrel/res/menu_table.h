#pragma once
// The main menu (resource 128): every window repeats it.

#include <string>
#include <vector>

struct MenuEntry {
    int id = 0;                      // 0 for a separator or a submenu
    std::string text;                // exact item text; "\t" precedes the accelerator text
    std::string accelerator;         // key sequence in portable form ("Ctrl+N"), empty if none
    std::vector<MenuEntry> submenu;  // non-empty for a popup inside a menu
    bool IsSeparator() const { return id == 0 && submenu.empty(); }
};

struct MenuSpec {
    std::string title;
    std::vector<MenuEntry> entries;
};

// The main menu, in order. The hidden "." item (32815) is part of the
// resource and is removed by the frame before any menu is shown.
const std::vector<MenuSpec>& MainMenuTable();

// The text of a command in the main menu, empty when there is none.
std::string MainMenuText(int id);
