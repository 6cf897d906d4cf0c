#pragma once

#include "platform/Accessibility.h"
#include "platform/Clock.h"
#include "platform/linux/atspi/AtspiTabStrips.h"
#include "platform/linux/x11/X11Clients.h"
#include "platform/linux/x11/XConnection.h"

#include <memory>

namespace ambrellis {

// Accessibility elements over EWMH, so the registry, the recency tracker and the
// activation service work unchanged on X11.
//
// The application element of a process (or of a window-class key, for windows that
// name no process: X11ClientWindow::owner) lists its client windows on the current
// desktop, minimised ones included ("AXWindows"), and names the active window when it
// is one of them ("AXFocusedWindow", "AXMainWindow"). A window element reads its role
// ("AXWindow"), subrole ("AXStandardWindow", "AXDialog", "AXFloatingWindow"), title,
// minimised and full-screen states, frame (position and size, frame extents
// included) and its close button, which exists when the window manager allows
// closing. Writes become requests to the window manager: raise and focus through
// _NET_ACTIVE_WINDOW, minimise through WM_CHANGE_STATE, full screen through
// _NET_WM_STATE, the frame through _NET_MOVERESIZE_WINDOW; they are asynchronous, so
// a read right after a write may still see the old state. Reads of one element within
// a moment share one batch of requests. Requests are answered by
// the X server, never by the application, so none waits for a hung one.
//
// With the accessibility bus, a window's children are its tab strip as the
// application exposes it there: one "AXTabGroup" of "AXTabButton"s titled by the
// tabs, described by the title and the tab's media indicator ("News – Audio
// playing"), pressed through the bus. Those reads do ask the application, within the
// bus's request bound.
class X11WindowElements final : public Accessibility {
public:
    explicit X11WindowElements(std::shared_ptr<XConnection> connection, const Clock& clock = Clock::system(),
                               std::shared_ptr<AtspiTabStrips> tabStrips = nullptr);
    ~X11WindowElements() override;

    AXElementRef applicationElement(ProcessID pid) override;
    // Trusted when a window manager publishes the EWMH client list.
    bool isProcessTrusted() const override;
    bool isProcessTrustedWithPrompt(bool showPrompt) override;
    // Focus notifications follow _NET_ACTIVE_WINDOW ("AXFocusedWindowChanged",
    // "AXMainWindowChanged" and "AXApplicationActivated" on the application element).
    std::unique_ptr<AXObserver> createObserver(ProcessID pid, AXObserver::Callback callback) override;

    // Any client window of the process, on whatever desktop.
    AXElementRef windowElement(WindowID window, ProcessID pid) override;
    // The window manager's properties answer them.
    bool readsWindowsWithoutApplications() const override { return true; }

protected:
    LookupResolution resolveWindowNumberLookup() override;

private:
    class Observer;
    std::shared_ptr<XConnection> x_;
    const Clock& clock_;
    std::shared_ptr<AtspiTabStrips> tabStrips_;
};

} // namespace ambrellis
