/*
 * Turns X button and key events into the input events, HID values and pointer readings that
 * callers ask for. Everything works through one shared X11Input, which calls the handlers that a
 * tap or a HID session registers in its constructor and removes in its destructor. A tap watches
 * clicks through raw events, and takes a button or the keyboard for itself only once claimButton()
 * or claimKeyboard() has got a grab from the server. Whether the button grab is held decides which
 * path reports a claimed button, so a click is not told twice. HID sessions and pointer sampling
 * listen without grabbing.
 */
#include "platform/linux/x11/X11InputTaps.h"

#include "common/Log.h"
#include "platform/linux/x11/KeyCodeTable.h"
#include "platform/linux/x11/X11Input.h"

#include <QElapsedTimer>
#include <QTimer>

#include <set>

namespace ambrellis {

namespace {

// One try every 10 ms for 1000 ms makes about 100 tries before a refused keyboard grab is given
// up.
constexpr int kGrabRetryIntervalMs = 10;
constexpr qint64 kGrabRetryMs = 1000;

// Raw events feed rawButton(), the button grab feeds grabbedButton() and the keyboard grab feeds
// key(); each builds an InputEvent and passes it to deliver(). Only grabbedButton() uses the
// decision that comes back, because only there does the server wait for an answer.
class X11InputTap final : public InputTap {
public:
    X11InputTap(std::shared_ptr<X11Input> input, InputTapLocation location, InputEventMask mask,
                InputTaps::Callback callback)
        : input_(std::move(input)), location_(location), mask_(mask), callback_(std::move(callback))
    {
        // The three handlers capture this, so the destructor has to remove their tokens before the
        // members go.
        raw_ = input_->addRawButtonHandler([this](std::uint32_t b, bool pressed, std::uint16_t, xcb_timestamp_t time) {
            rawButton(b, pressed, time);
        });
        buttons_ = input_->addButtonHandler(
            [this](const xcb_button_press_event_t& e, bool pressed) { grabbedButton(e, pressed); });
        keys_ = input_->addKeyHandler(
            [this](const xcb_key_press_event_t& e, bool pressed, bool repeat) { return key(e, pressed, repeat); });
        grabRetry_.setInterval(kGrabRetryIntervalMs);
        // Each tick goes through claimKeyboard() again with the stored region, so a late grab sets
        // the same state as an immediate one.
        grabRetry_.callOnTimeout([this] {
            if (!clickRegion_ || keyboardGrabbed_)
                grabRetry_.stop();
            else
                claimKeyboard(clickRegion_);
        });
    }

    ~X11InputTap() override
    {
        // The connection is shared and may outlive the tap, so the server would keep the grabs if
        // they were not undone here.
        releaseButton();
        releaseKeyboard();
        input_->remove(raw_);
        input_->remove(buttons_);
        input_->remove(keys_);
        input_->x().flush();
    }

    void enable() override { enabled_ = true; }
    // Only delivery stops; the grabs stay. While disabled, a press of a grabbed button is replayed
    // to its window, but keys under a keyboard grab are still consumed.
    void disable() override { enabled_ = false; }
    bool isEnabled() const override { return enabled_; }

    bool claimButton(std::optional<int> number) override
    {
        // A number without an X button becomes no claim, so an earlier claim is still let go
        // below.
        std::optional<std::uint8_t> button = number ? X11Input::xButton(*number) : std::nullopt;
        if (number && !button)
            Log::trigger().error(QStringLiteral("mouse button %1 has no X button; it is not claimed").arg(*number));
        // Repeating a claim asks the server nothing and answers from the stored state. A refused
        // button is therefore not tried again until a different claim, or none, has come in
        // between.
        if (button == claimedButton_)
            return location_ == InputTapLocation::session || !button || isGrabbed_;
        releaseButton();
        claimedButton_ = button;
        // At the session location the button is only noted: rawButton() then reports it, and it
        // still reaches its window.
        if (!button || location_ == InputTapLocation::session)
            return true;
        xcb_connection_t* c = input_->x().xcb();
        // The synchronous pointer mode freezes the pointer at the press until xcb_allow_events,
        // which gives grabbedButton() its chance to decide. XCB_MOD_MASK_ANY makes the grab hold
        // whatever modifiers or locks are on. The request is checked because the server refuses a
        // button that another client has grabbed the same way.
        const xcb_void_cookie_t cookie = xcb_grab_button_checked(
            c, 0, input_->x().root(), XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE, XCB_GRAB_MODE_SYNC,
            XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, *button, XCB_MOD_MASK_ANY);
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            Log::trigger().error(QStringLiteral("another client holds X button %1 on the root window (error %2); "
                                                "the button is observed, not kept")
                                     .arg(*button)
                                     .arg(error->error_code));
            free(error);
            // claimedButton_ stays set while isGrabbed_ is false, which is the state in which
            // rawButton() reports the button.
            return false;
        }
        isGrabbed_ = true;
        return true;
    }

    // The region is also the claim: an empty optional gives the keyboard back, a set one asks for
    // it. It is stored before the grab is tried because the retry timer reads it to see whether
    // the claim still stands. It is compared with pointer locations, so it must be in the same
    // bottom-left screen points.
    void claimKeyboard(std::optional<Rect> clickRegion) override
    {
        clickRegion_ = clickRegion;
        if (!clickRegion) {
            releaseKeyboard();
            return;
        }
        // With the keyboard already held, a new region only changes the click test in rawButton().
        if (keyboardGrabbed_)
            return;
        xcb_connection_t* c = input_->x().xcb();
        // The focused window keeps the focus; its keys come here until released.
        auto reply = xreply(xcb_grab_keyboard_reply(
            c, xcb_grab_keyboard(c, 0, input_->x().root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr));
        if (!reply || reply->status != XCB_GRAB_STATUS_SUCCESS) {
            // -1 marks a missing reply, apart from the server's own status values.
            retryKeyboardGrab(reply ? int(reply->status) : -1);
            return;
        }
        keyboardGrabbed_ = true;
        input_->setKeyboardHeldByTap(true);
        // An active timer means earlier tries were refused, so this success ends a series.
        if (grabRetry_.isActive()) {
            grabRetry_.stop();
            Log::trigger().info(
                QStringLiteral("the keyboard was grabbed again after %1 ms").arg(grabRetryClock_.elapsed()));
        }
    }

private:
    bool wants(InputEventType type) const { return enabled_ && (mask_ & inputEventMask(type)); }

    // A menu that just closed may hold the keyboard a moment longer (on Qt's own
    // connection): ask again briefly, then say that keys reach the focused window.
    void retryKeyboardGrab(int status)
    {
        // The running timer marks a series: the first refusal starts clock and timer, later ones
        // only check the clock. A refusal at 990 ms waits for the next tick, one at 1000 ms ends
        // the series with the error. clickRegion_ stays set, and the next claimKeyboard() with a
        // region starts a new series.
        if (!grabRetry_.isActive()) {
            grabRetryClock_.start();
            grabRetry_.start();
            Log::trigger().debug(QStringLiteral("the keyboard is held elsewhere (status %1); asking again").arg(status));
            return;
        }
        if (grabRetryClock_.elapsed() < kGrabRetryMs)
            return;
        grabRetry_.stop();
        Log::trigger().error(QStringLiteral("the keyboard could not be grabbed (status %1) for %2 ms; keys reach the "
                                            "focused window")
                                 .arg(status)
                                 .arg(kGrabRetryMs));
    }

    void releaseButton()
    {
        if (isGrabbed_ && claimedButton_) {
            xcb_connection_t* c = input_->x().xcb();
            xcb_ungrab_button(c, *claimedButton_, input_->x().root(), XCB_MOD_MASK_ANY);
            // A press the grab froze before it went and that we have not handled yet
            // would hold the pointer frozen for good: it goes on to its window.
            xcb_allow_events(c, XCB_ALLOW_REPLAY_POINTER, XCB_CURRENT_TIME);
            // The focus itself is not wanted. The server handles a connection's requests in order,
            // so this reply shows that the ungrab and the replay are done.
            free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        }
        isGrabbed_ = false;
        claimedButton_.reset();
    }

    void releaseKeyboard()
    {
        // This comes before the check because a claim can be dropped while its grab is still being
        // retried and nothing is held yet.
        grabRetry_.stop();
        if (!keyboardGrabbed_)
            return;
        xcb_connection_t* c = input_->x().xcb();
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        // Waited for: the menu about to track grabs the keyboard on a connection of its own.
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        keyboardGrabbed_ = false;
        input_->setKeyboardHeldByTap(false);
    }

    InputTapDecision deliver(const InputEvent& event) { return callback_(event); }

    void grabbedButton(const xcb_button_press_event_t& e, bool pressed)
    {
        if (!isGrabbed_ || !claimedButton_ || e.detail != *claimedButton_)
            return;
        const InputEventType type = pressed ? InputEventType::otherMouseDown : InputEventType::otherMouseUp;
        // A press has to be answered even when the tap is disabled or its mask leaves the type
        // out; starting from pass replays it then.
        InputTapDecision decision = InputTapDecision::pass;
        if (wants(type)) {
            // The detail equals claimedButton_, which came from xButton(), so it has a button
            // number.
            InputEvent event = InputEvent::mouseButton(type, *X11Input::buttonNumber(e.detail));
            event.flags = X11Input::modifierFlags(e.state);
            event.location = input_->toScreenPoints(e.root_x, e.root_y);
            event.timestamp = X11Input::timestamp(e.time);
            // On a press the pointer stands frozen until the callback returns, so the callback
            // must not take long.
            decision = deliver(event);
        }
        // The grab froze the pointer at the press: a kept press goes on to us alone, a
        // passed one is replayed to the window under the pointer.
        if (pressed) {
            // A replay ends the grab for this click, so the release goes to the window as well.
            // After a swallowed press the grab lasts until the release, which then arrives here.
            xcb_allow_events(input_->x().xcb(),
                             decision == InputTapDecision::swallow ? XCB_ALLOW_ASYNC_POINTER : XCB_ALLOW_REPLAY_POINTER,
                             e.time);
            // Left in the output buffer, the answer would not reach the server and the pointer
            // would stay frozen.
            input_->x().flush();
        }
    }

    void rawButton(std::uint32_t b, bool pressed, xcb_timestamp_t time)
    {
        if (X11Input::isWheel(b)) {
            // Only while the overlay holds the keyboard: the wheel scrolls it.
            if (!pressed || !keyboardGrabbed_ || !wants(InputEventType::scrollWheel))
                return;
            InputEvent event;
            event.type = InputEventType::scrollWheel;
            // X sends one button press per wheel step: 4 gives +1 and 5 gives -1 on axis 1, 6
            // gives +1 and 7 gives -1 on axis 2. The releases were dropped above, or each step
            // would count twice.
            if (b == 4 || b == 5)
                event.lineDeltaAxis1 = b == 4 ? 1 : -1;
            else
                event.lineDeltaAxis2 = b == 6 ? 1 : -1;
            event.location = input_->queryPointer().location;
            event.timestamp = X11Input::timestamp(time);
            deliver(event);
            return;
        }
        if (b == 1 || b == 3) {
            const bool primary = b == 1;
            const InputEventType type = primary
                                            ? (pressed ? InputEventType::leftMouseDown : InputEventType::leftMouseUp)
                                            : (pressed ? InputEventType::rightMouseDown : InputEventType::rightMouseUp);
            if (!wants(type))
                return;
            // The raw handler gets no position or modifiers, so the server is asked for them, and
            // only after wants() to spare unwanted events the round trip. The answer is the state
            // now, which may be slightly later than the click.
            const X11Input::Pointer pointer = input_->queryPointer();
            // The panel's own window reports presses inside it, so each acts once.
            if (primary && pressed && clickRegion_ && clickRegion_->contains(pointer.location))
                return;
            InputEvent event = InputEvent::mouseButton(type, primary ? 0 : 1);
            event.flags = X11Input::modifierFlags(pointer.state);
            event.location = pointer.location;
            event.timestamp = X11Input::timestamp(time);
            deliver(event);
            return;
        }
        // A claimed button the tap cannot keep is still seen.
        if (claimedButton_ && b == *claimedButton_ && !isGrabbed_) {
            // Raw events arrive during a grab too, so without the isGrabbed_ test grabbedButton()
            // and this branch would both report the click. The decision is ignored here, as a raw
            // event cannot be held back.
            const InputEventType type = pressed ? InputEventType::otherMouseDown : InputEventType::otherMouseUp;
            if (!wants(type))
                return;
            const X11Input::Pointer pointer = input_->queryPointer();
            InputEvent event = InputEvent::mouseButton(type, *X11Input::buttonNumber(b));
            event.flags = X11Input::modifierFlags(pointer.state);
            event.location = pointer.location;
            event.timestamp = X11Input::timestamp(time);
            deliver(event);
        }
    }

    bool key(const xcb_key_press_event_t& e, bool pressed, bool repeat)
    {
        // Without the grab the event is left to the next key handler; with it, every path below
        // answers true, so no later handler sees the key.
        if (!keyboardGrabbed_)
            return false;
        const std::optional<quint16> keyCode = KeyCodeTable::keyCodeForXKeycode(e.detail);
        if (!keyCode) {
            // insert() reports whether the keycode is new, so each unknown key is logged once per
            // tap.
            if (unknownKeys_.insert(e.detail).second)
                Log::trigger().info(QStringLiteral("X keycode %1 has no key code; ignored").arg(e.detail));
            return true;
        }
        const quint64 flags = X11Input::modifierFlags(e.state);
        if (const quint64 flag = X11Input::modifierFlagOfKey(*keyCode)) {
            if (repeat || !wants(InputEventType::flagsChanged))
                return true;
            // X gives the state before the event; the flags are the state after it.
            quint64 after = flags;
            // Pressing Shift with no flags set gives 0 | shift, and releasing it clears the bit
            // that the state still carries. Caps Lock toggles instead: a press turns the flag on
            // if it was off and off if it was on, and the release changes nothing.
            if (flag == EventFlag::capsLock)
                after = pressed ? (flags ^ flag) : flags;
            else
                after = pressed ? (flags | flag) : (flags & ~flag);
            InputEvent event = InputEvent::key(InputEventType::flagsChanged, *keyCode, after);
            event.location = input_->toScreenPoints(e.root_x, e.root_y);
            event.timestamp = X11Input::timestamp(e.time);
            deliver(event);
            return true;
        }
        const InputEventType type = pressed ? InputEventType::keyDown : InputEventType::keyUp;
        if (!wants(type))
            return true;
        // Only a press carries text; a release has an empty string.
        InputEvent event =
            InputEvent::key(type, *keyCode, flags, pressed ? input_->text(e.detail, e.state) : QString(), repeat);
        event.location = input_->toScreenPoints(e.root_x, e.root_y);
        event.timestamp = X11Input::timestamp(e.time);
        // Held by the grab, a passed key has no way on to the focused window.
        deliver(event);
        return true;
    }

    std::shared_ptr<X11Input> input_;
    InputTapLocation location_;
    InputEventMask mask_;
    InputTaps::Callback callback_;
    bool enabled_ = true;
    // An X button, not a designed number. It is also set when nothing is grabbed, so read it
    // together with isGrabbed_.
    std::optional<std::uint8_t> claimedButton_;
    bool isGrabbed_ = false;
    // Set while the keyboard is wanted, even if the grab is not held yet or was given up;
    // keyboardGrabbed_ tells whether it is held.
    std::optional<Rect> clickRegion_;
    bool keyboardGrabbed_ = false;
    QTimer grabRetry_;
    QElapsedTimer grabRetryClock_;
    std::set<std::uint32_t> unknownKeys_;
    X11Input::Token raw_ = 0;
    X11Input::Token buttons_ = 0;
    X11Input::Token keys_ = 0;
};

// Reports mouse buttons as HID values made from raw button events, for as long as the object
// lives. No device is opened, and wheel steps are left out because they have no button number.
class X11HidSession final : public HidSession {
public:
    X11HidSession(std::shared_ptr<X11Input> input, HidMatching matching, HidDevices::ValueCallback callback)
        : input_(std::move(input)), matching_(std::move(matching)), callback_(std::move(callback))
    {
        token_ = input_->addRawButtonHandler(
            [this](std::uint32_t b, bool pressed, std::uint16_t device, xcb_timestamp_t time) {
                const std::optional<int> number = X11Input::buttonNumber(b);
                if (!number)
                    return;
                HidValue value;
                value.usagePage = HidUsage::buttonPage;
                // Usages count from 1 and button numbers from 0: X button 1 is number 0 and usage
                // 1, X button 8 is number 3 and usage 4.
                value.usage = quint32(*number + 1);
                value.integerValue = pressed ? 1 : 0;
                value.timestamp = X11Input::timestamp(time);
                value.device.usagePage = HidUsage::genericDesktopPage;
                value.device.usage = HidUsage::mouse;
                if (const QString name = input_->deviceName(device); !name.isEmpty())
                    value.device.properties.insert(QStringLiteral("Product"), name);
                // Matching comes last because it is given the whole value, with the product name
                // when the server knows one.
                if (matching_.matches(value))
                    callback_(HidDevices::success, value);
            });
    }
    ~X11HidSession() override { input_->remove(token_); }

private:
    std::shared_ptr<X11Input> input_;
    HidMatching matching_;
    HidDevices::ValueCallback callback_;
    X11Input::Token token_ = 0;
};

} // namespace

X11InputTaps::X11InputTaps(std::shared_ptr<X11Input> input) : input_(std::move(input)) {}

std::unique_ptr<InputTap> X11InputTaps::createTap(InputTapLocation location, InputEventMask mask, Callback callback)
{
    // A tap calls its callback and its input without checking them, so neither may be missing.
    if (!input_ || !callback)
        return nullptr;
    return std::make_unique<X11InputTap>(input_, location, mask, std::move(callback));
}

quint64 X11InputTaps::currentModifierFlags() const
{
    return input_ ? X11Input::modifierFlags(input_->queryPointer().state) : 0;
}

Point X11InputTaps::pointerLocation() const { return input_ ? input_->queryPointer().location : Point{}; }

namespace {
// Its lifetime is the subscription: motion is followed from construction to destruction, one call
// for each, so the object is not copyable. Readings may come from the kept pointer and cost no
// round trip.
class X11PointerSampling final : public PointerSampling {
public:
    explicit X11PointerSampling(std::shared_ptr<X11Input> input) : input_(std::move(input))
    {
        input_->followPointerMotion(true);
    }
    ~X11PointerSampling() override { input_->followPointerMotion(false); }
    X11PointerSampling(const X11PointerSampling&) = delete;
    X11PointerSampling& operator=(const X11PointerSampling&) = delete;

    Point location() override { return input_->sampledPointer().location; }

private:
    std::shared_ptr<X11Input> input_;
};
} // namespace

std::unique_ptr<PointerSampling> X11InputTaps::samplePointer() const
{
    // With no X input the base class supplies the sampling.
    if (!input_)
        return InputTaps::samplePointer();
    return std::make_unique<X11PointerSampling>(input_);
}

// Bit n stands for designed button n, so X buttons 2 and 3 swap places: primary and middle held
// together give 1 + 4 = 5. The server's state covers the first three, and X11Input's own record
// adds the extra ones, X button 8 becoming bit 3.
quint32 X11InputTaps::pressedMouseButtons() const
{
    if (!input_)
        return 0;
    const std::uint16_t state = input_->queryPointer().state;
    quint32 buttons = 0;
    if (state & XCB_BUTTON_MASK_1)
        buttons |= 1u << 0;
    if (state & XCB_BUTTON_MASK_3)
        buttons |= 1u << 1;
    if (state & XCB_BUTTON_MASK_2)
        buttons |= 1u << 2;
    for (std::uint32_t b : input_->heldExtraButtons()) {
        const std::optional<int> number = X11Input::buttonNumber(b);
        // Shifting a 32-bit value by 32 or more is undefined, so higher button numbers are left
        // out.
        if (number && *number < 32)
            buttons |= 1u << *number;
    }
    return buttons;
}

X11HidDevices::X11HidDevices(std::shared_ptr<X11Input> input) : input_(std::move(input)) {}

HidDevices::OpenResult X11HidDevices::open(const HidMatching& matching, ValueCallback callback)
{
    // Raw events are the session's only source, so without them opening reports unavailable
    // instead of returning a session that stays silent.
    if (!input_ || !input_->hasRawEvents() || !callback)
        return {nullptr, unavailable};
    return {std::make_unique<X11HidSession>(input_, matching, std::move(callback)), success};
}

} // namespace ambrellis
