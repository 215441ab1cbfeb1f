#include "havrel/core/ui/pointer_buttons.h"

#include <QGuiApplication>
#include <cstdlib>
#include <utility>

#ifdef ORVANE_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {

std::function<std::optional<Qt::MouseButtons>()>& Source()
{
    static std::function<std::optional<Qt::MouseButtons>()> source;
    return source;
}

std::optional<Qt::MouseButtons> ServerButtons()
{
#ifdef ORVANE_HAVE_XCB
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return std::nullopt;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return std::nullopt;
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr);
    if (!reply)
        return std::nullopt;
    Qt::MouseButtons held;
    if (reply->mask & XCB_BUTTON_MASK_1)
        held |= Qt::LeftButton;
    if (reply->mask & XCB_BUTTON_MASK_2)
        held |= Qt::MiddleButton;
    if (reply->mask & XCB_BUTTON_MASK_3)
        held |= Qt::RightButton;
    std::free(reply);
    return held;
#else
    return std::nullopt;
#endif
}

} // namespace

std::optional<Qt::MouseButtons> HeldPointerButtons() { return Source() ? Source()() : ServerButtons(); }

void SetHeldPointerButtonsSource(std::function<std::optional<Qt::MouseButtons>()> source)
{
    Source() = std::move(source);
}
