/*
 * Turns window and desktop actions into the EWMH and ICCCM messages that a window manager receives
 * through the root window. The senders return nothing and wait for no result: the window manager
 * decides whether to comply, and the effect shows only in the window state it publishes later.
 * publishesClientList reads instead of sending, and tells whether such a window manager is there.
 */
#include "platform/linux/X11Requests.h"

#include "platform/linux/X11ClientCache.h"

#include <xcb/xcb_icccm.h>

#include <cmath>

namespace ambrellis::X11Requests {

namespace {

// EWMH source indication for pagers and similar tools that act for the user; window managers may
// be stricter with requests from ordinary applications.
constexpr std::uint32_t kPager = 2;
constexpr std::uint32_t kNorthWestGravity = 1;

} // namespace

void activate(const XConnection& x, xcb_window_t window)
{
    x.sendRootMessage(window, x.ewmh()->_NET_ACTIVE_WINDOW, kPager, XCB_CURRENT_TIME, 0);
}

void minimize(const XConnection& x, xcb_window_t window)
{
    x.sendRootMessage(window, x.atom("WM_CHANGE_STATE"), XCB_ICCCM_WM_STATE_ICONIC);
}

void setFullScreen(const XConnection& x, xcb_window_t window, bool on)
{
    x.sendRootMessage(window, x.ewmh()->_NET_WM_STATE, on ? XCB_EWMH_WM_STATE_ADD : XCB_EWMH_WM_STATE_REMOVE,
                      x.ewmh()->_NET_WM_STATE_FULLSCREEN, 0, kPager);
}

void moveResize(const XConnection& x, xcb_window_t window, std::optional<Point> frameOrigin,
                std::optional<Size> clientSize)
{
    // North-west gravity: the position is the frame's top-left corner, the size the
    // client area's.
    std::uint32_t flags = kNorthWestGravity | (kPager << 12);
    std::uint32_t values[4] = {0, 0, 0, 0};
    if (frameOrigin) {
        // Bits 8 to 11 say which of x, y, width and height count; a clear bit makes the zero in
        // its slot ignored. With both arguments given, flags is 0x2F01.
        flags |= (1u << 8) | (1u << 9);
        // Going through int32 keeps the bits of a negative coordinate: -10 is sent as 0xFFFFFFF6.
        values[0] = std::uint32_t(std::int32_t(std::lround(frameOrigin->x)));
        values[1] = std::uint32_t(std::int32_t(std::lround(frameOrigin->y)));
    }
    if (clientSize) {
        flags |= (1u << 10) | (1u << 11);
        // X windows cannot have a zero side, so 0.3 is sent as 1.
        values[2] = std::uint32_t(std::max(1L, std::lround(clientSize->width)));
        values[3] = std::uint32_t(std::max(1L, std::lround(clientSize->height)));
    }
    x.sendRootMessage(window, x.ewmh()->_NET_MOVERESIZE_WINDOW, flags, values[0], values[1], values[2], values[3]);
}

void close(const XConnection& x, xcb_window_t window)
{
    x.sendRootMessage(window, x.ewmh()->_NET_CLOSE_WINDOW, XCB_CURRENT_TIME, kPager);
}

void setCurrentDesktop(const XConnection& x, std::uint32_t desktop)
{
    x.sendRootMessage(x.root(), x.ewmh()->_NET_CURRENT_DESKTOP, desktop, XCB_CURRENT_TIME);
}

void setViewport(const XConnection& x, Point topLeft)
{
    x.sendRootMessage(x.root(), x.ewmh()->_NET_DESKTOP_VIEWPORT, std::uint32_t(std::lround(topLeft.x)),
                      std::uint32_t(std::lround(topLeft.y)));
}

bool publishesClientList(const XConnection& x)
{
    if (x.hasError())
        return false;
    if (X11ClientCache* cache = x.clientCache())
        return cache->publishesClientList();
    xcb_ewmh_connection_t* e = x.ewmh();
    auto check = xreply(xcb_get_property_reply(
        x.xcb(), xcb_get_property(x.xcb(), 0, x.root(), e->_NET_SUPPORTING_WM_CHECK, XCB_ATOM_WINDOW, 0, 1), nullptr));
    // Length 0 fetches the type without the contents, so an empty list still counts as published.
    auto list = xreply(xcb_get_property_reply(
        x.xcb(), xcb_get_property(x.xcb(), 0, x.root(), e->_NET_CLIENT_LIST, XCB_ATOM_WINDOW, 0, 0), nullptr));
    return check && check->type == XCB_ATOM_WINDOW && list && list->type == XCB_ATOM_WINDOW;
}

} // namespace ambrellis::X11Requests
