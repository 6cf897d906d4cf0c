#include "controller/SwitcherController.h"

// The overlay's input handlers: secondary clicks, scrolling, keys and search
// editing. Until they are written, reports are accepted and change nothing.

namespace ambrellis {

void SwitcherController::rightMousePressed(Point) {}
void SwitcherController::scrollReceived(double) {}
void SwitcherController::arrowPressed(ArrowDirection) {}
void SwitcherController::confirmPressed() {}
void SwitcherController::firstWebResultPressed() {}
void SwitcherController::escapePressed() {}
void SwitcherController::searchBackspacePressed() {}
void SwitcherController::searchClearPressed() {}
void SwitcherController::searchSelectAllPressed() {}
void SwitcherController::searchCharactersTyped(const QString&) {}

} // namespace ambrellis
