/*
 * Finds Qt's X connection afresh for each request and sends on it, so no pointer is kept that
 * could outlive the application.
 */
#include "platform/linux/x11/X11QtConnection.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdint>

namespace ambrellis::X11QtConnection {

namespace {
xcb_connection_t* qtConnection()
{
    // Null for a missing or non-GUI application; the native interface is null on other platforms
    // such as Wayland.
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}
} // namespace

bool available() { return qtConnection() != nullptr; }

xcb_connection_t* connection() { return qtConnection(); }

std::vector<X11Monitor> monitors()
{
    xcb_connection_t* c = qtConnection();
    if (!c)
        return {};
    // Uses the first screen; its data belongs to the connection and is not freed.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    return screen ? X11Clients::monitors(c, screen->root) : std::vector<X11Monitor>{};
}

bool mapWindow(quintptr window)
{
    xcb_connection_t* c = qtConnection();
    // X window ids have 32 bits; a larger value would be cut down to another window's id.
    if (!c || window == 0 || window > quintptr(UINT32_MAX))
        return false;
    xcb_map_window(c, xcb_window_t(window));
    xcb_flush(c);
    return true;
}

} // namespace ambrellis::X11QtConnection
