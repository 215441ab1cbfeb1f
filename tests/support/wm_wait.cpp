/*
 * Helpers that let window tests read and drive the X server directly, through one connection of
 * their own that is created on first use and shared by every function here, with a cache of atoms.
 * Readers fetch properties the window manager keeps: frame extents, WM_STATE, _NET_WM_STATE,
 * stacking and the active window. Other calls send EWMH requests and fake input through XTEST.
 * Waiters either spin the application's event loop until a condition holds, or wait on the tests'
 * own connection. Most calls that send something end with Sync, so the server has carried out the
 * request before the caller looks at the result.
 */
#include "wm_wait.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <poll.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace orvane::test::wm {
namespace {

// The tests' own connection to the server: requests on it never go through
// the application's event queue.
struct Connection {
    // A null display name means the DISPLAY environment variable. The iterator is walked to the
    // default screen's root. On a connection error the root stays 0, and Ok reports the failure.
    Connection()
    {
        c = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(c) != 0)
            return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&it);
        root = it.data->root;
    }
    ~Connection() { xcb_disconnect(c); }
    bool Ok() const { return c != nullptr && xcb_connection_has_error(c) == 0; }

    xcb_atom_t Atom(const char* name)
    {
        // Each name is interned only once per connection. A failed lookup is cached as
        // XCB_ATOM_NONE too. With only_if_exists 0, the atom is created when it does not exist
        // yet.
        auto found = atoms.find(name);
        if (found != atoms.end())
            return found->second;
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r != nullptr ? r->atom : XCB_ATOM_NONE;
        std::free(r);
        atoms[name] = a;
        return a;
    }

    // A property's 32-bit items (empty when it is not set).
    std::vector<std::uint32_t> Cards(xcb_window_t w, const char* property, xcb_atom_t type = XCB_ATOM_ANY)
    {
        // Reads at most 4096 32-bit units from offset 0. The value length is in bytes, hence the
        // division by 4: a 16-byte _NET_FRAME_EXTENTS gives 4 items. A property in any other
        // format gives nothing.
        std::vector<std::uint32_t> out;
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, Atom(property), type, 0, 4096), nullptr);
        if (r != nullptr && r->format == 32) {
            const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
            out.assign(v, v + xcb_get_property_value_length(r) / 4);
        }
        std::free(r);
        return out;
    }

    xcb_connection_t* c = nullptr;
    int screenNumber = 0;
    xcb_window_t root = 0;
    std::map<std::string, xcb_atom_t> atoms;
};

Connection& X()
{
    // Created on first use and kept until the process ends, so every helper shares one connection
    // and one atom cache.
    static Connection connection;
    return connection;
}

// The key that gives `keysym`, and whether Shift must be held for it (the
// keysym in the key's second column).
xcb_keycode_t KeycodeOf(unsigned keysym, bool* shifted = nullptr)
{
    // The mapping is a row of keysyms_per_keycode entries for each keycode. With 4 per key, a
    // match at k 10, column 1 is entry 41, gives keycode first+10, and is shifted. The first
    // keycode that matches wins. The result is 0 when no key gives the keysym, and `shifted` is
    // then left as it was.
    Connection& x = X();
    const xcb_setup_t* setup = xcb_get_setup(x.c);
    const int first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* r = xcb_get_keyboard_mapping_reply(
        x.c, xcb_get_keyboard_mapping(x.c, static_cast<xcb_keycode_t>(first), static_cast<std::uint8_t>(count)),
        nullptr);
    xcb_keycode_t code = 0;
    if (r != nullptr) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
        const int per = r->keysyms_per_keycode;
        for (int k = 0; k < count && code == 0; ++k)
            for (int j = 0; j < per; ++j)
                if (syms[k * per + j] == keysym) {
                    code = static_cast<xcb_keycode_t>(first + k);
                    if (shifted != nullptr)
                        *shifted = j == 1;
                    break;
                }
    }
    std::free(r);
    return code;
}

void Fake(std::uint8_t type, std::uint8_t detail, QPoint at = QPoint(0, 0))
{
    Connection& x = X();
    // Only motion carries a position, taken relative to the root, so the pointer lands at that
    // exact screen point. Key and button events ignore `at`.
    xcb_test_fake_input(x.c, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? x.root : XCB_NONE,
                        static_cast<std::int16_t>(at.x()), static_cast<std::int16_t>(at.y()), 0);
}

} // namespace

QSize Screen()
{
    // ORVANE_WM_SCREEN such as "1280x800" gives 1280 by 800. A missing or malformed value gives an
    // invalid QSize.
    const char* s = std::getenv("ORVANE_WM_SCREEN");
    int w = 0;
    int h = 0;
    if (s == nullptr || std::sscanf(s, "%dx%d", &w, &h) != 2)
        return {};
    return {w, h};
}

std::string ScreenName()
{
    const QSize s = Screen();
    return std::to_string(s.width()) + "x" + std::to_string(s.height());
}

void SaveScreen(const std::string& name)
{
    const char* folder = std::getenv("ORVANE_WM_SHOTS");
    Connection& x = X();
    // Does nothing unless ORVANE_WM_SHOTS names a folder and the connection works.
    if (folder == nullptr || *folder == '\0' || !x.Ok())
        return;
    const QSize s = Screen();
    xcb_get_image_reply_t* r = xcb_get_image_reply(
        x.c,
        xcb_get_image(x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, x.root, 0, 0, static_cast<std::uint16_t>(s.width()),
                      static_cast<std::uint16_t>(s.height()), ~0u),
        nullptr);
    if (r == nullptr)
        return;
    // The image is used only when it holds at least 4 bytes per pixel of the screen size. At
    // 1280x800 with name "step", it is saved as "<folder>/1280x800-step.png".
    if (xcb_get_image_data_length(r) >= s.width() * s.height() * 4) {
        const QImage shot(xcb_get_image_data(r), s.width(), s.height(), s.width() * 4, QImage::Format_RGB32);
        shot.save(QString::fromStdString(std::string(folder) + "/" + ScreenName() + "-" + name + ".png"));
    }
    std::free(r);
}

bool WaitForWindowManager(int limitMs)
{
    Connection& x = X();
    if (!x.Ok())
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // Waits for the next event on the tests' connection, at most `ms`.
    const auto next = [&](int ms) {
        // If an event is already queued, takes one and returns at once. Otherwise it sleeps on the
        // socket for at most `ms` and then drains whatever came, so a property change wakes the
        // caller early.
        pollfd p{xcb_get_file_descriptor(x.c), POLLIN, 0};
        if (xcb_generic_event_t* e = xcb_poll_for_event(x.c)) {
            std::free(e);
            return;
        }
        ::poll(&p, 1, ms);
        while (xcb_generic_event_t* e = xcb_poll_for_event(x.c))
            std::free(e);
    };
    // Can go negative once the limit has passed, and the loops treat that as done.
    const auto left = [&] {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    };
    // Listen first, then look: a manager that arrives between the two is seen.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(x.c, x.root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x.c);
    const auto announced = [&] {
        // Follows the EWMH check: the root names a window that must carry the same property
        // itself, and _NET_SUPPORTED must be set. A stale check window left behind by a dead
        // manager fails the second read.
        const std::vector<std::uint32_t> check = x.Cards(x.root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
        return !check.empty() && check[0] != 0 && !x.Cards(check[0], "_NET_SUPPORTING_WM_CHECK").empty() &&
               !x.Cards(x.root, "_NET_SUPPORTED", XCB_ATOM_ATOM).empty();
    };
    while (!announced() && left() > 0)
        next(left());
    const std::uint32_t none = 0;
    // Root events are no longer wanted, so the selection is reset before the probe starts.
    xcb_change_window_attributes(x.c, x.root, XCB_CW_EVENT_MASK, &none);
    if (!announced())
        return false;
    // A manager announces itself before it has finished starting, and one
    // that is still starting may pass over a window mapped meanwhile (openbox
    // does, every time). Ready is when it has managed a window of ours: a
    // small one is mapped until it carries WM_STATE, mapped anew whenever a
    // try has gone by without it, each try given twice the time of the one
    // before. A slow machine only makes this take longer.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data;
    const xcb_window_t probe = xcb_generate_id(x.c);
    const std::uint32_t probeMask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(x.c, XCB_COPY_FROM_PARENT, probe, x.root, 0, 0, 16, 16, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_EVENT_MASK, &probeMask);
    bool managed = false;
    // Tries last 250, 500, 1000, 2000, 4000 and then 8000 ms each, until the manager sets WM_STATE
    // on the probe or the overall limit runs out. Within a try, WM_STATE is checked at least every
    // 20 ms.
    for (int tryMs = 250; !managed && left() > 0; tryMs = std::min(2 * tryMs, 8000)) {
        xcb_map_window(x.c, probe);
        xcb_flush(x.c);
        const auto tryEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(tryMs);
        while (!(managed = !x.Cards(probe, "WM_STATE").empty()) && std::chrono::steady_clock::now() < tryEnd &&
               left() > 0)
            next(std::min(left(), 20));
        // Unmapping lets the next map reach the manager as a fresh request, in case the one before
        // was passed over.
        if (!managed)
            xcb_unmap_window(x.c, probe);
    }
    xcb_destroy_window(x.c, probe);
    xcb_flush(x.c);
    // Makes sure the probe has been destroyed before the caller goes on.
    Sync();
    return managed;
}

bool WaitUntil(const std::function<bool()>& pred, int limitMs)
{
    // A condition that already holds returns at once, without entering the loop.
    if (pred())
        return true;
    // Look again whenever the application has had its events; a short timer
    // makes sure the loop comes round while nothing arrives for it (what the
    // window manager did is read from the server, not from our events).
    QEventLoop loop;
    QTimer look;
    look.setInterval(5);
    bool held = false;
    // Checked every 5 ms while the application keeps handling its events. The separate single-shot
    // timer ends the loop at the limit.
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (pred()) {
            held = true;
            loop.quit();
        }
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] { loop.quit(); });
    look.start();
    limit.start(limitMs);
    loop.exec();
    // One last check, so a condition that came true just as the limit fired still counts.
    return held || pred();
}

std::uint32_t WindowOf(QWidget* w)
{
    // The id of the widget's top-level window, or 0 for null.
    return w != nullptr ? static_cast<std::uint32_t>(w->window()->winId()) : 0;
}

bool Known(std::uint32_t window)
{
    Connection& x = X();
    xcb_get_window_attributes_reply_t* r =
        xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, window), nullptr);
    // A window the server does not know gives an error instead of a reply, so there is no reply.
    const bool known = r != nullptr;
    std::free(r);
    return known;
}

QMargins FrameExtents(std::uint32_t window)
{
    const std::vector<std::uint32_t> e = X().Cards(window, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
    // EWMH orders the extents left, right, top, bottom, while QMargins takes left, top, right,
    // bottom, hence the reordering. Any other size gives null margins.
    if (e.size() != 4)
        return {};
    return QMargins(static_cast<int>(e[0]), static_cast<int>(e[2]), static_cast<int>(e[1]), static_cast<int>(e[3]));
}

QRect ClientRect(std::uint32_t window)
{
    Connection& x = X();
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, window), nullptr);
    // The geometry position is relative to the parent, which is the manager's frame once it has
    // reparented the window. Translating the origin to the root gives the screen position. If
    // either request fails, the result is a null rectangle.
    xcb_translate_coordinates_reply_t* t =
        xcb_translate_coordinates_reply(x.c, xcb_translate_coordinates(x.c, window, x.root, 0, 0), nullptr);
    QRect r;
    if (g != nullptr && t != nullptr)
        r = QRect(t->dst_x, t->dst_y, g->width, g->height);
    std::free(g);
    std::free(t);
    return r;
}

QRect FrameRect(std::uint32_t window)
{
    // A client at 100,50 sized 400x300, with extents 2 left, 2 right, 24 top and 2 bottom, gives a
    // frame at 98,26 sized 404x328. Without extents, the frame is the client area.
    return ClientRect(window).marginsAdded(FrameExtents(window));
}

QRect FrameRect(QWidget* w) { return FrameRect(WindowOf(w)); }

int WmState(std::uint32_t window)
{
    const std::vector<std::uint32_t> s = X().Cards(window, "WM_STATE");
    // 0 when the window has no WM_STATE. In ICCCM, 1 is the normal state and 3 the iconic state.
    return s.empty() ? 0 : static_cast<int>(s[0]);
}

bool IsIconic(QWidget* w) { return WmState(WindowOf(w)) == 3; }

std::string AtomName(std::uint32_t atom)
{
    Connection& x = X();
    xcb_get_atom_name_reply_t* r = xcb_get_atom_name_reply(x.c, xcb_get_atom_name(x.c, atom), nullptr);
    // An atom the server cannot name is shown as its number.
    std::string name = r != nullptr ? std::string(xcb_get_atom_name_name(r), static_cast<std::size_t>(
                                                                                   xcb_get_atom_name_name_length(r)))
                                    : std::to_string(atom);
    std::free(r);
    return name;
}

std::string WindowName(std::uint32_t window, const char* property)
{
    Connection& x = X();
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(x.c, xcb_get_property(x.c, 0, window, x.Atom(property), XCB_ATOM_ANY, 0, 4096), nullptr);
    std::string name;
    // Only 8-bit data is read as text; any other format gives an empty name.
    if (r != nullptr && r->format == 8)
        name.assign(static_cast<const char*>(xcb_get_property_value(r)),
                    static_cast<std::size_t>(xcb_get_property_value_length(r)));
    std::free(r);
    return name;
}

std::vector<std::string> NetWmState(std::uint32_t window)
{
    std::vector<std::string> names;
    for (std::uint32_t a : X().Cards(window, "_NET_WM_STATE", XCB_ATOM_ATOM))
        names.push_back(AtomName(a));
    return names;
}

bool IsViewable(std::uint32_t window)
{
    Connection& x = X();
    xcb_get_window_attributes_reply_t* r =
        xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, window), nullptr);
    const bool viewable = r != nullptr && r->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(r);
    return viewable;
}

bool WaitFramed(QWidget* w, int limitMs)
{
    if (w == nullptr)
        return false;
    QWidget* top = w->window();
    std::string last;
    const bool framed = WaitUntil(
        [top, &last] {
            // Every pass stores its readings in `last`, so a timeout can say which of them still
            // differed.
            if (!top->isVisible() || top->windowHandle() == nullptr) {
                last = "not shown";
                return false;
            }
            const std::uint32_t id = WindowOf(top);
            const QMargins extents = FrameExtents(id);
            const QMargins qt = top->windowHandle()->frameMargins();
            const QRect client = ClientRect(id);
            const QRect geometry = top->geometry();
            last = "viewable " + std::to_string(IsViewable(id)) + ", WM_STATE " + std::to_string(WmState(id)) +
                   ", extents " + std::to_string(extents.left()) + "," + std::to_string(extents.top()) + "," +
                   std::to_string(extents.right()) + "," + std::to_string(extents.bottom()) + ", Qt's margins " +
                   std::to_string(qt.left()) + "," + std::to_string(qt.top()) + "," + std::to_string(qt.right()) + "," +
                   std::to_string(qt.bottom()) + ", client at " + std::to_string(client.x()) + "," +
                   std::to_string(client.y()) + ", Qt's at " + std::to_string(geometry.x()) + "," +
                   std::to_string(geometry.y());
            // Framed means all of these hold at once: the window is viewable, WM_STATE is normal,
            // the manager has published extents, Qt's frame margins equal them, and Qt's geometry
            // places the client where the server has it.
            return IsViewable(id) && WmState(id) == 1 && !extents.isNull() && qt == extents &&
                   client.topLeft() == geometry.topLeft();
        },
        limitMs);
    if (!framed)
        std::fprintf(stderr, "%s \"%s\" not framed: %s\n", ScreenName().c_str(),
                     top->windowTitle().toStdString().c_str(), last.c_str());
    return framed;
}

std::vector<std::uint32_t> Stacking()
{
    Connection& x = X();
    // EWMH lists the managed windows bottom first.
    return x.Cards(x.root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
}

int StackIndex(std::uint32_t window)
{
    const std::vector<std::uint32_t> s = Stacking();
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] == window)
            return static_cast<int>(i);
    return -1;
}

std::uint32_t ActiveWindow()
{
    Connection& x = X();
    const std::vector<std::uint32_t> a = x.Cards(x.root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    return a.empty() ? 0 : a[0];
}

void Sync()
{
    Connection& x = X();
    // The reply comes back only after the server has handled every earlier request on this
    // connection. This says nothing of the application's own connection.
    std::free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
}

bool WaitEventsHad(QWidget* w, int limitMs)
{
    Connection& x = X();
    if (!w || !x.Ok())
        return false;
    // Swallows only the message with this round's type and serial, and lets every other event
    // through.
    struct Mark : QAbstractNativeEventFilter {
        xcb_atom_t type = XCB_ATOM_NONE;
        std::uint32_t serial = 0;
        bool back = false;
        bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
        {
            if (eventType != "xcb_generic_event_t")
                return false;
            const auto* e = static_cast<const xcb_generic_event_t*>(message);
            if ((e->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
                return false;
            const auto* m = static_cast<const xcb_client_message_event_t*>(message);
            if (m->type != type || m->data.data32[0] != serial)
                return false;
            back = true;
            return true;
        }
    };
    // The counter keeps a late mark from an earlier call from ending this one.
    static std::uint32_t serials = 0;
    Mark mark;
    mark.type = x.Atom("_ORVANE_TEST_EVENTS_HAD");
    mark.serial = ++serials;
    QCoreApplication::instance()->installNativeEventFilter(&mark);
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(w->window()->winId());
    event.type = mark.type;
    event.data.data32[0] = mark.serial;
    // With an empty event mask, X delivers the message to the client that created the window,
    // which is the application. Events the server generated for the application earlier reach it
    // before this message, so seeing the message means those earlier events have been handled.
    xcb_send_event(x.c, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    Sync();
    const bool had = WaitUntil([&] { return mark.back; }, limitMs);
    QCoreApplication::instance()->removeNativeEventFilter(&mark);
    return had;
}

bool PointerHeld()
{
    Connection& x = X();
    xcb_grab_pointer_reply_t* r = xcb_grab_pointer_reply(
        x.c, xcb_grab_pointer(x.c, 0, x.root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                              XCB_CURRENT_TIME),
        nullptr);
    // Grabbing the root fails while another client holds the pointer, for example during a move by
    // the window manager. No reply counts as held as well. A grab that succeeds is released at
    // once.
    const bool held = r == nullptr || r->status != XCB_GRAB_STATUS_SUCCESS;
    if (r != nullptr && r->status == XCB_GRAB_STATUS_SUCCESS)
        xcb_ungrab_pointer(x.c, XCB_CURRENT_TIME);
    std::free(r);
    Sync();
    return held;
}

std::uint32_t InputFocus()
{
    Connection& x = X();
    xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr);
    // 0 when there is no reply. The focus can also be one of X's special values rather than a
    // window.
    const std::uint32_t focus = r != nullptr ? r->focus : 0;
    std::free(r);
    return focus;
}

std::uint32_t WindowUnderPointer(bool* overrideRedirect)
{
    Connection& x = X();
    xcb_query_pointer_reply_t* r = xcb_query_pointer_reply(x.c, xcb_query_pointer(x.c, x.root), nullptr);
    // The child of the root under the pointer, which is a top-level or frame window, or 0 over the
    // bare root. The override-redirect flag is read from that same window.
    const std::uint32_t child = r != nullptr ? r->child : 0;
    std::free(r);
    if (overrideRedirect != nullptr) {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, child), nullptr);
        *overrideRedirect = a != nullptr && a->override_redirect != 0;
        std::free(a);
    }
    return child;
}

void Activate(std::uint32_t window)
{
    Connection& x = X();
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = window;
    m.type = x.Atom("_NET_ACTIVE_WINDOW");
    m.data.data32[0] = 2;  // from a pager: the window manager does as asked
    m.data.data32[1] = XCB_CURRENT_TIME;
    // EWMH has requests to the window manager sent to the root with both substructure masks.
    xcb_send_event(x.c, 0, x.root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&m));
    Sync();
}

void RequestClose(std::uint32_t window)
{
    Connection& x = X();
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = window;
    m.type = x.Atom("_NET_CLOSE_WINDOW");
    m.data.data32[0] = XCB_CURRENT_TIME;
    // Data 0 holds the timestamp and data 1 the source, here a pager as in Activate.
    m.data.data32[1] = 2;  // from a pager
    xcb_send_event(x.c, 0, x.root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&m));
    Sync();
}

void MoveMouse(QPoint global)
{
    Fake(XCB_MOTION_NOTIFY, 0, global);
    Sync();
}

void Click(QPoint global, Qt::MouseButton button)
{
    // Right maps to X button 3 and middle to 2; every other button is sent as 1. Motion goes
    // first, so the press lands at `global`.
    const std::uint8_t b = button == Qt::RightButton ? 3 : button == Qt::MiddleButton ? 2 : 1;
    Fake(XCB_MOTION_NOTIFY, 0, global);
    Fake(XCB_BUTTON_PRESS, b);
    Fake(XCB_BUTTON_RELEASE, b);
    Sync();
}

void Press(QPoint global)
{
    Fake(XCB_MOTION_NOTIFY, 0, global);
    Fake(XCB_BUTTON_PRESS, 1);
    Sync();
}

void Release()
{
    // Releases button 1 wherever the pointer is at the time.
    Fake(XCB_BUTTON_RELEASE, 1);
    Sync();
}

void WhileTheWindowManagerLags(const std::function<void()>& input)
{
    Connection& x = X();
    // While the server is grabbed it serves only this connection, so the faked input is handled
    // before the window manager or the application can answer. Anything in `input` that waits for
    // either of them cannot see them answer before the ungrab.
    xcb_grab_server(x.c);
    Sync();
    input();
    xcb_ungrab_server(x.c);
    Sync();
}

bool WhileTheWindowManagerIsStopped(const std::function<void()>& act)
{
    // under_wm.sh keeps the window manager's process number beside the
    // command's temporary folder.
    const char* tmp = std::getenv("TMPDIR");
    if (!tmp || !*tmp)
        return false;
    // A trailing slash leaves no file name after normalising. TMPDIR "/run/x/tmp/" becomes
    // "/run/x/tmp", and the pid is read from "/run/x/pids/wm".
    std::filesystem::path folder = std::filesystem::path(tmp).lexically_normal();
    if (!folder.has_filename())
        folder = folder.parent_path();
    std::ifstream in(folder.parent_path() / "pids" / "wm");
    long pid = 0;
    // Without a pid file, a valid pid or a successful stop, `act` is not run and the result is
    // false.
    if (!(in >> pid) || pid <= 0 || ::kill(static_cast<pid_t>(pid), SIGSTOP) != 0)
        return false;
    act();
    ::kill(static_cast<pid_t>(pid), SIGCONT);
    return true;
}

void Key(unsigned keysym, Qt::KeyboardModifiers modifiers)
{
    std::vector<xcb_keycode_t> held;
    if (modifiers & Qt::ShiftModifier)
        held.push_back(KeycodeOf(0xffe1));
    if (modifiers & Qt::ControlModifier)
        held.push_back(KeycodeOf(0xffe3));
    if (modifiers & Qt::AltModifier)
        held.push_back(KeycodeOf(0xffe9));
    for (xcb_keycode_t k : held)
        Fake(XCB_KEY_PRESS, k);
    const xcb_keycode_t code = KeycodeOf(keysym);
    Fake(XCB_KEY_PRESS, code);
    Fake(XCB_KEY_RELEASE, code);
    for (auto k = held.rbegin(); k != held.rend(); ++k)
        Fake(XCB_KEY_RELEASE, *k);
    Sync();
}

void Type(const std::string& text)
{
    for (const char c : text) {
        bool shifted = false;
        // Each byte is used directly as a keysym. A character found in its key's second column,
        // such as an upper-case letter, is typed with Shift held.
        const unsigned keysym = static_cast<unsigned char>(c);
        KeycodeOf(keysym, &shifted);
        Key(keysym, shifted ? Qt::ShiftModifier : Qt::NoModifier);
    }
}

} // namespace orvane::test::wm
