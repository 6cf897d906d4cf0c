#include "platform/AccessibilityDisplay.h"

#include <atomic>

namespace ambrellis {

namespace {
// A token all the same, so callers need not tell "cannot tell" from "installed".
AppearanceObservers::Token inertToken()
{
    static std::atomic<AppearanceObservers::Token> next{1};
    return next.fetch_add(1);
}
} // namespace

AccessibilityDisplay::ObserverToken AccessibilityDisplay::observeChanges(std::function<void()>) const
{
    return inertToken();
}

void AccessibilityDisplay::removeChangeObserver(ObserverToken) const {}

DesktopAppearance::ObserverToken DesktopAppearance::observeChanges(std::function<void()>) const { return inertToken(); }

void DesktopAppearance::removeChangeObserver(ObserverToken) const {}

} // namespace ambrellis
