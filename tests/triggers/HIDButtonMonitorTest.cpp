/*
 * Drives an HIDButtonMonitor against simulated devices and checks which HID values turn into
 * button changes, what gets logged and when sessions open and close. The fixture's start() passes
 * a handler that appends to changes, so a test sends values through devices and compares that
 * vector afterwards. No scheduler is involved: the expectations follow the sends directly and rely
 * on the handler running during the send. Calling start() again replaces the running session, and
 * stop() or destruction ends it.
 */
#include "platform/simulated/SimulatedHidDevices.h"
#include "support/LogCapture.h"
#include "triggers/HIDButtonMonitor.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace ambrellis;
using namespace ambrellis::test;

namespace {

using Change = std::pair<int, bool>;

class HIDButtonMonitorTest : public ::testing::Test {
protected:
    LogCapture logs;
    SimulatedHidDevices devices;
    // Members initialise in declaration order, so devices must stand above this line, and monitor,
    // which is built from devices, may not move above it.
    int mouse = devices.addDevice(SimulatedHidDevices::mouse(QStringLiteral("MX Master 3")));
    HIDButtonMonitor monitor{devices};
    std::vector<Change> changes;

    // The handler drops its third argument, so these tests compare button number and state but not
    // time.
    bool start(bool verbose = false)
    {
        return monitor.start(verbose, [this](int n, bool pressed, quint64) { changes.emplace_back(n, pressed); });
    }
    QStringList verboseLines() const
    {
        QStringList out;
        // The start and stop messages also begin with "HID ", so the longer prefix is filtered out
        // to leave the element lines.
        for (const QString& m : logs.messages(QStringLiteral("trigger")))
            if (m.startsWith(QStringLiteral("HID ")) && !m.startsWith(QStringLiteral("HID button monitor")))
                out << m;
        return out;
    }
};

TEST_F(HIDButtonMonitorTest, ReportsButtonPageUsagesAsButtonNumbers)
{
    ASSERT_TRUE(start());
    EXPECT_TRUE(monitor.isRunning());
    EXPECT_TRUE(logs.contains(
        QStringLiteral("HID button monitor started; buttons that are not mouse events are now reachable")));
    // Button numbers are one below the usage: usage 4 is reported as 3, and usage 3 as 2.
    devices.sendValue(mouse, 9, 4, 1); // a side button
    devices.sendValue(mouse, 9, 4, 0);
    devices.sendValue(mouse, 9, 3, 1); // the middle button
    devices.sendValue(mouse, 9, 0, 1); // usage 0 names no button
    // Cut to 16 bits this would be usage 1 and so button 0; the expected list shows that it is
    // dropped instead.
    devices.sendValue(mouse, 9, 0x10001, 1);
    devices.sendValue(mouse, 12, 0xE9, 1);         // consumer page: delivered, not a button
    devices.sendValue(mouse, 0xFF43, 5, 1);        // vendor page: delivered, not a button
    devices.sendValue(mouse, 9, 6, 1, -536870212); // a failed read is ignored
    EXPECT_EQ(changes, (std::vector<Change>{{3, true}, {3, false}, {2, true}}));
    // Still 3, although the failed read carried usage 6, which would have been button 5.
    EXPECT_EQ(monitor.highestObservedButton(), 3);
}

TEST_F(HIDButtonMonitorTest, MatchesPointingAndConsumerDevicesUnlessVerbose)
{
    // The first list pairs a device's usage page with its usage, the second lists the element
    // pages asked for. A value must satisfy both to be delivered.
    const HidMatching expected{{{1, 2}, {1, 1}, {12, 1}}, {9, 12, 0xFF43}};
    EXPECT_EQ(HIDButtonMonitor::buttonMatching(), expected);
    start();
    EXPECT_EQ(devices.lastMatching(), expected);
    // Page 1, usage 6 is not in the device list, so even a value on button page 9 reaches no
    // session from this keyboard.
    const int keyboard = devices.addDevice(HidDevice{1, 6, {}});
    EXPECT_EQ(devices.sendValue(keyboard, 9, 1, 1), 0);
    EXPECT_EQ(devices.sendValue(mouse, 1, 0x30, 5), 0) << "pointer motion is not asked for";

    start(true);
    // Verbose mode asks with an empty matching, which restricts nothing: the keyboard's page 7
    // value is now delivered.
    EXPECT_EQ(devices.lastMatching(), HidMatching{});
    EXPECT_EQ(devices.sendValue(keyboard, 7, 4, 1), 1);
}

TEST_F(HIDButtonMonitorTest, VerboseModeLogsElementsButNotMotion)
{
    // The product property is a number, not a string, and there are no ids, so the log must fall
    // back to "unknown device" and zeros.
    const int anonymous = devices.addDevice(HidDevice{1, 2, {{QStringLiteral("Product"), 42}}});
    start(true);
    devices.sendValue(mouse, 9, 5, 1);
    devices.sendValue(mouse, 9, 12, 0);
    devices.sendValue(mouse, 1, 0x30, 3);   // X
    devices.sendValue(mouse, 1, 0x38, -1);  // wheel
    devices.sendValue(mouse, 12, 0x238, 1); // horizontal pan
    devices.sendValue(mouse, 7, 4, 1);      // keyboard page: below the vendor pages
    devices.sendValue(anonymous, 0xFF00, 0x2A, 1);
    devices.sendValue(mouse, 12, 0xCD, 1);
    EXPECT_EQ(verboseLines(),
              (QStringList{
                  QStringLiteral("HID down — device: MX Master 3 (vendor 0x46d, product 0xc077), usagePage 0x9, "
                                 "usage 0x5 (5) (thumb forward), value 1"),
                  QStringLiteral("HID up   — device: MX Master 3 (vendor 0x46d, product 0xc077), usagePage 0x9, "
                                 "usage 0xc (12) (extra button 12), value 0"),
                  QStringLiteral("HID down — device: unknown device (vendor 0x0, product 0x0), usagePage 0xff00, "
                                 "usage 0x2a (42), value 1"),
                  QStringLiteral("HID down — device: MX Master 3 (vendor 0x46d, product 0xc077), usagePage 0xc, "
                                 "usage 0xcd (205), value 1"),
              }));
    // Button changes are still reported in verbose mode, for page 9 alone: usages 5 and 12 become
    // buttons 4 and 11.
    EXPECT_EQ(changes, (std::vector<Change>{{4, true}, {11, false}}));
}

TEST_F(HIDButtonMonitorTest, StartingAgainReplacesTheSessionAndTheHandler)
{
    start();
    std::vector<Change> second;
    ASSERT_TRUE(monitor.start(false, [&](int n, bool p, quint64) { second.emplace_back(n, p); }));
    // One open and one closed session: the second start closed the first rather than leaving both
    // to report.
    EXPECT_EQ(devices.openSessionCount(), 1);
    EXPECT_EQ(devices.closedSessionCount(), 1);
    devices.sendButton(mouse, 2, true);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(second, (std::vector<Change>{{2, true}}));
}

TEST_F(HIDButtonMonitorTest, AFailedOpenLeavesItStopped)
{
    devices.setOpenStatus(-536870174);
    EXPECT_FALSE(start());
    EXPECT_FALSE(monitor.isRunning());
    EXPECT_TRUE(logs.contains(QStringLiteral("IOHIDManagerOpen failed (-536870174); raw mouse buttons unavailable")));
    EXPECT_EQ(devices.openSessionCount(), 0);
}

TEST_F(HIDButtonMonitorTest, StopClosesAndLogsOnlyWhenRunning)
{
    monitor.stop();
    EXPECT_FALSE(logs.contains(QStringLiteral("HID button monitor stopped")));
    start();
    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
    EXPECT_EQ(devices.openSessionCount(), 0);
    // stop() was called twice, but the first call found nothing running, so one message is
    // expected.
    EXPECT_EQ(logs.messages(QStringLiteral("trigger")).count(QStringLiteral("HID button monitor stopped")), 1);
    devices.sendButton(mouse, 2, true);
    EXPECT_TRUE(changes.empty());

    // Destruction stops a running monitor.
    {
        HIDButtonMonitor scoped{devices};
        // No value is sent to this monitor, so the empty handler is not called; the block only
        // checks that its session goes away with it.
        scoped.start(false, {});
        EXPECT_EQ(devices.openSessionCount(), 1);
    }
    EXPECT_EQ(devices.openSessionCount(), 0);
}

TEST_F(HIDButtonMonitorTest, AHandlerMayStopTheMonitor)
{
    // The handler stops the monitor from inside its own call, so the monitor has to cope with its
    // session closing while a value is being delivered. The highest button seen survives the stop.
    monitor.start(false, [this](int, bool, quint64) { monitor.stop(); });
    devices.sendButton(mouse, 3, true);
    EXPECT_FALSE(monitor.isRunning());
    EXPECT_EQ(monitor.highestObservedButton(), 3);
}

} // namespace
