#pragma once

#include "platform/PermissionsProbe.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <map>

namespace ambrellis {

// Permission states a test sets by hand; records every prompt and pane it is asked for.
// Prompts change nothing by themselves: the test decides what the user answered.
class SimulatedPermissions final : public PermissionsProbe {
public:
    SimulatedPermissions() = default;

    void setInputMonitoring(Access access) { inputMonitoring_ = access; }
    void setAccessibilityTrusted(bool trusted) { accessibility_ = trusted; }
    void setScreenCaptureAllowed(bool allowed) { screenCapture_ = allowed; }
    void grantAll();

    Access inputMonitoringAccess() const override;
    bool isAccessibilityTrusted() const override;
    bool canCaptureScreen() const override;

    void requestInputMonitoringAccess() override { ++inputMonitoringRequests; }
    void promptForAccessibilityTrust() override { ++accessibilityPrompts; }
    void requestScreenCaptureAccess() override { ++screenCaptureRequests; }
    void openSettingsPane(const QUrl& url) override { openedPanes.append(url); }

    // What the desktop is said to lack, and the actions offered (performing one
    // records it and changes nothing else).
    void setAdvice(Capability capability, PermissionAdvice advice) { advice_[capability] = std::move(advice); }
    PermissionAdvice advice(Capability capability) const override;
    bool perform(const QString& actionIdentifier) override;
    QStringList performedActions;

    // How many times the states were read (counted on the input-monitoring check).
    int checks() const { return checks_; }

    int inputMonitoringRequests = 0;
    int accessibilityPrompts = 0;
    int screenCaptureRequests = 0;
    QList<QUrl> openedPanes;

private:
    Access inputMonitoring_ = Access::unknown;
    bool accessibility_ = false;
    bool screenCapture_ = false;
    mutable int checks_ = 0;
    std::map<Capability, PermissionAdvice> advice_;
};

} // namespace ambrellis
