#pragma once

#include "platform/ClickMonitorSet.h"
#include "platform/PlatformServices.h"
#include "platform/SyntheticInput.h"
#include "platform/linux/atspi/AtspiTabStrips.h"
#include "platform/linux/dbus/BoundedSessionBus.h"
#include "platform/linux/x11/XConnection.h"

#include <memory>

namespace ambrellis {

// Builds the platform bundle of this desktop. With a reachable X display (a bounded
// connect, like the permission probe's) the windows, elements, workspace, displays,
// captures and backdrop come from the X server over one connection of our own;
// without one they are inert: no windows, no applications, no captures, the Qt
// screens. Input (taps, HID buttons, hot keys, key names, synthetic keys, the global
// click monitors) comes from the X server too, inert without it. The overlay panel
// and pop-up menus are Qt windows over the same display; without one they stay
// hidden and the program runs reduced, as with missing permissions. Call on the main
// thread (the connection's events are dispatched there).
struct LinuxPlatform {
    struct Options {
        QString display; // empty: $DISPLAY
        double connectTimeout = 1.0;
        QString defaultsFilePath; // empty: the XDG configuration file
        // The session bus, its handshake already begun; null: one is made and started.
        std::shared_ptr<BoundedSessionBus> sessionBus;
    };

    PlatformServices bundle;
    std::shared_ptr<XConnection> connection; // null without a display; for the X11 input layer
    // Every session-bus user goes through it (never through Qt's own connection first).
    std::shared_ptr<BoundedSessionBus> sessionBus;
    std::shared_ptr<AtspiTabStrips> tabStrips; // the accessibility bus; null without a display
    // Key combinations and media keys posted to the focused application; inert
    // (answers false) without a display.
    std::shared_ptr<SyntheticInput> syntheticInput;
    // The click monitors of bundle.clickMonitors, for the overlay panel's window to
    // feed the local ones (the X input feeds the global ones); null without a display.
    std::shared_ptr<ClickMonitorSet> clickMonitorSet;
    // Keeps what feeds the services alive as long as the platform.
    std::shared_ptr<void> inputFeeds;

    static LinuxPlatform make(const Options& options);
    static LinuxPlatform make() { return make(Options{}); }
};

} // namespace ambrellis
