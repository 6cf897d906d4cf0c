/*
 * Runs a HotKeyMonitor against simulated hot keys with a clock and scheduler moved by hand. Key
 * events go through press() or release() into hotKeys and on to the monitor, whose callbacks wait
 * on the scheduler. They append to calls once reports() runs the due work, and reports() also
 * empties the list for the next check. The held time comes from clock steps made between a press
 * and its release.
 */
#include "platform/Clock.h"
#include "platform/Scheduler.h"
#include "platform/simulated/SimulatedHotKeys.h"
#include "support/LogCapture.h"
#include "triggers/HotKeyMonitor.h"

#include <gtest/gtest.h>

using namespace ambrellis;
using namespace ambrellis::test;

namespace {

class HotKeyMonitorTest : public ::testing::Test {
protected:
    const HotKeyShortcut controlOptionSpace = HotKeyShortcut::defaultShortcut();
    // The mask 0x1800 is control (0x1000) plus option (0x800), the same as in the default
    // shortcut, so the two shortcuts differ by key code alone.
    const HotKeyShortcut controlOptionTab{48, 0x1800, QStringLiteral("⌃⌥Tab")};

    LogCapture logs;
    ManualClock clock;
    ManualScheduler scheduler{&clock};
    SimulatedHotKeys hotKeys;
    HotKeyMonitor monitor{hotKeys, clock, scheduler};
    QStringList calls;

    // The held time is written with three decimals, so 0.4 s becomes "release 0.400" and both
    // callbacks can be compared in order as text.
    bool registerShortcut(const HotKeyShortcut& s)
    {
        return monitor.registerShortcut(
            s, [this] { calls << QStringLiteral("press"); },
            [this](double held) { calls << QStringLiteral("release %1").arg(held, 0, 'f', 3); });
    }
    // The result tells whether a handler took the key; it is false once the combination is no
    // longer registered.
    bool press(const HotKeyShortcut& s) { return hotKeys.press(s.keyCode, s.carbonModifiers); }
    bool release(const HotKeyShortcut& s) { return hotKeys.release(s.keyCode, s.carbonModifiers); }
    QStringList reports()
    {
        scheduler.runDue();
        return std::exchange(calls, {});
    }
};

TEST_F(HotKeyMonitorTest, PressAndReleaseWithTheHeldTimeInOrder)
{
    ASSERT_TRUE(registerShortcut(controlOptionSpace));
    EXPECT_EQ(monitor.registeredShortcut(), controlOptionSpace);
    EXPECT_TRUE(logs.contains(QStringLiteral("global hotkey ⌃⌥Space registered (note: success here does not prove "
                                             "another app is not swallowing it)")));
    EXPECT_TRUE(press(controlOptionSpace));
    EXPECT_TRUE(calls.isEmpty()) << "callbacks run from the main loop";
    clock.advance(0.4);
    EXPECT_TRUE(release(controlOptionSpace));
    EXPECT_EQ(reports(), (QStringList{QStringLiteral("press"), QStringLiteral("release 0.400")}));
    // The first release used up the recorded press, so a second one has no start time and reports
    // zero rather than 0.4 s again.
    EXPECT_TRUE(release(controlOptionSpace));
    EXPECT_EQ(reports(), QStringList{QStringLiteral("release 0.000")}) << "no press recorded";
}

TEST_F(HotKeyMonitorTest, RegisteringAgainReplacesTheShortcut)
{
    registerShortcut(controlOptionSpace);
    ASSERT_TRUE(registerShortcut(controlOptionTab));
    EXPECT_FALSE(press(controlOptionSpace));
    EXPECT_TRUE(press(controlOptionTab));
    EXPECT_EQ(reports(), QStringList{QStringLiteral("press")});
    // Two registrations leave one hot key and one handler, so the earlier pair was removed and a
    // press is not reported twice.
    EXPECT_EQ(hotKeys.registeredCount(), 1);
    EXPECT_EQ(hotKeys.handlerCount(), 1);
}

TEST_F(HotKeyMonitorTest, ATakenCombinationLeavesNothingRegistered)
{
    hotKeys.takeByAnotherApplication(controlOptionSpace.keyCode, controlOptionSpace.carbonModifiers);
    EXPECT_FALSE(registerShortcut(controlOptionSpace));
    EXPECT_FALSE(monitor.registeredShortcut());
    EXPECT_EQ(hotKeys.registeredCount(), 0);
    // The event handler must go as well when the hot key is refused, or failed attempts would pile
    // up handlers.
    EXPECT_EQ(hotKeys.handlerCount(), 0);
    EXPECT_TRUE(logs.contains(
        QStringLiteral("RegisterEventHotKey failed for ⌃⌥Space: -9878; the combination is probably already taken")));
}

TEST_F(HotKeyMonitorTest, AHandlerThatCannotBeInstalled)
{
    hotKeys.setInstallStatus(-108);
    EXPECT_FALSE(registerShortcut(controlOptionSpace));
    EXPECT_TRUE(logs.contains(QStringLiteral("InstallEventHandler failed: -108")));
    // With no handler to receive its events, the combination must not stay registered, as it would
    // be taken from other applications for nothing.
    EXPECT_EQ(hotKeys.registeredCount(), 0);
}

TEST_F(HotKeyMonitorTest, FirstFiringIsLoggedOnceWhicheverRoadItTook)
{
    registerShortcut(controlOptionSpace);
    EXPECT_FALSE(monitor.hasEverFired());
    monitor.noteArrival();
    monitor.noteArrival();
    EXPECT_TRUE(monitor.hasEverFired());
    press(controlOptionSpace);
    const QString first = QStringLiteral("global hotkey fired for the first time; the shortcut is reaching Ambrellis");
    EXPECT_EQ(logs.messages(QStringLiteral("trigger")).count(first), 1);
    // Two noted arrivals and one press make three firings, yet there is one first-time line and
    // one debug line, so not every arrival writes to the log.
    EXPECT_EQ(logs.messages(QStringLiteral("trigger"), LogLevel::debug),
              QStringList{QStringLiteral("global hotkey fired")});

    // A new registration starts over; unregistering keeps the flag.
    registerShortcut(controlOptionTab);
    EXPECT_FALSE(monitor.hasEverFired());
    press(controlOptionTab);
    monitor.unregister();
    EXPECT_TRUE(monitor.hasEverFired());
    EXPECT_EQ(logs.messages(QStringLiteral("trigger")).count(first), 2);
}

TEST_F(HotKeyMonitorTest, OtherHotKeysAreLeftToOtherHandlers)
{
    int othersSaw = 0;
    // This handler counts the events that the monitor declines. It answers noErr, so send()
    // reports them as handled.
    hotKeys.installHandler([&](const HotKeyEvent&) {
        ++othersSaw;
        return GlobalHotKeys::noErr;
    });
    registerShortcut(controlOptionSpace);
    // The monitor's own hot key has id 2's neighbour, id 1; an event with id 2, or with no id at
    // all, has to be passed on.
    EXPECT_TRUE(hotKeys.send(HotKeyEvent{HotKeyEventKind::pressed, HotKeyID{fourCharCode("QTRV"), 2}}));
    EXPECT_TRUE(hotKeys.send(HotKeyEvent{HotKeyEventKind::pressed, std::nullopt}));
    EXPECT_EQ(othersSaw, 2);
    // The signature is not compared.
    hotKeys.send(HotKeyEvent{HotKeyEventKind::pressed, HotKeyID{fourCharCode("ABCD"), 1}});
    // The count stays at 2 because id 1 was enough for the monitor to take the event, and the
    // press is reported.
    EXPECT_EQ(othersSaw, 2);
    EXPECT_EQ(reports(), QStringList{QStringLiteral("press")});
}

TEST_F(HotKeyMonitorTest, NothingRunsAfterUnregisteringOrDestruction)
{
    registerShortcut(controlOptionSpace);
    press(controlOptionSpace);
    // The press is already queued here, so unregistering has to cancel callbacks that are waiting
    // as well as future ones.
    monitor.unregister();
    EXPECT_EQ(reports(), QStringList{}) << "the callbacks are gone";
    EXPECT_FALSE(press(controlOptionSpace));

    auto scoped = std::make_unique<HotKeyMonitor>(hotKeys, clock, scheduler);
    scoped->registerShortcut(controlOptionTab, [this] { calls << QStringLiteral("late"); }, {});
    press(controlOptionTab);
    // A press is queued again when the monitor is destroyed. The waiting task must not touch the
    // dead object, and the destructor must give the combination back.
    scoped.reset();
    EXPECT_EQ(hotKeys.registeredCount(), 0);
    EXPECT_EQ(reports(), QStringList{});
}

} // namespace
