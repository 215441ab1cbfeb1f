#pragma once
// Every window of the program as it stands: the windows of their own that
// show (their frames, whether minimised or maximised, their titles), and in
// every area of sub-windows its sub-windows in stacking order with the
// same, the active sub-window, the active window and the widget with the
// focus. Two states compare equal when nothing of it
// changed: what a command refused must leave as it was.
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

namespace orvane_test {

struct OneWindow {
    const QWidget* widget = nullptr;
    std::string title;
    QRect frame;
    Qt::WindowStates states;
    bool visible = false;
    bool operator==(const OneWindow&) const = default;
};

struct WindowStates {
    std::vector<OneWindow> windows;                 // of their own that show, by address
    std::vector<std::vector<OneWindow>> areas;      // sub-windows, bottom first
    std::vector<const QWidget*> activeSubWindows;   // one for each area
    const QWidget* activeWindow = nullptr;
    const QWidget* focus = nullptr;
    bool operator==(const WindowStates&) const = default;
};

inline OneWindow WindowOf(const QWidget* w)
{
    return {w, w->windowTitle().toStdString(), w->frameGeometry(), w->windowState(), w->isVisible()};
}

inline WindowStates WindowStatesNow()
{
    WindowStates s;
    QWidgetList tops = QApplication::topLevelWidgets();
    // The toolkit lists them in no order of its own.
    std::sort(tops.begin(), tops.end());
    for (QWidget* w : tops) {
        // Menus and tool tips come and go with the pointer; a window that
        // never showed (a dialog made for later) is none on the screen.
        if (w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip)
            continue;
        if (w->isVisible() || w->isMinimized())
            s.windows.push_back(WindowOf(w));
        for (QMdiArea* area : w->findChildren<QMdiArea*>()) {
            std::vector<OneWindow> subs;
            for (QMdiSubWindow* sub : area->subWindowList(QMdiArea::StackingOrder))
                subs.push_back(WindowOf(sub));
            s.areas.push_back(std::move(subs));
            s.activeSubWindows.push_back(area->activeSubWindow());
        }
    }
    s.activeWindow = QApplication::activeWindow();
    s.focus = QApplication::focusWidget();
    return s;
}

// What differs, one line each, for a failure's message.
inline std::string WindowStatesChange(const WindowStates& before, const WindowStates& after)
{
    const auto line = [](const OneWindow& w) {
        const QRect& f = w.frame;
        return "\"" + w.title + "\" " + std::to_string(f.x()) + "," + std::to_string(f.y()) + " " +
               std::to_string(f.width()) + "x" + std::to_string(f.height()) +
               (w.states & Qt::WindowMinimized ? " minimised" : "") +
               (w.states & Qt::WindowMaximized ? " maximised" : "") + (w.visible ? "" : " hidden");
    };
    const auto list = [&](const std::vector<OneWindow>& ws) {
        std::string out;
        for (const OneWindow& w : ws)
            out += "\n    " + line(w);
        return out;
    };
    std::string out;
    if (before.windows != after.windows)
        out += "\n  windows of their own before:" + list(before.windows) + "\n  after:" + list(after.windows);
    if (before.areas != after.areas)
        for (std::size_t i = 0; i < std::max(before.areas.size(), after.areas.size()); ++i)
            out += "\n  sub-windows, bottom first, before:" +
                   list(i < before.areas.size() ? before.areas[i] : std::vector<OneWindow>{}) + "\n  after:" +
                   list(i < after.areas.size() ? after.areas[i] : std::vector<OneWindow>{});
    if (before.activeSubWindows != after.activeSubWindows)
        out += "\n  the active sub-window changed";
    if (before.activeWindow != after.activeWindow)
        out += "\n  the active window changed";
    if (before.focus != after.focus)
        out += "\n  the focus moved";
    return out;
}

} // namespace orvane_test
