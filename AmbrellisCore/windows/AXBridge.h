#pragma once

#include "common/Geometry.h"
#include "platform/Accessibility.h"

#include <QString>

#include <optional>
#include <vector>

namespace ambrellis {

// Typed reads of other applications' Accessibility elements, frame writes and the
// window-number lookup. Every element it hands out carries the 0.25 s messaging
// timeout, so a hung application holds a caller for a quarter of a second at most.
// Failed reads are absent and are not logged. Callable from any thread.
class AXBridge final {
public:
    AXBridge() = delete;

    static constexpr float messagingTimeout = 0.25f;

    // Present when the value is an element; the element gets the messaging timeout.
    static AXElementRef element(const AXElementRef& element, const QString& attribute);
    // Present when the value is a list of elements (an empty list stays empty).
    static std::optional<std::vector<AXElementRef>> elements(const AXElementRef& element, const QString& attribute);
    static std::optional<QString> string(const AXElementRef& element, const QString& attribute);
    // Named for the value it reads; `bool` itself is reserved in C++.
    static std::optional<bool> boolean(const AXElementRef& element, const QString& attribute);
    static std::optional<Point> point(const AXElementRef& element, const QString& attribute);
    static std::optional<Size> size(const AXElementRef& element, const QString& attribute);

    // Writes position, size and position again (an application may clamp the
    // position to the old size); true when the first position and the size took.
    static bool setFrame(const AXElementRef& window, const Rect& frame);

    // The window-server number of a window element; absent without the lookup,
    // on failure, and for 0.
    static std::optional<WindowID> windowID(Accessibility& accessibility, const AXElementRef& window);
    static bool isWindowIDLookupAvailable(Accessibility& accessibility);

private:
    static std::optional<AXAttributeValue> axValue(const AXElementRef& element, const QString& attribute);
};

} // namespace ambrellis
