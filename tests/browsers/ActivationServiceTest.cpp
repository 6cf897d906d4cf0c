#include "browsers/ActivationService.h"

#include "browsers/BrowserTabAlertService.h"
#include "browsers/BrowserTabService.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/SimulatedBrowsers.h"
#include "windows/WindowRegistry.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ambrellis;

namespace {

using Call = SimulatedWorkspace::Call;
using Request = SimulatedDesktop::Request;
using Failure = ActivationService::Failure;

// Display 1 at the origin with a menu bar, display 2 to its right.
DisplayInfo display(int number, Rect bounds, Rect visible)
{
    return DisplayInfo{number, bounds, number == 1, QStringLiteral("Display %1").arg(number), visible};
}
const DisplayInfo kLeft = display(1, Rect(0, 0, 1440, 900), Rect(0, 25, 1440, 875));
const DisplayInfo kRight = display(2, Rect(1440, 0, 1920, 1080), Rect(1440, 0, 1920, 1080));
const DisplayLayout kLayout{{kLeft, kRight}};

class ActivationServiceTest : public ::testing::Test {
protected:
    ~ActivationServiceTest() override { platform.desktop.stopDelaying(); }

    // A card as the registry would build it for a window of the simulated desktop.
    WindowEntry card(WindowID id)
    {
        WindowEntry e;
        platform.desktop.read([&](const SimulatedDesktop::State& s) {
            const auto* w = s.window(id);
            e.windowID = id;
            e.processID = w->pid;
            e.applicationName = s.application(w->pid)->localizedName.value_or(QString());
            e.title = w->title;
            e.frame = w->frame;
            e.isMinimized = w->isMinimized;
            e.isOnActiveSpace = w->space == s.activeSpace || w->space == SimulatedDesktop::allSpaces;
            return 0;
        });
        e.axElement = platform.accessibility.windowElement(id);
        return e;
    }

    Rect frameOf(WindowID id) const
    {
        return platform.desktop.read([id](const SimulatedDesktop::State& s) { return s.window(id)->frame; });
    }
    bool exists(WindowID id) const
    {
        return platform.desktop.read([id](const SimulatedDesktop::State& s) { return s.window(id) != nullptr; });
    }

    // Position of the first request of this kind and name (-1 when none).
    long requestIndex(Request::Kind kind, const QString& name) const
    {
        const auto rs = platform.desktop.requests();
        for (std::size_t i = 0; i < rs.size(); ++i) {
            if (rs[i].kind == kind && rs[i].name == name)
                return long(i);
        }
        return -1;
    }
    std::vector<Call> calls(Call::Kind kind) const
    {
        std::vector<Call> out;
        for (const auto& c : platform.workspace.calls()) {
            if (c.kind == kind)
                out.push_back(c);
        }
        return out;
    }
    // Whether the (single) activation came before the raise action.
    bool activatedBeforeRaise() const
    {
        const auto activations = calls(Call::Kind::activate);
        EXPECT_EQ(activations.size(), 1u);
        const long raise = requestIndex(Request::Kind::action, QStringLiteral("AXRaise"));
        EXPECT_GE(raise, 0);
        return !activations.empty() && long(activations.front().accessibilityRequestsBefore) <= raise;
    }

    ActivationService::Outcome activate(const WindowEntry& e, std::optional<DisplayInfo> lookingAt = std::nullopt,
                                        bool canUseAccessibility = true)
    {
        return service.activate(e, canUseAccessibility, kLayout, lookingAt);
    }

    test::LogCapture log;
    test::SimulatedBrowsers browsers;
    test::SimulatedPlatform& platform = browsers.platform;
    ManualScheduler scheduler{&platform.clock};
    WindowRegistry registry{platform.windowServer, platform.accessibility, platform.workspace, platform.clock};
    BrowserTabService tabs{browsers.scripting, platform.workspace};
    BrowserTabAlertService strips{platform.accessibility, platform.workspace};
    ActivationService service{registry, tabs, strips, platform.workspace, scheduler, platform.clock};
    ProcessID writer = platform.app(QStringLiteral("Writer"));
};

// --- raising windows -------------------------------------------------------

TEST_F(ActivationServiceTest, RaisesOnTheCurrentSpaceFirstAndActivatesAnotherSpaceFirst)
{
    struct Case {
        bool onActiveSpace;
        bool activatesFirst;
    };
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(c.onActiveSpace);
        platform.desktop.clearRequests();
        platform.workspace.clearCalls();
        const WindowID id = platform.window(writer, QStringLiteral("Draft"), Rect(100, 100, 800, 600));
        WindowEntry e = card(id);
        e.isOnActiveSpace = c.onActiveSpace;

        EXPECT_EQ(activate(e), ActivationService::Outcome::success(true));
        EXPECT_EQ(activatedBeforeRaise(), c.activatesFirst);
        // Main and focus follow the raise; with the raise first, the activation comes last.
        const long raise = requestIndex(Request::Kind::action, QStringLiteral("AXRaise"));
        const long main = requestIndex(Request::Kind::write, QStringLiteral("AXMain"));
        const long focused = requestIndex(Request::Kind::write, QStringLiteral("AXFocused"));
        EXPECT_LT(raise, main);
        EXPECT_LT(main, focused);
        if (!c.activatesFirst) {
            EXPECT_GT(long(calls(Call::Kind::activate).front().accessibilityRequestsBefore), focused);
        }
        EXPECT_EQ(platform.workspace.frontmostApplication()->processIdentifier, writer);
        EXPECT_EQ(frameOf(id), Rect(100, 100, 800, 600)); // no looked-at display: never moved
        platform.desktop.closeWindow(id);
    }
}

TEST_F(ActivationServiceTest, UnminimisesBeforeMeasuringMovingAndRaising)
{
    struct Case {
        const char* name;
        bool cardSaysMinimized;
    };
    for (const Case c : {Case{"card", true}, Case{"element", false}}) {
        SCOPED_TRACE(c.name);
        platform.desktop.clearRequests();
        const WindowID id = platform.minimizedWindow(writer, QStringLiteral("Parked"), Rect(1600, 100, 800, 600));
        WindowEntry e = card(id);
        e.isMinimized = c.cardSaysMinimized;

        EXPECT_TRUE(activate(e, kLeft).raised);
        EXPECT_FALSE(
            platform.desktop.read([id](const SimulatedDesktop::State& s) { return s.window(id)->isMinimized; }));
        const long unminimize = requestIndex(Request::Kind::write, QStringLiteral("AXMinimized"));
        EXPECT_GE(unminimize, 0);
        EXPECT_LT(unminimize, requestIndex(Request::Kind::read, QStringLiteral("AXPosition")));
        EXPECT_LT(unminimize, requestIndex(Request::Kind::write, QStringLiteral("AXPosition")));
        EXPECT_EQ(frameOf(id), Rect(320, 163, 800, 600));
        platform.desktop.closeWindow(id);
    }
}

TEST_F(ActivationServiceTest, AWindowThatCannotBeResolvedActivatesItsApplication)
{
    const WindowID draft = platform.window(writer, QStringLiteral("Draft"));
    const WindowID notes = platform.window(writer, QStringLiteral("Notes"));
    registry.enumerate(std::nullopt, 0.05);
    ASSERT_EQ(registry.rememberedWindowCount(), 2u);
    const WindowEntry e = card(draft);
    platform.desktop.closeWindow(draft);
    platform.desktop.closeWindow(notes);

    EXPECT_EQ(activate(e), ActivationService::Outcome::success(false));
    EXPECT_EQ(calls(Call::Kind::activate).size(), 1u);
    EXPECT_EQ(registry.rememberedWindowCount(), 0u); // the process's caches were dropped
    EXPECT_TRUE(
        log.messages(QStringLiteral("activation"), LogLevel::info)
            .contains(QStringLiteral("could not resolve Writer window %1; activated the application").arg(draft)));
}

TEST_F(ActivationServiceTest, ApplicationStatesDecideBeforeAccessibility)
{
    const WindowID id = platform.window(writer, QStringLiteral("Draft"));
    const WindowEntry e = card(id);

    // Hidden: unhidden first; without the permission only activated.
    platform.desktop.updateApplication(writer, [](SimulatedDesktop::Application& a) { a.isHidden = true; });
    EXPECT_EQ(activate(e, std::nullopt, false), ActivationService::Outcome::success(false));
    EXPECT_EQ(calls(Call::Kind::unhide).size(), 1u);
    EXPECT_EQ(calls(Call::Kind::activate).size(), 1u);
    EXPECT_EQ(requestIndex(Request::Kind::action, QStringLiteral("AXRaise")), -1);

    // Quit: the application is gone and its caches are dropped.
    registry.enumerate(std::nullopt, 0.05);
    platform.desktop.terminate(writer);
    EXPECT_EQ(activate(e), ActivationService::Outcome::failed(Failure::applicationGone));
    EXPECT_EQ(registry.rememberedWindowCount(), 0u);
    // The timing line is written on the failure too.
    EXPECT_EQ(
        log.messages(QStringLiteral("activation"), LogLevel::debug).filter(QStringLiteral("activation took")).size(), 2);
}

TEST_F(ActivationServiceTest, ARefusedRaiseStillActivatesAndReportsFalse)
{
    const WindowID id = platform.window(writer, QStringLiteral("Draft"), Rect(0, 30, 800, 600), [](auto& w) {
        w.refusedActions[QStringLiteral("AXRaise")] = AXError::cannotComplete;
    });
    EXPECT_EQ(activate(card(id)), ActivationService::Outcome::success(false));
    EXPECT_EQ(platform.workspace.frontmostApplication()->processIdentifier, writer);
    EXPECT_TRUE(log.messages(QStringLiteral("activation"), LogLevel::debug)
                    .contains(QStringLiteral("AXRaise declined by Writer; the application was activated instead")));
}

// --- the move to the looked-at display -------------------------------------

TEST_F(ActivationServiceTest, MovesOntoTheLookedAtDisplayCentredAndRounded)
{
    struct Case {
        const char* name;
        Rect frame;
        DisplayInfo lookingAt;
        std::optional<Rect> moved; // absent: stays
    };
    const DisplayInfo odd = display(1, Rect(0, 0, 901, 700), Rect(0, 0, 901, 700));
    const Case cases[] = {
        {"kept size, 137.5 rounds to 138", Rect(1500, 100, 800, 600), kLeft, Rect(320, 163, 800, 600)},
        {"shrunk to the usable area", Rect(1500, 0, 3000, 2000), kLeft, Rect(0, 25, 1440, 875)},
        {"free width 101 gives 51", Rect(1500, 0, 800, 600), odd, Rect(51, 50, 800, 600)},
        {"on no display", Rect(9000, 9000, 400, 300), kLeft, Rect(520, 313, 400, 300)},
        {"onto the right display", Rect(10, 30, 800, 600), kRight, Rect(2000, 240, 800, 600)},
        {"already there", Rect(10, 30, 800, 600), kLeft, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        platform.workspace.clearCalls();
        platform.desktop.clearRequests();
        const WindowID id = platform.window(writer, QStringLiteral("Draft"), c.frame);

        EXPECT_TRUE(activate(card(id), c.lookingAt).raised);
        EXPECT_EQ(frameOf(id), c.moved.value_or(c.frame));
        const QString line =
            QStringLiteral("moved Writer onto screen %1 so the click is visible; accepted: true").arg(c.lookingAt.number);
        EXPECT_EQ(log.messages(QStringLiteral("activation"), LogLevel::info).contains(line), c.moved.has_value());
        // A moved window's application is activated before the raise.
        EXPECT_EQ(activatedBeforeRaise(), c.moved.has_value());
        platform.desktop.closeWindow(id);
    }
}

TEST_F(ActivationServiceTest, ARefusedMoveIsLoggedAndTheWindowStillRaised)
{
    const WindowID id = platform.window(writer, QStringLiteral("Draft"), Rect(1500, 100, 800, 600), [](auto& w) {
        w.refusedWrites[QStringLiteral("AXPosition")] = AXError::cannotComplete;
    });
    EXPECT_TRUE(activate(card(id), kLeft).raised);
    EXPECT_TRUE(log.messages(QStringLiteral("activation"), LogLevel::info)
                    .contains(QStringLiteral("moved Writer onto screen 1 so the click is visible; accepted: false")));
}

TEST_F(ActivationServiceTest, RaiseInPlaceNeverMoves)
{
    const WindowID id = platform.window(writer, QStringLiteral("Draft"), Rect(1500, 100, 800, 600));
    WindowEntry e = card(id);
    e.isOnActiveSpace = false;
    service.raiseInPlace(e, true);
    EXPECT_EQ(frameOf(id), Rect(1500, 100, 800, 600));
    EXPECT_FALSE(activatedBeforeRaise()); // raise, focus, then activate

    platform.desktop.terminate(writer);
    service.raiseInPlace(e, true); // gone: nothing happens
    EXPECT_EQ(calls(Call::Kind::activate).size(), 1u);
}

// --- closing ---------------------------------------------------------------

TEST_F(ActivationServiceTest, ClosesOnlyWindowCardsWithThePermission)
{
    const WindowID id = platform.window(writer, QStringLiteral("Draft"));
    const WindowEntry window = card(id);
    WindowEntry tab = window;
    tab.tab = BrowserTab{};
    WindowEntry application = window;
    application.launchableApplication =
        LaunchableApplication{QStringLiteral("Writer"), {}, QUrl::fromLocalFile("/x"), {}};

    EXPECT_EQ(service.close(tab, true), Failure::notClosable);
    EXPECT_EQ(service.close(application, true), Failure::notClosable);
    EXPECT_EQ(service.close(window, false), Failure::notClosable);
    EXPECT_TRUE(platform.desktop.requests().empty()); // Accessibility untouched
    EXPECT_TRUE(exists(id));

    EXPECT_EQ(service.close(window, true), std::nullopt);
    EXPECT_FALSE(exists(id));
}

TEST_F(ActivationServiceTest, AWindowThatIsAlreadyGoneReportsWindowGone)
{
    const WindowID other = platform.window(writer, QStringLiteral("Other"));
    const WindowID id = platform.window(writer, QStringLiteral("Draft"));
    const WindowEntry e = card(id);
    const WindowEntry otherCard = card(other);
    platform.desktop.closeWindow(id);
    EXPECT_EQ(service.close(e, true), Failure::windowGone);
    EXPECT_TRUE(exists(other));

    // The application quit: its windows went with it.
    platform.desktop.terminate(writer);
    EXPECT_EQ(service.close(otherCard, true), Failure::windowGone);
}

TEST_F(ActivationServiceTest, CloseNeverFallsBackToAnotherWindowOfTheApplication)
{
    // Without window numbers the lenient resolution would take the only remaining
    // window for the card's; closing must not.
    platform.desktop.setWindowNumberLookupAvailable(false);
    const WindowID draft = platform.window(writer, QStringLiteral("Draft"));
    const WindowID notes = platform.window(writer, QStringLiteral("Notes"));
    const WindowEntry e = card(draft);
    platform.desktop.closeWindow(draft);
    ASSERT_TRUE(registry.resolveAXElement(e)); // the guess the close must not act on

    EXPECT_EQ(service.close(e, true), Failure::windowGone);
    EXPECT_TRUE(exists(notes));
}

TEST_F(ActivationServiceTest, AWindowWithoutACloseButtonIsNotClosable)
{
    const WindowID id = platform.window(writer, QStringLiteral("Panel"), Rect(0, 0, 400, 300),
                                        [](auto& w) { w.hasCloseButton = false; });
    EXPECT_EQ(service.close(card(id), true), Failure::notClosable);
    EXPECT_TRUE(exists(id));

    // Out of reach but still listed (no element, another Space): kept, not gone.
    const SpaceID away = platform.desktop.addSpace();
    const WindowID far =
        platform.window(writer, QStringLiteral("Far"), Rect(0, 0, 400, 300), [away](auto& w) { w.space = away; });
    WindowEntry e = card(far);
    e.axElement = nullptr;
    EXPECT_EQ(service.close(e, true), Failure::notClosable);
}

// --- windows that name no process -----------------------------------------

// A client on another machine names no process: its application is a window-class
// key. Every operation reaches the window itself, or refuses with the reason logged;
// none is handed the key as a process.
TEST_F(ActivationServiceTest, AWindowThatNamesNoProcessIsReachedAsAWindowAndNoProcessIsActedOn)
{
    const ProcessID key = ProcessKey::forWindowClass(QStringLiteral("XCalc"));
    using Outcome = ActivationService::Outcome;
    struct Case {
        const char* name;
        std::function<void(SimulatedDesktop::Window&)> shape;
        std::function<std::optional<Outcome>(WindowEntry&)> run;
        std::optional<Outcome> outcome;
        bool raised;
        bool closed;
        QString logged; // the reason, when the operation is refused or done in part
    };
    const std::vector<Case> cases = {
        {"activate",
         {},
         [&](WindowEntry& e) { return activate(e); },
         Outcome::success(true),
         true,
         false,
         QStringLiteral("XCalc names no process; its window %1 is raised alone")},
        {"activate from another Space",
         {},
         [&](WindowEntry& e) {
             e.isOnActiveSpace = false;
             return activate(e);
         },
         Outcome::success(true),
         true,
         false,
         QStringLiteral("XCalc names no process; its window %1 is raised alone")},
        {"activate onto the looked-at display",
         {},
         [&](WindowEntry& e) { return activate(e, kRight); },
         Outcome::success(true),
         true,
         false,
         QStringLiteral("moved XCalc onto screen 2")},
        {"activate without Accessibility",
         {},
         [&](WindowEntry& e) { return activate(e, std::nullopt, false); },
         Outcome::failed(Failure::noProcess),
         false,
         false,
         QStringLiteral("XCalc window %1 names no process; without Accessibility it is left alone")},
        {"activate out of reach", [](auto& w) { w.listedByAccessibility = false; },
         [&](WindowEntry& e) {
             e.axElement = nullptr;
             return activate(e);
         },
         Outcome::failed(Failure::noProcess), false, false,
         QStringLiteral("could not resolve XCalc window %1, which names no process; nothing activated")},
        {"activate once closed",
         {},
         [&](WindowEntry& e) {
             platform.desktop.closeWindow(e.windowID);
             return activate(e);
         },
         Outcome::failed(Failure::windowGone),
         false,
         true,
         {}},
        {"raise in place",
         {},
         [&](WindowEntry& e) {
             service.raiseInPlace(e, true);
             return std::nullopt;
         },
         std::nullopt,
         true,
         false,
         QStringLiteral("XCalc names no process; its window %1 is raised alone")},
        {"raise in place without Accessibility",
         {},
         [&](WindowEntry& e) {
             service.raiseInPlace(e, false);
             return std::nullopt;
         },
         std::nullopt,
         false,
         false,
         QStringLiteral("XCalc window %1 names no process and could not be reached; not raised")},
        {"close",
         {},
         [&](WindowEntry& e) {
             EXPECT_EQ(service.close(e, true), std::nullopt);
             return std::nullopt;
         },
         std::nullopt,
         false,
         true,
         {}},
        {"select a tab of it",
         {},
         [&](WindowEntry& e) {
             EXPECT_FALSE(strips.selectTab(e.processID, e.windowID, 1));
             EXPECT_TRUE(strips.tabsInProcess(e.processID, BrowserTab::Browser::chromium).empty());
             return std::nullopt;
         },
         std::nullopt,
         false,
         false,
         QStringLiteral("tab 1 of window %1 not selected: its application has no process")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        platform.workspace.clearCalls();
        const WindowID id = platform.desktop.addWindowOfNoProcess(QStringLiteral("XCalc"), [&] {
            SimulatedDesktop::Window w;
            w.title = QStringLiteral("Calculator");
            w.frame = Rect(100, 100, 245, 410);
            if (c.shape)
                c.shape(w);
            return w;
        }());
        // Another window of the class in front.
        const WindowID sibling = platform.desktop.addWindowOfNoProcess(QStringLiteral("XCalc"));
        platform.desktop.raise(sibling);
        WindowEntry e = card(id);
        ASSERT_EQ(e.processID, key);

        EXPECT_EQ(c.run(e), c.outcome);
        EXPECT_TRUE(platform.workspace.calls().empty()) << "the key was handed on as a process";
        const bool front = platform.desktop.read(
            [&](const SimulatedDesktop::State& s) { return !s.windows.empty() && s.windows.front().number == id; });
        EXPECT_EQ(front, c.raised);
        EXPECT_EQ(!exists(id), c.closed);
        EXPECT_TRUE(exists(sibling));
        const QString logged = c.logged.contains(QLatin1String("%1")) ? c.logged.arg(id) : c.logged;
        if (!logged.isEmpty()) {
            EXPECT_TRUE(log.contains(logged)) << log.messages().join(QLatin1Char('\n')).toStdString();
        }
        platform.desktop.closeWindow(id);
        platform.desktop.closeWindow(sibling);
    }
}

// --- tabs ------------------------------------------------------------------

class ActivationServiceTabs : public ActivationServiceTest {
protected:
    using Browser = BrowserTab::Browser;

    ActivationServiceTabs()
    {
        window = browsers.window(chrome, Browser::chrome,
                                 {{"Mail", "https://mail.example/", {}},
                                  {"News", "https://news.example/", {}},
                                  {"Docs", "https://docs.example/", {}}});
    }

    // A tab as the tab strip lists it, optionally matched to its scripted twin.
    WindowEntry stripTab(std::int64_t index, bool scripted)
    {
        WindowEntry e;
        e.processID = chrome;
        e.applicationName = QStringLiteral("Google Chrome");
        e.isOnActiveSpace = false;
        BrowserTab t;
        t.browser = Browser::chrome;
        t.windowIdentifier = window.number;
        t.tabIndex = index;
        t.usesNativeWindowIdentifier = true;
        if (scripted) {
            t.scriptedWindowIdentifier = window.scriptingID;
            t.scriptedTabIndex = index;
        }
        e.tab = t;
        return e;
    }
    int scriptedActiveTab() const { return browsers.scripting.window(Browser::chrome, window.scriptingID)->activeTab; }
    std::optional<int> pressedTab() const { return SimulatedTabStrip::selectedPosition(*window.strip); }

    ProcessID chrome = browsers.launch(Browser::chrome);
    test::SimulatedBrowsers::Window window;
};

TEST_F(ActivationServiceTabs, AStripTabWithAScriptedTwinIsSelectedByScript)
{
    EXPECT_EQ(activate(stripTab(2, true)), ActivationService::Outcome::success(true));
    EXPECT_TRUE(service.lastTabSelection().result());
    scheduler.runDue();
    EXPECT_EQ(scriptedActiveTab(), 2);
    EXPECT_EQ(pressedTab(), std::nullopt); // no press needed
}

TEST_F(ActivationServiceTabs, WhenScriptingFailsTheTabIsPressedInTheStripOnTheMainThread)
{
    browsers.scripting.setAnswer(Browser::chrome, ScriptResult::error(-1712, QStringLiteral("AppleEvent timed out.")));
    EXPECT_EQ(activate(stripTab(3, true)), ActivationService::Outcome::success(true)); // returned at once
    EXPECT_FALSE(service.lastTabSelection().result());
    EXPECT_EQ(pressedTab(), std::nullopt);
    scheduler.runDue();
    EXPECT_EQ(pressedTab(), 3);
}

TEST_F(ActivationServiceTabs, AStripTabWithoutScriptingIsPressedAtOnce)
{
    const auto scriptsBefore = browsers.scripting.scriptCount(Browser::chrome);
    EXPECT_EQ(activate(stripTab(2, false)), ActivationService::Outcome::success(true));
    EXPECT_EQ(pressedTab(), 2);
    EXPECT_EQ(activate(stripTab(7, false)), ActivationService::Outcome::success(false)); // no such tab
    EXPECT_EQ(browsers.scripting.scriptCount(Browser::chrome), scriptsBefore);
}

TEST_F(ActivationServiceTabs, AScriptedTabIsSelectedByScriptWhateverItAnswers)
{
    WindowEntry e = stripTab(1, false);
    e.tab->usesNativeWindowIdentifier = false;
    e.tab->windowIdentifier = window.scriptingID;
    e.tab->tabIndex = 3;
    EXPECT_EQ(activate(e), ActivationService::Outcome::success(true));
    EXPECT_TRUE(service.lastTabSelection().result());
    EXPECT_EQ(scriptedActiveTab(), 3);

    e.tab->tabIndex = 9; // gone meanwhile: still started, nothing pressed
    EXPECT_EQ(activate(e), ActivationService::Outcome::success(true));
    EXPECT_FALSE(service.lastTabSelection().result());
    scheduler.runDue();
    EXPECT_EQ(pressedTab(), std::nullopt);
}

// --- installed applications and web destinations ---------------------------

class ActivationServiceOpening : public ActivationServiceTest {
protected:
    ActivationServiceOpening()
    {
        path = dir.filePath(QStringLiteral("editor.desktop"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("[Desktop Entry]\nType=Application\nName=Editor\nExec=editor\n");
        f.close();
        SimulatedDesktop::Application app;
        app.localizedName = QStringLiteral("Editor");
        app.bundleIdentifier = QStringLiteral("editor.desktop");
        platform.workspace.install(path, app);
    }
    WindowEntry applicationCard() const
    {
        WindowEntry e;
        e.launchableApplication = LaunchableApplication{
            QStringLiteral("Editor"), QStringLiteral("editor.desktop"), QUrl::fromLocalFile(path), {}};
        return e;
    }

    QTemporaryDir dir;
    QString path;
};

TEST_F(ActivationServiceOpening, OpensAnInstalledApplication)
{
    EXPECT_EQ(activate(applicationCard()), ActivationService::Outcome::success(true));
    const auto opened = calls(Call::Kind::openApplication);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().target, path);
    EXPECT_EQ(platform.workspace.frontmostApplication()->localizedName, QStringLiteral("Editor"));
}

TEST_F(ActivationServiceOpening, AnApplicationDeletedAfterIndexingIsGoneAndNotOpened)
{
    QFile::remove(path);
    EXPECT_EQ(activate(applicationCard()), ActivationService::Outcome::failed(Failure::applicationGone));
    WindowEntry nowhere = applicationCard();
    nowhere.launchableApplication->bundleURL = QUrl(QStringLiteral("https://example.com/app"));
    EXPECT_EQ(activate(nowhere), ActivationService::Outcome::failed(Failure::applicationGone));
    EXPECT_TRUE(calls(Call::Kind::openApplication).empty());
}

TEST_F(ActivationServiceOpening, AFailedLaunchIsReportedOnTheMainThreadToTheHandlerOfTheCall)
{
    platform.workspace.failLaunches(path, QStringLiteral("The file is damaged."));
    std::vector<QString> told;
    service.onApplicationLaunchFailure = [&](const LaunchableApplication& app, const QString& error) {
        told.push_back(app.name + QStringLiteral(": ") + error);
    };
    EXPECT_EQ(activate(applicationCard()), ActivationService::Outcome::success(true)); // returned before the failure
    service.onApplicationLaunchFailure = nullptr;
    EXPECT_TRUE(log.messages(QStringLiteral("activation"), LogLevel::error)
                    .contains(QStringLiteral("could not open Editor: The file is damaged.")));
    EXPECT_TRUE(told.empty()); // not before the main thread runs
    scheduler.runDue();
    EXPECT_EQ(told, std::vector<QString>{QStringLiteral("Editor: The file is damaged.")});
}

TEST_F(ActivationServiceOpening, OpensWebDestinationsButNoOtherSchemes)
{
    WindowEntry web;
    web.webSearch = WebSearchTarget{QStringLiteral("example.com"),
                                    WebSearch::Destination::address(QUrl(QStringLiteral("https://example.com")))};
    EXPECT_EQ(activate(web), ActivationService::Outcome::success(true));
    EXPECT_FALSE(service.open(WebSearch::Destination::address(QUrl(QStringLiteral("file:///etc/passwd")))));
    EXPECT_FALSE(service.open(WebSearch::Destination::address(QUrl())));
    const auto opened = calls(Call::Kind::openURL);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().target, QStringLiteral("https://example.com"));

    platform.workspace.setOpensURLs(false);
    EXPECT_EQ(activate(web), ActivationService::Outcome::success(false));
}

} // namespace
