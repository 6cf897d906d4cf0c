#pragma once

#include "platform/WindowServer.h"
#include "platform/simulated/SimulatedDesktop.h"

namespace ambrellis {

// The window list of the simulated desktop: every window in stacking order, names
// only with screen-capture access.
class SimulatedWindowServer final : public WindowServer {
public:
    explicit SimulatedWindowServer(SimulatedDesktop& desktop) : desktop_(desktop) {}

    std::optional<std::vector<WindowServerWindow>> windowList(unsigned options) const override;

private:
    SimulatedDesktop& desktop_;
};

} // namespace ambrellis
