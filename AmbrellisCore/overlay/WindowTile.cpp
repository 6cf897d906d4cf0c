/*
 * Maps window tiles to text names and back, and computes the rectangle a tile takes within a given
 * area. Names are looked up by the enum's numeric value, so the table must keep the enum's order.
 */
#include "overlay/WindowTile.h"

#include <cmath>

namespace ambrellis::WindowTiles {

namespace {
const char* const names[] = {"leftHalf", "rightHalf",     "topHalf",        "bottomHalf",
                             "fill",     "leftTwoThirds", "rightTwoThirds", "topLeft"};
}

QString rawValue(WindowTile tile) { return QString::fromLatin1(names[int(tile)]); }

std::optional<WindowTile> fromRawValue(const QString& raw)
{
    for (WindowTile t : allCases) {
        if (raw == QLatin1String(names[int(t)]))
            return t;
    }
    return std::nullopt;
}

Rect frame(WindowTile tile, const Rect& r)
{
    // std::round rounds halves away from zero.
    const double w = r.width(), h = r.height();
    // At width 1001 the left half gets 501 and the right half the remaining 500, starting at x +
    // 501.
    const double half = std::round(w * 0.5);
    // At width 1001 this is 667: the left tile ends at x + 667 and the right one starts at x +
    // 334, so they overlap.
    const double twoThirds = std::round((w + w) / 3);
    const double halfHeight = std::round(h * 0.5);
    const double x = r.minX(), y = r.minY();
    switch (tile) {
    case WindowTile::leftHalf: return Rect(x, y, half, h);
    case WindowTile::rightHalf: return Rect(x + half, y, w - half, h);
    case WindowTile::topHalf: return Rect(x, y, w, halfHeight);
    case WindowTile::bottomHalf: return Rect(x, y + halfHeight, w, h - halfHeight);
    case WindowTile::fill: return r;
    case WindowTile::leftTwoThirds: return Rect(x, y, twoThirds, h);
    case WindowTile::rightTwoThirds: return Rect(x + w - twoThirds, y, twoThirds, h);
    case WindowTile::topLeft: return Rect(x, y, half, halfHeight);
    }
    return r;
}

} // namespace ambrellis::WindowTiles
