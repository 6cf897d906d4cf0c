/*
 * Exercises TriggerMonitor over simulated event taps, HID devices, clock and scheduler. Input
 * arrives by two paths, the taps and the HID stream, and comes out as strings recorded by a
 * delegate. reports() runs the scheduled work and returns them, while delegate->take() shows what
 * was reported without it. The helpers that post tap events return whether the event passed on to
 * the applications, so false means that the monitor kept it. The overlay, menu and capture
 * fixtures build on one another's SetUp(). The closing tests cover the shortcut's second road,
 * through HotKeyMonitor, and the claims made on taps.
 */
#include "TriggerTestSupport.h"

#include "platform/simulated/SimulatedHotKeys.h"
#include "triggers/HotKeyMonitor.h"

#include <gtest/gtest.h>

using namespace ambrellis;
using namespace ambrellis::test;

namespace {

// Stands for "nothing reported". A named list is needed because a bare {} cannot be an operand of
// the conditional expressions further down.
const QStringList none;

// MARK: - Installing

using TriggerMonitorInstall = TriggerMonitorFixture;

TEST_F(TriggerMonitorInstall, InstallsBothTapsAtTheHIDLevelAndStartsTheHIDMonitor)
{
    EXPECT_FALSE(monitor->isHIDMonitorRunning());
    install();
    EXPECT_TRUE(monitor->isInstalled());
    EXPECT_EQ(monitor->activeTapLocation(), InputTapLocation::hid);
    EXPECT_TRUE(monitor->isHIDMonitorRunning());
    ASSERT_EQ(taps.taps().size(), 2u);
    for (const auto& t : taps.taps())
        EXPECT_TRUE(t.isEnabled);
    // Each event type is one bit. This mask has bits 25 and 26, the overlay mask bits 1, 3, 10,
    // 11, 12 and 22, so a type added to or lost from either tap shows up here.
    EXPECT_EQ(TriggerMonitor::buttonTapMask, 0x6000000u);
    EXPECT_EQ(TriggerMonitor::overlayTapMask, 0x401C0Au);
    EXPECT_TRUE(logs.contains(QStringLiteral("button event tap created at HID level")));
    EXPECT_TRUE(logs.contains(QStringLiteral("event taps installed")));

    // Installing again changes nothing.
    EXPECT_TRUE(monitor->install());
    // The count covers both taps of the first installation; a second pair would deliver each event
    // twice.
    EXPECT_EQ(taps.createdCount(), 2);

    monitor->uninstall();
    EXPECT_FALSE(monitor->isInstalled());
    EXPECT_FALSE(monitor->isHIDMonitorRunning());
    EXPECT_TRUE(taps.taps().empty());
    EXPECT_EQ(hid.openSessionCount(), 0);
    EXPECT_TRUE(logs.contains(QStringLiteral("event taps removed")));
}

TEST_F(TriggerMonitorInstall, FallsBackToTheSessionLevel)
{
    // Only the HID level is refused, so the monitor has to go on to the session level and report
    // that one as active.
    taps.setLocationAvailable(InputTapLocation::hid, false);
    install();
    EXPECT_EQ(monitor->activeTapLocation(), InputTapLocation::session);
    EXPECT_TRUE(logs.contains(QStringLiteral("button event tap created at session level")));
}

TEST_F(TriggerMonitorInstall, WithoutAButtonTapNothingStarts)
{
    taps.setLocationAvailable(InputTapLocation::hid, false);
    taps.setLocationAvailable(InputTapLocation::session, false);
    EXPECT_FALSE(monitor->install());
    EXPECT_FALSE(monitor->isInstalled());
    // The HID devices would open here, but the button tap is a precondition: install() fails as a
    // whole and leaves nothing half started.
    EXPECT_FALSE(monitor->isHIDMonitorRunning());
    EXPECT_FALSE(monitor->activeTapLocation());
    EXPECT_TRUE(
        logs.contains(QStringLiteral("failed to create mouse button event tap; Input Monitoring likely denied")));
}

TEST_F(TriggerMonitorInstall, WithoutTheOverlayTapTheButtonStillWorks)
{
    // A tap whose mask contains keyDown is refused. That is the overlay tap; the button tap's mask
    // lacks the bit.
    taps.setRefusedMask(inputEventMask(InputEventType::keyDown));
    // The HID stream fails too, which leaves the button tap as the one working source. install()
    // must still succeed.
    hid.setOpenStatus(-536870174);
    install();
    EXPECT_TRUE(
        logs.contains(QStringLiteral("failed to create overlay event tap; scroll and Escape will be unavailable")));
    EXPECT_FALSE(monitor->isHIDMonitorRunning());
    // Beginning an interaction has to be harmless without an overlay tap: Escape then simply
    // passes to the applications.
    monitor->beginOverlayInteraction(Rect(0, 0, 100, 100));
    EXPECT_TRUE(keyDown(53));
    EXPECT_FALSE(tapButton(2, true));
    EXPECT_EQ(reports(), QStringList{QStringLiteral("press mouse")});
}

TEST_F(TriggerMonitorInstall, ReinstallDoesNotWaitForAReleaseItNeverSaw)
{
    install();
    tapButton(2, true);
    // Button 2 is still recorded as down at this point. If that record survived, the next press
    // would count as a second copy of the same press and be dropped.
    monitor->uninstall();
    install();
    tapButton(2, true);
    EXPECT_EQ(reports(), (QStringList{QStringLiteral("press mouse"), QStringLiteral("press mouse")}));
}

TEST_F(TriggerMonitorInstall, ReportsForAGoneDelegateOrMonitorAreDropped)
{
    install();
    tapButton(2, true);
    // The press report is already queued when its receiver goes away.
    delegate.reset();
    scheduler.runDue(); // nothing to report to, nothing breaks

    delegate = std::make_shared<RecordingDelegate>();
    monitor->setDelegate(delegate);
    tapButton(2, false);
    // Now the release report is queued and the monitor itself goes. The new delegate must hear
    // neither this release nor the earlier press.
    monitor.reset();
    scheduler.runDue();
    EXPECT_EQ(delegate->calls, none);
    EXPECT_TRUE(taps.taps().empty());
}

// MARK: - Trigger button

class TriggerMonitorButton : public TriggerMonitorFixture {
protected:
    // Tests built on this fixture start with both taps installed and the default trigger, button
    // 2.
    void SetUp() override { install(); }
};

TEST_F(TriggerMonitorButton, TapPressAndReleaseWithTheHeldTime)
{
    EXPECT_FALSE(tapButton(2, true));
    clock.advance(0.3);
    EXPECT_FALSE(tapButton(2, false));
    EXPECT_EQ(reports(), (QStringList{QStringLiteral("press mouse"), QStringLiteral("release 0.300")}));
    // Neither half of the click may reach an application, since a lone down or up would leave it
    // with an unmatched button.
    EXPECT_TRUE(taps.delivered().empty());
}

TEST_F(TriggerMonitorButton, APressCarriesWhereItsEventSaysThePointerWas)
{
    // The location has to be taken from the event. Reading the pointer when the queued report runs
    // would give 10,10 instead of 640,360.
    taps.setPointerLocation({640, 360});
    tapButton(2, true);
    taps.setPointerLocation({10, 10}); // moved on before the report is handled
    EXPECT_EQ(reports(), QStringList{QStringLiteral("press mouse")});
    ASSERT_EQ(delegate->pressLocations.size(), 1u);
    EXPECT_EQ(delegate->pressLocations.front(), (Point{640, 360}));

    // The HID stream gives no position: the delegate asks the pointer.
    tapButton(2, false);
    // The trigger must be up before the HID press below, which would otherwise be taken for the
    // other path's copy of a press still held.
    scheduler.runDue();
    hidButton(2, true);
    ASSERT_EQ(delegate->pressLocations.size(), 2u);
    EXPECT_FALSE(delegate->pressLocations.back().has_value());
}

TEST_F(TriggerMonitorButton, HIDPressAndReleaseAreReportedAtOnce)
{
    hidButton(2, true);
    // take() does not run the scheduler, so this passes only if the HID path reports during the
    // call itself.
    EXPECT_EQ(delegate->take(), QStringList{QStringLiteral("press mouse")});
    clock.advance(1.25);
    hidButton(2, false);
    EXPECT_EQ(delegate->take(), QStringList{QStringLiteral("release 1.250")});
}

TEST_F(TriggerMonitorButton, OnePressSeenByBothPathsIsReportedOnce)
{
    struct Order {
        const char* name;
        // These flags choose which path brings the down first and which the up. The other path
        // then delivers its copy of the same event.
        bool tapDownFirst;
        bool tapUpFirst;
    };
    for (const Order& o : {Order{"tap, tap", true, true}, Order{"tap, hid", true, false},
                           Order{"hid, tap", false, true}, Order{"hid, hid", false, false}}) {
        SCOPED_TRACE(o.name);
        taps.clearDelivered();
        // The HID helper gives no pass result, so the comma expression supplies false and one
        // expectation fits both paths.
        auto down = [&](bool tap) { return tap ? tapButton(2, true) : (hidButton(2, true), false); };
        auto up = [&](bool tap) { return tap ? tapButton(2, false) : (hidButton(2, false), false); };
        EXPECT_FALSE(down(o.tapDownFirst));
        EXPECT_FALSE(down(!o.tapDownFirst));
        // Time moves only between the downs and the ups, so the held time is 0.5 s whichever path
        // reports each end.
        clock.advance(0.5);
        EXPECT_FALSE(up(o.tapUpFirst));
        EXPECT_FALSE(up(!o.tapUpFirst));
        EXPECT_EQ(reports(), (QStringList{QStringLiteral("press mouse"), QStringLiteral("release 0.500")}));
        EXPECT_TRUE(taps.delivered().empty()) << "both tap events are swallowed";
    }
}

TEST_F(TriggerMonitorButton, AQueuedPressIsNeverOvertakenByItsRelease)
{
    // The tap's press waits for the main loop; the HID release reports at once.
    tapButton(2, true);
    // The second copy of the press, which adds no report of its own.
    hidButton(2, true);
    clock.advance(0.1);
    hidButton(2, false);
    // The scheduler has not run, so the HID release had to bring the waiting press forward and
    // report it first. Otherwise the delegate would see a release without a press.
    EXPECT_EQ(delegate->take(), (QStringList{QStringLiteral("press mouse"), QStringLiteral("release 0.100")}));
    tapButton(2, false);
    // The task queued for the press still runs here and must find its report already made; the
    // tap's late release adds nothing either.
    EXPECT_EQ(reports(), none);
}

TEST_F(TriggerMonitorButton, OtherButtonsPassUntouched)
{
    EXPECT_TRUE(tapButton(3, true));
    EXPECT_TRUE(tapButton(3, false));
    hidButton(3, true);
    hidButton(3, false);
    // The HID stream also carries buttons 0 and 1, which must not act as a trigger.
    for (int primaryOrSecondary : {0, 1})
        hidButton(primaryOrSecondary, true);
    EXPECT_EQ(reports(), none);
    // Both events came through the tap. HID values do not travel through the taps and so are not
    // counted here.
    EXPECT_EQ(taps.delivered().size(), 2u);
}

TEST_F(TriggerMonitorButton, VerboseModeLogsButtonEvents)
{
    // SetUp() has already installed the monitor, so it is taken down and installed again with the
    // verbose setting in place.
    monitor->uninstall();
    monitor->setLogsAllHIDInput(true);
    install();
    EXPECT_TRUE(logs.contains(QStringLiteral("verbose HID logging is on; press the button you want to identify")));
    tapButton(5, true);
    tapButton(5, false);
    EXPECT_TRUE(logs.contains(QStringLiteral("CGEvent down — mouse button 5")));
    EXPECT_TRUE(logs.contains(QStringLiteral("CGEvent up   — mouse button 5")));
}

TEST_F(TriggerMonitorButton, AReopeningDismissalKeepsTheHeldTriggerAnOrdinaryOneDropsIt)
{
    tapButton(2, true);
    scheduler.runDue();
    clock.advance(0.3);
    // The button is still down when the overlay closes. Keeping the press lets the later release
    // report 0.3 s counted from the original down.
    monitor->endOverlayInteractionKeepingHeldTrigger();
    EXPECT_FALSE(tapButton(2, false));
    EXPECT_EQ(reports(), (QStringList{QStringLiteral("press mouse"), QStringLiteral("release 0.300")}));

    tapButton(2, true);
    scheduler.runDue();
    monitor->endOverlayInteraction();
    tapButton(2, false);
    EXPECT_EQ(reports(), QStringList{QStringLiteral("press mouse")}) << "an ordinary dismissal forgets the press";

    // Removing the taps forgets it too: the first press after reinstalling counts.
    tapButton(2, true);
    scheduler.runDue();
    // The button is again held here, this time across the removal of the taps.
    monitor->uninstall();
    install();
    tapButton(2, true);
    EXPECT_EQ(reports(), (QStringList{QStringLiteral("press mouse"), QStringLiteral("press mouse")}));
}

// MARK: - Capturing a trigger button

class TriggerMonitorCapture : public TriggerMonitorButton {
protected:
    void SetUp() override
    {
        TriggerMonitorButton::SetUp();
        // The controller stores the captured button and applies it at once.
        delegate->onButtonCaptured = [this](int n) { monitor->setTriggerButton(TriggerButton{n}); };
        // Capture begins on an installed monitor, so the next eligible press on either path is the
        // one captured.
        monitor->setCapturingButton(true);
    }
};

TEST_F(TriggerMonitorCapture, TheTapCapturesAndSwallowsDownAndUp)
{
    EXPECT_FALSE(tapButton(5, true));
    // The down ends the capture, yet the up that follows must still be swallowed because no
    // application saw its down.
    EXPECT_FALSE(monitor->isCapturingButton());
    EXPECT_FALSE(tapButton(5, false));
    EXPECT_EQ(reports(), QStringList{QStringLiteral("captured 5")});
    EXPECT_EQ(monitor->triggerButton().number, 5);
}

TEST_F(TriggerMonitorCapture, AButtonHeldBeforeTheCaptureStillReachesTheApplicationOnRelease)
{
    // Capture is switched off so that both buttons can first go down under the ordinary rules.
    monitor->setCapturingButton(false);
    EXPECT_TRUE(tapButton(5, true)) << "not the trigger: the application sees the press";
    EXPECT_FALSE(tapButton(2, true)) << "the trigger's press is taken";
    scheduler.runDue();
    // Buttons 5 and 2 are both down when capture starts. Each release has to follow what happened
    // to its own press, not the mode that is on when it arrives.
    monitor->setCapturingButton(true);

    EXPECT_TRUE(tapButton(5, false)) << "so it sees the release too, and the button is not left down";
    EXPECT_FALSE(tapButton(2, false)) << "a release whose press was taken stays taken";
    EXPECT_TRUE(monitor->isCapturingButton()) << "releases capture nothing";

    // A fresh press after capture began is captured as usual, and its up is kept along with it.
    EXPECT_FALSE(tapButton(7, true));
    EXPECT_FALSE(tapButton(7, false));
    EXPECT_EQ(reports(), (QStringList{QStringLiteral("press mouse"), QStringLiteral("captured 7")}));
}

TEST_F(TriggerMonitorCapture, HIDNeverCapturesPrimaryOrSecondary)
{
    hidButton(0, true);
    hidButton(1, true);
    // The two presses before this neither were captured nor ended the capture, so button 4 can
    // still be chosen.
    EXPECT_TRUE(monitor->isCapturingButton());
    hidButton(4, true);
    EXPECT_EQ(reports(), QStringList{QStringLiteral("captured 4")});
}

// The delegate makes the captured button the trigger at once, so the same physical press, arriving
// again by the other path, would look like a press of the new trigger and open something. Each
// round checks that it does not.
TEST_F(TriggerMonitorCapture, TheOtherPathsCopyOfTheCapturedPressOpensNothing)
{
    struct Case {
        const char* name;
        bool tapFirst;
        bool quickClick; // the first path's up arrives before the second path's down
    };
    for (const Case& c : {Case{"tap first", true, false}, Case{"hid first", false, false},
                          Case{"hid first, quick click", false, true}}) {
        SCOPED_TRACE(c.name);
        // The round before left button 6 as the trigger, so the start state is restored for each
        // case.
        monitor->setTriggerButton(TriggerButton{2});
        monitor->setCapturingButton(true);
        auto on = [&](bool tap, bool down) {
            if (tap)
                EXPECT_FALSE(tapButton(6, down)) << "the tap swallows the captured press";
            else
                hidButton(6, down);
            // Running the due work after every event ensures that button 6 is already the trigger
            // when the second copy arrives, which is the hard case.
            scheduler.runDue();
        };
        on(c.tapFirst, true);
        if (c.quickClick)
            on(c.tapFirst, false);
        // In the quick-click case the first path has already reported the up. Whether the button
        // is down there is then not enough to recognise this copy.
        on(!c.tapFirst, true);
        if (!c.quickClick)
            on(c.tapFirst, false);
        on(!c.tapFirst, false);
        EXPECT_EQ(reports(), QStringList{QStringLiteral("captured 6")});

        // The next press of the new trigger button counts, once.
        on(false, true);
        on(true, true);
        on(false, false);
        on(true, false);
        // The clock never moves in this test, hence the held time of zero. The two copies again
        // give one press and one release.
        EXPECT_EQ(reports(), (QStringList{QStringLiteral("press mouse"), QStringLiteral("release 0.000")}));
    }
}

// No tap copy follows here. The monitor must not keep waiting for one and swallow the next real
// press on the same path.
TEST_F(TriggerMonitorCapture, AButtonOnlyOnePathSeesIsATriggerOnItsNextPress)
{
    hidButton(7, true);
    hidButton(7, false);
    EXPECT_EQ(reports(), QStringList{QStringLiteral("captured 7")});
    hidButton(7, true);
    EXPECT_EQ(reports(), QStringList{QStringLiteral("press mouse")});
}

// MARK: - Overlay input

class TriggerMonitorOverlay : public TriggerMonitorButton {
protected:
    // The rectangle covers x from 100 up to 500 and y from 100 up to 400, with both upper bounds
    // excluded.
    const Rect panel{100, 100, 400, 300};
    void SetUp() override
    {
        TriggerMonitorButton::SetUp();
        // The base SetUp() runs first because the interaction needs the overlay tap to be
        // installed.
        monitor->beginOverlayInteraction(panel);
    }
};

TEST_F(TriggerMonitorOverlay, ClicksInsideThePanelAreSwallowedOutsideTheyPass)
{
    EXPECT_FALSE(click(InputEventType::leftMouseDown, {150, 150}));
    EXPECT_TRUE(click(InputEventType::leftMouseDown, {50, 50}));
    // This is the last whole point inside the panel: 499 is below 100 + 400 and 399 is below 100 +
    // 300.
    EXPECT_FALSE(click(InputEventType::rightMouseDown, {499, 399}));
    EXPECT_TRUE(click(InputEventType::rightMouseDown, {500, 400})); // max edges are outside
    // The left click outside is reported although it passes, so the delegate learns of it. The
    // right click outside passes without a report.
    EXPECT_EQ(reports(), (QStringList{QStringLiteral("left 150,150 HID event-tap"),
                                      QStringLiteral("left 50,50 HID event-tap"), QStringLiteral("right 499,399")}));
}

TEST_F(TriggerMonitorOverlay, NothingIsTakenOnceTheOverlayIsDismissed)
{
    // The taps stay installed after dismissal, so it is the end of the interaction that has to
    // switch off every kind of overlay input.
    monitor->endOverlayInteraction();
    EXPECT_TRUE(click(InputEventType::leftMouseDown, {150, 150}));
    EXPECT_TRUE(click(InputEventType::rightMouseDown, {150, 150}));
    EXPECT_TRUE(keyDown(53));
    EXPECT_TRUE(keyDown(125));
    EXPECT_TRUE(keyDown(0, 0, QStringLiteral("a")));
    InputEvent scroll;
    scroll.type = InputEventType::scrollWheel;
    scroll.lineDeltaAxis1 = -1;
    EXPECT_TRUE(taps.post(scroll));
    EXPECT_EQ(reports(), none);
}

TEST_F(TriggerMonitorOverlay, ScrollDeltas)
{
    struct Case {
        double point1, line1, point2, line2;
        const char* expected;
    };
    // Axis 1 is reported with its sign turned and axis 2 as it is; line deltas count ten each. So
    // a line delta of -1 gives 10 and a point delta of 3 gives -3. In the fifth row point1 is 2
    // and wins over the other three, giving -2. All zeros report nothing but are still swallowed.
    const Case cases[] = {
        {0, -1, 0, 0, "scroll 10"}, {3, 0, 0, 0, "scroll -3"},  {0, 0, 3, 0, "scroll 3"},
        {0, 0, 0, 2, "scroll 20"},  {2, -1, 5, 1, "scroll -2"}, {0, 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        InputEvent e;
        e.type = InputEventType::scrollWheel;
        e.pointDeltaAxis1 = c.point1;
        e.lineDeltaAxis1 = c.line1;
        e.pointDeltaAxis2 = c.point2;
        e.lineDeltaAxis2 = c.line2;
        EXPECT_FALSE(taps.post(e)) << "scrolls on the open overlay are swallowed";
        EXPECT_EQ(reports(), c.expected ? QStringList{QString::fromUtf8(c.expected)} : none);
    }
}

struct KeyCase {
    const char* name;
    quint16 keyCode;
    quint64 flags;
    const char* text;
    bool searchActive;
    const char* report; // null: no report, the key passes
};

// The table runs against an open overlay, since both the taps and the interaction are set up by
// the parent fixture.
class TriggerMonitorOverlayKeys : public TriggerMonitorOverlay, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(TriggerMonitorOverlayKeys, ReportsOrPasses)
{
    const KeyCase& c = GetParam();
    // Set anew from each row, because Space and command-A change meaning with the search state.
    monitor->setSearchActive(c.searchActive);
    const bool passed = keyDown(c.keyCode, c.flags, QString::fromUtf8(c.text));
    // Passing and reporting exclude each other here: a key without a report must reach the
    // application, and a reported key must not.
    EXPECT_EQ(passed, c.report == nullptr);
    EXPECT_EQ(reports(), c.report ? QStringList{QString::fromUtf8(c.report)} : none);
}

// Shift with Return picks the first web result; caps lock does not disturb that, but control added
// to shift turns it back into a plain confirm. Command-A selects all while searching and with no
// option key held. Text counts as typed unless it is a control character or a private-use one,
// such as the U+F704 sent with the function key.
INSTANTIATE_TEST_SUITE_P(
    Table, TriggerMonitorOverlayKeys,
    ::testing::Values(
        KeyCase{"Return", 36, 0, "\r", false, "confirm"}, KeyCase{"Enter", 76, 0, "\x03", false, "confirm"},
        KeyCase{"ShiftReturn", 36, EventFlag::shift, "\r", true, "firstWebResult"},
        KeyCase{"ShiftEnter", 76, EventFlag::shift | EventFlag::capsLock, "", true, "firstWebResult"},
        KeyCase{"CommandReturn", 36, EventFlag::command, "\r", true, "confirm"},
        KeyCase{"ControlShiftReturn", 36, EventFlag::control | EventFlag::shift, "\r", true, "confirm"},
        KeyCase{"Delete", 51, 0, "\x7f", true, "backspace"}, KeyCase{"ForwardDelete", 117, 0, "", true, "backspace"},
        KeyCase{"CommandDelete", 51, EventFlag::command, "", true, "clear"},
        KeyCase{"CommandForwardDelete", 117, EventFlag::command, "", true, "clear"},
        KeyCase{"Escape", 53, 0, "\x1b", true, "escape"}, KeyCase{"Left", 123, 0, "", false, "arrow left"},
        KeyCase{"Right", 124, 0, "", false, "arrow right"}, KeyCase{"Down", 125, 0, "", false, "arrow down"},
        KeyCase{"Up", 126, 0, "", false, "arrow up"},
        KeyCase{"CommandAWhileSearching", 0, EventFlag::command, "a", true, "selectAll"},
        KeyCase{"CommandShiftAWhileSearching", 0, EventFlag::command | EventFlag::shift, "A", true, "selectAll"},
        KeyCase{"CommandAWithoutSearch", 0, EventFlag::command, "a", false, nullptr},
        KeyCase{"CommandOptionA", 0, EventFlag::command | EventFlag::option, "a", true, nullptr},
        KeyCase{"CommandC", 8, EventFlag::command, "c", true, nullptr},
        KeyCase{"ControlX", 7, EventFlag::control, "\x18", false, nullptr},
        KeyCase{"Letter", 0, 0, "a", false, "typed a"},
        KeyCase{"ShiftedLetter", 0, EventFlag::shift, "A", true, "typed A"},
        KeyCase{"AccentedLetter", 14, 0, "é", false, "typed é"},
        KeyCase{"AstralCharacter", 14, 0, "😀", false, "typed 😀"},
        KeyCase{"FunctionKeyPrivateUse", 122, 0, "\xef\x9c\x84", false, nullptr},
        KeyCase{"Tab", 48, 0, "\t", false, nullptr}, KeyCase{"NoText", 63, 0, "", false, nullptr},
        // With search text a bare Space is typed; without, it is the shortcut.
        KeyCase{"SpaceWhileSearching", 49, 0, " ", true, "typed  "},
        KeyCase{"SpaceWithoutSearch", 49, 0, " ", false, "press keyboard"},
        KeyCase{"ShortcutWhileSearching", 49, EventFlag::control | EventFlag::option, " ", true, "press keyboard"}),
    [](const ::testing::TestParamInfo<KeyCase>& p) { return std::string(p.param.name); });

TEST_F(TriggerMonitorOverlay, ASpaceRightAfterTypedTextIsTypedBeforeTheDelegateHears)
{
    EXPECT_FALSE(keyDown(0, 0, QStringLiteral("a")));
    // The delegate has not run yet and so has not set the search state. The monitor must remember
    // for itself that text was typed, or this Space would count as the shortcut, as in the row
    // without search.
    EXPECT_FALSE(keyDown(49, 0, QStringLiteral(" ")));
    EXPECT_EQ(reports(), (QStringList{QStringLiteral("typed a"), QStringLiteral("typed  ")}));
}

TEST_F(TriggerMonitorOverlay, KeyTextIsReadWithRoomForEightUnits)
{
    // Ten letters are read as the first eight.
    EXPECT_FALSE(keyDown(0, 0, QStringLiteral("abcdefghij")));
    // Eight units would split the last emoji; it is left out whole.
    EXPECT_FALSE(keyDown(0, 0, QStringLiteral("abcdefg😀")));
    // Seven letters and an emoji make nine UTF-16 units, because the emoji takes two. The second
    // report therefore has seven letters and no half character.
    EXPECT_EQ(reports(), (QStringList{QStringLiteral("typed abcdefgh"), QStringLiteral("typed abcdefg")}));
}

// MARK: - Context menu tracking

class TriggerMonitorMenu : public TriggerMonitorOverlay {
protected:
    // Counts calls to the callback that ends the menu's tracking.
    int interrupts = 0;
    void SetUp() override
    {
        TriggerMonitorOverlay::SetUp();
        // The callback is in place before tracking starts, so no shortcut press can find it unset.
        monitor->setInterruptTracking([this] { ++interrupts; });
        monitor->setContextMenuIsTracking(true);
    }
};

TEST_F(TriggerMonitorMenu, KeysScrollsAndPrimaryClicksAreLeftToTheMenu)
{
    // With search on, Delete and command-A would act on an ordinary overlay, so their passing here
    // is due to the menu alone.
    monitor->setSearchActive(true);
    EXPECT_TRUE(click(InputEventType::leftMouseDown, {150, 150}));
    for (quint16 key : {53, 36, 125, 51})
        EXPECT_TRUE(keyDown(key)) << key;
    EXPECT_TRUE(keyDown(0, 0, QStringLiteral("a")));
    EXPECT_TRUE(keyDown(0, EventFlag::command, QStringLiteral("a")));
    InputEvent scroll;
    scroll.type = InputEventType::scrollWheel;
    scroll.pointDeltaAxis1 = 4;
    EXPECT_TRUE(taps.post(scroll));
    EXPECT_EQ(reports(), none);
    EXPECT_EQ(interrupts, 0);
}

TEST_F(TriggerMonitorMenu, ASecondSecondaryClickIsReportedAndReachesTheMenu)
{
    // The point lies inside the panel, where a right click is swallowed when no menu is tracking.
    // Here it is both reported and passed.
    EXPECT_TRUE(click(InputEventType::rightMouseDown, {150, 150}));
    EXPECT_EQ(reports(), QStringList{QStringLiteral("right 150,150")});
}

TEST_F(TriggerMonitorMenu, TheShortcutInterruptsTrackingAtOnce)
{
    // A bare Space belongs to the menu, even without search text.
    EXPECT_TRUE(keyDown(space, 0, QStringLiteral(" ")));
    EXPECT_EQ(interrupts, 0);

    // With its modifiers held, the shortcut is still taken from the menu, unlike the bare Space
    // before it.
    EXPECT_FALSE(keyDown(space, controlOption, QStringLiteral(" ")));
    EXPECT_EQ(interrupts, 1) << "before the main loop runs";
    EXPECT_EQ(reports(), QStringList{QStringLiteral("press keyboard")});
    // The press was taken, so its key up is taken too and ends the hold.
    EXPECT_FALSE(keyUp(space));
    EXPECT_EQ(reports(), QStringList{QStringLiteral("release 0.000")});
}

// MARK: - Keyboard shortcut

class TriggerMonitorShortcut : public TriggerMonitorButton {};

TEST_F(TriggerMonitorShortcut, PressAutorepeatsAndReleaseWithTheHeldTime)
{
    EXPECT_FALSE(keyDown(space, controlOption, QStringLiteral(" ")));
    // Autorepeats are swallowed without a report. If they passed, holding the shortcut would type
    // spaces into the application.
    EXPECT_FALSE(keyDown(space, controlOption, QStringLiteral(" "), true));
    EXPECT_FALSE(keyDown(space, controlOption, QStringLiteral(" "), true));
    clock.advance(0.4);
    EXPECT_TRUE(keyUp(0)) << "another key's up passes";
    // The key up is taken by key code and with no flags set, so letting go of the modifiers first
    // does not lose the release.
    EXPECT_FALSE(keyUp(space));
    EXPECT_TRUE(keyUp(space)) << "only one release per press";
    EXPECT_EQ(reports(), (QStringList{QStringLiteral("press keyboard"), QStringLiteral("release 0.400")}));
}

TEST_F(TriggerMonitorShortcut, NeedsItsModifiersWhenNoOverlayIsShown)
{
    // Control is half of the shortcut, so this Space and its key up belong to the application.
    EXPECT_TRUE(keyDown(space, EventFlag::control, QStringLiteral(" ")));
    EXPECT_TRUE(keyUp(space));
    // The combined modifier state counts as well as the event's own flags.
    taps.setModifierFlags(EventFlag::option);
    // Control comes from the event and option from the combined state; together they complete the
    // shortcut.
    EXPECT_FALSE(keyDown(space, EventFlag::control, QStringLiteral(" ")));
    EXPECT_EQ(reports(), QStringList{QStringLiteral("press keyboard")});
}

TEST_F(TriggerMonitorShortcut, AShortcutWithoutModifiersNeedsOnlyItsKey)
{
    // With an empty mask the key alone is the shortcut.
    monitor->setKeyboardShortcut(HotKeyShortcut{105, 0, QStringLiteral("F13")});
    EXPECT_FALSE(keyDown(105));
    // Space was the previous shortcut's key and now means nothing to the monitor.
    EXPECT_TRUE(keyDown(space, 0, QStringLiteral(" ")));
    // With no shortcut set, the same key that was just taken passes.
    monitor->setKeyboardShortcut(std::nullopt);
    EXPECT_TRUE(keyDown(105));
    EXPECT_EQ(reports(), QStringList{QStringLiteral("press keyboard")});
}

TEST_F(TriggerMonitorShortcut, AModifierCountsForTwoHundredFiftyMilliseconds)
{
    // Each row presses and lets go of one modifier, waits, and then sends a Space without flags.
    // Only the remembered modifier press can make it count.
    struct Case {
        const char* name;
        quint16 modifierKey;
        quint64 flag;
        double wait;
        bool counts;
    };
    const Case cases[] = {
        {"control, 0 ms", 59, EventFlag::control, 0, true},
        {"right option, 249 ms", 61, EventFlag::option, 0.249, true},
        {"control, 250 ms", 59, EventFlag::control, 0.250, false},
        {"control, 300 ms", 62, EventFlag::control, 0.300, false},
        {"shift is not part of the shortcut", 56, EventFlag::shift, 0, false},
        {"caps lock never arms", 57, EventFlag::capsLock, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ten seconds outlast the window, so a modifier from the row before cannot help this one.
        clock.advance(10);
        EXPECT_TRUE(flagsChanged(c.modifierKey, c.flag));
        EXPECT_TRUE(flagsChanged(c.modifierKey, 0)); // let go again: only the window remains
        clock.advance(c.wait);
        EXPECT_EQ(keyDown(space, 0, QStringLiteral(" ")), !c.counts);
        keyUp(space);
        // The key goes down and up at the same clock time, so an accepted press is released after
        // 0.000 s.
        EXPECT_EQ(reports(),
                  c.counts ? (QStringList{QStringLiteral("press keyboard"), QStringLiteral("release 0.000")}) : none);
    }
    EXPECT_EQ(TriggerMonitor::shortcutModifierWindowNanoseconds, 250'000'000u);
}

TEST_F(TriggerMonitorShortcut, AModifierReleaseDoesNotArm)
{
    // The event names the control key while its flags show option alone, which marks it as a
    // release of control. It must not open the window.
    flagsChanged(59, EventFlag::option); // control went up while option stays down
    EXPECT_TRUE(keyDown(space, 0, QStringLiteral(" ")));
    EXPECT_EQ(reports(), none);
}

TEST_F(TriggerMonitorShortcut, ASearchNeedsTheModifiersOrTheWindow)
{
    monitor->beginOverlayInteraction(Rect(0, 0, 10, 10));
    monitor->setSearchActive(true);
    // No modifier has been pressed yet, so this Space is search text.
    EXPECT_FALSE(keyDown(space, 0, QStringLiteral(" ")));
    flagsChanged(58, EventFlag::option);
    flagsChanged(58, 0);
    // 100 ms is still inside the 250 ms window, so the next Space is the shortcut despite the
    // active search.
    clock.advance(0.1);
    EXPECT_FALSE(keyDown(space, 0, QStringLiteral(" ")));
    EXPECT_FALSE(keyDown(space, 0, QStringLiteral(" "), true)) << "autorepeat of the shortcut key is swallowed";
    EXPECT_EQ(reports(), (QStringList{QStringLiteral("typed  "), QStringLiteral("press keyboard")}));
    // A pending press is forgotten at dismissal: its key up passes.
    monitor->endOverlayInteraction();
    // The press was reported, but its hold was dropped at dismissal. Swallowing this key up would
    // be of no use to anyone waiting for a release.
    EXPECT_TRUE(keyUp(space));
}

TEST_F(TriggerMonitorShortcut, AReopeningDismissalKeepsTheHeldShortcut)
{
    monitor->beginOverlayInteraction(Rect(0, 0, 10, 10));
    monitor->setSearchActive(true);
    flagsChanged(58, EventFlag::option);
    flagsChanged(58, 0);
    EXPECT_FALSE(keyDown(space, 0, QStringLiteral(" ")));
    scheduler.runDue();
    clock.advance(0.4);
    // The reverse of the ordinary dismissal: the pending press survives, so the key up reports 0.4
    // s from the original key down.
    monitor->endOverlayInteractionKeepingHeldTrigger();
    keyUp(space);
    EXPECT_EQ(reports(), (QStringList{QStringLiteral("press keyboard"), QStringLiteral("release 0.400")}));
}

// MARK: - Taps disabled by the system

class TriggerMonitorDisables : public TriggerMonitorButton {
protected:
    // The taps are told apart by an event type that only one of them listens to. Dereferencing the
    // result relies on SetUp() having installed both.
    quint64 buttonTap() { return taps.tapFor(InputEventType::otherMouseDown)->id; }
    quint64 overlayTap() { return taps.tapFor(InputEventType::keyDown)->id; }
    bool isEnabled(quint64 id)
    {
        for (const auto& t : taps.taps())
            if (t.id == id)
                return t.isEnabled;
        // An id that no longer exists counts as disabled, so these checks also fail if a tap was
        // removed instead of re-armed.
        return false;
    }
    void disable(quint64 id, SimulatedInputTaps::DisableReason reason = SimulatedInputTaps::DisableReason::timeout)
    {
        taps.disableBySystem(id, reason);
    }
};

TEST_F(TriggerMonitorDisables, ADisabledTapIsReArmed)
{
    disable(buttonTap());
    disable(overlayTap(), SimulatedInputTaps::DisableReason::userInput);
    EXPECT_TRUE(isEnabled(buttonTap()));
    EXPECT_TRUE(isEnabled(overlayTap()));
    EXPECT_TRUE(logs.contains(QStringLiteral("button event tap disabled (timeout); re-arming")));
    EXPECT_TRUE(logs.contains(QStringLiteral("overlay event tap disabled (user input); re-arming")));
    // Each disable sends one report. The flag is still false because fewer than three disables
    // have happened.
    EXPECT_EQ(reports(), (QStringList{QStringLiteral("unstable false"), QStringLiteral("unstable false")}));
    EXPECT_FALSE(tapButton(2, true));
}

TEST_F(TriggerMonitorDisables, BacksOffAfterTwelveDisablesAndReArmsWhenTheBackOffEnds)
{
    QStringList expected;
    // The eleven disables come one second apart, all within a minute. Each is re-armed, and from
    // the third on the report says unstable.
    for (int i = 1; i <= 11; ++i) {
        disable(buttonTap());
        EXPECT_TRUE(isEnabled(buttonTap())) << i;
        expected << (i >= 3 ? QStringLiteral("unstable true") : QStringLiteral("unstable false"));
        scheduler.advance(1);
    }
    disable(buttonTap());
    expected << QStringLiteral("unstable true");
    // The twelfth disable crosses the limit and the tap is left off.
    EXPECT_FALSE(isEnabled(buttonTap()));
    EXPECT_TRUE(logs.contains(QStringLiteral("event tap disabled repeatedly; backing off for 5 s")));
    EXPECT_EQ(reports(), expected);

    // Meanwhile the trigger still arrives through HID, and the click leaks past the tap.
    EXPECT_TRUE(tapButton(2, true));
    EXPECT_TRUE(tapButton(2, false));
    scheduler.advance(4.5);
    EXPECT_FALSE(isEnabled(buttonTap()));
    // 4.5 s and 0.5 s add up to the 5 s announced in the log.
    scheduler.advance(0.5);
    EXPECT_TRUE(isEnabled(buttonTap())) << "the back-off is over";
    EXPECT_FALSE(tapButton(2, true));
    // One press only: the click that went past the disabled tap left no report and no held state
    // behind.
    EXPECT_EQ(reports(), QStringList{QStringLiteral("press mouse")});

    // The next disable is re-armed and starts a fresh history.
    disable(buttonTap());
    EXPECT_TRUE(isEnabled(buttonTap()));
    disable(buttonTap());
    // The first of the two disables still warns. The second is measured against the new history
    // and reports false.
    EXPECT_EQ(reports(), (QStringList{QStringLiteral("unstable true"), QStringLiteral("unstable false")}));
}

TEST_F(TriggerMonitorDisables, ARefusedOverlayTapComesBackWithTheNextOverlay)
{
    // Without any time between them, twelve disables put the overlay tap into its back-off.
    for (int i = 0; i < 12; ++i)
        disable(overlayTap());
    EXPECT_FALSE(isEnabled(overlayTap()));
    monitor->beginOverlayInteraction(Rect(0, 0, 10, 10));
    // Opening an overlay does not wait for the 5 s to pass; the tap is on at once, and Escape is
    // swallowed again.
    EXPECT_TRUE(isEnabled(overlayTap()));
    EXPECT_FALSE(keyDown(53));
    scheduler.advance(5);
    // The end of the old back-off comes now and must leave the working tap on.
    EXPECT_TRUE(isEnabled(overlayTap()));
}

TEST_F(TriggerMonitorDisables, StableAgainWhenTheHistoryDrains)
{
    disable(overlayTap());
    scheduler.advance(10);
    disable(overlayTap());
    scheduler.advance(10);
    disable(overlayTap());
    // The disables lie at 0, 10 and 20 s, and three within a minute are enough for the warning.
    EXPECT_EQ(reports().last(), QStringLiteral("unstable true"));
    // The first disable leaves the minute 60 s after it, 40 s from now.
    scheduler.advance(39.9);
    EXPECT_EQ(reports(), none);
    // This moves the time from 59.9 s to 60.1 s. The disable at 0 s drops out, two remain, and the
    // all-clear comes from a timer since no new event arrives.
    scheduler.advance(0.2);
    EXPECT_EQ(reports(), QStringList{QStringLiteral("unstable false")});
    scheduler.advance(120);
    EXPECT_EQ(reports(), none) << "said once";
}

TEST_F(TriggerMonitorDisables, TheWarningHoldsWhileThreeRemainInTheMinute)
{
    for (int i = 0; i < 3; ++i) {
        // Three disables at 0, 10 and 20 s; the loop ends at 30 s, so the 25 s after it lead to 55
        // s.
        disable(buttonTap());
        scheduler.advance(10);
    }
    scheduler.advance(25);
    disable(buttonTap()); // at 55 s: disables at 0, 10, 20 and 55
    // Clears the reports made so far, so that the checks below see only what the timers add.
    reports();
    // At 60.5 s the disables at 10, 20 and 55 s are left. That is still three, so the first
    // recheck must stay silent and be followed by another.
    scheduler.advance(5.5); // the one at 0 s has left; three remain
    EXPECT_EQ(reports(), none);
    // At 70.5 s only those at 20 and 55 s are left, which is below three.
    scheduler.advance(10); // the one at 10 s has left too
    EXPECT_EQ(reports(), QStringList{QStringLiteral("unstable false")});
}

TEST_F(TriggerMonitorDisables, AClockSetBackDoesNotHoldTheWarning)
{
    for (int i = 0; i < 3; ++i)
        disable(buttonTap());
    // Measured by this clock, the three disables now lie an hour in the future and would look
    // recent long after the minute is over. The warning must still end after 61 s.
    clock.setNow(clock.now() - 3600);
    scheduler.advance(61);
    EXPECT_EQ(reports().last(), QStringLiteral("unstable false"));
}

} // namespace

namespace {

// The two roads of the shortcut: the overlay tap takes it first; the global hot key
// sees only what reaches the applications.
class TriggerMonitorShortcutRoads : public TriggerMonitorFixture {
protected:
    SimulatedHotKeys hotKeys;
    // Shares the clock and scheduler with the trigger monitor, so both roads measure held time
    // alike and report through the same runDue().
    HotKeyMonitor hotKeyMonitor{hotKeys, clock, scheduler};

    // The taps are not installed here, because each test first decides whether the overlay tap
    // will be available.
    void SetUp() override
    {
        // The observer passes on what the taps let through, so an event swallowed by the overlay
        // tap cannot reach the hot key.
        taps.setDeliveryObserver([this](const InputEvent& e) { hotKeys.receive(e); });
        // Wired as the controller wires it: both roads end in the same handlers.
        ASSERT_TRUE(hotKeyMonitor.registerShortcut(
            HotKeyShortcut::defaultShortcut(), [this] { delegate->handlePress(TriggerSource::keyboard); },
            [this](double held) { delegate->triggerButtonReleased(held); }));
    }
    // One full press held for 0.2 s. The results are not checked here, since they depend on which
    // road takes the keys.
    void pressShortcut()
    {
        keyDown(space, controlOption, QStringLiteral(" "));
        clock.advance(0.2);
        keyUp(space, controlOption);
    }
};

TEST_F(TriggerMonitorShortcutRoads, TheOverlayTapTakesTheShortcutBeforeTheHotKey)
{
    install();
    pressShortcut();
    EXPECT_EQ(reports(), (QStringList{QStringLiteral("press keyboard"), QStringLiteral("release 0.200")}));
    // The hot key is registered throughout, so silence here means that the tap kept the event. If
    // both roads had delivered, the press would appear twice.
    EXPECT_FALSE(hotKeyMonitor.hasEverFired());
}

TEST_F(TriggerMonitorShortcutRoads, WithoutTheOverlayTapTheHotKeyDelivers)
{
    taps.setRefusedMask(inputEventMask(InputEventType::keyDown));
    install();
    pressShortcut();
    // The reports match those of the tap road exactly, so the delegate cannot tell which road was
    // used.
    EXPECT_EQ(reports(), (QStringList{QStringLiteral("press keyboard"), QStringLiteral("release 0.200")}));
    EXPECT_TRUE(hotKeyMonitor.hasEverFired());
}

} // namespace

// MARK: - Claims (desktops that keep only what was claimed beforehand)

namespace {

using TriggerMonitorClaims = TriggerMonitorFixture;

TEST_F(TriggerMonitorClaims, TheButtonTapClaimsTheTriggerButtonAndTheOverlayTapTheKeyboardWhileInteractive)
{
    install();
    // These lambdas look the tap up again on each call and return a copy, so every check sees the
    // claim as it stands at that moment.
    auto buttonTap = [&] { return *taps.tapFor(InputEventType::otherMouseDown); };
    auto overlayTap = [&] { return *taps.tapFor(InputEventType::keyDown); };
    EXPECT_EQ(buttonTap().claimedButton, std::optional<int>(2));
    monitor->setTriggerButton(TriggerButton{4});
    // The claim follows a changed trigger without reinstalling; otherwise the old button would
    // stay reserved and the new one would not be.
    EXPECT_EQ(buttonTap().claimedButton, std::optional<int>(4));
    // No keyboard claim exists until an overlay is open, so ordinary typing is left to the
    // applications.
    EXPECT_EQ(overlayTap().keyboardClaim, std::nullopt);

    const Rect panel(10, 20, 300, 200);
    monitor->beginOverlayInteraction(panel);
    // The claim carries the panel's rectangle, not just the fact that keys are wanted.
    EXPECT_EQ(overlayTap().keyboardClaim, std::optional<Rect>(panel));
    // A tracking menu takes the keys itself.
    monitor->setContextMenuIsTracking(true);
    EXPECT_EQ(overlayTap().keyboardClaim, std::nullopt);
    monitor->setContextMenuIsTracking(false);
    // Ending the menu has to restore the claim for the same panel, since the overlay is still open
    // beneath it.
    EXPECT_EQ(overlayTap().keyboardClaim, std::optional<Rect>(panel));
    monitor->endOverlayInteraction();
    EXPECT_EQ(overlayTap().keyboardClaim, std::nullopt);
}

TEST_F(TriggerMonitorClaims, ARefusedButtonClaimLeavesTheButtonTapAtTheSessionLevel)
{
    // The button claim is refused at the HID level, so the monitor must settle for the session
    // level as it does when that level is unavailable.
    taps.setButtonClaimsRefused(true);
    install();
    EXPECT_EQ(monitor->activeTapLocation(), InputTapLocation::session);
    EXPECT_TRUE(logs.contains(QStringLiteral("button event tap created at session level")));
    const auto tap = taps.tapFor(InputEventType::otherMouseDown);
    ASSERT_TRUE(tap);
    EXPECT_EQ(tap->location, InputTapLocation::session);
    // The session tap still records the wanted button, even though the claim was not granted.
    EXPECT_EQ(tap->claimedButton, std::optional<int>(2));
    // The press still counts.
    tapButton(2, true);
    EXPECT_EQ(reports(), QStringList{QStringLiteral("press mouse")});
}

} // namespace
