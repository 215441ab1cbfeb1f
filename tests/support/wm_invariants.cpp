#include "wm_invariants.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QRegion>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

#include "caption_box.h"
#include "wm_wait.h"

namespace orvane::test::wm {
namespace {

QRect ScreenRect() { return QRect(QPoint(0, 0), Screen()); }

// The sub-windows' area on the screen: its viewport.
QRect AreaOnScreen(QMdiArea* area)
{
    QWidget* port = area->viewport();
    return QRect(port->mapToGlobal(QPoint(0, 0)), port->size());
}

// The shown windows of their own of the program, by their X window.
QWidget* TopLevelOf(std::uint32_t id)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->internalWinId() && static_cast<std::uint32_t>(w->internalWinId()) == id)
            return w;
    return nullptr;
}

std::string TitleOf(const QWidget* w)
{
    std::string t = w->windowTitle().toStdString();
    if (t.empty())
        t = std::string("(") + w->metaObject()->className() + ")";
    return t;
}

ShownWindow OfItsOwn(QWidget* w)
{
    ShownWindow s;
    s.widget = w;
    s.title = TitleOf(w);
    const std::uint32_t id = static_cast<std::uint32_t>(w->internalWinId());
    s.frame = FrameRect(id);
    const int caption = FrameExtents(id).top();
    s.caption = QRect(s.frame.topLeft(), QSize(s.frame.width(), caption));
    // openbox ends a caption with the close box, a square of the caption's
    // height at most.
    if (caption > 0)
        s.closeBox = QRect(s.frame.right() + 1 - caption, s.frame.top(), caption, caption);
    s.area = ScreenRect();
    return s;
}

ShownWindow SubWindow(QMdiSubWindow* sub, const QRect& area)
{
    ShownWindow s;
    s.widget = sub;
    s.title = TitleOf(sub);
    s.subWindow = true;
    s.icon = sub->isMinimized();
    const QPoint origin = sub->mapToGlobal(QPoint(0, 0));
    s.frame = QRect(origin, sub->size());
    s.caption = s.icon ? s.frame : QRect(origin, QSize(sub->width(), sub->contentsMargins().top()));
    const QStyle::SubControl box =
        sub->windowFlags() & Qt::WindowCloseButtonHint ? QStyle::SC_TitleBarCloseButton : QStyle::SC_TitleBarMinButton;
    const QRect closeBox = CaptionBoxRect(sub, box);
    if (closeBox.isValid())
        s.closeBox = closeBox.translated(origin);
    s.area = area;
    return s;
}

// What of `r` the windows from `above` on leave in sight inside `visible`.
QRegion LeftInSight(const QRect& r, const QRect& visible, const std::vector<ShownWindow>& windows,
                    std::size_t above)
{
    QRegion left = QRegion(r.intersected(visible));
    for (std::size_t k = above; k < windows.size(); ++k)
        left -= windows[k].frame;
    return left;
}

// Whether a window of `size` finds a place inside `area` that keeps clear
// of `clear`.
bool PlaceClearOf(QSize size, const QRect& area, const QRect& clear)
{
    const bool left = clear.left() - area.left() >= size.width();
    const bool right = area.right() - clear.right() >= size.width();
    const bool above = clear.top() - area.top() >= size.height();
    const bool below = area.bottom() - clear.bottom() >= size.height();
    const bool fits = size.width() <= area.width() && size.height() <= area.height();
    return fits && (left || right || above || below);
}

}  // namespace

std::string At(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

std::vector<ShownWindow> ShownWindows(const ProgramWindows& p)
{
    std::vector<ShownWindow> shown;
    for (std::uint32_t id : Stacking()) {
        QWidget* w = TopLevelOf(id);
        if (!w || WmState(id) != 1 || !IsViewable(id))
            continue;
        shown.push_back(OfItsOwn(w));
        if (w == p.mainWindow && p.area) {
            const QRect area = AreaOnScreen(p.area);
            for (QMdiSubWindow* sub : p.area->subWindowList(QMdiArea::StackingOrder))
                if (sub->isVisible())
                    shown.push_back(SubWindow(sub, area));
        }
    }
    return shown;
}

std::string Layout(const ProgramWindows& p)
{
    std::string out = ScreenName() + ", windows bottom first:";
    for (const ShownWindow& s : ShownWindows(p))
        out += "\n  " + std::string(s.subWindow ? "  " : "") + "\"" + s.title + "\" " + At(s.frame) +
               (s.icon ? " (icon)" : "") + (s.caption.isEmpty() ? " (no caption)" : "");
    return out;
}

std::string BrokenRules(const ProgramWindows& p)
{
    const std::vector<ShownWindow> windows = ShownWindows(p);
    std::string broken;
    const auto add = [&broken](const std::string& line) { broken += line + "\n"; };
    const auto name = [](const ShownWindow& s) { return "\"" + s.title + "\" at " + At(s.frame); };

    for (const ShownWindow& s : windows) {
        // Whole on the screen, or in the sub-windows' area.
        const bool fits = s.frame.width() <= s.area.width() && s.frame.height() <= s.area.height();
        if (fits ? !s.area.contains(s.frame) : !s.area.contains(s.frame.topLeft()))
            add(name(s) + ": not whole in " + (s.subWindow ? "the main window's area " : "the screen ") +
                At(s.area));
    }

    // No two at one spot (the main window and the icons aside).
    for (std::size_t i = 0; i < windows.size(); ++i)
        for (std::size_t j = i + 1; j < windows.size(); ++j) {
            const ShownWindow& a = windows[i];
            const ShownWindow& b = windows[j];
            if (a.widget == p.mainWindow || b.widget == p.mainWindow || a.icon || b.icon)
                continue;
            const QPoint d = a.frame.topLeft() - b.frame.topLeft();
            if (std::abs(d.x()) < kSameSpot && std::abs(d.y()) < kSameSpot)
                add(name(b) + ": at the spot of " + name(a));
        }

    // Captions and close boxes in sight.
    const auto under = [&windows](const QRect& r, std::size_t i) {
        std::string by;
        for (std::size_t k = i + 1; k < windows.size(); ++k)
            if (windows[k].frame.intersects(r))
                by += std::string(by.empty() ? " under " : ", ") + "\"" + windows[k].title + "\"";
        return by;
    };
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const ShownWindow& s = windows[i];
        const QRect visible = s.subWindow ? s.area : ScreenRect();
        if (!s.caption.isEmpty() && LeftInSight(s.caption, visible, windows, i + 1).isEmpty())
            add(name(s) + ": its caption " + At(s.caption) + " wholly covered" + under(s.caption, i));
        else if (!s.closeBox.isEmpty() && LeftInSight(s.closeBox, visible, windows, i + 1).isEmpty())
            add(name(s) + ": its close box " + At(s.closeBox) + " wholly covered" + under(s.closeBox, i));
    }

    // The main window's menu bar clear: no window in front of the main
    // window over one of its entries, unless that window finds no place on
    // the screen clear of the menu bar.
    if (auto* main = qobject_cast<QMainWindow*>(p.mainWindow); main && main->menuWidget()) {
        QMenuBar* bar = main->menuBar();
        const QRect barRect(bar->mapToGlobal(QPoint(0, 0)), bar->size());
        std::size_t at = windows.size();
        for (std::size_t i = 0; i < windows.size(); ++i)
            if (windows[i].widget == p.mainWindow)
                at = i;
        for (std::size_t k = at + 1; k < windows.size(); ++k) {
            const ShownWindow& w = windows[k];
            if (w.subWindow || !PlaceClearOf(w.frame.size(), w.area, barRect))
                continue;
            for (QAction* a : bar->actions()) {
                const QRect entry = bar->actionGeometry(a).translated(barRect.topLeft());
                if (a->isVisible() && !entry.isEmpty() && w.frame.intersects(entry))
                    add(name(w) + ": over the main window's menu \"" + a->text().toStdString() + "\" at " +
                        At(entry));
            }
        }
    }

    // The Menus panel's buttons clear.
    if (p.menusPanel && p.menusPanel->isVisible()) {
        QWidget* outer = p.menusPanel->isWindow() ? p.menusPanel : p.menusPanel->parentWidget();
        std::size_t at = windows.size();
        for (std::size_t i = 0; i < windows.size(); ++i)
            if (windows[i].widget == outer)
                at = i;
        if (at < windows.size() && !windows[at].icon) {
            const QRect panel = windows[at].frame;
            for (QAbstractButton* b : p.menusPanel->findChildren<QAbstractButton*>()) {
                if (!b->isVisible())
                    continue;
                const QRect button(b->mapToGlobal(QPoint(0, 0)), b->size());
                for (std::size_t k = at + 1; k < windows.size(); ++k) {
                    const ShownWindow& w = windows[k];
                    if (w.frame.intersects(button) && PlaceClearOf(w.frame.size(), w.area, panel))
                        add(name(w) + ": over the Menus panel's button \"" + b->text().toStdString() + "\" at " +
                            At(button));
                }
            }
        }
    }
    return broken;
}

QPoint CaptionPointInSight(const ProgramWindows& p, const QWidget* window)
{
    const std::vector<ShownWindow> windows = ShownWindows(p);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const ShownWindow& s = windows[i];
        if (s.widget != window && !(s.subWindow && s.widget && s.widget->isAncestorOf(window)))
            continue;
        // The window's menu at the left end, its boxes at the right.
        const QRect grip = s.caption.adjusted(24, 2, -80, -2);
        const QRegion free = LeftInSight(grip, s.subWindow ? s.area : ScreenRect(), windows, i + 1);
        if (free.isEmpty())
            return QPoint(-1, -1);
        return free.begin()->center();
    }
    return QPoint(-1, -1);
}

bool Settled(const ProgramWindows& p) { return Unsettled(p).empty(); }

std::string Unsettled(const ProgramWindows& p)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || !w->internalWinId() || w->windowType() == Qt::Popup ||
            w->windowType() == Qt::ToolTip || w->testAttribute(Qt::WA_X11NetWmWindowTypeDropDownMenu))
            continue;
        const std::uint32_t id = static_cast<std::uint32_t>(w->internalWinId());
        const std::string name = "\"" + TitleOf(w) + "\"";
        if (!IsViewable(id) || WmState(id) != 1)
            return name + " not shown by the window manager";
        const QMargins extents = FrameExtents(id);
        const QWindow* handle = w->windowHandle();
        const bool framed = !extents.isNull() && handle && handle->frameMargins() == extents;
        // A caption-less window (the progress dialog) has no frame to wait for.
        const bool frameless = w->windowFlags() & Qt::FramelessWindowHint;
        if (!framed && !frameless)
            return name + " not framed";
        const QRect placed = p.placedFrame ? p.placedFrame(w) : w->frameGeometry();
        if (FrameRect(id) != placed)
            return name + " at " + At(FrameRect(id)) + ", placed at " + At(placed);
    }
    return {};
}

bool WaitSettled(const ProgramWindows& p, int limitMs)
{
    // Looked at twice, the events in between handled: a window placed
    // once more when its frame arrived is seen where it ends.
    bool once = false;
    return WaitUntil(
        [&] {
            QCoreApplication::sendPostedEvents();
            Sync();
            const bool now = Settled(p);
            const bool twice = once && now;
            once = now;
            return twice;
        },
        limitMs);
}

}  // namespace orvane::test::wm
