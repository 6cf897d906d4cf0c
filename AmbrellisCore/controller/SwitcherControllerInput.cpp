#include "controller/SwitcherController.h"

// The card and slot context menu. Until it is written, a secondary click is
// accepted and changes nothing.

namespace ambrellis {

void SwitcherController::rightMousePressed(Point) {}

} // namespace ambrellis
