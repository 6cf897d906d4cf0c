#pragma once

#include "platform/PermissionsProbe.h"
#include "platform/Scheduler.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace ambrellis {

enum class Authorization { inputMonitoring, accessibility, screenRecording };
enum class AuthorizationStatus { granted, denied, undetermined };

const std::vector<Authorization>& allAuthorizations();
QString rawValue(Authorization a);
std::optional<Authorization> authorizationFromRawValue(const QString& raw);
// "Input Monitoring", "Accessibility", "Screen Recording".
QString displayName(Authorization a);
// The privacy pane's deep link.
QUrl settingsURL(Authorization a);
// None for a raw value that names no permission.
std::optional<QUrl> settingsURL(const QString& rawValue);

QString rawValue(AuthorizationStatus s);
std::optional<AuthorizationStatus> authorizationStatusFromRawValue(const QString& raw);
// "Granted", "Not granted" or "Not requested yet", as the windows and the report show it.
QString statusText(AuthorizationStatus s);

// The observable state of the three permissions and the warnings the menu-bar item
// shows. Main thread only. States change only through refresh(): on demand, and once
// a second while at least one window that shows them asked for polling.
class PermissionsManager final : public QObject {
    Q_OBJECT

public:
    enum class Warning { missingAuthorization, eventTapUnstable, hotkeyUnavailable };
    using Statuses = std::map<Authorization, AuthorizationStatus>;
    using Warnings = std::set<Warning>;

    static QString rawValue(Warning w);

    static constexpr double kPollInterval = 1.0;

    // Refreshes once.
    PermissionsManager(PermissionsProbe& probe, Scheduler& scheduler, QObject* parent = nullptr);
    ~PermissionsManager() override;

    const Statuses& statuses() const { return statuses_; }
    const Warnings& warnings() const { return warnings_; }
    // The controller keeps the two input warnings; missingAuthorization is ours.
    void insertWarning(Warning w);
    void removeWarning(Warning w);

    void refresh();
    // Undetermined when nothing was read yet.
    AuthorizationStatus status(Authorization a) const;
    bool allGranted() const;
    // "All permissions granted" or "Needs: " and the missing ones.
    QString summary() const;

    // What is missing for a permission, in the desktop's words, and the actions that
    // do something about it; empty when nothing is. Read at each refresh.
    const PermissionAdvice& advice(Authorization a) const;
    // Runs one of the advice's actions, then refreshes.
    void perform(const QString& actionIdentifier);

    // Asks for a missing permission or opens its pane; nothing for a granted one.
    // Does not refresh: the poll picks up the answer.
    void requestOrReveal(Authorization a);
    void openSettings(Authorization a);

    // Reference-counted; only the call that starts the timer refreshes at once.
    void beginPolling();
    void endPolling();
    bool isPolling() const { return pollToken_ != 0; }
    int pollSubscribers() const { return pollSubscribers_; }

Q_SIGNALS:
    // Emitted after a change, never for an unchanged value.
    void statusesChanged();
    void adviceChanged();
    void warningsChanged();
    // After every refresh, changed or not: windows that show something only the
    // poll brings up to date redraw on it.
    void refreshed();

private:
    void setWarnings(Warnings warnings);
    void schedulePoll();

    PermissionsProbe& probe_;
    Scheduler& scheduler_;
    Statuses statuses_;
    std::map<Authorization, PermissionAdvice> advice_;
    Warnings warnings_;
    Scheduler::Token pollToken_ = 0;
    int pollSubscribers_ = 0;
};

} // namespace ambrellis
