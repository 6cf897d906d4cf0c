/*
 * Checks how BrowserTabAlertService works on a browser's accessibility tree, here a simulated one:
 * it finds the tab strip of a window, lists its tabs, presses a tab's button and collects the
 * sound and recording indicators. The readings then go to TabMediaAlert, whose functions need no
 * tree and turn them into one alert per window or per tab card. Tab positions start at 1 and mean
 * the same in listing and in selecting. Without accessibility trust the service answers with empty
 * results or false.
 */
#include "browsers/BrowserTabAlertService.h"

#include "support/SimulatedBrowsers.h"

#include <gtest/gtest.h>

using namespace ambrellis;
using ambrellis::test::SimulatedBrowsers;
using Browser = BrowserTab::Browser;
using Strip = SimulatedTabStrip;

namespace {

// An en dash between blanks, which separates the title from the indicator in a tab's description.
// A plain hyphen does not count as this separator.
const QString kDash = QStringLiteral(" \u2013 ");

// A new fixture object is built for each test, so windows, trust and selected tabs set by one test
// do not reach the next. Chrome is already running but has no window yet.
class TabStripTest : public ::testing::Test {
protected:
    // Has to stay the first member: the service and the launched process are both initialised from
    // it, and members are initialised in the order of their declaration.
    SimulatedBrowsers browsers;
    BrowserTabAlertService service{browsers.platform.accessibility, browsers.platform.workspace};
    ProcessID chrome = browsers.launch(Browser::chrome);

    AXElementRef element(WindowID number) { return browsers.platform.accessibility.windowElement(number); }

    // Numbers the titles from 1, like the tab positions, and leaves the descriptions unset so that
    // the labels come from the titles.
    static std::vector<SimulatedTabButton> buttons(int count, const QString& prefix = QStringLiteral("Tab"))
    {
        std::vector<SimulatedTabButton> out;
        for (int i = 1; i <= count; ++i)
            out.push_back({QStringLiteral("%1 %2").arg(prefix).arg(i), std::nullopt});
        return out;
    }
    // Nests `inner` under `depth` groups.
    static AXElementRef nested(AXElementRef inner, int depth)
    {
        // Each round wraps one more group around the element; a depth of 0 returns it as it is.
        for (int i = 0; i < depth; ++i)
            inner = Strip::container(QStringLiteral("AXGroup"), {inner});
        return inner;
    }
    // Adds a window without a strip, for tests that build the children themselves.
    WindowID bareWindow(const QString& title = QStringLiteral("Window"))
    {
        return browsers.platform.window(chrome, title);
    }
};

// Writes position and title together, as in "4:Docs", so a comparison also notices a tab that has
// the right name but the wrong position.
QStringList titles(const std::vector<BrowserTab>& tabs)
{
    QStringList out;
    for (const auto& t : tabs)
        out << QStringLiteral("%1:%2").arg(t.tabIndex).arg(t.title);
    return out;
}

TabMediaAlert::Reading reading(ProcessID pid, std::optional<WindowID> window, const QString& description,
                               TabMediaAlert alert)
{
    return {pid, window, description, alert};
}

} // namespace

TEST_F(TabStripTest, BusiestStripWinsAndTheFirstFoundOnTies)
{
    const WindowID w = bareWindow();
    // The strip with three tabs comes first and lies less deep, so the five tabs can only win by
    // their number.
    auto three = Strip::tabGroup(buttons(3, "A"));
    auto five = Strip::tabGroup(buttons(5, "B"));
    Strip::setWindowChildren(browsers.platform.desktop, w,
                             {Strip::container(QStringLiteral("AXToolbar"), {three}), nested(five, 2)});
    EXPECT_EQ(service.tabStrip(element(w)), five);

    // Both strips now have five tabs. The deep one is listed first but lies under three groups, so
    // the walk must go level by level to meet the shallow one before it.
    auto shallow = Strip::tabGroup(buttons(5, "C"));
    auto deep = Strip::tabGroup(buttons(5, "D"));
    Strip::setWindowChildren(browsers.platform.desktop, w, {nested(deep, 3), shallow});
    EXPECT_EQ(service.tabStrip(element(w)), shallow);
    EXPECT_EQ(BrowserTabAlertService::preferredTabStripIndex({}), std::nullopt);
    // A strip without tabs is still a strip and is chosen if there is no other.
    EXPECT_EQ(BrowserTabAlertService::preferredTabStripIndex({0}), 0u);
}

TEST_F(TabStripTest, WalkDescendsFourteenLevelsOnlyThroughWindowsGroupsAndToolbars)
{
    // The window itself is level 1. Twelve groups fill levels 2 to 13 and put the strip on level
    // 14, the last one read; a thirteenth group moves it to level 15, out of reach.
    const WindowID w = bareWindow();
    auto reachable = Strip::tabGroup(buttons(1));
    Strip::setWindowChildren(browsers.platform.desktop, w, {nested(reachable, 12)}); // the group is level 14
    EXPECT_EQ(service.tabStrip(element(w)), reachable);

    Strip::setWindowChildren(browsers.platform.desktop, w, {nested(Strip::tabGroup(buttons(1)), 13)});
    EXPECT_EQ(service.tabStrip(element(w)), nullptr);

    // The split group holds four tabs close to the window, so only its role can be the reason that
    // they are not found.
    Strip::setWindowChildren(browsers.platform.desktop, w,
                             {Strip::container(QStringLiteral("AXSplitGroup"), {Strip::tabGroup(buttons(4))})});
    EXPECT_EQ(service.tabStrip(element(w)), nullptr);

    // A group nested in a strip is not a strip of its own.
    auto outer = Strip::tabGroup(buttons(1));
    // Has six buttons against one in the outer strip, so it would win by number if the walk went
    // on inside a strip.
    auto inner = Strip::tabGroup(buttons(6));
    // The list is copied out, extended and set again, because the attribute is replaced as a
    // whole.
    auto children = *outer->attributeValue(QStringLiteral("AXChildren")).as<std::vector<AXElementRef>>();
    children.push_back(inner);
    outer->set(QStringLiteral("AXChildren"), children);
    Strip::setWindowChildren(browsers.platform.desktop, w, {outer});
    EXPECT_EQ(service.tabStrip(element(w)), outer);
}

TEST_F(TabStripTest, TabsTakeLabelsFromTitlesOrDescriptionsAndKeepTheirPositions)
{
    const WindowID w = bareWindow();
    // A blank title falls back to the description, which is cut at its first separator: "Docs -
    // Shared" with a camera indicator gives "Docs". The tab without any label uses up position 3,
    // while the plain button uses none, so "Last" is number 5 and not 6.
    std::vector<SimulatedTabButton> list{
        {QStringLiteral("  Mail \n"), std::nullopt},
        {QStringLiteral(" "), QStringLiteral("News") + kDash + QStringLiteral("Audio playing")},
        {std::nullopt, std::nullopt}, // skipped, position kept
        {std::nullopt, QStringLiteral("Docs - Shared") + kDash + QStringLiteral("Camera recording")},
        {QStringLiteral("New tab button"), std::nullopt, QStringLiteral("AXButton")}, // not a tab button
        {QStringLiteral("Last"), std::nullopt},
    };
    auto strip = Strip::install(browsers.platform.desktop, w, list);
    const auto tabs = service.tabsInWindow(element(w), w, Browser::chrome);
    // Everything the walk reaches answers within the short timeout, so a hung
    // browser cannot hold the caller for the system's default.
    EXPECT_FLOAT_EQ(strip->messagingTimeout(), BrowserTabAlertService::messagingTimeout);
    EXPECT_EQ(titles(tabs), (QStringList{"1:Mail", "2:News", "4:Docs", "5:Last"}));
    for (const auto& t : tabs) {
        // Strip tabs carry the system's window number, and the flag below says so. Their address
        // stays empty because the strip does not tell it.
        EXPECT_EQ(t.windowIdentifier, w);
        EXPECT_TRUE(t.usesNativeWindowIdentifier);
        EXPECT_TRUE(t.url.isEmpty());
        EXPECT_FALSE(t.allowsFaviconRequest);
    }
    EXPECT_TRUE(service.tabsInWindow(element(bareWindow()), 1, Browser::chrome).empty());
}

TEST_F(TabStripTest, OnlyTheFirstTwoHundredChildrenAreRead)
{
    const WindowID w = bareWindow();
    // Puts 50 buttons more than the limit into the strip; the rest is left out without an error,
    // and the first 200 are still listed.
    auto strip = Strip::install(browsers.platform.desktop, w, buttons(250));
    EXPECT_EQ(service.tabsInStrip(strip, w, Browser::chrome).size(), 200u);
}

TEST_F(TabStripTest, ProcessListingSkipsWindowsWithoutNumberOrStrip)
{
    const auto first = browsers.window(chrome, Browser::chrome, {{"One", {}, {}}, {"Two", {}, {}}});
    browsers.window(chrome, Browser::chrome, {{"No strip", {}, {}}}, Rect(0, 0, 800, 600), QStringLiteral("normal"),
                    false);
    // This window does have a strip, but with its number lookup failing its tabs could not be
    // assigned to a window, so they are left out.
    const auto unnumbered = browsers.window(chrome, Browser::chrome, {{"Hidden number", {}, {}}});
    browsers.platform.desktop.updateWindow(
        unnumbered.number, [](SimulatedDesktop::Window& w) { w.numberLookup = SimulatedDesktop::NumberLookup::fails; });

    const auto tabs = service.tabsInProcess(chrome, Browser::chrome);
    EXPECT_EQ(titles(tabs), (QStringList{"1:One", "2:Two"}));
    EXPECT_EQ(tabs[0].windowIdentifier, first.number);
    // Process 0 stands for no process and gives an empty list, just as a missing permission does
    // below.
    EXPECT_TRUE(service.tabsInProcess(0, Browser::chrome).empty());
    browsers.platform.desktop.setAccessibilityTrusted(false);
    EXPECT_TRUE(service.tabsInProcess(chrome, Browser::chrome).empty());
}

TEST_F(TabStripTest, SelectingPressesTheButtonAndRaisesTheWindow)
{
    const auto front = browsers.window(chrome, Browser::chrome, {{"Front", {}, {}}});
    const auto target = browsers.window(chrome, Browser::chrome, {{"One", {}, {}}, {"Two", {}, {}}});

    // Position 2 is the button "Two". The checks below follow the press from the strip to the
    // scripting side, then to the window order and the frontmost process.
    EXPECT_TRUE(service.selectTab(chrome, target.number, 2));
    EXPECT_EQ(Strip::selectedPosition(*target.strip), 2);
    EXPECT_EQ(browsers.scripting.window(Browser::chrome, target.scriptingID)->activeTab, 2);
    // The state is looked at inside the callback and only the two values needed are copied out.
    const auto state = browsers.platform.desktop.read(
        [](const SimulatedDesktop::State& s) { return std::make_pair(s.windows.front().number, s.frontmost); });
    EXPECT_EQ(state.first, target.number);
    EXPECT_EQ(state.second, chrome);
    EXPECT_NE(state.first, front.number);
    // The given element is used as it is.
    EXPECT_TRUE(service.selectTab(chrome, 0, 1, element(front.number)));
    EXPECT_EQ(Strip::selectedPosition(*front.strip), 1);
}

TEST_F(TabStripTest, SelectingAnInvalidTabChangesNothing)
{
    const auto other = browsers.platform.app(QStringLiteral("Notes"));
    const auto target = browsers.window(chrome, Browser::chrome, {{"One", {}, {}}, {"Two", {}, {}}});
    // Another application is put in front first, so a wrongly raised window or browser would show
    // as a changed frontmost process.
    browsers.platform.desktop.activate(other);
    // With two tabs the valid positions are 1 and 2, so 0 and 3 are the nearest wrong ones on
    // either side.
    for (std::int64_t index : {std::int64_t(0), std::int64_t(3)}) {
        EXPECT_FALSE(service.selectTab(chrome, target.number, index));
        EXPECT_EQ(browsers.platform.desktop.read([](const SimulatedDesktop::State& s) { return s.frontmost; }), other);
        EXPECT_EQ(Strip::selectedPosition(*target.strip), std::nullopt);
    }
    EXPECT_FALSE(service.selectTab(chrome, 99999, 1));    // no such window
    EXPECT_FALSE(service.selectTab(0, target.number, 1)); // no process
    // Comes last because the trust stays off from here on, and every later call would fail for
    // this reason alone.
    browsers.platform.desktop.setAccessibilityTrusted(false);
    EXPECT_FALSE(service.selectTab(chrome, target.number, 1));
}

TEST(TabMediaAlert, IndicatorPhrases)
{
    struct Case {
        QString description;
        std::optional<TabMediaAlert> expected;
    };
    // The indicator is looked for behind a separator, so a page that is itself called "Audio
    // playing" raises no alert. Blanks around the phrase and a hyphen with more text after it are
    // accepted, other capitals are not. Camera and microphone phrases both give the same recording
    // alert.
    const Case cases[] = {
        {"Call" + kDash + "Camera recording - Meet", TabMediaAlert::recording},
        {"Room" + kDash + "Microphone and camera recording", TabMediaAlert::recording},
        {"Podcast" + kDash + "Microphone recording", TabMediaAlert::recording},
        {"Radio" + kDash + "Pinned" + kDash + "Audio playing", TabMediaAlert::playingAudio},
        {"Radio" + kDash + "\tAudio playing ", TabMediaAlert::playingAudio},
        {"Audio playing", std::nullopt},
        {"Radio" + kDash + "audio playing", std::nullopt},
        {"Radio - Audio playing", std::nullopt}, // a hyphen is no indicator separator
    };
    for (const auto& c : cases)
        EXPECT_EQ(TabMediaAlert::alert(c.description), c.expected) << c.description.toStdString();
}

TEST_F(TabStripTest, SurveyReadsIndicatorsOfEveryStripOfTheProcesses)
{
    const auto w1 =
        browsers.window(chrome, Browser::chrome,
                        {{"Radio", {}, "Audio playing"}, {"Mail", {}, {}}, {"Call", {}, "Microphone recording"}});
    const ProcessID brave = browsers.launch(Browser::brave);
    const auto w2 = browsers.window(brave, Browser::brave, {{"Music", {}, "Audio playing"}});
    // Also plays audio but is not among the processes asked for, so it must not appear in the
    // result.
    const ProcessID edge = browsers.launch(Browser::edge);
    browsers.window(edge, Browser::edge, {{"Not asked", {}, "Audio playing"}});

    const auto survey = service.survey({chrome, brave});
    // Readings follow the order of the processes and, within a strip, that of the tabs. "Mail" has
    // no indicator and gives no reading.
    const std::vector<TabMediaAlert::Reading> expected{
        reading(chrome, w1.number, "Radio" + kDash + "Audio playing", TabMediaAlert::playingAudio),
        reading(chrome, w1.number, "Call" + kDash + "Microphone recording", TabMediaAlert::recording),
        reading(brave, w2.number, "Music" + kDash + "Audio playing", TabMediaAlert::playingAudio),
    };
    EXPECT_EQ(survey.readings, expected);
    // Each process in which indicators were read is named once, although Chrome has two readings.
    EXPECT_EQ(survey.narrowedProcesses(), (std::set<ProcessID>{chrome, brave}));

    EXPECT_EQ(service.survey({}), TabMediaAlert::Survey::empty());
    browsers.platform.desktop.setAccessibilityTrusted(false);
    EXPECT_EQ(service.survey({chrome}), TabMediaAlert::Survey::empty());
    EXPECT_TRUE(TabMediaAlert::Survey::empty().narrowedProcesses().empty());
}

TEST(TabMediaAlert, WindowAlertsPreferRecording)
{
    const QString d = QStringLiteral("x");
    // Runs with both orders of the two readings, so the result cannot depend on which comes first
    // or last.
    for (const auto& order : {std::vector<TabMediaAlert>{TabMediaAlert::recording, TabMediaAlert::playingAudio},
                              std::vector<TabMediaAlert>{TabMediaAlert::playingAudio, TabMediaAlert::recording}}) {
        // Window 7 has both alerts and must show the recording. The last reading has no window
        // number, so there is no window to give its alert to.
        const auto alerts = TabMediaAlert::windowAlerts({reading(1, 7, d, order[0]), reading(1, 7, d, order[1]),
                                                         reading(1, 8, d, TabMediaAlert::playingAudio),
                                                         reading(1, std::nullopt, d, TabMediaAlert::recording)});
        EXPECT_EQ(alerts,
                  (std::map<WindowID, TabMediaAlert>{{7, TabMediaAlert::recording}, {8, TabMediaAlert::playingAudio}}));
    }
}

TEST(TabMediaAlert, TabCardsMatchReadingsOfTheirProcessByTitle)
{
    // Makes a tab card in window 5 of the given process; the tests below vary process, title and
    // position only.
    const auto tabCard = [](ProcessID pid, const QString& title, std::int64_t index) {
        WindowEntry e;
        e.processID = pid;
        e.bundleIdentifier = BrowserTab::bundleIdentifier(Browser::chrome);
        BrowserTab t;
        t.windowIdentifier = 5;
        t.tabIndex = index;
        t.title = title;
        e.tab = t;
        return e;
    };
    // Has the title "News" and the right process but no tab, so it must get no alert of a tab.
    WindowEntry window;
    window.processID = 10;
    window.windowID = 5;
    window.title = QStringLiteral("News");
    // " News " fits after trimming, and "Docs" fits because the reading's title is cut at its
    // hyphen as well. The third card has the right title but belongs to process 11, and an empty
    // title fits nothing.
    const std::vector<WindowEntry> cards{tabCard(10, " News ", 1), tabCard(10, "Newsroom", 2), tabCard(11, "News", 3),
                                         tabCard(10, "Docs", 4),   tabCard(10, "", 5),         window};
    // "Newsroom" stands before "News" on purpose of the check: if the beginning of a title were
    // enough, the first card would wrongly show a recording.
    const std::vector<TabMediaAlert::Reading> readings{
        reading(10, 5, "Newsroom" + kDash + "Microphone recording", TabMediaAlert::recording),
        reading(10, 5, "News" + kDash + "Audio playing", TabMediaAlert::playingAudio),
        reading(10, 5, "Docs - Shared" + kDash + "Audio playing", TabMediaAlert::playingAudio),
    };
    const auto alerts = TabMediaAlert::alerts(cards, readings);
    EXPECT_EQ(alerts, (std::map<QString, TabMediaAlert>{{cards[0].id(), TabMediaAlert::playingAudio},
                                                        {cards[1].id(), TabMediaAlert::recording},
                                                        {cards[3].id(), TabMediaAlert::playingAudio}}));
    EXPECT_TRUE(TabMediaAlert::alerts(cards, {}).empty());
}
