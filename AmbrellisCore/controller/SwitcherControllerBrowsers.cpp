/*
 * Passes each browser-window step of the switcher on to browserWindows_ with its arguments
 * unchanged, adding no check or state here. The pointer is used without a test, so it must be set
 * before any of these methods is called.
 */
#include "controller/SwitcherController.h"

#include "controller/BrowserWindows.h"

// The browser windows own what is learned of them; these are the switcher's steps.

namespace ambrellis {

// Unlike the other steps, this one takes the list by mutable reference, so changes made to the
// entries show up in the caller's own vector.
void SwitcherController::applyKnownIncognitoWindows(std::vector<WindowEntry>& entries)
{
    browserWindows_->applyKnownIncognitoWindows(entries);
}

void SwitcherController::applyRememberedBrowserIcons(const std::vector<WindowEntry>& entries, int presentationID)
{
    browserWindows_->applyRememberedBrowserIcons(entries, presentationID);
}

void SwitcherController::refreshBrowserWindows(const std::vector<WindowEntry>& entries, int presentationID)
{
    browserWindows_->refreshBrowserWindows(entries, presentationID);
}

void SwitcherController::learnBrowserWindows(const std::vector<WindowEntry>& entries)
{
    browserWindows_->learnBrowserWindows(entries);
}

void SwitcherController::invalidateBrowserInspections() { browserWindows_->invalidateBrowserInspections(); }

void SwitcherController::rememberBrowserIcon(const QImage& icon, WindowID windowID, const QString& title,
                                             const std::optional<IconTint>& tint)
{
    browserWindows_->rememberBrowserIcon(icon, windowID, title, tint);
}

void SwitcherController::forgetBrowserIcon(WindowID windowID) { browserWindows_->forgetBrowserIcon(windowID); }

} // namespace ambrellis
