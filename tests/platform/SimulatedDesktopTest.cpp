/*
 * Checks that the simulated desktop keeps one state and shows it consistently through the window
 * list, the accessibility elements and the workspace. Tests change that state through p.desktop,
 * through writes to an element or by pressing a button, and compare what the other views then
 * report. Delays and timeouts run on a manual clock, so a blocked request is answered only when
 * the test moves the time forward.
 */
#include "support/SimulatedPlatform.h"

#include <gtest/gtest.h>

#include <future>

using namespace ambrellis;
using ambrellis::test::SimulatedPlatform;

namespace {

// A list that failed and a list without windows both come out empty here, so a test of failure has
// to look at the optional itself.
std::vector<WindowID> numbers(const std::optional<std::vector<WindowServerWindow>>& list)
{
    std::vector<WindowID> out;
    for (const auto& w : list.value_or(std::vector<WindowServerWindow>{}))
        out.push_back(w.number);
    return out;
}

std::vector<WindowID> axWindowNumbers(SimulatedPlatform& p, ProcessID pid)
{
    std::vector<WindowID> out;
    auto r = p.accessibility.applicationElement(pid)->attributeValue(QStringLiteral("AXWindows"));
    // An error or a value of another type leaves the result empty. The cast below relies on
    // AXWindows holding only window elements of the simulation.
    if (auto list = r.get<std::vector<AXElementRef>>()) {
        for (auto& e : *list)
            out.push_back(static_cast<SimulatedWindowElement&>(*e).windowNumber());
    }
    return out;
}

constexpr unsigned kOnScreen = WindowListOption::onScreenOnly | WindowListOption::excludeDesktopElements;
constexpr unsigned kAll = WindowListOption::excludeDesktopElements;

} // namespace

TEST(SimulatedDesktop, WindowListAccessibilityAndSpacesReadOneState)
{
    SimulatedPlatform p;
    const ProcessID mail = p.app(QStringLiteral("Mail"));
    const SpaceID second = p.desktop.addSpace();
    const WindowID inbox = p.window(mail, QStringLiteral("Inbox"));
    const WindowID draft = p.minimizedWindow(mail, QStringLiteral("Draft"));
    // Placed in the second space while the first is still active, so it exists but is not on
    // screen.
    const WindowID away =
        p.window(mail, QStringLiteral("Away"), Rect(0, 0, 500, 400), [&](auto& w) { w.space = second; });
    // Belongs to the desktop itself: both option sets leave it out, and it is missing from the
    // accessibility windows too.
    p.window(mail, QStringLiteral("Wallpaper"), Rect(0, 0, 100, 100), [](auto& w) { w.isDesktopElement = true; });

    // The three views differ on purpose. On screen there is only inbox, since draft is minimized
    // and away is in the other space. The full list has all three, while accessibility gives the
    // active space's windows plus the minimized one.
    EXPECT_EQ(numbers(p.windowServer.windowList(kOnScreen)), (std::vector<WindowID>{inbox}));
    EXPECT_EQ(numbers(p.windowServer.windowList(kAll)), (std::vector<WindowID>{inbox, draft, away}));
    EXPECT_EQ(axWindowNumbers(p, mail), (std::vector<WindowID>{inbox, draft}));

    p.desktop.moveWindowToSpace(inbox, second);
    p.desktop.switchToSpace(second);
    // Now inbox and away share the active space. Accessibility lists away as well, while draft is
    // still minimized and so stays off the screen.
    EXPECT_EQ(numbers(p.windowServer.windowList(kOnScreen)), (std::vector<WindowID>{inbox, away}));
    EXPECT_EQ(axWindowNumbers(p, mail), (std::vector<WindowID>{inbox, draft, away}));
}

TEST(SimulatedDesktop, WindowNamesNeedScreenCaptureAccess)
{
    SimulatedPlatform p;
    p.window(p.app(QStringLiteral("Notes")), QStringLiteral("Groceries"));
    EXPECT_EQ(p.windowServer.windowList(kAll)->front().name, QStringLiteral("Groceries"));
    p.desktop.setScreenCaptureAccess(false);
    // Without access the window is still listed and only its name is missing.
    EXPECT_FALSE(p.windowServer.windowList(kAll)->front().name.has_value());
    p.desktop.setWindowListFails(true);
    // A failed call gives no list at all, which a caller must not mistake for a desktop without
    // windows.
    EXPECT_FALSE(p.windowServer.windowList(kAll).has_value());
}

TEST(SimulatedDesktop, LateAnswersFollowTheClockAndTheMessagingTimeout)
{
    struct Case {
        double delay;
        AXError expected;
    };
    // The timeout is 0.25. After the first step to 0.05 neither request is due. The second step
    // reaches 0.35, past both delays: 0.1 lies within the timeout and succeeds, while 0.3 lies
    // beyond it and ends in cannotComplete.
    for (const Case c : {Case{0.1, AXError::success}, Case{0.3, AXError::cannotComplete}}) {
        SimulatedPlatform p;
        const ProcessID slow = p.app(QStringLiteral("Slow"));
        p.window(slow, QStringLiteral("Busy"));
        p.desktop.setResponseDelay(slow, c.delay);
        auto element = p.accessibility.applicationElement(slow);
        element->setMessagingTimeout(0.25f);

        // The read blocks until the manual clock moves, so it needs its own thread while this one
        // advances the time.
        auto read = std::async(std::launch::async, [&] { return element->attributeValue(QStringLiteral("AXTitle")); });
        // The clock may move only once the request is waiting. If it moved earlier, the request
        // would start from the later time and could be left waiting for good.
        ASSERT_TRUE(p.desktop.waitForWaitingRequests(slow));
        p.clock.advance(0.05);
        // These 20 milliseconds are real time, long enough to see that the read is still blocked.
        EXPECT_EQ(read.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
        p.clock.advance(0.3);
        EXPECT_EQ(read.get().error(), c.expected) << c.delay;
    }
}

TEST(SimulatedDesktop, InjectedFaultsAndWrites)
{
    SimulatedPlatform p;
    const ProcessID app = p.app(QStringLiteral("Editor"));
    // Sets up three different troubles: a title that cannot be read, a size that refuses to be
    // written, and a subrole that is absent, which is reported as noValue and not as a failure.
    const WindowID w = p.window(app, QStringLiteral("Doc"), Rect(10, 10, 300, 200), [](auto& win) {
        win.failingAttributes[QStringLiteral("AXTitle")] = AXError::cannotComplete;
        win.refusedWrites[QStringLiteral("AXSize")] = AXError::failure;
        win.subrole.reset();
    });
    auto element = p.accessibility.windowElement(w);
    EXPECT_EQ(element->attributeValue(QStringLiteral("AXTitle")).error(), AXError::cannotComplete);
    EXPECT_EQ(element->attributeValue(QStringLiteral("AXSubrole")).error(), AXError::noValue);
    EXPECT_EQ(element->setAttributeValue(QStringLiteral("AXPosition"), Point{50, 60}), AXError::success);
    EXPECT_EQ(element->setAttributeValue(QStringLiteral("AXSize"), Size{1, 1}), AXError::failure);
    EXPECT_EQ(element->setAttributeValue(QStringLiteral("AXPosition"), QStringLiteral("nonsense")),
              AXError::illegalArgument);
    // Only the accepted write took effect: the origin went from 10, 10 to 50, 60. The refused size
    // and the position of the wrong type changed nothing.
    EXPECT_EQ(p.desktop.read([&](const auto& s) { return s.window(w)->frame; }), Rect(50, 60, 300, 200));

    auto close = element->attributeValue(QStringLiteral("AXCloseButton")).as<AXElementRef>();
    // Two checks, since the value may be of another type and the reference itself may be null.
    ASSERT_TRUE(close && *close);
    EXPECT_EQ((*close)->performAction(QStringLiteral("AXPress")), AXError::success);
    // Pressing the button closed the window, so the element still held here refers to nothing, and
    // each question about it gets invalidElement.
    EXPECT_EQ(element->attributeValue(QStringLiteral("AXRole")).error(), AXError::invalidElement);
}

TEST(SimulatedDesktop, WorkspaceSnapshotsAndNotifications)
{
    SimulatedPlatform p;
    const ProcessID a = p.app(QStringLiteral("Alpha"));
    // An accessory application can be activated and become frontmost like any other.
    const ProcessID b = p.app(QStringLiteral("Beta"), std::nullopt,
                              [](auto& app) { app.activationPolicy = ActivationPolicy::accessory; });
    std::vector<ProcessID> activated, terminated;
    int spaceChanges = 0;
    p.workspace.observeActivation([&](const RunningApplication& app) { activated.push_back(app.processIdentifier); });
    const auto token = p.workspace.observeTermination(
        [&](const RunningApplication& app) { terminated.push_back(app.processIdentifier); });
    p.workspace.observeActiveSpaceChange([&] { ++spaceChanges; });

    p.desktop.activate(b);
    EXPECT_EQ(p.workspace.frontmostApplication()->processIdentifier, b);
    p.desktop.terminate(a);
    // Removed between the two terminations, so only the end of a is recorded.
    p.workspace.removeObserver(token);
    p.desktop.terminate(b);
    // Adding a space is no change of the active one; only the switch is counted, which gives 1.
    p.desktop.switchToSpace(p.desktop.addSpace());

    EXPECT_EQ(activated, (std::vector<ProcessID>{b}));
    EXPECT_EQ(terminated, (std::vector<ProcessID>{a}));
    EXPECT_EQ(spaceChanges, 1);
    EXPECT_TRUE(p.workspace.runningApplications().empty());
    // A terminated application leaves the running list but can still be looked up by its process,
    // marked as ended.
    EXPECT_TRUE(p.workspace.runningApplication(a)->isTerminated);
    // b was frontmost when it ended, and nothing takes its place by itself.
    EXPECT_FALSE(p.workspace.frontmostApplication().has_value());
}

TEST(SimulatedDesktop, ObserversGetRegisteredNotificationsUntilDestroyed)
{
    SimulatedPlatform p;
    const ProcessID app = p.app(QStringLiteral("Viewer"));
    const WindowID w = p.window(app, QStringLiteral("Photo"));
    QStringList seen;
    auto observer = p.accessibility.createObserver(app, [&](const AXElementRef& e, const QString& name) {
        seen << QStringLiteral("%1@%2").arg(name).arg(e->processID().value_or(0) == app ? QStringLiteral("app")
                                                                                        : QStringLiteral("?"));
    });
    ASSERT_TRUE(observer);
    // Registered on the application, yet it also covers notifications posted for the application's
    // window, as the posts below are.
    EXPECT_EQ(
        observer->addNotification(p.accessibility.applicationElement(app), QStringLiteral("AXFocusedWindowChanged")),
        AXError::success);

    p.accessibility.postNotification(app, w, QStringLiteral("AXFocusedWindowChanged"));
    p.accessibility.postNotification(app, w, QStringLiteral("AXTitleChanged"));
    observer.reset();
    p.accessibility.postNotification(app, w, QStringLiteral("AXFocusedWindowChanged"));
    // One of three posts arrives: AXTitleChanged was never registered, and the last came after the
    // observer was destroyed.
    EXPECT_EQ(seen, QStringList{QStringLiteral("AXFocusedWindowChanged@app")});

    p.desktop.updateApplication(app, [](auto& a) { a.observerCreationFails = true; });
    // A refused observer comes back as null, so callers have to check before adding notifications.
    EXPECT_EQ(p.accessibility.createObserver(app, [](const AXElementRef&, const QString&) {}), nullptr);
}
