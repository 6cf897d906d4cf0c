/*
 * Checks how the service lists browser tabs and windows, remembers permission and selects a tab,
 * with simulated browsers standing in for real ones. The fixture tests launch a browser, give it
 * windows, call the service and compare the answer with the simulation's own state, often
 * including how many scripts a browser received. Order matters within a test, because what one
 * listing learns about permission decides whom later listings ask. Two tests build the service
 * themselves: one to feed it fixed script results, the other to run it over the AT-SPI responder.
 */
#include "browsers/BrowserTabService.h"

#include "platform/linux/atspi/AtspiScriptResponder.h"
#include "support/LogCapture.h"
#include "support/SimulatedBrowsers.h"

#include <gtest/gtest.h>

using namespace ambrellis;
using ambrellis::test::LogCapture;
using ambrellis::test::SimulatedBrowsers;
using Browser = BrowserTab::Browser;
using Outcome = BrowserTabService::Outcome;

namespace {

// Googletest builds a new fixture for each test, so remembered refusals and authorisations never
// pass from one test to the next.
class BrowserTabServiceTest : public ::testing::Test {
protected:
    SimulatedBrowsers browsers;
    // Must stay declared after `browsers`: members are built in declaration order, and the service
    // is constructed from parts of the simulation.
    BrowserTabService service{browsers.scripting, browsers.platform.workspace};

    std::vector<BrowserTab> tabs() { return service.tabs().result(); }
    // With `prompt` false the service asks only browsers that have already let it in; with true it
    // may also ask those that have not answered yet.
    std::vector<ScriptedBrowserWindow> windows(bool prompt) { return service.windows(prompt).result(); }
};

// Gives the same result whatever the script says, so a test can choose the exact result that the
// service has to translate.
class FixedScripting final : public ApplicationScripting {
public:
    explicit FixedScripting(ScriptResult r) : result(std::move(r)) {}
    ScriptResult execute(const QString&) override { return result; }
    ScriptResult result;
};

QStringList titles(const std::vector<BrowserTab>& tabs)
{
    QStringList out;
    for (const auto& t : tabs)
        out << t.title;
    return out;
}

// Control characters that the forged-text test plants in titles and addresses. Each one must come
// back from the service as a space.
const QChar kField(0x0001);
const QChar kItem(0x0002);
const QChar kRecord(0x0003);

} // namespace

// Only error -1743 becomes a denial, and its message is dropped. Other errors become failures that
// carry the message, or "error" and the number when there is no message; a missing number reads as
// 0. A value without text still counts as success.
TEST(BrowserScriptOutcome, ScriptResultsMapToOutcomes)
{
    struct Case {
        ScriptResult result;
        Outcome expected;
    };
    const Case cases[] = {
        {ScriptResult::notCompiled(), Outcome::failed(QStringLiteral("script could not be compiled"))},
        {ScriptResult::error(-1743, QStringLiteral("Not authorized")), Outcome::denied()},
        {ScriptResult::error(-600, QStringLiteral("Application isn’t running.")),
         Outcome::failed(QStringLiteral("Application isn’t running."))},
        {ScriptResult::error(-1728), Outcome::failed(QStringLiteral("error -1728"))},
        {ScriptResult::error(std::nullopt), Outcome::failed(QStringLiteral("error 0"))},
        {ScriptResult::value(QStringLiteral("reply")), Outcome::success(QStringLiteral("reply"))},
        {ScriptResult::value(std::nullopt), Outcome::success(QString())},
    };
    test::SimulatedPlatform platform;
    for (const auto& c : cases) {
        FixedScripting scripting(c.result);
        // Each case gets its own service, so nothing remembered from the denial case can affect
        // the ones after it.
        BrowserTabService service(scripting, platform.workspace);
        EXPECT_EQ(service.execute(QStringLiteral("x")), c.expected);
        // Both entry points must translate a result in the same way.
        EXPECT_EQ(service.run(QStringLiteral("x")), c.expected);
    }
}

TEST_F(BrowserTabServiceTest, ListsTabsOfEveryRunningBrowserAndTerminalInCaseOrder)
{
    // Launched as Terminal, Safari, Chrome but expected back as Chrome, Safari, Terminal, which
    // shows that the listing does not follow launch order.
    const ProcessID terminal = browsers.launch(Browser::terminal);
    const ProcessID safari = browsers.launch(Browser::safari);
    const ProcessID chrome = browsers.launch(Browser::chrome);
    browsers.window(chrome, Browser::chrome,
                    {{"Mail", "https://mail.example/", {}}, {"Docs", "https://docs.example/", {}}});
    browsers.window(safari, Browser::safari, {{"Apple", "https://apple.example/", {}}});
    browsers.terminalWindow(terminal, {{{}, {}, QStringLiteral("build"), QStringLiteral("/dev/ttys001")}},
                            Rect(0, 0, 600, 400));
    browsers.launch(Browser::edge); // running without windows: an empty reply

    const auto all = tabs();
    EXPECT_EQ(titles(all), (QStringList{"Mail", "Docs", "Apple", "build"}));
    EXPECT_TRUE(all[0].allowsFaviconRequest);
    EXPECT_FALSE(all[2].allowsFaviconRequest); // Safari reports no mode
    // Edge contributes no tab yet counts as authorised: an empty reply is still an answer.
    EXPECT_EQ(service.authorizedBrowsers(),
              (std::set<Browser>{Browser::chrome, Browser::safari, Browser::edge, Browser::terminal}));
    EXPECT_EQ(browsers.scripting.scriptCount(Browser::brave), 0u); // not running, not scripted
}

// Follows one permission through its stages: unasked, granted by a prompted listing, then reused
// by an unprompted one.
TEST_F(BrowserTabServiceTest, WindowsSkipSafariAndWithoutPromptAskOnlyAuthorizedBrowsers)
{
    const ProcessID chrome = browsers.launch(Browser::chrome);
    const ProcessID safari = browsers.launch(Browser::safari);
    browsers.window(chrome, Browser::chrome, {{"Secret", "https://s.example/", {}}}, Rect(10, 20, 400, 300),
                    QStringLiteral("incognito"));
    browsers.window(safari, Browser::safari, {{"Apple", "https://apple.example/", {}}});

    EXPECT_TRUE(windows(false).empty()); // nobody answered yet: no prompt risked
    EXPECT_EQ(browsers.scripting.scriptCount(Browser::chrome), 0u);

    // This listing may prompt, so Chrome is asked now. Safari is running with a window too, but
    // only Chrome's window comes back.
    const auto list = windows(true);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].browser, Browser::chrome);
    EXPECT_TRUE(list[0].isIncognito);
    EXPECT_EQ(list[0].title, QStringLiteral("Secret"));
    EXPECT_EQ(list[0].frame, Rect(10, 20, 400, 300));
    EXPECT_EQ(list[0].activeTabURL, QStringLiteral("https://s.example/"));
    // The prompted listing recorded Chrome as authorised, so the same call that returned nothing
    // before now returns its window.
    EXPECT_EQ(windows(false).size(), 1u);

    tabs(); // authorises Safari, which the window listing still never asks
    windows(true);
    // The single script came from tabs(); neither prompted window listing added one.
    EXPECT_EQ(browsers.scripting.scriptCount(Browser::safari), 1u);
}

// Chrome is first authorised, then refuses. From then on no listing asks it again, although the
// earlier authorisation stays on record.
TEST_F(BrowserTabServiceTest, RefusalIsRememberedForTheRunAndBeatsAuthorisation)
{
    LogCapture log;
    const ProcessID chrome = browsers.launch(Browser::chrome);
    browsers.window(chrome, Browser::chrome, {{"Mail", "https://mail.example/", {}}});
    ASSERT_EQ(tabs().size(), 1u);
    ASSERT_TRUE(service.authorizedBrowsers().count(Browser::chrome));

    browsers.scripting.setRefusesAutomation(Browser::chrome, true);
    EXPECT_TRUE(tabs().empty());
    EXPECT_TRUE(log.contains(
        QStringLiteral("Automation permission for Google Chrome was refused; its tabs will not be searched")));
    // Taken after the refused listing, so an equal count further down proves that no later listing
    // sent a script at all.
    const std::size_t asked = browsers.scripting.scriptCount(Browser::chrome);

    browsers.scripting.setRefusesAutomation(Browser::chrome, false); // even if granted later
    EXPECT_TRUE(tabs().empty());
    EXPECT_TRUE(windows(true).empty());
    EXPECT_TRUE(windows(false).empty());
    EXPECT_EQ(browsers.scripting.scriptCount(Browser::chrome), asked);
    EXPECT_TRUE(service.deniedBrowsers().count(Browser::chrome));
    // Chrome is now in both sets. Code that reads them has to let the denial win, or the
    // unprompted listing would ask Chrome again.
    EXPECT_TRUE(service.authorizedBrowsers().count(Browser::chrome));

    // Selection neither consults nor records the refusal.
    BrowserTab t;
    t.browser = Browser::chrome;
    // The identifier comes from the simulation because tabs() no longer returns anything for
    // Chrome. Tab indexes start at 1.
    t.windowIdentifier = browsers.scripting.windows(Browser::chrome).front().id;
    t.tabIndex = 1;
    EXPECT_TRUE(service.activate(t).result());
    // Exactly one more script than before: the activation itself, sent in spite of the remembered
    // refusal.
    EXPECT_EQ(browsers.scripting.scriptCount(Browser::chrome), asked + 1);
}

// An error other than a refusal leaves the browser in neither set, so the next listing asks again.
// One failing browser must not hide the tabs of the others.
TEST_F(BrowserTabServiceTest, FailureIsLoggedAndTriedAgainWhileOthersStillList)
{
    LogCapture log;
    const ProcessID chrome = browsers.launch(Browser::chrome);
    const ProcessID brave = browsers.launch(Browser::brave);
    browsers.window(chrome, Browser::chrome, {{"Mail", "https://mail.example/", {}}});
    browsers.window(brave, Browser::brave, {{"Search", "https://search.example/", {}}});
    // This fixed answer replaces Chrome's normal reply until it is cleared with nullopt below.
    browsers.scripting.setAnswer(Browser::chrome, ScriptResult::error(-1712, QStringLiteral("AppleEvent timed out.")));

    EXPECT_EQ(titles(tabs()), QStringList{"Search"});
    EXPECT_TRUE(log.messages(QStringLiteral("registry"), LogLevel::debug)
                    .contains(QStringLiteral("could not list Google Chrome tabs: AppleEvent timed out.")));
    windows(true);
    EXPECT_TRUE(log.contains(QStringLiteral("could not list Google Chrome windows: AppleEvent timed out.")));
    EXPECT_FALSE(service.deniedBrowsers().count(Browser::chrome));
    EXPECT_FALSE(service.authorizedBrowsers().count(Browser::chrome));

    browsers.scripting.setAnswer(Browser::chrome, std::nullopt);
    // Chrome lists again without any reset of the service, because the time-out was never stored
    // as a denial.
    EXPECT_EQ(titles(tabs()), (QStringList{"Mail", "Search"}));
}

// Here the refusal is first met by a window listing, which has its own log message. The memory is
// shared, so the tab listing that follows sends nothing and the count stays at 1.
TEST_F(BrowserTabServiceTest, WindowRefusalIsLoggedForInspection)
{
    LogCapture log;
    browsers.launch(Browser::arc);
    browsers.scripting.setRefusesAutomation(Browser::arc, true);
    EXPECT_TRUE(windows(true).empty());
    EXPECT_TRUE(
        log.contains(QStringLiteral("Automation permission for Arc was refused; its windows will not be inspected")));
    EXPECT_TRUE(tabs().empty());
    EXPECT_EQ(browsers.scripting.scriptCount(Browser::arc), 1u);
}

// Chrome's tabs list as Front, One, Two, so listed[2] is the second tab of the rear window.
// Activating it has to change both the selected tab and the window order.
TEST_F(BrowserTabServiceTest, ActivationSelectsTheTabAndRaisesItsWindow)
{
    const ProcessID chrome = browsers.launch(Browser::chrome);
    const auto front = browsers.window(chrome, Browser::chrome, {{"Front", "https://f.example/", {}}});
    const auto back = browsers.window(chrome, Browser::chrome,
                                      {{"One", "https://1.example/", {}}, {"Two", "https://2.example/", {}}});
    const auto listed = tabs();
    ASSERT_EQ(listed.size(), 3u);

    EXPECT_TRUE(service.activate(listed[2]).result());
    const auto selected = browsers.scripting.window(Browser::chrome, back.scriptingID);
    EXPECT_EQ(selected->activeTab, 2);
    EXPECT_EQ(browsers.scripting.windows(Browser::chrome).front().id, back.scriptingID);
    // The same window has two identifiers, one for scripting and one for the desktop. Both views
    // must show it in front, so the desktop's is checked separately.
    const auto frontNumber = browsers.platform.desktop.read([](const auto& s) { return s.windows.front().number; });
    EXPECT_EQ(frontNumber, back.number);
    EXPECT_NE(frontNumber, front.number);

    BrowserTab missing = listed[2];
    // The window exists but has only two tabs, so index 9 finds nothing and activation reports
    // false.
    missing.tabIndex = 9;
    EXPECT_FALSE(service.activate(missing).result());
}

// A page title holding a delimiter must not shift titles against addresses or
// forge a record: here a normal-looking window smuggled in by a private window's tab.
TEST_F(BrowserTabServiceTest, ForgedPageTextStaysInsideItsOwnValue)
{
    // Holds five delimiters between six pieces of text. Taken literally, they would end the
    // private window's record and begin a normal window 666 with a tab named Fake.
    const QString forged = QStringLiteral("Bait") + kField + QStringLiteral("normal") + kRecord + QStringLiteral("666")
                           + kField + QStringLiteral("normal") + kField + QStringLiteral("Fake") + kItem
                           + QStringLiteral("x");
    // If this delimiter were obeyed, the first tab would yield two addresses and Second would be
    // paired with the wrong one.
    const QString forgedURL = QStringLiteral("https://e.example/") + kItem + QStringLiteral("https://shift.example/");
    const ProcessID chrome = browsers.launch(Browser::chrome);
    browsers.window(chrome, Browser::chrome, {{forged, forgedURL, {}}, {"Second", "https://second.example/", {}}},
                    Rect(0, 0, 800, 600), QStringLiteral("incognito"));

    const auto list = tabs();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].title, QStringLiteral("Bait normal 666 normal Fake x"));
    EXPECT_EQ(list[0].url, QStringLiteral("https://e.example/ https://shift.example/"));
    EXPECT_EQ(list[1].url, QStringLiteral("https://second.example/"));
    // The forged "normal" must not win either tab permission for a favicon request, since the real
    // window is incognito.
    for (const auto& t : list)
        EXPECT_FALSE(t.allowsFaviconRequest);

    const auto inspected = windows(true);
    ASSERT_EQ(inspected.size(), 1u);
    EXPECT_TRUE(inspected[0].isIncognito);
    // Window listings must clean page text just as tab listings do.
    EXPECT_EQ(inspected[0].title, list[0].title);

    const ProcessID terminal = browsers.launch(Browser::terminal);
    browsers.terminalWindow(terminal, {{{}, {}, QStringLiteral("a") + kItem + QStringLiteral("b") + kRecord, {}}},
                            Rect(0, 0, 600, 400));
    const auto terminalTabs = service.tabs().result();
    ASSERT_EQ(terminalTabs.size(), 3u);
    // The closing delimiter becomes a trailing space, which is kept and not trimmed. Index 2
    // follows Chrome's two tabs.
    EXPECT_EQ(terminalTabs[2].title, QStringLiteral("a b "));
}

// A terminal tab with nothing to show is left out of the list, but it still counts towards the
// positions of the tabs after it.
TEST_F(BrowserTabServiceTest, TerminalSelectionReachesTheTabAfterAnEmptyLabel)
{
    const ProcessID terminal = browsers.launch(Browser::terminal);
    const auto w = browsers.terminalWindow(terminal,
                                           {{{}, {}, QStringLiteral("first"), {}},
                                            {{}, {}, {}, {}}, // neither custom title nor tty
                                            {{}, {}, QStringLiteral("third"), {}}},
                                           Rect(0, 0, 600, 400));
    const auto list = tabs();
    ASSERT_EQ(titles(list), (QStringList{"first", "third"}));
    ASSERT_TRUE(service.activate(list[1]).result());
    // list[1] is the second entry listed but the third tab in the window. Selecting by list
    // position would have reached the unlabelled tab 2.
    EXPECT_EQ(browsers.scripting.window(Browser::terminal, w.scriptingID)->activeTab, 3);
}

// Linux has no route to script other applications yet: a running browser answers as
// one that is not running, which is a failure, not a refusal.
TEST(LinuxBrowserScripting, RunningBrowserAnswersAsNotRunning)
{
    LogCapture log;
    test::SimulatedPlatform platform;
    // Registering Chrome's bundle identifier makes the workspace report it as running; otherwise
    // the service would have no reason to ask it.
    platform.app(QStringLiteral("Google Chrome"), BrowserTab::bundleIdentifier(Browser::chrome));
    AtspiScriptResponder scripting;
    BrowserTabService service(scripting, platform.workspace);
    EXPECT_TRUE(service.tabs().result().empty());
    EXPECT_TRUE(service.windows(true).result().empty());
    // With both sets empty, Chrome is neither shut out for the rest of the run nor treated as
    // permitted.
    EXPECT_TRUE(service.deniedBrowsers().empty());
    EXPECT_TRUE(service.authorizedBrowsers().empty());
    EXPECT_TRUE(log.contains(QStringLiteral("could not list Google Chrome tabs: Application isn’t running.")));
}
