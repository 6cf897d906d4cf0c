#pragma once

#include "common/Geometry.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

namespace ambrellis {

// Kinds of global input events, numbered as the event masks number them; the
// Linux input layer translates its own events at its edge.
enum class InputEventType : quint32 {
    null = 0,
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    scrollWheel = 22,
    otherMouseDown = 25,
    otherMouseUp = 26,
    // Notices sent to a tap's callback when the system has disabled that tap.
    tapDisabledByTimeout = 0xFFFFFFFE,
    tapDisabledByUserInput = 0xFFFFFFFF,
};

// A set of event kinds, one bit per kind number (kinds numbered 64 and up have none).
using InputEventMask = quint64;

constexpr InputEventMask inputEventMask(InputEventType type)
{
    const auto n = static_cast<quint32>(type);
    return n < 64 ? (InputEventMask(1) << n) : 0;
}

constexpr InputEventMask inputEventMask(std::initializer_list<InputEventType> types)
{
    InputEventMask mask = 0;
    for (InputEventType t : types)
        mask |= inputEventMask(t);
    return mask;
}

// Modifier bits of an event's flags and of the current modifier state.
namespace EventFlag {
inline constexpr quint64 capsLock = 0x10000;
inline constexpr quint64 shift = 0x20000;
inline constexpr quint64 control = 0x40000;
inline constexpr quint64 option = 0x80000;
inline constexpr quint64 command = 0x100000;
} // namespace EventFlag

// One global input event, as a tap sees it.
struct InputEvent {
    InputEventType type = InputEventType::null;
    // Mouse button events: 0 primary, 1 secondary, 2 middle, 3 and up the rest.
    int buttonNumber = 0;
    // Key events: the virtual key code (49 Space, 53 Escape, ...).
    quint16 keyCode = 0;
    bool isAutorepeat = false;
    quint64 flags = 0;
    // Key down: the text the key produced, in UTF-16 (empty when none).
    QString characters;
    // Scroll wheel: vertical (axis 1) and horizontal (axis 2) deltas, in points and lines.
    double pointDeltaAxis1 = 0;
    double lineDeltaAxis1 = 0;
    double pointDeltaAxis2 = 0;
    double lineDeltaAxis2 = 0;
    // Where the pointer was, in screen points with the origin at the bottom left of
    // the main display.
    Point location;
    // When the event happened, in nanoseconds of its source's own clock (the X
    // server's event time); 0 when the source gives none.
    quint64 timestamp = 0;

    static InputEvent mouseButton(InputEventType type, int button)
    {
        InputEvent e;
        e.type = type;
        e.buttonNumber = button;
        return e;
    }
    static InputEvent key(InputEventType type, quint16 keyCode, quint64 flags = 0, QString characters = {},
                          bool isAutorepeat = false)
    {
        InputEvent e;
        e.type = type;
        e.keyCode = keyCode;
        e.flags = flags;
        e.characters = std::move(characters);
        e.isAutorepeat = isAutorepeat;
        return e;
    }
};

// Where a tap sits: at the head of the hardware (HID) stream, before any session
// sees the event, or at the head of the login session's stream.
enum class InputTapLocation { hid, session };

enum class InputTapDecision { pass, swallow };

// One installed tap, scheduled on the main loop while it lives. Destroying it
// removes it. The system may disable it at any time (a slow callback, or user
// input it must see); the callback then receives a tapDisabled notice.
class InputTap {
public:
    virtual ~InputTap() = default;
    virtual void enable() = 0;
    virtual void disable() = 0;
    virtual bool isEnabled() const = 0;

    // Desktops that keep from applications only what was claimed before it happened
    // (X11) take claims; the others keep what the callback swallows and ignore them.
    // The mouse button whose presses and releases the tap keeps (absent: none). False
    // when the desktop refuses it; the tap then only observes that button.
    virtual bool claimButton(std::optional<int> number)
    {
        (void)number;
        return true;
    }
    // While claimed, keys come to the tap alone (absent: released). Primary presses
    // inside `clickRegion` go to the window there, which reports them itself.
    virtual void claimKeyboard(std::optional<Rect> clickRegion) { (void)clickRegion; }
};

// Reads of the pointer many times a second, for as long as it lives (the overlay's
// hover sampler). A read may answer the location read before while nothing says the
// pointer has moved since, so a sampler of a resting pointer costs the desktop next
// to nothing. Main thread only.
class PointerSampling {
public:
    virtual ~PointerSampling() = default;
    // The pointer, as pointerLocation() gives it.
    virtual Point location() = 0;
};

// Global input: taps that see (and may swallow) events before applications do,
// and the state of the pointer and the modifier keys. Main thread only.
class InputTaps {
public:
    // Decides synchronously whether the event goes on; the answer to a tapDisabled
    // notice is ignored.
    using Callback = std::function<InputTapDecision(const InputEvent&)>;

    virtual ~InputTaps() = default;

    // A tap for the events in `mask`, enabled, at the head of the location's stream;
    // null when the system refuses (typically no permission to monitor input).
    virtual std::unique_ptr<InputTap> createTap(InputTapLocation location, InputEventMask mask, Callback callback) = 0;

    // The modifier keys down right now, combined over every input source.
    virtual quint64 currentModifierFlags() const = 0;
    // The pointer, in screen points with the origin at the bottom left of the main display.
    virtual Point pointerLocation() const = 0;
    // The mouse buttons down right now: bit n is set while button n is down (0 primary,
    // 1 secondary, 2 middle, ...).
    virtual quint32 pressedMouseButtons() const = 0;
    // A sampler of the pointer; by default each read is a pointerLocation().
    virtual std::unique_ptr<PointerSampling> samplePointer() const;
};

// It reads through the taps, which must outlive it.
inline std::unique_ptr<PointerSampling> InputTaps::samplePointer() const
{
    class EachRead final : public PointerSampling {
    public:
        explicit EachRead(const InputTaps& taps) : taps_(taps) {}
        Point location() override { return taps_.pointerLocation(); }

    private:
        const InputTaps& taps_;
    };
    return std::make_unique<EachRead>(*this);
}

} // namespace ambrellis
