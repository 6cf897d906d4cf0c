#pragma once

#include "common/Geometry.h"

#include <QPainterPath>

namespace ambrellis {

struct HubMotion {
    HubMotion() = delete;

    // One animation frame of the hub; the contour ignores the energy.
    struct Sample {
        double energy = 0;
        double phase = 0;
        double radiusScale = 1;
        double ripple = 0;

        friend bool operator==(const Sample&, const Sample&) = default;
    };
};

// The hub's softly wobbling closed outline.
struct LiquidHubContour {
    HubMotion::Sample motion;

    // A 180-point closed polygon around the rectangle's centre; empty when half the
    // rectangle's smaller side is not positive.
    QPainterPath path(const Rect& rect) const;
};

} // namespace ambrellis
