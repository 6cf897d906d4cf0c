#pragma once

#include "common/Geometry.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <vector>

namespace ambrellis {

using DisplayID = quint32;

// One active display as the window server reports it.
struct ActiveDisplay {
    DisplayID id = 0;
    Rect bounds; // global top-left coordinates; the main display's origin is (0, 0)
    bool isBuiltIn = false;
    DisplayID mirrors = 0; // the display this one mirrors; 0 when it mirrors none

    friend bool operator==(const ActiveDisplay&, const ActiveDisplay&) = default;
};

// The window server's list of active displays.
class DisplayServer {
public:
    virtual ~DisplayServer() = default;
    // None when the list cannot be read.
    virtual std::optional<std::vector<ActiveDisplay>> activeDisplays() const = 0;
};

// One screen as the windowing toolkit sees it, in screen coordinates: origin at the
// bottom left of the main display, y upwards.
struct ScreenInfo {
    std::optional<DisplayID> displayID; // none when the screen does not say
    QString localizedName;
    Rect frame;
    Rect visibleFrame; // without the menu bar and the dock
    double backingScaleFactor = 1;

    friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

// The screens, the main one first. Main thread only.
class ScreenList {
public:
    using ObserverToken = quint64; // 0 is never a token

    virtual ~ScreenList() = default;
    virtual std::vector<ScreenInfo> screens() const = 0;

    // Calls back on the main thread whenever the display configuration changes (a
    // display attached, removed, moved, resized or rescaled). A list that cannot tell
    // keeps the default, which never calls back.
    virtual ObserverToken observeScreenChanges(std::function<void()> callback);
    // Removing a removed or unknown token does nothing.
    virtual void removeScreenObserver(ObserverToken token);
};

} // namespace ambrellis
