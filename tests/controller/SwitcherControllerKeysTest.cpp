/*
 * Feeds wheel, arrow, typing, confirm and escape input to a controller on a simulated desktop and
 * checks the selection, the query, queued confirmations and opened URLs. Tests begin with show(),
 * which starts a controller if there is none, presses the trigger, lets queued work settle and
 * wipes recorded calls and logs, so later checks see what the test itself caused. Input enters
 * through the controller's own methods, while the peer reads or plants private state such as the
 * scroll remainder.
 */
#include "overlay/OverlayLayout.h"
#include "overlay/OverlayState.h"
#include "support/SwitcherControllerFixture.h"
#include "support/SwitcherControllerPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cmath>
#include <limits>
#include <thread>

namespace ambrellis::test {
namespace {

using ::testing::ElementsAre;
using Peer = SwitcherControllerPeer;
using Intent = SwitcherController::ConfirmationIntent;
using CallKind = SimulatedWorkspace::Call::Kind;
using S = OverlayLayoutStyle;

// An editor with four windows on one display; tabs still loading, applications
// indexed, so a query without matches keeps the search resolving.
class SwitcherControllerKeys : public SwitcherControllerFixture {
protected:
    // Leaves the controller unmade, so a test can still change the simulation, for example the
    // HTTP handler, before show() starts it.
    void SetUp() override
    {
        sim->screens.clear();
        sim->screens.addDisplay({.id = 1, .bounds = Rect(0, 0, 1440, 900), .isBuiltIn = true, .menuBarHeight = 25});
        sim->accessibilityDisplay.setOptions({.reduceMotion = true});
        editor = sim->platform().app(QStringLiteral("Editor"));
        windows = sim->platform().windows(editor, 4);
        sim->permissions.grantAll();
        permissions.refresh();
    }
    // Dereferences the controller, so it may be called only once show() has run. The reference is
    // mutable: tests set the selection, tabs and scope through it.
    OverlayState& state() const { return controller->state(); }
    void show(S style = S::grid)
    {
        sim->defaults.set(SettingsStore::Keys::overlayLayoutStyle, rawValue(style));
        // A second show() presents again on the same controller. A test that needs a fresh one
        // resets the pointer first.
        if (!controller)
            startController();
        controller->handlePress(TriggerSource::mouse);
        settle();
        // A failed ASSERT here returns from show() alone; the calling test carries on.
        ASSERT_TRUE(state().isVisible());
        sim->workspace().clearCalls();
        logs.clear();
    }
    int count() const { return int(state().entries().size()); }
    // Keeps call order and skips other kinds of call, so an empty result does not mean the
    // workspace was left alone.
    std::vector<QString> opened() const
    {
        std::vector<QString> out;
        for (const auto& call : sim->workspace().calls()) {
            if (call.kind == CallKind::openURL)
                out.push_back(call.target);
        }
        return out;
    }
    // Hands the whole string over in one call, so "a b" arrives as one piece of text and not as
    // three key presses.
    void type(const QString& text) { controller->searchCharactersTyped(text); }
    // The screen point (bottom-left origin) at a card's centre.
    Point cardPoint(int index) const
    {
        // Card frames are measured down from the panel's top edge and screen points up from the
        // bottom, so y is subtracted: with a panel top at 700, a card centred at 100 lies at 600.
        const Rect panel = controller->panel()->frame();
        for (const auto& card : state().layout().positionedCards(state().scrollOffset())) {
            if (card.index == index)
                return {panel.minX() + card.frame.mid().x, panel.maxY() - card.frame.mid().y};
        }
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded and the origin returned.
        ADD_FAILURE() << "card " << index << " not shown";
        return {};
    }
    // Takes one hover sample by hand right after the move, so the result does not depend on when
    // the next one would fall due.
    void pointAt(Point p)
    {
        sim->inputTaps.setPointerLocation(p);
        Peer::sampleHover(*controller);
    }

    ProcessID editor = 0;
    std::vector<WindowID> windows;
};

TEST_F(SwitcherControllerKeys, TheWheelMovesOneCardPerEightPointsAndKeepsTheRest)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<double> deltas;
        int steps;
        double remainder;
    };
    // Deltas add up until they reach 8, and each 8 moves one card: 20 gives two cards and leaves
    // 4. For +6 then -3 the selection stays put either way; the remainder of -3, not +3, shows
    // that the turn dropped the +6.
    const Case cases[] = {
        {"7 points: nothing", {7}, 0, 7},
        {"7 then 1: one card", {7, 1}, 1, 0},
        {"20 points: two cards, 4 kept", {20}, 2, 4},
        {"+6 then -3: the turn drops the +6", {6, -3}, 0, -3},
        {"not a number is ignored", {5, nan}, 0, 5},
        {"infinity is ignored", {inf, -inf}, 0, 0},
    };
    show();
    // The 20-point case goes from card 0 to card 2, so three cards are the least that will do.
    ASSERT_GE(count(), 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new presentation with no remainder. If the first case's 7 carried
        // over, the second would total 15 and leave 7 instead of 0.
        Peer::dismiss(*controller, std::nullopt, 0);
        sim->scheduler.advance(0.2);
        show();
        state().setSelection(0);
        for (double delta : c.deltas)
            controller->scrollReceived(delta);
        EXPECT_EQ(state().selectedIndex(), c.steps);
        // Also catches a NaN that got into the sum, because NaN compares unequal to any expected
        // value.
        EXPECT_DOUBLE_EQ(Peer::scrollRemainder(*controller), c.remainder);
    }
}

TEST_F(SwitcherControllerKeys, ArrowsFromNoSelectionGoToTheFirstOrLastCard)
{
    show(S::strip);
    state().setSelection(std::nullopt);
    controller->arrowPressed(ArrowDirection::right);
    EXPECT_EQ(state().selectedIndex(), 0);
    state().setSelection(std::nullopt);
    controller->arrowPressed(ArrowDirection::left);
    EXPECT_EQ(state().selectedIndex(), count() - 1);
    EXPECT_EQ(Peer::hoverHoldPoint(*controller), sim->inputTaps.pointerLocation());
}

TEST_F(SwitcherControllerKeys, KeysAreIgnoredWhileTheOverlayIsHidden)
{
    show();
    Peer::dismiss(*controller, std::nullopt, 0);
    // Read after the dismissal, so a change made by the dismissal itself would not be blamed on
    // the keys.
    const std::optional<int> selection = state().selectedIndex();
    controller->arrowPressed(ArrowDirection::right);
    // Ten cards' worth of scrolling, so a wheel event that was handled would not be lost in the
    // remainder.
    controller->scrollReceived(80);
    type(QStringLiteral("ab"));
    controller->confirmPressed();
    controller->escapePressed();
    EXPECT_EQ(state().selectedIndex(), selection);
    EXPECT_TRUE(state().searchQuery().isEmpty());
    EXPECT_TRUE(sim->workspace().calls().empty());
}

TEST_F(SwitcherControllerKeys, TheFirstEscapeClearsTheSecondCloses)
{
    show();
    type(QStringLiteral("ab"));
    ASSERT_TRUE(triggerMonitor.isSearchActive());
    // Planted to show that the first escape drops a waiting tab search along with the query.
    Peer::setPendingTabSearch(*controller, windows[0]);
    controller->escapePressed();
    EXPECT_TRUE(state().isVisible());
    EXPECT_TRUE(state().searchQuery().isEmpty());
    EXPECT_FALSE(triggerMonitor.isSearchActive());
    EXPECT_EQ(Peer::pendingTabSearch(*controller), std::nullopt);
    EXPECT_TRUE(logs.contains(QStringLiteral("search cleared")));

    controller->escapePressed();
    EXPECT_FALSE(state().isVisible());
    EXPECT_TRUE(logs.contains(QStringLiteral("overlay dismissed without switching")));
    EXPECT_TRUE(sim->workspace().calls().empty()) << "nothing activated";
}

TEST_F(SwitcherControllerKeys, EscapeLeavesATabScopeBeforeClosing)
{
    show();
    // Set straight on the model, so no browser has to run. With an empty query, the scope is the
    // next thing for escape to undo.
    state().setTabScope(OverlayState::ScriptedWindowID{7});
    ASSERT_TRUE(state().tabScope());
    controller->escapePressed();
    EXPECT_TRUE(state().isVisible());
    EXPECT_EQ(state().tabScope(), std::nullopt);
    controller->escapePressed();
    EXPECT_FALSE(state().isVisible());
}

TEST_F(SwitcherControllerKeys, TypedWhitespaceIsLogged)
{
    const QString line = QStringLiteral("whitespace typed into search; query is now %1                 "
                                        "characters and ends with whitespace: %2");
    show();
    type(QStringLiteral("a b"));
    // The space inside "a b" is not reported, since that text ends in a letter. The lone space
    // that follows makes the query four characters long with whitespace at its end.
    EXPECT_FALSE(logs.contains(QStringLiteral("whitespace typed")));
    type(QStringLiteral(" "));
    EXPECT_TRUE(logs.contains(line.arg(4).arg(QStringLiteral("true"))));
}

TEST_F(SwitcherControllerKeys, SelectAllThenTypingOrDeleteReplacesTheQuery)
{
    show();
    type(QStringLiteral("abc"));
    controller->searchSelectAllPressed();
    type(QStringLiteral("x"));
    EXPECT_EQ(state().searchQuery(), QStringLiteral("x"));

    controller->searchSelectAllPressed();
    controller->searchBackspacePressed();
    EXPECT_TRUE(state().searchQuery().isEmpty());
    EXPECT_FALSE(triggerMonitor.isSearchActive());

    type(QStringLiteral("ab"));
    // Had the earlier select-all still been in force, this would empty the query; "a" shows it was
    // used up.
    controller->searchBackspacePressed();
    EXPECT_EQ(state().searchQuery(), QStringLiteral("a"));
    EXPECT_TRUE(triggerMonitor.isSearchActive());
}

TEST_F(SwitcherControllerKeys, CommandDeleteClearsButNeverCloses)
{
    show();
    type(QStringLiteral("ab"));
    Peer::setPendingTabSearch(*controller, windows[0]);
    // The second pass runs on an empty query, where escape would close the overlay and this key
    // must not.
    for (int i = 0; i < 2; ++i) {
        controller->searchClearPressed();
        EXPECT_TRUE(state().isVisible());
        EXPECT_TRUE(state().searchQuery().isEmpty());
    }
    // Unlike escape, this key leaves a waiting tab search in place and does not log the clearing.
    EXPECT_EQ(Peer::pendingTabSearch(*controller), windows[0]);
    EXPECT_FALSE(logs.contains(QStringLiteral("search cleared")));
}

TEST_F(SwitcherControllerKeys, ConfirmationsWaitForTheSourcesOrAreDroppedByTyping)
{
    struct Case {
        const char* name;
        bool shifted;
        bool typeMore;
        const char* line;
    };
    const Case cases[] = {
        {"Return", false, false, "queued confirmation until local search sources settle"},
        {"Shift-Return", true, false, "queued first-web-result until local search sources settle"},
        {"Return then typing", false, true, "queued confirmation until local search sources settle"},
        {"Shift-Return then typing", true, true, "queued first-web-result until local search sources settle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case settled its tabs, so a new controller is needed to get back to a
        // search that is still resolving.
        controller.reset();
        show();
        type(QStringLiteral("example.com "));
        // Without a resolving search the confirmation would act at once and there would be nothing
        // queued to inspect.
        ASSERT_TRUE(state().isResolvingSearch());
        c.shifted ? controller->firstWebResultPressed() : controller->confirmPressed();
        ASSERT_TRUE(controller->pendingSearchConfirmation());
        EXPECT_EQ(controller->pendingSearchConfirmation()->query, QStringLiteral("example.com ")) << "untrimmed";
        EXPECT_EQ(controller->pendingSearchConfirmation()->intent,
                  c.shifted ? Intent::firstWebResult : Intent::returnKey);
        EXPECT_TRUE(logs.contains(QString::fromUtf8(c.line)));
        EXPECT_TRUE(state().isVisible());
        if (c.typeMore) {
            type(QStringLiteral("x"));
            EXPECT_FALSE(controller->pendingSearchConfirmation());
        }

        // An empty tab list counts as loaded, which settles the last source. The queued
        // confirmation can then be carried out, if typing has not dropped it.
        state().setTabs({});
        Peer::resolvePending(*controller);
        if (c.typeMore) {
            EXPECT_TRUE(state().isVisible());
            EXPECT_TRUE(opened().empty());
        } else {
            EXPECT_FALSE(state().isVisible());
            // Both intents open the address itself, without the trailing space that the queued
            // query kept.
            EXPECT_THAT(opened(), ElementsAre(QStringLiteral("https://example.com")));
        }
    }
}

TEST_F(SwitcherControllerKeys, ShiftReturnWithABlankQueryDoesNothing)
{
    show();
    type(QStringLiteral("  "));
    // The tabs are still loading, yet a query of spaces is not even queued.
    controller->firstWebResultPressed();
    EXPECT_TRUE(state().isVisible());
    EXPECT_FALSE(controller->pendingSearchConfirmation());
    EXPECT_TRUE(sim->workspace().calls().empty());
}

TEST_F(SwitcherControllerKeys, TheFirstResultOpensAfterTheOverlayHasGone)
{
    // The answer lands on a redirect address whose q parameter holds the real target; the test
    // expects that target to be opened, not the redirect.
    sim->http.setHandler([](const HttpRequest&) {
        return FakeHttpTransport::landing(QStringLiteral("https://www.google.com/url?q=https://harbor.example/"));
    });
    show();
    // Settles the tabs before typing, so that Shift-Return acts at once and is not queued.
    state().setTabs({});
    type(QStringLiteral("harbor"));
    ASSERT_FALSE(state().isResolvingSearch());
    controller->firstWebResultPressed();
    EXPECT_FALSE(state().isVisible()) << "dismissed before the request answers";

    // The request runs on a thread of its own and posts what it found: waited for,
    // within a bound, by running the main thread's queue.
    QElapsedTimer waited;
    waited.start();
    // If no answer comes within ten seconds the loop ends and the check below fails, so the test
    // cannot hang.
    while (opened().empty() && waited.elapsed() < 10000) {
        sim->scheduler.runDue();
        std::this_thread::yield();
    }
    EXPECT_THAT(opened(), ElementsAre(QStringLiteral("https://harbor.example/")));
    EXPECT_TRUE(logs.contains(QStringLiteral("opening the first web result for the query")));
}

// A scroll holds hover at the pointer as the arrows do, so a resting pointer does not
// take the selection back at the next hover sample.
TEST_F(SwitcherControllerKeys, AScrolledSelectionSurvivesARestingPointer)
{
    show(S::grid);
    pointAt(cardPoint(0));
    ASSERT_EQ(state().selectedIndex(), 0);
    // Exactly one card's worth, so the selection moves from 0 to 1 with nothing left over.
    controller->scrollReceived(8);
    EXPECT_EQ(state().selectedIndex(), 1);
    EXPECT_EQ(controller->hoveredIndex(), std::nullopt);
    EXPECT_EQ(Peer::hoverHoldPoint(*controller), sim->inputTaps.pointerLocation());
    // The pointer has not moved from the hold point, so this sample must not select card 0 again.
    pointAt(cardPoint(0));
    EXPECT_EQ(state().selectedIndex(), 1);
}

} // namespace
} // namespace ambrellis::test
