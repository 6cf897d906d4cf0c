#pragma once

#include "platform/HotKeys.h"
#include "triggers/HeldTime.h"
#include "triggers/HotKeyShortcut.h"
#include "triggers/MainLoopReports.h"

#include <functional>
#include <optional>

namespace ambrellis {

class Clock;
class Scheduler;

// Registers the keyboard shortcut as a global hot key: the road by which the
// shortcut reaches the switcher when the input taps are missing or off. Reports
// presses and releases (with the held time) to two callbacks on the main loop, and
// remembers whether the shortcut has ever arrived since it was registered. Main
// thread only.
class HotKeyMonitor final {
public:
    static constexpr HotKeyID hotKeyID{fourCharCode("QTRV"), 1};

    HotKeyMonitor(GlobalHotKeys& hotKeys, const Clock& clock, Scheduler& scheduler);
    ~HotKeyMonitor();
    HotKeyMonitor(const HotKeyMonitor&) = delete;
    HotKeyMonitor& operator=(const HotKeyMonitor&) = delete;

    // Replaces any registration. False (after logging why) when the handler cannot
    // be installed or the combination is already taken; nothing stays registered then.
    bool registerShortcut(const HotKeyShortcut& shortcut, std::function<void()> onPress,
                          std::function<void(double)> onRelease);
    // Forgets everything but hasEverFired.
    void unregister();
    // The shortcut reached the program by another road (the overlay tap).
    void noteArrival();

    const std::optional<HotKeyShortcut>& registeredShortcut() const { return registeredShortcut_; }
    bool hasEverFired() const { return hasEverFired_; }

private:
    int handle(const HotKeyEvent& event);
    double consumeHeldDuration(quint64 releaseTimestamp);
    void recordFiring(quint64 timestamp);

    GlobalHotKeys& hotKeys_;
    const Clock& clock_;
    GlobalHotKeys::Token hotKeyRef_ = 0;
    GlobalHotKeys::Token eventHandler_ = 0;
    std::function<void()> pressHandler_;
    std::function<void(double)> releaseHandler_;
    std::optional<PressMoment> pressTimestamp_;
    std::optional<HotKeyShortcut> registeredShortcut_;
    bool hasEverFired_ = false;
    MainLoopReports reports_;
};

} // namespace ambrellis
