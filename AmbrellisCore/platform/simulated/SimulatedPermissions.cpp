#include "platform/simulated/SimulatedPermissions.h"

namespace ambrellis {

void SimulatedPermissions::grantAll()
{
    inputMonitoring_ = Access::granted;
    accessibility_ = true;
    screenCapture_ = true;
}

PermissionsProbe::Access SimulatedPermissions::inputMonitoringAccess() const
{
    ++checks_;
    return inputMonitoring_;
}

bool SimulatedPermissions::isAccessibilityTrusted() const
{
    return accessibility_;
}

bool SimulatedPermissions::canCaptureScreen() const
{
    return screenCapture_;
}

} // namespace ambrellis
