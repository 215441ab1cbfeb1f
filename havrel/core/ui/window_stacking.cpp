#include "havrel/core/ui/window_stacking.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "havrel/core/ui/window_placement.h"

#ifdef ORVANE_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {

// The order the program's windows came forward in, for platforms without a
// stacking list: every show, raise and activation puts a window on top.
class ForwardOrder : public QObject {
public:
    ForwardOrder() { qApp->installEventFilter(this); }
    std::vector<QWidget*> Order() const
    {
        std::vector<QWidget*> order;
        for (const QPointer<QWidget>& w : order_)
            if (w)
                order.push_back(w);
        return order;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type t = event->type();
        if (t == QEvent::ZOrderChange || t == QEvent::WindowActivate || t == QEvent::Show)
            if (auto* w = qobject_cast<QWidget*>(watched); w && w->isWindow()) {
                order_.erase(std::remove(order_.begin(), order_.end(), QPointer<QWidget>(w)), order_.end());
                order_.erase(std::remove(order_.begin(), order_.end(), QPointer<QWidget>()), order_.end());
                order_.emplace_back(w);
            }
        return false;
    }

private:
    std::vector<QPointer<QWidget>> order_;
};

ForwardOrder& Forward()
{
    static ForwardOrder* order = new ForwardOrder;
    return *order;
}

#ifdef ORVANE_HAVE_XCB
// The window manager's stacking of its client windows, bottom first; empty
// when there is no X connection or no such list.
std::vector<std::uint32_t> ServerStacking()
{
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return {};
    static const char kName[] = "_NET_CLIENT_LIST_STACKING";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof kName - 1, kName), nullptr);
    if (!atom)
        return {};
    const xcb_atom_t name = atom->atom;
    free(atom);
    if (name == XCB_ATOM_NONE)
        return {};
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, screen->root, name, XCB_ATOM_WINDOW, 0, 1 << 16), nullptr);
    std::vector<std::uint32_t> ids;
    if (reply && reply->format == 32) {
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        ids.assign(v, v + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
    return ids;
}
#endif

bool Shown(const QWidget* w) { return w && w->isVisible() && !w->isMinimized(); }

// Windows of their own; menus, tool tips and the like come and go.
bool OfItsOwn(const QWidget* w)
{
    const Qt::WindowType t = w->windowType();
    return t == Qt::Window || t == Qt::Dialog || t == Qt::Tool;
}

// `w` belongs to `owner`: a dialog of it, or of one of its dialogs.
bool Owns(const QWidget* owner, const QWidget* w)
{
    for (const QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
        if (p == owner)
            return true;
    return false;
}

// No window stacked above `top` covers any of `part`, the frame of `owner`
// (`top` or a sub-window in it); the windows that belong to `owner` (its
// dialogs) are part of it.
bool UncoveredAbove(const QWidget* top, const QWidget* owner, const QRect& part)
{
    const std::vector<QWidget*> stack = StackedWindows();
    auto at = std::find(stack.begin(), stack.end(), top);
    if (at == stack.end())
        return false;
    return std::none_of(at + 1, stack.end(),
                        [&](QWidget* w) { return !Owns(owner, w) && ScreenFrameOf(w).intersects(part); });
}

} // namespace

std::vector<QWidget*> StackedWindows()
{
    std::vector<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (Shown(w) && OfItsOwn(w))
            windows.push_back(w);
    const std::vector<QWidget*> forward = Forward().Order();
    auto forwardRank = [&forward](QWidget* w) {
        return static_cast<long>(std::find(forward.begin(), forward.end(), w) - forward.begin());
    };
#ifdef ORVANE_HAVE_XCB
    const std::vector<std::uint32_t> ids = ServerStacking();
    if (!ids.empty()) {
        // Windows the window manager does not list (not framed yet) go on
        // top, as they were shown last.
        auto serverRank = [&ids](QWidget* w) {
            const auto id = static_cast<std::uint32_t>(w->winId());
            return static_cast<long>(std::find(ids.begin(), ids.end(), id) - ids.begin());
        };
        std::stable_sort(windows.begin(), windows.end(), [&](QWidget* a, QWidget* b) {
            const long ra = serverRank(a), rb = serverRank(b);
            return ra != rb ? ra < rb : forwardRank(a) < forwardRank(b);
        });
        return windows;
    }
#endif
    std::stable_sort(windows.begin(), windows.end(),
                     [&](QWidget* a, QWidget* b) { return forwardRank(a) < forwardRank(b); });
    return windows;
}

void WatchWindowOrder() { Forward(); }

bool InFrontAndUncovered(const QWidget* window)
{
    if (!Shown(window))
        return false;
    const QRect frame = ScreenFrameOf(window);
    if (!window->isWindow()) {
        // Among its siblings those made or raised later are in front.
        const QObjectList& siblings = window->parentWidget()->children();
        for (auto i = siblings.indexOf(const_cast<QWidget*>(window)) + 1; i < siblings.size(); ++i) {
            const auto* s = qobject_cast<const QWidget*>(siblings.at(i));
            if (s && !s->isWindow() && s->isVisible() && ScreenFrameOf(s).intersects(frame))
                return false;
        }
        // The program's windows of their own stay in front of the main
        // window whatever is raised inside it: they count for it only as
        // far as they let it be seen at all.
        return Shown(window->window());
    }
    return UncoveredAbove(window->window(), window, frame);
}

bool TellOwnerAgain(QWidget* w)
{
#ifdef ORVANE_HAVE_XCB
    QWidget* owner = w && w->parentWidget() ? w->parentWidget()->window() : nullptr;
    if (!w || !w->isWindow() || !Shown(w) || !owner || !Shown(owner) || !w->windowHandle() || !owner->windowHandle())
        return false;
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    const auto id = static_cast<xcb_window_t>(w->winId());
    const auto ownerId = static_cast<xcb_window_t>(owner->winId());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &ownerId);
    xcb_flush(c);
    return true;
#else
    (void)w;
    return false;
#endif
}

