/*
 * Turns the probe's raw answers into one status per permission, optional advice and a set of
 * warnings, and signals what changed. The free functions map the enums to stored names, display
 * text and settings links. Everything flows through refresh(), which the constructor, perform()
 * and the poll timer call; it replaces the cached maps, emits the change signals and then derives
 * the missingAuthorization warning from the new statuses. Polling is a chain of single scheduled
 * calls, kept alive while the subscriber count is above zero.
 */
#include "windows/PermissionsManager.h"

#include "platform/PermissionsProbe.h"

#include <QPointer>
#include <QStringList>

namespace ambrellis {

namespace {

const QString kSettingsURLPrefix = QStringLiteral("x-apple.systempreferences:com.apple.preference.security?");

PermissionsProbe::Capability capabilityOf(Authorization a)
{
    switch (a) {
    case Authorization::inputMonitoring: return PermissionsProbe::Capability::inputMonitoring;
    case Authorization::accessibility: return PermissionsProbe::Capability::accessibility;
    case Authorization::screenRecording: return PermissionsProbe::Capability::screenRecording;
    }
    // Reached only by a value outside the enumerators, since the switch returns for each named
    // one.
    return PermissionsProbe::Capability::inputMonitoring;
}

} // namespace

// This order decides the order of names in summary(), and a permission left out here would be
// ignored by allGranted() and get no advice.
const std::vector<Authorization>& allAuthorizations()
{
    static const std::vector<Authorization> all = {Authorization::inputMonitoring, Authorization::accessibility,
                                                   Authorization::screenRecording};
    return all;
}

QString rawValue(Authorization a)
{
    switch (a) {
    case Authorization::inputMonitoring: return QStringLiteral("inputMonitoring");
    case Authorization::accessibility: return QStringLiteral("accessibility");
    case Authorization::screenRecording: return QStringLiteral("screenRecording");
    }
    return {};
}

std::optional<Authorization> authorizationFromRawValue(const QString& raw)
{
    // Searching through rawValue() keeps both directions in step without a second table. The match
    // is case-sensitive, so "Accessibility" finds nothing while "accessibility" does.
    for (Authorization a : allAuthorizations()) {
        if (rawValue(a) == raw)
            return a;
    }
    return std::nullopt;
}

QString statusText(AuthorizationStatus s)
{
    switch (s) {
    case AuthorizationStatus::granted: return QStringLiteral("Granted");
    case AuthorizationStatus::denied: return QStringLiteral("Not granted");
    case AuthorizationStatus::undetermined: return QStringLiteral("Not requested yet");
    }
    return {};
}

QString displayName(Authorization a)
{
    switch (a) {
    case Authorization::inputMonitoring: return QStringLiteral("Input Monitoring");
    case Authorization::accessibility: return QStringLiteral("Accessibility");
    case Authorization::screenRecording: return QStringLiteral("Screen Recording");
    }
    return {};
}

QUrl settingsURL(Authorization a)
{
    switch (a) {
    case Authorization::inputMonitoring: return QUrl(kSettingsURLPrefix + QLatin1String("Privacy_ListenEvent"));
    case Authorization::accessibility: return QUrl(kSettingsURLPrefix + QLatin1String("Privacy_Accessibility"));
    case Authorization::screenRecording: return QUrl(kSettingsURLPrefix + QLatin1String("Privacy_ScreenCapture"));
    }
    return {};
}

std::optional<QUrl> settingsURL(const QString& raw)
{
    if (auto a = authorizationFromRawValue(raw))
        return settingsURL(*a);
    return std::nullopt;
}

QString rawValue(AuthorizationStatus s)
{
    switch (s) {
    case AuthorizationStatus::granted: return QStringLiteral("granted");
    case AuthorizationStatus::denied: return QStringLiteral("denied");
    case AuthorizationStatus::undetermined: return QStringLiteral("undetermined");
    }
    return {};
}

std::optional<AuthorizationStatus> authorizationStatusFromRawValue(const QString& raw)
{
    for (auto s : {AuthorizationStatus::granted, AuthorizationStatus::denied, AuthorizationStatus::undetermined}) {
        if (rawValue(s) == raw)
            return s;
    }
    return std::nullopt;
}

QString PermissionsManager::rawValue(Warning w)
{
    switch (w) {
    case Warning::missingAuthorization: return QStringLiteral("missingAuthorization");
    case Warning::eventTapUnstable: return QStringLiteral("eventTapUnstable");
    case Warning::hotkeyUnavailable: return QStringLiteral("hotkeyUnavailable");
    }
    return {};
}

PermissionsManager::PermissionsManager(PermissionsProbe& probe, Scheduler& scheduler, QObject* parent)
    : QObject(parent), probe_(probe), scheduler_(scheduler)
{
    // Fills the maps before the caller can use the object. Signals emitted here reach nobody, as
    // no one can have connected yet.
    refresh();
}

PermissionsManager::~PermissionsManager() { scheduler_.cancel(pollToken_); }

void PermissionsManager::insertWarning(Warning w)
{
    // Edits a copy so that setWarnings() can compare old with new; adding a warning that is
    // already present therefore emits nothing.
    Warnings next = warnings_;
    next.insert(w);
    setWarnings(std::move(next));
}

void PermissionsManager::removeWarning(Warning w)
{
    Warnings next = warnings_;
    next.erase(w);
    setWarnings(std::move(next));
}

void PermissionsManager::setWarnings(Warnings warnings)
{
    if (warnings == warnings_)
        return;
    warnings_ = std::move(warnings);
    Q_EMIT warningsChanged();
}

void PermissionsManager::refresh()
{
    // Built from scratch and compared as a whole, so several permissions changing in one pass give
    // a single statusesChanged.
    Statuses next;
    // This answer and the screen capture one are plain yes or no, so only input monitoring can
    // come out of a refresh as undetermined.
    next[Authorization::accessibility] =
        probe_.isAccessibilityTrusted() ? AuthorizationStatus::granted : AuthorizationStatus::denied;
    next[Authorization::screenRecording] =
        probe_.canCaptureScreen() ? AuthorizationStatus::granted : AuthorizationStatus::denied;
    switch (probe_.inputMonitoringAccess()) {
    case PermissionsProbe::Access::granted: next[Authorization::inputMonitoring] = AuthorizationStatus::granted; break;
    case PermissionsProbe::Access::denied: next[Authorization::inputMonitoring] = AuthorizationStatus::denied; break;
    case PermissionsProbe::Access::unknown:
        next[Authorization::inputMonitoring] = AuthorizationStatus::undetermined;
        break;
    }
    std::map<Authorization, PermissionAdvice> advice;
    for (Authorization a : allAuthorizations()) {
        PermissionAdvice said = probe_.advice(capabilityOf(a));
        // Empty advice is left out of the map, and advice() answers for the absent key with its
        // shared empty object.
        if (!said.isEmpty())
            advice[a] = std::move(said);
    }
    // The comparison must come before the move, which overwrites the old advice. Storing the
    // advice ahead of statusesChanged lets a handler of that signal read advice that matches the
    // new statuses.
    const bool adviceDiffers = advice != advice_;
    advice_ = std::move(advice);
    if (next != statuses_) {
        statuses_ = std::move(next);
        Q_EMIT statusesChanged();
    }
    if (adviceDiffers)
        Q_EMIT adviceChanged();
    // Runs after the two signals above, so their handlers still see the previous warnings;
    // warningsChanged reports the update.
    if (allGranted())
        removeWarning(Warning::missingAuthorization);
    else
        insertWarning(Warning::missingAuthorization);
    Q_EMIT refreshed();
}

const PermissionAdvice& PermissionsManager::advice(Authorization a) const
{
    // Static because a reference is returned. A reference into advice_ itself lasts only until the
    // next refresh replaces the map, so callers should copy what they keep.
    static const PermissionAdvice none;
    auto it = advice_.find(a);
    return it == advice_.end() ? none : it->second;
}

void PermissionsManager::perform(const QString& actionIdentifier)
{
    // When the probe returns false, the cached state is left as it is and no signal is sent.
    if (!probe_.perform(actionIdentifier))
        return;
    refresh();
}

AuthorizationStatus PermissionsManager::status(Authorization a) const
{
    auto it = statuses_.find(a);
    return it == statuses_.end() ? AuthorizationStatus::undetermined : it->second;
}

bool PermissionsManager::allGranted() const
{
    for (Authorization a : allAuthorizations()) {
        if (status(a) != AuthorizationStatus::granted)
            return false;
    }
    return true;
}

QString PermissionsManager::summary() const
{
    QStringList missing;
    // With only accessibility granted, this gives "Needs: Input Monitoring, Screen Recording".
    for (Authorization a : allAuthorizations()) {
        if (status(a) != AuthorizationStatus::granted)
            missing.append(displayName(a));
    }
    if (missing.isEmpty())
        return QStringLiteral("All permissions granted");
    return QStringLiteral("Needs: ") + missing.join(QLatin1String(", "));
}

void PermissionsManager::requestOrReveal(Authorization a)
{
    const AuthorizationStatus current = status(a);
    if (current == AuthorizationStatus::granted)
        return;
    switch (a) {
    case Authorization::inputMonitoring:
        // Access is requested only while the question is still open; after a denial the user is
        // sent to the settings pane instead.
        if (current == AuthorizationStatus::undetermined)
            probe_.requestInputMonitoringAccess();
        else
            openSettings(a);
        break;
    case Authorization::accessibility:
        // A refreshed status here is granted or denied, with no undetermined state to tell a first
        // request from a later one, so both the prompt and the pane are used. Screen recording
        // works the same way.
        probe_.promptForAccessibilityTrust();
        openSettings(a);
        break;
    case Authorization::screenRecording:
        probe_.requestScreenCaptureAccess();
        openSettings(a);
        break;
    }
}

void PermissionsManager::openSettings(Authorization a)
{
    const QUrl url = settingsURL(a);
    if (url.isValid())
        probe_.openSettingsPane(url);
}

void PermissionsManager::beginPolling()
{
    ++pollSubscribers_;
    // A nonzero token means the timer chain is running, so a later subscriber only raises the
    // count.
    if (pollToken_ != 0)
        return;
    // Booked before the refresh so that a handler calling endPolling() has a token to cancel. In
    // the reverse order the timer would start after that call and run with no subscribers.
    schedulePoll();
    refresh();
}

void PermissionsManager::endPolling()
{
    // After two begins, the first end lowers the count to 1 and the timer goes on; the second
    // cancels it. An unmatched end at 0 also lands here, which keeps the count from going
    // negative.
    if (pollSubscribers_ <= 1) {
        pollSubscribers_ = 0;
        scheduler_.cancel(pollToken_);
        pollToken_ = 0;
        return;
    }
    --pollSubscribers_;
}

void PermissionsManager::schedulePoll()
{
    // The callback holds a guarded pointer, which becomes null if the manager is destroyed before
    // the tick runs.
    QPointer<PermissionsManager> self(this);
    // Each tick stores a new token here, so endPolling() and the destructor cancel the latest
    // booking.
    pollToken_ = scheduler_.schedule(kPollInterval, [self] {
        if (!self)
            return;
        // The next tick is booked before refreshing, so an observer that ends
        // polling from its change handler cancels the right call.
        self->schedulePoll();
        self->refresh();
    });
}

} // namespace ambrellis
