#pragma once

#include "common/Geometry.h"
#include "platform/Accessibility.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <optional>
#include <vector>

namespace ambrellis {

// One window that may be captured.
struct ShareableWindow {
    WindowID windowID = 0;
    Rect frame; // points, global top-left coordinates
    std::optional<ProcessID> owningProcessID;
    QString title;
    bool isOnScreen = false;

    friend bool operator==(const ShareableWindow&, const ShareableWindow&) = default;
};

// The windows that may be captured, front to back.
struct ShareableContent {
    std::vector<ShareableWindow> windows;
};

// How one window is captured. Width and height are in pixels.
struct CaptureConfiguration {
    enum class Resolution { automatic = 0, best = 1, nominal = 2 };

    int width = 0;
    int height = 0;
    bool scalesToFit = true;
    bool showsCursor = false;
    Resolution captureResolution = Resolution::best;
    bool ignoresShadowsOfSingleWindow = true;
};

// A value or the reason there is none.
template <class T>
struct CaptureResult {
    std::optional<T> value;
    QString errorDescription; // set when value is absent

    static CaptureResult success(T v) { return {std::move(v), {}}; }
    static CaptureResult failure(QString description) { return {std::nullopt, std::move(description)}; }
};

// Screen capture of single windows. Both calls block until the system answers and
// fail without the screen-recording permission. Safe to call from any thread.
class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;

    // Desktop elements left out when asked; with onScreenWindowsOnly false, windows of
    // other Spaces and minimised ones are listed too.
    virtual CaptureResult<ShareableContent> shareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly) = 0;
    // One screenshot of one window alone (no other window, display or wallpaper),
    // in the configured pixel size.
    virtual CaptureResult<QImage> captureImage(const ShareableWindow& window,
                                               const CaptureConfiguration& configuration) = 0;
};

} // namespace ambrellis
