#pragma once

#include "common/Geometry.h"

#include <QString>

#include <array>
#include <optional>

namespace ambrellis {

// The eight places the card menu can tile a window to, inside a display's usable
// area (global top-left points).
enum class WindowTile { leftHalf, rightHalf, topHalf, bottomHalf, fill, leftTwoThirds, rightTwoThirds, topLeft };

namespace WindowTiles {
inline constexpr std::array<WindowTile, 8> allCases = {
    WindowTile::leftHalf, WindowTile::rightHalf,     WindowTile::topHalf,        WindowTile::bottomHalf,
    WindowTile::fill,     WindowTile::leftTwoThirds, WindowTile::rightTwoThirds, WindowTile::topLeft,
};
QString rawValue(WindowTile tile);
// Exact, case-sensitive.
std::optional<WindowTile> fromRawValue(const QString& raw);
// The tile's rectangle in `area`. The half and two-thirds measures are whole points
// (halves away from zero); the area's origin is kept exactly, and the second half
// takes the remainder so two halves cover the area with no gap.
Rect frame(WindowTile tile, const Rect& area);
} // namespace WindowTiles

} // namespace ambrellis
