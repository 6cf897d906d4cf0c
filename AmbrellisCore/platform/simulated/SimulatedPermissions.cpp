/*
 * Answers permission queries from settable fields, and counts or records what the code under test
 * asks for. Granting access leaves the stored advice unchanged, since the two are kept apart.
 */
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
    // Only input monitoring queries are counted; the other two checks leave the counter alone.
    ++checks_;
    return inputMonitoring_;
}

bool SimulatedPermissions::isAccessibilityTrusted() const { return accessibility_; }

bool SimulatedPermissions::canCaptureScreen() const { return screenCapture_; }

PermissionAdvice SimulatedPermissions::advice(Capability capability) const
{
    auto it = advice_.find(capability);
    // A capability without an entry gets default advice.
    return it == advice_.end() ? PermissionAdvice{} : it->second;
}

bool SimulatedPermissions::perform(const QString& actionIdentifier)
{
    for (const auto& [capability, advice] : advice_) {
        for (const PermissionAdvice::Action& action : advice.actions) {
            if (action.identifier == actionIdentifier) {
                // Recorded once, at the first match, even if several capabilities offer the same
                // action. Unknown identifiers leave no record.
                performedActions << actionIdentifier;
                return true;
            }
        }
    }
    return false;
}

} // namespace ambrellis
