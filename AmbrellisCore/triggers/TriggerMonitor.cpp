/*
 * Turns mouse, keyboard and scroll input from two event taps and a HID monitor into delegate
 * calls. A tap event enters through handle, which decides at once whether the application gets it
 * and queues the delegate's call in reports_, to run later in order. HID buttons enter through
 * handleHIDButton, which shares isTriggerHeld_ and capturedPress_ with the tap path, so a press
 * seen by both is reported once. A tap that gets disabled is enabled again at once or, after
 * repeated disables, when a back-off ends. Events flow only after install, and uninstall forgets
 * the presses in flight.
 */
#include "triggers/TriggerMonitor.h"

#include "common/Log.h"
#include "common/Text.h"
#include "platform/Clock.h"
#include "platform/HidDevices.h"
#include "platform/Scheduler.h"
#include "triggers/KeyNaming.h"

#include <algorithm>

namespace ambrellis {

namespace {

namespace KeyCode {
constexpr quint16 a = 0;
constexpr quint16 returnKey = 36;
constexpr quint16 deleteKey = 51;
constexpr quint16 escape = 53;
constexpr quint16 enter = 76;
constexpr quint16 forwardDelete = 117;
constexpr quint16 leftArrow = 123;
constexpr quint16 rightArrow = 124;
constexpr quint16 downArrow = 125;
constexpr quint16 upArrow = 126;
} // namespace KeyCode

// The event flag a modifier key sets; caps lock (57) arms nothing.
std::optional<quint64> modifierFlag(quint16 keyCode)
{
    // Two key codes share each flag, so either key of a pair arms the shortcut.
    switch (keyCode) {
    case 54:
    case 55: return EventFlag::command;
    case 56:
    case 60: return EventFlag::shift;
    case 58:
    case 61: return EventFlag::option;
    case 59:
    case 62: return EventFlag::control;
    default: return std::nullopt;
    }
}

// Translates a stored modifier mask into the flags that events carry. Caps lock is dropped, so it
// is never required: 0x1400 (control and caps lock) gives the control flag alone.
quint64 eventFlags(quint32 carbonModifiers)
{
    quint64 flags = 0;
    if (carbonModifiers & CarbonModifier::command)
        flags |= EventFlag::command;
    if (carbonModifiers & CarbonModifier::shift)
        flags |= EventFlag::shift;
    if (carbonModifiers & CarbonModifier::option)
        flags |= EventFlag::option;
    if (carbonModifiers & CarbonModifier::control)
        flags |= EventFlag::control;
    return flags;
}

// The key text is read with room for 8 UTF-16 units; never cut a surrogate pair.
constexpr qsizetype maxCharacterUnits = 8;

} // namespace

TriggerMonitor::TriggerMonitor(InputTaps& taps, HidDevices& hidDevices, const Clock& clock, Scheduler& scheduler)
    : taps_(taps), clock_(clock), scheduler_(scheduler), reports_(scheduler), hidMonitor_(hidDevices)
{}

TriggerMonitor::~TriggerMonitor()
{
    // The timers, the HID monitor and the taps hold callbacks into this object, so all of them are
    // stopped before its members go.
    cancelTimers();
    hidMonitor_.stop();
    if (buttonTap_)
        buttonTap_->disable();
    if (overlayTap_)
        overlayTap_->disable();
    buttonTap_.reset();
    overlayTap_.reset();
}

void TriggerMonitor::setCapturingButton(bool capturing)
{
    // Ending a capture leaves capturedPress_ in place, because the other input path and the
    // release may still deliver parts of that press.
    isCapturingButton_ = capturing;
    // A new capture starts clean; an old captured press no longer matters.
    if (capturing)
        capturedPress_.reset();
}

// MARK: - Life cycle

bool TriggerMonitor::install()
{
    if (isInstalled_)
        return true;

    // Only the button tap is essential. Without it install returns false with isInstalled_ still
    // unset, so a later call tries again; a missing overlay tap is merely logged.
    buttonTap_ = makeTap(buttonTapMask, TapKind::button);
    if (!buttonTap_) {
        Log::trigger().error(QStringLiteral("failed to create mouse button event tap; Input Monitoring likely denied"));
        return false;
    }
    buttonTap_->enable();

    overlayTap_ = makeTap(overlayTapMask, TapKind::overlay);
    if (overlayTap_) {
        overlayTap_->enable();
        // The overlay tap is enabled although no overlay interaction has begun, since
        // handleKeyDown has to see the shortcut at that time too.
        isOverlayTapEnabled_ = true;
        isOverlayInteractionEnabled_ = false;
    } else {
        Log::trigger().error(
            QStringLiteral("failed to create overlay event tap; scroll and Escape will be unavailable"));
    }

    // The HID callback holds a weak token beside the raw this. Once the monitor is destroyed the
    // token has expired, and the callback returns without touching a member.
    const std::weak_ptr<char> alive = alive_;
    hidMonitor_.start(logsAllHIDInput_, [this, alive](int number, bool pressed, quint64 timestamp) {
        if (!alive.expired())
            handleHIDButton(number, pressed, timestamp);
    });

    if (logsAllHIDInput_)
        Log::trigger().info(QStringLiteral("verbose HID logging is on; press the button you want to identify"));

    isInstalled_ = true;
    Log::trigger().info(QStringLiteral("event taps installed"));
    return true;
}

// Can be called on a monitor that is partly installed or already removed, as each tap is tested
// first. The disable history and stabilityTimer_ are kept, so an unstable warning already given
// can still be withdrawn afterwards.
void TriggerMonitor::uninstall()
{
    hidMonitor_.stop();
    if (buttonTap_)
        buttonTap_->disable();
    if (overlayTap_)
        overlayTap_->disable();
    buttonTap_.reset();
    overlayTap_.reset();
    isInstalled_ = false;
    isOverlayTapEnabled_ = false;
    isOverlayInteractionEnabled_ = false;
    // Ups of presses in flight will never be seen; a reinstall must not wait for them.
    isTriggerHeld_ = false;
    pressTimestamp_.reset();
    hidShortcutPressTimestamp_.reset();
    capturedPress_.reset();
    swallowedPresses_.clear();
    refusedTap_[0] = refusedTap_[1] = false;
    scheduler_.cancel(backoffTimer_);
    backoffTimer_ = 0;
    Log::trigger().info(QStringLiteral("event taps removed"));
}

void TriggerMonitor::setTriggerButton(TriggerButton button)
{
    // Stored even if the claim below is refused or no tap exists yet; makeTap claims this number
    // when it creates the button tap.
    triggerButton_ = button;
    if (buttonTap_ && !buttonTap_->claimButton(button.number))
        Log::trigger().info(
            QStringLiteral("trigger button %1 is observed only; applications receive it too").arg(button.number));
}

void TriggerMonitor::setContextMenuIsTracking(bool tracking)
{
    contextMenuIsTracking_ = tracking;
    updateKeyboardClaim();
}

void TriggerMonitor::updateKeyboardClaim()
{
    if (!overlayTap_)
        return;
    // The keyboard is claimed only while an interaction runs, its click region is known and no
    // context menu tracks, because a tracking menu needs the keys itself. In all other states the
    // claim is given up.
    if (isOverlayInteractionEnabled_ && !contextMenuIsTracking_ && overlayClickRegion_)
        overlayTap_->claimKeyboard(overlayClickRegion_);
    else
        overlayTap_->claimKeyboard(std::nullopt);
}

void TriggerMonitor::beginOverlayInteraction(Rect clickRegion)
{
    // Both fields are set before updateKeyboardClaim, which reads them. A disabled overlay tap is
    // enabled here even during a back-off, and enableTap then clears its refused mark.
    isOverlayInteractionEnabled_ = true;
    overlayClickRegion_ = clickRegion;
    if (overlayTap_ && !isOverlayTapEnabled_)
        enableTap(TapKind::overlay);
    updateKeyboardClaim();
}

void TriggerMonitor::setOverlayClickRegion(Rect clickRegion)
{
    // An update that arrives after the interaction has ended is ignored, so it cannot bring back a
    // region that the end has cleared.
    if (isOverlayInteractionEnabled_)
        overlayClickRegion_ = clickRegion;
}

void TriggerMonitor::endOverlayInteraction()
{
    endOverlayInteractionKeepingHeldTrigger();
    // Forgetting the press means that its release is not reported: the trigger button's up is
    // still swallowed, but no triggerButtonReleased follows from it.
    isTriggerHeld_ = false;
    pressTimestamp_.reset();
    hidShortcutPressTimestamp_.reset();
}

// For a press that outlasts the overlay: the held state and both press timestamps stay, so the
// release is still reported with its full duration.
void TriggerMonitor::endOverlayInteractionKeepingHeldTrigger()
{
    isOverlayInteractionEnabled_ = false;
    overlayClickRegion_.reset();
    if (overlayTap_ && !isOverlayTapEnabled_)
        enableTap(TapKind::overlay);
    updateKeyboardClaim();
}

// Tries the HID level first, then the session level if no tap could be made there or the trigger
// button could not be claimed. The second claim's result is ignored, so null means that no tap
// could be created at the session level either.
std::unique_ptr<InputTap> TriggerMonitor::makeTap(InputEventMask mask, TapKind kind)
{
    // Both taps share one handler; the captured kind tells it which tap to restore after a
    // disable.
    auto callback = [this, kind](const InputEvent& event) { return handle(kind, event); };
    InputTapLocation location = InputTapLocation::hid;
    std::unique_ptr<InputTap> tap = taps_.createTap(location, mask, callback);
    // A desktop that refuses to keep the trigger button for the head of the stream
    // leaves the tap at the session level, observing it.
    if (tap && kind == TapKind::button && !tap->claimButton(triggerButton_.number))
        tap.reset();
    // A tap whose claim was refused has been destroyed by now, so it and its replacement never
    // deliver the same event twice.
    if (!tap) {
        location = InputTapLocation::session;
        tap = taps_.createTap(location, mask, callback);
        if (tap && kind == TapKind::button)
            tap->claimButton(triggerButton_.number);
    }
    if (tap && kind == TapKind::button) {
        activeTapLocation_ = location;
        Log::trigger().info(
            QStringLiteral("button event tap created at %1 level")
                .arg(location == InputTapLocation::hid ? QStringLiteral("HID") : QStringLiteral("session")));
    }
    return tap;
}

// MARK: - Tap events

InputTapDecision TriggerMonitor::handle(TapKind kind, const InputEvent& event)
{
    const bool interactive = isOverlayInteractionEnabled_;
    switch (event.type) {
    case InputEventType::otherMouseDown:
    case InputEventType::otherMouseUp: return handleOtherMouse(event);

    case InputEventType::leftMouseDown: {
        if (!interactive || contextMenuIsTracking_)
            return InputTapDecision::pass;
        const Point location = taps_.pointerLocation();
        // While the overlay is interactive, a left click is reported whether it falls inside the
        // click region or not. Only a click inside is kept from the application, so the delegate
        // also learns of clicks that land elsewhere.
        report([location](TriggerMonitorDelegate& d) { d.handleLeftMouseDown(location, ClickSource::eventTap); });
        return overlayClickRegion_ && overlayClickRegion_->contains(location) ? InputTapDecision::swallow
                                                                              : InputTapDecision::pass;
    }

    case InputEventType::rightMouseDown: {
        const Point location = taps_.pointerLocation();
        // Unlike left clicks, secondary clicks outside the region are not reported at all.
        if (!interactive || !overlayClickRegion_ || !overlayClickRegion_->contains(location))
            return InputTapDecision::pass;
        report([location](TriggerMonitorDelegate& d) { d.rightMousePressed(location); });
        // A second secondary click reaches the tracking menu, which closes on it.
        return contextMenuIsTracking_ ? InputTapDecision::pass : InputTapDecision::swallow;
    }

    case InputEventType::keyDown: return handleKeyDown(event);

    case InputEventType::keyUp: {
        // A key up is swallowed only when it ends a shortcut press taken earlier. Other releases
        // must pass, since the application may have seen their key go down.
        const std::optional<double> held = consumeHIDShortcutRelease(event.keyCode, event.timestamp);
        if (!held)
            return InputTapDecision::pass;
        const double heldFor = *held;
        report([heldFor](TriggerMonitorDelegate& d) { d.triggerButtonReleased(heldFor); });
        return InputTapDecision::swallow;
    }

    case InputEventType::flagsChanged:
        // This event comes for a modifier's release as well as its press. The true argument
        // demands that the flag be set, or letting go of the modifier would arm the shortcut.
        armShortcutModifierIfNeeded(event.keyCode, event.flags, true);
        return InputTapDecision::pass;

    case InputEventType::scrollWheel: {
        // A tracking menu scrolls its own items.
        if (!interactive || contextMenuIsTracking_)
            return InputTapDecision::pass;
        const double delta = scrollDelta(event);
        // An event without movement is not reported, but it is swallowed like the others so that
        // the window below does not receive part of a scroll.
        if (delta != 0)
            report([delta](TriggerMonitorDelegate& d) { d.scrollReceived(delta); });
        return InputTapDecision::swallow;
    }

    case InputEventType::tapDisabledByTimeout:
    case InputEventType::tapDisabledByUserInput: return handleTapDisabled(kind, event);

    default: return InputTapDecision::pass;
    }
}

InputTapDecision TriggerMonitor::handleOtherMouse(const InputEvent& event)
{
    // The decision comes first because decideOtherMouse looks up a release in swallowedPresses_,
    // and the steps below remove that entry.
    const InputTapDecision decision = decideOtherMouse(event);
    // Follow which presses the application never saw, so that their releases, and
    // only theirs, are kept from it too.
    const int number = event.buttonNumber;
    if (event.type == InputEventType::otherMouseDown) {
        if (decision == InputTapDecision::swallow)
            swallowedPresses_.insert(number);
        else
            swallowedPresses_.erase(number);
    } else {
        swallowedPresses_.erase(number);
    }
    return decision;
}

InputTapDecision TriggerMonitor::decideOtherMouse(const InputEvent& event)
{
    const bool down = event.type == InputEventType::otherMouseDown;
    const int number = event.buttonNumber;
    if (logsAllHIDInput_)
        Log::trigger().info(QStringLiteral("CGEvent %1 — mouse button %2")
                                .arg(down ? QStringLiteral("down") : QStringLiteral("up  "))
                                .arg(number));

    if (isCapturingButton_) {
        if (down) {
            isCapturingButton_ = false;
            isTriggerHeld_ = false;
            // The tap path has delivered its down. The HID copy of it and the releases on both
            // paths may still come, and absorbCapturedPress consumes them so that choosing a
            // button does not also trigger it.
            capturedPress_ = CapturedPress{number, {true, false}, {false, false}};
            report([number](TriggerMonitorDelegate& d) { d.buttonCaptured(number); });
            return InputTapDecision::swallow;
        }
        // A button held since before the capture: the application saw its press and
        // must see its release, or the button stays down for the window under the
        // pointer.
        return swallowedPresses_.count(number) ? InputTapDecision::swallow : InputTapDecision::pass;
    }

    // Tested before the trigger's number, because the button just captured may already have become
    // the trigger button.
    if (absorbCapturedPress(InputPath::tap, number, down))
        return InputTapDecision::swallow;

    if (number != triggerButton_.number)
        return InputTapDecision::pass;

    if (down) {
        // The HID path may have reported this press already. The tap's copy is then kept from the
        // application without a second report.
        if (isTriggerHeld_)
            return InputTapDecision::swallow;
        isTriggerHeld_ = true;
        pressTimestamp_ = pressMoment(clock_, event.timestamp);
        const Point at = event.location;
        report([at](TriggerMonitorDelegate& d) { d.handlePress(TriggerSource::mouse, at); });
        return InputTapDecision::swallow;
    }
    // Either the HID path has reported this release or the press was forgotten when the
    // interaction ended, so there is nothing to report.
    if (!isTriggerHeld_)
        return InputTapDecision::swallow;
    isTriggerHeld_ = false;
    // The duration is fixed now and carried in the report, so time spent waiting in the queue does
    // not lengthen the hold.
    const double held = heldSeconds(pressTimestamp_, event.timestamp, clock_);
    pressTimestamp_.reset();
    report([held](TriggerMonitorDelegate& d) { d.triggerButtonReleased(held); });
    return InputTapDecision::swallow;
}

InputTapDecision TriggerMonitor::handleKeyDown(const InputEvent& event)
{
    const quint16 keyCode = event.keyCode;
    // The false argument skips the flag test: a key down is always a press, whatever its flags
    // say.
    armShortcutModifierIfNeeded(keyCode, event.flags, false);
    // The live state and the event's own flags are joined, so a modifier known to only one of them
    // still counts as down.
    const quint64 modifiers = taps_.currentModifierFlags() | event.flags;
    const quint64 required = requiredShortcutFlags();
    const bool armed = clock_.uptimeNanoseconds() < shortcutModifierArmedUntilNanoseconds_;
    const bool isShortcutKey = keyboardShortcut_ && keyCode == keyboardShortcut_->keyCode;
    // Extra modifiers do no harm: Control+Shift+Space satisfies a Control+Space shortcut. With no
    // modifier required the comparison is 0 == 0 and holds for any key.
    const bool modifiersDown = (modifiers & required) == required;

    // Not interactive, or a menu tracks and the keys are the menu's: only the
    // shortcut itself, with its modifiers, is taken.
    if (!isOverlayInteractionEnabled_ || contextMenuIsTracking_) {
        if (isShortcutKey && (required == 0 || modifiersDown || armed)) {
            // Holding the shortcut key must not start further presses, and its repeats must not
            // reach the application, which never saw the first down.
            if (event.isAutorepeat)
                return InputTapDecision::swallow;
            return takeShortcutPress(event.timestamp, event.location);
        }
        return InputTapDecision::pass;
    }

    // These keys are handled before the shortcut is tested, so while the overlay is interactive
    // they keep their meaning here even if the shortcut uses one of them.
    switch (keyCode) {
    case KeyCode::returnKey:
    case KeyCode::enter: {
        // Option is left out of the mask, so Shift+Option+Return still opens the first web result,
        // while Shift+Command+Return confirms like plain Return.
        const quint64 relevant = modifiers & (EventFlag::shift | EventFlag::control | EventFlag::command);
        if (relevant == EventFlag::shift)
            report([](TriggerMonitorDelegate& d) { d.firstWebResultPressed(); });
        else
            report([](TriggerMonitorDelegate& d) { d.confirmPressed(); });
        return InputTapDecision::swallow;
    }
    case KeyCode::deleteKey:
    case KeyCode::forwardDelete:
        if (modifiers & EventFlag::command)
            report([](TriggerMonitorDelegate& d) { d.searchClearPressed(); });
        else
            report([](TriggerMonitorDelegate& d) { d.searchBackspacePressed(); });
        return InputTapDecision::swallow;
    case KeyCode::escape:
        report([](TriggerMonitorDelegate& d) { d.escapePressed(); });
        return InputTapDecision::swallow;
    case KeyCode::leftArrow:
    case KeyCode::rightArrow:
    case KeyCode::downArrow:
    case KeyCode::upArrow: {
        const ArrowDirection direction = keyCode == KeyCode::leftArrow    ? ArrowDirection::left
                                         : keyCode == KeyCode::rightArrow ? ArrowDirection::right
                                         : keyCode == KeyCode::downArrow  ? ArrowDirection::down
                                                                          : ArrowDirection::up;
        report([direction](TriggerMonitorDelegate& d) { d.arrowPressed(direction); });
        return InputTapDecision::swallow;
    }
    default: break;
    }

    // Without search text the shortcut's key alone is enough; with it, the key needs
    // its modifiers down or one of them pressed a moment ago.
    if (isShortcutKey) {
        if (event.isAutorepeat)
            return InputTapDecision::swallow;
        // With Control+Space as the shortcut, Space alone is a press while the search is empty.
        // After a letter has been typed it falls through to the text handling below, unless
        // Control is down or was pressed within the arming window.
        if (!isSearchActive_ || modifiersDown || (required != 0 && armed))
            return takeShortcutPress(event.timestamp, event.location);
    }

    // Command must be the only one of these three modifiers, and Shift does not matter. With no
    // search text the key goes on to the next test, which passes it to the application.
    if (keyCode == KeyCode::a && isSearchActive_
        && (modifiers & (EventFlag::command | EventFlag::option | EventFlag::control)) == EventFlag::command) {
        report([](TriggerMonitorDelegate& d) { d.searchSelectAllPressed(); });
        return InputTapDecision::swallow;
    }

    // Combinations not taken above belong to the application. Shift is absent from this mask
    // because it takes part in ordinary typing, as for capitals.
    if (modifiers & (EventFlag::command | EventFlag::control | EventFlag::option))
        return InputTapDecision::pass;

    const std::optional<QString> text = characters(event);
    if (!text || text->isEmpty() || !ambrellis::text::isSearchable(*text))
        return InputTapDecision::pass;
    const QString typed = *text;
    // The search has text from this key on: a Space that follows before the delegate
    // has heard of it (keys read in one batch) is typed, not the shortcut.
    isSearchActive_ = true;
    report([typed](TriggerMonitorDelegate& d) { d.searchCharactersTyped(typed); });
    return InputTapDecision::swallow;
}

InputTapDecision TriggerMonitor::takeShortcutPress(quint64 timestamp, Point at)
{
    // Marks the shortcut as held, which lets the matching key up report how long it was down.
    hidShortcutPressTimestamp_ = pressMoment(clock_, timestamp);
    // The one synchronous call: the menu must stop tracking before the press is handled.
    if (contextMenuIsTracking_ && interruptTracking_) {
        // Called through a copy, so a callback that replaces interruptTracking_ does not destroy
        // the function while it is running.
        std::function<void()> interrupt = interruptTracking_;
        interrupt();
    }
    report([at](TriggerMonitorDelegate& d) { d.handlePress(TriggerSource::keyboard, at); });
    return InputTapDecision::swallow;
}

// MARK: - HID path

void TriggerMonitor::handleHIDButton(int number, bool isPressed, quint64 timestamp)
{
    // The primary and secondary buttons, 0 and 1, can be neither captured nor used as the trigger
    // on this path.
    if (number < 2)
        return;
    if (isCapturingButton_) {
        if (isPressed) {
            isCapturingButton_ = false;
            isTriggerHeld_ = false;
            // The mirror of the tap's case: HID delivered the down first, so the tap's copy is the
            // one still to be absorbed.
            capturedPress_ = CapturedPress{number, {false, true}, {false, false}};
            report([number](TriggerMonitorDelegate& d) { d.buttonCaptured(number); });
            reports_.drain();
        }
        return;
    }
    if (absorbCapturedPress(InputPath::hid, number, isPressed))
        return;
    if (number != triggerButton_.number)
        return;
    if (isPressed) {
        // The tap reported this press first. Whichever path comes first sets isTriggerHeld_, and
        // the other finds it set.
        if (isTriggerHeld_)
            return;
        isTriggerHeld_ = true;
        pressTimestamp_ = pressMoment(clock_, timestamp);
        // The HID callback carries no pointer position, so handlePress is called without one here.
        report([](TriggerMonitorDelegate& d) { d.handlePress(TriggerSource::mouse); });
    } else {
        if (!isTriggerHeld_)
            return;
        isTriggerHeld_ = false;
        const double held = heldSeconds(pressTimestamp_, timestamp, clock_);
        pressTimestamp_.reset();
        report([held](TriggerMonitorDelegate& d) { d.triggerButtonReleased(held); });
    }
    // Already on the main loop: report now, after anything the taps queued before.
    reports_.drain();
}

// Tells whether an event is one more part of the press that ended a capture. If the tap captured
// button 4, the HID down, the tap up and the HID up are each absorbed once; the next down of
// button 4 on the tap finds its down already seen, drops the record and is handled normally. The
// record is not dropped after a first release, as the other path may still deliver its own.
bool TriggerMonitor::absorbCapturedPress(InputPath path, int number, bool pressed)
{
    if (!capturedPress_ || capturedPress_->number != number)
        return false;
    CapturedPress& c = *capturedPress_;
    const int p = static_cast<int>(path);
    // One path delivers a press once: a second down, or a second up, on the same
    // path is a new press, and the captured one is over.
    if (pressed ? (c.downSeen[p] || c.upSeen[p]) : c.upSeen[p]) {
        capturedPress_.reset();
        return false;
    }
    (pressed ? c.downSeen : c.upSeen)[p] = true;
    return true;
}

// MARK: - Shortcut

quint64 TriggerMonitor::requiredShortcutFlags() const
{
    // Zero means either no shortcut or one without modifiers. Callers tell these apart by testing
    // keyboardShortcut_ as well.
    return keyboardShortcut_ ? eventFlags(keyboardShortcut_->carbonModifiers) : 0;
}

void TriggerMonitor::armShortcutModifierIfNeeded(quint16 keyCode, quint64 flags, bool requiresFlagSet)
{
    if (!keyboardShortcut_)
        return;
    const std::optional<quint64> flag = modifierFlag(keyCode);
    // Only a modifier that the shortcut needs arms it: with Control+Space, pressing Shift changes
    // nothing.
    if (!flag || !(requiredShortcutFlags() & *flag))
        return;
    if (requiresFlagSet && !(flags & *flag))
        return;
    // Another press moves the end of the window to a full length from now; windows do not add up.
    shortcutModifierArmedUntilNanoseconds_ = clock_.uptimeNanoseconds() + shortcutModifierWindowNanoseconds;
}

std::optional<double> TriggerMonitor::consumeHIDShortcutRelease(quint16 keyCode, quint64 timestamp)
{
    // Matched by key code alone, because the modifiers may be let go before the key is.
    if (!hidShortcutPressTimestamp_ || !keyboardShortcut_ || keyboardShortcut_->keyCode != keyCode)
        return std::nullopt;
    const std::optional<PressMoment> pressed = hidShortcutPressTimestamp_;
    // Cleared at once, so a second key up finds no press and passes.
    hidShortcutPressTimestamp_.reset();
    return heldSeconds(pressed, timestamp, clock_);
}

// Uses the first value that is not zero: axis 1 before axis 2, and points before lines within an
// axis. A line counts as ten points, and axis 1 has its sign turned: 3 points on axis 1 give -3, 2
// lines on axis 1 give -20, and 2 lines on axis 2 give 20.
double TriggerMonitor::scrollDelta(const InputEvent& event)
{
    if (event.pointDeltaAxis1 != 0)
        return -event.pointDeltaAxis1;
    if (event.lineDeltaAxis1 != 0)
        return event.lineDeltaAxis1 * -10;
    if (event.pointDeltaAxis2 != 0)
        return event.pointDeltaAxis2;
    if (event.lineDeltaAxis2 != 0)
        return event.lineDeltaAxis2 * 10;
    return 0;
}

std::optional<QString> TriggerMonitor::characters(const InputEvent& event)
{
    if (event.characters.size() < 1)
        return std::nullopt;
    // If nine units arrive and the last two form a surrogate pair, the cut at eight would keep
    // only its first half, so the length drops to seven.
    qsizetype length = std::min(event.characters.size(), maxCharacterUnits);
    if (length < event.characters.size() && event.characters.at(length - 1).isHighSurrogate())
        --length;
    return event.characters.left(length);
}

// MARK: - Disabled taps

InputTapDecision TriggerMonitor::handleTapDisabled(TapKind kind, const InputEvent& event)
{
    InputTap* tap = kind == TapKind::button ? buttonTap_.get() : overlayTap_.get();
    if (!tap)
        return InputTapDecision::swallow;
    // Marked before the re-arm decision. enableTap sets it again; if re-arming is refused, the
    // cleared flag lets the next start or end of an interaction enable the tap.
    if (kind == TapKind::overlay)
        isOverlayTapEnabled_ = false;
    // Recorded before shouldReArmNow is asked, so the count it reads includes this disable.
    recordUnexpectedDisable(event.type == InputEventType::tapDisabledByTimeout ? QStringLiteral("timeout")
                                                                               : QStringLiteral("user input"),
                            kind == TapKind::button ? QStringLiteral("button") : QStringLiteral("overlay"));
    if (shouldReArmNow()) {
        enableTap(kind);
    } else {
        refusedTap_[static_cast<int>(kind)] = true;
        scheduleBackoffEnd();
    }
    return InputTapDecision::swallow;
}

void TriggerMonitor::recordUnexpectedDisable(const QString& reason, const QString& tap)
{
    Log::trigger().error(QStringLiteral("%1 event tap disabled (%2); re-arming").arg(tap, reason));
    disableTimestamps_.push_back(clock_.now());
    pruneDisableHistory();
    const bool unstable = int(disableTimestamps_.size()) >= unstableDisableCount;
    reportedUnstable_ = unstable;
    // Sent on every disable, with false as well as true, so the delegate can hear the same state
    // more than once.
    report([unstable](TriggerMonitorDelegate& d) { d.eventTapBecameUnstable(unstable); });
    scheduleStabilityCheck();
}

// Not a plain query, as it also drives the back-off. Below reArmLimit the answer is yes; the first
// disable at the limit starts the back-off and is refused, as are those that follow until it ends.
// After that the history is cleared, so counting starts afresh.
bool TriggerMonitor::shouldReArmNow()
{
    if (int(disableTimestamps_.size()) < reArmLimit)
        return true;
    const double now = clock_.now();
    if (backoffUntil_ && now < *backoffUntil_)
        return false;
    if (!backoffUntil_) {
        Log::trigger().error(
            QStringLiteral("event tap disabled repeatedly; backing off for %1 s").arg(backoffSeconds, 0, 'f', 0));
        backoffUntil_ = now + backoffSeconds;
        return false;
    }
    backoffUntil_.reset();
    disableTimestamps_.clear();
    return true;
}

void TriggerMonitor::pruneDisableHistory()
{
    const double now = clock_.now();
    // An entry dated after now means the wall clock was set back; it cannot be
    // placed in the window any more.
    std::erase_if(disableTimestamps_, [now](double t) { return now - t > disableHistorySeconds || t > now; });
}

// The unstable warning holds while three disables fall within the last minute; when
// the history drains below that without a new disable, the taps are stable again.
void TriggerMonitor::scheduleStabilityCheck()
{
    // At most one check is pending: a new disable replaces the old timer, since it changes which
    // entry has to expire.
    scheduler_.cancel(stabilityTimer_);
    stabilityTimer_ = 0;
    if (!reportedUnstable_)
        return;
    const std::size_t n = disableTimestamps_.size();
    double delay = disableHistorySeconds;
    if (n >= std::size_t(unstableDisableCount)) {
        // The warning ends when the third newest entry expires. With disables at 10, 20, 30 and 40
        // s, that is the one at 20: it leaves the window at 80, so a check set at 40 waits 40 s,
        // and two entries remain.
        const double oldestThatCounts = disableTimestamps_[n - std::size_t(unstableDisableCount)];
        delay = oldestThatCounts + disableHistorySeconds - clock_.now();
    }
    // Just past the moment the entry leaves the window (entries exactly 60 s old stay).
    delay = std::clamp(delay, 0.0, disableHistorySeconds) + 0.001;
    const std::weak_ptr<char> alive = alive_;
    stabilityTimer_ = scheduler_.schedule(delay, [this, alive] {
        if (alive.expired())
            return;
        // Cleared before the check, which may schedule the next timer; clearing afterwards would
        // lose that timer's token.
        stabilityTimer_ = 0;
        checkStability();
    });
}

void TriggerMonitor::checkStability()
{
    pruneDisableHistory();
    if (int(disableTimestamps_.size()) >= unstableDisableCount) {
        scheduleStabilityCheck();
        return;
    }
    if (!reportedUnstable_)
        return;
    reportedUnstable_ = false;
    report([](TriggerMonitorDelegate& d) { d.eventTapBecameUnstable(false); });
    reports_.drain();
}

// A refused tap comes back when the back-off ends, rather than leaving the trigger
// button to leak to the application under the pointer until the next install.
void TriggerMonitor::scheduleBackoffEnd()
{
    // One timer serves both taps: a second tap refused during the back-off joins the wait already
    // running.
    if (backoffTimer_ != 0)
        return;
    double delay = backoffSeconds;
    // A tap refused partway through waits only for the remainder. The upper bound keeps the wait
    // from exceeding one back-off if the clock has been set back.
    if (backoffUntil_)
        delay = std::clamp(*backoffUntil_ - clock_.now(), 0.0, backoffSeconds);
    const std::weak_ptr<char> alive = alive_;
    backoffTimer_ = scheduler_.schedule(delay, [this, alive] {
        if (alive.expired())
            return;
        backoffTimer_ = 0;
        endBackoff();
    });
}

void TriggerMonitor::endBackoff()
{
    for (TapKind kind : {TapKind::button, TapKind::overlay}) {
        bool& refused = refusedTap_[static_cast<int>(kind)];
        if (!refused)
            continue;
        refused = false;
        InputTap* tap = kind == TapKind::button ? buttonTap_.get() : overlayTap_.get();
        // A tap that is gone or already enabled loses its refused mark and is otherwise left
        // alone.
        if (!tap || tap->isEnabled())
            continue;
        Log::trigger().info(QStringLiteral("%1 event tap re-armed after the back-off")
                                .arg(kind == TapKind::button ? QStringLiteral("button") : QStringLiteral("overlay")));
        enableTap(kind);
    }
}

void TriggerMonitor::enableTap(TapKind kind)
{
    InputTap* tap = kind == TapKind::button ? buttonTap_.get() : overlayTap_.get();
    if (!tap)
        return;
    tap->enable();
    // Clearing the mark here keeps endBackoff from handling a tap that was enabled earlier by
    // another route.
    refusedTap_[static_cast<int>(kind)] = false;
    if (kind == TapKind::overlay)
        isOverlayTapEnabled_ = true;
}

void TriggerMonitor::cancelTimers()
{
    scheduler_.cancel(backoffTimer_);
    scheduler_.cancel(stabilityTimer_);
    // Zero means that no timer is pending. A stale token would make scheduleBackoffEnd believe one
    // was still running and set none.
    backoffTimer_ = stabilityTimer_ = 0;
}

// Queues a delegate call instead of making it inside the input callback. The call runs after its
// caller has returned, so it must capture its values by copy. The raw this is valid when it runs,
// as reports_ belongs to this object and drops its queue with it, and the locked pointer keeps the
// delegate alive during the call.
void TriggerMonitor::report(std::function<void(TriggerMonitorDelegate&)> call)
{
    reports_.post([this, call = std::move(call)] {
        // Looked up when the report runs: a delegate gone by then gets nothing.
        if (std::shared_ptr<TriggerMonitorDelegate> delegate = delegate_.lock())
            call(*delegate);
    });
}

} // namespace ambrellis
