/*
 * Covers how permission states are read from a probe, cached, summarised, announced and polled.
 * The manager takes its first reading when it is built and later ones on refresh, so changing the
 * probe alone does not alter what it reports. Requests act on that cached state and either prompt,
 * open a settings pane or do nothing. Polling refreshes through a manual scheduler, which lets the
 * cases count probe checks and pending timers exactly. Warnings raised from outside live beside
 * the one derived from missing permissions.
 */
#include "platform/Scheduler.h"
#include "platform/simulated/SimulatedPermissions.h"
#include "windows/PermissionsManager.h"

#include <gtest/gtest.h>

#include <memory>

using namespace ambrellis;

namespace {

using Access = PermissionsProbe::Access;
using Warning = PermissionsManager::Warning;

class PermissionsManagerTest : public ::testing::Test {
protected:
    SimulatedPermissions probe;
    ManualScheduler scheduler;

    // Builds the manager on demand so that a test can set up the probe before the first reading.
    // The probe and scheduler belong to the fixture and outlive it.
    std::unique_ptr<PermissionsManager> make() { return std::make_unique<PermissionsManager>(probe, scheduler); }
};

TEST_F(PermissionsManagerTest, StatusesAndSummary)
{
    struct Case {
        Access input;
        bool accessibility;
        bool capture;
        const char* summary;
        AuthorizationStatus inputStatus;
    };
    // The summary lists missing permissions in a fixed order: input monitoring, accessibility,
    // screen recording. Both unknown and denied input monitoring count as missing, yet their
    // statuses differ, and that difference later decides between prompt and pane.
    const Case cases[] = {
        {Access::granted, true, true, "All permissions granted", AuthorizationStatus::granted},
        {Access::granted, true, false, "Needs: Screen Recording", AuthorizationStatus::granted},
        {Access::granted, false, false, "Needs: Accessibility, Screen Recording", AuthorizationStatus::granted},
        {Access::unknown, true, true, "Needs: Input Monitoring", AuthorizationStatus::undetermined},
        {Access::denied, false, false, "Needs: Input Monitoring, Accessibility, Screen Recording",
         AuthorizationStatus::denied},
    };
    for (const Case& c : cases) {
        probe.setInputMonitoring(c.input);
        probe.setAccessibilityTrusted(c.accessibility);
        probe.setScreenCaptureAllowed(c.capture);
        // A new manager for each row takes its reading from the values just set, so no refresh is
        // needed.
        auto manager = make();
        EXPECT_EQ(manager->summary(), QString::fromUtf8(c.summary));
        EXPECT_EQ(manager->status(Authorization::inputMonitoring), c.inputStatus);
        // Accessibility comes from a yes-or-no answer, so it is either granted or denied and never
        // undetermined.
        EXPECT_EQ(manager->status(Authorization::accessibility),
                  c.accessibility ? AuthorizationStatus::granted : AuthorizationStatus::denied);
        const bool all = c.input == Access::granted && c.accessibility && c.capture;
        EXPECT_EQ(manager->allGranted(), all);
        EXPECT_EQ(manager->warnings().count(Warning::missingAuthorization), all ? 0u : 1u) << c.summary;
    }
}

TEST_F(PermissionsManagerTest, RequestOrRevealPerPermission)
{
    const QUrl inputPane(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent"));
    const QUrl accessibilityPane(
        QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));
    const QUrl capturePane(
        QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"));

    // Never asked: the system prompt, no pane.
    auto manager = make();
    manager->requestOrReveal(Authorization::inputMonitoring);
    EXPECT_EQ(probe.inputMonitoringRequests, 1);
    EXPECT_TRUE(probe.openedPanes.isEmpty());

    // Once denied: the pane, no prompt.
    probe.setInputMonitoring(Access::denied);
    // Without this refresh the manager would still hold the undetermined state and would prompt
    // again instead of opening the pane.
    manager->refresh();
    manager->requestOrReveal(Authorization::inputMonitoring);
    EXPECT_EQ(probe.inputMonitoringRequests, 1);
    EXPECT_EQ(probe.openedPanes, QList<QUrl>{inputPane});

    // The other two prompt and open their pane; nothing refreshes meanwhile.
    probe.openedPanes.clear();
    // Accessibility is now trusted in the probe, but the manager has not read it. The request
    // still prompts and opens the pane, which shows that it does not check the probe again first.
    probe.setAccessibilityTrusted(true);
    manager->requestOrReveal(Authorization::accessibility);
    manager->requestOrReveal(Authorization::screenRecording);
    EXPECT_EQ(probe.accessibilityPrompts, 1);
    EXPECT_EQ(probe.screenCaptureRequests, 1);
    EXPECT_EQ(probe.openedPanes, (QList<QUrl>{accessibilityPane, capturePane}));

    // Granted: nothing at all.
    probe.grantAll();
    manager->refresh();
    probe.openedPanes.clear();
    for (Authorization a : allAuthorizations())
        manager->requestOrReveal(a);
    EXPECT_TRUE(probe.openedPanes.isEmpty());
    // The sum of 3 is one earlier request for each permission; the loop over granted permissions
    // added none.
    EXPECT_EQ(probe.inputMonitoringRequests + probe.accessibilityPrompts + probe.screenCaptureRequests, 3);
}

TEST_F(PermissionsManagerTest, NotifiesOnChangeOnly)
{
    auto manager = make();
    int statuses = 0;
    int warnings = 0;
    int refreshes = 0;
    // The connections are made after construction, so signals from the first reading could not be
    // counted here.
    QObject::connect(manager.get(), &PermissionsManager::statusesChanged, [&] { ++statuses; });
    QObject::connect(manager.get(), &PermissionsManager::warningsChanged, [&] { ++warnings; });
    QObject::connect(manager.get(), &PermissionsManager::refreshed, [&] { ++refreshes; });

    manager->refresh();
    EXPECT_EQ(statuses, 0);
    EXPECT_EQ(warnings, 0);
    EXPECT_EQ(refreshes, 1) << "every refresh is announced, changed or not";

    probe.grantAll();
    // One refresh changes several permissions but emits each change signal once. The
    // missing-permission warning disappears in the same step, which is the one warning change
    // counted.
    manager->refresh();
    EXPECT_EQ(statuses, 1);
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(manager->warnings().empty());

    // Only the first insertion changes the set. Adding a duplicate or removing an absent warning
    // stays silent, so the count goes from 1 to 2.
    manager->insertWarning(Warning::eventTapUnstable);
    manager->insertWarning(Warning::eventTapUnstable);
    manager->removeWarning(Warning::hotkeyUnavailable);
    EXPECT_EQ(warnings, 2);
    // Controller warnings survive a refresh.
    probe.setScreenCaptureAllowed(false);
    // The refresh recomputes only the warning about missing permissions: it returns, and the
    // unstable event tap warning stays.
    manager->refresh();
    EXPECT_EQ(manager->warnings(),
              (PermissionsManager::Warnings{Warning::missingAuthorization, Warning::eventTapUnstable}));
}

TEST_F(PermissionsManagerTest, PollingIsReferenceCounted)
{
    probe.grantAll();
    auto manager = make();
    EXPECT_EQ(manager->status(Authorization::screenRecording), AuthorizationStatus::granted);
    // Building the manager already checks the probe, so later counts are compared with this
    // baseline.
    const int initialChecks = probe.checks();

    manager->beginPolling();
    EXPECT_EQ(probe.checks(), initialChecks + 1); // the call that starts the timer refreshes
    manager->beginPolling();
    EXPECT_EQ(probe.checks(), initialChecks + 1); // a second subscriber does not
    EXPECT_EQ(scheduler.pendingCount(), 1u);

    // A revoked permission shows within a second.
    probe.setScreenCaptureAllowed(false);
    // The timer fires after one second and makes the second check since the baseline; the one
    // after the first endPolling makes the third.
    scheduler.advance(1.0);
    EXPECT_EQ(manager->summary(), QStringLiteral("Needs: Screen Recording"));

    // One of the two subscribers leaves, so the timer has to keep running for the other.
    manager->endPolling();
    EXPECT_TRUE(manager->isPolling());
    scheduler.advance(1.0);
    EXPECT_EQ(probe.checks(), initialChecks + 3);

    manager->endPolling();
    EXPECT_FALSE(manager->isPolling());
    // An extra end must not push the count below zero. At -1 the next beginPolling would only
    // reach 0, and the count of 1 expected further down would fail.
    manager->endPolling();
    EXPECT_EQ(manager->pollSubscribers(), 0);
    // Five seconds without another check show that the last subscriber's exit really cancelled the
    // timer.
    scheduler.advance(5.0);
    EXPECT_EQ(probe.checks(), initialChecks + 3);
    EXPECT_EQ(scheduler.pendingCount(), 0u);

    // Polling again after a stop starts a fresh timer.
    manager->beginPolling();
    EXPECT_EQ(manager->pollSubscribers(), 1);
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    // Destroying the manager while it is polling must cancel its timer; otherwise the scheduler,
    // which lives longer, would keep a callback into a deleted object.
    manager.reset();
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(Authorization, RawValuesAndSettingsLinks)
{
    EXPECT_EQ(rawValue(Authorization::screenRecording), QStringLiteral("screenRecording"));
    EXPECT_EQ(authorizationFromRawValue(QStringLiteral("accessibility")), Authorization::accessibility);
    EXPECT_EQ(settingsURL(QStringLiteral("inputMonitoring")),
              QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent")));
    // An unknown permission name yields no link, so callers have to handle an empty result.
    EXPECT_FALSE(settingsURL(QStringLiteral("camera")));
    EXPECT_EQ(authorizationStatusFromRawValue(QStringLiteral("undetermined")), AuthorizationStatus::undetermined);
    EXPECT_EQ(PermissionsManager::rawValue(Warning::hotkeyUnavailable), QStringLiteral("hotkeyUnavailable"));
}

} // namespace
