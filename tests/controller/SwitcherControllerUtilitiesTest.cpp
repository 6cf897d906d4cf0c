/*
 * Checks the controller's static helpers, which need no running controller: the text form of a
 * rectangle, the choice of browser windows, the filter for audible processes and the screen
 * lookups. Each test passes plain values or simulated screens in and compares what comes back, so
 * no state is shared between them.
 */
#include "controller/SwitcherController.h"
#include "platform/simulated/SimulatedScreens.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ambrellis {
namespace {

using ::testing::ElementsAre;

TEST(SwitcherControllerDescribe, PrintsWholeNumbersAndNonFiniteValuesPlainly)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Rect rect;
        const char* expected;
    };
    // Fractions are cut toward zero, not rounded: 12.9 gives 12, -3.7 gives -3 and 600.5 gives
    // 600. A negative size is turned round first, so 100 wide by -40 starts at 60. Finite values
    // beyond the signed 64-bit range stop at its ends, as 1e19 does, because converting them
    // directly would be undefined.
    const Case cases[] = {
        {Rect(12.9, -3.7, 800, 600.5), "12,-3 800×600"},
        {Rect(0, 0, 0, 0), "0,0 0×0"},
        {Rect(-0.5, 1440.99, 1.2, 2.8), "0,1440 1×2"},
        {Rect(100, 50, -40, -20), "60,30 40×20"}, // a flipped rectangle reads standardized
        {Rect(nan, 10, 20, 30), "nan,10 20×30"},
        {Rect(0, 0, inf, 5), "0,0 inf×5"},
        {Rect::null(), "inf,inf 0×0"},
        {Rect(-1e300, 1e19, 9.3e18, 1), "-9223372036854775808,9223372036854775807 9223372036854775807×1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SwitcherController::describe(c.rect), QString::fromUtf8(c.expected)) << c.expected;
}

WindowEntry window(const char* title, std::optional<QString> bundle)
{
    WindowEntry e;
    // The entries share one ID, so the tests tell them apart by title.
    e.windowID = 1;
    e.title = QString::fromUtf8(title);
    e.bundleIdentifier = std::move(bundle);
    return e;
}

TEST(SwitcherControllerBrowserCandidates, KeepsWindowsOfScriptableBrowsersButSafariInOrder)
{
    using Browser = BrowserTab::Browser;
    WindowEntry chromeTab = window("chrome tab", BrowserTab::bundleIdentifier(Browser::chrome));
    // Carries a browser's bundle identifier and would pass on that alone; being a tab is what
    // excludes it. The application entry below is excluded in the same way by its launchable
    // application.
    chromeTab.tab = BrowserTab{};
    WindowEntry application = window("app", BrowserTab::bundleIdentifier(Browser::edge));
    application.launchableApplication = LaunchableApplication{};

    const std::vector<WindowEntry> entries = {
        window("chrome", BrowserTab::bundleIdentifier(Browser::chrome)),
        window("safari", BrowserTab::bundleIdentifier(Browser::safari)),
        window("terminal", BrowserTab::bundleIdentifier(Browser::terminal)),
        chromeTab,
        application,
        window("unknown", std::nullopt),
        window("editor", QStringLiteral("test.editor")),
    };
    std::vector<QString> titles;
    for (const WindowEntry& e : SwitcherController::browserWindowCandidates(entries))
        titles.push_back(e.title);
    EXPECT_THAT(titles, ElementsAre("chrome", "terminal"));
}

TEST(SwitcherControllerAudioFilter, KeepsTheProcessesThatPlayOrRecord)
{
    AudioActivity activity;
    activity.playing = {20};
    // Process 40 records but is not among the candidates passed in, so it must not appear: the
    // result is an intersection, not a list of active processes.
    activity.recording = {30, 40};
    EXPECT_EQ(SwitcherController::audibleProcesses({10, 20, 30}, activity), (std::set<ProcessID>{20, 30}));
    EXPECT_TRUE(SwitcherController::audibleProcesses({10}, activity).empty());
    EXPECT_TRUE(SwitcherController::audibleProcesses({}, activity).empty());
}

TEST(SwitcherControllerScreens, PrimaryHeightAndTheScreenUnderAPoint)
{
    SimulatedScreens screens;
    EXPECT_EQ(SwitcherController::primaryDisplayHeight(screens), std::nullopt);
    EXPECT_EQ(SwitcherController::screenContaining({10, 10}, screens), std::nullopt);
    screens.addDisplay({.id = 1, .bounds = Rect(0, 0, 1440, 900), .name = QStringLiteral("Main")});
    screens.addDisplay({.id = 2, .bounds = Rect(1440, 0, 1920, 1080), .name = QStringLiteral("Side")});
    // The height comes from the display at the origin, although the second one is taller at 1080.
    EXPECT_EQ(SwitcherController::primaryDisplayHeight(screens), 900.0);
    EXPECT_EQ(SwitcherController::screenContaining({2000, 500}, screens)->localizedName, QStringLiteral("Side"));
    EXPECT_EQ(SwitcherController::screenContaining({100, 100}, screens)->localizedName, QStringLiteral("Main"));
}

} // namespace
} // namespace ambrellis
