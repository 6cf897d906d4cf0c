#include "platform/linux/x11/X11Requests.h"

#include "platform/linux/x11/X11ClientCache.h"

#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <cmath>

namespace ambrellis::X11Requests {

namespace {

constexpr std::uint32_t kPager = 2;
constexpr std::uint32_t kNorthWestGravity = 1;

} // namespace

void activate(const XConnection& x, xcb_window_t window)
{
    x.sendRootMessage(window, x.ewmh()->_NET_ACTIVE_WINDOW, kPager, XCB_CURRENT_TIME, 0);
}

bool supports(const XConnection& x, xcb_atom_t hint)
{
    // A window manager lists a few hundred hints at most.
    auto r = xreply(xcb_get_property_reply(
        x.xcb(), xcb_get_property(x.xcb(), 0, x.root(), x.ewmh()->_NET_SUPPORTED, XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (!r || r->type != XCB_ATOM_ATOM || r->format != 32)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
    const int count = xcb_get_property_value_length(r.get()) / 4;
    return std::find(atoms, atoms + std::max(count, 0), hint) != atoms + std::max(count, 0);
}

void raise(const XConnection& x, xcb_window_t window)
{
    // Some window managers focus an activated window without restacking it (tiling
    // ones, or by their configuration); a pager's restack request raises it there,
    // and asks nothing of one that raised it already.
    if (supports(x, x.ewmh()->_NET_RESTACK_WINDOW))
        x.sendRootMessage(window, x.ewmh()->_NET_RESTACK_WINDOW, kPager, XCB_WINDOW_NONE, XCB_STACK_MODE_ABOVE);
    // And as the client itself asks (ICCCM), which some that list the hint honour
    // instead (fvwm3): the window manager sees a ConfigureRequest; without one the
    // window is restacked at once.
    const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(x.xcb(), window, XCB_CONFIG_WINDOW_STACK_MODE, above);
    x.flush();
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
        flags |= (1u << 8) | (1u << 9);
        values[0] = std::uint32_t(std::int32_t(std::lround(frameOrigin->x)));
        values[1] = std::uint32_t(std::int32_t(std::lround(frameOrigin->y)));
    }
    if (clientSize) {
        flags |= (1u << 10) | (1u << 11);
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
    auto list = xreply(xcb_get_property_reply(
        x.xcb(), xcb_get_property(x.xcb(), 0, x.root(), e->_NET_CLIENT_LIST, XCB_ATOM_WINDOW, 0, 0), nullptr));
    if (!check || check->type != XCB_ATOM_WINDOW || check->format != 32
        || xcb_get_property_value_length(check.get()) < 4)
        return false;
    const xcb_window_t candidate = *static_cast<const xcb_window_t*>(xcb_get_property_value(check.get()));
    return list && list->type == XCB_ATOM_WINDOW && X11Clients::liveCheckWindow(x, candidate) != 0;
}

} // namespace ambrellis::X11Requests
