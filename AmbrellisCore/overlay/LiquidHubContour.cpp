#include "overlay/LiquidHubContour.h"

#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ambrellis {

namespace {
constexpr int kPoints = 180;
}

QPainterPath LiquidHubContour::path(const Rect& rect) const
{
    QPainterPath path;
    if (rect.isNull())
        return path;
    const double radius = std::min(rect.width(), rect.height()) / 2;
    if (!(radius > 0) || !std::isfinite(radius))
        return path;
    const double cx = rect.midX();
    const double cy = rect.midY();
    // Appended as one polygon: the same path for a fraction of a line to each corner.
    QPolygonF corners(kPoints);
    for (int i = 0; i < kPoints; ++i) {
        const double theta = 2 * std::numbers::pi * i / kPoints;
        // Third and fifth harmonics at doubled, opposite phase: the outline never
        // quite repeats as the phase advances.
        const double r =
            (motion.radiusScale
             + motion.ripple * (std::sin(3 * theta + motion.phase) + 0.32 * std::sin(5 * theta - 2 * motion.phase)))
            * radius;
        corners[i] = QPointF(cx + r * std::cos(theta), cy + r * std::sin(theta));
    }
    path.reserve(kPoints + 1);
    path.addPolygon(corners);
    path.closeSubpath();
    return path;
}

} // namespace ambrellis
