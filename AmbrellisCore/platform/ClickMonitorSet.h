#pragma once

#include "platform/ClickMonitors.h"

#include <map>
#include <memory>

namespace ambrellis {

// The monitors themselves, for whatever feeds them presses: the overlay panel's
// window and the desktop's input for the real program, a test for the simulated one.
class ClickMonitorSet : public ClickMonitors {
public:
    Token addLocalPrimaryClickMonitor(LocalHandler handler) override;
    Token addGlobalPrimaryClickMonitor(GlobalHandler handler) override;
    void removeMonitor(Token token) override;

    // Runs the local monitors, newest first, until one handles the press; answers
    // whether one did (the press is then swallowed).
    bool dispatchLocal(Point screenPoint);
    // Tells every global monitor.
    void dispatchGlobal(Point screenPoint);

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
