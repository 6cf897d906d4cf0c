#pragma once

#include "common/Geometry.h"

namespace ambrellis {

// The plan of a switch animation: the ghost flies from the card to the window.
// Both rectangles are bottom-left screen points.
struct WindowTransition {
    Rect from; // the card on screen
    Rect to;   // the window's frame on screen
    double duration = 0;
    bool isAcrossDisplays = false;

    friend bool operator==(const WindowTransition&, const WindowTransition&) = default;
};

} // namespace ambrellis
