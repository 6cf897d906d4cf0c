#include "controller/SwitcherController.h"

// Operations that presentation, commit and dismissal already call and that are
// built elsewhere: browser-window inspection and icons, audio badges, tab and prompt
// icons. Until then they do nothing; each moves to its own file when written.

namespace ambrellis {

void SwitcherController::applyKnownIncognitoWindows(std::vector<WindowEntry>&) {}
void SwitcherController::refreshAudioActivity(const std::vector<WindowEntry>&, int) {}
void SwitcherController::applyRememberedBrowserIcons(const std::vector<WindowEntry>&, int) {}
void SwitcherController::refreshBrowserWindows(const std::vector<WindowEntry>&, int) {}
void SwitcherController::learnBrowserWindows(const std::vector<WindowEntry>&) {}
void SwitcherController::refreshTabIcons() {}
void SwitcherController::forgetBrowserIcon(WindowID) {}
void SwitcherController::refreshPromptIcons() {}

} // namespace ambrellis
