/*
 * Keeps a timed record of what happens to a fixed set of windows. It listens through two hooks on
 * the whole application: a Qt event filter, for showing, hiding, state changes, activation and
 * every mouse press or release, and a native filter, for the X events about the same windows. Each
 * window is paired at construction with its name and its X id. Qt events are matched by widget
 * pointer and X events by id. Both kinds of line go through Add, so the record keeps the order in
 * which the application handled them, with the steps given to Note among them.
 */
#include "wm_record.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QWindowStateChangeEvent>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

#include "wm_wait.h"

namespace orvane::test::wm {
namespace {

// Names the set flags in a fixed order, each followed by a space, and drops the last space.
// Minimised plus active gives "minimised active"; no flag gives "normal".
std::string StateName(Qt::WindowStates s)
{
    std::string name;
    if (s & Qt::WindowMinimized)
        name += "minimised ";
    if (s & Qt::WindowMaximized)
        name += "maximised ";
    if (s & Qt::WindowFullScreen)
        name += "full-screen ";
    if (s & Qt::WindowActive)
        name += "active ";
    return name.empty() ? "normal" : name.substr(0, name.size() - 1);
}

// Drops the 14-character "_NET_WM_STATE_" prefix from each name that starts with it, then joins
// the names with commas inside brackets. _NET_WM_STATE_HIDDEN and _NET_WM_STATE_ABOVE give
// "[HIDDEN,ABOVE]"; an empty list gives "[]".
std::string Joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& s : items)
        out += (out.empty() ? "" : ",") + (s.rfind("_NET_WM_STATE_", 0) == 0 ? s.substr(14) : s);
    return "[" + out + "]";
}

} // namespace

WindowRecord::WindowRecord(std::vector<QWidget*> windows) : start_(std::chrono::steady_clock::now())
{
    // Null entries are skipped. The name is the title at this moment, else the class name. The X
    // id is read only once, here, so later X events are matched against these ids alone.
    for (QWidget* w : windows)
        if (w) {
            const std::string name = w->windowTitle().isEmpty() ? w->metaObject()->className()
                                                                : w->windowTitle().toStdString();
            windows_.emplace_back(w, name);
            ids_.emplace_back(WindowOf(w), name);
        }
    // Both filters see every event the application handles, and neither one keeps an event from
    // its receiver.
    qApp->installEventFilter(this);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

WindowRecord::~WindowRecord()
{
    // The record is printed before the filters go, and once they are removed no more lines are
    // added.
    if (std::getenv("ORVANE_WM_RECORD") != nullptr)
        std::fprintf(stderr, "%s", Text().c_str());
    QCoreApplication::instance()->removeNativeEventFilter(this);
    qApp->removeEventFilter(this);
}

void WindowRecord::Note(const std::string& step) { Add("-- " + step); }

std::string WindowRecord::Text() const
{
    std::string out;
    for (const std::string& line : lines_)
        out += line + "\n";
    return out;
}

void WindowRecord::Add(const std::string& line)
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    char at[32];
    // Milliseconds since construction, right-aligned in seven places: 1234 ms puts "   1234 ms  "
    // in front of the line.
    std::snprintf(at, sizeof at, "%7lld ms  ", static_cast<long long>(ms));
    lines_.push_back(at + line);
}

std::string WindowRecord::NameOf(std::uint32_t window) const
{
    // Linear search over the ids taken at construction. An empty result means the window is not
    // recorded, and every caller then drops the event.
    for (const auto& [id, name] : ids_)
        if (id == window)
            return name;
    return {};
}

bool WindowRecord::eventFilter(QObject* watched, QEvent* event)
{
    // Presses and releases anywhere in the program.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
        if (auto* widget = qobject_cast<QWidget*>(watched)) {
            const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            // Logged for any widget, not only for the recorded windows. A press that did not come
            // from the window system (spontaneous false) is marked as sent on.
            Add(std::string(event->type() == QEvent::MouseButtonPress ? "press" : "release") + " on " +
                widget->metaObject()->className() + " of \"" + widget->window()->windowTitle().toStdString() +
                "\" at " + std::to_string(at.x()) + "," + std::to_string(at.y()) +
                (event->spontaneous() ? "" : " (sent on)"));
        }
    }
    // A recorded window that has been destroyed has a null QPointer, so it matches nothing from
    // then on.
    for (const auto& [w, name] : windows_) {
        if (w != watched)
            continue;
        switch (event->type()) {
        case QEvent::Show:
            Add(name + ": shown");
            break;
        case QEvent::Hide:
            Add(name + ": hidden");
            break;
        case QEvent::WindowStateChange:
            Add(name + ": state " + StateName(static_cast<QWindowStateChangeEvent*>(event)->oldState()) + " -> " +
                StateName(w->windowState()));
            break;
        case QEvent::ActivationChange:
            Add(name + (w->isActiveWindow() ? ": active" : ": inactive"));
            break;
        default:
            break;
        }
    }
    return false;
}

bool WindowRecord::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    auto* e = static_cast<xcb_generic_event_t*>(message);
    // The high bit marks events that another client sent with SendEvent. Masking it records sent
    // messages the same way as the server's own events.
    switch (e->response_type & 0x7f) {
    case XCB_MAP_NOTIFY: {
        const std::string name = NameOf(reinterpret_cast<xcb_map_notify_event_t*>(e)->window);
        if (!name.empty())
            Add(name + ": X map");
        break;
    }
    case XCB_UNMAP_NOTIFY: {
        const std::string name = NameOf(reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window);
        if (!name.empty())
            Add(name + ": X unmap");
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
        const std::string name = NameOf(p->window);
        if (name.empty())
            break;
        // The value is read anew from the server when the event is handled, so the line shows the
        // value at that moment, which may be later than the change that raised the event.
        const std::string atom = AtomName(p->atom);
        if (atom == "WM_STATE")
            Add(name + ": X WM_STATE now " + std::to_string(WmState(p->window)));
        else if (atom == "_NET_WM_STATE")
            Add(name + ": X _NET_WM_STATE now " + Joined(NetWmState(p->window)));
        break;
    }
    case XCB_CLIENT_MESSAGE: {
        auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
        const std::string name = NameOf(m->window);
        if (!name.empty())
            Add(name + ": X message " + AtomName(m->type));
        break;
    }
    default:
        break;
    }
    return false;
}

} // namespace orvane::test::wm
