/*
 * Works out where the overlay opens: one function picks a display by a containment test and then
 * by squared distance, and the other places the panel by one rule applied to each axis.
 */
#include "overlay/OverlayPlacement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ambrellis {

std::optional<int> OverlayPlacement::displayIndexContaining(Point cursor, const std::vector<Rect>& frames)
{
    if (frames.empty())
        return std::nullopt;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Rect& f = frames[i];
        if (cursor.x >= f.minX() && cursor.x < f.maxX() && cursor.y > f.minY() && cursor.y <= f.maxY())
            return int(i);
    }
    // A cursor outside every display (or not a number) still gets one.
    int nearest = 0;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Rect& f = frames[i];
        const double dx = std::max({f.minX() - cursor.x, 0.0, cursor.x - f.maxX()});
        const double dy = std::max({f.minY() - cursor.y, 0.0, cursor.y - f.maxY()});
        const double distance = dx * dx + dy * dy;
        // A NaN or infinite distance fails this test, so such a cursor gets display 0.
        if (distance < best) {
            best = distance;
            nearest = int(i);
        }
    }
    return nearest;
}

Point OverlayPlacement::origin(Size panelSize, Point cursor, const Rect& visibleFrame)
{
    auto axis = [](double size, double position, double min, double max) {
        // This return also keeps max - size above min, which std::clamp needs.
        if (size >= max - min)
            return min;
        // Size 400 at position 1900 in a frame from 0 to 1920 gives 1700, clamped to 1520.
        const double centred = std::isfinite(position) ? position - size / 2 : min;
        return std::clamp(centred, min, max - size);
    };
    return {axis(panelSize.width, cursor.x, visibleFrame.minX(), visibleFrame.maxX()),
            axis(panelSize.height, cursor.y, visibleFrame.minY(), visibleFrame.maxY())};
}

} // namespace ambrellis
