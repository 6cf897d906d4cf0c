/*
 * Delivers simulated key presses to the installed monitors, newest first, until one swallows the
 * press. Each installation adds an entry to a shared State and returns a Monitor whose destruction
 * removes that entry. Monitors refer to the State weakly, so they may outlive the object that made
 * them.
 */
#include "platform/simulated/SimulatedLocalKeyMonitors.h"

#include <algorithm>

namespace ambrellis {

struct SimulatedLocalKeyMonitors::State {
    struct Installed {
        quint64 id;
        Handler handler;
    };
    std::vector<Installed> monitors; // in installation order
    quint64 next = 1;
};

namespace {

// Owns the installation: the handler receives presses only while this object lives.
class Monitor final : public LocalKeyMonitor {
public:
    Monitor(std::weak_ptr<SimulatedLocalKeyMonitors::State> state, quint64 id) : state_(std::move(state)), id_(id) {}
    ~Monitor() override;

private:
    std::weak_ptr<SimulatedLocalKeyMonitors::State> state_;
    quint64 id_;
};

} // namespace

Monitor::~Monitor()
{
    if (auto state = state_.lock())
        std::erase_if(state->monitors, [this](const auto& m) { return m.id == id_; });
}

SimulatedLocalKeyMonitors::SimulatedLocalKeyMonitors() : state_(std::make_shared<State>()) {}

SimulatedLocalKeyMonitors::~SimulatedLocalKeyMonitors() = default;

std::unique_ptr<LocalKeyMonitor> SimulatedLocalKeyMonitors::addKeyDownMonitor(Handler handler)
{
    // An empty handler is refused here, so press() can call the stored ones unchecked.
    if (refuses_ || !handler)
        return nullptr;
    const quint64 id = state_->next++;
    state_->monitors.push_back({id, std::move(handler)});
    return std::make_unique<Monitor>(state_, id);
}

bool SimulatedLocalKeyMonitors::press(const LocalKeyPress& keyPress)
{
    // A handler may remove monitors while it runs; walk a copy.
    const auto monitors = state_->monitors;
    for (auto it = monitors.rbegin(); it != monitors.rend(); ++it) {
        // The copy still holds monitors that an earlier handler removed during this press, so each
        // is checked against the live list before its handler runs. Monitors added meanwhile wait
        // for the next press.
        const bool stillInstalled = std::any_of(state_->monitors.begin(), state_->monitors.end(),
                                                [&](const auto& m) { return m.id == it->id; });
        if (stillInstalled && it->handler(keyPress) == LocalKeyDecision::swallow)
            return true;
    }
    return false;
}

bool SimulatedLocalKeyMonitors::press(quint16 keyCode, quint64 modifierFlags)
{
    LocalKeyPress p;
    p.keyCode = keyCode;
    p.modifierFlags = modifierFlags;
    return press(p);
}

int SimulatedLocalKeyMonitors::installedCount() const { return int(state_->monitors.size()); }

} // namespace ambrellis
