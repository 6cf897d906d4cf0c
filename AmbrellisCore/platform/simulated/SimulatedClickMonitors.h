#pragma once

#include "platform/ClickMonitors.h"

#include <map>
#include <memory>

namespace ambrellis {

// Click monitors for tests: clickPanel and clickElsewhere play a primary press on
// this program's windows and in another application through the live monitors.
class SimulatedClickMonitors final : public ClickMonitors {
public:
    Token addLocalPrimaryClickMonitor(LocalHandler handler) override;
    Token addGlobalPrimaryClickMonitor(GlobalHandler handler) override;
    void removeMonitor(Token token) override;

    // Runs the local monitors, newest first, until one handles the press; answers
    // whether one did (the press was swallowed).
    bool clickPanel(Point screenPoint);
    // Tells every global monitor.
    void clickElsewhere(Point screenPoint);

    int localCount() const { return int(local_.size()); }
    int globalCount() const { return int(global_.size()); }
    int installedCount() const { return installed_; }

private:
    std::map<Token, std::shared_ptr<LocalHandler>> local_;
    std::map<Token, std::shared_ptr<GlobalHandler>> global_;
    Token next_ = 1;
    int installed_ = 0;
};

} // namespace ambrellis
