/*
 * Drives the pairing of desktop windows with the browser's own scriptable windows, and the private
 * state learned with it, against a simulated Chrome. A learn waits 0.25 s on the simulated
 * scheduler before it sends scripts, and the answers come back through that same scheduler. A test
 * therefore advances time and then pumps until no request is in flight before it reads results.
 * The last test covers the icon memory instead, which needs no browser answers.
 */
#include "controller/BrowserWindows.h"

#include "overlay/OverlayState.h"
#include "support/LogCapture.h"
#include "support/SimulatedBundle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ambrellis::test {
namespace {

using Browser = BrowserTab::Browser;

// The browser windows alone over the simulated desktop: Chrome with a normal and a
// private window, their cards in the overlay model.
class BrowserWindowsTest : public ::testing::Test {
protected:
    BrowserWindowsTest()
    {
        // Set on this first instance only: a test that replaces the windows object gets one that
        // does not count pairings.
        windows->onScriptedWindowsPaired = [this] { ++pairings; };
        normal = sim->browsers.window(chrome, Browser::chrome,
                                      {{QStringLiteral("News"), QStringLiteral("https://news.example/a")}},
                                      Rect(0, 0, 1200, 800));
        secret = sim->browsers.window(chrome, Browser::chrome,
                                      {{QStringLiteral("Secret"), QStringLiteral("https://secret.example/")}},
                                      Rect(40, 40, 900, 700), QStringLiteral("incognito"));
        // The cards come after both windows exist, because each copies its title and frame from
        // the desktop.
        cards = {card(normal.number), card(secret.number)};
        state.load(cards, std::nullopt, 0);
    }

    WindowEntry card(WindowID number) const
    {
        WindowEntry entry;
        entry.windowID = number;
        entry.processID = chrome;
        entry.bundleIdentifier = BrowserTab::bundleIdentifier(Browser::chrome);
        // Title and frame are copied inside the read, so the entry keeps no pointer into the
        // desktop. An unknown number leaves both at their defaults.
        sim->desktop().read([&](const auto& desk) {
            if (const SimulatedWindow* w = desk.window(number)) {
                entry.title = w->title;
                entry.frame = w->frame;
            }
        });
        return entry;
    }
    // Lets every browser answer reach the main thread, without moving time.
    void pump()
    {
        // The deadline is in real time because the loop waits on answers that moving the simulated
        // clock would not bring. Each pass runs what has been posted so far; when time runs out
        // the loop just ends and the caller's expectations have to fail.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        sim->scheduler.runDue();
        while (windows->requestsInFlight() > 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
            sim->scheduler.runDue();
        }
    }
    void advance(double seconds)
    {
        sim->scheduler.advance(seconds);
        pump();
    }
    std::size_t chromeScripts() const { return sim->browsers.scripting.scriptCount(Browser::chrome); }

    LogCapture logs;
    std::shared_ptr<SimulatedBundle> sim = SimulatedBundle::make();
    PlatformServices platform = sim->bundle();
    OverlayState state{sim->defaults, sim->clock()};
    // The services hold plain pointers into the state and the platform, so those two are declared
    // first: they are built before this object and destroyed after it.
    std::shared_ptr<BrowserWindows> windows = std::make_shared<BrowserWindows>(BrowserWindows::Services{
        &state, platform.scripting.get(), platform.workspace.get(), platform.http, platform.clock, platform.mainThread});
    ProcessID chrome = sim->browsers.launch(Browser::chrome);
    SimulatedBrowsers::Window normal;
    SimulatedBrowsers::Window secret;
    std::vector<WindowEntry> cards;
    int pairings = 0;
};

TEST_F(BrowserWindowsTest, ALearnWaitsAQuarterSecondThenPairsTheWindowsAndTheirPrivateState)
{
    windows->learnBrowserWindows(cards);
    EXPECT_EQ(windows->inspectionGeneration(), 1u);
    // Counted after the learn call, so the comparisons below cover the wait alone: nothing new at
    // 0.24 s, scripts sent at 0.25 s.
    const std::size_t before = chromeScripts();
    advance(0.24);
    EXPECT_EQ(chromeScripts(), before);
    advance(0.01);
    EXPECT_GT(chromeScripts(), before);

    EXPECT_EQ(windows->scriptedWindowIdentifiers().at(normal.number), normal.scriptingID);
    EXPECT_EQ(windows->scriptedWindowIdentifiers().at(secret.number), secret.scriptingID);
    EXPECT_EQ(windows->knownIncognitoWindowIDs(), std::unordered_set<WindowID>{secret.number});
    // The normal window counts as resolved too: two windows have a known answer, though only one
    // of them is private.
    EXPECT_EQ(windows->incognitoResolvedWindowIDs().size(), 2u);
    EXPECT_GE(pairings, 1) << "a waiting tab search is told";
    EXPECT_EQ(windows->requestsInFlight(), 0);

    // Every candidate is decided: a second learn asks nothing.
    windows->learnBrowserWindows(cards);
    EXPECT_EQ(windows->inspectionGeneration(), 1u);

    // A new presentation marks the private window.
    std::vector<WindowEntry> shown = cards;
    windows->applyKnownIncognitoWindows(shown);
    EXPECT_EQ(state.incognitoWindowIDs(), QSet<WindowID>{secret.number});
}

TEST_F(BrowserWindowsTest, ALearnStillWaitingEndsWithoutAsking)
{
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
    } cases[] = {
        {"inspections invalidated", [this] { windows->invalidateBrowserInspections(); }},
        {"the overlay shown again", [this] { state.setIsVisible(true); }},
        {"the browser windows gone", [this] { windows.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Hides the overlay again, so that showing it in the second case is a real change whatever
        // the round before left behind.
        state.setIsVisible(false);
        windows = std::make_shared<BrowserWindows>(BrowserWindows::Services{&state, platform.scripting.get(),
                                                                            platform.workspace.get(), platform.http,
                                                                            platform.clock, platform.mainThread});
        const std::size_t before = chromeScripts();
        windows->learnBrowserWindows(cards);
        // The scheduler is advanced directly, not through the fixture's advance(), whose pump()
        // would dereference the windows object after the last case has reset it. The interruption
        // comes at 0.1 s, inside the 0.25 s wait, and the clock then runs on to 1.1 s, well past
        // it.
        sim->scheduler.advance(0.1);
        c.meanwhile();
        sim->scheduler.advance(1);
        EXPECT_EQ(chromeScripts(), before);
        if (windows) {
            EXPECT_TRUE(windows->scriptedWindowIdentifiers().empty());
        }
    }
}

TEST_F(BrowserWindowsTest, TheIconMemoryKeepsTheNewestAndAClosedWindowIsForgotten)
{
    QImage icon(4, 4, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    // One more than the memory holds: the 65th icon pushes out window 1, which leaves window 2 as
    // the oldest.
    for (WindowID w = 1; w <= 65; ++w)
        windows->rememberBrowserIcon(icon, w, QStringLiteral("title %1").arg(w), std::nullopt);
    EXPECT_EQ(windows->rememberedIcons().size(), 64u);
    EXPECT_FALSE(windows->rememberedIcons().count(1)) << "the least recently used goes";
    EXPECT_EQ(windows->iconOrder().front(), 2u);

    windows->rememberBrowserIcon(icon, 2, QStringLiteral("title 2"), std::nullopt);
    EXPECT_EQ(windows->iconOrder().back(), 2u) << "remembering again makes it the newest";
    EXPECT_EQ(windows->iconOrder().size(), 64u);

    // Put in by hand, as no learn has run here, so that forgetting the window has a private mark
    // to remove as well as an icon and its place in the order.
    windows->knownIncognitoWindowIDs().insert(3);
    windows->forgetWindow(3);
    EXPECT_FALSE(windows->rememberedIcons().count(3));
    EXPECT_EQ(std::count(windows->iconOrder().begin(), windows->iconOrder().end(), 3u), 0);
    EXPECT_FALSE(windows->knownIncognitoWindowIDs().count(3));
}

} // namespace
} // namespace ambrellis::test
