/*
 * Takes a controller from construction through start, settings changes and stop to its release,
 * and checks what it installs, what it removes and what may still run once it is gone. Starting
 * wires the input monitors, registers the hot key, builds a hidden panel and begins indexing,
 * whose result comes back through the main thread. Background results therefore show up only after
 * the scheduler has run, which tests do directly or through settle(). One test uses the hot-key
 * monitor alone, with no controller.
 */
#include "controller/OverlayHostView.h"
#include "overlay/OverlayState.h"
#include "support/SwitcherControllerFixture.h"
#include "support/SwitcherControllerPeer.h"
#include "browsers/ActivationService.h"
#include "windows/ApplicationCatalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

namespace ambrellis::test {
namespace {

using ::testing::ElementsAre;
using Warning = PermissionsManager::Warning;

// Differs from the default shortcut, so applying it counts as a change and leads to a new
// registration.
const HotKeyShortcut controlOptionTab{48, 0x1800, QStringLiteral("⌃⌥Tab")};

// Compares the start of each line only, so messages can be counted whatever numbers or names
// follow the prefix.
int count(const QStringList& lines, const QString& prefix)
{
    int n = 0;
    for (const QString& line : lines)
        n += line.startsWith(prefix) ? 1 : 0;
    return n;
}

class SwitcherControllerLifeCycle : public SwitcherControllerFixture {
protected:
    bool warned(Warning w) const { return permissions.warnings().count(w) > 0; }
    // Read from the log because the number of registered keys stays at 1 when one shortcut
    // replaces another and would hide a repeated registration. Clearing the logs resets this
    // count.
    int registrations() const
    {
        return count(logs.messages(QStringLiteral("trigger")), QStringLiteral("global hotkey "));
    }
    // Keeps the model's order, so tests can check the sorting as well as the contents.
    std::vector<QString> applicationNames() const
    {
        std::vector<QString> names;
        for (const WindowEntry& e : controller->state().applicationEntries())
            names.push_back(e.applicationName);
        return names;
    }
};

TEST_F(SwitcherControllerLifeCycle, StartWiresTheMonitorsBuildsAHiddenPanelWarmsTheRegistryAndIndexes)
{
    // Both settings and the logging flag are stored before the controller exists; start() has to
    // carry them to the monitors by itself.
    settings.setTriggerButton(TriggerButton(4));
    settings.setHotKeyShortcut(controlOptionTab);
    sim->defaults.set(SettingsStore::Keys::logAllHIDInput, true);
    const ProcessID editor = sim->platform().app(QStringLiteral("Editor"));
    sim->platform().windows(editor, 2);
    // Added in reverse alphabetical order, so finding Atlas before Zed later shows that the
    // catalog sorts.
    sim->installedApplications.add(QStringLiteral("Zed"), QStringLiteral("dev.zed"));
    sim->installedApplications.add(QStringLiteral("Atlas"));

    // Construction and start are separate steps here, so the checks in between can show that the
    // constructor registers no panel.
    makeController();
    EXPECT_EQ(controller->workQueue().label(), QStringLiteral("com.ambrellis.Ambrellis.enumeration"));
    EXPECT_EQ(controller->applicationCatalogQueue().label(),
              QStringLiteral("com.ambrellis.Ambrellis.application-catalog"));
    EXPECT_EQ(controller->workQueue().kind(), WorkQueue::Kind::serial);
    EXPECT_EQ(controller->applicationCatalogQueue().kind(), WorkQueue::Kind::serial);
    EXPECT_EQ(sim->overlayPanels.madeCount(), 0) << "construction shows and installs nothing";
    controller->start();

    EXPECT_EQ(triggerMonitor.triggerButton(), TriggerButton(4));
    EXPECT_EQ(triggerMonitor.keyboardShortcut(), controlOptionTab);
    EXPECT_TRUE(triggerMonitor.logsAllHIDInput());
    EXPECT_TRUE(triggerMonitor.isInstalled());
    EXPECT_EQ(hotKeyMonitor.registeredShortcut(), controlOptionTab);
    EXPECT_FALSE(warned(Warning::hotkeyUnavailable));
    EXPECT_TRUE(mruTracker.isObserving());
    EXPECT_EQ(sim->screens.screenObserverCount(), 1u);

    // Asserted before lastPanel() is used, since the checks that follow need a panel to look at.
    ASSERT_EQ(sim->overlayPanels.madeCount(), 1);
    const auto panel = sim->overlayPanels.lastPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(controller->panel(), panel);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(panel->calls().empty()) << "built and left hidden";

    // The index comes back through the main thread only.
    controller->drainQueues();
    EXPECT_TRUE(controller->state().applicationEntries().empty());
    // Draining finished the background work but only queued its result. The entries appear when
    // the main thread's queue runs, which keeps changes to the model on that thread.
    sim->scheduler.runDue();
    EXPECT_THAT(applicationNames(), ElementsAre("Atlas", "Zed")) << "in catalog order";
    EXPECT_TRUE(logs.contains(QStringLiteral("indexed 2 installed applications")));
    // An installed application has no window or process yet, so both numbers are 0. Its z-order is
    // the largest 64-bit value, which no real window can exceed.
    const WindowEntry& zed = controller->state().applicationEntries().at(1);
    EXPECT_TRUE(zed.isApplication());
    EXPECT_EQ(zed.windowID, 0u);
    EXPECT_EQ(zed.processID, 0);
    EXPECT_EQ(zed.bundleIdentifier, QStringLiteral("dev.zed"));
    EXPECT_EQ(zed.zOrder, std::numeric_limits<std::int64_t>::max());
    EXPECT_FALSE(zed.isOnActiveSpace);
    EXPECT_EQ(zed.launchableApplication->id(), QStringLiteral("/apps/Zed.desktop"));

    // One warm-up and one enumeration, both off the main thread, which remembered the windows.
    const QStringList registryLines = logs.messages(QStringLiteral("registry"));
    // Counted and not just searched for, because a second warm-up or enumeration during start
    // would be wasted work that a plain search would miss.
    EXPECT_EQ(count(registryLines, QStringLiteral("warmed metadata for 1 applications")), 1);
    EXPECT_EQ(count(registryLines, QStringLiteral("enumerated ")), 1);
    EXPECT_EQ(registry.rememberedWindowCount(), 2u);
}

TEST_F(SwitcherControllerLifeCycle, ARefusedTapLeavesTheHotKeyAsTheOnlyTriggerAndStartGoesOn)
{
    // Both tap locations are refused, so the monitor ends up with no tap whichever it tries first.
    sim->inputTaps.setLocationAvailable(InputTapLocation::hid, false);
    sim->inputTaps.setLocationAvailable(InputTapLocation::session, false);
    startController();
    EXPECT_FALSE(triggerMonitor.isInstalled());
    EXPECT_THAT(logs.messages(QStringLiteral("app"), LogLevel::info),
                ::testing::Contains(QStringLiteral("running with the global hotkey as the only trigger")));
    // The hot key does not depend on the taps: it is registered, and the panel and the index
    // follow as in a normal start.
    EXPECT_EQ(hotKeyMonitor.registeredShortcut(), HotKeyShortcut::defaultShortcut());
    EXPECT_EQ(sim->overlayPanels.madeCount(), 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("indexed 0 installed applications")));
}

TEST_F(SwitcherControllerLifeCycle, ARefusedHotKeyRaisesTheWarningUntilALaterRegistrationSucceeds)
{
    const HotKeyShortcut& standard = HotKeyShortcut::defaultShortcut();
    // Occupies the default combination before start, so the controller's first registration is
    // refused.
    sim->hotKeys.takeByAnotherApplication(standard.keyCode, standard.carbonModifiers);
    startController();
    EXPECT_TRUE(warned(Warning::hotkeyUnavailable));
    EXPECT_FALSE(hotKeyMonitor.registeredShortcut());

    // With nothing registered, even an unchanged setting is tried again.
    controller->applySettingsChange();
    EXPECT_TRUE(warned(Warning::hotkeyUnavailable));

    // A free combination registers, and that success is what withdraws the warning.
    settings.setHotKeyShortcut(controlOptionTab);
    controller->applySettingsChange();
    EXPECT_FALSE(warned(Warning::hotkeyUnavailable));
    EXPECT_EQ(hotKeyMonitor.registeredShortcut(), controlOptionTab);
}

TEST_F(SwitcherControllerLifeCycle, ApplyingSettingsReRegistersOnlyAChangedShortcut)
{
    startController();
    ASSERT_EQ(registrations(), 1);
    // Works as a marker: a successful registration clears it, so its survival shows that no
    // registration took place.
    permissions.insertWarning(Warning::hotkeyUnavailable); // stands for a warning left over

    // Changes a setting other than the shortcut. The new button must reach the monitor while the
    // hot key stays registered as it was.
    settings.setTriggerButton(TriggerButton(7));
    controller->applySettingsChange();
    EXPECT_EQ(triggerMonitor.triggerButton(), TriggerButton(7));
    EXPECT_EQ(registrations(), 1) << "same key, modifiers and name: no re-registration";
    EXPECT_EQ(sim->hotKeys.registeredCount(), 1);
    EXPECT_TRUE(warned(Warning::hotkeyUnavailable)) << "nor a warning change";

    settings.setHotKeyShortcut(controlOptionTab);
    controller->applySettingsChange();
    EXPECT_EQ(triggerMonitor.keyboardShortcut(), controlOptionTab);
    EXPECT_EQ(registrations(), 2);
    EXPECT_EQ(hotKeyMonitor.registeredShortcut(), controlOptionTab);
    EXPECT_FALSE(warned(Warning::hotkeyUnavailable));
    EXPECT_EQ(sim->hotKeys.registeredCount(), 1) << "the old combination was replaced";
}

TEST_F(SwitcherControllerLifeCycle, StopRemovesTapsHotKeyRecencyAndObserversButKeepsThePanel)
{
    const ProcessID editor = sim->platform().app(QStringLiteral("Editor"));
    sim->platform().window(editor, QStringLiteral("Notes"));
    startController();
    const auto panel = controller->panel();
    // Taken before stop() as the value to compare with after the application has ended.
    const std::size_t remembered = registry.rememberedWindowCount();
    ASSERT_EQ(remembered, 1u);

    controller->stop();
    EXPECT_FALSE(triggerMonitor.isInstalled());
    EXPECT_FALSE(hotKeyMonitor.registeredShortcut());
    EXPECT_EQ(sim->hotKeys.registeredCount(), 0);
    EXPECT_FALSE(mruTracker.isObserving());
    EXPECT_EQ(sim->screens.screenObserverCount(), 0u);
    // Same object as before the stop: the panel is kept and hidden, not rebuilt.
    EXPECT_EQ(controller->panel(), panel);
    EXPECT_FALSE(panel->isVisible());

    // Neither the termination nor the Space observer is listening any more.
    sim->desktop().switchToSpace(sim->desktop().addSpace());
    settle();
    // The one enumeration is the one from start. A Space observer still listening would have added
    // a second by the time settle() returned.
    EXPECT_EQ(count(logs.messages(QStringLiteral("registry")), QStringLiteral("enumerated ")), 1);
    // With the observer in place this would forget the editor's window, as the termination test
    // below shows; after a stop the count must stay the same.
    sim->desktop().terminate(editor);
    EXPECT_EQ(registry.rememberedWindowCount(), remembered);
}

TEST_F(SwitcherControllerLifeCycle, ButtonCaptureArmsWithTapsAndAnswersAtOnceWithout)
{
    startController();
    int calls = 0;
    // With taps installed the request is armed and the callback kept until a button arrives, so
    // the counter stays at 0.
    controller->beginButtonCapture([&](std::optional<TriggerButton>) { ++calls; });
    EXPECT_TRUE(triggerMonitor.isCapturingButton());
    EXPECT_TRUE(bool(controller->onButtonCaptured()));
    EXPECT_EQ(calls, 0);

    controller->stop(); // no taps now
    // Disarms the first capture by hand, so the last check tells whether the second request armed
    // anything.
    triggerMonitor.setCapturingButton(false);
    std::vector<std::optional<TriggerButton>> answers;
    // No tap could deliver a button now, so the callback is called before beginButtonCapture
    // returns, with no value. Waiting instead would leave the caller without an answer.
    controller->beginButtonCapture([&](std::optional<TriggerButton> b) { answers.push_back(b); });
    EXPECT_THAT(answers, ElementsAre(std::nullopt));
    EXPECT_FALSE(triggerMonitor.isCapturingButton());
}

TEST_F(SwitcherControllerLifeCycle, ATerminationDropsOnlyThatProcessesRegistryCache)
{
    const ProcessID editor = sim->platform().app(QStringLiteral("Editor"));
    const ProcessID mail = sim->platform().app(QStringLiteral("Mail"));
    sim->platform().window(editor, QStringLiteral("Notes"));
    const WindowID inbox = sim->platform().window(mail, QStringLiteral("Inbox"));
    startController();
    ASSERT_EQ(registry.rememberedWindowCount(), 2u);

    sim->desktop().terminate(editor);
    EXPECT_EQ(registry.rememberedWindowCount(), 1u);
    // The count alone would also fit if the wrong process had been dropped; the inbox's element
    // shows that the other application's cache survived.
    EXPECT_TRUE(registry.axElement(inbox));
    EXPECT_FALSE(controller->state().isVisible());
}

TEST_F(SwitcherControllerLifeCycle, ASpaceChangeWhileHiddenOnlyRelearnsTheWindows)
{
    const ProcessID editor = sim->platform().app(QStringLiteral("Editor"));
    sim->platform().window(editor, QStringLiteral("Notes"));
    startController();
    const SpaceID second = sim->desktop().addSpace();
    // Created after start and placed on the second Space, so the registry still knows one window
    // until that Space becomes active.
    sim->platform().window(editor, QStringLiteral("Draft"), Rect(0, 0, 800, 600),
                           [&](SimulatedDesktop::Window& w) { w.space = second; });
    ASSERT_EQ(registry.rememberedWindowCount(), 1u);

    sim->desktop().switchToSpace(second);
    settle();
    EXPECT_EQ(registry.rememberedWindowCount(), 2u) << "the new Space's window is remembered";
    // The change is handled, as the new count shows, but quietly: no log line and no call on the
    // panel while the overlay is hidden.
    EXPECT_FALSE(logs.contains(QStringLiteral("active Space changed")));
    EXPECT_TRUE(sim->overlayPanels.lastPanel()->calls().empty());
}

TEST_F(SwitcherControllerLifeCycle, ADisplayChangeWhileHiddenChangesNothing)
{
    startController();
    // Starting registered a screen observer, so silence here is the controller's answer to the
    // change and not a sign that it was not listening.
    sim->screens.addDisplay({.id = 2, .bounds = Rect(1440, 0, 1920, 1080)});
    EXPECT_FALSE(logs.contains(QStringLiteral("display configuration changed")));
}

TEST_F(SwitcherControllerLifeCycle, AnApplicationThatFailsToLaunchLeavesCatalogAndModelWithABeep)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString brokenPath = dir.filePath(QStringLiteral("broken.desktop"));
    const QString goodPath = dir.filePath(QStringLiteral("good.desktop"));
    // Both entries exist as empty files, so the failure comes from failLaunches and not from a
    // missing path.
    for (const QString& path : {brokenPath, goodPath}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    sim->installedApplications.add(QStringLiteral("Broken"), QStringLiteral("test.broken"), brokenPath);
    sim->installedApplications.add(QStringLiteral("Good"), QStringLiteral("test.good"), goodPath);
    sim->workspace().failLaunches(brokenPath, QStringLiteral("the entry is damaged"));
    startController();
    ASSERT_THAT(applicationNames(), ElementsAre("Broken", "Good"));

    // A copy, because handling the failure removes this entry from the model.
    const WindowEntry broken = controller->state().applicationEntries().front();
    controller->activation().activate(broken, true, controller->state().displayLayout(), std::nullopt);
    // The failure has been queued but not yet handled. Beep, log line and removal all wait for the
    // main thread's queue.
    EXPECT_EQ(sim->sound.beepCount(), 0) << "reported on the main thread";
    sim->scheduler.runDue();

    EXPECT_EQ(sim->sound.beepCount(), 1);
    EXPECT_THAT(applicationNames(), ElementsAre("Good"));
    // The catalog is checked as well as the model, since an entry left there could come back when
    // the model is next filled from it.
    std::vector<QString> catalog;
    for (const auto& a : controller->applicationCatalog().applications())
        catalog.push_back(a.name);
    EXPECT_THAT(catalog, ElementsAre("Good"));
    EXPECT_THAT(logs.messages(QStringLiteral("activation"), LogLevel::error),
                ::testing::Contains(QStringLiteral("removed unlaunchable application Broken: the entry is damaged")));
}

TEST_F(SwitcherControllerLifeCycle, AnUnreadableCatalogEntryIsLoggedAndTheOthersIndexed)
{
    sim->installedApplications.add(QStringLiteral("Mail"));
    // Placed between two good entries, so the test also shows that one problem does not cut the
    // listing short.
    sim->installedApplications.addProblem(QStringLiteral("/apps/locked.desktop"), QStringLiteral("permission denied"));
    sim->installedApplications.add(QStringLiteral("Calendar"));
    startController();
    EXPECT_THAT(applicationNames(), ElementsAre("Calendar", "Mail"));
    EXPECT_TRUE(logs.contains(
        QStringLiteral("could not inspect application directory at /apps/locked.desktop: permission denied")));
}

TEST_F(SwitcherControllerLifeCycle, IndexingDropsAConfirmationQueuedForAnOverlayNoLongerShown)
{
    makeController();
    // Carries the model's present number, so it is the hidden overlay, not an outdated
    // presentation, that rules the confirmation out.
    SwitcherControllerPeer::setPendingConfirmation(*controller,
                                                   {controller->state().presentationID(), QStringLiteral("mail"),
                                                    SwitcherController::ConfirmationIntent::returnKey});
    startController();
    EXPECT_FALSE(controller->pendingSearchConfirmation());
}

TEST_F(SwitcherControllerLifeCycle, TheHostViewRepaintsOnceForATurnOfPublishedChanges)
{
    startController();
    const auto panel = sim->overlayPanels.lastPanel();
    const auto* host = dynamic_cast<const OverlayHostView*>(panel->content().get());
    ASSERT_TRUE(host);
    // The view holds the controller's own model and not a copy, so changes made through the
    // controller reach it.
    EXPECT_EQ(host->state().get(), &controller->state());
    EXPECT_EQ(host->hoveredIndex(), std::nullopt);

    const int before = panel->needsDisplayCount();
    // Two changes before a single flush must lead to one repaint: the count goes from before to
    // before + 1, not + 2.
    controller->state().setIsPersistent(true);
    controller->state().setIsRevealed(true);
    controller->state().flushNotifications();
    EXPECT_EQ(panel->needsDisplayCount(), before + 1);
    EXPECT_FALSE(panel->renderContent().isNull());
}

TEST_F(SwitcherControllerLifeCycle, AReleasedControllerIsTouchedByNothingItLeftBehind)
{
    QTemporaryDir dir;
    const QString brokenPath = dir.filePath(QStringLiteral("broken.desktop"));
    {
        QFile file(brokenPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    sim->installedApplications.add(QStringLiteral("Broken"), std::nullopt, brokenPath);
    sim->workspace().failLaunches(brokenPath, QStringLiteral("damaged"));
    startController();
    // Held here so that the panel and its view can still be used after the controller is gone.
    const auto panel = sim->overlayPanels.lastPanel();

    // Left pending: a launch-failure report, the next index's main-thread hop, a hot
    // key press, and the observers of a controller that was never stopped.
    controller->activation().activate(controller->state().applicationEntries().front(), true, DisplayLayout{},
                                      std::nullopt);
    sim->scheduler.post([] {}); // keeps a scheduled call queued beside them
    const HotKeyShortcut& shortcut = HotKeyShortcut::defaultShortcut();
    ASSERT_TRUE(sim->hotKeys.press(shortcut.keyCode, shortcut.carbonModifiers));
    // Shows that the release really destroys the controller. If queued work owned a share of it,
    // it would stay alive and the rest of the test would prove nothing.
    std::weak_ptr<SwitcherController> weak = controller;
    controller.reset();
    ASSERT_TRUE(weak.expired());
    logs.clear();

    // Runs the queued launch report and the hot key press with no controller behind them. The
    // lines after it set off the key release, Space, display, mouse and repaint paths in turn.
    sim->scheduler.runDue();
    sim->hotKeys.release(shortcut.keyCode, shortcut.carbonModifiers);
    sim->desktop().switchToSpace(sim->desktop().addSpace());
    sim->screens.addDisplay({.id = 2, .bounds = Rect(1440, 0, 800, 600)});
    sim->inputTaps.post(InputEvent::mouseButton(InputEventType::otherMouseDown, 2));
    panel->content()->setNeedsDisplay();
    // Gives anything scheduled for later a second to come due, so delayed calls are covered too.
    sim->scheduler.advance(1);

    EXPECT_EQ(sim->sound.beepCount(), 0);
    EXPECT_FALSE(logs.contains(QStringLiteral("removed unlaunchable")));
    EXPECT_FALSE(logs.contains(QStringLiteral("active Space changed")));
    EXPECT_FALSE(panel->renderContent().isNull()) << "the host view outlives its controller safely";
}

// The threads of this process, as the kernel lists them.
std::size_t processThreads()
{
    // Each thread has one directory there. Leaving out "." and ".." matters, or the count would be
    // two too high.
    return std::size_t(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// 200 windows of 100 applications, shown and committed 20 times: the Accessibility
// reads of every presentation share a few workers, and once nothing runs the
// switcher's workers end.
TEST_F(SwitcherControllerLifeCycle, ThreadsStayFewOverManyPresentationsAndIdleWorkersEnd)
{
    sim->permissions.grantAll();
    for (int i = 0; i < 100; ++i)
        sim->platform().windows(sim->platform().app(QStringLiteral("App %1").arg(i)), 2);
    // Baseline taken after the simulation is filled and before the controller starts, so threads
    // already there are not charged to the switcher.
    const std::size_t before = processThreads();
    startController();
    // The highest count seen at the sampling points below. The bound on it adds up as 4 + 2 + 8 +
    // 1 = 15 threads above the baseline.
    std::size_t most = processThreads();
    for (int i = 0; i < 20; ++i) {
        controller->handlePress(TriggerSource::mouse);
        settle();
        ASSERT_TRUE(controller->state().isVisible()) << "presentation " << i;
        EXPECT_GE(controller->state().allEntries().size(), 200u) << "presentation " << i;
        most = std::max(most, processThreads());
        for (int frame = 0; frame < 30; ++frame) { // half a second shown: hover, captures, reveal
            sim->scheduler.advance(1.0 / 60);
            settle();
        }
        // Captures run on threads of their own, so they are waited for; otherwise those of one
        // presentation could run on into the next.
        thumbnails.waitForCaptures();
        most = std::max(most, processThreads());
        // Half a second matches the thirty frames just played. The release commits the selection,
        // and the overlay has to be gone before the next press.
        controller->triggerButtonReleased(0.5);
        settle();
        sim->scheduler.advance(1); // the fly-out and the raise
        settle();
        ASSERT_FALSE(controller->state().isVisible()) << "presentation " << i;
        most = std::max(most, processThreads());
    }
    EXPECT_LE(registry.accessibilityWorkerCount(), WindowRegistry::accessibilityWorkers);
    // The reads (at most four), the two serial queues, the captures (at most eight)
    // and the warm-up; never a thread per application.
    EXPECT_LE(most - before, 15u);

    // Idle past the workers' time: each ends (they notice within a few milliseconds).
    sim->scheduler.advance(WorkQueue::defaultIdleSeconds + 1);
    // The idle time passes on the simulated clock, but threads end in real time, so this limit
    // uses the steady clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The warm-up's thread may not have started yet, so the count alone can reach its
    // bound while a worker is still on its way out: wait for the workers as well.
    const auto settled = [&] {
        return processThreads() <= before + 1 && registry.accessibilityWorkerCount() == 0
               && controller->workQueue().workerCount() == 0
               && controller->applicationCatalogQueue().workerCount() == 0;
    };
    // Leaving the loop by the deadline is not a failure in itself; the separate checks below then
    // name the count that did not come down.
    while (!settled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(registry.accessibilityWorkerCount(), 0u);
    EXPECT_EQ(controller->workQueue().workerCount(), 0u);
    EXPECT_EQ(controller->applicationCatalogQueue().workerCount(), 0u);
    EXPECT_LE(processThreads(), before + 1) << "at most the warm-up thread stays";
}

TEST_F(SwitcherControllerLifeCycle, ATabPressQueuedByAFailedScriptStillWorksAfterTheControllerIsGone)
{
    using Browser = BrowserTab::Browser;
    const ProcessID chrome = sim->browsers.launch(Browser::chrome);
    const auto window = sim->browsers.window(
        chrome, Browser::chrome, {{"Mail", "https://mail.example/", {}}, {"News", "https://news.example/", {}}});
    // An error from the script makes the activation fall back to pressing the tab in the window's
    // strip.
    sim->browsers.scripting.setAnswer(Browser::chrome, ScriptResult::error(-1712, QStringLiteral("timed out")));
    startController();

    // Built by hand, without an enumeration. Tab numbers start at 1, so index 2 of the two tabs is
    // "News".
    WindowEntry tab;
    tab.processID = chrome;
    tab.applicationName = QStringLiteral("Google Chrome");
    BrowserTab t;
    t.browser = Browser::chrome;
    t.windowIdentifier = window.number;
    t.tabIndex = 2;
    t.usesNativeWindowIdentifier = true;
    t.scriptedWindowIdentifier = window.scriptingID;
    t.scriptedTabIndex = 2;
    tab.tab = t;
    controller->activation().activate(tab, true, DisplayLayout{}, std::nullopt);
    // Reset before the queue runs, so the press has to carry what it needs without going back to
    // the controller.
    controller.reset(); // the failed script's press is queued for the main thread

    sim->scheduler.runDue();
    EXPECT_EQ(SimulatedTabStrip::selectedPosition(*window.strip), 2);
}

// A hot-key press still queued for the main loop when the shortcut is re-registered is
// delivered to the new handler; the release of the old combination is no longer
// registered and never arrives.
TEST(HotKeyReRegistration, AQueuedPressRunsTheNewHandlerAndTheOldReleaseIsLost)
{
    LogCapture logs;
    ManualClock clock;
    ManualScheduler scheduler(&clock);
    SimulatedHotKeys hotKeys;
    HotKeyMonitor monitor(hotKeys, clock, scheduler);
    QStringList calls;
    const HotKeyShortcut& first = HotKeyShortcut::defaultShortcut();
    // The name is captured by value because the parameter ends with the call; the list is captured
    // by reference so that both handlers write to the same one.
    auto handlers = [&](const QString& name) {
        return std::make_pair([&calls, name] { calls << name + QStringLiteral(" press"); },
                              [&calls, name](double) { calls << name + QStringLiteral(" release"); });
    };
    auto [press1, release1] = handlers(QStringLiteral("old"));
    ASSERT_TRUE(monitor.registerShortcut(first, press1, release1));
    // The press is accepted but its handler has not run yet; it waits in the scheduler until
    // runDue().
    ASSERT_TRUE(hotKeys.press(first.keyCode, first.carbonModifiers));
    auto [press2, release2] = handlers(QStringLiteral("new"));
    ASSERT_TRUE(monitor.registerShortcut(controlOptionTab, press2, release2));
    // The old combination is no longer registered, so its release is turned away and no handler is
    // queued for it.
    EXPECT_FALSE(hotKeys.release(first.keyCode, first.carbonModifiers));
    scheduler.runDue();
    // A single entry rules out three things at once: the old handler running, the press being lost
    // and a release getting through.
    EXPECT_EQ(calls, QStringList{QStringLiteral("new press")});
}

TEST_F(SwitcherControllerLifeCycle, AShownOverlayTakesNewContrastAndMotionAtOnce)
{
    startController();
    controller->handlePress(TriggerSource::mouse);
    settle();
    ASSERT_TRUE(controller->state().isVisible());
    ASSERT_FALSE(controller->state().increaseContrast());
    // No settle() follows: a visible overlay must take the change during this very call.
    sim->accessibilityDisplay.setOptions({.reduceMotion = true, .increaseContrast = true});
    EXPECT_TRUE(controller->state().increaseContrast());
    EXPECT_TRUE(controller->state().reduceMotion());
    controller->escapePressed();
    settle();
    // Hidden, the model waits for the next press to read them.
    sim->accessibilityDisplay.setOptions({});
    // Both options were just switched off, yet the model keeps the old contrast while hidden.
    EXPECT_TRUE(controller->state().increaseContrast());
    controller->stop();
    // Nothing is checked after this. The change just has to pass without trouble once stop() has
    // run.
    sim->accessibilityDisplay.setOptions({.increaseContrast = true});
}

TEST_F(SwitcherControllerLifeCycle, TheHostViewDrawsTheRootInTheDesktopsSchemeAndExposesIt)
{
    startController();
    const auto panel = sim->overlayPanels.lastPanel();
    auto* host = dynamic_cast<OverlayHostView*>(panel->content().get());
    ASSERT_TRUE(host);
    EXPECT_EQ(host->environment().colorScheme, ColorScheme::dark);
    // The same view must follow the change at once, palette included, without being built anew.
    sim->accessibilityDisplay.setPrefersDark(false);
    EXPECT_EQ(host->environment().colorScheme, ColorScheme::light);
    EXPECT_EQ(host->environment().overlayPalette, OverlayPalette::light());

    // No cards: the empty state, inside the labelled container.
    EXPECT_FALSE(panel->renderContent().isNull());
    const auto elements = host->accessibilityElements();
    // Stops the test before elements[0] is read if the list is empty.
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].role, HostedAccessibilityElement::Role::container);
    EXPECT_EQ(elements[0].label, QStringLiteral("Ambrellis window switcher"));
}

} // namespace
} // namespace ambrellis::test
