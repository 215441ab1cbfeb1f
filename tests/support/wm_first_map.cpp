/*
 * Watches, over its own X connection, the frames the window manager puts directly under the root
 * window, so a test can tell whether a program window moved after it was first mapped. The
 * constructor asks for substructure notifications on the root and records the frames already
 * there. Poll drains the pending events into the frame list, keeping each frame's geometry,
 * mapping state and same-size moves. A test calls BeginStep before an action, then
 * MovedAfterMapping, MappedAt or FrameNow after it, each of which polls first. FrameOf climbs from
 * a widget's native window to the root's child, and NameOf maps a frame back to a top-level title.
 */
#include "wm_first_map.h"

#include <QApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace orvane::test::wm {

namespace {
// Casts the connection, kept untyped, back to its xcb type.
xcb_connection_t* C(void* c) { return static_cast<xcb_connection_t*>(c); }
}  // namespace

FrameWatch::FrameWatch()
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // On failure connection_ stays unset, so Poll, FrameOf and the queries built on them find
    // nothing.
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return;
    }
    connection_ = c;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root_, XCB_CW_EVENT_MASK, &mask);
    // The frames there already, as they are.
    xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, root_), nullptr);
    if (t) {
        const xcb_window_t* children = xcb_query_tree_children(t);
        for (int i = 0; i < xcb_query_tree_children_length(t); ++i) {
            Frame f;
            f.id = children[i];
            xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, f.id), nullptr);
            if (g)
                f.geometry = QRect(g->x, g->y, g->width, g->height);
            std::free(g);
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, f.id), nullptr);
            f.mapped = a && a->map_state != XCB_MAP_STATE_UNMAPPED;
            // Frames present at start count as already mapped, so a later map of one never sets
            // mappedInStep. Only frames new since construction can be reported.
            f.everMapped = true;
            std::free(a);
            frames_.push_back(f);
        }
        std::free(t);
    }
    xcb_flush(c);
}

FrameWatch::~FrameWatch()
{
    if (connection_)
        xcb_disconnect(C(connection_));
}

// Unknown ids get a fresh record, so an event for an unseen window creates it. The returned
// pointer is valid only until frames_ next grows.
FrameWatch::Frame* FrameWatch::Find(std::uint32_t id)
{
    for (Frame& f : frames_)
        if (f.id == id)
            return &f;
    frames_.push_back(Frame{});
    frames_.back().id = id;
    return &frames_.back();
}

void FrameWatch::Poll()
{
    if (!connection_)
        return;
    xcb_connection_t* c = C(connection_);
    // A round trip first: every event the server made before now is then
    // here to be read.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
        // The top bit marks events sent by another client, and masking it handles them like the
        // server's own.
        switch (e->response_type & 0x7f) {
        case XCB_CONFIGURE_NOTIFY: {
            const auto* x = reinterpret_cast<xcb_configure_notify_event_t*>(e);
            // Only events reported on the root, that is about its direct children (the frames),
            // are kept.
            if (x->event != root_)
                break;
            Frame* f = Find(x->window);
            const QRect now(x->x, x->y, x->width, x->height);
            // A move: the same frame elsewhere (a window manager that
            // animates a window coming back grows its frame instead).
            if (f->mapped && f->mappedInStep && now.size() == f->geometry.size() && now != f->geometry)
                f->moves.push_back(std::to_string(f->geometry.x()) + "," + std::to_string(f->geometry.y()) + " " +
                                   std::to_string(f->geometry.width()) + "x" + std::to_string(f->geometry.height()) +
                                   " -> " + std::to_string(now.x()) + "," + std::to_string(now.y()) + " " +
                                   std::to_string(now.width()) + "x" + std::to_string(now.height()));
            f->geometry = now;
            break;
        }
        case XCB_MAP_NOTIFY: {
            const auto* x = reinterpret_cast<xcb_map_notify_event_t*>(e);
            if (x->event != root_)
                break;
            Frame* f = Find(x->window);
            f->mapped = true;
            // Set only on a frame's first map, so re-mapping a known frame clears it and its moves
            // go unreported.
            f->mappedInStep = !f->everMapped;
            f->everMapped = true;
            // The map takes the geometry from the last configure before it.
            f->mappedAt = f->geometry;
            f->moves.clear();
            break;
        }
        case XCB_UNMAP_NOTIFY: {
            const auto* x = reinterpret_cast<xcb_unmap_notify_event_t*>(e);
            if (x->event == root_)
                Find(x->window)->mapped = false;
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* x = reinterpret_cast<xcb_destroy_notify_event_t*>(e);
            if (x->event == root_)
                std::erase_if(frames_, [x](const Frame& f) { return f.id == x->window; });
            break;
        }
        default:
            break;
        }
        std::free(e);
    }
}

void FrameWatch::BeginStep()
{
    // Polling before clearing absorbs events from before the step, so they are not charged to it.
    Poll();
    for (Frame& f : frames_) {
        f.mappedInStep = false;
        f.moves.clear();
    }
}

std::uint32_t FrameWatch::FrameOf(QWidget* w)
{
    if (!connection_ || !w || !w->window()->windowHandle())
        return 0;
    xcb_connection_t* c = C(connection_);
    // The root's child that holds the window: its frame.
    xcb_window_t id = static_cast<xcb_window_t>(w->window()->winId());
    // Climbs at most eight parents. A deeper nesting or a failed query gives 0.
    for (int depth = 0; depth < 8; ++depth) {
        xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr);
        if (!t)
            return 0;
        const xcb_window_t parent = t->parent;
        std::free(t);
        if (parent == root_)
            return id;
        id = parent;
    }
    return 0;
}

std::string FrameWatch::NameOf(std::uint32_t frame)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowHandle() && w->testAttribute(Qt::WA_WState_Created) && FrameOf(w) == frame)
            return "\"" + w->windowTitle().toStdString() + "\"";
    return "a window of another client";
}

std::string FrameWatch::MovedAfterMapping()
{
    Poll();
    std::string out;
    for (const Frame& f : frames_)
        if (f.mappedInStep && !f.moves.empty()) {
            const std::string name = NameOf(f.id);
            // Only the program's windows.
            if (name.front() != '"')
                continue;
            out += name + " moved after it was mapped at " + std::to_string(f.mappedAt.x()) + "," +
                   std::to_string(f.mappedAt.y()) + ":";
            for (const std::string& m : f.moves)
                out += " " + m + ";";
            out += "\n";
        }
    return out;
}

QRect FrameWatch::MappedAt(QWidget* w)
{
    Poll();
    const std::uint32_t id = FrameOf(w);
    for (const Frame& f : frames_)
        if (f.id == id && f.mappedInStep)
            return f.mappedAt;
    // An empty rectangle means the widget's frame was not newly mapped in this step.
    return {};
}

QRect FrameWatch::FrameNow(QWidget* w)
{
    Poll();
    const std::uint32_t id = FrameOf(w);
    for (const Frame& f : frames_)
        if (f.id == id)
            return f.geometry;
    // An empty rectangle means no frame is known for the widget.
    return {};
}

}  // namespace orvane::test::wm
