/*
 * Drives the controller's commit and dismissal steps against a simulated desktop and checks what
 * reaches the workspace, the recency tracker, the log and the overlay state. A test usually opens
 * the overlay with show(), shapes the state by hand, runs a step through Peer and reads back the
 * recorded calls. Delayed work runs when the test advances or drains the scheduler, so a check
 * placed before that sees the moment in between. The trigger is suppressed for a short while after
 * a dismissal, so a test that opens the overlay again moves time on first.
 */
#include "overlay/OverlayState.h"
#include "support/SwitcherControllerFixture.h"
#include "support/SwitcherControllerPeer.h"
#include "windows/ApplicationCatalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ambrellis::test {
namespace {

using ::testing::ElementsAre;
using Peer = SwitcherControllerPeer;
using Intent = SwitcherController::ConfirmationIntent;
using CallKind = SimulatedWorkspace::Call::Kind;

// Starts with three windows of one application and a running controller, but no overlay: a test
// calls show() itself, after any setup that has to come before the presentation.
class SwitcherControllerCommit : public SwitcherControllerFixture {
protected:
    void SetUp() override
    {
        editor = sim->platform().app(QStringLiteral("Editor"));
        // Commits here raise at once; the switch animation's delayed raise is tested
        // with the animation.
        sim->accessibilityDisplay.setOptions({.reduceMotion = true});
        // The windows exist before the controller starts, so the first presentation already finds
        // them.
        windows = sim->platform().windows(editor, 3);
        startController();
    }
    // Fetched anew from the controller at each call, so it stays right after a test replaces the
    // controller. A reference kept across such a replacement would dangle.
    OverlayState& state() const { return controller->state(); }
    // Opens the overlay by a mouse trigger press and waits for the presentation. A failed
    // assertion here ends only this helper; the calling test runs on.
    void show()
    {
        controller->handlePress(TriggerSource::mouse);
        settle();
        ASSERT_TRUE(state().isVisible());
        // Forgets what opening caused, so exact matches such as ElementsAre, and checks for absent
        // log lines, see only what follows.
        sim->workspace().clearCalls();
        logs.clear();
    }
    std::vector<QString> calls(CallKind kind) const
    {
        std::vector<QString> out;
        for (const auto& call : sim->workspace().calls()) {
            if (call.kind == kind)
                out.push_back(kind == CallKind::activate ? QString::number(call.pid) : call.target);
        }
        return out;
    }
    // Tabs still loading, applications indexed: a query without matches is resolving.
    void typeWithoutMatches(const QString& query)
    {
        state().appendToSearch(query);
        ASSERT_TRUE(state().isResolvingSearch());
    }

    ProcessID editor = 0;
    std::vector<WindowID> windows;
};

TEST_F(SwitcherControllerCommit, ASelectedWindowIsActivatedAndItsRecencyRecordedAtOnce)
{
    show();
    // Copied before the commit, so the ID checked below is that of the card selected then,
    // whatever closing does to the state.
    const WindowEntry selected = *state().selectedEntry();
    Peer::commit(*controller, Intent::selection);
    EXPECT_FALSE(state().isVisible());
    EXPECT_THAT(calls(CallKind::activate), ElementsAre(QString::number(editor)));
    EXPECT_TRUE(mruTracker.timestamp(selected.windowID));
    EXPECT_TRUE(logs.contains(QStringLiteral("overlay dismissed")));
    // The line for closing without a switch also contains "overlay dismissed", so the check above
    // passes for both endings; this one tells them apart.
    EXPECT_FALSE(logs.contains(QStringLiteral("without switching")));
    EXPECT_TRUE(state().thumbnails().isEmpty());
}

TEST_F(SwitcherControllerCommit, TheRaiseFollowsTheAnimationDelayAndSurvivesANewPresentation)
{
    show();
    const WindowEntry card = *state().selectedEntry();
    // 0.42 * 0.72 is 0.3024 s. The delay is passed in directly because reduced motion, set in
    // SetUp, would make an ordinary commit raise at once.
    Peer::dismiss(*controller, card, 0.42 * 0.72);
    EXPECT_TRUE(mruTracker.timestamp(card.windowID)) << "recency first";
    EXPECT_TRUE(calls(CallKind::activate).empty());

    sim->scheduler.advance(0.2);
    // Starts a second presentation 0.2 s in, while the first card's raise is still waiting.
    // Opening again must not cancel that raise.
    controller->handlePress(TriggerSource::mouse); // past the suppression
    EXPECT_TRUE(controller->isPresenting());
    sim->scheduler.advance(0.1);
    EXPECT_TRUE(calls(CallKind::activate).empty()) << "0.3 s: not yet";
    // 0.2 + 0.1 + 0.0025 makes 0.3025 s, just past the 0.3024 s delay.
    sim->scheduler.advance(0.0025);
    EXPECT_THAT(calls(CallKind::activate), ElementsAre(QString::number(editor)));
}

TEST_F(SwitcherControllerCommit, CommitTargets)
{
    // Nothing selected, no Return fallback: closes without switching.
    show();
    state().setSelection(std::nullopt);
    Peer::commit(*controller, Intent::selection);
    EXPECT_FALSE(state().isVisible());
    EXPECT_TRUE(logs.contains(QStringLiteral("overlay dismissed without switching")));
    EXPECT_TRUE(sim->workspace().calls().empty());
    // Lets the trigger suppression run out; otherwise the press in the next show() would not open
    // the overlay.
    sim->scheduler.advance(0.2);

    // Return with nothing matched opens the query's first destination.
    show();
    // An empty list counts as loaded tabs, so the search is settled. With tabs still loading,
    // Return would be queued instead of acting now.
    state().setTabs({});
    state().appendToSearch(QStringLiteral("example.com"));
    state().setSelection(std::nullopt);
    ASSERT_TRUE(state().hasNoSearchMatches());
    Peer::commit(*controller, Intent::returnKey);
    EXPECT_FALSE(state().isVisible());
    EXPECT_THAT(calls(CallKind::openURL), ElementsAre(QStringLiteral("https://example.com")));
    EXPECT_TRUE(logs.contains(QStringLiteral("opening the query as an address")));
    sim->scheduler.advance(0.2);

    // A selected web card opens its destination.
    show();
    state().setTabs({});
    state().appendToSearch(QStringLiteral("weather tomorrow"));
    // Guards the case: without a selected web card the commit would take another branch and the
    // checks below would prove nothing about this one.
    ASSERT_TRUE(state().selectedEntry() && state().selectedEntry()->webSearch);
    Peer::commit(*controller, Intent::selection);
    EXPECT_FALSE(state().isVisible());
    ASSERT_EQ(calls(CallKind::openURL).size(), 1u);
    // Compares only the start of the address, leaving the encoding of the query's space open.
    EXPECT_TRUE(calls(CallKind::openURL).front().startsWith(QStringLiteral("https://www.google.com/search")));
    EXPECT_TRUE(logs.contains(QStringLiteral("searching the web for the query")));
}

TEST_F(SwitcherControllerCommit, AnAddressNothingOpensIsLoggedWithItsReasonAndBeeps)
{
    // The workspace still records the request but reports failure, which is why the openURL call
    // is expected below all the same.
    sim->workspace().setOpensURLs(false);
    show();
    state().setTabs({});
    state().appendToSearch(QStringLiteral("example.com"));
    state().setSelection(std::nullopt);
    Peer::commit(*controller, Intent::returnKey);
    EXPECT_FALSE(state().isVisible());
    EXPECT_THAT(calls(CallKind::openURL), ElementsAre(QStringLiteral("https://example.com")));
    EXPECT_TRUE(logs.contains(QStringLiteral("could not open example.com: no handler takes the address")));
    EXPECT_EQ(sim->sound.beepCount(), 0) << "the beep is the main thread's";
    std::vector<std::pair<QString, QString>> told;
    // Set after the commit, yet in time: the report is queued on the scheduler and reaches the
    // callback only in runDue().
    controller->onOpenFailed = [&](const QString& address, const QString& reason) {
        told.emplace_back(address, reason);
    };
    sim->scheduler.runDue();
    EXPECT_EQ(sim->sound.beepCount(), 1);
    // The overlay has closed: the user is told what did not open, and why.
    EXPECT_EQ(told, (std::vector<std::pair<QString, QString>>{
                        {QStringLiteral("example.com"), QStringLiteral("no handler takes the address")}}));
}

// Return pressed while sources are still loading must not act on half a result. It is kept with
// its query, and resolvePending() either leaves it waiting or commits it.
TEST_F(SwitcherControllerCommit, AConfirmationWaitsForTheSourcesAndRunsOnceTheySettle)
{
    show();
    typeWithoutMatches(QStringLiteral("example.com"));
    Peer::commit(*controller, Intent::returnKey);
    EXPECT_TRUE(state().isVisible());
    ASSERT_TRUE(controller->pendingSearchConfirmation());
    EXPECT_EQ(controller->pendingSearchConfirmation()->query, QStringLiteral("example.com"));
    EXPECT_TRUE(logs.contains(QStringLiteral("queued confirmation until local search sources settle")));

    // Nothing has loaded since the commit, so this attempt has to leave the confirmation in place.
    Peer::resolvePending(*controller);
    EXPECT_TRUE(controller->pendingSearchConfirmation()) << "still resolving";

    // The tabs arrive, though there are none. That ends the resolving, and the next attempt runs
    // the kept Return as if pressed now.
    state().setTabs({});
    Peer::resolvePending(*controller);
    EXPECT_FALSE(controller->pendingSearchConfirmation());
    EXPECT_FALSE(state().isVisible());
    EXPECT_THAT(calls(CallKind::openURL), ElementsAre(QStringLiteral("https://example.com")));
}

TEST_F(SwitcherControllerCommit, ANewQueryOrPresentationDropsAQueuedConfirmation)
{
    show();
    typeWithoutMatches(QStringLiteral("exam"));
    Peer::commit(*controller, Intent::returnKey);
    // The query is now "examp" while the confirmation was queued for "exam". The mismatch drops
    // it, and the overlay stays open because nothing was committed.
    state().appendToSearch(QStringLiteral("p"));
    Peer::resolvePending(*controller);
    EXPECT_FALSE(controller->pendingSearchConfirmation());
    EXPECT_TRUE(state().isVisible());

    Peer::dismiss(*controller, std::nullopt, 0);
    sim->scheduler.advance(0.2);
    // Planted by hand with the current presentation's ID, so that the press below, which begins
    // another presentation, is what removes it.
    Peer::setPendingConfirmation(*controller, {state().presentationID(), QString(), Intent::returnKey});
    controller->handlePress(TriggerSource::mouse);
    EXPECT_FALSE(controller->pendingSearchConfirmation());
}

TEST_F(SwitcherControllerCommit, AWindowWhoseApplicationQuitLeavesFocusAndForgetsTheStamp)
{
    show();
    const WindowEntry card = *state().selectedEntry();
    // The application ends while its card is still selected, so the commit finds out only when it
    // comes to activate.
    sim->desktop().terminate(editor);
    Peer::commit(*controller, Intent::selection);
    EXPECT_TRUE(logs.contains(QStringLiteral("target application quit before activation; leaving focus alone")));
    // A commit stamps recency at once, so this path must end with no stamp left for a window that
    // can no longer be raised.
    EXPECT_FALSE(mruTracker.timestamp(card.windowID));
    EXPECT_TRUE(calls(CallKind::activate).empty());
}

TEST_F(SwitcherControllerCommit, AWindowClosedMeanwhileActivatesItsApplicationOnly)
{
    show();
    // Only the window goes; its application keeps running. The commit therefore still activates
    // the process, and the log tells this from a full window switch.
    sim->desktop().closeWindow(state().selectedEntry()->windowID);
    Peer::commit(*controller, Intent::selection);
    EXPECT_TRUE(logs.contains(QStringLiteral("activated app only for Editor")));
    EXPECT_THAT(calls(CallKind::activate), ElementsAre(QString::number(editor)));
}

TEST_F(SwitcherControllerCommit, AnApplicationNoLongerAtItsPathLeavesSearchWithABeep)
{
    sim->installedApplications.add(QStringLiteral("Gone"));
    sim->installedApplications.add(QStringLiteral("Kept"));
    // SetUp started a controller before these applications were added. A fresh one indexes both;
    // the old one is destroyed first, so two never run side by side.
    controller.reset();
    startController();
    ASSERT_EQ(state().applicationEntries().size(), 2u);
    const WindowEntry gone = state().applicationEntries().front();

    // With a delay of 0 the launch is tried within this call, so its failure can be checked
    // without running the scheduler.
    Peer::dismiss(*controller, gone, 0);
    EXPECT_EQ(sim->sound.beepCount(), 1);
    ASSERT_EQ(state().applicationEntries().size(), 1u);
    EXPECT_EQ(state().applicationEntries().front().applicationName, QStringLiteral("Kept"));
    // The entry has to leave the catalog as well as the state's list, and only the failed one:
    // "Kept" stays in both.
    EXPECT_EQ(controller->applicationCatalog().applications().size(), 1u);
    EXPECT_TRUE(logs.contains(QStringLiteral("installed application is no longer available at its indexed path")));
}

TEST_F(SwitcherControllerCommit, DismissalResetsThePresentationButNotItsAttempt)
{
    show();
    // A release after 0.1 s counts as a tap and makes the overlay persistent, which gives the
    // later checks for hold mode and non-persistence something to reset.
    controller->triggerButtonReleased(0.1); // toggle
    const quint64 attempt = controller->presentationAttempt();
    const quint64 tabRequest = Peer::browserTabRequestID(*controller);
    Peer::dismiss(*controller, std::nullopt, 0);
    EXPECT_FALSE(sim->overlayPanels.lastPanel()->isVisible());
    EXPECT_FALSE(triggerMonitor.isOverlayInteractionEnabled());
    EXPECT_FALSE(Peer::hasHoverTimer(*controller));
    EXPECT_FALSE(Peer::hasClickMonitors(*controller));
    // Counts cannot be negative, so a sum of 0 means neither a local nor a global monitor is still
    // installed.
    EXPECT_EQ(sim->clickMonitors.localCount() + sim->clickMonitors.globalCount(), 0);
    EXPECT_EQ(controller->presentationMode(), PresentationMode::hold);
    EXPECT_FALSE(state().isPersistent());
    EXPECT_EQ(controller->presentationAttempt(), attempt);
    // Dismissal moves on to the next request ID, so an answer to the earlier tab request no longer
    // matches. The attempt number above, by contrast, stays.
    EXPECT_EQ(Peer::browserTabRequestID(*controller), tabRequest + 1);
    EXPECT_TRUE(controller->suppressTriggerUntil());

    // Hidden already: no suppression change, no dismissal line.
    logs.clear();
    const auto suppression = controller->suppressTriggerUntil();
    Peer::dismiss(*controller, std::nullopt, 0);
    EXPECT_EQ(controller->suppressTriggerUntil(), suppression);
    EXPECT_FALSE(logs.contains(QStringLiteral("overlay dismissed")));
}

TEST_F(SwitcherControllerCommit, ASpaceChangeSoonAfterPresentingReopensOnceThenOnlyDismisses)
{
    show();
    // 0.4 s after presenting is still soon enough for the Space change to reopen the overlay.
    sim->clock().advance(0.4);
    sim->desktop().switchToSpace(sim->desktop().addSpace());
    EXPECT_TRUE(logs.contains(QStringLiteral("ms after presenting; reopening for this desktop")));
    EXPECT_TRUE(controller->isPresenting());
    // Reopening is a new presentation: isPresenting() holds at once, visibility only after it
    // settles.
    settle();
    EXPECT_TRUE(state().isVisible());

    // 0.3 s is even sooner than the 0.4 s above, yet this change only dismisses. What differs is
    // that the overlay has already reopened once, so Space changes in a row cannot keep it
    // reopening.
    sim->clock().advance(0.3);
    sim->desktop().switchToSpace(sim->desktop().addSpace());
    settle();
    EXPECT_TRUE(logs.contains(QStringLiteral("active Space changed; dismissing so the next trigger opens here")));
    EXPECT_FALSE(state().isVisible());
    EXPECT_FALSE(controller->isPresenting());
}

TEST_F(SwitcherControllerCommit, ADisplayChangeDismissesAShownOverlay)
{
    show();
    sim->screens.addDisplay({.id = 2, .bounds = Rect(1440, 0, 1920, 1080)});
    EXPECT_FALSE(state().isVisible());
    EXPECT_TRUE(logs.contains(QStringLiteral("display configuration changed; dismissing")));
    // Closing for a display change is not a commit: no window is raised and no address opened.
    EXPECT_TRUE(sim->workspace().calls().empty());
}

// The trigger button held through a dismissal that reopens the overlay: its release
// still reaches the new overlay and commits.
TEST_F(SwitcherControllerCommit, AHeldTriggerSurvivesTheReopeningPaths)
{
    // Asked of the monitor, so the posted events carry whichever button is the trigger.
    const int button = triggerMonitor.triggerButton().number;
    // Sends real button events through the input tap rather than calling handlePress(), because
    // the monitor's own record of the held button is part of what is tested.
    auto post = [&](bool down) {
        sim->inputTaps.post(
            InputEvent::mouseButton(down ? InputEventType::otherMouseDown : InputEventType::otherMouseUp, button));
        sim->scheduler.runDue(); // the report
        settle();                // the presentation it may start
    };
    enum class Path { spaceChange, repair };
    for (Path path : {Path::spaceChange, Path::repair}) {
        SCOPED_TRACE(int(path));
        if (path == Path::spaceChange) {
            post(true);
            ASSERT_TRUE(state().isVisible());
            // Within the reopening time, so the Space change takes the path that opens the overlay
            // again while the button is still down.
            sim->clock().advance(0.4);
            sim->desktop().switchToSpace(sim->desktop().addSpace());
        } else {
            show();
            sim->overlayPanels.lastPanel()->orderOut(); // the model says shown, nothing is
            post(true);
            ASSERT_TRUE(logs.contains(QStringLiteral("overlay flag was leftover; repairing and opening")));
        }
        settle();
        ASSERT_TRUE(state().isVisible());
        sim->workspace().clearCalls();
        // Half a second makes this a hold, whose release commits. A quick release, such as the 0.1
        // s one in the dismissal test, would switch to toggle mode instead.
        sim->clock().advance(0.5);
        post(false);
        EXPECT_FALSE(state().isVisible()) << "the release committed";
        EXPECT_EQ(calls(CallKind::activate).size(), 1u);
        sim->scheduler.advance(2); // past the suppression and the Space-reopen window
        sim->clock().advance(2);
    }
}

TEST_F(SwitcherControllerCommit, AfterASearchChangeHoverHoldsAtThePointer)
{
    show();
    // New results move cards under a pointer that has not moved. Its resting place becomes the
    // hold point, and no card counts as hovered.
    sim->inputTaps.setPointerLocation({321, 123});
    Peer::afterSearchChanged(*controller);
    EXPECT_EQ(Peer::hoverHoldPoint(*controller), Point(321, 123));
    EXPECT_EQ(controller->hoveredIndex(), std::nullopt);
}

TEST_F(SwitcherControllerCommit, TheLookedAtDisplayIsThatOfThePointersScreen)
{
    // Added before show(), because a display change dismisses an overlay already shown.
    sim->screens.addDisplay({.id = 2, .bounds = Rect(1440, 0, 1920, 1080)});
    show();
    // x = 2000 lies in the second display's 1440 to 3360; x = 100 below lies in the first one's 0
    // to 1440.
    sim->inputTaps.setPointerLocation({2000, 500});
    const auto display = Peer::lookingAtDisplay(*controller);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->bounds, Rect(1440, 0, 1920, 1080));
    sim->inputTaps.setPointerLocation({100, 100});
    EXPECT_EQ(Peer::lookingAtDisplay(*controller)->bounds, Rect(0, 0, 1440, 900));
}

} // namespace
} // namespace ambrellis::test
