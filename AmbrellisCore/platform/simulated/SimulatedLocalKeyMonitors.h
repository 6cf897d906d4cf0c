#pragma once

#include "platform/LocalKeyMonitors.h"

#include <memory>
#include <vector>

namespace ambrellis {

// Local key monitors for tests: press() delivers a key press as the application's
// windows would receive it.
class SimulatedLocalKeyMonitors final : public LocalKeyMonitors {
public:
    SimulatedLocalKeyMonitors();
    ~SimulatedLocalKeyMonitors() override;

    std::unique_ptr<LocalKeyMonitor> addKeyDownMonitor(Handler handler) override;

    // Answers whether a monitor swallowed the press (false: it reached the window).
    bool press(const LocalKeyPress& press);
    bool press(quint16 keyCode, quint64 modifierFlags = 0);

    int installedCount() const;
    // Every later installation fails (no monitor comes back).
    void setRefusesMonitors(bool refuses) { refuses_ = refuses; }

    struct State; // shared with the installed monitors

private:
    std::shared_ptr<State> state_;
    bool refuses_ = false;
};

} // namespace ambrellis
