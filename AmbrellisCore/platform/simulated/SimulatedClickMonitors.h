#pragma once

#include "platform/ClickMonitorSet.h"

namespace ambrellis {

// Click monitors for tests: clickPanel and clickElsewhere play a primary press on
// this program's windows and in another application through the live monitors.
class SimulatedClickMonitors final : public ClickMonitorSet {
public:
    bool clickPanel(Point screenPoint) { return dispatchLocal(screenPoint); }
    void clickElsewhere(Point screenPoint) { dispatchGlobal(screenPoint); }
};

} // namespace ambrellis
