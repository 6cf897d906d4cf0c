/*
 * Keeps the appearance settings in memory and notifies observers when a setter really changes one.
 * The new value is stored before the notification, so a callback that reads it back sees the new
 * state. The values have no lock, so they must not be set and read from different threads at once.
 */
#pragma once

#include "platform/AccessibilityDisplay.h"

#include <utility>

namespace ambrellis {

// Setting a value that differs tells the observers, as the desktop would.
class SimulatedAccessibilityDisplay final : public AccessibilityDisplay, public DesktopAppearance {
public:
    bool prefersDark() const override { return prefersDark_; }
    void setPrefersDark(bool dark)
    {
        // exchange returns the old value: from the initial true, setting false notifies, and
        // setting false again does not.
        if (std::exchange(prefersDark_, dark) != dark)
            observers_.notify();
    }

    AccessibilityDisplayOptions options() const override { return options_; }
    void setOptions(const AccessibilityDisplayOptions& options)
    {
        if (std::exchange(options_, options) != options)
            observers_.notify();
    }

    AppearanceObservers::Token observeChanges(std::function<void()> callback) const override
    {
        return observers_.add(std::move(callback));
    }
    void removeChangeObserver(AppearanceObservers::Token token) const override { observers_.remove(token); }

private:
    AccessibilityDisplayOptions options_;
    bool prefersDark_ = true;
    mutable AppearanceObservers observers_;
};

} // namespace ambrellis
