#include "controller/SwitcherController.h"

// Operations that are already called and that are built elsewhere: the tab load a
// paired tab search asks for. Until then they do nothing; each moves to its own file
// when written.

namespace ambrellis {

void SwitcherController::loadBrowserTabsIfNeeded() {}

} // namespace ambrellis
