#pragma once

#include "common/Geometry.h"

#include <optional>
#include <vector>

namespace ambrellis {

// Which display the overlay opens on and where its panel goes. Screen coordinates:
// origin at the bottom left of the primary display, y up.
struct OverlayPlacement {
    // The display holding the cursor: x in [minX, maxX), y in (minY, maxY], so a
    // cursor on a shared edge belongs to the display to its right or below it.
    // Outside every display, the nearest one (the first of equally near ones).
    static std::optional<int> displayIndexContaining(Point cursor, const std::vector<Rect>& frames);
    // The panel centred on the cursor and kept inside the visible frame; a panel at
    // least as large as the frame along an axis starts at the frame's minimum.
    static Point origin(Size panelSize, Point cursor, const Rect& visibleFrame);
};

} // namespace ambrellis
