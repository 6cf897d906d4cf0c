/*
 * Feeds presses, releases, captured buttons and event tap reports to a controller on a simulated
 * platform, then judges it by the overlay state, the presentation attempt counter, the recorded
 * workspace calls and the log. The decision tables run their rows against one controller, so a row
 * sets the overlay up, acts, checks and then calls reset(), which also carries the clock past the
 * mouse suppression. Time is simulated, so the limits of 0.25 s for a tap and a little over 0.1 s
 * for suppression are tested from both sides.
 */
#include "overlay/OverlayState.h"
#include "support/SwitcherControllerFixture.h"
#include "support/SwitcherControllerPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ambrellis::test {
namespace {

using ::testing::ElementsAre;
using Peer = SwitcherControllerPeer;
using Warning = PermissionsManager::Warning;

class SwitcherControllerTrigger : public SwitcherControllerFixture {
protected:
    void SetUp() override
    {
        // Commits here raise at once; the switch animation's delayed raise is tested
        // with the animation.
        sim->accessibilityDisplay.setOptions({.reduceMotion = true});
        // The application and its windows exist before the controller starts, so a press has cards
        // to show and a commit has a window to activate.
        const ProcessID editor = sim->platform().app(QStringLiteral("Editor"));
        sim->platform().windows(editor, 3);
        startController();
    }
    OverlayState& state() const { return controller->state(); }
    std::shared_ptr<SimulatedOverlayPanel> panel() const { return sim->overlayPanels.lastPanel(); }
    // Shown in hold mode and revealed, as after a press.
    void show()
    {
        // A failed ASSERT below returns from this helper and not from the calling test, which then
        // runs on with an overlay that is not shown.
        controller->handlePress(TriggerSource::mouse);
        settle();
        ASSERT_TRUE(state().isVisible());
        ASSERT_TRUE(state().isRevealed());
    }
    // Hidden again, past the trigger suppression, logs cleared.
    void reset()
    {
        // Dismissing a visible overlay starts the suppression, so the advance comes after it. 0.2
        // s is enough: a mouse press is still ignored 0.1 s after a dismissal but honoured after
        // 0.13 s. The logs are cleared last, so that messages of this dismissal cannot satisfy the
        // next row.
        Peer::dismiss(*controller, std::nullopt, 0);
        settle();
        sim->scheduler.advance(0.2);
        logs.clear();
        sim->workspace().clearCalls();
    }
    // Counts since the last clearCalls(). This is what separates a commit, with one activation,
    // from a plain close, with none, as both leave the overlay hidden.
    std::size_t activations() const
    {
        std::size_t n = 0;
        for (const auto& call : sim->workspace().calls())
            n += call.kind == SimulatedWorkspace::Call::Kind::activate ? 1 : 0;
        return n;
    }
};

// What a press does, by the overlay's condition and the press's source.
TEST_F(SwitcherControllerTrigger, PressDecisions)
{
    // The last three are contradictory states: the overlay still counts as visible, but it is not
    // revealed, its panel is off screen, or its panel is too flat to see.
    enum class Overlay { hidden, hiddenJustDismissed, shown, shownUnrevealed, shownPanelGone, shownDegenerate };
    enum class Effect { presents, ignoredSuppressed, closes, commits, ignoredVisible, repairs };
    struct Case {
        const char* name;
        Overlay overlay;
        TriggerSource source;
        // Read only while setting up a shown overlay. The hidden rows never look at it, and a
        // newly begun presentation is expected in hold mode whatever stands here.
        PresentationMode mode;
        Effect effect;
    };
    const auto mouse = TriggerSource::mouse;
    const auto keyboard = TriggerSource::keyboard;
    const auto hold = PresentationMode::hold;
    const auto toggle = PresentationMode::toggle;
    // The source matters twice. Suppression stops the mouse but not the keyboard, and on a shown
    // overlay the keyboard closes in both modes while the mouse commits in toggle mode and does
    // nothing in hold mode. A broken overlay is repaired before any of this counts: the 1 point
    // panel row would otherwise commit, being a mouse press in toggle mode.
    const Case cases[] = {
        {"hidden mouse", Overlay::hidden, mouse, hold, Effect::presents},
        {"hidden keyboard", Overlay::hidden, keyboard, hold, Effect::presents},
        {"suppressed mouse", Overlay::hiddenJustDismissed, mouse, hold, Effect::ignoredSuppressed},
        {"suppressed keyboard", Overlay::hiddenJustDismissed, keyboard, hold, Effect::presents},
        {"shown keyboard hold", Overlay::shown, keyboard, hold, Effect::closes},
        {"shown keyboard toggle", Overlay::shown, keyboard, toggle, Effect::closes},
        {"shown mouse toggle", Overlay::shown, mouse, toggle, Effect::commits},
        {"shown mouse hold", Overlay::shown, mouse, hold, Effect::ignoredVisible},
        {"unrevealed", Overlay::shownUnrevealed, mouse, hold, Effect::repairs},
        {"panel ordered out", Overlay::shownPanelGone, keyboard, hold, Effect::repairs},
        {"panel 1 point high", Overlay::shownDegenerate, mouse, toggle, Effect::repairs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        switch (c.overlay) {
        case Overlay::hidden: break;
        case Overlay::hiddenJustDismissed:
            show();
            Peer::dismiss(*controller, std::nullopt, 0);
            // 0.05 s lies well inside the suppression. Only the clock moves here, and nothing
            // settles, so the press comes right on the heels of the dismissal.
            sim->clock().advance(0.05);
            break;
        default:
            show();
            if (c.mode == PresentationMode::toggle)
                controller->triggerButtonReleased(0.1); // a tap in automatic mode
            // Confirms the setup before the overlay is damaged below. The 0.1 s release must have
            // turned hold into toggle, or the toggle rows would test the wrong branch.
            ASSERT_EQ(controller->presentationMode(), c.mode);
            if (c.overlay == Overlay::shownUnrevealed)
                state().setIsRevealed(false);
            if (c.overlay == Overlay::shownPanelGone)
                panel()->orderOut();
            if (c.overlay == Overlay::shownDegenerate)
                panel()->setFrame(Rect(0, 0, 400, 1));
            break;
        }
        // show() has already logged, and it has used up a presentation attempt. Clearing and
        // reading the counter after the setup ties the checks to the press under test.
        logs.clear();
        sim->workspace().clearCalls();
        const quint64 attempt = controller->presentationAttempt();

        controller->handlePress(c.source);

        // Exactly one more attempt, so a press that started two presentations would fail as well.
        const bool began = controller->presentationAttempt() == attempt + 1;
        switch (c.effect) {
        case Effect::presents:
            EXPECT_TRUE(began);
            EXPECT_EQ(controller->presentationMode(), PresentationMode::hold);
            break;
        case Effect::ignoredSuppressed:
            EXPECT_FALSE(began);
            EXPECT_TRUE(logs.contains(QStringLiteral("ignoring trigger press immediately after a dismissal")));
            break;
        // No activation may be recorded: the user backs out and stays in the window they were in.
        case Effect::closes:
            EXPECT_FALSE(began);
            EXPECT_FALSE(state().isVisible());
            EXPECT_EQ(activations(), 0u);
            EXPECT_TRUE(logs.contains(QStringLiteral("shortcut pressed again; closing the overlay without switching")));
            break;
        case Effect::commits:
            EXPECT_FALSE(state().isVisible());
            EXPECT_EQ(activations(), 1u);
            break;
        case Effect::ignoredVisible:
            EXPECT_TRUE(state().isVisible());
            // The complete list of info messages in this category is compared, so an extra line
            // from the same press fails the row too.
            EXPECT_THAT(logs.messages(QStringLiteral("trigger"), LogLevel::info),
                        ElementsAre(QStringLiteral("trigger press ignored: overlay visible=true, onScreen=true, "
                                                   "mode=hold, presenting=false, menuTracking=false")));
            break;
        // A repair dismisses the leftover overlay and presents again within the same press. The
        // new presentation starts in hold mode even in the row whose overlay was in toggle mode
        // before.
        case Effect::repairs:
            EXPECT_TRUE(began);
            EXPECT_TRUE(logs.contains(QStringLiteral("overlay flag was leftover; repairing and opening")));
            EXPECT_FALSE(controller->suppressTriggerUntil()) << "the repair's own dismissal does not suppress";
            EXPECT_EQ(controller->presentationMode(), PresentationMode::hold);
            break;
        }
        // A presentation begun by the press finishes first, so that reset() dismisses an overlay
        // that is really shown and the next row starts from a hidden one.
        settle();
        reset();
    }
}

TEST_F(SwitcherControllerTrigger, SuppressionLastsAFewHundredthsAfterAVisibleDismissalOnly)
{
    show();
    Peer::dismiss(*controller, std::nullopt, 0);
    settle();
    // The two presses fall 0.1 s and 0.13 s after the dismissal, so the limit lies between them.
    // The ignored press must not start the period again, or the one 0.03 s later would be refused
    // too.
    sim->clock().advance(0.1);
    const quint64 attempt = controller->presentationAttempt();
    controller->handlePress(TriggerSource::mouse);
    EXPECT_EQ(controller->presentationAttempt(), attempt) << "0.1 s after: ignored";
    sim->clock().advance(0.03);
    controller->handlePress(TriggerSource::mouse);
    EXPECT_EQ(controller->presentationAttempt(), attempt + 1) << "0.13 s after: honoured";
    EXPECT_FALSE(controller->suppressTriggerUntil()) << "the passed deadline is cleared";
    settle();

    // A dismissal of a hidden overlay starts no suppression.
    reset();
    // The deadline set by reset() may still be stored, so the value is compared with itself and
    // not with empty. Moving the clock by 1 s ensures that a newly set deadline would differ from
    // the old one.
    const auto before = controller->suppressTriggerUntil();
    sim->clock().advance(1);
    Peer::dismiss(*controller, std::nullopt, 0);
    EXPECT_EQ(controller->suppressTriggerUntil(), before);
}

TEST_F(SwitcherControllerTrigger, APressWhileAMenuTracksCancelsItFirst)
{
    show();
    controller->triggerButtonReleased(0.1); // toggle
    const auto menu = sim->menus.makeMenu({PopUpMenuItem{}});
    Peer::setOpenContextMenu(*controller, menu);
    // Starts as true so that the test fails if the tracking handler never runs.
    bool trackingAfterPress = true;
    // The handler presses the trigger while the menu is still tracking, so the press is nested
    // inside popUp(). The controller has to end the tracking before that press returns.
    sim->menus.setTrackingHandler([&](SimulatedPopUpMenu& m) {
        controller->handlePress(TriggerSource::mouse);
        trackingAfterPress = m.isTracking();
    });
    menu->popUp({10, 10});
    EXPECT_FALSE(trackingAfterPress);
    EXPECT_FALSE(state().isVisible()) << "then the toggle press commits";
}

// What a release does, by the activation mode, the held time and whether the cards
// are shown yet.
TEST_F(SwitcherControllerTrigger, ReleaseDecisions)
{
    enum class Effect { commits, commitsWhenShown, keepsOpen };
    struct Case {
        ActivationMode mode;
        double held;
        bool shown;
        Effect effect;
    };
    // In automatic mode a release after 0.25 s or more commits, and 0.249 s is still a tap. The
    // other two modes ignore the time: hold commits after 0.01 s and toggle stays open after 2 s.
    const Case cases[] = {
        {ActivationMode::hold, 0.01, true, Effect::commits},
        {ActivationMode::hold, 0.01, false, Effect::commitsWhenShown},
        {ActivationMode::automatic, 0.25, true, Effect::commits},
        {ActivationMode::automatic, 0.25, false, Effect::commitsWhenShown},
        {ActivationMode::automatic, 0.249, true, Effect::keepsOpen},
        {ActivationMode::automatic, 0.249, false, Effect::keepsOpen},
        {ActivationMode::toggle, 2.0, true, Effect::keepsOpen},
        {ActivationMode::toggle, 2.0, false, Effect::keepsOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 s shown=%3").arg(rawValue(c.mode)).arg(c.held).arg(c.shown).toStdString());
        settings.setActivationMode(c.mode);
        controller->handlePress(TriggerSource::mouse);
        // Without settling, the release arrives while the presentation is still being prepared and
        // there is no card to commit yet.
        if (c.shown)
            settle();
        controller->triggerButtonReleased(c.held);
        switch (c.effect) {
        case Effect::commits:
            EXPECT_FALSE(state().isVisible());
            EXPECT_EQ(activations(), 1u);
            break;
        case Effect::commitsWhenShown:
            // An early release is remembered as a flag and carried out during settle(), once there
            // is a selection to act on.
            EXPECT_TRUE(Peer::activateAsSoonAsReady(*controller));
            settle();
            EXPECT_FALSE(state().isVisible()) << "committed the moment the cards exist";
            EXPECT_EQ(activations(), 1u);
            EXPECT_FALSE(controller->isPresenting());
            break;
        case Effect::keepsOpen:
            // The mode changes on the release itself, before settle(), so a tap that comes ahead
            // of the cards is not lost.
            EXPECT_EQ(controller->presentationMode(), PresentationMode::toggle);
            EXPECT_TRUE(state().isPersistent());
            EXPECT_TRUE(logs.contains(
                QStringLiteral("tap detected (%1 s); keeping the strip open").arg(QString::number(c.held, 'f', 3))));
            settle();
            EXPECT_TRUE(state().isVisible()) << "shown in toggle mode";
            EXPECT_EQ(controller->presentationMode(), PresentationMode::toggle);
            // 0.6 s would count as a hold in automatic mode and commit, but the overlay has
            // already been switched to toggle.
            controller->triggerButtonReleased(0.6);
            EXPECT_TRUE(state().isVisible()) << "a toggle overlay ignores releases";
            break;
        }
        reset();
    }

    // Nothing shown or coming: ignored.
    settings.setActivationMode(ActivationMode::automatic);
    // 0.1 s would be a tap if a presentation existed. With none, the mode must stay hold, or the
    // next press would inherit a toggle nobody asked for.
    controller->triggerButtonReleased(0.1);
    EXPECT_EQ(controller->presentationMode(), PresentationMode::hold);
    EXPECT_FALSE(state().isPersistent());
}

TEST_F(SwitcherControllerTrigger, CapturedButtonsFrom2To31AreStoredAndAnswered)
{
    struct Case {
        int number;
        std::optional<TriggerButton> answer;
    };
    // Both edges of the range, from either side. The rows build on each other: 1 is refused and
    // leaves 5, then 2 and 31 are stored, and 32 is refused and leaves 31.
    const Case cases[] = {{1, std::nullopt}, {2, TriggerButton{2}}, {31, TriggerButton{31}}, {32, std::nullopt}};
    settings.setTriggerButton(TriggerButton{5});
    // Brings the monitor in line with the settings first, since the opening row is refused and
    // expects to find button 5 in both places.
    controller->applySettingsChange();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const TriggerButton before = settings.triggerButton();
        std::vector<std::optional<TriggerButton>> answers;
        // The answers are collected in a list so that a second call would show. A refused button
        // is answered with an empty value, which tells the waiting side that the capture is over.
        controller->beginButtonCapture([&](std::optional<TriggerButton> b) { answers.push_back(b); });
        controller->buttonCaptured(c.number);
        EXPECT_THAT(answers, ElementsAre(c.answer));
        EXPECT_FALSE(controller->onButtonCaptured()) << "a capture answers once";
        const TriggerButton expected = c.answer.value_or(before);
        EXPECT_EQ(settings.triggerButton(), expected);
        EXPECT_EQ(triggerMonitor.triggerButton(), expected);
        EXPECT_TRUE(logs.contains(c.answer ? QStringLiteral("captured trigger button %1").arg(c.number)
                                           : QStringLiteral("ignoring captured button %1; only buttons 2 and above "
                                                            "can be used")
                                                 .arg(c.number)));
    }
    // Without a waiting completion the button is still stored.
    controller->buttonCaptured(9);
    EXPECT_EQ(settings.triggerButton(), TriggerButton{9});
}

TEST_F(SwitcherControllerTrigger, TheInstabilityWarningIsSetAndCleared)
{
    controller->eventTapBecameUnstable(true);
    EXPECT_EQ(permissions.warnings().count(Warning::eventTapUnstable), 1u);
    controller->eventTapBecameUnstable(false);
    EXPECT_EQ(permissions.warnings().count(Warning::eventTapUnstable), 0u);
}

} // namespace
} // namespace ambrellis::test
