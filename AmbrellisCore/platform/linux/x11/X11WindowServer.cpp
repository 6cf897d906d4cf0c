#include "platform/linux/x11/X11WindowServer.h"

#include <algorithm>

namespace ambrellis {

std::optional<std::vector<WindowServerWindow>> X11WindowServer::windowList(unsigned options) const
{
    if (x_->hasError())
        return std::nullopt;
    const X11DesktopState state = X11Clients::desktopState(*x_);
    std::vector<xcb_window_t> frontToBack(state.stacking.rbegin(), state.stacking.rend());
    // The window the user is looking at is the one with the focus: a window manager
    // may focus a window without raising it (tiling ones always). The stacking
    // decides only where no window manager names an active window (one that died
    // leaves its last answer behind).
    if (const auto active = std::find(frontToBack.begin(), frontToBack.end(), state.activeWindow);
        state.activeWindow != 0 && state.windowManagerCheck != 0 && active != frontToBack.end())
        std::rotate(frontToBack.begin(), active, active + 1);
    return entries(frontToBack, state, options);
}

std::vector<WindowServerWindow> X11WindowServer::entries(const std::vector<xcb_window_t>& frontToBack,
                                                         const X11DesktopState& state, unsigned options) const
{
    std::vector<WindowServerWindow> out;
    for (const X11ClientWindow& w : X11Clients::read(*x_, frontToBack)) {
        using T = X11ClientWindow::Type;
        if (w.type == T::desktop)
            continue;
        const bool onScreen = X11Clients::isOnCurrentSpace(w, state) && !w.hidden;
        if ((options & WindowListOption::onScreenOnly) && !onScreen)
            continue;
        WindowServerWindow entry;
        entry.number = w.id;
        entry.ownerProcessID = w.owner();
        entry.layer = w.type == T::normal || w.type == T::dialog ? 0 : w.type == T::dock ? dockLayer : helperLayer;
        entry.bounds = X11Clients::toGlobal(X11Clients::frameInItsViewport(w, state), state.origin);
        entry.name = w.name;
        if (!w.wmClassName.isEmpty())
            entry.ownerName = w.wmClassName;
        entry.isOnScreen = onScreen;
        out.push_back(std::move(entry));
    }
    return out;
}

} // namespace ambrellis
