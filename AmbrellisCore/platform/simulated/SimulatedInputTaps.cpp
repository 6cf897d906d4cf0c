/*
 * Simulates the system's input taps: createTap() records an entry in a shared State and returns a
 * Tap handle that edits or removes that entry by id. post() updates the pointer, modifier and
 * button state, then walks the entries until a callback swallows the event or it is delivered. Tap
 * handles hold the State weakly, so they turn inert once it is gone, while pointer samplers keep
 * it alive. Callbacks may create or destroy taps during a walk, so entries are looked up again by
 * id instead of being held across calls.
 */
#include "platform/simulated/SimulatedInputTaps.h"

#include <algorithm>

namespace ambrellis {

struct SimulatedInputTaps::State {
    struct Entry {
        quint64 id;
        quint64 order; // creation sequence; newer taps sit at the head
        InputTapLocation location;
        InputEventMask mask;
        bool enabled;
        // Shared, so the copies made by ordered() stay cheap and a callback can outlive its entry
        // while it runs.
        std::shared_ptr<Callback> callback;
        std::optional<int> claimedButton;
        std::optional<Rect> keyboardClaim;
    };

    std::vector<Entry> entries;
    quint64 nextID = 1;
    bool hidAvailable = true;
    bool sessionAvailable = true;
    // Zero refuses nothing; otherwise a single bit in common with a new tap's mask is enough to
    // refuse it.
    InputEventMask refusedMask = 0;
    bool buttonClaimsRefused = false;
    quint64 modifierFlags = 0;
    Point pointer;
    int samplers = 0;
    // Bit n stands for button n, for buttons 0 to 31.
    quint32 pressedButtons = 0;
    std::vector<InputEvent> delivered;
    int created = 0;
    std::function<void(const InputEvent&)> deliveryObserver;

    // The pointer goes into the vector, so it is valid only until an entry is added or removed.
    // Look the id up again after running a callback.
    Entry* find(quint64 id)
    {
        auto it = std::find_if(entries.begin(), entries.end(), [id](const Entry& e) { return e.id == id; });
        return it == entries.end() ? nullptr : &*it;
    }

    // Visiting order: HID level first, newest first within a level.
    std::vector<Entry> ordered() const
    {
        std::vector<Entry> copy = entries;
        // With HID taps 1 and 2 and session tap 3 created in that order, the result is 2, 1, 3.
        std::stable_sort(copy.begin(), copy.end(), [](const Entry& a, const Entry& b) {
            if (a.location != b.location)
                return a.location == InputTapLocation::hid;
            return a.order > b.order;
        });
        return copy;
    }
};

// Destroying the handle removes its entry, so the owner must keep it for as long as the tap should
// see events. Each method looks the entry up again and does nothing, or answers false, when it is
// gone.
class SimulatedInputTaps::Tap final : public InputTap {
public:
    Tap(std::weak_ptr<State> state, quint64 id) : state_(std::move(state)), id_(id) {}
    ~Tap() override
    {
        if (auto s = state_.lock())
            std::erase_if(s->entries, [this](const State::Entry& e) { return e.id == id_; });
    }

    void enable() override { set(true); }
    void disable() override { set(false); }
    bool isEnabled() const override
    {
        auto s = state_.lock();
        auto* e = s ? s->find(id_) : nullptr;
        return e && e->enabled;
    }

    bool claimButton(std::optional<int> number) override
    {
        auto s = state_.lock();
        auto* e = s ? s->find(id_) : nullptr;
        if (!e)
            return false;
        // Only a claim for an actual button can be refused; passing no number releases the claim
        // and succeeds even while claims are refused.
        if (number && s->buttonClaimsRefused && e->location == InputTapLocation::hid) {
            // A refused claim also drops the one held before, so the tap ends up with no button.
            e->claimedButton.reset();
            return false;
        }
        e->claimedButton = number;
        return true;
    }

    void claimKeyboard(std::optional<Rect> clickRegion) override
    {
        if (auto s = state_.lock())
            if (auto* e = s->find(id_))
                e->keyboardClaim = clickRegion;
    }

private:
    void set(bool enabled)
    {
        if (auto s = state_.lock())
            if (auto* e = s->find(id_))
                e->enabled = enabled;
    }

    std::weak_ptr<State> state_;
    quint64 id_;
};

SimulatedInputTaps::SimulatedInputTaps() : state_(std::make_shared<State>()) {}
SimulatedInputTaps::~SimulatedInputTaps() = default;

std::unique_ptr<InputTap> SimulatedInputTaps::createTap(InputTapLocation location, InputEventMask mask,
                                                        Callback callback)
{
    const bool available = location == InputTapLocation::hid ? state_->hidAvailable : state_->sessionAvailable;
    if (!available || !callback || (mask & state_->refusedMask))
        return nullptr;
    const quint64 id = state_->nextID++;
    // New taps start enabled. The id doubles as the creation order, since both only grow.
    state_->entries.push_back(
        {id, id, location, mask, true, std::make_shared<Callback>(std::move(callback)), std::nullopt, std::nullopt});
    ++state_->created;
    return std::make_unique<Tap>(state_, id);
}

quint64 SimulatedInputTaps::currentModifierFlags() const { return state_->modifierFlags; }
Point SimulatedInputTaps::pointerLocation() const { return state_->pointer; }

std::unique_ptr<PointerSampling> SimulatedInputTaps::samplePointer() const
{
    // Its lifetime is what pointerSamplers() counts, so copying is deleted to keep one increment
    // matched by one decrement. The strong reference lets a sampler outlive the object that made
    // it.
    class Sampler final : public PointerSampling {
    public:
        explicit Sampler(std::shared_ptr<State> state) : state_(std::move(state)) { ++state_->samplers; }
        ~Sampler() override { --state_->samplers; }
        Sampler(const Sampler&) = delete;
        Sampler& operator=(const Sampler&) = delete;
        Point location() override { return state_->pointer; }

    private:
        std::shared_ptr<State> state_;
    };
    return std::make_unique<Sampler>(state_);
}

int SimulatedInputTaps::pointerSamplers() const { return state_->samplers; }

void SimulatedInputTaps::setLocationAvailable(InputTapLocation location, bool available)
{
    (location == InputTapLocation::hid ? state_->hidAvailable : state_->sessionAvailable) = available;
}

void SimulatedInputTaps::setRefusedMask(InputEventMask mask) { state_->refusedMask = mask; }
void SimulatedInputTaps::setButtonClaimsRefused(bool refused) { state_->buttonClaimsRefused = refused; }

void SimulatedInputTaps::setModifierFlags(quint64 flags) { state_->modifierFlags = flags; }
void SimulatedInputTaps::setPointerLocation(Point location) { state_->pointer = location; }
void SimulatedInputTaps::setPressedMouseButtons(quint32 buttons) { state_->pressedButtons = buttons; }
quint32 SimulatedInputTaps::pressedMouseButtons() const { return state_->pressedButtons; }

bool SimulatedInputTaps::post(InputEvent event)
{
    auto state = state_; // a callback may destroy taps; keep the state alive
    // Replaces whatever location the caller put in the event.
    event.location = state->pointer;
    // Taken over before any tap runs, so callbacks read the new flags, and they stay in force even
    // if the event is swallowed.
    if (event.type == InputEventType::flagsChanged)
        state->modifierFlags = event.flags;
    // The button state already reflects a press or release when taps see it.
    if (event.buttonNumber >= 0 && event.buttonNumber < 32) {
        // The range check keeps the shift within 32 bits; button 2 gives the bit 4.
        const quint32 button = quint32(1) << event.buttonNumber;
        switch (event.type) {
        case InputEventType::leftMouseDown:
        case InputEventType::rightMouseDown:
        case InputEventType::otherMouseDown: state->pressedButtons |= button; break;
        case InputEventType::leftMouseUp:
        case InputEventType::rightMouseUp:
        case InputEventType::otherMouseUp: state->pressedButtons &= ~button; break;
        default: break;
        }
    }
    const InputEventMask bit = inputEventMask(event.type);
    // The walk follows a snapshot, so a tap created by a callback does not see the event being
    // posted.
    for (const State::Entry& entry : state->ordered()) {
        // Only taps still present and enabled when the event reaches them see it.
        const State::Entry* live = state->find(entry.id);
        if (!live || !live->enabled || !(live->mask & bit))
            continue;
        // This reference keeps the callback alive if it destroys its own tap while running.
        const std::shared_ptr<Callback> callback = live->callback;
        if ((*callback)(event) == InputTapDecision::swallow)
            return false;
    }
    // Stored before the observer runs, so the observer already finds the event in delivered().
    state->delivered.push_back(event);
    if (state->deliveryObserver) {
        // The observer is copied because it may replace itself during the call.
        const auto observer = state->deliveryObserver;
        observer(event);
    }
    return true;
}

const std::vector<InputEvent>& SimulatedInputTaps::delivered() const { return state_->delivered; }
void SimulatedInputTaps::clearDelivered() { state_->delivered.clear(); }

void SimulatedInputTaps::setDeliveryObserver(std::function<void(const InputEvent&)> observer)
{
    state_->deliveryObserver = std::move(observer);
}

std::vector<SimulatedInputTaps::TapInfo> SimulatedInputTaps::taps() const
{
    std::vector<TapInfo> out;
    // Disabled taps are listed too, with isEnabled false.
    for (const State::Entry& e : state_->ordered())
        out.push_back({e.id, e.location, e.mask, e.enabled, e.claimedButton, e.keyboardClaim});
    return out;
}

std::optional<SimulatedInputTaps::TapInfo> SimulatedInputTaps::tapFor(InputEventType type) const
{
    // Goes by visiting order and mask alone, so the tap found may be disabled.
    for (const TapInfo& t : taps())
        if (t.mask & inputEventMask(type))
            return t;
    return std::nullopt;
}

void SimulatedInputTaps::disableBySystem(quint64 tapID, DisableReason reason)
{
    auto state = state_;
    State::Entry* entry = state->find(tapID);
    if (!entry)
        return;
    // Disabled before the notice goes out, so a callback that enables its tap again in response
    // leaves it enabled. The notice is sent whatever the tap's mask holds.
    entry->enabled = false;
    InputEvent notice;
    notice.type = reason == DisableReason::timeout ? InputEventType::tapDisabledByTimeout
                                                   : InputEventType::tapDisabledByUserInput;
    notice.location = state->pointer;
    // Copied out of the entry first, since the callback may destroy the tap and leave the entry
    // pointer dangling.
    const std::shared_ptr<Callback> callback = entry->callback;
    (*callback)(notice);
}

int SimulatedInputTaps::createdCount() const { return state_->created; }

} // namespace ambrellis
