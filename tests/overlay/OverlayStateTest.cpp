/*
 * Checks how OverlayState holds one presentation of window cards: what loading resets, how
 * selection, viewport and ring move together, and what removing or moving a window does to the
 * lists behind the shown one. present() starts each scenario from a known list, and the tests then
 * call the state's setters and read the result back at once. Change signals take a slower path:
 * writes gather in pendingChanges() and go out when settle() lets the turn end. Tests that expect
 * no change therefore settle first and look at the pending set afterwards.
 */
#include "OverlayStateFixture.h"

#include "support/LogCapture.h"

#include <cmath>
#include <numbers>

using namespace ambrellis;
using namespace ambrellis::test;

namespace {

// Window numbers and titles count from 1, so cards(3) gives windows 1 to 3 titled "card 1" to
// "card 3", and the card at index i has number i + 1. Calling it twice gives equal ids, which lets
// tests rebuild their expectation. A count of 0 gives an empty list.
std::vector<WindowEntry> cards(int n, const QString& app = QStringLiteral("Editor"))
{
    std::vector<WindowEntry> v;
    for (int i = 0; i < n; ++i)
        v.push_back(windowCard(WindowID(i + 1), app, QStringLiteral("card %1").arg(i + 1)));
    return v;
}

} // namespace

TEST_F(OverlayStateTest, LoadingStartsAPresentation)
{
    // `selection` is both the index handed to present() and the one expected back, since every row
    // asks for an index that exists or for none.
    struct Case {
        const char* name;
        int resting;
        int searchable; // -1: none given
        std::optional<int> selection;
    };
    // The last row separates the two lists: 3 cards are shown while 8 can be searched, so a mix-up
    // between them gives a wrong count.
    const Case cases[] = {
        {"no cards", 0, -1, std::nullopt},
        {"one card", 1, -1, 0},
        {"many cards, second selected", 12, -1, 1},
        {"resting list shorter than the searchable one", 3, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A search and a scope of the previous presentation must not survive.
        present(cards(4));
        state->setTabs({tabCard(1, 1, QStringLiteral("Old tab"))});
        state->appendToSearch(QStringLiteral("card"));
        state->finishTabScopeWithoutTabs(QStringLiteral("gone"), 7);

        std::optional<std::vector<WindowEntry>> searchable;
        // -1 leaves the optional empty, and the searchable list then falls back to the resting
        // cards. A 0 would pass an explicit empty list instead.
        if (c.searchable >= 0)
            searchable = cards(c.searchable);
        present(cards(c.resting), searchable, c.selection);

        EXPECT_EQ(idsOf(state->entries()), idsOf(cards(c.resting)));
        EXPECT_EQ(state->selectedIndex(), c.selection);
        EXPECT_EQ(idsOf(state->allEntries()), idsOf(searchable ? *searchable : cards(c.resting)));
        EXPECT_EQ(idsOf(state->restingEntries()), idsOf(cards(c.resting)));
        EXPECT_TRUE(state->tabEntries().empty());
        EXPECT_FALSE(state->hasLoadedTabs());
        EXPECT_EQ(state->searchQuery(), QString());
        EXPECT_FALSE(state->tabScope());
        EXPECT_FALSE(state->tabScopeFailure());
        EXPECT_FALSE(state->showsSearch());
        // Windows are counted from the resting list, so the last row expects 3 and not 8. Without
        // cards the application has no entry and value() yields 0.
        EXPECT_EQ(state->windowCountsByApplication().value(QStringLiteral("Editor")), c.resting);
        EXPECT_EQ(state->visibleStart(), 0);
        EXPECT_EQ(state->selectedEntry().has_value(), c.resting > 0);
    }

    // A selection past the cards would point the views outside the list.
    test::LogCapture log;
    // Index 5 does not exist among 2 cards. Loading drops such a selection and logs it, unlike
    // setSelection(), which moves it to the nearest card.
    present(cards(2), std::nullopt, 5);
    EXPECT_EQ(state->selectedIndex(), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("selection 5 is outside the 2 loaded cards")));
}

TEST_F(OverlayStateTest, SetSelectionClampsAndIgnoresEqualRequests)
{
    struct Case {
        int count;
        std::optional<int> start, request, expected;
    };
    // With 3 cards the valid indices are 0 to 2, so 7 becomes 2 and -2 becomes 0. No value clears
    // the selection. An empty list has no index to clamp to, so the request for 2 ends with none.
    const Case cases[] = {
        {3, 0, 7, 2},
        {3, 1, -2, 0},
        {3, 1, std::nullopt, std::nullopt},
        {3, std::nullopt, 1, 1},
        {0, std::nullopt, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        // -99 merely labels a request without a value in the failure message.
        SCOPED_TRACE(testing::Message() << c.count << " cards, request " << c.request.value_or(-99));
        present(cards(c.count), std::nullopt, c.start);
        state->setSelection(c.request);
        EXPECT_EQ(state->selectedIndex(), c.expected);
    }

    present(cards(3), std::nullopt, 1);
    // Loading itself marks properties as changed. They have to be delivered first, or the check
    // for an empty pending set would fail whatever setSelection() did.
    settle();
    state->setSelection(1);
    EXPECT_TRUE(state->pendingChanges().none());
    present(cards(0), std::nullopt, std::nullopt);
    settle();
    state->setSelection(std::nullopt);
    EXPECT_TRUE(state->pendingChanges().none());
}

TEST_F(OverlayStateTest, ViewportFollowsTheSelection)
{
    // A short list pages: the window moves to keep the selection in view.
    state->setLayoutStyle(OverlayLayoutStyle::list);
    // A low height leaves room for fewer than 20 rows. The assertion on the capacity guards this,
    // since a list that fits entirely would have no reason to move.
    state->setAvailableContentHeight(320);
    present(cards(20));
    const int capacity = *state->layout().capacity();
    ASSERT_LT(capacity, 20);
    state->setSelection(19);
    EXPECT_GT(state->visibleStart(), 0);
    // Together with the next check this puts index 19 inside the window. With a capacity of 6, for
    // example, the start has to lie between 14 and 19.
    EXPECT_LE(state->visibleStart(), 19);
    EXPECT_GT(state->visibleStart() + capacity, 19);
    // The list moves by whole cards through visibleStart() and leaves the scroll offset alone; the
    // strip below does the reverse.
    EXPECT_EQ(state->scrollOffset(), 0);
    state->setSelection(0);
    EXPECT_EQ(state->visibleStart(), 0);

    // The strip scrolls instead; a reload starts it from 0 again.
    state->setLayoutStyle(OverlayLayoutStyle::strip);
    present(cards(20));
    state->setSelection(15);
    // The expectation comes from StripLayout itself, for 20 cards with index 15 selected and an
    // offset of 0 to start from. The check that it is above 0 makes sure the selection really lies
    // far enough along to need scrolling.
    const double expected = StripLayout{20, 15, state->availableContentWidth()}.scrollOffset(0);
    EXPECT_GT(expected, 0);
    EXPECT_DOUBLE_EQ(state->scrollOffset(), expected);
    EXPECT_EQ(state->visibleStart(), 0);
    present(cards(20), std::nullopt, 0);
    EXPECT_EQ(state->scrollOffset(), 0);
}

TEST(OverlayStateRing, TurnsTheShortWay)
{
    constexpr double pi = std::numbers::pi;
    struct Case {
        double current, target, expected;
    };
    // Angles are in radians. From 3.0 to -3.0 the direct way is 6.0 back, but -3.0 is the same
    // direction as 3.2832, just 0.2832 ahead, so the result is 3.2832. Likewise 1.5 pi from 0
    // becomes a quarter turn back. The result may lie outside one full turn: at 4 pi + 0.1 the two
    // turns are kept, because dropping them would spin the ring back.
    const Case cases[] = {
        {3.0, -3.0, 3.0 + (2 * pi - 6.0)}, // 3.2832: forward across the seam
        {-3.0, 3.0, -3.0 - (2 * pi - 6.0)},
        {0, pi, pi},  // a half turn goes forward...
        {0, -pi, pi}, // ...whichever way it is written
        {0, 1.5 * pi, -0.5 * pi},
        {4 * pi + 0.1, 0.2, 4 * pi + 0.2}, // never normalised
        {1.0, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " -> " << c.target);
        // The tolerance absorbs the rounding of the pi arithmetic, which exact equality would not.
        EXPECT_NEAR(OverlayState::turnedRingAngle(c.current, c.target), c.expected, 1e-12);
    }
    // Repeats the first row with a written-out number, so that a mistake in the table's formula
    // cannot hide one in the code.
    EXPECT_NEAR(OverlayState::turnedRingAngle(3.0, -3.0), 3.2832, 1e-4);
}

TEST_F(OverlayStateTest, RingPointsAtTheSelectedSeat)
{
    state->setLayoutStyle(OverlayLayoutStyle::spiral);
    // Looks the seat up by its index instead of its place in the list and returns the middle of
    // its arc. A missing seat is recorded as a failure, but the lambda has to return a number, so
    // it gives 0.0 and the test goes on.
    const auto midAngle = [&](int index) {
        for (const auto& s : state->layout().radialSeats()) {
            if (s.index == index)
                return (s.seat.startAngle + s.seat.endAngle) / 2;
        }
        ADD_FAILURE() << "no seat " << index;
        return 0.0;
    };
    present(cards(8), std::nullopt, 0);
    EXPECT_DOUBLE_EQ(state->radialRingAngle(), midAngle(0)); // snapped on load

    // The jumps go both ways, and 7 to 0 passes from the last seat to the first.
    for (int index : {5, 2, 7, 0}) {
        const double before = state->radialRingAngle();
        state->setSelection(index);
        const double after = state->radialRingAngle();
        // No step may exceed half a turn, with a little room for rounding.
        EXPECT_LE(std::abs(after - before), std::numbers::pi + 1e-9);
        // The ring angle can have gathered full turns, so the difference is folded by 2 pi before
        // it is compared: a ring at seat angle + 2 pi points at the same seat.
        EXPECT_NEAR(std::remainder(after - midAngle(index), 2 * std::numbers::pi), 0, 1e-9);
    }

    state->setReduceMotion(true);
    state->setSelection(6);
    // With reduced motion the ring takes the seat's own angle, without gathered turns, so a plain
    // comparison works again.
    EXPECT_DOUBLE_EQ(state->radialRingAngle(), midAngle(6));

    // Flat styles leave the ring alone.
    state->setLayoutStyle(OverlayLayoutStyle::grid);
    const double ring = state->radialRingAngle();
    state->setSelection(1);
    EXPECT_EQ(state->radialRingAngle(), ring);
}

TEST_F(OverlayStateTest, RemovalKeepsTheSelectionOnItsCardOrPassesItOn)
{
    // Window 1 is "A", window 2 is "B" and so on, each with its own application, so a remaining
    // title tells which window survived.
    const auto abc = [](int n) {
        std::vector<WindowEntry> v;
        for (int i = 0; i < n; ++i)
            v.push_back(windowCard(WindowID(i + 1), QStringLiteral("App%1").arg(i), QString(QChar(u'A' + i))));
        return v;
    };
    struct Case {
        const char* name;
        int count;
        std::optional<int> selection;
        WindowID removed;
        QStringList remaining;
        std::optional<int> expected;
    };
    // `removed` is a window number while the selections are indices. In the first row "C" is
    // selected at 2; removing window 1 moves it to 1, and the selection goes along. In the second,
    // window 3 is "C" itself, so index 2 falls off the end and becomes 1. In the third nothing is
    // selected, and removing index 1 selects "C", which moves into that place.
    const Case cases[] = {
        {"selected last card stays selected", 3, 2, 1, {"B", "C"}, 1},
        {"removing the selected last card selects the new last", 3, 2, 3, {"A", "B"}, 1},
        {"no selection: the following card", 3, std::nullopt, 2, {"A", "C"}, 1},
        {"removing the selected card passes to the next", 3, 0, 1, {"B", "C"}, 0},
        // The selection follows its card when an earlier one goes.
        {"earlier card removed", 4, 2, 1, {"B", "C", "D"}, 1},
        {"only card", 1, 0, 1, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        present(abc(c.count), std::nullopt, c.selection);
        // Gives the window a thumbnail first, so that its absence at the end proves the removal
        // dropped it.
        state->setThumbnail(c.removed, solidIcon(Qt::red));
        ASSERT_TRUE(state->remove(c.removed));
        EXPECT_EQ(titlesOf(state->entries()), c.remaining);
        EXPECT_EQ(state->selectedIndex(), c.expected);
        EXPECT_EQ(titlesOf(state->allEntries()), c.remaining);
        EXPECT_EQ(titlesOf(state->restingEntries()), c.remaining);
        EXPECT_FALSE(state->thumbnails().contains(c.removed));
    }

    present(abc(3), std::nullopt, 0);
    settle();
    // An unknown window number returns false and marks nothing as changed.
    EXPECT_FALSE(state->remove(99));
    EXPECT_TRUE(state->pendingChanges().none());

    // Web cards carry window number 0 but are no windows.
    state->appendToSearch(QStringLiteral("zzz"));
    // Both sources have to answer, even with empty lists, before the web cards appear for a query
    // without matches.
    state->setTabs({});
    state->setApplications({});
    ASSERT_FALSE(state->entries().empty());
    ASSERT_TRUE(state->entries()[0].isWebSearch());
    // Matching by number alone would take the web card at index 0 for a window and delete it.
    EXPECT_FALSE(state->remove(0));
}

TEST_F(OverlayStateTest, RemovalDropsEveryMatchFromTheSearchableLists)
{
    // A window listed twice in the searchable list leaves both places; the shown list
    // loses only its first match.
    std::vector<WindowEntry> searchable = {windowCard(1, QStringLiteral("A")), windowCard(2, QStringLiteral("B")),
                                           windowCard(1, QStringLiteral("A"))};
    // The shown list holds window 1 twice and the searchable list holds it at both ends around
    // window 2.
    present({windowCard(1, QStringLiteral("A")), windowCard(1, QStringLiteral("A"))}, searchable, 0);
    ASSERT_TRUE(state->remove(1));
    // One of the two shown cards is left, while the resting list, which started with the same
    // cards, has lost both.
    EXPECT_EQ(state->entries().size(), 1u);
    EXPECT_EQ(idsOf(state->allEntries()), QStringList{windowCard(2, QStringLiteral("B")).id()});
    EXPECT_TRUE(state->restingEntries().empty());
}

TEST_F(OverlayStateTest, WindowPositionAndHubCaption)
{
    // The fourth window belongs to another application, is off the active space and was last seen
    // 300 seconds ago by the fixture's clock. This gives the "5m ago" checked below.
    WindowEntry away = windowCard(4, QStringLiteral("Mail"));
    away.isOnActiveSpace = false;
    away.lastSeenOnActiveSpace = clock.now() - 300;
    const std::vector<WindowEntry> all = {windowCard(1, QStringLiteral("Editor")),
                                          windowCard(2, QStringLiteral("Editor")),
                                          windowCard(3, QStringLiteral("Editor")), away};
    present(all);

    const auto position = state->windowPosition(all[1]);
    ASSERT_TRUE(position);
    // The position counts from 1 among the windows of the same application: the card at index 1 is
    // the second of three editors.
    EXPECT_EQ(*position, (OverlayState::WindowPosition{2, 3}));
    EXPECT_EQ(state->hubSummary(all[1]).position, QStringLiteral("2 of 3"));
    // The sole window of its application gets no position, as "1 of 1" would tell the user
    // nothing.
    EXPECT_FALSE(state->windowPosition(away));

    const HubSummary summary = state->hubSummary(away);
    EXPECT_TRUE(summary.isOnAnotherDesktop);
    EXPECT_EQ(summary.lastSeen, QStringLiteral("5m ago"));
    EXPECT_FALSE(state->windowPosition(tabCard(1, 1, QStringLiteral("t"))));
}

TEST_F(OverlayStateTest, MovedWindowsKeepTheirFrameAndDisplay)
{
    DisplayLayout displays;
    // Two displays side by side, each 1000 wide, so the border lies at x = 1000.
    displays.displays = {DisplayInfo{1, {0, 0, 1000, 800}, true, QStringLiteral("left"), {0, 0, 1000, 800}},
                         DisplayInfo{2, {1000, 0, 1000, 800}, false, QStringLiteral("right"), {1000, 0, 1000, 800}}};
    state->setDisplayLayout(displays);
    present({windowCard(1, QStringLiteral("Editor")), windowCard(2, QStringLiteral("Notes"))});
    EXPECT_EQ(state->display(state->entries()[0])->number, 1);

    // Moves the window while a search is showing, so the new frame has to reach the lists behind
    // the filtered one too.
    state->appendToSearch(QStringLiteral("Editor"));
    // The frame runs from x = 1200 to 1600 and so lies wholly on the second display.
    state->setFrame({1200, 100, 400, 300}, 1);
    EXPECT_EQ(state->display(state->entries()[0])->number, 2);
    state->setFrame({-5000, -5000, 10, 10}, 1); // on no display: the last one stays
    EXPECT_EQ(state->display(state->entries()[0])->number, 2);
    state->clearSearch();
    // The display stayed at 2, but the frame itself is stored as given, in the resting list that
    // returns and in the searchable one.
    EXPECT_EQ(state->entries()[0].frame, (Rect{-5000, -5000, 10, 10}));
    EXPECT_EQ(state->allEntries()[0].frame, (Rect{-5000, -5000, 10, 10}));

    // One display: no display badge, even when the display is known.
    state->setDisplayLayout(DisplayLayout{{displays.displays[0]}});
    present({windowCard(1, QStringLiteral("Editor"))});
    // The display is still recorded for the window; display() returns none because telling
    // displays apart is pointless with one.
    EXPECT_TRUE(state->displaysByWindowID().contains(1));
    EXPECT_FALSE(state->display(state->entries()[0]));
}

TEST_F(OverlayStateTest, RevealNeedsTheCurrentVisiblePresentation)
{
    present(cards(2));
    state->setIsRevealed(false);
    // The number of an earlier presentation stands for a reveal that comes too late. It must not
    // uncover the cards of the current one.
    EXPECT_FALSE(state->reveal(state->presentationID() - 1));
    EXPECT_FALSE(state->isRevealed());
    state->setIsVisible(false);
    // The number is right this time, but a hidden overlay refuses as well. Both conditions have to
    // hold, as in the last call.
    EXPECT_FALSE(state->reveal(state->presentationID()));
    EXPECT_FALSE(state->isRevealed());
    state->setIsVisible(true);
    EXPECT_TRUE(state->reveal(state->presentationID()));
    EXPECT_TRUE(state->isRevealed());
}

TEST_F(OverlayStateTest, SelectedScaleByStyle)
{
    const std::pair<OverlayLayoutStyle, double> cases[] = {{OverlayLayoutStyle::strip, 1.08},
                                                           {OverlayLayoutStyle::grid, 1.04},
                                                           {OverlayLayoutStyle::list, 1.0},
                                                           {OverlayLayoutStyle::circular, 1.0},
                                                           {OverlayLayoutStyle::spiral, 1.0}};
    for (const auto& [style, scale] : cases) {
        state->setLayoutStyle(style);
        // The previous round ended with reduced motion on, which would flatten the scale to 1.0
        // and fail the strip and the grid.
        state->setReduceMotion(false);
        EXPECT_DOUBLE_EQ(state->selectedScale(), scale);
        state->setReduceMotion(true);
        EXPECT_DOUBLE_EQ(state->selectedScale(), 1.0);
    }
}

TEST_F(OverlayStateTest, PinnedShortcutsComeFromTheStoreAndLimitTheSlots)
{
    std::vector<PinnedShortcut> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.push_back(PinnedShortcut::link(QUrl(QStringLiteral("https://example.com/%1").arg(i))));
    // Saved before the second state is built, because that one reads its shortcuts from the store
    // while being constructed.
    PinnedShortcut::save(twelve, defaults);
    OverlayState fresh(defaults, clock);
    // Twelve go in and ten come out, in their order, so the surplus is cut from the end.
    EXPECT_EQ(fresh.pinnedShortcuts().size(), 10u);
    EXPECT_EQ(fresh.pinnedShortcut(0), twelve[0]);

    state->setPinnedShortcuts(twelve);
    // Shortcuts set directly are all kept, and index 11 can still be read, but the layout offers
    // no more than 10 slots for them.
    EXPECT_EQ(state->layout().shortcutSlotCount(), 10);
    // -1 and 12 lie just outside the twelve entries and give no shortcut instead of reading past
    // the list.
    EXPECT_FALSE(state->pinnedShortcut(-1));
    EXPECT_FALSE(state->pinnedShortcut(12));
    EXPECT_EQ(state->pinnedShortcut(11), twelve[11]);
}

TEST_F(OverlayStateTest, OneTurnOfWritesIsDeliveredOnceAndWhole)
{
    int repaints = 0, entries = 0, selection = 0, pins = 0;
    QObject::connect(state.get(), &OverlayState::changed, state.get(), [&] { ++repaints; });
    QObject::connect(state.get(), &OverlayState::entriesChanged, state.get(), [&] { ++entries; });
    QObject::connect(state.get(), &OverlayState::selectedIndexChanged, state.get(), [&] { ++selection; });
    QObject::connect(state.get(), &OverlayState::pinnedShortcutsChanged, state.get(), [&] { ++pins; });

    // What an observer sees when told the list changed: the whole operation's result.
    std::optional<int> seenSelection;
    std::size_t seenCount = 0;
    // A second observer reads the state from inside the signal. If the list were announced before
    // the selection was updated, the index recorded here would differ from the final one.
    QObject::connect(state.get(), &OverlayState::entriesChanged, state.get(), [&] {
        seenSelection = state->selectedIndex();
        seenCount = state->entries().size();
    });

    // Three operations follow without a pause. List and selection are written several times over,
    // yet each may be announced just once.
    present(cards(5), std::nullopt, 0);
    state->setSelection(3);
    state->appendToSearch(QStringLiteral("card 2"));
    EXPECT_EQ(repaints, 0); // nothing is delivered mid-turn
    settle();

    EXPECT_EQ(repaints, 1);
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(selection, 1);
    EXPECT_EQ(pins, 0);
    // The observer saw the filtered list left by the last operation, not the five cards loaded
    // first.
    EXPECT_EQ(seenCount, state->entries().size());
    EXPECT_EQ(seenSelection, state->selectedIndex());

    settle();
    EXPECT_EQ(repaints, 1); // a quiet turn sends nothing
}
