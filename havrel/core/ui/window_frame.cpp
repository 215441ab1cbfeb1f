#include "havrel/core/ui/window_frame.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstring>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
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

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

xcb_atom_t ExtentsAtom(xcb_connection_t* c)
{
    static const xcb_atom_t atom = Atom(c, "_NET_FRAME_EXTENTS");
    return atom;
}

xcb_window_t Root(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

// The window a property of type WINDOW names (none when unset).
xcb_window_t WindowProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property)
{
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t v = XCB_WINDOW_NONE;
    if (r && r->format == 32 && xcb_get_property_value_length(r) == 4)
        v = *static_cast<const xcb_window_t*>(xcb_get_property_value(r));
    std::free(r);
    return v;
}

// A window manager that complies with the EWMH names itself: the root's
// _NET_SUPPORTING_WM_CHECK names a window that names itself so as well.
bool ManagerRuns(xcb_connection_t* c)
{
    const xcb_atom_t check = Atom(c, "_NET_SUPPORTING_WM_CHECK");
    const xcb_window_t w = WindowProperty(c, Root(c), check);
    return w != XCB_WINDOW_NONE && WindowProperty(c, w, check) == w;
}

// Whether the running window manager answers _NET_REQUEST_FRAME_EXTENTS
// (it lists the atom in the root's _NET_SUPPORTED).
bool AnswersFrameRequests(xcb_connection_t* c)
{
    if (!ManagerRuns(c))
        return false;
    const xcb_atom_t request = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, Root(c), Atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096), nullptr);
    bool found = false;
    if (r && r->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
        const int n = xcb_get_property_value_length(r) / 4;
        for (int i = 0; i < n && !found; ++i)
            found = atoms[i] == request;
    }
    std::free(r);
    return found;
}

// The frame extents a window has on the server: nullopt while it has none.
std::optional<QMargins> ExtentsOn(xcb_connection_t* c, xcb_window_t id)
{
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, id, ExtentsAtom(c), XCB_ATOM_CARDINAL, 0, 4), nullptr);
    std::optional<QMargins> m;
    if (r && r->format == 32 && xcb_get_property_value_length(r) == 16) {
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
        // left, right, top, bottom
        m = QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
    }
    std::free(r);
    return m;
}

// Windows whose frame the window manager did not tell when asked: not
// asked again.
constexpr const char* kFrameUnanswered = "orvaneFrameUnanswered";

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
    if (const std::optional<QMargins> m = ExtentsOn(c, id))
        return m;
    // Not mapped yet: the frame it will get, asked once.
    if (!w->isVisible() && !w->property(kFrameUnanswered).isValid())
        if (const std::optional<QMargins> m = FrameBeforeMapping(const_cast<QWidget*>(w)))
            return m;
    return QMargins();
#else
    (void)w;
    return std::nullopt;
#endif
}

std::optional<QMargins> FrameBeforeMapping(QWidget* w, int limitMs)
{
#if ORVANE_HAVE_XCB
    xcb_connection_t* c = Connection();
    if (!c || !w || !w->isWindow())
        return std::nullopt;
    static const bool answers = AnswersFrameRequests(c);
    if (!answers)
        return std::nullopt;
    // The native window, with the type and decorations the toolkit gives
    // it, which the window manager's answer depends on. Made by create(),
    // not winId(): winId() marks the widget a native window, and a window
    // so marked makes every child of its parent widget native too (a panel
    // whose parent is the main view's area would turn the result windows
    // into windows of their own on the server, which then take the presses
    // meant for their captions).
    if (!w->windowHandle() || !w->windowHandle()->handle()) {
        // QWidget::create() is protected: reached through a class that
        // makes it public, called on the widget as a QWidget.
        struct Creator : QWidget {
            using QWidget::create;
        };
        void (QWidget::*create)(WId, bool, bool) = &Creator::create;
        (w->*create)(0, true, true);
    }
    if (!w->windowHandle())
        return std::nullopt;
    const auto id = static_cast<xcb_window_t>(w->windowHandle()->winId());
    if (const std::optional<QMargins> m = ExtentsOn(c, id))
        return m;
    if (w->isVisible() || w->property(kFrameUnanswered).isValid())
        return std::nullopt;
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = id;
    e.type = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(c, 0, Root(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&e));
    xcb_flush(c);
    // The answer is a property on the window: read until it is there.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        if (const std::optional<QMargins> m = ExtentsOn(c, id))
            return m;
        if (std::chrono::steady_clock::now() >= end) {
            w->setProperty(kFrameUnanswered, true);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
#else
    (void)w;
    (void)limitMs;
    return std::nullopt;
#endif
}

bool WindowManagerRuns()
{
#if ORVANE_HAVE_XCB
    if (xcb_connection_t* c = Connection())
        return ManagerRuns(c);
#endif
    return false;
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
