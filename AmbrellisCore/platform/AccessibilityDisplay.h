#pragma once

namespace ambrellis {

// The desktop's accessibility display preferences, as read when asked.
struct AccessibilityDisplayOptions {
    bool reduceMotion = false;
    bool increaseContrast = false;
    bool reduceTransparency = false;

    friend bool operator==(const AccessibilityDisplayOptions&, const AccessibilityDisplayOptions&) = default;
};

// Where those preferences come from. Main thread only.
class AccessibilityDisplay {
public:
    virtual ~AccessibilityDisplay() = default;
    virtual AccessibilityDisplayOptions options() const = 0;
};

// Whether the desktop is set to a dark appearance. Main thread only.
class DesktopAppearance {
public:
    virtual ~DesktopAppearance() = default;
    virtual bool prefersDark() const = 0;
};

} // namespace ambrellis
