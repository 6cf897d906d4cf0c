#pragma once

#include "platform/WindowServer.h"
#include "platform/linux/x11/X11Clients.h"
#include "platform/linux/x11/XConnection.h"

#include <memory>

namespace ambrellis {

// The window list from the window manager's EWMH client list, front to back, the
// active window (_NET_ACTIVE_WINDOW) first: a window manager may focus a window
// without raising it, and the focused one is the one the user looks at. The
// window number is the client window's id, the owner its process (or, when that
// cannot be found, its window-class key: X11ClientWindow::owner), the bounds the
// client area grown by the frame extents in global coordinates. Normal windows and
// dialogs are on layer 0, docks on layer 20, other helper windows on layer 3;
// desktop windows are left out. On screen: on the current desktop (or all of them)
// and not minimised.
class X11WindowServer final : public WindowServer {
public:
    static constexpr std::int64_t dockLayer = 20;
    static constexpr std::int64_t helperLayer = 3;

    explicit X11WindowServer(std::shared_ptr<XConnection> connection) : x_(std::move(connection)) {}

    std::optional<std::vector<WindowServerWindow>> windowList(unsigned options) const override;

    // The entries for the given client windows, front to back as given; windows gone
    // meanwhile are left out.
    std::vector<WindowServerWindow> entries(const std::vector<xcb_window_t>& frontToBack, const X11DesktopState& state,
                                            unsigned options) const;

private:
    std::shared_ptr<XConnection> x_;
};

} // namespace ambrellis
