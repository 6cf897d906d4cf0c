/*
 * Checks how WindowRegistry joins two views of a simulated desktop, the Accessibility elements and
 * the window server's list, into one list of cards. Tests set up applications, windows and Spaces
 * on the platform, enumerate, and then look cards up by the numbers that platform.window()
 * returned. A card with an axElement came through Accessibility; one without came from the window
 * list, as a fallback or as a window on another Space. Budgets run on the platform's clock, which
 * the slow-application test moves by hand. Several tests also match log text, so rewording a
 * registry message means changing them too.
 */
#include "support/RegistryFixture.h"

#include <future>
#include <set>

using namespace ambrellis;

namespace {

class WindowRegistryEnumeration : public test::RegistryFixture {
protected:
    using Window = SimulatedDesktop::Window;
    // Keeps Accessibility from reading one window's own frame correctly, so matching
    // it to the window list cannot go by geometry.
    static std::function<void(Window&)> axFrame(Rect frame)
    {
        // The frame is captured by value because the returned function runs after axFrame() has
        // returned. It leaves w.frame alone and overrides just the two Accessibility attributes,
        // which is what makes the two views disagree.
        return [frame](Window& w) {
            w.extraAttributes[QStringLiteral("AXPosition")] = frame.origin;
            w.extraAttributes[QStringLiteral("AXSize")] = frame.size;
        };
    }
};

} // namespace

// A missing subrole still gives a card, while a dialog or floating subrole, or a sheet role, does
// not. For size, one tiny side is enough to drop a window: 2 x 1 fails like 1 x 1.
TEST_F(WindowRegistryEnumeration, SizeAndSubroleDecideWhichAccessibilityWindowsAreCards)
{
    const ProcessID app = platform.app(QStringLiteral("Editor"));
    struct Case {
        const char* name;
        std::function<void(Window&)> shape;
        bool listed;
    };
    const Case cases[] = {
        {"standard", [](Window&) {}, true},
        {"minimised 0 x 0",
         [](Window& w) {
             // Both settings are needed: the empty frame would fall under the size rule like the 1
             // x 1 case, and being minimised is what exempts the window from it.
             w.isMinimized = true;
             w.frame = Rect(0, 0, 0, 0);
         },
         true},
        {"1 x 1 utility", [](Window& w) { w.frame = Rect(5, 5, 1, 1); }, false},
        {"2 x 1", [](Window& w) { w.frame = Rect(5, 5, 2, 1); }, false},
        {"no subrole", [](Window& w) { w.subrole.reset(); }, true},
        {"dialog", [](Window& w) { w.subrole = QStringLiteral("AXDialog"); }, false},
        {"floating", [](Window& w) { w.subrole = QStringLiteral("AXFloatingWindow"); }, false},
        {"sheet role", [](Window& w) { w.role = QStringLiteral("AXSheet"); }, false},
        {"unreadable title",
         [](Window& w) { w.failingAttributes[QStringLiteral("AXTitle")] = AXError::cannotComplete; }, true},
    };
    // Runs parallel to cases: numbers[i] is the window shaped by cases[i]. The checks after the
    // loop pick rows by position, so the minimised case has to stay second and the unreadable
    // title last.
    std::vector<WindowID> numbers;
    for (const auto& c : cases)
        numbers.push_back(platform.window(app, QString::fromLatin1(c.name), Rect(0, 0, 640, 480), c.shape));

    const auto cards = enumerate();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const WindowEntry* card = find(cards, numbers[i]);
        // Listed means a card that has an element. A card without one counts as not listed here,
        // so a window that came back through the window list would not pass for an accepted one.
        EXPECT_EQ(card != nullptr && card->axElement != nullptr, cases[i].listed) << cases[i].name;
    }
    // A title that cannot be read costs the card its title and nothing more: it stays in the list
    // with an empty string.
    const WindowEntry* untitled = find(cards, numbers.back());
    ASSERT_TRUE(untitled);
    EXPECT_EQ(untitled->title, QString());
    EXPECT_TRUE(find(cards, numbers[1])->isMinimized);
}

TEST_F(WindowRegistryEnumeration, AccessibilityCardsCarryStateAndStackingOrder)
{
    const ProcessID app = platform.app(QStringLiteral("Mail"));
    const WindowID front = platform.window(app, QStringLiteral("Inbox"), Rect(0, 0, 800, 600));
    const WindowID back = platform.window(app, QStringLiteral("Outbox"), Rect(50, 50, 800, 600));
    const auto cards = enumerate();
    // Compared as a vector because the order counts: of two windows on the active Space, the one
    // created first is in front and comes first, with positions 0 and 1.
    ASSERT_EQ(ids(cards), (std::vector<WindowID>{front, back}));
    EXPECT_EQ(cards[0].zOrder, 0);
    EXPECT_EQ(cards[1].zOrder, 1);
    EXPECT_TRUE(cards[1].isOnActiveSpace);
    // Exact equality works because the test does not move the simulated clock between enumerating
    // and comparing.
    EXPECT_EQ(cards[1].lastSeenOnActiveSpace, platform.clock.now());
    EXPECT_EQ(cards[1].applicationName, QStringLiteral("Mail"));
    // No identifier is passed to app(), so this is the one the simulated platform gives an
    // application named Mail.
    EXPECT_EQ(cards[1].bundleIdentifier, QStringLiteral("test.mail"));
    EXPECT_EQ(cards[1].frame, Rect(50, 50, 800, 600));
}

// The two zsh windows agree in title and frame, so nothing tells which number belongs to which
// element. What must hold is that a number, once assigned, is not used for the other window as
// well.
TEST_F(WindowRegistryEnumeration, WithoutTheLookupIdenticalFramesGetDistinctNumbers)
{
    platform.desktop.setWindowNumberLookupAvailable(false);
    const ProcessID app = platform.app(QStringLiteral("Terminal"));
    const WindowID a = platform.window(app, QStringLiteral("zsh"), Rect(100, 100, 600, 400));
    const WindowID b = platform.window(app, QStringLiteral("zsh"), Rect(100, 100, 600, 400));
    // Reported two points off by Accessibility: still a geometry match.
    const WindowID c =
        platform.window(app, QStringLiteral("top"), Rect(300, 300, 600, 400), axFrame(Rect(302, 298, 602, 400)));

    const auto cards = enumerate();
    const auto numbers = ids(cards);
    // Comparing sets leaves open which of the twins got a and which got b. Had both been given a,
    // the set would shrink to {a, c} and the check would fail.
    EXPECT_EQ(std::set<WindowID>(numbers.begin(), numbers.end()), (std::set<WindowID>{a, b, c}));
    // Shows that the element reported at (302, 298) with width 602 was paired with the window at
    // (300, 300) with width 600, and not with one of the zsh windows.
    EXPECT_EQ(find(cards, c)->title, QStringLiteral("top"));
}

// A number the lookup found must not be handed out again by the geometry or order
// guess for a window whose lookup failed.
TEST_F(WindowRegistryEnumeration, LookupNumbersAreNotGuessedAgain)
{
    struct Case {
        const char* name;
        Rect secondAXFrame; // where Accessibility reports the window whose lookup fails
    };
    // In the first case the second window claims exactly the first one's frame, so a geometry
    // match would pick the first one's number. In the second case its frame fits neither window,
    // which leaves the guess by order, where the first number comes up first.
    for (const Case c : {Case{"geometry pass", Rect(0, 0, 800, 600)}, Case{"order pass", Rect(900, 900, 300, 300)}}) {
        // A platform and registry of its own for each case, in place of the fixture's, so that
        // windows and remembered cards of the first case cannot affect the second.
        test::SimulatedPlatform p;
        WindowRegistry r(p.windowServer, p.accessibility, p.workspace, p.clock);
        const ProcessID app = p.app(QStringLiteral("Preview"));
        const WindowID first = p.window(app, QStringLiteral("One"), Rect(0, 0, 800, 600));
        const WindowID second = p.window(app, QStringLiteral("Two"), Rect(400, 0, 800, 600), [&](Window& w) {
            // Fails the lookup for this window alone. The first window's number is still found by
            // lookup, which is the mixture the test needs.
            w.numberLookup = SimulatedNumberLookup::fails;
            axFrame(c.secondAXFrame)(w);
        });
        const auto cards = r.enumerate(std::nullopt, 0.05);
        EXPECT_EQ(ids(cards), (std::vector<WindowID>{first, second})) << c.name;
    }
}

TEST_F(WindowRegistryEnumeration, OffScreenWindowsNeedTitleAndSize)
{
    const ProcessID app = platform.app(QStringLiteral("Pages"));
    // Gives Accessibility a window to return on the active Space, so this run does not end in the
    // fallback for an empty Accessibility result.
    platform.window(app, QStringLiteral("Here"));
    const SpaceID elsewhere = platform.desktop.addSpace();
    struct Case {
        const char* title;
        Size size;
        bool discovered;
    };
    // The minimum is inclusive: 200 x 120 is discovered, while 199 x 120 and 200 x 119 each miss
    // it by one. A window without a title is left out however large it is.
    const Case cases[] = {
        {"Report", {200, 120}, true},
        {"Narrow", {199, 120}, false},
        {"Short", {200, 119}, false},
        {"", {800, 600}, false},
    };
    std::vector<WindowID> numbers;
    for (const auto& c : cases) {
        numbers.push_back(platform.window(app, QString::fromLatin1(c.title), Rect(Point{10, 10}, c.size),
                                          [&](Window& w) { w.space = elsewhere; }));
    }
    const auto cards = enumerate();
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(find(cards, numbers[i]) != nullptr, cases[i].discovered) << cases[i].title;
    const WindowEntry* report = find(cards, numbers[0]);
    ASSERT_TRUE(report);
    // A discovered window is known from the window server alone. It therefore has no element and
    // no time of last being seen on the active Space, as it has not been there.
    EXPECT_FALSE(report->isOnActiveSpace);
    EXPECT_FALSE(report->axElement);
    EXPECT_FALSE(report->lastSeenOnActiveSpace);

    // Without screen capture the server names no window, so nothing is discovered.
    platform.desktop.setScreenCaptureAccess(false);
    // The earlier discovery does not carry over: the window was found by the previous enumeration,
    // yet it is gone once its title cannot be had. Only the presence of a card is tested, so no
    // pointer into the temporary list is kept.
    EXPECT_FALSE(find(enumerate(), numbers[0]));
}

TEST_F(WindowRegistryEnumeration, NoWindowNumberIsListedTwice)
{
    const ProcessID app = platform.app(QStringLiteral("Books"));
    const SpaceID elsewhere = platform.desktop.addSpace();
    platform.window(app, QStringLiteral("Reading"));
    platform.minimizedWindow(app, QStringLiteral("Shelf")); // also an off-screen candidate
    const WindowID away =
        platform.window(app, QStringLiteral("Notes"), Rect(0, 0, 800, 600), [&](Window& w) { w.space = elsewhere; });
    // The result is dropped on purpose. The call lets the registry see Reading and Shelf on the
    // first Space, so that it can remember them after the switch.
    enumerate();
    platform.desktop.switchToSpace(elsewhere); // "Notes" is listed by Accessibility now; the others are remembered
    platform.desktop.moveWindowToSpace(away, elsewhere);
    auto apps = registry->switchableApplications();
    apps.push_back(apps.front()); // a caller listing an application twice

    const auto numbers = ids(registry->enumerate(apps, 0.05));
    // The three are Reading, Shelf and Notes. Reading the repeated application twice, or listing
    // Shelf both as remembered and as an off-screen candidate, would raise the count; the next
    // check then rules out that a repeat hides a lost window.
    EXPECT_EQ(numbers.size(), 3u);
    EXPECT_EQ(std::set<WindowID>(numbers.begin(), numbers.end()).size(), numbers.size());
}

TEST_F(WindowRegistryEnumeration, WindowsUnknownToTheWindowServerHaveNoPosition)
{
    const ProcessID app = platform.app(QStringLiteral("Maps"));
    const WindowID w = platform.window(app, QStringLiteral("Route"));
    platform.desktop.setWindowListFails(true);
    const auto cards = enumerate();
    ASSERT_EQ(ids(cards), std::vector<WindowID>{w});
    // One below the largest std::int64_t. A window with no known position thus sorts behind those
    // that have one, and the card is still listed because Accessibility reported it.
    EXPECT_EQ(cards[0].zOrder, 9'223'372'036'854'775'806);
}

TEST_F(WindowRegistryEnumeration, SlowApplicationFallsBackAndIsNotReadTwice)
{
    const ProcessID slow = platform.app(QStringLiteral("Slow"));
    const ProcessID fast = platform.app(QStringLiteral("Fast"));
    const WindowID slowWindow = platform.window(slow, QStringLiteral("Busy"), Rect(0, 0, 700, 500));
    const WindowID fastWindow = platform.window(fast, QStringLiteral("Quick"), Rect(40, 40, 700, 500));
    // Longer than the 0.05 budget, so this application cannot answer in time, while the other one
    // is not delayed.
    platform.desktop.setResponseDelay(slow, 0.3);
    const std::vector<RunningApplication> slowOnly{*platform.workspace.runningApplication(slow)};

    // The slow application alone: its read outlives the budget.
    auto first = std::async(std::launch::async, [&] { return registry->enumerate(slowOnly, 0.05); });
    // The clock may move only once the request is waiting. Advanced earlier, the time could pass
    // before the enumeration had set its deadline, and get() would then wait on a clock that
    // nobody moves.
    ASSERT_TRUE(platform.desktop.waitForWaitingRequests(slow));
    // Past the budget of 0.05 but well short of the delay of 0.3: the enumeration gives up while
    // the read itself stays pending, which the next part depends on.
    platform.clock.advance(0.06);
    auto cards = first.get();
    ASSERT_EQ(ids(cards), std::vector<WindowID>{slowWindow});
    EXPECT_FALSE(cards[0].axElement);
    // The window is on screen, but a card taken from the window list as a fallback is not marked
    // as being on the active Space.
    EXPECT_FALSE(cards[0].isOnActiveSpace);
    // The numbers differ because the window server's list covers both applications, while the
    // fallback keeps to the single application that was asked for.
    EXPECT_TRUE(log.contains(QStringLiteral("Accessibility enumeration returned nothing across 1 applications while "
                                            "CGWindowList sees 2 windows; falling back to 1 window-list entries")));

    // While that read still runs, the next enumeration takes the slow application's
    // windows from the window list without asking it again.
    const std::size_t asked = platform.desktop.requestCount(slow);
    // Removes the first run's messages, so that the log checks below can be met only by the second
    // enumeration.
    log.clear();
    cards = enumerate();
    EXPECT_EQ(platform.desktop.requestCount(slow), asked);
    // List order is not stacking order alone: slowWindow has position 0 and still comes second,
    // behind the card confirmed to be on the active Space.
    ASSERT_EQ(ids(cards), (std::vector<WindowID>{fastWindow, slowWindow}));
    EXPECT_TRUE(cards[0].axElement);
    EXPECT_FALSE(cards[1].axElement);
    EXPECT_FALSE(cards[1].isOnActiveSpace);
    EXPECT_EQ(cards[1].zOrder, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("Accessibility unavailable by the deadline for: Slow")));
    // The parts add up to the total: Quick through Accessibility and Busy as deadline fallback
    // make 2, with nothing on other Spaces.
    EXPECT_TRUE(log.contains(QStringLiteral("enumerated 2 windows (1 AX-backed on this Space, 1 deadline fallbacks, "
                                            "0 remembered elsewhere, 0 newly discovered elsewhere)")));

    // Once the read has ended (timed out), the application is asked again.
    platform.clock.advance(0.3);
    // The clock has now moved 0.06 + 0.3 = 0.36, beyond the delay of 0.3, so the old read can
    // finish. Without this wait the next enumeration might still find it running and fall back
    // again.
    registry->waitForAccessibilityReads();
    platform.desktop.setResponseDelay(slow, 0);
    cards = enumerate();
    ASSERT_TRUE(find(cards, slowWindow));
    EXPECT_TRUE(find(cards, slowWindow)->axElement);
}

// The fallback works per application: the other application answers normally, so the Accessibility
// result as a whole is not empty, and just the failing one is filled in from the window list.
TEST_F(WindowRegistryEnumeration, UnreadableWindowListOfOneApplicationFallsBackToTheWindowServer)
{
    const ProcessID broken = platform.app(QStringLiteral("Game"), std::nullopt, [](auto& a) {
        a.failingAttributes[QStringLiteral("AXWindows")] = AXError::cannotComplete;
    });
    const ProcessID fine = platform.app(QStringLiteral("Notes"));
    const WindowID game = platform.window(broken, QStringLiteral("Level 3"));
    platform.window(fine, QStringLiteral("List"));
    const auto cards = enumerate();
    ASSERT_TRUE(find(cards, game));
    EXPECT_FALSE(find(cards, game)->axElement);
    // The same message covers an application that answered with an error and one that was late; no
    // time passes in this test.
    EXPECT_TRUE(log.contains(QStringLiteral("Accessibility unavailable by the deadline for: Game")));
}

TEST_F(WindowRegistryEnumeration, WithoutAccessibilityTheWindowListAloneIsUsed)
{
    platform.desktop.setAccessibilityTrusted(false);
    // With this access off the window list carries no titles, which is why the card is expected
    // with an empty one. The missing title does not keep an on-screen window out.
    platform.desktop.setScreenCaptureAccess(false);
    const ProcessID app = platform.app(QStringLiteral("Safari"));
    const WindowID w = platform.window(app, QStringLiteral("Start Page"));
    // This window and the next two must stay out, each for its own reason: too small, minimised,
    // and owned by the program's own process.
    platform.window(app, QStringLiteral("Tiny"), Rect(0, 0, 1, 1));
    platform.minimizedWindow(app, QStringLiteral("Hidden"));
    platform.window(platform.desktop.read([](const auto& s) { return s.ownProcessID; }), QStringLiteral("Ours"));

    const auto cards = enumerate();
    ASSERT_EQ(ids(cards), std::vector<WindowID>{w});
    EXPECT_EQ(cards[0].title, QString());
    EXPECT_FALSE(cards[0].axElement);
    EXPECT_EQ(log.messages(QStringLiteral("registry"), LogLevel::debug)
                  .count(QStringLiteral("enumerated 1 windows without Accessibility")),
              1);
    EXPECT_TRUE(log.contains(QStringLiteral("window enumeration took ")));
    // Without the permission no application is asked at all, rather than asked and refused.
    EXPECT_EQ(platform.desktop.requests().size(), 0u);
}

TEST_F(WindowRegistryEnumeration, WindowsOfOtherProcessesOnlyAndNothingAtAll)
{
    EXPECT_TRUE(enumerate().empty());
    EXPECT_TRUE(log.contains(QStringLiteral("no windows found by either Accessibility or CGWindowList")));

    const ProcessID agent = platform.app(QStringLiteral("Agent"), std::nullopt,
                                         [](auto& a) { a.activationPolicy = ActivationPolicy::accessory; });
    platform.window(agent, QStringLiteral("Popover"));
    EXPECT_TRUE(enumerate().empty());
    // The popover is counted in the window server's list, but its application is an accessory one.
    // It is therefore not among the applications asked (0) and its window is not used as a
    // fallback (0).
    EXPECT_TRUE(log.contains(QStringLiteral("Accessibility enumeration returned nothing across 0 applications while "
                                            "CGWindowList sees 1 windows; falling back to 0 window-list entries")));
}

TEST_F(WindowRegistryEnumeration, SnapshotCountsEveryNormalLayerWindowAsLive)
{
    const ProcessID app = platform.app(QStringLiteral("Calendar"));
    const ProcessID dock = platform.app(QStringLiteral("Dock"), std::nullopt,
                                        [](auto& a) { a.activationPolicy = ActivationPolicy::accessory; });
    const SpaceID elsewhere = platform.desktop.addSpace();
    const WindowID away =
        platform.window(app, QStringLiteral("Month"), Rect(0, 0, 800, 600), [&](Window& w) { w.space = elsewhere; });
    const WindowID shown = platform.window(app, QStringLiteral("Week"));
    const WindowID minimized = platform.minimizedWindow(app, QStringLiteral("Day"));
    const WindowID panel = platform.window(dock, QStringLiteral("Panel"), Rect(0, 0, 800, 60));
    const WindowID agentAway =
        platform.window(dock, QStringLiteral("Stack"), Rect(0, 0, 800, 600), [&](Window& w) { w.space = elsewhere; });
    // Its number is not kept because it must not turn up: layer 25 is outside the normal layer, so
    // the live set below has five windows out of six.
    platform.window(dock, QStringLiteral("Bar"), Rect(0, 0, 800, 30), [](Window& w) { w.layer = 25; });

    const auto z = registry->captureZOrder({app});
    EXPECT_EQ(z.liveWindowIDs, (std::unordered_set<WindowID>{away, shown, minimized, panel, agentAway}));
    // On-screen windows are numbered first and off-screen ones after them. Month was created
    // before the others, yet it gets 2, behind Week (0) and Panel (1).
    EXPECT_EQ(z.byWindowID.at(shown), 0);
    EXPECT_EQ(z.byWindowID.at(panel), 1);
    EXPECT_EQ(z.byWindowID.at(away), 2);
    EXPECT_EQ(z.candidatesByPID.at(dock).size(), 1u); // on screen: every process; off screen: regular ones only
    // Both belong to the process passed to captureZOrder(). Stack is off screen too and counts as
    // live, but its process was not passed, so it is no candidate.
    ASSERT_EQ(z.offScreenCandidates.size(), 2u);
    EXPECT_EQ(z.offScreenCandidates[0].id, away);
    EXPECT_EQ(z.offScreenCandidates[1].id, minimized);
}

// Windows whose process cannot be found (clients on other machines) are one
// application per window class, whichever way the windows are read; a window of
// that class whose process is known stays with its process.
TEST_F(WindowRegistryEnumeration, WindowsThatNameNoProcessAreOneApplicationOfTheirClass)
{
    // Bears the same name as the class of two remote windows, so grouping by name alone would
    // wrongly merge them with this process.
    const ProcessID local = platform.app(QStringLiteral("XCalc"));
    const WindowID own = platform.window(local, QStringLiteral("Local"), Rect(0, 0, 245, 410));
    // Adds a window that has a class but no process. The x values 300, 600 and 900 with a width of
    // 245 keep the frames apart, so each window can be told by its geometry.
    auto remote = [&](const QString& windowClass, const QString& title, double x) {
        Window w;
        w.title = title;
        w.frame = Rect(x, 0, 245, 410);
        return platform.desktop.addWindowOfNoProcess(windowClass, w);
    };
    const WindowID first = remote(QStringLiteral("XCalc"), QStringLiteral("Remote 1"), 300);
    const WindowID second = remote(QStringLiteral("XCalc"), QStringLiteral("Remote 2"), 600);
    const WindowID eyes = remote(QStringLiteral("XEyes"), QStringLiteral("Eyes"), 900);

    for (const bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "through Accessibility" : "from the window list");
        platform.desktop.setAccessibilityTrusted(trusted);
        const auto cards = enumerate();
        const WindowEntry* a = find(cards, first);
        const WindowEntry* b = find(cards, second);
        const WindowEntry* c = find(cards, eyes);
        const WindowEntry* mine = find(cards, own);
        // Checks all four together, since the lines below dereference them.
        ASSERT_TRUE(a && b && c && mine);
        EXPECT_FALSE(ProcessKey::isProcess(a->processID));
        EXPECT_EQ(a->processID, b->processID);
        EXPECT_NE(a->processID, c->processID);
        EXPECT_EQ(mine->processID, local);
        EXPECT_EQ(a->applicationName, QStringLiteral("XCalc"));
        EXPECT_EQ(b->title, QStringLiteral("Remote 2"));
        EXPECT_EQ(a->axElement != nullptr, trusted);
    }
    // Two remote XCalc windows count once, and the local XCalc does not count because it has a
    // process.
    int withoutProcess = 0;
    for (const RunningApplication& app : registry->switchableApplications())
        withoutProcess += app.hasProcess() ? 0 : 1;
    EXPECT_EQ(withoutProcess, 2); // XCalc's and XEyes'
}
