#pragma once

#include "common/Geometry.h"
#include "platform/Accessibility.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace ambrellis {

// Option bits of a window-list request; the values are the ones the registry's
// requests are described with (17 = on-screen only, no desktop elements).
namespace WindowListOption {
inline constexpr unsigned onScreenOnly = 1;
inline constexpr unsigned excludeDesktopElements = 16;
} // namespace WindowListOption

// One entry of the window server's list. Fields the server could not read are absent,
// so callers decide how to treat an incomplete entry.
struct WindowServerWindow {
    WindowID number = 0;
    std::optional<ProcessID> ownerProcessID;
    std::optional<std::int64_t> layer; // 0 for normal windows
    std::optional<Rect> bounds;        // global, origin at the top left of the main display
    std::optional<QString> name;       // only with screen-capture access
    std::optional<QString> ownerName;
    bool isOnScreen = false;

    friend bool operator==(const WindowServerWindow&, const WindowServerWindow&) = default;
};

// The window server: every window of every process, front to back. Needs no
// permission. Safe to call from any thread.
class WindowServer {
public:
    virtual ~WindowServer() = default;

    // Absent when the list cannot be read. Without onScreenOnly the list holds the
    // windows of every Space, minimised or not.
    virtual std::optional<std::vector<WindowServerWindow>> windowList(unsigned options) const = 0;
};

} // namespace ambrellis
