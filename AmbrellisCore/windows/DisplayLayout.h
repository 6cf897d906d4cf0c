#pragma once

#include "common/Geometry.h"

#include <QString>

#include <optional>
#include <vector>

namespace ambrellis {

class DisplayServer;
class ScreenList;
struct ScreenInfo;

// One display as the switcher talks about it; rectangles in global top-left
// coordinates.
struct DisplayInfo {
    int number = 0; // 1-based, left to right
    Rect bounds;
    bool isBuiltIn = false;
    QString name;       // the screen's name; empty when no screen matches
    Rect visibleBounds; // usable area; the whole bounds when no screen matches

    friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// The active, non-mirrored displays numbered left to right. A plain value: a changed
// configuration needs a new current().
struct DisplayLayout {
    std::vector<DisplayInfo> displays;

    friend bool operator==(const DisplayLayout&, const DisplayLayout&) = default;

    static DisplayLayout empty() { return {}; }
    // The present configuration; empty when the display list cannot be read.
    static DisplayLayout current(const DisplayServer& server, const ScreenList& screens);
    // The same from screens already read (a screen list read may cost round trips).
    static DisplayLayout current(const DisplayServer& server, const std::vector<ScreenInfo>& screens);

    // The display sharing the largest positive area with the frame (the first wins
    // ties; touching edges do not count), else the first containing its centre.
    std::optional<DisplayInfo> display(const Rect& frame) const;
    // The display whose bounds equal the rectangle exactly, else display(bounds).
    // (Named apart from display(): both take one rectangle.)
    std::optional<DisplayInfo> displayMatchingQuartzBounds(const Rect& bounds) const;
};

} // namespace ambrellis
