#pragma once

#include "common/Geometry.h"

#include <QtGlobal>

#include <functional>

namespace ambrellis {

// Primary-button presses seen while the overlay is shown, besides the event tap: the
// local monitor sees presses on this program's own windows (the overlay panel) and
// may swallow them; the global monitor sees presses in other applications and cannot.
// Points are screen points with the origin at the bottom left of the main display.
// Handlers run on the main thread. Main thread only.
class ClickMonitors {
public:
    using Token = quint64; // 0 is never a token
    // Answers whether the press was handled; a handled press goes no further.
    using LocalHandler = std::function<bool(Point screenPoint)>;
    // Told the pointer location at the press.
    using GlobalHandler = std::function<void(Point screenPoint)>;

    virtual ~ClickMonitors() = default;

    virtual Token addLocalPrimaryClickMonitor(LocalHandler handler) = 0;
    virtual Token addGlobalPrimaryClickMonitor(GlobalHandler handler) = 0;
    // Removing a removed or unknown token (or 0) does nothing.
    virtual void removeMonitor(Token token) = 0;
};

} // namespace ambrellis
