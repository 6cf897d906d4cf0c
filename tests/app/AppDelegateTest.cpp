/*
 * Runs the tray program's application layer over a simulated desktop and checks what the user and
 * the platform would see: the order of launch and shutdown, the setup and settings windows, the
 * menu rows, the notices and the refusal of a second instance. The fixture holds the simulated
 * services and hands them to a delegate, which builds the controller on first use. Tests change
 * permissions or stored values first, then launch, settle the queued work and read the status
 * item, the store and the log. Its teardown also checks that nothing of the graph still owns the
 * simulated desktop.
 */
#include "app/AppDelegate.h"
#include "app/OnboardingView.h"
#include "app/SettingsViewModel.h"
#include "app/Shell.h"
#include "controller/SwitcherController.h"
#include "overlay/OverlayState.h"
#include "platform/InMemoryConfigStore.h"
#include "platform/linux/dbus/InstanceChannel.h"
#include "platform/linux/system/JsonConfigFile.h"
#include "platform/linux/system/TerminationSignals.h"
#include "platform/simulated/SimulatedLocalKeyMonitors.h"
#include "platform/simulated/SimulatedStatusItem.h"
#include "support/LogCapture.h"
#include "support/SimulatedBundle.h"
#include "triggers/HotKeyMonitor.h"
#include "triggers/TriggerMonitor.h"
#include "windows/PermissionsManager.h"
#include "windows/SettingsStore.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

using namespace ambrellis;

namespace {

// One ordered record of what the shell did: the app's log lines and the hot key's
// registrations, which the controller's start and stop make.
struct Timeline {
    QStringList entries;
    // Position of the first entry that starts with the prefix, or -1. A missing entry therefore
    // sorts before every real one, so order checks built on it need at least the earliest index
    // asserted to be 0 or more.
    int indexOf(const QString& prefix) const
    {
        for (int i = 0; i < entries.size(); ++i)
            if (entries[i].startsWith(prefix))
                return i;
        return -1;
    }
};

// Copies log lines of the "app" category into the timeline and drops the others, so that exact
// comparisons of the entries are not upset by other parts logging. It keeps a reference, so the
// previous sink has to be put back before the timeline goes.
class TimelineSink final : public LogSink {
public:
    explicit TimelineSink(Timeline& t) : timeline_(t) {}
    bool isEnabled(const QString&, LogLevel) const override { return true; }
    void write(const LogRecord& r) override
    {
        if (r.category == QLatin1String("app"))
            timeline_.entries << QStringLiteral("log: ") + r.message;
    }

private:
    Timeline& timeline_;
};

// Passes each call on to the simulated hot keys and notes registrations and removals on the way.
// The note is written before the call goes on, so it marks the attempt, whatever result comes
// back. Handler calls are forwarded without an entry.
class RecordingHotKeys final : public GlobalHotKeys {
public:
    RecordingHotKeys(GlobalHotKeys& inner, Timeline& t) : inner_(inner), timeline_(t) {}
    Result installHandler(Handler handler) override { return inner_.installHandler(std::move(handler)); }
    void removeHandler(Token handler) override { inner_.removeHandler(handler); }
    Result registerHotKey(quint32 keyCode, quint32 modifiers, HotKeyID id) override
    {
        timeline_.entries << QStringLiteral("hot key registered");
        return inner_.registerHotKey(keyCode, modifiers, id);
    }
    void unregisterHotKey(Token hotKey) override
    {
        timeline_.entries << QStringLiteral("hot key unregistered");
        inner_.unregisterHotKey(hotKey);
    }

private:
    GlobalHotKeys& inner_;
    Timeline& timeline_;
};

// Each image source answers with no image, so the menu and windows are built without any artwork
// being loaded or drawn.
MenuBarController::Images noImages()
{
    MenuBarController::Images images;
    images.menuBarMark = [] { return std::optional<MultiScaleImage>(); };
    images.symbolFallback = [](bool) { return std::optional<MultiScaleImage>(); };
    images.brandMark = [] { return std::optional<MultiScaleImage>(); };
    return images;
}

// The members are declared in dependency order: the bundle comes from the simulated desktop, the
// hot key recorder refers to the desktop and the timeline, and the delegate stands last. A new
// member that the delegate uses belongs above it.
class AppDelegateTest : public ::testing::Test {
protected:
    // The order matters for the ownership check at the end. The delegate goes first, then the
    // widgets it left to deleteLater, then calls still posted to the scheduler, which may hold
    // parts of the graph. Clearing the bundle drops the fixture's own shared services; after that
    // the one remaining owner must be the member itself.
    ~AppDelegateTest() override
    {
        delegate.reset();
        flushDeletes();
        sim->scheduler.runDue(); // what the graph posted on its way out
        sim->desktop().stopDelaying();
        bundle = {};
        EXPECT_EQ(sim.use_count(), 1) << "the simulated desktop outlives the program's graph";
    }

    // Builds the delegate from the fixture's members as they stand now, so a test that swaps the
    // store, the status item or the hot keys must do so before this call. Nothing is launched yet,
    // which leaves room to set callbacks on the delegate.
    AppDelegate& make()
    {
        ShellServices s;
        s.platform = bundle;
        s.statusItem = statusItem;
        s.keyMonitors = keyMonitors;
        // Quitting is counted instead of carried out, since a real quit would end the whole test
        // program.
        s.requestQuit = [this] { ++quitRequests; };
        s.images = noImages();
        delegate = std::make_unique<AppDelegate>(std::move(s));
        return *delegate;
    }
    // Keeps a delegate that make() has already prepared and builds one otherwise. After
    // delegate.reset() a further call thus acts as a later start of the program over the same
    // stored settings.
    AppDelegate& launch()
    {
        if (!delegate)
            make();
        delegate->applicationDidFinishLaunching();
        settle();
        return *delegate;
    }
    void settle()
    {
        // The hasController() test comes first because controller() builds the controller on
        // demand, and settling must not be what creates it. The queues are drained before the
        // scheduler runs, so work they post there is carried out in the same call.
        if (delegate && delegate->hasController())
            delegate->controller().drainQueues();
        sim->scheduler.runDue();
    }
    static void flushDeletes()
    {
        // Deferred deletions have to be asked for by event type, because processEvents() alone
        // does not deliver them when no event loop is running. The null receiver means objects of
        // any kind.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // Reads the stored value under its key and not through the delegate's settings, so it shows
    // what was really written and also works while no delegate exists.
    bool completedOnboarding() const
    {
        return bundle.defaults->object(SettingsStore::Keys::hasCompletedOnboarding).toBool();
    }
    // Looks the title up in the menu as it is now and gives null when there is no such row, which
    // tests use to show that a row is absent. Look a row up again after the menu may have been
    // rebuilt.
    const StatusMenuItem* row(const QString& title) const { return statusItem->menu().item(title); }
    // Counts by title alone, so a reset notice is found whatever its text says about the file.
    int settingsNotices() const
    {
        return int(
            std::count_if(statusItem->notifications().begin(), statusItem->notifications().end(),
                          [](const auto& n) { return n.first == QStringLiteral("Ambrellis settings were reset"); }));
    }

    test::LogCapture logs;
    std::shared_ptr<test::SimulatedBundle> sim = test::SimulatedBundle::make();
    PlatformServices bundle = sim->bundle();
    std::shared_ptr<SimulatedStatusItem> statusItem = std::make_shared<SimulatedStatusItem>();
    std::shared_ptr<SimulatedLocalKeyMonitors> keyMonitors = std::make_shared<SimulatedLocalKeyMonitors>();
    int quitRequests = 0;
    Timeline timeline;
    RecordingHotKeys recordingHotKeys{sim->hotKeys, timeline};
    std::unique_ptr<AppDelegate> delegate;

    // Puts the recorder in place of the bundle's hot keys through the aliasing constructor: the
    // new pointer leads to the member but shares ownership with the old service. The recorder is
    // therefore not deleted by it, and the ownership count at teardown still holds. Call it before
    // make(), which copies the bundle.
    void recordHotKeys() { bundle.hotKeys = std::shared_ptr<GlobalHotKeys>(bundle.hotKeys, &recordingHotKeys); }
};

TEST(ShellArguments, OnlyAnExactProbeSwitchCounts)
{
    // The switch has to be a whole argument with the same case. It may stand after other options,
    // but a value behind it, a prefix, a trailing space or capitals make it a different argument,
    // and an empty list is accepted as having none.
    const struct {
        QStringList arguments;
        bool probe;
    } cases[] = {
        {{"Ambrellis"}, false},
        {{"Ambrellis", "--probe"}, true},
        {{"Ambrellis", "-v", "--probe", "x"}, true},
        {{"Ambrellis", "--probe=1"}, false},
        {{"Ambrellis", "x--probe"}, false},
        {{"Ambrellis", "--probe "}, false},
        {{"Ambrellis", "--PROBE"}, false},
        {{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Shell::hasProbeSwitch(c.arguments), c.probe) << c.arguments.join(' ').toStdString();
}

TEST_F(AppDelegateTest, LaunchReadsPermissionsDressesTheMenuThenStartsTheGraph)
{
    recordHotKeys();
    sim->permissions.grantAll();
    make();
    EXPECT_FALSE(delegate->hasController()); // built on first use, not before launch
    // The sink goes in after make(), so the timeline covers the launch itself and not the building
    // of the delegate.
    auto previous = Log::setSink(std::make_shared<TimelineSink>(timeline));
    // Has to be set before launching, because the menu gets its update row from the presence of
    // this callback.
    delegate->onCheckForUpdates = [] {};
    delegate->applicationDidFinishLaunching();
    Log::setSink(previous);

    const int permissions = timeline.indexOf(
        "log: permissions \u2014 input monitoring: granted, accessibility: granted, screen recording: granted");
    const int statusItemShown = timeline.indexOf("log: status item visible (initial)");
    const int hotKey = timeline.indexOf("hot key registered");
    const int started = timeline.indexOf("log: Ambrellis " + MenuBarController::versionString() + " started");
    // With this index known to be 0 or more, the chain of comparisons below also catches a missing
    // later entry: its -1 would not be greater than the one before it.
    ASSERT_GE(permissions, 0) << timeline.entries.join('\n').toStdString();
    EXPECT_LT(permissions, statusItemShown);
    EXPECT_LT(statusItemShown, hotKey);
    EXPECT_LT(hotKey, started);
    // Nothing may be recorded after the start line. With four entries, for example, its index must
    // be 3.
    EXPECT_EQ(started, timeline.entries.size() - 1);

    EXPECT_TRUE(delegate->controller().triggerMonitor().isInstalled());
    // The menu rebuilt after the callbacks were set carries the update row.
    EXPECT_NE(row(QStringLiteral("Check for Updates\u2026")), nullptr);
    EXPECT_TRUE(statusItem->choose(*row(QStringLiteral("Quit Ambrellis"))));
    EXPECT_EQ(quitRequests, 1);
}

TEST_F(AppDelegateTest, StopStopsTheControllerEndsPollingAndLogsLast)
{
    recordHotKeys();
    launch();
    ASSERT_NE(delegate->onboardingWindow(), nullptr); // nothing granted: the setup window polls
    EXPECT_TRUE(delegate->permissions().isPolling());
    // Drops the registration made by the launch, so that the list compared below holds the stop
    // sequence alone.
    timeline.entries.clear();

    auto previous = Log::setSink(std::make_shared<TimelineSink>(timeline));
    delegate->applicationWillTerminate();
    delegate->applicationWillTerminate(); // the system and Quit may both ask
    Log::setSink(previous);

    // The whole list is compared, not just its members: the hot key is released before the final
    // log line, and the second terminate call adds neither a second removal nor a second line.
    EXPECT_EQ(timeline.entries, QStringList({"hot key unregistered", "log: Ambrellis terminating"}));
    EXPECT_FALSE(delegate->controller().triggerMonitor().isInstalled());
    EXPECT_FALSE(delegate->permissions().isPolling());
}

TEST_F(AppDelegateTest, SetupWindowOnlyWhenAPermissionIsMissing)
{
    {
        // With everything granted there is nothing to set up, so onboarding is recorded as
        // completed without a window having been shown.
        sim->permissions.grantAll();
        launch();
        EXPECT_EQ(delegate->onboardingWindow(), nullptr);
        EXPECT_TRUE(completedOnboarding());
        delegate.reset();
    }
    // The first launch stored its completion in the same defaults. Removing the key gives the
    // second launch the state of a new user, now with one permission denied.
    sim->defaults.remove(SettingsStore::Keys::hasCompletedOnboarding);
    sim->permissions.setScreenCaptureAllowed(false);
    launch();
    QWidget* setup = delegate->onboardingWindow();
    ASSERT_NE(setup, nullptr);
    EXPECT_TRUE(setup->isVisible());
    EXPECT_EQ(setup->windowTitle(), QStringLiteral("Ambrellis Setup"));
    EXPECT_FALSE(completedOnboarding());
    // "Finish Setup…" fronts the same window.
    ASSERT_NE(row(QStringLiteral("Finish Setup\u2026")), nullptr);
    statusItem->choose(*row(QStringLiteral("Finish Setup\u2026")));
    EXPECT_EQ(delegate->onboardingWindow(), setup);
    // Counts among all top-level widgets of the application, so a second setup window would be
    // noticed even if the delegate's pointer still led to the first.
    int setupWindows = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        setupWindows += w->isVisible() && w->windowTitle() == QStringLiteral("Ambrellis Setup") ? 1 : 0;
    EXPECT_EQ(setupWindows, 1);

    // Done records completion and closes it; it is deleted afterwards, not inside.
    QPointer<QWidget> watched(setup);
    auto* done = setup->findChild<QAbstractButton*>(QStringLiteral("doneButton"));
    ASSERT_NE(done, nullptr);
    done->click();
    EXPECT_TRUE(completedOnboarding());
    EXPECT_EQ(delegate->onboardingWindow(), nullptr);
    // The click is handled by a button inside the window, so deleting the window during the click
    // would destroy the button while its own signal is running. The delegate forgets the window at
    // once and the object lives until deferred deletes are delivered.
    EXPECT_FALSE(watched.isNull());
    flushDeletes();
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(quitRequests, 0);
}

TEST_F(AppDelegateTest, SettingsOpensOneWindowAndAReopenBuildsAFreshModel)
{
    sim->permissions.grantAll();
    launch();
    // A copy, because the row is chosen three times and the menu it came from may be rebuilt in
    // between.
    const StatusMenuItem settingsRow = *row(QStringLiteral("Settings\u2026"));
    statusItem->choose(settingsRow);
    QWidget* first = delegate->settingsWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Ambrellis Settings"));
    EXPECT_TRUE(first->isVisible());
    // Moves away from the pane a new model starts on. If choosing the row again built another
    // model, the selection would fall back to the trigger pane and the check below would fail.
    delegate->settingsModel()->show(SettingsPane::windows);
    statusItem->choose(settingsRow);
    EXPECT_EQ(delegate->settingsWindow(), first);
    EXPECT_EQ(delegate->settingsModel()->selectedPane(), SettingsPane::windows);

    // Closing the last window forgets it, deletes it later and quits nothing.
    QPointer<QWidget> watched(first);
    EXPECT_TRUE(first->close());
    EXPECT_EQ(delegate->settingsWindow(), nullptr);
    flushDeletes();
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(quitRequests, 0);
    EXPECT_FALSE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_TRUE(statusItem->isVisible());

    statusItem->choose(settingsRow);
    ASSERT_NE(delegate->settingsModel(), nullptr);
    // The windows pane chosen earlier is not carried over: closing dropped the model with its
    // window, and this one starts at its first state.
    EXPECT_EQ(delegate->settingsModel()->selectedPane(), SettingsPane::trigger);
}

TEST_F(AppDelegateTest, TheSettingsModelsCallbacksReachTheController)
{
    sim->permissions.grantAll();
    launch();
    delegate->showSettings();
    SettingsViewModel& model = *delegate->settingsModel();
    SwitcherController& controller = delegate->controller();

    // A changed shortcut is applied to the hot key at once.
    const HotKeyShortcut other = HotKeyShortcut::presets().at(3);
    model.setHotKeyShortcut(other);
    // Asserted before the optional is read, since dereferencing an empty one is undefined.
    ASSERT_TRUE(controller.hotKeyMonitor().registeredShortcut().has_value());
    EXPECT_EQ(controller.hotKeyMonitor().registeredShortcut()->displayName, other.displayName);

    // Capture goes through the controller and is abandoned through it.
    model.beginCapture();
    EXPECT_TRUE(controller.triggerMonitor().isCapturingButton());
    // While a capture is pending the controller holds the callback that will receive the button.
    // Leaving the pane must clear it together with the capture, or a later button press could
    // still be reported to the settings model.
    EXPECT_TRUE(bool(controller.onButtonCaptured()));
    model.show(SettingsPane::appearance);
    EXPECT_FALSE(controller.triggerMonitor().isCapturingButton());
    EXPECT_FALSE(bool(controller.onButtonCaptured()));

    EXPECT_FALSE(model.hotKeyHasFired());
}

TEST_F(AppDelegateTest, ViewAndLayoutChoices)
{
    sim->permissions.grantAll();
    launch();
    SettingsStore& store = delegate->settings();

    // Window view asked for under a radial style is stored as icon view.
    store.setOverlayLayoutStyle(OverlayLayoutStyle::circular);
    // The store takes window view as given even under a radial style. The correction to icon view
    // happens in the delegate's callback, which is called by hand here as the menu would after a
    // choice.
    store.setOverlayViewMode(OverlayViewMode::window);
    delegate->menuBar().onViewModeChanged(OverlayViewMode::window);
    EXPECT_EQ(store.overlayViewMode(), OverlayViewMode::icon);
    EXPECT_TRUE(logs.messages(QStringLiteral("app")).contains(QStringLiteral("overlay view mode set to Icon")));

    // A layout choice from the menu leaves the stored view mode alone.
    store.setOverlayLayoutStyle(OverlayLayoutStyle::strip);
    store.setOverlayViewMode(OverlayViewMode::window);
    // The style was set directly in the store, so the menu is rebuilt before its Layout row is
    // looked up.
    delegate->menuBar().rebuildMenu();
    const StatusMenuItem* layout = row(QStringLiteral("Layout"));
    ASSERT_NE(layout, nullptr);
    ASSERT_GE(layout->submenu.size(), 2u);
    // Rows of the submenu are taken by position: index 1 is Grid, as the stored style and the log
    // line below confirm. Reordering the layouts means changing this index.
    statusItem->choose(layout->submenu[1]);
    EXPECT_EQ(store.overlayLayoutStyle(), OverlayLayoutStyle::grid);
    EXPECT_EQ(store.overlayViewMode(), OverlayViewMode::window);
    EXPECT_TRUE(logs.messages(QStringLiteral("app")).contains(QStringLiteral("overlay layout set to Grid")));
}

// While the settings window is open it shows what is in force: a layout chosen in the
// tray menu, and values another program wrote (a hand edit, a second copy), which the
// running monitors take in as well.
TEST_F(AppDelegateTest, TheOpenSettingsWindowFollowsTheStore)
{
    sim->permissions.grantAll();
    launch();
    SettingsStore& store = delegate->settings();
    store.setOverlayLayoutStyle(OverlayLayoutStyle::grid);
    delegate->showSettings();
    SettingsViewModel& model = *delegate->settingsModel();
    QWidget* window = delegate->settingsWindow();
    // A button that does not exist also gives false, so a negative check proves something only
    // once the same name has been seen checked, as layout-1 is right below.
    const auto radio = [&](const QString& name) {
        auto* button = window->findChild<QAbstractButton*>(name);
        return button && button->isChecked();
    };
    ASSERT_TRUE(radio(QStringLiteral("layout-1")));

    delegate->menuBar().rebuildMenu();
    const StatusMenuItem* layout = row(QStringLiteral("Layout"));
    ASSERT_NE(layout, nullptr);
    ASSERT_GE(layout->submenu.size(), 3u);
    statusItem->choose(layout->submenu[2]);
    EXPECT_EQ(store.overlayLayoutStyle(), OverlayLayoutStyle::list);
    EXPECT_EQ(model.overlayLayoutStyle(), OverlayLayoutStyle::list);
    EXPECT_TRUE(radio(QStringLiteral("layout-2")));
    EXPECT_FALSE(radio(QStringLiteral("layout-1")));

    // Counts the change signals for one setting while four are written from outside. The total of
    // 1 shows that the other three writes do not announce the activation mode as changed.
    int changes = 0;
    QObject::connect(&model, &SettingsViewModel::activationModeChanged, [&] { ++changes; });
    // Writes behind the store's back, as another process editing the file would. No setter of the
    // store or the model is called, so whatever follows must come from the store noticing the
    // change.
    sim->defaults.setExternally(SettingsStore::Keys::activationMode, 1);
    sim->defaults.setExternally(SettingsStore::Keys::triggerButton, 4);
    sim->defaults.setExternally(SettingsStore::Keys::historyDepth, 17);
    sim->defaults.setExternally(SettingsStore::Keys::pinnedApplications, QStringList{QStringLiteral("org.x.Y")});
    EXPECT_EQ(model.activationMode(), ActivationMode::hold);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(radio(QStringLiteral("behaviour-1")));
    EXPECT_EQ(model.triggerButton().number, 4);
    EXPECT_EQ(delegate->controller().triggerMonitor().triggerButton().number, 4) << "in force, not only shown";
    EXPECT_EQ(model.historyDepth(), 17);
    EXPECT_EQ(model.pinnedApplications(), QSet<QString>{QStringLiteral("org.x.Y")});
    EXPECT_TRUE(logs.contains(QStringLiteral("settings changed outside Ambrellis")));
    // Taking the values in writes nothing back.
    EXPECT_EQ(store.activationMode(), ActivationMode::hold);
}

TEST_F(AppDelegateTest, NoUpdateRowWithoutTheCallback)
{
    launch();
    EXPECT_EQ(row(QStringLiteral("Check for Updates\u2026")), nullptr);
    // Shows that the menu was in fact built, so the missing update row above is not just the
    // result of an empty menu.
    EXPECT_NE(row(QStringLiteral("Settings\u2026")), nullptr);
}

TEST_F(AppDelegateTest, CallbacksHandedOutDoNothingOnceTheDelegateIsGone)
{
    sim->permissions.grantAll();
    launch();
    // The functions are copied out, since the originals are destroyed with the menu bar. The
    // copies may still be called later, so they must notice that the delegate is gone and return
    // without touching it.
    std::function<void(OverlayViewMode)> viewMode = delegate->menuBar().onViewModeChanged;
    std::function<void()> openSettings = delegate->menuBar().onOpenSettings;
    delegate.reset();
    viewMode(OverlayViewMode::icon);
    openSettings();
    // A new store over the same defaults still reads window view, so the late call with icon view
    // has written nothing.
    EXPECT_EQ(SettingsStore(sim->defaults).overlayViewMode(), OverlayViewMode::window);
}

// As the program ends: the stop sequence, the delegate gone, the main thread's posted
// calls run. The controller is then freed and holds nothing of the desktop (the
// fixture checks that the simulated desktop has no other owner).
TEST_F(AppDelegateTest, TheEndFreesTheGraphAndLeavesNoTapOrHotKey)
{
    sim->permissions.grantAll();
    // Gives the switcher two windows to present, so that the graph is torn down while the overlay
    // is showing and not from an idle state.
    sim->platform().windows(sim->platform().app(QStringLiteral("Editor")), 2);
    launch();
    delegate->controller().handlePress(TriggerSource::mouse);
    settle();
    ASSERT_TRUE(delegate->controller().state().isVisible());
    // Has to be taken while the controller exists. Being weak, it does not prolong the
    // controller's life and can tell afterwards whether anything else did.
    const std::weak_ptr<SwitcherController> controller = delegate->controller().weak_from_this();
    delegate->applicationWillTerminate();
    delegate.reset();
    flushDeletes();
    // Calls posted during shutdown may hold the last references to the controller, so they have to
    // run before the weak pointer is expected to be expired.
    sim->scheduler.runDue();
    EXPECT_TRUE(controller.expired());
    EXPECT_TRUE(sim->inputTaps.taps().empty());
    EXPECT_EQ(sim->hotKeys.registeredCount(), 0);
    EXPECT_EQ(sim->hotKeys.handlerCount(), 0);
}

TEST_F(AppDelegateTest, TerminationSignalRunsTheStopSequence)
{
    sim->permissions.grantAll();
    launch();
    TerminationSignals signals([this](int) { delegate->applicationWillTerminate(); });
    ASSERT_TRUE(signals.isActive());
    ::raise(SIGTERM);
    // The handler only wrote to the pipe; the stop runs from the event loop.
    EXPECT_FALSE(delegate->hasTerminated());
    // The stop arrives through the event loop, and one pass may not be enough to deliver it. Ten
    // passes are the limit, so a signal that gets lost fails the test and does not hang it.
    for (int i = 0; i < 10 && !delegate->hasTerminated(); ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(delegate->hasTerminated());
    EXPECT_FALSE(delegate->controller().triggerMonitor().isInstalled());
    const QStringList lines = logs.messages(QStringLiteral("app"));
    EXPECT_TRUE(lines.contains(QStringLiteral("received SIGTERM; stopping")));
    EXPECT_EQ(lines.last(), QStringLiteral("Ambrellis terminating"));
}

TEST_F(AppDelegateTest, UnreadableSettingsFileAtLaunchGivesDefaultsAndIsKeptAside)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("com.ambrellis.Ambrellis.json"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The text breaks off in the middle of an object. The 7 in it is readable to a person but
        // must not be used: the whole file is rejected and the history depth comes from the
        // default.
        f.write("{\"historyDepth\": 7, oops");
    }
    auto store = std::make_shared<JsonConfigFile>(path, nullptr, [](double) {});
    bundle.defaults = store;
    sim->permissions.grantAll();
    launch();
    EXPECT_EQ(delegate->settings().historyDepth(), SettingsStore::kDefaultHistoryDepth);
    ASSERT_FALSE(store->setAsidePath().isEmpty());
    QFile aside(store->setAsidePath());
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    // The file set aside is compared byte for byte, so the user's settings can still be recovered
    // by hand.
    EXPECT_EQ(aside.readAll(), QByteArray("{\"historyDepth\": 7, oops"));
    EXPECT_TRUE(logs.contains(QStringLiteral("is unreadable")));
    // Told once, with where the old file went: a notification, and the warning state
    // with a row saying it until the menu has been seen.
    const QString told = MenuBarController::settingsSetAsideText(store->setAsidePath());
    ASSERT_EQ(settingsNotices(), 1);
    EXPECT_TRUE(std::any_of(statusItem->notifications().begin(), statusItem->notifications().end(),
                            [&](const auto& n) { return n.second == told; }));
    EXPECT_TRUE(statusItem->toolTip().contains(store->setAsidePath())) << statusItem->toolTip().toStdString();
    EXPECT_EQ(statusItem->accessibilityLabel(), QStringLiteral("Ambrellis, needs attention"));
    ASSERT_FALSE(statusItem->menu().items.empty());
    // The expected rows are built by the same function the menu uses, so this test checks their
    // place at the top of the menu and their tooltip while leaving the wording to that function.
    const std::vector<StatusMenuItem> told_rows = MenuBarController::settingsSetAsideRows(store->setAsidePath());
    ASSERT_EQ(told_rows.size(), 2u);
    const StatusMenuItem& told_row = told_rows.back();
    EXPECT_EQ(statusItem->menu().items[0], told_rows.front());
    EXPECT_EQ(statusItem->menu().items[1], told_row);
    EXPECT_EQ(told_row.toolTip, store->setAsidePath()) << "the folder on hover";
    EXPECT_FALSE(told_row.title.contains(dir.path())) << "the row names the file only";
    // The first start's hint goes out as well, after the notice.
    ASSERT_EQ(statusItem->notifications().size(), 2u);
    EXPECT_EQ(statusItem->notifications()[1].first, QStringLiteral("Ambrellis is running"));
    // Opening and closing the menu counts as having seen the warning. The row goes and the label
    // returns to normal, while the notification is not sent again.
    statusItem->openMenu();
    statusItem->closeMenu();
    EXPECT_FALSE(row(told_row.title));
    EXPECT_EQ(statusItem->accessibilityLabel(), QStringLiteral("Ambrellis"));
    EXPECT_EQ(settingsNotices(), 1);
}

// A file the program may not open is intact as far as it knows: the user is told why
// the defaults are in use and that the file stays as it is.
TEST_F(AppDelegateTest, SettingsThatCannotBeOpenedAtLaunchAreToldWithTheReason)
{
    auto store = std::make_shared<InMemoryConfigStore>();
    // Makes the in-memory store report that its settings were found but not read, without needing
    // a real file with restricted access.
    store->leftUnreadAtStart = QStringLiteral("Permission denied");
    bundle.defaults = store;
    sim->permissions.grantAll();
    launch();
    const QString told = MenuBarController::settingsLeftUnreadText(QStringLiteral("Permission denied"));
    EXPECT_TRUE(told.contains(QStringLiteral("Permission denied")) && told.contains(QStringLiteral("left as it is")));
    EXPECT_TRUE(std::any_of(statusItem->notifications().begin(), statusItem->notifications().end(),
                            [&](const auto& n) { return n.second == told; }));
    // The reset notice would be wrong here, because the file has not been moved or replaced. The
    // two cases use different titles, which is what this count relies on.
    EXPECT_EQ(settingsNotices(), 0) << "nothing was reset";
    EXPECT_TRUE(statusItem->toolTip().contains(QStringLiteral("Permission denied")))
        << statusItem->toolTip().toStdString();
    EXPECT_EQ(statusItem->accessibilityLabel(), QStringLiteral("Ambrellis, needs attention"));
    ASSERT_FALSE(statusItem->menu().items.empty());
    EXPECT_EQ(statusItem->menu().items[0].title, QStringLiteral("Settings could not be opened: defaults in use"))
        << "a row as narrow as the menu's others";
    EXPECT_EQ(statusItem->menu().items[0].toolTip, told);
    statusItem->openMenu();
    statusItem->closeMenu();
    // Index 0 now belongs to whichever ordinary row follows, so the check is that its tooltip
    // differs and not that the menu is empty.
    EXPECT_NE(statusItem->menu().items[0].toolTip, told) << "seen, the row goes";
}

TEST_F(AppDelegateTest, ReadableSettingsTellTheUserNothing)
{
    sim->permissions.grantAll();
    launch();
    EXPECT_EQ(settingsNotices(), 0);
    EXPECT_EQ(statusItem->accessibilityLabel(), QStringLiteral("Ambrellis"));
}

// Without a setup window to explain it, the first start tells once how the switcher
// opens: in the tray's tooltip and as a passing message; later starts say nothing.
TEST_F(AppDelegateTest, TheFirstStartWithoutASetupWindowSaysHowToOpenTheSwitcher)
{
    sim->permissions.grantAll();
    launch();
    // The hint names the button and shortcut in force on a first start, here the defaults, so a
    // change of either default changes this text as well.
    const QString hint = QStringLiteral("To open the switcher, press Middle Button (wheel click, button 2) or "
                                        "Ctrl+Alt+Space. Start Ambrellis again to open its settings.");
    ASSERT_EQ(statusItem->notifications().size(), 1u);
    EXPECT_EQ(statusItem->notifications()[0], (std::pair{QStringLiteral("Ambrellis is running"), hint}));
    EXPECT_EQ(statusItem->toolTip(), QStringLiteral("Ambrellis\n") + hint);
    delegate->applicationWillTerminate();
    delegate.reset();
    flushDeletes();

    // A new status item starts with no notifications, which separates what the second start says
    // from the hint of the first. It is put in place before launch(), because the delegate
    // receives it when it is built; the defaults are shared, so the hint is known to have been
    // given.
    auto later = std::make_shared<SimulatedStatusItem>();
    statusItem = later;
    launch();
    EXPECT_TRUE(later->notifications().empty());
    EXPECT_EQ(later->toolTip(), QStringLiteral("Ambrellis"));
}

TEST(ShellInstance, ASecondInstanceIsRefusedAndToldWhereTheFirstListens)
{
    test::LogCapture logs;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ambrellis-0.lock"));
    Shell::InstanceGuard first = Shell::claimSingleInstance(path);
    ASSERT_TRUE(first.mayRun);
    ASSERT_NE(first.lock, nullptr);
    EXPECT_FALSE(first.runningElsewhere);
    Shell::InstanceGuard second = Shell::claimSingleInstance(path);
    EXPECT_FALSE(second.mayRun);
    EXPECT_TRUE(second.runningElsewhere);
    EXPECT_EQ(second.lock, nullptr);
    // The socket path is derived from the lock path by changing the ending: ambrellis-0.lock gives
    // ambrellis-0.socket in the same directory. A refused instance can thus find the running one
    // without asking anybody.
    EXPECT_EQ(second.channelPath, dir.filePath(QStringLiteral("ambrellis-0.socket")));

    // Nobody listens: the second launch says so and does not wait for ever.
    EXPECT_FALSE(Shell::askToShowSettings(second, 0.2));
    EXPECT_TRUE(logs.contains(QStringLiteral("could not be asked to open Settings")));

    // The lock goes with its holder.
    first.lock.reset();
    EXPECT_TRUE(Shell::claimSingleInstance(path).mayRun);
}

TEST(ShellInstance, ASecondLaunchOpensTheRunningCopysSettingsWindow)
{
    test::LogCapture logs;
    auto sim = test::SimulatedBundle::make();
    ShellServices s;
    s.platform = sim->bundle();
    s.statusItem = std::make_shared<SimulatedStatusItem>();
    s.keyMonitors = std::make_shared<SimulatedLocalKeyMonitors>();
    s.requestQuit = [] {};
    int fronted = 0;
    // Counts the request and then does the ordinary raise, so the window really becomes visible
    // and the checks on it below hold.
    s.bringToFront = [&fronted](QWidget& w) {
        ++fronted;
        AppDelegate::showRaiseAndActivate(w);
    };
    auto owned = std::make_unique<AppDelegate>(std::move(s));
    AppDelegate& delegate = *owned;

    QTemporaryDir dir;
    const Shell::InstanceGuard first = Shell::claimSingleInstance(dir.filePath(QStringLiteral("ambrellis-5.lock")));
    const Shell::InstanceGuard second = Shell::claimSingleInstance(dir.filePath(QStringLiteral("ambrellis-5.lock")));
    ASSERT_TRUE(second.runningElsewhere);
    InstanceChannel channel;
    channel.onRequest = [&delegate](const QByteArray& r) { return delegate.handleInstanceRequest(r); };
    ASSERT_TRUE(channel.listen(first.channelPath));

    // The asking side blocks, as a second process would; the running copy answers
    // from its event loop.
    for (int launch = 1; launch <= 2; ++launch) {
        // The question is asked on a worker thread because it blocks until answered, and the
        // answer comes from this thread's event loop. Asked from here directly, it would wait for
        // itself until the limit ran out. The guard is captured by reference, which holds because
        // the loop below waits for the thread to finish.
        QFuture<bool> asked = QtConcurrent::run([&second] { return Shell::askToShowSettings(second, 5); });
        while (!asked.isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(asked.result()) << "launch " << launch;
        ASSERT_NE(delegate.settingsWindow(), nullptr);
        EXPECT_TRUE(delegate.settingsWindow()->isVisible());
        // The counter equals the launch number, 1 and then 2, so a repeated request raises the
        // window again even though it is already open.
        EXPECT_EQ(fronted, launch) << "each launch brings the one window to the front";
    }
    EXPECT_TRUE(logs.contains(QStringLiteral("Ambrellis is already running; asked it to open Settings")));
    // There is no fixture here, so its teardown is repeated by hand: stop, free the delegate,
    // deliver the deferred deletes, then run what was posted to the scheduler.
    delegate.applicationWillTerminate();
    owned.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    sim->scheduler.runDue(); // what the graph posted on its way out
}

TEST(ShellInstance, ALockThatCannotBeOpenedDoesNotKeepTheSwitcherFromRunning)
{
    test::LogCapture logs;
    const Shell::InstanceGuard guard = Shell::claimSingleInstance(QStringLiteral("/nonexistent-dir/ambrellis.lock"));
    // Permission to run and possession of the lock are separate answers. A null lock with mayRun
    // set means the lock could not be used at all, whereas a refused second instance has a null
    // lock and mayRun false, so callers must decide by mayRun.
    EXPECT_TRUE(guard.mayRun);
    EXPECT_EQ(guard.lock, nullptr);
    EXPECT_TRUE(logs.contains(QStringLiteral("running without it")));
}

TEST(ShellConfiguration, ClosingTheLastWindowDoesNotQuit)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    // The application object is shared by all tests in the program, so the earlier quit setting is
    // remembered and put back at the end.
    const bool before = app->quitOnLastWindowClosed();
    Shell::configure(*app);
    EXPECT_FALSE(app->quitOnLastWindowClosed());
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Ambrellis"));
    app->setQuitOnLastWindowClosed(before);
}

} // namespace
