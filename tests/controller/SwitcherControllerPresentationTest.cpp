/*
 * Drives a controller through whole overlay presentations on a simulated platform and checks what
 * the user would see and what the log would say. A typical test sets up displays, windows,
 * permissions or settings, starts the controller, presses the trigger and lets the queued work
 * run. It then reads the overlay state, the calls recorded by the simulated panel and the captured
 * log. A press only begins a presentation, so assertions made before the queues run see it in
 * flight, and those made after see it shown, discarded or ended. Tests that present repeatedly
 * dismiss the overlay in between, because a visible overlay ignores a new presentation.
 */
#include "overlay/OverlayPlacement.h"
#include "overlay/OverlayState.h"
#include "support/SwitcherControllerFixture.h"
#include "support/SwitcherControllerPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ambrellis::test {
namespace {

using ::testing::Contains;
using Peer = SwitcherControllerPeer;

// Matches on the start of a line, so a message may carry a variable tail and still be counted.
int count(const QStringList& lines, const QString& prefix)
{
    int n = 0;
    for (const QString& line : lines)
        n += line.startsWith(prefix) ? 1 : 0;
    return n;
}

class SwitcherControllerPresentation : public SwitcherControllerFixture {
protected:
    // One display whose visible frame is 1440 x 875 points at the origin.
    void useDisplay1440x875()
    {
        // Clearing first makes this the sole display. The 25 point menu bar comes off the 900
        // point height, which leaves the 875 of the visible frame.
        sim->screens.clear();
        sim->screens.addDisplay({.id = 1, .bounds = Rect(0, 0, 1440, 900), .isBuiltIn = true, .menuBarHeight = 25});
    }
    std::vector<WindowID> openWindows(int n)
    {
        const ProcessID editor = sim->platform().app(QStringLiteral("Editor"));
        return sim->platform().windows(editor, n);
    }
    // Press, let the enumeration run and show.
    void press(TriggerSource source = TriggerSource::mouse)
    {
        // handlePress returns with the enumeration still pending. Tests that look at the time in
        // between call it directly and settle by themselves.
        controller->handlePress(source);
        settle();
    }
    // The panel comes into being with startController, so a test asks for it after that call.
    std::shared_ptr<SimulatedOverlayPanel> panel() const { return sim->overlayPanels.lastPanel(); }
    OverlayState& state() const { return controller->state(); }
};

TEST_F(SwitcherControllerPresentation, APressShowsThePanelArmsTheInputAndRevealsBeforeTheShow)
{
    openWindows(3);
    sim->inputTaps.setPointerLocation({700, 400});
    startController();
    // Forgets the calls made while the controller started, so that the first recorded call below
    // belongs to this press.
    panel()->clearCalls();
    // What the window's show sees: the frame it lays out is the presentation's first
    // on the screen.
    bool visibleAtTheShow = false, revealedAtTheShow = false, announcedAtTheShow = false;
    int presentationAtTheShow = 0;
    // The handler runs inside the panel's show and copies the state at that moment. Reading it
    // after the press would not tell whether the reveal came before the show or after it.
    panel()->setShowHandler([&] {
        visibleAtTheShow = state().isVisible();
        revealedAtTheShow = state().isRevealed();
        announcedAtTheShow = state().pendingChanges().none();
        presentationAtTheShow = state().presentationID();
    });

    controller->handlePress(TriggerSource::mouse);
    EXPECT_TRUE(controller->isPresenting());
    EXPECT_FALSE(state().isVisible()) << "nothing is shown before the enumeration is back";
    // The queued enumeration runs first, then the main thread's due work. The presentation needs
    // both before it is complete.
    controller->drainQueues();
    sim->scheduler.runDue();

    EXPECT_TRUE(visibleAtTheShow);
    EXPECT_TRUE(revealedAtTheShow);
    EXPECT_EQ(presentationAtTheShow, 1);
    EXPECT_TRUE(announcedAtTheShow) << "the frame laid out at the show answers the presentation's notice";
    EXPECT_TRUE(state().isRevealed());
    EXPECT_FALSE(controller->isPresenting());
    EXPECT_EQ(state().entries().size(), 3u);
    // Card 0 is the window in use now, so index 1 lets a quick press and release switch back to
    // the one before it.
    EXPECT_EQ(state().selectedIndex(), 1) << "the previously used window";
    EXPECT_EQ(state().presentationID(), 1);

    // The frame is set before anything else, so the panel never appears at an old place. The
    // shadow is recomputed last, once the window is on the screen.
    const auto& calls = panel()->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(calls.front().startsWith(QStringLiteral("setFrame")));
    EXPECT_THAT(calls, Contains(QStringLiteral("orderFrontRegardless")));
    EXPECT_EQ(calls.back(), QStringLiteral("invalidateShadow"));
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_TRUE(triggerMonitor.isOverlayInteractionEnabled());
    // The interaction's click region is the panel frame: a secondary click inside it
    // is taken, one just outside it is not.
    const Rect frame = panel()->frame();
    // Returns what the tap answers for the event: false when the click was taken by the overlay,
    // true when it passes on to whatever lies beneath.
    auto rightClick = [&](Point at) {
        sim->inputTaps.setPointerLocation(at);
        return sim->inputTaps.post(InputEvent::mouseButton(InputEventType::rightMouseDown, 1));
    };
    EXPECT_FALSE(rightClick(frame.mid()));
    // One point past the right edge at mid height, so the region can be no wider than the frame on
    // that side.
    EXPECT_TRUE(rightClick({frame.maxX() + 1, frame.midY()}));
    EXPECT_TRUE(Peer::hasHoverTimer(*controller));
    EXPECT_TRUE(Peer::hasClickMonitors(*controller));
    EXPECT_EQ(sim->clickMonitors.localCount(), 1);
    EXPECT_EQ(sim->clickMonitors.globalCount(), 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("presenting 3 cards (3 searchable) on display ")));
    EXPECT_TRUE(logs.contains(QStringLiteral("; pointer 700,400")));
    EXPECT_TRUE(logs.contains(QStringLiteral("overlay presentation took ")));
    EXPECT_TRUE(logs.contains(QStringLiteral("panel ordered front; isVisible now true")));
}

// The press's own event says where the pointer was; asking the pointer again would
// cost a round trip and may find it moved on.
TEST_F(SwitcherControllerPresentation, APressOpensWhereItsEventSaysAndReadsTheScreensOnce)
{
    sim->screens.clear();
    sim->screens.addDisplay({.id = 1, .bounds = Rect(0, 0, 1440, 900)});
    sim->screens.addDisplay({.id = 2, .bounds = Rect(1440, 0, 1000, 900)});
    openWindows(2);
    // The pointer rests on display 1 while the press below reports a point on display 2, which
    // spans x from 1440 to 2440. Using the wrong source would therefore open the overlay on the
    // wrong display.
    sim->inputTaps.setPointerLocation({700, 400});
    startController();

    // Taken as a difference, since starting the controller may read the screens as well.
    const std::size_t readsBefore = sim->screens.screenReads();
    controller->handlePress(TriggerSource::mouse, Point{1900, 300});
    // Checked before settling: the one read happens inside handlePress itself.
    EXPECT_EQ(sim->screens.screenReads() - readsBefore, 1u);
    settle();
    ASSERT_TRUE(state().isVisible());
    EXPECT_TRUE(logs.contains(QStringLiteral("; pointer 1900,300")));
    EXPECT_GE(panel()->frame().minX(), 1440) << "shown on the display of the press";
}

// Where no read asks an application (X11), the list is read on the main thread's
// next turn: no hop to the enumeration queue or the Accessibility workers and back.
TEST_F(SwitcherControllerPresentation, AListAnsweredWithoutApplicationsIsReadOnTheNextTurn)
{
    sim->platform().accessibility.setReadsWindowsWithoutApplications(true);
    openWindows(3);
    startController();

    controller->handlePress(TriggerSource::mouse);
    EXPECT_FALSE(state().isVisible()) << "the press that starts it is let go first";
    // The queues are deliberately not drained here. Had the list gone through the enumeration
    // queue, the overlay would still be hidden after this turn.
    sim->scheduler.runDue();
    ASSERT_TRUE(state().isVisible());
    EXPECT_FALSE(controller->isPresenting());
    ASSERT_EQ(state().entries().size(), 3u);
    EXPECT_EQ(state().selectedIndex(), 1) << "the previously used window";
    EXPECT_EQ(registry.accessibilityWorkerCount(), 0u);
}

TEST_F(SwitcherControllerPresentation, TwoPressesWhileEnumeratingShowOnlyTheSecond)
{
    openWindows(2);
    startController();
    controller->handlePress(TriggerSource::mouse);
    sim->clock().advance(0.02);
    // The first enumeration has not been delivered yet, so this press takes over. The first result
    // still arrives later and has to be recognised as outdated.
    controller->handlePress(TriggerSource::mouse);
    EXPECT_TRUE(logs.contains(QStringLiteral("superseding an in-flight presentation")));
    settle();

    EXPECT_EQ(count(logs.messages(QStringLiteral("overlay")), QStringLiteral("stale presentation discarded")), 1);
    // A single order to the front shows that the outdated result never reached the panel, not even
    // for a moment before the second one.
    EXPECT_EQ(std::count(panel()->calls().begin(), panel()->calls().end(), QStringLiteral("orderFrontRegardless")), 1);
    EXPECT_FALSE(controller->isPresenting());
    // Both presses count as attempts, the superseded one included.
    EXPECT_EQ(controller->presentationAttempt(), 2u);
    EXPECT_TRUE(state().isVisible());
}

TEST_F(SwitcherControllerPresentation, APresentationWhileVisibleIsIgnoredWithItsLine)
{
    openWindows(2);
    startController();
    press();
    const quint64 attempt = controller->presentationAttempt();
    // Goes straight to the start of a presentation and asks for toggle, while the press above used
    // hold. The mode and the attempt number staying as they were shows that the refusal comes
    // before either is touched.
    Peer::beginPresentation(*controller, PresentationMode::toggle);
    EXPECT_TRUE(logs.contains(QStringLiteral("trigger ignored: the overlay is already visible")));
    EXPECT_EQ(controller->presentationAttempt(), attempt);
    EXPECT_EQ(controller->presentationMode(), PresentationMode::hold);
    EXPECT_FALSE(controller->isPresenting());
}

TEST_F(SwitcherControllerPresentation, ContentSizeAndPlacementFollowTheStyle)
{
    // The width is the same for all five styles. The height and the anchor vary: spiral and
    // circular get the taller area, and grid and list sit in the middle of the visible frame
    // instead of at the pointer.
    struct Case {
        OverlayLayoutStyle style;
        double width, height;
        bool atFrameCentre;
    };
    const Case cases[] = {
        {OverlayLayoutStyle::spiral, 1206.4, 822.5, false}, {OverlayLayoutStyle::circular, 1206.4, 822.5, false},
        {OverlayLayoutStyle::strip, 1206.4, 685.5, false},  {OverlayLayoutStyle::grid, 1206.4, 685.5, true},
        {OverlayLayoutStyle::list, 1206.4, 685.5, true},
    };
    useDisplay1440x875();
    openWindows(2);
    startController();
    const Point pointer{300, 200};
    sim->inputTaps.setPointerLocation(pointer);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.style));
        // The setting is changed while the controller runs, so each press has to pick up the style
        // anew.
        sim->defaults.set(SettingsStore::Keys::overlayLayoutStyle, rawValue(c.style));
        press();
        ASSERT_TRUE(state().isVisible());
        // Compared with a tolerance because fractions such as 1206.4 have no exact binary form.
        EXPECT_NEAR(state().availableContentWidth(), c.width, 1e-9);
        EXPECT_NEAR(state().availableContentHeight(), c.height, 1e-9);
        EXPECT_EQ(state().layoutStyle(), c.style);
        const Rect visible(0, 0, 1440, 875);
        // The middle of the visible frame is (720, 437.5), far enough from the pointer at (300,
        // 200) to tell the two anchors apart.
        const Point anchor = c.atFrameCentre ? visible.mid() : pointer;
        const Size size = state().layout().contentPanelSize();
        // The expected origin comes from the same placement function, so this checks the size,
        // anchor and frame handed to it, not its arithmetic.
        EXPECT_EQ(panel()->frame(), Rect(OverlayPlacement::origin(size, anchor, visible), size));
        EXPECT_EQ(panel()->hasShadow(), c.style == OverlayLayoutStyle::list);
        Peer::dismiss(*controller, std::nullopt, 0);
        sim->scheduler.advance(0.2); // past the trigger suppression
    }
}

// Covers no window and one window; the tests with two or more windows cover the second card. With
// a single window there is no index 1, so the choice falls back to 0.
TEST_F(SwitcherControllerPresentation, ThePreselectionIsTheSecondCardTheOnlyCardOrNone)
{
    startController();
    press();
    EXPECT_EQ(state().selectedIndex(), std::nullopt);
    Peer::dismiss(*controller, std::nullopt, 0);
    sim->scheduler.advance(0.2);

    const ProcessID editor = sim->platform().app(QStringLiteral("Editor"));
    sim->platform().window(editor, QStringLiteral("Only"));
    press();
    EXPECT_EQ(state().selectedIndex(), 0);
}

TEST_F(SwitcherControllerPresentation, NoScreenAtAllFallsBackToTheSmallestContentSize)
{
    openWindows(1);
    // With no display the visible frame is an empty rectangle at the origin. The content size then
    // stops at a lower bound of 208 by 152 instead of becoming zero or negative.
    sim->screens.clear();
    startController();
    press();
    ASSERT_TRUE(state().isVisible());
    EXPECT_EQ(state().availableContentWidth(), 208);
    EXPECT_EQ(state().availableContentHeight(), 152);
    EXPECT_TRUE(logs.contains(QStringLiteral("on display 0,0 0×0")));
}

TEST_F(SwitcherControllerPresentation, NoWindowsOpenAnEmptyOverlayWithAShadowAndIgnoreTheRelease)
{
    startController();
    // Switched off beforehand so that the shadow found at the end must come from the presentation.
    panel()->setHasShadow(false);
    controller->handlePress(TriggerSource::mouse);
    // The release comes before there is anything to activate, so it is remembered and looked at
    // when the list arrives. That list is empty, and the overlay stays open to show so.
    controller->triggerButtonReleased(0.6); // a hold release while enumerating
    EXPECT_TRUE(Peer::activateAsSoonAsReady(*controller));
    settle();

    EXPECT_TRUE(state().isVisible()) << "the release is not acted on";
    EXPECT_TRUE(state().entries().empty());
    EXPECT_EQ(state().selectedIndex(), std::nullopt);
    EXPECT_TRUE(panel()->hasShadow());
    EXPECT_TRUE(sim->screenCapture.captures().empty());
}

// An empty overlay says in the log why the desktop lists nothing, read at the press:
// the window manager may have ended since the permissions were last read.
TEST_F(SwitcherControllerPresentation, AnEmptyOverlayWithoutAWindowManagerSaysWhyInTheLog)
{
    sim->permissions.grantAll();
    permissions.refresh();
    startController();
    ASSERT_EQ(permissions.status(Authorization::accessibility), AuthorizationStatus::granted);
    const QString line = QStringLiteral("showing \"No switchable windows are open\": No window manager is running");

    // The first press is the control case: the list is just as empty, but with everything granted
    // no reason is logged.
    press();
    EXPECT_FALSE(logs.contains(QStringLiteral("showing \"No switchable windows are open\""))) << "nothing is missing";
    Peer::dismiss(*controller, std::nullopt, 0);
    settle();

    // The probe changes but permissions.refresh is not called again, so the status read earlier is
    // out of date. The reason can reach the log only if it is read at the press.
    sim->permissions.setAccessibilityTrusted(false);
    sim->permissions.setAdvice(PermissionsProbe::Capability::accessibility,
                               {{QStringLiteral("No window manager is running")}, {}});
    sim->clock().advance(1);
    press();
    EXPECT_TRUE(state().entries().empty());
    EXPECT_THAT(logs.messages(QStringLiteral("overlay")), Contains(line));
}

TEST_F(SwitcherControllerPresentation, SharingFollowsTheSettingAndAnUnsupportedDesktopIsLoggedOnce)
{
    openWindows(1);
    sim->defaults.set(SettingsStore::Keys::includeOverlayInScreenshots, false);
    startController();
    press();
    EXPECT_EQ(panel()->sharingType(), PanelSharingType::none);
    Peer::dismiss(*controller, std::nullopt, 0);
    sim->scheduler.advance(0.2);

    sim->defaults.set(SettingsStore::Keys::includeOverlayInScreenshots, true);
    panel()->setSharingSupported(false);
    // Two presentations meet the same refusal, yet the count below expects one line for both.
    for (int i = 0; i < 2; ++i) {
        press();
        EXPECT_TRUE(state().isVisible()) << "the presentation goes on";
        Peer::dismiss(*controller, std::nullopt, 0);
        sim->scheduler.advance(0.2);
    }
    EXPECT_EQ(count(logs.messages(QStringLiteral("overlay")),
                    QStringLiteral("this desktop cannot keep the overlay out of screen captures")),
              1);
}

TEST_F(SwitcherControllerPresentation, WithoutAPanelThePresentationEndsQuietly)
{
    openWindows(1);
    // makeController without startController leaves the controller with no panel to show.
    makeController();
    controller->handlePress(TriggerSource::mouse);
    settle();
    // The attempt has to be closed even though nothing appeared; otherwise the next press would
    // find a presentation still in flight.
    EXPECT_FALSE(controller->isPresenting());
    EXPECT_FALSE(state().isVisible());
}

} // namespace
} // namespace ambrellis::test
