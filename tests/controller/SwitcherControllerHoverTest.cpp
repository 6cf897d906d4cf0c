/*
 * Drives a real controller against simulated screens, input, captures and transition panels, and
 * checks how pointer hover, thumbnail captures and the switch animation respond. Tests open the
 * overlay through the fixture's show helper, place the pointer and take one hover sample by hand,
 * then read the outcome from the shared OverlayState, the thumbnail service or the simulator's
 * records. Timing is part of what is tested: captures finish on their own, but their results land
 * only when the simulated scheduler runs, so the order of waiting, holding and running due work
 * decides which race a test reproduces.
 */
#include "browsers/ThumbnailService.h"
#include "overlay/OverlayLayout.h"
#include "overlay/OverlayState.h"
#include "platform/simulated/SimulatedTransitionPanels.h"
#include "support/SwitcherControllerFixture.h"
#include "support/SwitcherControllerPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace ambrellis::test {
namespace {

using Peer = SwitcherControllerPeer;
using S = OverlayLayoutStyle;

// One display, an editor with a few windows, Screen Recording granted, and the
// overlay shown in the style a test picks.
class SwitcherControllerHover : public SwitcherControllerFixture {
protected:
    void SetUp() override
    {
        sim->screens.clear();
        sim->screens.addDisplay({.id = 1, .bounds = Rect(0, 0, 1440, 900), .isBuiltIn = true, .menuBarHeight = 25});
        editor = sim->platform().app(QStringLiteral("Editor"));
        windows = sim->platform().windows(editor, 4);
        sim->permissions.grantAll();
        // Granting changes only the simulated permissions; the refresh follows so that the grant
        // is picked up before a test starts the controller.
        permissions.refresh();
    }
    OverlayState& state() const { return controller->state(); }
    // Writes the style and view mode before the controller is first started, so it comes up with
    // them. Later calls in the same test keep that controller, which is how the looping tests move
    // one instance from style to style. A test that shows twice must dismiss in between.
    void show(S style, OverlayViewMode mode = OverlayViewMode::window)
    {
        sim->defaults.set(SettingsStore::Keys::overlayLayoutStyle, rawValue(style));
        sim->defaults.set(SettingsStore::Keys::overlayViewMode, rawValue(mode));
        if (!controller)
            startController();
        controller->handlePress(TriggerSource::mouse);
        settle();
        // A failed ASSERT returns from this helper only, not from the test that called it, so the
        // test goes on and may report further failures that stem from this one.
        ASSERT_TRUE(state().isVisible());
        ASSERT_EQ(state().layoutStyle(), style);
    }
    // Lets the captures run and their deliveries land.
    void finishCaptures()
    {
        // One round is not enough: work delivered by runDue may request another capture, such as
        // the larger preview that follows the stills. Three rounds cover such chains. The
        // simulated time is not moved on here; a test that wants live frames advances the
        // scheduler itself.
        for (int i = 0; i < 3; ++i) {
            thumbnails.waitForCaptures();
            sim->scheduler.runDue();
        }
    }
    // The screen point (bottom-left origin) at a card's centre, offset by `dx`, `dy`.
    Point cardPoint(int index, double dx = 0, double dy = 0) const
    {
        // Card frames count y downwards from the panel's top edge, while screen points count it
        // upwards, hence the subtraction from maxY. With a panel whose maxY is 700 and a card
        // centred at y 100, the point is at 600. A positive `dy` therefore moves the point up the
        // screen. The current scroll offset is applied, so ask again after anything that scrolls.
        const Rect panel = controller->panel()->frame();
        for (const auto& card : state().layout().positionedCards(state().scrollOffset())) {
            if (card.index == index)
                return {panel.minX() + card.frame.mid().x + dx, panel.maxY() - card.frame.mid().y + dy};
        }
        // ADD_FAILURE marks the test as failed but does not stop it, so the caller carries on with
        // a default point.
        ADD_FAILURE() << "card " << index << " not shown";
        return {};
    }
    void pointAt(Point p)
    {
        // The location has to be set first, because the sample reads it. Calling the sample
        // directly gives exactly one hover pass per call, with no need to run the scheduler.
        sim->inputTaps.setPointerLocation(p);
        Peer::sampleHover(*controller);
    }
    std::size_t captureCount(WindowID window) const
    {
        std::size_t n = 0;
        for (const auto& c : sim->screenCapture.captures())
            n += c.window == window;
        return n;
    }

    ProcessID editor = 0;
    std::vector<WindowID> windows;
};

// Covers the hold that keeps keyboard and pointer from fighting over the selection: an arrow key
// records where the pointer is, and hover stays out until the pointer has left that spot by 3
// points.
TEST_F(SwitcherControllerHover, ARestingPointerKeepsTheKeyboardSelectionUntilItMovesThreePoints)
{
    show(S::grid);
    pointAt(cardPoint(0));
    EXPECT_EQ(state().selectedIndex(), 0);
    EXPECT_EQ(controller->hoveredIndex(), 0);

    // Two arrows: each forgets the hovered card and holds at the pointer.
    for (int i = 1; i <= 2; ++i) {
        // Reproduces an arrow key in its two halves, the hold and then the selection. The pointer
        // has not moved since the first sample, so both passes hold at the centre of card 0.
        Peer::holdHover(*controller, sim->inputTaps.pointerLocation());
        state().setSelection(i);
    }
    // The offset is 2.9 on both axes, which is about 4.1 points in a straight line, yet hover is
    // still held. The threshold thus applies to each axis separately and not to the distance.
    pointAt(cardPoint(0, 2.9, -2.9));
    EXPECT_EQ(state().selectedIndex(), 2) << "under 3 points: held";
    // Exactly 3 points on one axis is enough, so the limit is inclusive. The hold point must be
    // gone afterwards, or the next small movement would be measured against it again.
    pointAt(cardPoint(0, 3, 0));
    EXPECT_EQ(state().selectedIndex(), 0) << "3 points: hover takes over";
    EXPECT_EQ(Peer::hoverHoldPoint(*controller), std::nullopt);
}

// The strip and grid open at the pointer, often with a card under it: resting there
// selects nothing by hover, so a hold and release goes to the preselected window.
TEST_F(SwitcherControllerHover, APresentationHoldsHoverAtThePointerItOpensAt)
{
    for (S style : {S::strip, S::grid}) {
        SCOPED_TRACE(rawValue(style));
        // This first showing serves only to learn where card 2 lies. The pointer is then put there
        // before the second press, so the overlay opens with a card already beneath it.
        show(style);
        const Point resting = cardPoint(2);
        Peer::dismiss(*controller, std::nullopt, 0);
        sim->clock().advance(1);
        settle();
        sim->inputTaps.setPointerLocation(resting);
        controller->handlePress(TriggerSource::mouse);
        settle();
        ASSERT_TRUE(state().isVisible());
        const std::optional<int> preselected = state().selectedIndex();
        ASSERT_TRUE(preselected);
        pointAt(resting);
        EXPECT_EQ(state().selectedIndex(), preselected) << "resting: held";
        pointAt({resting.x + 2.9, resting.y});
        EXPECT_EQ(state().selectedIndex(), preselected) << "under 3 points: held";
        // Picks a card that is sure to differ from the preselected one, as otherwise the last
        // check would pass without hover doing anything. A preselected card 1 gives 3, and a
        // preselected card 3 gives 0.
        const int other = *preselected == 3 ? 0 : 3;
        pointAt(cardPoint(other));
        EXPECT_EQ(state().selectedIndex(), other) << "moved: hover selects";
        Peer::dismiss(*controller, std::nullopt, 0);
        sim->clock().advance(1);
        settle();
    }
}

// The sampler follows the pointer's motion (on X11 it selects the device's raw motion):
// it lives while the overlay shows and goes with it, whatever ends the showing.
TEST_F(SwitcherControllerHover, ThePointerIsSampledOnlyWhileTheOverlayShows)
{
    for (S style : {S::grid, S::spiral}) {
        SCOPED_TRACE(rawValue(style));
        show(style);
        EXPECT_EQ(sim->inputTaps.pointerSamplers(), 1);
        if (style == S::grid) {
            pointAt(cardPoint(1, 4, 0));
            EXPECT_EQ(controller->hoveredIndex(), 1) << "hover reads through the sampler";
        }
        Peer::dismiss(*controller, std::nullopt, 0);
        // Checked before the clock moves or anything settles, so the sampler has to be gone by the
        // time dismiss returns and not at the end of some later clean-up.
        EXPECT_EQ(sim->inputTaps.pointerSamplers(), 0);
        sim->clock().advance(1);
        settle();
    }
}

TEST_F(SwitcherControllerHover, OutsideThePanelNothingIsHoveredAndTheSelectionStays)
{
    show(S::grid);
    pointAt(cardPoint(1));
    ASSERT_EQ(state().selectedIndex(), 1);
    const Rect panel = controller->panel()->frame();
    // Ten points past the right edge, at mid height, lies outside the panel. The hovered card and
    // the selection are separate state: leaving clears the first, while the second must survive so
    // that a release still has a target.
    pointAt({panel.maxX() + 10, panel.midY()});
    EXPECT_EQ(controller->hoveredIndex(), std::nullopt);
    EXPECT_EQ(state().selectedIndex(), 1);
    EXPECT_EQ(state().hoveredCloseButtonIndex(), std::nullopt);
}

TEST_F(SwitcherControllerHover, FlatStylesNeverHoverASlot)
{
    sim->defaults.set(SettingsStore::Keys::overlayLayoutStyle, rawValue(S::strip));
    startController();
    for (S style : {S::strip, S::grid, S::list}) {
        SCOPED_TRACE(int(style));
        show(style);
        const Rect panel = controller->panel()->frame();
        // Fifteen points a style, from near the edges to the centre, cover cards as well as the
        // gaps and margins around them. The fractions stay between 0 and 1, so each point is
        // inside the panel.
        for (double fx : {0.05, 0.25, 0.5, 0.75, 0.95}) {
            for (double fy : {0.05, 0.5, 0.95}) {
                pointAt({panel.minX() + panel.width() * fx, panel.minY() + panel.height() * fy});
                EXPECT_EQ(state().hoveredSlot(), std::nullopt);
            }
        }
        Peer::dismiss(*controller, std::nullopt, 0);
        sim->scheduler.advance(0.2);
    }
}

TEST_F(SwitcherControllerHover, CloseButtonHoverNeedsAClosableWindowCardWithAnElement)
{
    show(S::grid);
    pointAt(cardPoint(0));
    ASSERT_EQ(state().selectedIndex(), 0);
    const OverlayLayout layout = state().layout();
    const auto cards = layout.positionedCards(state().scrollOffset());
    // The button's frame depends on the scale of the selected card, so card 0 must be selected
    // before it is computed. The result is in panel coordinates and is flipped to a screen point
    // below, as in cardPoint.
    const Rect button = layout.closeButtonFrame(cards.front(), state().selectedScale());
    const Rect panel = controller->panel()->frame();
    const Point onButton{panel.minX() + button.mid().x, panel.maxY() - button.mid().y};

    state().setCanCloseWindows(false);
    pointAt(onButton);
    EXPECT_EQ(state().hoveredCloseButtonIndex(), std::nullopt) << "closing not allowed";

    state().setCanCloseWindows(true);
    pointAt(onButton);
    EXPECT_EQ(state().hoveredCloseButtonIndex(), 0);

    std::vector<WindowEntry> entries = state().entries();
    // Only the element is removed. Closing is still allowed and the pointer stays on the button,
    // so the missing element alone accounts for the result.
    entries[0].axElement.reset();
    state().load(entries, std::nullopt, 0);
    pointAt(onButton);
    EXPECT_EQ(state().hoveredCloseButtonIndex(), std::nullopt) << "no element";
}

// A resting pointer is not hit-tested again while nothing changed, but a change the
// overlay publishes beneath it (delivered before the next sample) is still seen there.
TEST_F(SwitcherControllerHover, ARestingPointerSeesAChangeBeneathItOnceDelivered)
{
    enum class Change { closingRefused, elementGone };
    for (Change change : {Change::closingRefused, Change::elementGone}) {
        SCOPED_TRACE(int(change));
        show(S::grid);
        // Set again on each pass, because the first pass turns closing off on the same
        // controller's state.
        state().setCanCloseWindows(true);
        pointAt(cardPoint(0));
        const OverlayLayout layout = state().layout();
        const Rect button =
            layout.closeButtonFrame(layout.positionedCards(state().scrollOffset()).front(), state().selectedScale());
        const Rect panel = controller->panel()->frame();
        const Point onButton{panel.minX() + button.mid().x, panel.maxY() - button.mid().y};
        pointAt(onButton);
        // The first sample on the button registers it; the second, at the same point with nothing
        // changed, brings about the resting state in which hit-testing is skipped. Without it the
        // test would not show that a change ends that state.
        pointAt(onButton); // resting
        ASSERT_EQ(state().hoveredCloseButtonIndex(), 0);
        if (change == Change::closingRefused) {
            state().setCanCloseWindows(false);
        } else {
            std::vector<WindowEntry> entries = state().entries();
            entries[0].axElement.reset();
            state().load(entries, std::nullopt, 0);
        }
        // Delivers the published change before the next sample. The pointer itself does not move,
        // so this delivery is what tells the controller to look beneath it again.
        state().flushNotifications();
        pointAt(onButton);
        EXPECT_EQ(state().hoveredCloseButtonIndex(), std::nullopt);
        Peer::dismiss(*controller, std::nullopt, 0);
        sim->clock().advance(1);
        settle();
    }
}

TEST_F(SwitcherControllerHover, DraggingASlotSelectsNoCard)
{
    show(S::spiral);
    state().setDraggingSlot(0);
    const auto before = state().selectedIndex();
    const Rect panel = controller->panel()->frame();
    // Sweeps across the middle of the panel while a slot is marked as dragged. The selection is
    // compared with its value from before the sweep, so the test does not depend on which card the
    // spiral preselects.
    for (double fx : {0.2, 0.4, 0.6, 0.8})
        pointAt({panel.minX() + panel.width() * fx, panel.midY()});
    EXPECT_EQ(state().selectedIndex(), before);
    EXPECT_EQ(controller->hoveredIndex(), std::nullopt);
    EXPECT_EQ(state().hoveredCloseButtonIndex(), std::nullopt);
}

TEST_F(SwitcherControllerHover, HoveringTheSelectedCardRestartsNoPreview)
{
    show(S::grid);
    finishCaptures();
    const std::size_t before = sim->screenCapture.captures().size();
    const int selected = *state().selectedIndex();
    pointAt(cardPoint(selected));
    // Proves that the sample did hit the selected card. Otherwise the unchanged capture count
    // below could simply mean that the pointer had missed it.
    EXPECT_EQ(controller->hoveredIndex(), selected);
    finishCaptures();
    EXPECT_EQ(sim->screenCapture.captures().size(), before) << "no new preview";
    EXPECT_EQ(thumbnails.liveStreamWindowID(), state().selectedEntry()->windowID);
}

// ---- Captures -------------------------------------------------------------------

TEST_F(SwitcherControllerHover, TheGridCapturesEveryCardThenThePreselectedCardLarger)
{
    show(S::grid);
    finishCaptures();
    const WindowID selected = state().selectedEntry()->windowID;
    // The preselected window is captured at least twice, once for its still and once for the
    // larger preview, and the others at least once. The bounds are minimums, so additional live
    // frames do not fail the test.
    for (const WindowEntry& e : state().entries())
        EXPECT_GE(captureCount(e.windowID), e.windowID == selected ? 2u : 1u) << e.title.toStdString();
    EXPECT_EQ(thumbnails.liveStreamWindowID(), selected);
    EXPECT_EQ(state().thumbnails().size(), qsizetype(state().entries().size()));
}

TEST_F(SwitcherControllerHover, StillsFillTheirCardsArtworkAtTheDisplayScale)
{
    // From the strip's cards to the grid's larger ones: the next showing captures
    // each still again, at the size the card now shows it (the display draws two
    // pixels a point).
    for (const S style : {S::strip, S::grid}) {
        show(style);
        finishCaptures();
        const OverlayCardMetrics metrics = state().cardMetrics();
        const Size box{metrics.size.width * 2, metrics.artworkHeight * 2};
        const WindowID selected = state().selectedEntry()->windowID;
        for (const WindowEntry& e : state().entries()) {
            if (e.windowID == selected)
                continue; // the selected card shows its larger preview
            // The service's own calculation supplies the expected size, so what is checked is the
            // box handed to it and not how a window is fitted into that box. A card 160 points
            // wide gives a box 320 pixels wide.
            const auto expected = ThumbnailService::configuration(e.frame, box);
            ASSERT_TRUE(expected);
            EXPECT_EQ(state().thumbnails().value(e.windowID).size(), QSize(expected->width, expected->height))
                << metrics.size.width;
        }
        Peer::dismiss(*controller, std::nullopt, 0);
        sim->scheduler.advance(0.2);
    }
}

TEST_F(SwitcherControllerHover, SpiralAndIconViewRequestNothing)
{
    show(S::spiral);
    finishCaptures();
    EXPECT_TRUE(sim->screenCapture.captures().empty());
    Peer::dismiss(*controller, std::nullopt, 0);
    sim->scheduler.advance(0.2);
    show(S::grid, OverlayViewMode::icon);
    finishCaptures();
    // The capture record is not cleared between the two showings, so this covers the spiral and
    // the icon view together.
    EXPECT_TRUE(sim->screenCapture.captures().empty());
    EXPECT_FALSE(thumbnails.isLiveStreamRunning());
}

TEST_F(SwitcherControllerHover, OnlyWindowCardsOfAListAreCaptured)
{
    show(S::grid);
    finishCaptures();
    std::vector<WindowEntry> mixed(state().entries().begin(), state().entries().begin() + 3);
    for (int i = 0; i < 2; ++i) {
        // Each tab is a copy of a real window entry with its own id and a tab attached. It would
        // be capturable by its other fields, so the tab is what has to rule it out.
        WindowEntry tab = mixed[0];
        tab.windowID = 900 + i;
        tab.tab = BrowserTab{};
        mixed.push_back(tab);
    }
    const std::size_t before = sim->screenCapture.captures().size();
    Peer::startCaptures(*controller, mixed, 2);
    finishCaptures();
    // A set, because the entry at index 2 can be captured twice, as a still and as a preview. Only
    // captures recorded from `before` on are counted, which leaves out those of the grid's own
    // showing.
    std::set<WindowID> captured;
    for (std::size_t i = before; i < sim->screenCapture.captures().size(); ++i)
        captured.insert(sim->screenCapture.captures()[i].window);
    EXPECT_EQ(captured, (std::set<WindowID>{mixed[0].windowID, mixed[1].windowID, mixed[2].windowID}));
}

TEST_F(SwitcherControllerHover, AMinimisedSelectionEndsTheLoopAndStartsNone)
{
    sim->platform().minimizedWindow(editor, QStringLiteral("Tucked away"));
    show(S::grid);
    finishCaptures();
    ASSERT_TRUE(thumbnails.isLiveStreamRunning());
    // The minimised window is found by its flag, since its place among the cards is not assumed.
    // The -1 makes the assertion below stop the test if no such entry was listed, before it is
    // used as a selection.
    int minimised = -1;
    for (std::size_t i = 0; i < state().entries().size(); ++i)
        if (state().entries()[i].isMinimized)
            minimised = int(i);
    ASSERT_GE(minimised, 0);
    state().setSelection(minimised);
    // These tests set the selection on the state directly and then call the controller's handler
    // themselves, so the reaction happens at a known point in the test.
    Peer::onSelectionChanged(*controller);
    finishCaptures();
    EXPECT_FALSE(thumbnails.isLiveStreamRunning());
    EXPECT_EQ(thumbnails.liveStreamWindowID(), std::nullopt);
}

TEST_F(SwitcherControllerHover, NothingIsStoredAfterADismissal)
{
    sim->screenCapture.setHoldsCaptures(true);
    show(S::grid);
    // Makes sure that a capture is really under way at the dismissal. It then completes with the
    // overlay gone, and its late result must be dropped and not stored for the next showing.
    ASSERT_TRUE(sim->screenCapture.waitForHeldCaptures(1));
    Peer::dismiss(*controller, std::nullopt, 0);
    sim->screenCapture.setHoldsCaptures(false);
    sim->screenCapture.releaseCaptures();
    finishCaptures();
    EXPECT_TRUE(state().thumbnails().isEmpty());
}

TEST_F(SwitcherControllerHover, AFailedCaptureLeavesOnlyItsCardWithoutAnImage)
{
    sim->screenCapture.failCaptures(windows[2], QStringLiteral("refused"));
    show(S::grid);
    finishCaptures();
    // One comparison covers both directions: the three other windows must have an image and the
    // refused one must not, so a single failure may not abort the batch.
    for (const WindowID w : windows)
        EXPECT_EQ(state().thumbnails().contains(w), w != windows[2]);
}

TEST_F(SwitcherControllerHover, TheLiveLoopFollowsOnlyTheCardStillSelected)
{
    show(S::grid);
    finishCaptures();
    // Two quick changes: the first card's preview is done, but reaches the main
    // thread only once the second card is selected (its own preview still running).
    state().setSelection(1);
    Peer::onSelectionChanged(*controller);
    // Waits without running the scheduler, which leaves the finished preview of card 1 queued for
    // delivery. Using finishCaptures here would deliver it too early and lose the race being
    // tested.
    thumbnails.waitForCaptures();
    sim->screenCapture.setHoldsCaptures(true);
    state().setSelection(2);
    Peer::onSelectionChanged(*controller);
    ASSERT_TRUE(sim->screenCapture.waitForHeldCaptures(1));
    // Now the result for card 1 arrives while card 2 is selected and its preview is still held. No
    // loop may start for either: the first is out of date and the second is not done.
    sim->scheduler.runDue();
    EXPECT_EQ(thumbnails.liveStreamWindowID(), std::nullopt) << "the first card's preview starts no loop";

    sim->screenCapture.setHoldsCaptures(false);
    finishCaptures();
    EXPECT_EQ(thumbnails.liveStreamWindowID(), state().selectedEntry()->windowID);
}

// Each typed character starts a new batch, and with it a preview of the card it
// selects. Previews of two batches finish in any order: the older one, finishing
// last, must not take the live loop over with its stale token.
TEST_F(SwitcherControllerHover, TheLiveLoopFollowsASelectionTypedFasterThanItsPreviews)
{
    const WindowID log = sim->platform().window(editor, QStringLiteral("Build log"));
    show(S::list);
    finishCaptures();
    const double scale = controller->panel()->backingScaleFactor().value_or(2);
    const auto large =
        ThumbnailService::configuration(Rect(0, 0, 800, 600), {ThumbnailService::previewCaptureBox.width * scale,
                                                               ThumbnailService::previewCaptureBox.height * scale});
    ASSERT_TRUE(large);
    const auto liveCaptures = [&] {
        // Counts captures of the log window at the preview's size, which leaves out its smaller
        // stills. Previews have the same size as live frames and are counted too, so callers must
        // compare against a baseline.
        std::size_t n = 0;
        for (const auto& c : sim->screenCapture.captures())
            n += c.window == log && c.configuration.width == large->width && c.configuration.height == large->height;
        return n;
    };

    // The first character's preview is held in its capture.
    sim->screenCapture.setHoldsCaptures(true);
    // Undoes the hold and the failure on leaving the test, even when an ASSERT returns early with
    // a capture still held. A shared_ptr runs its custom deleter for a null pointer as well, which
    // is what makes this work.
    const std::shared_ptr<void> release(nullptr, [this](void*) {
        sim->screenCapture.setContentFailure({});
        sim->screenCapture.setHoldsCaptures(false);
    });
    controller->searchCharactersTyped(QStringLiteral("bui"));
    ASSERT_EQ(state().selectedEntry()->windowID, log);
    ASSERT_TRUE(sim->screenCapture.waitForHeldCaptures(2)) << "the preview and the one still";

    // The second one's preview finds no window list and is done at once, so its loop
    // starts first.
    sim->clock().advance(1); // past the window list's half second
    sim->screenCapture.setContentFailure(QStringLiteral("busy"));
    controller->searchCharactersTyped(QStringLiteral("l"));
    ASSERT_EQ(state().selectedEntry()->windowID, log);
    // Real time, not the simulated clock: the preview ends on its own schedule, so the loop keeps
    // running due work until its result arrives. The deadline turns a missing result into a failed
    // assertion instead of an endless wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (thumbnails.liveStreamWindowID() != log && std::chrono::steady_clock::now() < deadline) {
        sim->scheduler.runDue();
        std::this_thread::yield();
    }
    ASSERT_EQ(thumbnails.liveStreamWindowID(), log) << "the second preview is done";

    // Now the first one finishes.
    sim->screenCapture.setContentFailure({});
    sim->screenCapture.setHoldsCaptures(false);
    finishCaptures();

    // Taken only after both previews have finished, since they would count as live frames. Each
    // pass then advances one interval and must add one frame, so three passes give 3.
    const std::size_t before = liveCaptures();
    for (int pass = 0; pass < 3; ++pass) {
        sim->scheduler.advance(ThumbnailService::liveStreamInterval);
        finishCaptures();
    }
    EXPECT_TRUE(thumbnails.isLiveStreamRunning());
    EXPECT_EQ(thumbnails.liveStreamWindowID(), log);
    EXPECT_EQ(liveCaptures() - before, 3u) << "a live frame every pass";
}

// ---- Switch animation -----------------------------------------------------------------

TEST_F(SwitcherControllerHover, PlansFollowTheCardAndTheWindow)
{
    show(S::grid);
    const WindowEntry base = state().entries()[1];
    struct Case {
        const char* name;
        // Each case changes a fresh copy of the same ordinary entry in at most one respect, so a
        // refused plan can be put down to that change alone.
        std::function<void(WindowEntry&)> shape;
        bool reduceMotion;
        bool planned;
    };
    // Used for the x position only, with a normal 800 x 600 size. A minimum-size check would let
    // that frame through, and comparisons with NaN are false, so the position needs a check of its
    // own.
    const double nan = std::nan("");
    const Case cases[] = {
        {"an ordinary window", [](WindowEntry&) {}, false, true},
        {"30 x 500", [](WindowEntry& e) { e.frame = Rect(100, 100, 30, 500); }, false, false},
        {"500 x 30", [](WindowEntry& e) { e.frame = Rect(100, 100, 500, 30); }, false, false},
        {"minimised", [](WindowEntry& e) { e.isMinimized = true; }, false, false},
        {"another Space", [](WindowEntry& e) { e.isOnActiveSpace = false; }, false, false},
        {"a tab", [](WindowEntry& e) { e.tab = BrowserTab{}; }, false, false},
        {"an application", [](WindowEntry& e) { e.launchableApplication = LaunchableApplication{}; }, false, false},
        {"reduce motion", [](WindowEntry&) {}, true, false},
        {"a frame that is not a number", [nan](WindowEntry& e) { e.frame = Rect(nan, 0, 800, 600); }, false, false},
    };
    for (const Case& c : cases) {
        WindowEntry e = base;
        c.shape(e);
        // Set for each case, not just the one that needs it, so that reduced motion does not carry
        // over to the case after it.
        sim->accessibilityDisplay.setOptions({.reduceMotion = c.reduceMotion});
        EXPECT_EQ(Peer::planTransition(*controller, e).has_value(), c.planned) << c.name;
    }
}

TEST_F(SwitcherControllerHover, PlanGeometryAndDuration)
{
    // A second display to the right, there before the overlay opens (a display change
    // closes it).
    sim->screens.addDisplay({.id = 2, .bounds = Rect(1440, 0, 1920, 1080), .menuBarHeight = 0});
    show(S::grid);
    // Takes the card after the selected one, wrapping at the end (3 of 4 gives 0). The selected
    // card may be drawn enlarged, which would make its start differ from the plain layout frame
    // compared below.
    const int index = (*state().selectedIndex() + 1) % int(state().entries().size());
    const WindowEntry card = state().entries()[std::size_t(index)];
    const auto plan = Peer::planTransition(*controller, card);
    ASSERT_TRUE(plan);
    const Rect panel = controller->panel()->frame();
    const auto positioned = state().layout().positionedCards(state().scrollOffset())[std::size_t(index)].frame;
    EXPECT_EQ(plan->from, Rect(panel.minX() + positioned.minX(), panel.maxY() - positioned.maxY(), positioned.width(),
                               positioned.height()));
    // Window frames count y down from the top of the first display, so its height of 900 does the
    // flip, not the second display's 1080. A window at y 100 and 600 high ends at 700, and its
    // lower edge becomes 200.
    EXPECT_EQ(plan->to, Rect(card.frame.minX(), 900 - card.frame.maxY(), card.frame.width(), card.frame.height()));
    EXPECT_DOUBLE_EQ(plan->duration, 0.2);
    EXPECT_FALSE(plan->isAcrossDisplays);
    EXPECT_TRUE(plan->from != plan->to);

    WindowEntry far = card;
    // An x of 1600 lies on the second display, which begins at 1440, while the panel is on the
    // first. The flight crosses displays and takes 0.42 instead of 0.2.
    far.frame = Rect(1600, 100, 800, 600);
    const auto across = Peer::planTransition(*controller, far);
    ASSERT_TRUE(across);
    EXPECT_DOUBLE_EQ(across->duration, 0.42);
    EXPECT_TRUE(across->isAcrossDisplays);

    // A window exactly where its card is drawn.
    WindowEntry same = card;
    // Applies the same flip in reverse, so that the planner's conversion leads back to `from`.
    // With start and end equal there is nothing to animate, and no plan is made.
    same.frame = Rect(plan->from.minX(), 900 - plan->from.maxY(), plan->from.width(), plan->from.height());
    EXPECT_FALSE(Peer::planTransition(*controller, same));
}

TEST_F(SwitcherControllerHover, TheEnlargedStripCardStartsAtItsDrawnSize)
{
    show(S::strip);
    const int selected = *state().selectedIndex();
    // The enlargement must be in effect, or the factor of 1.08 below would have nothing to show. A
    // card laid out 100 points wide starts its flight at 108, around the same horizontal centre.
    ASSERT_GT(state().selectedScale(), 1);
    const WindowEntry& card = state().entries()[std::size_t(selected)];
    const auto plan = Peer::planTransition(*controller, card);
    ASSERT_TRUE(plan);
    const auto cards = state().layout().positionedCards(state().scrollOffset());
    const Rect frame =
        std::find_if(cards.begin(), cards.end(), [&](const auto& c) { return c.index == selected; })->frame;
    EXPECT_NEAR(plan->from.width(), frame.width() * 1.08, 1e-9);
    EXPECT_NEAR(plan->from.height(), frame.height() * 1.08, 1e-9);
    EXPECT_NEAR(plan->from.midX(), controller->panel()->frame().minX() + frame.midX(), 1e-9);
}

TEST_F(SwitcherControllerHover, OverlappingFlightsBothFinishAndOnlyTheirOwnClearsTheReference)
{
    show(S::grid);
    const WindowEntry card = state().entries()[1];
    // The plan pairs 0.42 with an in-place flight, unlike the planner, which gives such flights
    // 0.2. Finding 0.42 in the run shows that the duration comes from the plan passed in and is
    // not worked out again.
    const WindowTransition flight{Rect(10, 10, 200, 100), Rect(300, 300, 800, 600), 0.42, false};
    Peer::runTransition(*controller, flight, card);
    Peer::runTransition(*controller, flight, card);
    ASSERT_EQ(sim->transitionPanels.made.size(), 2u);
    auto& first = *sim->transitionPanels.made[0];
    auto& second = *sim->transitionPanels.made[1];
    EXPECT_EQ(first.runs.size(), 1u);
    EXPECT_EQ(first.runs.front().to, flight.to);
    EXPECT_DOUBLE_EQ(first.runs.front().duration, 0.42);

    // By now the controller refers to the second flight. The first one's completion must compare
    // before clearing, as otherwise it would drop the reference to a flight that is still running.
    first.finish();
    EXPECT_EQ(Peer::activeTransition(*controller).get(), &second) << "the second flight is still referenced";
    second.finish();
    EXPECT_EQ(Peer::activeTransition(*controller), nullptr);
    EXPECT_EQ(first.finishes, 1);
    EXPECT_EQ(second.finishes, 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("switch animation in place, moving")));
}

TEST_F(SwitcherControllerHover, ACommittedWindowFliesAGhostAndIsRaisedAfterwards)
{
    show(S::grid);
    // Drops the calls made while the overlay opened, so the activations counted later come from
    // the commit alone.
    sim->workspace().clearCalls();
    auto activations = [&] {
        std::size_t n = 0;
        for (const auto& call : sim->workspace().calls())
            n += call.kind == SimulatedWorkspace::Call::Kind::activate;
        return n;
    };
    Peer::commit(*controller, SwitcherController::ConfirmationIntent::selection);
    ASSERT_EQ(sim->transitionPanels.made.size(), 1u);
    const auto& ghost = *sim->transitionPanels.made[0];
    EXPECT_TRUE(ghost.isVisible());
    EXPECT_NE(ghost.content(), nullptr);
    ASSERT_EQ(ghost.runs.size(), 1u);

    // The window is raised while the ghost is still on its way, at 0.72 of its flight.
    const double raiseAt = 0.72 * ghost.runs.front().duration;
    EXPECT_EQ(activations(), 0u);
    // Stops 5 ms short of the moment, and the next step ends 5 ms past it. With a flight of 0.2 s
    // the raise is due at 0.144, so the checks fall at 0.139 and 0.149. The second check also
    // rules out a double activation.
    sim->scheduler.advance(raiseAt - 0.005);
    EXPECT_EQ(activations(), 0u) << "not before";
    sim->scheduler.advance(0.01);
    EXPECT_EQ(activations(), 1u) << "once just after";
}

} // namespace
} // namespace ambrellis::test
