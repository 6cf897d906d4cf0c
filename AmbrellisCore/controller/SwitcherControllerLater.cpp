#include "controller/SwitcherController.h"

// Operations that are already called and that are built elsewhere: the tab search of
// one window, pairing a waiting tab search and the tab media survey. Until then they
// do nothing; each moves to its own file when written.

namespace ambrellis {

void SwitcherController::searchTabs(const WindowEntry&) {}
void SwitcherController::resolvePendingTabSearch() {}
void SwitcherController::refreshTabMediaAlerts(const std::vector<WindowEntry>&) {}

} // namespace ambrellis
