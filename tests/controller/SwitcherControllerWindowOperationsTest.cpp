/*
 * Runs the controller's close, move, tile and panel resize steps through a peer, without going
 * through the user actions that lead to them. Closing and resizing work on simulated desktop
 * windows and an overlay that is presented first. Most placement tests use a scripted
 * accessibility element instead, whose full-screen state depends on the simulated clock and which
 * records the frames written to it. Advancing the scheduler moves that clock and runs the waiting
 * steps, so the tests can look just before and just after a window is placed.
 */
#include "controller/WindowPlacement.h"
#include "overlay/OverlayState.h"
#include "support/SwitcherControllerFixture.h"
#include "triggers/TriggerMonitor.h"
#include "windows/SettingsStore.h"

#include <gtest/gtest.h>

#include <limits>

namespace ambrellis::test {

// The window operations, one step at a time.
struct WindowOperationsPeer {
    static void close(SwitcherController& c, int index) { c.closeWindow(index); }
    static void tile(SwitcherController& c, const WindowEntry& e, WindowTile t) { c.tileWindow(e, t); }
    static void move(SwitcherController& c, const WindowEntry& e, const DisplayInfo& d) { c.moveWindow(e, d); }
    static void resize(SwitcherController& c) { c.resizePanelForCurrentLayout(); }
    // Lets a test show that a request which was ignored did not start a follow-through either.
    static quint64 generation(const SwitcherController& c)
    {
        return c.windowPlacement_->fullScreenFollowThroughGeneration();
    }
};

namespace {

using Peer = WindowOperationsPeer;

// A window whose full-screen state is a script of the monotonic clock: it reports
// full screen until `leavesAt` (uptime seconds), and every frame it takes is kept.
class ScriptedWindow final : public AXElement {
public:
    ScriptedWindow(const Clock& clock, Rect frame) : clock_(clock), frame_(frame) {}

    // Infinity means the window never leaves full screen. 0 means it is out already, since the
    // uptime is never below 0.
    double leavesAt = std::numeric_limits<double>::infinity();
    // When false, reads and writes both fail, as with an application that hangs.
    bool answering = true;
    std::vector<Rect> placed; // one per size written
    std::vector<bool> fullScreenWrites;

    AXAttributeResult attributeValue(const QString& attribute) const override
    {
        if (!answering)
            return AXError::cannotComplete;
        // Worked out from the clock on each read, so the state changes between two polls without
        // the test stepping in.
        if (attribute == QLatin1String("AXFullScreen"))
            return AXAttributeValue(clock_.uptimeSeconds() < leavesAt);
        if (attribute == QLatin1String("AXPosition"))
            return AXAttributeValue(frame_.origin);
        if (attribute == QLatin1String("AXSize"))
            return AXAttributeValue(frame_.size);
        return AXError::attributeUnsupported;
    }
    AXError setAttributeValue(const QString& attribute, const AXAttributeValue& value) override
    {
        if (!answering)
            return AXError::cannotComplete;
        if (attribute == QLatin1String("AXFullScreen")) {
            // The request is recorded but changes nothing: the window leaves at leavesAt, however
            // early it was asked. This imitates an exit animation that outlasts the accepted
            // write.
            fullScreenWrites.push_back(std::get<bool>(value));
        } else if (attribute == QLatin1String("AXPosition")) {
            frame_.origin = std::get<Point>(value);
        } else if (attribute == QLatin1String("AXSize")) {
            frame_.size = std::get<Size>(value);
            // The frame is recorded when the size arrives, with the origin known by then. A
            // position written after the size would be missing from the record, and a second size
            // write would add an entry and fail the checks for one placement.
            placed.push_back(frame_);
        } else {
            return AXError::attributeUnsupported;
        }
        return AXError::success;
    }
    AXError performAction(const QString&) override { return AXError::actionUnsupported; }
    std::optional<ProcessID> processID() const override { return std::nullopt; }

private:
    // A reference, so the simulation that owns the clock has to outlive the window.
    const Clock& clock_;
    Rect frame_;
};

DisplayInfo display(int number, Rect bounds, Rect visible, QString name = {})
{
    return DisplayInfo{number, bounds, number == 1, std::move(name), visible};
}

class WindowOperations : public SwitcherControllerFixture {
protected:
    WindowOperations()
    {
        // Granted and refreshed in the constructor, ahead of any controller, so a test's
        // controller starts with its permissions in place.
        sim->permissions.grantAll();
        permissions.refresh();
    }
    std::optional<Rect> windowFrame(WindowID id) const
    {
        // Copies the frame out inside the read, so no pointer to a desktop window is kept after
        // it. Empty means that the window no longer exists.
        return sim->desktop().read([id](const auto& desk) -> std::optional<Rect> {
            const SimulatedWindow* w = desk.window(id);
            return w ? std::optional<Rect>(w->frame) : std::nullopt;
        });
    }
    std::shared_ptr<SimulatedOverlayPanel> panel() const { return sim->overlayPanels.lastPanel(); }
    OverlayState& state() const { return controller->state(); }
    void present()
    {
        // Creates the controller on first use, so a test can set up its windows, pointer and
        // settings beforehand. A test that resets the controller gets a new one here.
        if (!controller)
            startController();
        controller->handlePress(TriggerSource::mouse);
        settle();
        ASSERT_TRUE(state().isVisible());
    }
    // A card over a scripted window, already full screen unless told otherwise.
    WindowEntry card(const std::shared_ptr<ScriptedWindow>& window, Rect frame = Rect(0, 0, 800, 600))
    {
        WindowEntry entry;
        // Cards made here share the ID 77, so two of them stand for requests about the same
        // window. A test that needs a second window has to change the ID.
        entry.windowID = 77;
        entry.applicationName = QStringLiteral("Player");
        entry.frame = frame;
        entry.axElement = window;
        return entry;
    }
    std::shared_ptr<ScriptedWindow> scripted(Rect frame = Rect(0, 0, 800, 600))
    {
        return std::make_shared<ScriptedWindow>(sim->clock(), frame);
    }
    // The usable area begins 25 points below the top, so a placement that used the full bounds by
    // mistake would show up in y and in the height.
    const DisplayInfo main = display(1, Rect(0, 0, 1440, 900), Rect(0, 25, 1440, 875), QStringLiteral("Built-in"));
};

// ---- Close ------------------------------------------------------------------------------

TEST_F(WindowOperations, ClosingRemovesTheCardAndForgetsTheWindow)
{
    const ProcessID editor = sim->platform().app(QStringLiteral("Editor"));
    sim->platform().windows(editor, 3);
    present();
    // A copy, because closing removes the entry from the list and a reference into it would no
    // longer be valid.
    const WindowEntry closing = state().entries()[0];
    // Gives the tracker something to forget; without it the missing timestamp checked below would
    // prove nothing.
    mruTracker.recordActivation(closing);

    Peer::close(*controller, 0);
    EXPECT_FALSE(windowFrame(closing.windowID).has_value()) << "its close button was pressed";
    ASSERT_EQ(state().entries().size(), 2u);
    for (const WindowEntry& e : state().entries())
        EXPECT_NE(e.windowID, closing.windowID);
    EXPECT_FALSE(mruTracker.timestamp(closing.windowID).has_value());
    EXPECT_FALSE(controller->hoveredIndex().has_value());
    EXPECT_TRUE(state().isVisible());

    Peer::close(*controller, 5); // outside the cards
    Peer::close(*controller, -1);
    EXPECT_EQ(state().entries().size(), 2u);
}

TEST_F(WindowOperations, AWindowAlreadyGoneLosesItsCardAndARefusalKeepsIt)
{
    const ProcessID editor = sim->platform().app(QStringLiteral("Editor"));
    sim->platform().windows(editor, 2);
    // Without a close button the request cannot succeed, which is the refusal this test needs.
    sim->platform().window(editor, QStringLiteral("Sticky"), Rect(10, 10, 400, 300),
                           [](SimulatedWindow& w) { w.hasCloseButton = false; });
    present();
    ASSERT_EQ(state().entries().size(), 3u);

    // Looked up by title, since the order of the cards is not what is being tested. If no card
    // matches, the index stays at -1 and the assertion stops the test.
    int sticky = -1;
    for (std::size_t i = 0; i < state().entries().size(); ++i)
        sticky = state().entries()[i].title == QLatin1String("Sticky") ? int(i) : sticky;
    ASSERT_GE(sticky, 0);
    Peer::close(*controller, sticky);
    EXPECT_EQ(state().entries().size(), 3u);
    EXPECT_TRUE(logs.contains(QStringLiteral("could not close Editor: ")));

    const int other = sticky == 0 ? 1 : 0;
    const WindowID gone = state().entries()[std::size_t(other)].windowID;
    // Closed behind the controller's back, so its card is still listed when the close request
    // arrives.
    sim->desktop().closeWindow(gone);
    Peer::close(*controller, other);
    EXPECT_EQ(state().entries().size(), 2u);
    EXPECT_TRUE(logs.contains(QStringLiteral("window was already closed; removing its card")));
}

TEST_F(WindowOperations, ClosingTheLastCardDismisses)
{
    const ProcessID editor = sim->platform().app(QStringLiteral("Editor"));
    sim->platform().windows(editor, 1);
    present();
    ASSERT_EQ(state().entries().size(), 1u);

    Peer::close(*controller, 0);
    settle();
    EXPECT_TRUE(state().entries().empty());
    EXPECT_TRUE(logs.contains(QStringLiteral("last window closed; dismissing")));
    EXPECT_FALSE(state().isVisible());
    EXPECT_FALSE(panel()->isVisible());
    // The dismissal has to reach the trigger monitor as well as the panel, so that input is no
    // longer handled for an overlay that is gone.
    EXPECT_FALSE(triggerMonitor.isOverlayInteractionEnabled());
}

// ---- Moves ----------------------------------------------------------------------------------

TEST_F(WindowOperations, AMoveCentresTheWindowInTheUsableAreaAndShrinksItToFit)
{
    makeController();
    // The margin is rounded and then added to the area's origin; the sum is not rounded. In the
    // second case (875 - 600) / 2 = 137.5 becomes 138, and 25 + 138 = 163. In the third, 320.5
    // becomes 321 and 1440.5 + 321 = 1761.5 keeps its fraction. A window larger than the area
    // takes the area's size, so its margins are 0.
    struct Case {
        Size window;
        Rect visible;
        Rect expected;
    } cases[] = {
        {{3000, 2000}, Rect(0, 25, 1440, 875), Rect(0, 25, 1440, 875)},
        {{800, 600}, Rect(0, 25, 1440, 875), Rect(320, 163, 800, 600)},               // 137.5 -> 138
        {{800, 600}, Rect(1440.5, 24.25, 1441, 875), Rect(1761.5, 162.25, 800, 600)}, // 320.5 -> 321
    };
    for (const Case& c : cases) {
        auto window = scripted(Rect(Point{5, 5}, c.window));
        window->leavesAt = 0; // not full screen
        Peer::move(*controller, card(window), display(2, c.visible, c.visible, QStringLiteral("Side")));
        ASSERT_EQ(window->placed.size(), 1u);
        EXPECT_EQ(window->placed.back(), c.expected);
        EXPECT_TRUE(window->fullScreenWrites.empty());
    }
    EXPECT_TRUE(logs.contains(QStringLiteral("moved Player to screen 2 Side at 320,163 800×600; accepted: true")));
}

TEST_F(WindowOperations, AMoveOrTileWithoutAnElementIsIgnored)
{
    makeController();
    WindowEntry entry;
    entry.windowID = 5;
    Peer::move(*controller, entry, main);
    Peer::tile(*controller, entry, WindowTile::leftHalf);
    EXPECT_EQ(Peer::generation(*controller), 0u);
    // The missing element is noticed before a display is looked for, so the message about a
    // dropped tile must not appear.
    EXPECT_FALSE(logs.contains(QStringLiteral("tile dropped")));
}

TEST_F(WindowOperations, ATileUsesTheLookedAtDisplayAndStoresTheFrameReadBack)
{
    const ProcessID editor = sim->platform().app(QStringLiteral("Editor"));
    sim->platform().windows(editor, 2);
    // Set before the overlay is presented, as the pointer decides which display the tile will use.
    sim->inputTaps.setPointerLocation({700, 400});
    present();
    const WindowEntry entry = state().entries()[0];
    const Rect visible = state().displayLayout().displays.at(0).visibleBounds;

    Peer::tile(*controller, entry, WindowTile::leftHalf);
    // The expected frame comes from the same tile calculation the program has, so this checks the
    // choice of display and the stored result, not the arithmetic of the halves.
    const Rect expected = WindowTiles::frame(WindowTile::leftHalf, visible);
    EXPECT_EQ(windowFrame(entry.windowID), std::optional<Rect>(expected));
    EXPECT_EQ(state().entries()[0].frame, expected);
    EXPECT_TRUE(logs.contains(QStringLiteral("tiled Editor leftHalf on screen 1 to ")));
    EXPECT_TRUE(state().isVisible()) << "bringing the window forward keeps the overlay";
}

TEST_F(WindowOperations, ATileGoesToTheDisplayUnderThePointerNotTheWindows)
{
    sim->screens.clear();
    sim->screens.addDisplay({.id = 1, .bounds = Rect(0, 0, 1440, 900), .isBuiltIn = true, .menuBarHeight = 25});
    sim->screens.addDisplay({.id = 2, .bounds = Rect(1440, 0, 1280, 800), .name = QStringLiteral("Side")});
    const ProcessID editor = sim->platform().app(QStringLiteral("Editor"));
    sim->platform().windows(editor, 2);             // both on the first display
    sim->inputTaps.setPointerLocation({2000, 500}); // on the second
    present();
    const WindowEntry entry = state().entries()[0];
    const DisplayLayout& layout = state().displayLayout();
    ASSERT_EQ(layout.displays.size(), 2u);
    // Makes sure the window really is on the first display. Otherwise the test could not tell the
    // pointer's display from the window's own.
    ASSERT_EQ(layout.display(entry.frame)->number, 1);

    Peer::tile(*controller, entry, WindowTile::leftHalf);
    const Rect expected = WindowTiles::frame(WindowTile::leftHalf, layout.displays.at(1).visibleBounds);
    EXPECT_EQ(windowFrame(entry.windowID), std::optional<Rect>(expected));
    EXPECT_TRUE(logs.contains(QStringLiteral("tiled Editor leftHalf on screen 2")));
}

TEST_F(WindowOperations, ATileWithNoDisplayIsDropped)
{
    makeController();
    sim->screens.clear();
    auto window = scripted();
    window->leavesAt = 0;
    Peer::tile(*controller, card(window), WindowTile::fill);
    EXPECT_TRUE(window->placed.empty());
    EXPECT_TRUE(logs.contains(QStringLiteral("tile dropped: the window is on no active display")));
}

TEST_F(WindowOperations, WithoutALookedAtDisplayATileGoesWhereTheWindowIsElseToTheFirstDisplay)
{
    makeController();
    sim->screens.clear(); // no screen under the pointer
    const DisplayInfo right = display(2, Rect(1440, 0, 1000, 800), Rect(1440, 0, 1000, 800));
    // The layout is put into the state by hand, so the displays are known even though no screen
    // can be found under the pointer.
    controller->state().setDisplayLayout(DisplayLayout{{main, right}});
    // Half of the right display's 1000 points is 500, starting at x 1440. The second window
    // touches neither display and falls back to the first one's usable area: 1440 / 2 = 720 wide,
    // below the 25 points at the top.
    struct Case {
        Rect windowFrame;
        Rect expected;
    } cases[] = {
        {Rect(1500, 100, 400, 300), Rect(1440, 0, 500, 800)}, // on the right display
        {Rect(5000, 5000, 400, 300), Rect(0, 25, 720, 875)},  // on none: the first
    };
    for (const Case& c : cases) {
        auto window = scripted(c.windowFrame);
        window->leavesAt = 0;
        Peer::tile(*controller, card(window, c.windowFrame), WindowTile::leftHalf);
        ASSERT_EQ(window->placed.size(), 1u);
        EXPECT_EQ(window->placed[0], c.expected);
    }
}

// ---- Leaving full screen first -----------------------------------------------------------

TEST_F(WindowOperations, AWindowLeavingFullScreenIsPlacedOneSettleAfterItsFirstNormalRead)
{
    makeController();
    auto window = scripted();
    const double start = sim->clock().uptimeSeconds();
    window->leavesAt = start + 0.3;
    Peer::move(*controller, card(window), main);
    EXPECT_EQ(window->fullScreenWrites, std::vector<bool>{false});
    EXPECT_TRUE(logs.contains(QStringLiteral("full screen exit Player; accepted: true")));

    // Stops at 0.39 s, just short of 0.3 s for leaving plus 0.1 s of settling. The next step
    // reaches 0.41 s, and by then the frame must be written and no timer left running.
    sim->scheduler.advance(0.39);
    EXPECT_TRUE(window->placed.empty()) << "read normal at 0.3 s; the settle runs until 0.4 s";
    sim->scheduler.advance(0.02);
    ASSERT_EQ(window->placed.size(), 1u);
    EXPECT_EQ(sim->scheduler.pendingCount(), 0u);
}

TEST_F(WindowOperations, AWindowThatNeverLeavesIsPlacedAtTheMonotonicDeadline)
{
    makeController();
    auto window = scripted();
    Peer::move(*controller, card(window), main);

    sim->scheduler.advance(1.0);
    // The wall clock jumping ahead must not end the wait.
    sim->clock().setNow(sim->clock().now() + 3600);
    // Brings the wait to 1.95 s of uptime, still without a placement. The next 0.1 s takes it to
    // 2.05 s, so the deadline of about 2 s is caught between the two.
    sim->scheduler.advance(0.95);
    EXPECT_TRUE(window->placed.empty());
    sim->scheduler.advance(0.1);
    ASSERT_EQ(window->placed.size(), 1u);
    EXPECT_TRUE(logs.contains(QStringLiteral("full screen exit wait elapsed; placing the window anyway")));
    EXPECT_EQ(sim->scheduler.pendingCount(), 0u);
}

TEST_F(WindowOperations, OfTwoRequestsOnlyTheNewestIsPlaced)
{
    makeController();
    const DisplayInfo side = display(2, Rect(1440, 0, 1000, 800), Rect(1440, 0, 1000, 800));

    // Both wait for the window to leave full screen.
    auto window = scripted();
    window->leavesAt = sim->clock().uptimeSeconds() + 0.2;
    Peer::move(*controller, card(window), side);
    sim->scheduler.advance(0.1);
    Peer::move(*controller, card(window), main);
    sim->scheduler.advance(3);
    ASSERT_EQ(window->placed.size(), 1u);
    // (1440 - 800) / 2 = 320 on the main display. The older move would have given 1440 + 100 =
    // 1540, so x alone tells which request won.
    EXPECT_EQ(window->placed[0].origin.x, 320) << "the newer move, on the main display";

    // The newer finds the window out of full screen already and is placed at once:
    // the older wait must not place its frame over it afterwards.
    auto second = scripted();
    second->leavesAt = sim->clock().uptimeSeconds() + 0.5;
    Peer::move(*controller, card(second), side);
    // The window is out at 0.5 s and its settle runs until about 0.6 s. At 0.55 s the older
    // request is therefore still pending when the newer one places the window at once.
    sim->scheduler.advance(0.55);
    ASSERT_TRUE(second->placed.empty()) << "the first read that is normal waits the settle";
    Peer::move(*controller, card(second), main);
    ASSERT_EQ(second->placed.size(), 1u);
    // Long enough for the older request's settle to fire, had it not been cancelled by the newer
    // one.
    sim->scheduler.advance(3);
    ASSERT_EQ(second->placed.size(), 1u);
    EXPECT_EQ(second->placed[0].origin.x, 320);
}

TEST_F(WindowOperations, AMoveOfAnotherWindowLeavesAWaitForLeavingFullScreenAlone)
{
    makeController();
    auto leaving = scripted();
    leaving->leavesAt = sim->clock().uptimeSeconds() + 0.3;
    Peer::move(*controller, card(leaving), main);
    sim->scheduler.advance(0.1);
    auto other = scripted();
    other->leavesAt = 0; // not full screen: placed at once
    WindowEntry otherCard = card(other);
    // A different ID makes this a request about another window, so it must not count as a newer
    // one for the window that is still waiting.
    otherCard.windowID = 78;
    Peer::move(*controller, otherCard, main);
    ASSERT_EQ(other->placed.size(), 1u);
    sim->scheduler.advance(3);
    EXPECT_EQ(leaving->placed.size(), 1u) << "the first window's wait still places it";
}

TEST_F(WindowOperations, AWindowThatStopsAnsweringIsNotPlaced)
{
    makeController();
    auto window = scripted();
    Peer::move(*controller, card(window), main);
    sim->scheduler.advance(0.2);
    // A failed read must end the wait. Taking it for a normal state would place a window that may
    // still be in full screen.
    window->answering = false;
    sim->scheduler.advance(3);
    EXPECT_TRUE(window->placed.empty());
    EXPECT_TRUE(logs.contains(QStringLiteral("full screen exit wait ended: the window stopped answering")));
    EXPECT_EQ(sim->scheduler.pendingCount(), 0u);
}

TEST_F(WindowOperations, AWaitEndsWithTheController)
{
    makeController();
    auto window = scripted();
    Peer::move(*controller, card(window), main);
    // Destroys the controller while a poll is due. The test still holds the window, so a late
    // placement would be visible in its record.
    controller.reset();
    sim->scheduler.advance(3);
    EXPECT_TRUE(window->placed.empty());
}

// ---- Panel resize ---------------------------------------------------------------------------

TEST_F(WindowOperations, TheResizedPanelKeepsItsCentreOnThePointersScreenAndTheClickRegionFollows)
{
    for (OverlayLayoutStyle style : {OverlayLayoutStyle::strip, OverlayLayoutStyle::list}) {
        SCOPED_TRACE(int(style));
        // A new controller for each style, so that present() starts it with the setting made just
        // below.
        controller.reset();
        settings.setOverlayLayoutStyle(style);
        const ProcessID editor = sim->platform().app(QStringLiteral("Editor"));
        // The IDs are kept so that these windows can be closed at the end of the round; otherwise
        // the second style would be laid out with eight cards.
        const std::vector<WindowID> opened = sim->platform().windows(editor, 4);
        sim->inputTaps.setPointerLocation({700, 400});
        present();

        // Drops the calls made while presenting, so that an empty list proves that this resize did
        // nothing.
        panel()->clearCalls();
        Peer::resize(*controller);
        EXPECT_TRUE(panel()->calls().empty()) << "an unchanged size does nothing";

        // The search field adds its height.
        const Rect before = panel()->frame();
        state().appendToSearch(QStringLiteral("Window"));
        Peer::resize(*controller);
        const Rect after = panel()->frame();
        EXPECT_EQ(after.height(), before.height() + 52);
        // Half a point of tolerance leaves room for an origin that is rounded to whole points.
        EXPECT_NEAR(after.midX(), before.midX(), 0.5);
        EXPECT_NEAR(after.midY(), before.midY(), 0.5);
        const Rect screen = sim->screens.screens().front().visibleFrame;
        EXPECT_TRUE(screen.contains(after.origin) && screen.contains(Point{after.maxX(), after.maxY()}));
        EXPECT_EQ(panel()->hasShadow(), style == OverlayLayoutStyle::list);
        // The shadow is renewed as the last step, after the frame has changed, so that it is drawn
        // for the new outline.
        EXPECT_EQ(panel()->calls().back(), QStringLiteral("invalidateShadow"));
        EXPECT_EQ(triggerMonitor.overlayClickRegion(), std::optional<Rect>(after)) << "clicks follow the panel";

        controller->handlePress(TriggerSource::mouse); // closes the overlay for the next style
        settle();
        for (WindowID id : opened)
            sim->desktop().closeWindow(id);
    }
}

TEST_F(WindowOperations, AClosedCardShrinksTheStripAndItsClickRegion)
{
    settings.setOverlayLayoutStyle(OverlayLayoutStyle::strip);
    const ProcessID editor = sim->platform().app(QStringLiteral("Editor"));
    sim->platform().windows(editor, 4);
    present();
    const Rect before = panel()->frame();
    Peer::close(*controller, 0);
    // Read without settling in between: the panel is resized within the close itself, and so is
    // the click region. A region left at the old width would still claim clicks beside the smaller
    // strip.
    const Rect after = panel()->frame();
    EXPECT_LT(after.width(), before.width());
    EXPECT_EQ(triggerMonitor.overlayClickRegion(), std::optional<Rect>(after));
}

TEST_F(WindowOperations, TheClickRegionIsNotSetOnceTheOverlayIsGone)
{
    // No overlay is presented in this test, so the monitor has to drop the region it is given. A
    // late resize thus cannot leave a region behind that captures clicks with nothing on screen.
    triggerMonitor.setOverlayClickRegion(Rect(0, 0, 10, 10));
    EXPECT_FALSE(triggerMonitor.overlayClickRegion().has_value());
}

} // namespace
} // namespace ambrellis::test
