#pragma once

#include "common/Geometry.h"
#include "platform/linux/x11/XConnection.h"

#include <optional>

namespace ambrellis::X11Requests {

// EWMH and ICCCM requests to the window manager, sent as a pager would (source 2).
// They return at once; the window manager acts when it reads them.

// Raises and focuses (also un-minimises, and switches to the window's desktop).
void activate(const XConnection& x, xcb_window_t window);
// Puts the window above its siblings: _NET_RESTACK_WINDOW where the window manager
// supports it, and a ConfigureWindow of the client's stacking.
void raise(const XConnection& x, xcb_window_t window);
// Whether the window manager lists the hint in _NET_SUPPORTED.
bool supports(const XConnection& x, xcb_atom_t hint);
// WM_CHANGE_STATE to IconicState.
void minimize(const XConnection& x, xcb_window_t window);
void setFullScreen(const XConnection& x, xcb_window_t window, bool on);
// The frame's new top-left (root coordinates) and the client area's new size;
// absent parts stay.
void moveResize(const XConnection& x, xcb_window_t window, std::optional<Point> frameOrigin,
                std::optional<Size> clientSize);
void close(const XConnection& x, xcb_window_t window);
void setCurrentDesktop(const XConnection& x, std::uint32_t desktop);
// Shows the current desktop's viewport with that top-left corner.
void setViewport(const XConnection& x, Point topLeft);

// A window manager runs and publishes its EWMH client list.
bool publishesClientList(const XConnection& x);

} // namespace ambrellis::X11Requests
