#pragma once

#include "common/Geometry.h"

#include <QString>

#include <optional>
#include <vector>

namespace ambrellis {

// One flight of the switch animation's ghost, in screen points (origin at the
// bottom left of the main display, y up).
struct WindowTransition {
    enum class Direction { left, right, up, down, inPlace };

    Rect from; // the card on screen
    Rect to;   // the window's frame
    double duration = 0.2;
    bool isAcrossDisplays = false;

    friend bool operator==(const WindowTransition&, const WindowTransition&) = default;

    // Moves of at most 24 points on both axes stay in place; otherwise the larger
    // axis wins, ties going horizontal.
    Direction direction() const;
    static QString word(Direction d);

    // The index of the frame sharing the largest area with `rect` (the first on a
    // tie); none when it only touches or misses them all.
    static std::optional<int> display(const Rect& rect, const std::vector<Rect>& frames);
};

} // namespace ambrellis
