#pragma once

#include "platform/HidDevices.h"
#include "platform/InputTaps.h"

#include <memory>

namespace ambrellis {

class X11Input;

// Taps over the X server. X delivers an event to one client unless it was grabbed
// beforehand, so a tap keeps only what it claims: the claimed button through a
// passive grab on the root window with any modifiers (a press the callback passes is
// replayed to the window under the pointer), the keyboard through an active grab
// while claimed. Everything else is observed through the raw events and reaches its
// window as well. A tap at the HID level grabs; one at the session level observes.
class X11InputTaps final : public InputTaps {
public:
    explicit X11InputTaps(std::shared_ptr<X11Input> input);

    std::unique_ptr<InputTap> createTap(InputTapLocation location, InputEventMask mask, Callback callback) override;
    quint64 currentModifierFlags() const override;
    Point pointerLocation() const override;
    quint32 pressedMouseButtons() const override;
    // Follows the pointer's raw motion while it lives: a read with no motion since
    // the one before makes no round trip.
    std::unique_ptr<PointerSampling> samplePointer() const override;

private:
    std::shared_ptr<X11Input> input_;
};

// The raw button monitor over XInput's raw events: every pointing device's buttons
// as button-page values (usage = button number + 1), the wheel left out.
class X11HidDevices final : public HidDevices {
public:
    // Opening fails with this when the server has no XInput 2.2.
    static constexpr int unavailable = -536870201;

    explicit X11HidDevices(std::shared_ptr<X11Input> input);
    OpenResult open(const HidMatching& matching, ValueCallback callback) override;

private:
    std::shared_ptr<X11Input> input_;
};

} // namespace ambrellis
