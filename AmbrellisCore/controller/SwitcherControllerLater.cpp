#include "controller/SwitcherController.h"

// Operations that presentation, commit and dismissal already call and that are
// built elsewhere: hover sampling, captures, slot icons, the panel resize, the tab
// load and the switch animation. Until then they do nothing; each moves to its own file when written.

namespace ambrellis {

void SwitcherController::sampleHover() {}
void SwitcherController::startCaptures(const std::vector<WindowEntry>&, double) {}
void SwitcherController::refreshSlotIcons() {}
void SwitcherController::loadBrowserTabsIfNeeded() {}
void SwitcherController::resizePanelForCurrentLayout() {}
std::optional<WindowTransition> SwitcherController::planTransition(const WindowEntry&) const { return std::nullopt; }
void SwitcherController::runTransition(const WindowTransition&, const WindowEntry&, const std::optional<QImage>&,
                                       const QImage&)
{
}

} // namespace ambrellis
