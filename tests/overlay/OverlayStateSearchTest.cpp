/*
 * Drives the searching side of OverlayState: typing and editing a query, choosing the cards it
 * shows, and narrowing the list to the tabs of one window. A test feeds cards in through
 * present(), setTabs() and setApplications(), types with appendToSearch(), then compares the ids
 * or titles of entries() with its expectation. The bool from appendToSearch(), setTabs() and
 * setTabScope() tells whether the shown list changed, not whether something was stored. Order
 * counts: present() drops tabs, query and scope, so these are set after it, and settle() comes
 * before a pending() check so that earlier writes do not show up there.
 */
#include "OverlayStateFixture.h"
#include "windows/WindowSearch.h"

using namespace ambrellis;
using namespace ambrellis::test;

namespace {

class OverlaySearchTest : public OverlayStateTest {
protected:
    // The cards are kept in `windows` as well as presented, so a test can compare the shown list
    // with them and present the same set again.
    void SetUp() override
    {
        windows = {windowCard(1, QStringLiteral("Editor"), QStringLiteral("Report draft")),
                   windowCard(2, QStringLiteral("Mail"), QStringLiteral("Inbox")),
                   windowCard(3, QStringLiteral("Editor"), QStringLiteral("Budget sheet"))};
        present(windows);
    }

    // Reduces the shown list to one word per card, for checks on the order of kinds where the
    // exact cards do not matter. A card that is neither web, application nor tab counts as a
    // window.
    QStringList kinds() const
    {
        QStringList out;
        for (const WindowEntry& e : state->entries())
            out << (e.isWebSearch()     ? QStringLiteral("web")
                    : e.isApplication() ? QStringLiteral("app")
                    : e.isTab()         ? QStringLiteral("tab")
                                        : QStringLiteral("window"));
        return out;
    }

    std::vector<WindowEntry> windows;
};

// Builds the web cards expected for a query from WebSearch's own destinations, so the tests hold
// no fixed number or order of them. Setting the target is enough, because the results are compared
// by id.
std::vector<WindowEntry> webCardsFor(const QString& q)
{
    std::vector<WindowEntry> cards;
    for (const auto& d : WebSearch::destinations(q)) {
        WindowEntry e;
        e.webSearch = WebSearchTarget{q, d};
        cards.push_back(e);
    }
    return cards;
}

} // namespace

TEST_F(OverlaySearchTest, SpacesOnlyKeepTheRestingList)
{
    // Index 2 is the last card, so a search that reset the selection to the first one would be
    // noticed.
    state->setSelection(2);
    // False because the three resting cards stay; the search itself is already showing, as the
    // next check proves.
    EXPECT_FALSE(state->appendToSearch(QStringLiteral("   ")));
    EXPECT_TRUE(state->showsSearch());
    EXPECT_EQ(idsOf(state->entries()), idsOf(windows));
    EXPECT_EQ(state->selectedIndex(), 2);
    EXPECT_FALSE(state->hasNoSearchMatches());
}

TEST_F(OverlaySearchTest, MatchesComeFirstThenTheWebDestinations)
{
    ASSERT_TRUE(state->appendToSearch(QStringLiteral("bud")));
    // "bud" is found in "Budget sheet" alone, the third card, so one local match must stand before
    // the web cards.
    QStringList expected = {windows[2].id()};
    expected << idsOf(webCardsFor(QStringLiteral("bud")));
    EXPECT_EQ(idsOf(state->entries()), expected);
    EXPECT_EQ(state->selectedIndex(), 0);
    // localEntries() leaves the web cards out, so it stays at one entry however many destinations
    // follow.
    EXPECT_EQ(idsOf(state->localEntries()), QStringList{windows[2].id()});

    // With one local match at index 0, index 1 is the first web card. It takes the query as its
    // title, and the largest possible zOrder means that no real window can sort behind it.
    const WindowEntry& web = state->entries()[1];
    EXPECT_EQ(web.title, QStringLiteral("bud"));
    EXPECT_EQ(web.applicationName, web.webSearch->sourceLabel());
    EXPECT_EQ(web.zOrder, std::numeric_limits<std::int64_t>::max());
    EXPECT_FALSE(web.isOnActiveSpace);
}

TEST_F(OverlaySearchTest, ApplicationsOnlyWhenNothingOpenMatchesAndBothSourcesArrived)
{
    // Nothing matches while the tabs are still loading: an empty, resolving search.
    EXPECT_TRUE(state->appendToSearch(QStringLiteral("ca")));
    // The web cards are held back too while sources are outstanding, so the list goes from three
    // windows to nothing. Showing them now would make the cards jump once tabs or applications
    // arrive.
    EXPECT_TRUE(state->entries().empty());
    EXPECT_TRUE(state->hasNoSearchMatches());
    EXPECT_TRUE(state->isResolvingSearch());

    // "Calculator" and "Camera" contain "ca". "Reporter" does not, and is here for the "rep"
    // search at the end.
    state->setApplications({applicationCard(QStringLiteral("Calculator")), applicationCard(QStringLiteral("Camera")),
                            applicationCard(QStringLiteral("Reporter"))});
    EXPECT_TRUE(state->entries().empty()); // the tabs have not answered yet
    EXPECT_TRUE(state->isResolvingSearch());

    // This answer holds no match for "ca", which is what lets the applications in: both sources
    // have arrived and nothing open matches.
    EXPECT_TRUE(state->setTabs({tabCard(10, 1, QStringLiteral("Weather"), QStringLiteral("https://weather.example/"))}));
    QStringList expected = {QStringLiteral("app"), QStringLiteral("app")};
    // Pads the expectation with web cards up to the real length, so their number stays open. The
    // size check below then demands at least one of them after the two applications.
    while (expected.size() < int(state->entries().size()))
        expected << QStringLiteral("web");
    EXPECT_EQ(kinds(), expected);
    EXPECT_GT(expected.size(), 2);
    EXPECT_FALSE(state->isResolvingSearch());

    // No application matches either: the web cards alone.
    state->appendToSearch(QStringLiteral("qz"));
    // Typing appends, so the query is now "caqz" and the expected ids must be built from the whole
    // of it.
    EXPECT_EQ(idsOf(state->entries()), idsOf(webCardsFor(QStringLiteral("caqz"))));
    // Web cards do not count as matches: the list has entries, yet the search reports none.
    EXPECT_TRUE(state->hasNoSearchMatches());
    EXPECT_FALSE(state->isResolvingSearch());

    // A matching window shuts the applications out.
    state->clearSearch();
    state->appendToSearch(QStringLiteral("rep")); // the window "Report draft" and the application "Reporter"
    EXPECT_EQ(state->localEntries().size(), 1u);
    EXPECT_EQ(state->entries()[0].title, QStringLiteral("Report draft"));
}

TEST_F(OverlaySearchTest, ApplicationsSurvivePresentationsUntilRemoved)
{
    // An empty list is still an answer. Without it the tabs would count as loading and no
    // application could appear.
    state->setTabs({});
    EXPECT_FALSE(
        state->setApplications({applicationCard(QStringLiteral("Calculator"))})); // no query: nothing shown changes
    // The new presentation forgets the tabs, so they are answered again below. The applications
    // are not set a second time, and finding "Calculator" afterwards proves that they were kept.
    present(windows);
    state->setTabs({});
    ASSERT_TRUE(state->appendToSearch(QStringLiteral("calc")));
    ASSERT_TRUE(state->entries()[0].isApplication());

    // An application that failed to launch leaves the search at once.
    state->removeApplication(QStringLiteral("/usr/share/applications/Calculator.desktop"));
    // The application is removed by the path of its desktop entry. It was the sole local match for
    // "calc", so the local list empties without another key being typed.
    EXPECT_TRUE(state->applicationEntries().empty());
    EXPECT_TRUE(state->localEntries().empty());
}

TEST_F(OverlaySearchTest, IdentityEqualResultsAreNotRepublished)
{
    using P = OverlayState::Property;
    // `first` is typed before the measured step and `more` during it. A row with a `scope`
    // searches the tabs of that window instead of the windows.
    struct Case {
        const char* name;
        std::optional<std::int64_t> scope;
        QString first, more;
    };
    // In each row the second text leaves the result as it was. Two spaces are as blank as one;
    // "zq" and "zqx" both match nothing while the tabs are outstanding; "re" and "rec" both find
    // "Recipes" in window 10.
    const Case cases[] = {
        {"spaces only", std::nullopt, QStringLiteral(" "), QStringLiteral(" ")},
        {"no match while resolving", std::nullopt, QStringLiteral("zq"), QStringLiteral("x")},
        {"scoped tab search", 10, QStringLiteral("re"), QStringLiteral("c")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Presenting again clears the query, tabs and scope of the previous row, so the rows do
        // not depend on their order.
        present(windows);
        if (c.scope) {
            state->setTabs({tabCard(10, 1, QStringLiteral("Weather")), tabCard(10, 2, QStringLiteral("Recipes"))});
            state->setTabScope(c.scope);
        }
        state->appendToSearch(c.first);
        const QStringList shown = idsOf(state->entries());
        const auto selection = state->selectedIndex();
        // Flushes what loading and the first text marked as changed. Without this the two checks
        // for no pending list or selection would see the old marks.
        settle();
        EXPECT_FALSE(state->appendToSearch(c.more));
        EXPECT_FALSE(pending(P::entries));
        EXPECT_FALSE(pending(P::selectedIndex));
        // The typed text has to be redrawn even when the cards do not, so the query is marked on
        // its own.
        EXPECT_TRUE(pending(P::searchQuery));
        EXPECT_EQ(idsOf(state->entries()), shown);
        EXPECT_EQ(state->selectedIndex(), selection);
        EXPECT_EQ(state->searchQuery(), c.first + c.more);
    }
}

TEST_F(OverlaySearchTest, EditingTheQuery)
{
    // With an empty query there is nothing to delete or select, and both calls say so by returning
    // false.
    EXPECT_FALSE(state->backspaceSearch());
    EXPECT_FALSE(state->selectAllSearch());

    state->appendToSearch(QStringLiteral("mai"));
    // The first call selects the query and the second finds it selected already, hence true and
    // then false.
    EXPECT_TRUE(state->selectAllSearch());
    EXPECT_FALSE(state->selectAllSearch());
    // Typing over a selected query replaces it: "mai" becomes "b", not "maib", and the selection
    // is gone afterwards.
    state->appendToSearch(QStringLiteral("b"));
    EXPECT_EQ(state->searchQuery(), QStringLiteral("b"));
    EXPECT_FALSE(state->isQuerySelected());

    state->selectAllSearch();
    // On a selected query one backspace removes all three parts of the edit at once: the text, its
    // selection and the search.
    state->backspaceSearch();
    EXPECT_EQ(state->searchQuery(), QString());

    // A letter with a combining accent goes as one; so does a flag of two scalars.
    state->appendToSearch(QStringLiteral("cafe\u0301"));
    // The text is five UTF-16 units long. Dropping one unit would strip the accent and leave
    // "cafe", so the deletion has to work on whole visible characters.
    state->backspaceSearch();
    EXPECT_EQ(state->searchQuery(), QStringLiteral("caf"));
    // The flag takes eight UTF-8 bytes and four UTF-16 units, yet a single backspace must bring
    // the query back to "caf".
    state->appendToSearch(QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"));
    state->backspaceSearch();
    EXPECT_EQ(state->searchQuery(), QStringLiteral("caf"));

    state->clearSearch();
    EXPECT_EQ(idsOf(state->entries()), idsOf(windows));
    settle();
    // Clearing an already clear search returns false and marks no property, so the views are not
    // woken for nothing.
    EXPECT_FALSE(state->clearSearch());
    EXPECT_TRUE(state->pendingChanges().none());
}

TEST_F(OverlaySearchTest, TabScopeAwaitingAndFailure)
{
    using P = OverlayState::Property;
    // No value means that the tabs have not been loaded. A loaded list without tabs for a window
    // gives 0 instead.
    EXPECT_EQ(state->tabCount(10), std::nullopt);

    // Holding: the list is empty and typing does not fill it.
    state->beginAwaitingTabScope();
    EXPECT_TRUE(state->entries().empty());
    EXPECT_FALSE(state->selectedIndex());
    EXPECT_TRUE(state->showsSearch());
    // The text is stored even though the list stays empty: "re" filters the tabs as soon as the
    // scope is resolved below.
    EXPECT_FALSE(state->appendToSearch(QStringLiteral("re")));
    EXPECT_TRUE(state->entries().empty());
    // Tabs arriving during the wait are kept but not shown, so the call returns false while
    // tabCount() can already answer.
    EXPECT_FALSE(state->setTabs({tabCard(10, 1, QStringLiteral("Weather")), tabCard(10, 2, QStringLiteral("Recipes")),
                                 tabCard(11, 1, QStringLiteral("Recent news"))}));
    EXPECT_EQ(state->tabCount(10), 2);

    // Resolved: only that window's tabs that match, never web or application cards.
    state->setApplications({applicationCard(QStringLiteral("Reader"))});
    // Window 10 has "Weather" and "Recipes", and "re" keeps the second. "Recent news" in window 11
    // and the application "Reader" would match as well, but lie outside the scope.
    EXPECT_TRUE(state->setTabScope(10));
    EXPECT_FALSE(state->isAwaitingTabScope());
    EXPECT_EQ(titlesOf(state->entries()), QStringList{QStringLiteral("Recipes")});
    state->appendToSearch(QStringLiteral("zzz"));
    // The query is now "rezzz". Outside a scope this would bring up web cards; inside one the list
    // stays empty.
    EXPECT_TRUE(state->entries().empty());

    // The same scope again changes no list but still settles the flags.
    state->finishTabScopeWithoutTabs(QStringLiteral("No tabs"), std::nullopt);
    settle();
    // The list is empty before and after, so the call returns false. The failure is still removed
    // and marked as pending, because the views must take its message down.
    EXPECT_FALSE(state->setTabScope(10));
    EXPECT_FALSE(state->tabScopeFailure());
    EXPECT_TRUE(pending(P::tabScopeFailure));
    EXPECT_FALSE(pending(P::entries));

    // A failed scope shows its reason over an empty list until the search is cleared.
    state->clearSearch();
    state->beginAwaitingTabScope();
    state->finishTabScopeWithoutTabs(QStringLiteral("This window has no readable tabs"), std::nullopt);
    EXPECT_EQ(state->tabScopeFailure(), QStringLiteral("This window has no readable tabs"));
    EXPECT_FALSE(state->isAwaitingTabScope());
    EXPECT_TRUE(state->entries().empty());
    EXPECT_TRUE(state->showsSearch());
    EXPECT_TRUE(state->clearSearch());
    EXPECT_FALSE(state->showsSearch());
    EXPECT_EQ(idsOf(state->entries()), idsOf(windows));
}

TEST_F(OverlaySearchTest, ScopeWaitsForTabsAndJoinsTerminalGroups)
{
    const auto terminal = BrowserTab::Browser::terminal;
    // True because the three window cards disappear at once, before it is known whether window 20
    // has tabs.
    EXPECT_TRUE(state->setTabScope(20)); // tabs not loaded yet: the list empties and waits
    EXPECT_TRUE(state->entries().empty());
    // The scope waits for its tabs, but without a query there is no search to resolve.
    EXPECT_FALSE(state->isResolvingSearch());

    // Terminal reports the tabs of one window as windows sharing a group key.
    EXPECT_TRUE(state->setTabs({tabCard(20, 1, QStringLiteral("build"), {}, QStringLiteral("g1"), terminal),
                                tabCard(21, 1, QStringLiteral("logs"), {}, QStringLiteral("g1"), terminal),
                                tabCard(22, 1, QStringLiteral("other"), {}, QStringLiteral("g2"), terminal),
                                tabCard(23, 1, QStringLiteral("loose"), {}, std::nullopt, terminal)}));
    // The scope names window 20, whose tab has the key "g1", so "logs" from window 21 joins it.
    // "other" has a different key, and "loose" has none.
    EXPECT_EQ(titlesOf(state->entries()), (QStringList{QStringLiteral("build"), QStringLiteral("logs")}));
    // Asking from the other window of the group gives the same tabs in the same order.
    EXPECT_EQ(titlesOf(state->tabsInScope(21)), (QStringList{QStringLiteral("build"), QStringLiteral("logs")}));
    // A tab without a group key is matched by its window number alone, so missing keys do not form
    // a group.
    EXPECT_EQ(titlesOf(state->tabsInScope(23)), QStringList{QStringLiteral("loose")});
    EXPECT_EQ(state->tabCount(20), 2);
    EXPECT_EQ(state->tabCount(99), 0);
}

TEST_F(OverlaySearchTest, EnrichedAddressesRepublishTheShownTabs)
{
    // Tabs read from a strip have no addresses until scripting fills them in.
    state->setApplications({});
    state->setTabs({tabCard(10, 1, QStringLiteral("Weather today")), tabCard(10, 2, QStringLiteral("Weather radar"))});
    ASSERT_TRUE(state->appendToSearch(QStringLiteral("weather")));
    // The second card is selected so that a republish which fell back to the first one would be
    // caught.
    state->setSelection(1);

    // The same window and tab numbers as the listed tabs, now with addresses; the numbers tell
    // which stored tab an address belongs to.
    BrowserTab first = *tabCard(10, 1, QStringLiteral("Weather today"), QStringLiteral("https://today.example/")).tab;
    BrowserTab second = *tabCard(10, 2, QStringLiteral("Weather radar"), QStringLiteral("https://radar.example/")).tab;
    settle();
    EXPECT_TRUE(state->enrichTabAddresses({first, second}, nullptr));
    // The same two tabs stay listed, but their content changed, so the list must be published for
    // the views to get the addresses. The selection stays put.
    EXPECT_TRUE(pending(OverlayState::Property::entries));
    EXPECT_EQ(state->selectedIndex(), 1);
    QStringList urls;
    for (const WindowEntry& e : state->localEntries())
        urls << e.tab->url;
    EXPECT_EQ(urls, (QStringList{QStringLiteral("https://today.example/"), QStringLiteral("https://radar.example/")}));

    // Nothing new to fill in: no republish.
    EXPECT_FALSE(state->enrichTabAddresses({first, second}, nullptr));
    // Changed tabs behind a plain resting list are kept quietly.
    state->clearSearch();
    // With neither query nor scope the tabs are not on screen. The address is stored, as the last
    // check shows, but the call returns false.
    state->setTabs({tabCard(10, 1, QStringLiteral("Weather today"))});
    EXPECT_FALSE(state->enrichTabAddresses({first}, nullptr));
    EXPECT_EQ(state->tabEntries()[0].tab->url, QStringLiteral("https://today.example/"));
}

// A window's strip tabs are listed for its scope only: the scripted tabs and their
// loading state stay as they were, and leaving the scope forgets the strip.
TEST_F(OverlaySearchTest, StripTabsAreKeptForTheirScopeOnly)
{
    state->setApplications({});
    // One call stores the strip tabs and opens the scope of window 900, so no setTabScope()
    // follows.
    EXPECT_TRUE(state->setStripTabs(
        {tabCard(900, 1, QStringLiteral("Strip weather")), tabCard(900, 2, QStringLiteral("Strip news"))}, 900));
    EXPECT_EQ(state->tabScope(), 900);
    EXPECT_EQ(titlesOf(state->entries()), (QStringList{QStringLiteral("Strip weather"), QStringLiteral("Strip news")}));
    // Strip tabs do not count as the answer of the scripted source, which may still arrive later.
    EXPECT_FALSE(state->hasLoadedTabs());
    EXPECT_EQ(state->tabCount(900), 2);
    state->appendToSearch(QStringLiteral("news"));
    EXPECT_EQ(titlesOf(state->entries()), QStringList{QStringLiteral("Strip news")});
    // The scope already has its tabs from the strip, so the outstanding scripted tabs do not keep
    // the search resolving.
    EXPECT_FALSE(state->isResolvingSearch());

    // Scripted tabs arriving meanwhile are kept behind the strip.
    EXPECT_FALSE(state->setTabs({tabCard(10, 1, QStringLiteral("Weather")), tabCard(11, 1, QStringLiteral("News"))}));
    EXPECT_TRUE(state->hasLoadedTabs());
    EXPECT_EQ(titlesOf(state->entries()), QStringList{QStringLiteral("Strip news")});

    // Clearing also leaves the scope, and the strip goes with it. The next "news" therefore finds
    // the scripted tab "News" of window 11.
    EXPECT_TRUE(state->clearSearch());
    EXPECT_TRUE(state->stripTabEntries().empty());
    state->appendToSearch(QStringLiteral("news"));
    EXPECT_EQ(titlesOf(state->localEntries()), QStringList{QStringLiteral("News")});
    EXPECT_EQ(state->tabEntries().size(), 2u);

    // Another scope also leaves the strip behind.
    state->setStripTabs({tabCard(900, 1, QStringLiteral("Strip weather"))}, 900);
    state->backspaceSearch(); // "new": no scripted tab of window 10 matches
    state->setTabScope(10);
    EXPECT_TRUE(state->stripTabEntries().empty());
    // Window 10 holds just "Weather". The "News" tab of window 11 would match "new" but is outside
    // the scope.
    EXPECT_TRUE(state->entries().empty());
}

TEST_F(OverlaySearchTest, ScopeIdentifierForAWindowCard)
{
    WindowEntry browserWindow = windowCard(50, QStringLiteral("Google Chrome"), QStringLiteral("Recipes"));
    browserWindow.bundleIdentifier = BrowserTab::bundleIdentifier(BrowserTab::Browser::chrome);
    // No tabs are loaded yet, so there is nothing to compare the card with.
    EXPECT_FALSE(state->windowIdentifierForTabScope(browserWindow));
    state->setTabs({tabCard(10, 1, QStringLiteral("Weather")), tabCard(11, 1, QStringLiteral("Recipes"))});
    // The card has window number 50, which no tab carries. The tab titled "Recipes", like the
    // card, leads to window 11.
    EXPECT_EQ(state->windowIdentifierForTabScope(browserWindow), 11);
}

// The shown matches are always the plain ranking of the current card lists, also
// when a list changes in the middle of a query.
TEST_F(OverlaySearchTest, RankingFollowsCardListsChangingMidQuery)
{
    // Recomputes the matches from the current lists and compares the ids in order. In a scope it
    // ranks that window's tabs; otherwise windows followed by tabs, and applications when none of
    // those match. The check for a non-empty expectation keeps a step from passing by comparing
    // two empty lists.
    const auto expectPlainRanking = [&](const char* step) {
        std::vector<WindowEntry> expected;
        if (const auto scope = state->tabScope()) {
            expected = WindowSearch::filter(state->tabsInScope(*scope), state->searchQuery());
        } else {
            std::vector<WindowEntry> open = state->allEntries();
            open.insert(open.end(), state->tabEntries().begin(), state->tabEntries().end());
            expected = WindowSearch::filter(open, state->searchQuery());
            if (expected.empty())
                expected = WindowSearch::filter(state->applicationEntries(), state->searchQuery());
        }
        EXPECT_EQ(idsOf(state->localEntries()), idsOf(expected)) << step;
        EXPECT_FALSE(expected.empty()) << step;
    };
    const WindowEntry weather = tabCard(10, 1, QStringLiteral("Weather today"));
    state->setApplications({applicationCard(QStringLiteral("Reporter")), applicationCard(QStringLiteral("Recorder"))});
    state->setTabs({weather, tabCard(10, 2, QStringLiteral("Recipes"), QStringLiteral("https://recipes.example/"))});

    // Typed letter by letter, so that "re" is searched with the result of "r" already in place.
    state->appendToSearch(QStringLiteral("r"));
    expectPlainRanking("r");
    state->appendToSearch(QStringLiteral("e"));
    expectPlainRanking("re");

    // The tab with number 2 changes its title and the order is reversed. Matches remembered from
    // the earlier list would still offer "Recipes".
    state->setTabs({tabCard(10, 2, QStringLiteral("Reading list")), weather});
    expectPlainRanking("re, tabs replaced");
    state->appendToSearch(QStringLiteral("a"));
    expectPlainRanking("rea");

    // The address makes the weather tab match through its host.
    BrowserTab addressed = *weather.tab;
    addressed.url = QStringLiteral("https://reader.example/");
    state->enrichTabAddresses({addressed, *tabCard(10, 2, QStringLiteral("Reading list")).tab}, nullptr);
    expectPlainRanking("rea, addresses filled in");
    // "Reading list" matches by title and the weather tab by its new address, which makes two.
    ASSERT_EQ(state->localEntries().size(), 2u);

    // Going back to "re" must bring back "Report draft", which "rea" had filtered out.
    state->backspaceSearch();
    expectPlainRanking("re after a backspace");
    state->remove(1);
    expectPlainRanking("re, window closed");
    // With window 1 closed, no window or tab contains "rec", so the application "Recorder" steps
    // in.
    state->appendToSearch(QStringLiteral("c"));
    expectPlainRanking("rec: only an application matches");
    // Passing through "re" to "rea" must bring the open tabs back and put the applications out
    // again.
    state->backspaceSearch();
    state->appendToSearch(QStringLiteral("a"));
    expectPlainRanking("rea retyped");

    state->setTabScope(10);
    expectPlainRanking("rea in a scope");
    // Both new titles contain "rea", "Area map" in the middle of a word. The address that made tab
    // 1 match before is gone with the old list.
    state->setTabs({tabCard(10, 1, QStringLiteral("Rearranged")), tabCard(10, 2, QStringLiteral("Area map"))});
    expectPlainRanking("rea in a scope, tabs replaced");
}
