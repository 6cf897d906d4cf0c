#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

namespace ambrellis {

// What a capability needs that the desktop lacks, said in the desktop's words, and
// what can be done about it from here (only actions that do something).
struct PermissionAdvice {
    struct Action {
        QString identifier; // handed back to PermissionsProbe::perform
        QString title;      // the button's title
        friend bool operator==(const Action&, const Action&) = default;
    };
    QStringList findings; // e.g. "No window manager is running"
    std::vector<Action> actions;

    bool isEmpty() const { return findings.isEmpty() && actions.empty(); }
    friend bool operator==(const PermissionAdvice&, const PermissionAdvice&) = default;
};

// The system's answers about the three privacy permissions the switcher needs, and
// the ways of asking for them. On Linux the checks probe what each permission guards
// (input devices readable, a display reachable, screen capture possible) and there is
// no prompt or settings pane to show. Main thread only; the checks are cheap.
class PermissionsProbe {
public:
    enum class Access { granted, denied, unknown };
    enum class Capability { inputMonitoring, accessibility, screenRecording };

    virtual ~PermissionsProbe() = default;

    // Listening to input events system-wide (the trigger button and shortcut).
    virtual Access inputMonitoringAccess() const = 0;
    // Reading and driving other applications' windows.
    virtual bool isAccessibilityTrusted() const = 0;
    // Capturing other applications' windows (and reading their titles).
    virtual bool canCaptureScreen() const = 0;

    // Shows the system's prompt for listen-event access, when there is one.
    virtual void requestInputMonitoringAccess() = 0;
    // Asks the trust check with its prompt shown.
    virtual void promptForAccessibilityTrust() = 0;
    virtual void requestScreenCaptureAccess() = 0;

    // Opens a privacy pane of the system settings by its deep link.
    virtual void openSettingsPane(const QUrl& url) = 0;

    // Why a capability is missing and what can be done; empty when nothing is.
    virtual PermissionAdvice advice(Capability) const { return {}; }
    // Runs one of the advice's actions; false when no action has that identifier.
    virtual bool perform(const QString& actionIdentifier)
    {
        (void)actionIdentifier;
        return false;
    }
};

} // namespace ambrellis
