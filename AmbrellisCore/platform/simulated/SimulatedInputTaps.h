#pragma once

#include "platform/InputTaps.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ambrellis {

// Global input for tests. Events posted here run through the enabled taps in the
// order the system uses (HID-level taps before session-level ones, the newest tap
// first at each level); a tap that swallows an event ends its journey, and what
// every tap passed reaches "the application" (kept in delivered()).
class SimulatedInputTaps final : public InputTaps {
public:
    enum class DisableReason { timeout, userInput };

    struct TapInfo {
        quint64 id = 0;
        InputTapLocation location = InputTapLocation::hid;
        InputEventMask mask = 0;
        bool isEnabled = false;
        // What the tap claimed (claimButton, claimKeyboard).
        std::optional<int> claimedButton;
        std::optional<Rect> keyboardClaim;
    };

    SimulatedInputTaps();
    ~SimulatedInputTaps() override;

    std::unique_ptr<InputTap> createTap(InputTapLocation location, InputEventMask mask, Callback callback) override;
    quint64 currentModifierFlags() const override;
    Point pointerLocation() const override;
    // Posted button presses and releases keep it up to date as well.
    quint32 pressedMouseButtons() const override;
    // Reads the set location; pointerSamplers() counts the live samplers.
    std::unique_ptr<PointerSampling> samplePointer() const override;
    int pointerSamplers() const;

    // Refuses new taps at one level (both levels: no permission to monitor input).
    void setLocationAvailable(InputTapLocation location, bool available);
    // Refuses new taps for any of these event kinds, at every level.
    void setRefusedMask(InputEventMask mask);
    // Refuses button claims of taps at the HID level (another client holds the button).
    void setButtonClaimsRefused(bool refused);
    void setModifierFlags(quint64 flags);
    void setPointerLocation(Point location);
    void setPressedMouseButtons(quint32 buttons);

    // Stamps the event with the pointer location and posts it; a flags-changed event
    // also becomes the current modifier state. Answers whether it reached the
    // application.
    bool post(InputEvent event);
    const std::vector<InputEvent>& delivered() const;
    void clearDelivered();
    // Called with every event that reached the application (for example to let a
    // global hot key see the keys no tap swallowed).
    void setDeliveryObserver(std::function<void(const InputEvent&)> observer);

    // The live taps in the order events visit them.
    std::vector<TapInfo> taps() const;
    // The first live tap whose mask holds the event kind.
    std::optional<TapInfo> tapFor(InputEventType type) const;
    // The system disables the tap and tells its callback why.
    void disableBySystem(quint64 tapID, DisableReason reason);
    // Taps created since the start, including removed ones.
    int createdCount() const;

private:
    struct State;
    class Tap;
    std::shared_ptr<State> state_;
};

} // namespace ambrellis
