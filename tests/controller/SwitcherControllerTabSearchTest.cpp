/*
 * Runs the controller's tab search against simulated browsers, from the key press to the cards,
 * the activated tab or the opened address. Most tests hold the browsers' listings back, type or
 * scope a search, then either release the answers or advance the simulated clock to the 750 ms
 * limit. The tests cover plain searches, which give up at that limit, and searches scoped to one
 * window, which wait. A scope comes from the window's accessibility tabs if there are any,
 * otherwise from pairing the window with a scripted one. The fixture's helpers share the
 * controller's state and the log, which is cleared whenever the overlay is shown.
 */
#include "overlay/OverlayState.h"
#include "browsers/ActivationService.h"
#include "browsers/BrowserTabService.h"
#include "support/SwitcherControllerFixture.h"
#include "support/SwitcherControllerPeer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ambrellis::test {
namespace {

using Peer = SwitcherControllerPeer;
using Browser = BrowserTab::Browser;

// Browsers whose tab listings the test answers when it chooses: a held listing
// stands for a fetch slower than the time-out, however long.
class SwitcherControllerTabSearch : public SwitcherControllerFixture {
protected:
    // A test may end with listings still held, on a failed assertion or after a time-out. They are
    // released here because this body runs before the base fixture is torn down, so no fetch stays
    // blocked on them.
    ~SwitcherControllerTabSearch() override { scripting().setHoldsTabListings(false); }

    SimulatedScripting& scripting() { return sim->browsers.scripting; }
    OverlayState& state() const { return controller->state(); }

    void show()
    {
        controller->handlePress(TriggerSource::mouse);
        settle();
        ASSERT_TRUE(state().isVisible());
        logs.clear();
    }
    // Answers every held listing, then delivers what reached the main thread: a
    // fetch of our own queues behind every earlier script.
    void answerListings()
    {
        // The order matters: waiting for the fetch before lifting the hold would block, and
        // running due work before the fetch has finished could miss its delivery. The simulated
        // clock is not advanced, so the answer does not bring the time-out with it.
        scripting().setHoldsTabListings(false);
        controller->browserTabs().tabs().waitForFinished();
        sim->scheduler.runDue();
    }
    // Finds a window's entry among all entries, not just the shown ones. An unknown number fails
    // the test but returns an empty entry, so the end iterator is not dereferenced.
    WindowEntry card(WindowID number) const
    {
        const std::vector<WindowEntry> all = state().allWindowEntries();
        const auto found =
            std::find_if(all.begin(), all.end(), [&](const WindowEntry& e) { return e.windowID == number; });
        EXPECT_NE(found, all.end());
        return found == all.end() ? WindowEntry() : *found;
    }
    // Titles come in the order the cards are shown, so comparing the lists also checks their
    // order.
    QStringList shownTabs() const
    {
        QStringList titles;
        for (const WindowEntry& e : state().entries()) {
            if (e.isTab())
                titles << e.title;
        }
        return titles;
    }
    // Counts the messages that contain the text, so part of a line is enough.
    int count(const QString& line) const { return int(logs.messages().filter(line).size()); }
    void returnWhileTabsLoad(bool timesOut);

    // A Terminal window the browser inspection cannot pair (another title and
    // frame than its scripted window); `scripted` scripted Terminal windows.
    WindowID unpairedTerminal(int scripted)
    {
        // The platform window is called "Shell" and lies at 40, 40, while the scripted ones are
        // "session 0" at x 700, "session 1" at x 710 and so on, all of another size. Neither title
        // nor frame can link them. The return value is the platform's window number; the scripting
        // identifiers are collected separately.
        terminal = sim->browsers.launch(Browser::terminal);
        const WindowID number = sim->platform().window(terminal, QStringLiteral("Shell"), Rect(40, 40, 600, 400));
        for (int i = 0; i < scripted; ++i) {
            SimulatedBrowserWindow w;
            w.name = QStringLiteral("session %1").arg(i);
            w.frame = Rect(700 + 10 * i, 500, 300, 200);
            w.tabs = {{QStringLiteral("build %1").arg(i),
                       {},
                       QStringLiteral("build %1").arg(i),
                       QStringLiteral("/dev/ttys00%1").arg(i)}};
            terminalIDs.push_back(scripting().addWindow(Browser::terminal, w));
        }
        return number;
    }

    ProcessID terminal = 0;
    // In the order the windows were added, so the first belongs to the window with the tab "build
    // 0".
    std::vector<std::int64_t> terminalIDs;
};

// Return with a query that matches nothing while the tabs load: the commit waits,
// and runs once the tabs arrive or their fetch times out.
void SwitcherControllerTabSearch::returnWhileTabsLoad(bool timesOut)
{
    const ProcessID chrome = sim->browsers.launch(Browser::chrome);
    sim->browsers.window(chrome, Browser::chrome,
                         {{QStringLiteral("Harbor tides"), QStringLiteral("https://harbor.example/")}});
    startController();
    // Set before anything is typed, so the fetch cannot answer until the test allows it.
    scripting().setHoldsTabListings(true);
    show();
    sim->workspace().clearCalls();
    // The text matches no tab or application here and has the form of a host name, so the commit
    // is expected to open it as an https address.
    controller->searchCharactersTyped(QStringLiteral("zqxv.org"));
    ASSERT_TRUE(scripting().waitForHeldTabListings(1));
    ASSERT_TRUE(state().isResolvingSearch());
    // The commit is only noted as pending and the overlay stays up, since the tabs still loading
    // might contain a match.
    Peer::commit(*controller, SwitcherController::ConfirmationIntent::returnKey);
    ASSERT_TRUE(controller->pendingSearchConfirmation());
    ASSERT_TRUE(state().isVisible());

    // Either way the search is resolved: exactly 0.75 s reaches the limit with the listing still
    // held, or the answer arrives before any time has passed.
    if (timesOut)
        sim->scheduler.advance(0.75);
    else
        answerListings();
    EXPECT_FALSE(controller->pendingSearchConfirmation());
    EXPECT_FALSE(state().isVisible());
    // Other workspace calls are ignored. Comparing the whole list also shows that the address was
    // opened once and not twice.
    QStringList opened;
    for (const auto& call : sim->workspace().calls()) {
        if (call.kind == SimulatedWorkspace::Call::Kind::openURL)
            opened << call.target;
    }
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://zqxv.org")});
}

TEST_F(SwitcherControllerTabSearch, AReturnTypedWhileTabsLoadCommitsOnceTheyArrive) { returnWhileTabsLoad(false); }

TEST_F(SwitcherControllerTabSearch, AReturnTypedWhileTabsLoadCommitsOnceTheirFetchTimesOut)
{
    returnWhileTabsLoad(true);
}

// Return with a query that only a tab matches, typed before the tabs arrive: once they
// do, the commit takes that tab, and the browser shows it.
TEST_F(SwitcherControllerTabSearch, AReturnTypedWhileTabsLoadActivatesTheTabThatMatchesOnArrival)
{
    const ProcessID chrome = sim->browsers.launch(Browser::chrome);
    const SimulatedBrowsers::Window window =
        sim->browsers.window(chrome, Browser::chrome,
                             {{QStringLiteral("Morning news"), QStringLiteral("https://news.example/")},
                              {QStringLiteral("Harbor tides"), QStringLiteral("https://harbor.example/")}});
    startController();
    scripting().setHoldsTabListings(true);
    show();
    sim->workspace().clearCalls();
    controller->searchCharactersTyped(QStringLiteral("tides"));
    ASSERT_TRUE(scripting().waitForHeldTabListings(1));
    ASSERT_TRUE(state().isResolvingSearch());
    Peer::commit(*controller, SwitcherController::ConfirmationIntent::returnKey);
    ASSERT_TRUE(controller->pendingSearchConfirmation());
    // Tabs are numbered from 1. The match is the second tab, so the change from 1 to 2 further
    // down can come only from the activation.
    ASSERT_EQ(scripting().window(Browser::chrome, window.scriptingID)->activeTab, 1);

    answerListings();
    EXPECT_FALSE(controller->pendingSearchConfirmation());
    EXPECT_FALSE(state().isVisible());
    sim->scheduler.advance(1.0); // the fly-out, then the activation
    // Selecting the tab finishes outside the simulated clock, so it has to be waited for before
    // the browser's active tab is read.
    controller->activation().lastTabSelection().waitForFinished();
    sim->scheduler.runDue();
    EXPECT_EQ(scripting().window(Browser::chrome, window.scriptingID)->activeTab, 2) << "the matching tab is shown";
    for (const auto& call : sim->workspace().calls())
        EXPECT_NE(call.kind, SimulatedWorkspace::Call::Kind::openURL)
            << "not searched for on the web: " << call.target.toStdString();
}

TEST_F(SwitcherControllerTabSearch, ATwoSecondFetchTimesOutAt750msAndItsLateAnswerIsNotShown)
{
    const ProcessID chrome = sim->browsers.launch(Browser::chrome);
    sim->browsers.window(chrome, Browser::chrome,
                         {{QStringLiteral("Harbor tides"), QStringLiteral("https://harbor.example/")}});
    startController();
    scripting().setHoldsTabListings(true);
    show();
    controller->searchCharactersTyped(QStringLiteral("harbor"));
    ASSERT_TRUE(scripting().waitForHeldTabListings(1));

    // At 0.7 s the fetch is still open; the further 0.05 s reaches 0.75 s and ends it. The 1.25 s
    // after that make the answer two seconds old in all.
    sim->scheduler.advance(0.7);
    EXPECT_FALSE(state().hasLoadedTabs());
    sim->scheduler.advance(0.05);
    EXPECT_TRUE(logs.contains(QStringLiteral("browser tab search exceeded 750 ms; continuing with applications")));
    EXPECT_TRUE(state().hasLoadedTabs());
    EXPECT_FALSE(state().isResolvingSearch());

    sim->scheduler.advance(1.25);
    answerListings();
    // The tab would match "harbor", so an empty list shows that the late answer was discarded.
    EXPECT_TRUE(shownTabs().isEmpty());
    EXPECT_FALSE(logs.contains(QStringLiteral("browser tabs to search")));
}

TEST_F(SwitcherControllerTabSearch, ANewPresentationIgnoresTheDismissedOnesFetchAndTimeOut)
{
    const ProcessID chrome = sim->browsers.launch(Browser::chrome);
    sim->browsers.window(chrome, Browser::chrome,
                         {{QStringLiteral("Harbor tides"), QStringLiteral("https://harbor.example/")}});
    startController();
    scripting().setHoldsTabListings(true);
    show();
    controller->searchCharactersTyped(QStringLiteral("harbor"));
    ASSERT_TRUE(scripting().waitForHeldTabListings(1));
    Peer::dismiss(*controller, std::nullopt, 0);
    // These 0.2 s count towards the first fetch's time-out, which was started before the
    // dismissal.
    sim->scheduler.advance(0.2);
    show();
    controller->searchCharactersTyped(QStringLiteral("harbor"));

    // The first time-out would fall due at 0.75 s, and 0.2 + 0.6 = 0.8 s have passed since it was
    // set. The second search is only 0.6 s old.
    sim->scheduler.advance(0.6); // past the old time-out, before the new one
    EXPECT_FALSE(logs.contains(QStringLiteral("exceeded 750 ms")));
    EXPECT_FALSE(state().hasLoadedTabs());
    answerListings();
    // Both fetches are released together, yet the log line appears once: only the current
    // presentation's answer is taken.
    EXPECT_EQ(count(QStringLiteral("found 1 browser tabs to search")), 1);
    EXPECT_EQ(shownTabs(), QStringList{QStringLiteral("Harbor tides")});
}

// The strip's tabs are listed at once; the scripted tabs, fetched meanwhile for the
// plain search, are neither replaced nor dropped, and come back with the plain search.
TEST_F(SwitcherControllerTabSearch, AReadableStripScopesAtOnceGetsAddressesLaterAndLeavesTheScriptedTabs)
{
    const ProcessID chrome = sim->browsers.launch(Browser::chrome);
    const auto window =
        sim->browsers.window(chrome, Browser::chrome,
                             {{QStringLiteral("Harbor tides"), QStringLiteral("https://www.harbor.example/")},
                              {QStringLiteral("Mail"), QStringLiteral("https://mail.example/")}});
    startController();
    scripting().setHoldsTabListings(true);
    show();
    // Typing starts the fetch and deleting the letter does not stop it, so the scope below begins
    // with an empty query and a fetch under way.
    controller->searchCharactersTyped(QStringLiteral("a"));
    controller->searchBackspacePressed(); // the fetch for the plain search is on its way
    ASSERT_TRUE(Peer::isLoadingBrowserTabs(*controller));

    Peer::searchTabs(*controller, card(window.number));
    // The scope of a readable strip is the platform's window number, not the scripting identifier.
    EXPECT_EQ(state().tabScope(), std::int64_t(window.number));
    EXPECT_EQ(shownTabs(), (QStringList{QStringLiteral("Harbor tides"), QStringLiteral("Mail")}));
    EXPECT_EQ(state().entries().front().processID, chrome);
    // The strip gives titles but no addresses; these have to come from the scripted tabs.
    EXPECT_TRUE(state().entries().front().tab->url.isEmpty());
    EXPECT_FALSE(state().hasLoadedTabs());
    // The strip was enough to set the scope, so no search is left waiting to be paired.
    EXPECT_FALSE(Peer::pendingTabSearch(*controller));
    EXPECT_TRUE(logs.contains(
        QStringLiteral("search through tabs via accessibility: 2 tabs, window %1, visible 2").arg(window.number)));

    answerListings();
    EXPECT_TRUE(logs.contains(QStringLiteral("found 2 browser tabs to search")));
    EXPECT_TRUE(state().hasLoadedTabs());
    EXPECT_EQ(shownTabs(), (QStringList{QStringLiteral("Harbor tides"), QStringLiteral("Mail")}));
    // The answer fills in the strip's cards instead of replacing them: the same two titles stay,
    // and both now have a host.
    EXPECT_TRUE(logs.contains(QStringLiteral("tab addresses merged: 2 scripted, visible 2, with host 2")));
    EXPECT_EQ(state().entries().front().tab->url, QStringLiteral("https://www.harbor.example/"));
    // The merged card also remembers the scripted window, although its scope still uses the
    // platform's number.
    EXPECT_EQ(state().entries().front().tab->scriptedWindowIdentifier, window.scriptingID);

    // Leaving the scope forgets the strip; the plain search finds the scripted tabs.
    controller->escapePressed();
    EXPECT_FALSE(state().tabScope());
    EXPECT_TRUE(state().stripTabEntries().empty());
    controller->searchCharactersTyped(QStringLiteral("mail"));
    // The answer that came during the scoped search was kept, so typing again needs no new fetch.
    EXPECT_FALSE(Peer::isLoadingBrowserTabs(*controller));
    ASSERT_EQ(shownTabs(), QStringList{QStringLiteral("Mail")});
    const auto mail = std::find_if(state().entries().begin(), state().entries().end(),
                                   [](const WindowEntry& e) { return e.isTab(); });
    // Cards of the plain search come from scripting, so here the window identifier is the
    // scripting one.
    EXPECT_EQ(mail->tab->windowIdentifier, window.scriptingID);
}

// One scripted Terminal window pairs; of two, neither matches the window.
class TerminalTabSearch : public SwitcherControllerTabSearch, public ::testing::WithParamInterface<int> {};

TEST_P(TerminalTabSearch, PairsThroughScriptingOrEndsWithTheFailureText)
{
    // Only a single scripted window can be paired, since nothing but its being the sole candidate
    // ties it to the shell window. With two candidates there is no telling which one is meant.
    const struct {
        int scriptedWindows;
        bool pairs;
    } c{GetParam(), GetParam() == 1};
    {
        const WindowID shell = unpairedTerminal(c.scriptedWindows);
        startController();
        show();

        // No tabs can be scoped yet: the log says the paired id is none, and the search waits for
        // the scripted listing.
        Peer::searchTabs(*controller, card(shell));
        EXPECT_TRUE(state().isAwaitingTabScope());
        EXPECT_TRUE(
            logs.contains(QStringLiteral("search through tabs window %1 paired id none awaiting true").arg(shell)));
        answerListings();
        if (c.pairs) {
            // When paired through scripting, the scope is the scripted window's identifier and not
            // the platform's number.
            EXPECT_EQ(state().tabScope(), terminalIDs.front());
            EXPECT_EQ(shownTabs(), QStringList{QStringLiteral("build 0")});
            EXPECT_FALSE(state().tabScopeFailure());

            // Paired once, scoped at once the next time.
            controller->escapePressed();
            logs.clear();
            // No answer is delivered between this call and the checks: the pairing found before
            // must be remembered for the tab to appear at once.
            Peer::searchTabs(*controller, card(shell));
            EXPECT_EQ(shownTabs(), QStringList{QStringLiteral("build 0")});
            EXPECT_TRUE(logs.contains(QStringLiteral("search through tabs window %1 paired id %2 awaiting false")
                                          .arg(shell)
                                          .arg(terminalIDs.front())));
        } else {
            // The failure ends the wait: the user sees the text with no cards, and no pending
            // search remains to be picked up by a later answer.
            EXPECT_EQ(state().tabScopeFailure(), QStringLiteral("Couldn't find tabs in this window"));
            EXPECT_TRUE(state().entries().empty());
            EXPECT_FALSE(Peer::pendingTabSearch(*controller));
            EXPECT_TRUE(logs.contains(QStringLiteral("tab search could not pair window %1").arg(shell)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ScriptedWindows, TerminalTabSearch, ::testing::Values(1, 2));

// A scoped search waits for its tabs however long they take, also when the plain
// search timed out first: the empty list the time-out left is no answer.
class SlowScopedFetch : public SwitcherControllerTabSearch, public ::testing::WithParamInterface<bool> {};

TEST_P(SlowScopedFetch, StillPairs)
{
    const bool timedOutFirst = GetParam();
    {
        const WindowID shell = unpairedTerminal(1);
        startController();
        scripting().setHoldsTabListings(true);
        show();
        // The plain search runs into its limit first and leaves an empty list marked as loaded.
        // The scoped search must not take that list as proof that the window has no tabs.
        if (timedOutFirst) {
            controller->searchCharactersTyped(QStringLiteral("b"));
            ASSERT_TRUE(scripting().waitForHeldTabListings(1));
            sim->scheduler.advance(0.75);
            ASSERT_TRUE(state().hasLoadedTabs());
            controller->searchBackspacePressed();
        }

        Peer::searchTabs(*controller, card(shell));
        // Far beyond the 0.75 s limit, yet the scoped search is neither failed nor stopped.
        sim->scheduler.advance(2);
        EXPECT_TRUE(state().isAwaitingTabScope());
        EXPECT_FALSE(state().tabScopeFailure());
        EXPECT_TRUE(Peer::isLoadingBrowserTabs(*controller));
        // The one time-out logged is that of the plain search; the scoped wait adds none.
        EXPECT_EQ(count(QStringLiteral("exceeded 750 ms")), timedOutFirst ? 1 : 0);

        answerListings();
        EXPECT_EQ(state().tabScope(), terminalIDs.front());
        EXPECT_EQ(shownTabs(), QStringList{QStringLiteral("build 0")});
    }
}

INSTANTIATE_TEST_SUITE_P(AfterAPlainTimeOut, SlowScopedFetch, ::testing::Bool());

// A browser that refuses or answers nonsense yields no tabs: its window's search ends
// in the failure text, and the other browsers' tabs stay searchable.
class UnreadableListing : public SwitcherControllerTabSearch, public ::testing::WithParamInterface<bool> {};

TEST_P(UnreadableListing, EndsInTheFailureTextAndKeepsTheOtherCards)
{
    const bool refuses = GetParam();
    {
        const ProcessID chrome = sim->browsers.launch(Browser::chrome);
        const auto window = sim->browsers.window(chrome, Browser::chrome,
                                                 {{QStringLiteral("Docs"), QStringLiteral("https://docs.example/")}},
                                                 Rect(0, 0, 1200, 800), QStringLiteral("normal"), false);
        // Two ways to get no tabs from a browser: it refuses automation, or it answers with text
        // that is no listing. Both must lead to the same result for the window.
        if (refuses)
            scripting().setRefusesAutomation(Browser::chrome, true);
        else
            scripting().setAnswer(Browser::chrome, ScriptResult::value(QStringLiteral("not a listing")));
        // Gives a second browser with a readable listing, whose tab must survive the first one's
        // failure.
        unpairedTerminal(1);
        startController();
        show();

        // With no accessibility tabs to read, the search falls back to scripting, which for this
        // browser brings nothing usable either.
        Peer::searchTabs(*controller, card(window.number));
        EXPECT_TRUE(logs.contains(
            QStringLiteral("search through tabs found no accessibility tabs in window %1; trying scripting")
                .arg(window.number)));
        answerListings();
        EXPECT_EQ(state().tabScopeFailure(), QStringLiteral("Couldn't find tabs in this window"));
        EXPECT_TRUE(logs.contains(QStringLiteral("tab search could not pair window %1").arg(window.number)));
        if (refuses) {
            EXPECT_TRUE(logs.contains(
                QStringLiteral("Automation permission for Google Chrome was refused; its tabs will not be searched")));
        }

        // Leaves the failed scope first, so that the typed text searches the tabs of all browsers
        // again.
        controller->escapePressed();
        controller->searchCharactersTyped(QStringLiteral("build"));
        EXPECT_EQ(shownTabs(), QStringList{QStringLiteral("build 0")});
        EXPECT_FALSE(state().allWindowEntries().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(RefusedOrNonsense, UnreadableListing, ::testing::Bool());

TEST_F(SwitcherControllerTabSearch, TabMediaSurveysOnlyRunningProcessesAndNoneEmptiesTheMap)
{
    const ProcessID chrome = sim->browsers.launch(Browser::chrome);
    // The third text marks the simulated tab as playing audio, which the survey should report as
    // an alert.
    sim->browsers.window(
        chrome, Browser::chrome,
        {{QStringLiteral("Radio"), QStringLiteral("https://radio.example/"), QStringLiteral("Audio playing")}});
    startController();
    show();
    BrowserTab radio;
    radio.browser = Browser::chrome;
    radio.windowIdentifier = 1;
    radio.tabIndex = 1;
    radio.title = QStringLiteral("Radio");
    WindowEntry playing;
    playing.processID = chrome;
    playing.title = radio.title;
    playing.tab = radio;
    // The same tab under process 0, which stands for an application that is not running, and in
    // another window. It must not be surveyed or add to the matches.
    WindowEntry notRunning = playing;
    notRunning.processID = 0;
    notRunning.tab->windowIdentifier = 2;

    Peer::refreshTabMedia(*controller, {playing, notRunning});
    settle();
    EXPECT_EQ(state().tabMediaAlerts().size(), 1);
    // Alerts are looked up by the entry's own id, so the tab found in the survey was matched back
    // to its card.
    EXPECT_EQ(state().tabMediaAlerts().value(playing.id()), TabMediaAlert::playingAudio);
    EXPECT_TRUE(logs.contains(QStringLiteral("tab media: 1 alerting tabs reported, 1 matched to results")));

    // No running process: emptied at once, nothing surveyed.
    logs.clear();
    // The map still holds the radio's alert from before. It is checked before settling, which
    // shows that it is emptied within the call itself.
    Peer::refreshTabMedia(*controller, {notRunning});
    EXPECT_TRUE(state().tabMediaAlerts().isEmpty());
    settle();
    // Settling gives a survey the chance to report; the missing line shows that none was started.
    EXPECT_FALSE(logs.contains(QStringLiteral("tab media:")));
}

} // namespace
} // namespace ambrellis::test
