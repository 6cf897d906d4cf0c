/*
 * Drives a TabSearch over simulated browsers and checks when its tab listing is published, dropped
 * or given up. Most tests hold the browsers' answers back, start a load and then let the released
 * listing, a hand-made answer or the advancing clock decide how it ends. The outcome is read from
 * the shared overlay state, the captured log and the counters bumped by the hooks. A request
 * number and a presentation number travel with each answer and decide whether it still counts.
 */
#include "controller/TabSearch.h"

#include "browsers/BrowserTabAlertService.h"
#include "browsers/BrowserTabService.h"
#include "overlay/OverlayState.h"
#include "support/LogCapture.h"
#include "support/SimulatedBundle.h"

#include <gtest/gtest.h>

namespace ambrellis::test {
namespace {

using Browser = BrowserTab::Browser;

// The tab search alone over the simulated desktop: Chrome with one window of one tab,
// a visible overlay of presentation 1, and the switcher's side counted.
class TabSearchTest : public ::testing::Test {
protected:
    TabSearchTest()
    {
        const ProcessID chrome = sim->browsers.launch(Browser::chrome);
        sim->browsers.window(chrome, Browser::chrome,
                             {{QStringLiteral("Harbor tides"), QStringLiteral("https://harbor.example/")}});
        state.setIsVisible(true);
        state.setPresentationID(1);
    }
    // A destructor's body runs before the members are destroyed, so listings a test left held are
    // released while the services and the simulation still exist.
    ~TabSearchTest() override { sim->browsers.scripting.setHoldsTabListings(false); }

    // The search gets the addresses of the fixture's state, services and pairing map, and its
    // hooks capture the fixture, so a search must not be used after the fixture is gone.
    std::shared_ptr<TabSearch> make()
    {
        TabSearch::Hooks hooks;
        hooks.afterSearchChanged = [this] { ++searchChanges; };
        hooks.refreshTabMediaAlerts = [this](const std::vector<WindowEntry>& cards) {
            mediaCards.push_back(cards.size());
        };
        hooks.resolvePendingSearchConfirmationIfReady = [this] { ++settles; };
        hooks.refreshTabIcons = [] {};
        return std::make_shared<TabSearch>(TabSearch::Services{&state, &tabs, &strips, platform.workspace,
                                                               platform.clock, platform.mainThread, &scripted},
                                           std::move(hooks));
    }
    // Lets every held listing answer and its delivery land.
    void answerListings()
    {
        // The release comes first so that the wait below has listings that can finish, and runDue
        // comes last so that whatever they queued is there to run.
        sim->browsers.scripting.setHoldsTabListings(false);
        tabs.tabs().waitForFinished();
        sim->scheduler.runDue();
    }
    // A tab the simulated browsers do not have, for answers that a test hands to the search
    // itself.
    static BrowserTab tab(QString title)
    {
        BrowserTab t;
        t.title = std::move(title);
        t.url = QStringLiteral("https://late.example/");
        t.windowIdentifier = 1;
        t.tabIndex = 1;
        return t;
    }
    LogCapture logs;
    std::shared_ptr<SimulatedBundle> sim = SimulatedBundle::make();
    PlatformServices platform = sim->bundle();
    OverlayState state{sim->defaults, sim->clock()};
    BrowserTabService tabs{*platform.scripting, *platform.workspace};
    BrowserTabAlertService strips{*platform.accessibility, *platform.workspace};
    // Pairs a window with its scripting identifier. It starts empty, so no window is paired until
    // a test adds an entry.
    std::unordered_map<WindowID, std::int64_t> scripted;
    int searchChanges = 0;
    int settles = 0;
    std::vector<std::size_t> mediaCards; // tab cards of each media refresh
    // Declared last because make() hands out the addresses of members above it: they have to be
    // built before the search, and the fixture's reference to it is dropped before they go.
    std::shared_ptr<TabSearch> search = make();
};

TEST_F(TabSearchTest, OneFetchPerPresentationPublishesTheBrowsersTabs)
{
    sim->browsers.scripting.setHoldsTabListings(true);
    search->loadBrowserTabsIfNeeded();
    // Makes sure a browser has really been asked before the second load call is tried.
    ASSERT_TRUE(sim->browsers.scripting.waitForHeldTabListings(1));
    EXPECT_TRUE(search->isLoading());
    // The number serves as evidence below: if it is unchanged after another load call, no new
    // fetch was begun.
    const quint64 request = search->requestID();
    search->loadBrowserTabsIfNeeded();
    EXPECT_EQ(search->requestID(), request) << "one fetch at a time";

    answerListings();
    EXPECT_FALSE(search->isLoading());
    EXPECT_TRUE(state.hasLoadedTabs());
    // One window with one tab gives one card. Comparing the whole vector also catches a second
    // refresh.
    EXPECT_EQ(mediaCards, std::vector<std::size_t>{1});
    EXPECT_EQ(settles, 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("found 1 browser tabs to search")));
    search->loadBrowserTabsIfNeeded();
    EXPECT_EQ(search->requestID(), request) << "loaded tabs are not fetched again";
}

TEST_F(TabSearchTest, AnAnswerWithAStaleTagIsDropped)
{
    struct Case {
        const char* name;
        bool abandoned;         // the fetch was abandoned before its answer
        bool newerPresentation; // a newer presentation searches when it comes
    } cases[] = {{"abandoned request", true, false}, {"older presentation", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is shared by both cases, so each begins with a new search, presentation 1
        // and no settles counted.
        search = make();
        state.setPresentationID(1);
        settles = 0;
        sim->browsers.scripting.setHoldsTabListings(true);
        search->loadBrowserTabsIfNeeded();
        const quint64 request = search->requestID();
        if (c.abandoned)
            search->abandonLoad();
        if (c.newerPresentation) {
            state.setPresentationID(2);
            state.appendToSearch(QStringLiteral("harbor"));
        }
        // Both ways a load can end are tried with the old tag, request and presentation 1, and
        // neither may publish tabs or settle the search.
        search->finishBrowserTabLoad({tab(QStringLiteral("Harbor late"))}, request, 1);
        search->timeOutBrowserTabLoad(request, 1);
        EXPECT_FALSE(state.hasLoadedTabs());
        EXPECT_EQ(settles, 0);
        // The newer presentation's search asks again; an abandoned one does not.
        EXPECT_EQ(search->isLoading(), c.newerPresentation);
        EXPECT_EQ(search->requestID(), request + 1);
        // The held listings are let go and the typed text is cleared, so that neither reaches into
        // the next case.
        answerListings();
        state.clearSearch();
    }
}

TEST_F(TabSearchTest, ATimeOutGoesOnWithoutTabsUnlessAScopeWaitsAndTheLateAnswerIsNotShown)
{
    sim->browsers.scripting.setHoldsTabListings(true);
    search->loadBrowserTabsIfNeeded();
    const quint64 request = search->requestID();
    // Advancing by the whole limit fires the time-out. The overlay then counts as loaded with an
    // empty list, hence one refresh of 0 cards and one settle.
    sim->scheduler.advance(TabSearch::tabLoadTimeOutSeconds);
    EXPECT_TRUE(logs.contains(QStringLiteral("browser tab search exceeded 750 ms; continuing with applications")));
    EXPECT_FALSE(search->isLoading());
    EXPECT_TRUE(state.hasLoadedTabs());
    EXPECT_EQ(mediaCards, std::vector<std::size_t>{0});
    EXPECT_EQ(settles, 1);

    // This answer carries the very tag its load was started with; it comes too late because that
    // load has already ended.
    search->finishBrowserTabLoad({tab(QStringLiteral("Harbor late"))}, request, 1);
    EXPECT_FALSE(logs.contains(QStringLiteral("browser tabs to search"))) << "the late answer is not shown";

    // A scoped search asks again and waits for its tabs however long they take.
    state.beginAwaitingTabScope();
    // In the first test loaded tabs kept a fetch from starting; here the tabs count as loaded too,
    // yet after a time-out and with a scope awaited a new fetch begins.
    search->loadBrowserTabsIfNeeded();
    ASSERT_TRUE(search->isLoading());
    sim->scheduler.advance(TabSearch::tabLoadTimeOutSeconds * 2);
    EXPECT_TRUE(search->isLoading());
    answerListings();
    EXPECT_FALSE(search->isLoading());
    EXPECT_TRUE(logs.contains(QStringLiteral("found 1 browser tabs to search")))
        << "the browsers' answer replaces the time-out's empty list";
}

TEST_F(TabSearchTest, APendingTabSearchScopesOnceItsWindowIsPairedElseEndsWithItsFailureText)
{
    // Applying is only an attempt: without an entry for 42 in the map the window stays pending and
    // the search is not reported as changed.
    search->setPendingTabSearchWindowID(42);
    search->applyPendingTabSearch();
    EXPECT_EQ(search->pendingTabSearchWindowID(), std::optional<WindowID>(42)) << "not paired yet";
    EXPECT_EQ(searchChanges, 0);

    // The scope takes the paired identifier, so window 42 gives scope 7 and not 42.
    scripted[42] = 7;
    search->applyPendingTabSearch();
    EXPECT_FALSE(search->pendingTabSearchWindowID());
    EXPECT_EQ(state.tabScope(), std::optional<std::int64_t>(7));
    EXPECT_EQ(searchChanges, 1);

    // Once the browsers answered, a window no answer pairs is reported.
    search->setPendingTabSearchWindowID(43);
    // With no load running and an empty list set as the answer there is nothing left to wait for,
    // so resolving drops window 43 where applying alone had kept 42 pending.
    search->abandonLoad();
    state.setTabs({});
    search->resolvePendingTabSearch();
    EXPECT_FALSE(search->pendingTabSearchWindowID());
    EXPECT_TRUE(logs.contains(QStringLiteral("tab search could not pair window 43")));
}

TEST_F(TabSearchTest, AnAnswerOnceTheSearchIsGoneChangesNothing)
{
    sim->browsers.scripting.setHoldsTabListings(true);
    search->loadBrowserTabsIfNeeded();
    // The fixture's reference goes while the listing is still held, so the answer, and the 750 ms
    // limit passed by the later advance, find no search to act on.
    search.reset();
    answerListings();
    sim->scheduler.advance(1);
    EXPECT_FALSE(state.hasLoadedTabs());
    EXPECT_EQ(settles, 0);
}

} // namespace
} // namespace ambrellis::test
