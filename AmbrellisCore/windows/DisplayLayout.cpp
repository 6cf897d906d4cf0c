/*
 * Takes a snapshot of the active displays, numbers them by position and finds the one a rectangle
 * belongs to. Geometry and numbering come from the display server; the screen list only adds the
 * name and usable area, joined by display number. Lookups work on the stored values alone and
 * never ask the system again.
 */
#include "windows/DisplayLayout.h"

#include "platform/Displays.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace ambrellis {

namespace {

bool isFinite(const Rect& r)
{
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width)
           && std::isfinite(r.size.height);
}

} // namespace

DisplayLayout DisplayLayout::current(const DisplayServer& server, const ScreenList& screenList)
{
    return current(server, screenList.screens());
}

DisplayLayout DisplayLayout::current(const DisplayServer& server, const std::vector<ScreenInfo>& screenList)
{
    const auto active = server.activeDisplays();
    if (!active || active->empty())
        return empty();

    // A mirror set counts once: the display being mirrored stays.
    std::vector<ActiveDisplay> displays;
    for (const ActiveDisplay& d : *active) {
        if (d.mirrors == 0)
            displays.push_back(d);
    }
    // Left to right, then top to bottom; the display number settles identical origins so that the
    // numbering is repeatable.
    std::stable_sort(displays.begin(), displays.end(), [](const ActiveDisplay& a, const ActiveDisplay& b) {
        if (a.bounds.minX() != b.bounds.minX())
            return a.bounds.minX() < b.bounds.minX();
        if (a.bounds.minY() != b.bounds.minY())
            return a.bounds.minY() < b.bounds.minY();
        return a.id < b.id;
    });

    // A later screen with the same display number replaces an earlier one.
    std::map<DisplayID, ScreenInfo> screens;
    for (const ScreenInfo& s : screenList) {
        if (s.displayID)
            screens[*s.displayID] = s;
    }

    DisplayLayout layout;
    layout.displays.reserve(displays.size());
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const ActiveDisplay& d = displays[i];
        DisplayInfo info;
        info.number = int(i) + 1;
        info.bounds = d.bounds;
        info.isBuiltIn = d.isBuiltIn;
        info.visibleBounds = d.bounds;
        if (auto it = screens.find(d.id); it != screens.end()) {
            // With the display's top at 0, a frame whose maxY is 900 and a visible maxY of 875,
            // the usable area starts at 0 + (900 - 875) = 25. Only the vertical axis is flipped,
            // so x is taken as it is.
            const ScreenInfo& s = it->second;
            info.name = s.localizedName;
            // Screen coordinates grow upwards: the gap between the frame's and the
            // visible frame's top edges is the distance below the display's top.
            info.visibleBounds = Rect(s.visibleFrame.minX(), d.bounds.minY() + (s.frame.maxY() - s.visibleFrame.maxY()),
                                      s.visibleFrame.width(), s.visibleFrame.height());
        }
        layout.displays.push_back(info);
    }
    return layout;
}

std::optional<DisplayInfo> DisplayLayout::display(const Rect& frame) const
{
    // NaN or infinite coordinates would make the areas and comparisons below meaningless.
    if (frame.isNull() || !isFinite(frame))
        return std::nullopt;
    const DisplayInfo* best = nullptr;
    double bestArea = 0;
    for (const DisplayInfo& d : displays) {
        const Rect overlap = d.bounds.intersected(frame);
        if (overlap.isNull())
            continue;
        const double area = overlap.width() * overlap.height();
        // Starting from 0 with a strict comparison ignores zero-area overlaps and keeps the
        // earlier display on a tie. A window from x 1800 to 2200 across displays meeting at 1920
        // overlaps them by 120 and 280, so the right one wins if the heights are equal.
        if (area > bestArea) {
            bestArea = area;
            best = &d;
        }
    }
    if (best)
        return *best;
    // Reached only when no display shares a positive area with the frame.
    const Point centre = frame.mid();
    for (const DisplayInfo& d : displays) {
        if (d.bounds.contains(centre))
            return d;
    }
    return std::nullopt;
}

std::optional<DisplayInfo> DisplayLayout::displayMatchingQuartzBounds(const Rect& bounds) const
{
    for (const DisplayInfo& d : displays) {
        // Exact comparison of doubles can work here because the bounds were copied unchanged from
        // the display server.
        if (d.bounds == bounds)
            return d;
    }
    return display(bounds);
}

} // namespace ambrellis
