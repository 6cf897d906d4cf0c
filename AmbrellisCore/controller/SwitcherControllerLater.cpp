#include "controller/SwitcherController.h"

// Operations that presentation, commit, dismissal and the window operations
// already call and that are built elsewhere: hover sampling, captures, the
// selection's preview, browser-window inspection and icons, audio badges, slot
// icons, tab and prompt icons and the switch animation. Until then they do nothing; each moves to its own file when written.

namespace ambrellis {

void SwitcherController::sampleHover() {}
void SwitcherController::startCaptures(const std::vector<WindowEntry>&, double) {}
void SwitcherController::applyKnownIncognitoWindows(std::vector<WindowEntry>&) {}
void SwitcherController::refreshAudioActivity(const std::vector<WindowEntry>&, int) {}
void SwitcherController::applyRememberedBrowserIcons(const std::vector<WindowEntry>&, int) {}
void SwitcherController::refreshBrowserWindows(const std::vector<WindowEntry>&, int) {}
void SwitcherController::learnBrowserWindows(const std::vector<WindowEntry>&) {}
void SwitcherController::refreshSlotIcons() {}
void SwitcherController::refreshTabIcons() {}
void SwitcherController::onSelectionChanged() {}
void SwitcherController::forgetBrowserIcon(WindowID) {}
void SwitcherController::refreshPromptIcons() {}
std::optional<WindowTransition> SwitcherController::planTransition(const WindowEntry&) const { return std::nullopt; }
void SwitcherController::runTransition(const WindowTransition&, const WindowEntry&, const std::optional<QImage>&,
                                       const QImage&)
{
}

} // namespace ambrellis
