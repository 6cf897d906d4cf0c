#pragma once

#include "platform/AccessibilityDisplay.h"

#include <QPalette>

#include <memory>

namespace ambrellis {

// The Qt widgets' palette (the settings and setup windows, the tray menu, dialogs)
// in the desktop's scheme: a dark palette of our own while the desktop says dark,
// the desktop's own palette otherwise, switched whenever the appearance changes.
// Main thread only; one at a time.
class QtWidgetPalette final {
public:
    explicit QtWidgetPalette(std::shared_ptr<DesktopAppearance> appearance);
    ~QtWidgetPalette();
    QtWidgetPalette(const QtWidgetPalette&) = delete;
    QtWidgetPalette& operator=(const QtWidgetPalette&) = delete;

    static QPalette dark();
    // Whether the desktop's own palette is dark, whatever palette of ours is set
    // (true without a GUI).
    static bool desktopPaletteIsDark();

private:
    void apply();

    std::shared_ptr<DesktopAppearance> appearance_;
    AppearanceObservers::Token token_ = 0;
    bool applied_ = false;
};

} // namespace ambrellis
