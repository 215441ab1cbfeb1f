#include "havrel/core/ui/window_frame.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdint>
#include <cstdlib>
#include <utility>

#if ORVANE_HAVE_XCB
#include <xcb/xcb.h>
#endif

#if ORVANE_HAVE_XCB
namespace {

xcb_connection_t* Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t ExtentsAtom(xcb_connection_t* c)
{
    static const xcb_atom_t atom = [c]() -> xcb_atom_t {
        const char name[] = "_NET_FRAME_EXTENTS";
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
        const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }();
    return atom;
}

// Tells of every _NET_FRAME_EXTENTS change on a window of the program,
// once the toolkit has handled the same event (it then reads its frame
// anew).
class FrameExtentsFilter : public QAbstractNativeEventFilter {
public:
    explicit FrameExtentsFilter(std::function<void(QWidget*)> changed) : changed_(std::move(changed)) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t" || !message)
            return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* p = static_cast<const xcb_property_notify_event_t*>(message);
        xcb_connection_t* c = Connection();
        if (!c || p->atom != ExtentsAtom(c))
            return false;
        QPointer<QWidget> w = QWidget::find(static_cast<WId>(p->window));
        if (w)
            QTimer::singleShot(0, w, [w, this] {
                if (w)
                    changed_(w);
            });
        return false;
    }

private:
    std::function<void(QWidget*)> changed_;
};

} // namespace
#endif

std::optional<QMargins> AnnouncedFrame(const QWidget* w)
{
#if ORVANE_HAVE_XCB
    xcb_connection_t* c = Connection();
    if (!c || !w || !w->isWindow() || !w->windowHandle() || !w->windowHandle()->handle())
        return std::nullopt;
    const auto id = static_cast<xcb_window_t>(w->windowHandle()->winId());
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, id, ExtentsAtom(c), XCB_ATOM_CARDINAL, 0, 4), nullptr);
    QMargins m;
    if (r && r->format == 32 && xcb_get_property_value_length(r) == 16) {
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
        // left, right, top, bottom
        m = QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
    }
    std::free(r);
    return m;
#else
    (void)w;
    return std::nullopt;
#endif
}

namespace {
#if ORVANE_HAVE_XCB
xcb_window_t NativeOf(const QWidget* w)
{
    if (!w || !w->isWindow() || !w->windowHandle() || !w->windowHandle()->handle())
        return XCB_WINDOW_NONE;
    return static_cast<xcb_window_t>(w->windowHandle()->winId());
}
#endif
} // namespace

std::optional<QPoint> ClientOriginOnServer(const QWidget* w)
{
#if ORVANE_HAVE_XCB
    xcb_connection_t* c = Connection();
    const xcb_window_t id = NativeOf(w);
    if (!c || id == XCB_WINDOW_NONE)
        return std::nullopt;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_translate_coordinates_reply_t* r =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, screen->root, 0, 0), nullptr);
    std::optional<QPoint> at;
    if (r)
        at = QPoint(r->dst_x, r->dst_y);
    std::free(r);
    return at;
#else
    (void)w;
    return std::nullopt;
#endif
}

bool MoveClientOnServer(QWidget* w, const QPoint& at)
{
#if ORVANE_HAVE_XCB
    xcb_connection_t* c = Connection();
    const xcb_window_t id = NativeOf(w);
    if (!c || id == XCB_WINDOW_NONE)
        return false;
    const std::uint32_t xy[] = {static_cast<std::uint32_t>(at.x()), static_cast<std::uint32_t>(at.y())};
    xcb_configure_window(c, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, xy);
    xcb_flush(c);
    return true;
#else
    (void)w;
    (void)at;
    return false;
#endif
}

void OnFrameAnnounced(std::function<void(QWidget*)> changed)
{
#if ORVANE_HAVE_XCB
    static FrameExtentsFilter* filter = nullptr;
    if (filter || !Connection() || !QCoreApplication::instance())
        return;
    filter = new FrameExtentsFilter(std::move(changed));
    QCoreApplication::instance()->installNativeEventFilter(filter);
#else
    (void)changed;
#endif
}
