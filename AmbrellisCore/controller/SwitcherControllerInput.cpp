#include "controller/SwitcherController.h"

// The overlay's pointer clicks. Until they are written, reports are accepted and
// change nothing.

namespace ambrellis {

bool SwitcherController::handleLeftMouseDown(Point, ClickSource) { return false; }
void SwitcherController::rightMousePressed(Point) {}

} // namespace ambrellis
