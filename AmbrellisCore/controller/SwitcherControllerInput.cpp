#include "controller/SwitcherController.h"

// The trigger and overlay input handlers and the presentation, commit and dismissal
// steps they lead to. Until they are written, reports are accepted and change nothing.

namespace ambrellis {

void SwitcherController::handlePress(TriggerSource) {}
void SwitcherController::triggerButtonReleased(double) {}
void SwitcherController::buttonCaptured(int) {}
bool SwitcherController::handleLeftMouseDown(Point, ClickSource) { return false; }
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

void SwitcherController::beginPresentation(PresentationMode) {}
void SwitcherController::dismiss(const std::optional<WindowEntry>&, double) {}
void SwitcherController::commitSelection(ConfirmationIntent) {}
void SwitcherController::afterSearchChanged() {}
void SwitcherController::openFirstWebResult() {}

} // namespace ambrellis
