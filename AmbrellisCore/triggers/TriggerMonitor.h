#pragma once

#include "common/Geometry.h"
#include "platform/InputTaps.h"
#include "triggers/HIDButtonMonitor.h"
#include "triggers/HeldTime.h"
#include "triggers/HotKeyShortcut.h"
#include "triggers/MainLoopReports.h"
#include "triggers/TriggerButton.h"
#include "triggers/TriggerMonitorDelegate.h"

#include <deque>
#include <set>
#include <functional>
#include <memory>
#include <optional>

namespace ambrellis {

class Clock;
class HidDevices;
class Scheduler;

// The system's view of global input. A button tap recognises the trigger mouse
// button (merged with the raw HID button monitor, so one physical press is reported
// once); an overlay tap recognises the keyboard shortcut at all times and, while an
// overlay is shown and interactive, turns clicks, scrolls and keys into switcher
// events and keeps them from the application in front. Taps the system disables are
// re-armed, with a back-off when that happens too often.
//
// Tap callbacks decide pass or swallow from the monitor's own state and queue their
// reports for the main loop, in order; the delegate is held weakly and a report
// whose delegate has gone is dropped. Main thread only.
class TriggerMonitor final {
public:
    static constexpr InputEventMask buttonTapMask =
        inputEventMask({InputEventType::otherMouseDown, InputEventType::otherMouseUp});
    static constexpr InputEventMask overlayTapMask =
        inputEventMask({InputEventType::leftMouseDown, InputEventType::rightMouseDown, InputEventType::keyDown,
                        InputEventType::keyUp, InputEventType::flagsChanged, InputEventType::scrollWheel});

    // How long after a shortcut modifier went down the shortcut's key counts without it.
    static constexpr quint64 shortcutModifierWindowNanoseconds = 250'000'000;
    // Unexpected disables are remembered this long; this many make the taps unstable.
    static constexpr double disableHistorySeconds = 60;
    static constexpr int unstableDisableCount = 3;
    // From this many disables within the history, re-arming waits for a back-off.
    static constexpr int reArmLimit = 12;
    static constexpr double backoffSeconds = 5;

    TriggerMonitor(InputTaps& taps, HidDevices& hidDevices, const Clock& clock, Scheduler& scheduler);
    ~TriggerMonitor();
    TriggerMonitor(const TriggerMonitor&) = delete;
    TriggerMonitor& operator=(const TriggerMonitor&) = delete;

    // Written by the controller.
    void setDelegate(std::weak_ptr<TriggerMonitorDelegate> delegate) { delegate_ = std::move(delegate); }
    TriggerButton triggerButton() const { return triggerButton_; }
    void setTriggerButton(TriggerButton button);
    const std::optional<HotKeyShortcut>& keyboardShortcut() const { return keyboardShortcut_; }
    void setKeyboardShortcut(std::optional<HotKeyShortcut> shortcut) { keyboardShortcut_ = std::move(shortcut); }
    bool logsAllHIDInput() const { return logsAllHIDInput_; }
    void setLogsAllHIDInput(bool on) { logsAllHIDInput_ = on; }
    // Run synchronously when the shortcut is pressed while a context menu tracks.
    void setInterruptTracking(std::function<void()> interrupt) { interruptTracking_ = std::move(interrupt); }
    bool contextMenuIsTracking() const { return contextMenuIsTracking_; }
    void setContextMenuIsTracking(bool tracking);
    bool isCapturingButton() const { return isCapturingButton_; }
    void setCapturingButton(bool capturing);
    bool isSearchActive() const { return isSearchActive_; }
    void setSearchActive(bool active) { isSearchActive_ = active; }

    // Read by the controller and the diagnostic report.
    bool isInstalled() const { return isInstalled_; }
    std::optional<InputTapLocation> activeTapLocation() const { return activeTapLocation_; }
    bool isHIDMonitorRunning() const { return hidMonitor_.isRunning(); }
    const HIDButtonMonitor& hidMonitor() const { return hidMonitor_; }
    bool isOverlayInteractionEnabled() const { return isOverlayInteractionEnabled_; }

    // Installs both taps and starts the HID monitor; false (starting nothing) when
    // the button tap cannot be made. True at once when already installed.
    bool install();
    void uninstall();

    // An overlay was shown: clicks, scrolls and keys now go to it. `clickRegion` is
    // the panel frame in bottom-left screen points.
    void beginOverlayInteraction(Rect clickRegion);
    // The shown panel took a new frame: clicks follow it. Ignored while no overlay
    // is shown.
    void setOverlayClickRegion(Rect clickRegion);
    std::optional<Rect> overlayClickRegion() const { return overlayClickRegion_; }
    // The overlay was dismissed.
    void endOverlayInteraction();
    // The overlay was dismissed only to be opened again at once: a trigger button or
    // shortcut still held keeps its press, so its release reaches the new overlay.
    void endOverlayInteractionKeepingHeldTrigger();

private:
    enum class TapKind { button, overlay };
    enum class InputPath { tap = 0, hid = 1 };

    // The press that a capture took, followed on both paths until each has let go
    // of it, so that the other path's copy of it does not count as a trigger press.
    struct CapturedPress {
        int number = 0;
        bool downSeen[2] = {false, false};
        bool upSeen[2] = {false, false};
    };

    std::unique_ptr<InputTap> makeTap(InputEventMask mask, TapKind kind);
    // Tells the overlay tap whether it holds the keyboard: while interactive and no
    // context menu tracks (the menu takes the keys itself).
    void updateKeyboardClaim();
    InputTapDecision handle(TapKind kind, const InputEvent& event);
    InputTapDecision handleOtherMouse(const InputEvent& event);
    InputTapDecision decideOtherMouse(const InputEvent& event);
    InputTapDecision handleKeyDown(const InputEvent& event);
    InputTapDecision handleTapDisabled(TapKind kind, const InputEvent& event);
    InputTapDecision takeShortcutPress(quint64 timestamp, Point at);
    void handleHIDButton(int number, bool isPressed, quint64 timestamp = 0);

    // True when the event is part of the captured press and must be ignored.
    bool absorbCapturedPress(InputPath path, int number, bool pressed);

    quint64 requiredShortcutFlags() const;
    void armShortcutModifierIfNeeded(quint16 keyCode, quint64 flags, bool requiresFlagSet);
    std::optional<double> consumeHIDShortcutRelease(quint16 keyCode, quint64 timestamp = 0);
    static double scrollDelta(const InputEvent& event);
    static std::optional<QString> characters(const InputEvent& event);

    void recordUnexpectedDisable(const QString& reason, const QString& tap);
    bool shouldReArmNow();
    void pruneDisableHistory();
    void scheduleStabilityCheck();
    void checkStability();
    void scheduleBackoffEnd();
    void endBackoff();
    void enableTap(TapKind kind);
    void cancelTimers();

    void report(std::function<void(TriggerMonitorDelegate&)> call);

    InputTaps& taps_;
    const Clock& clock_;
    Scheduler& scheduler_;

    std::weak_ptr<TriggerMonitorDelegate> delegate_;
    TriggerButton triggerButton_;
    bool logsAllHIDInput_ = false;
    bool isOverlayTapEnabled_ = false;
    bool isOverlayInteractionEnabled_ = false;
    std::function<void()> interruptTracking_;
    std::optional<Rect> overlayClickRegion_;
    bool contextMenuIsTracking_ = false;
    bool isTriggerHeld_ = false;
    std::optional<PressMoment> pressTimestamp_;
    std::optional<PressMoment> hidShortcutPressTimestamp_;
    bool isCapturingButton_ = false;
    std::optional<CapturedPress> capturedPress_;
    // Extra buttons whose press the button tap swallowed and whose release it has not
    // seen yet: only those releases may be swallowed while a capture is armed.
    std::set<int> swallowedPresses_;
    std::deque<double> disableTimestamps_; // wall-clock seconds, oldest first
    std::optional<double> backoffUntil_;
    bool refusedTap_[2] = {false, false}; // by TapKind: waiting for the back-off to end
    bool reportedUnstable_ = false;
    std::optional<HotKeyShortcut> keyboardShortcut_;
    bool isSearchActive_ = false;
    quint64 shortcutModifierArmedUntilNanoseconds_ = 0;
    bool isInstalled_ = false;
    std::optional<InputTapLocation> activeTapLocation_;

    Scheduler::Token backoffTimer_ = 0;
    Scheduler::Token stabilityTimer_ = 0;
    std::shared_ptr<char> alive_ = std::make_shared<char>();

    MainLoopReports reports_;
    HIDButtonMonitor hidMonitor_;
    // Last: destroyed first, so no callback outlives the state it reads.
    std::unique_ptr<InputTap> buttonTap_;
    std::unique_ptr<InputTap> overlayTap_;
};

} // namespace ambrellis
