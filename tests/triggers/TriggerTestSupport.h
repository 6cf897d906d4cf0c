/*
 * Test support for driving a trigger monitor without real input devices or real time. A test posts
 * events through the fixture's simulated taps or HID device, the monitor handles them, and its
 * answers reach a recording delegate as short text lines. Reports that the monitor queues on the
 * scheduler appear only once reports() has run it, so a test normally installs the monitor, sends
 * input, then compares the list that reports() returns.
 */
#pragma once

#include "platform/Clock.h"
#include "platform/Scheduler.h"
#include "platform/simulated/SimulatedHidDevices.h"
#include "platform/simulated/SimulatedInputTaps.h"
#include "support/LogCapture.h"
#include "triggers/TriggerMonitor.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ambrellis::test {

// Records every report as a short line ("press mouse", "release 0.300", ...).
class RecordingDelegate final : public TriggerMonitorDelegate {
public:
    QStringList calls;
    // Where each press said the pointer was.
    std::vector<std::optional<Point>> pressLocations;
    // Optional hook, called after the capture has been added to calls, so a callback that reads
    // the list finds its own line there.
    std::function<void(int)> onButtonCaptured;

    // Leaves the list empty, so two takes in a row never return the same report twice.
    // pressLocations is not touched and keeps growing over the whole test.
    QStringList take() { return std::exchange(calls, {}); }

    void handlePress(TriggerSource source, std::optional<Point> at = std::nullopt) override
    {
        pressLocations.push_back(at);
        calls << (source == TriggerSource::mouse ? QStringLiteral("press mouse") : QStringLiteral("press keyboard"));
    }
    void triggerButtonReleased(double heldFor) override
    {
        // Fixed to three decimals so that comparisons stay exact: 0.3 seconds is always written
        // "release 0.300".
        calls << QStringLiteral("release %1").arg(heldFor, 0, 'f', 3);
    }
    void buttonCaptured(int number) override
    {
        calls << QStringLiteral("captured %1").arg(number);
        if (onButtonCaptured)
            onButtonCaptured(number);
    }
    bool handleLeftMouseDown(Point at, ClickSource source) override
    {
        calls << QStringLiteral("left %1,%2 %3").arg(at.x).arg(at.y).arg(clickSourceLogName(source));
        return true;
    }
    void rightMousePressed(Point at) override { calls << QStringLiteral("right %1,%2").arg(at.x).arg(at.y); }
    void scrollReceived(double delta) override { calls << QStringLiteral("scroll %1").arg(delta); }
    void arrowPressed(ArrowDirection d) override
    {
        // Indexed by the enumerator's numeric value, so the order here has to follow
        // ArrowDirection, and a direction added there needs a name here too.
        const char* names[] = {"left", "right", "up", "down"};
        calls << QStringLiteral("arrow %1").arg(QLatin1String(names[int(d)]));
    }
    void confirmPressed() override { calls << QStringLiteral("confirm"); }
    void firstWebResultPressed() override { calls << QStringLiteral("firstWebResult"); }
    void escapePressed() override { calls << QStringLiteral("escape"); }
    void searchBackspacePressed() override { calls << QStringLiteral("backspace"); }
    void searchClearPressed() override { calls << QStringLiteral("clear"); }
    void searchSelectAllPressed() override { calls << QStringLiteral("selectAll"); }
    void searchCharactersTyped(const QString& text) override { calls << QStringLiteral("typed ") + text; }
    void eventTapBecameUnstable(bool unstable) override
    {
        calls << (unstable ? QStringLiteral("unstable true") : QStringLiteral("unstable false"));
    }
};

// A trigger monitor over simulated input with a manual clock and scheduler,
// trigger button 2 and the shortcut Control-Option-Space.
class TriggerMonitorFixture : public ::testing::Test {
protected:
    static constexpr quint16 space = 49;
    static constexpr quint64 controlOption = EventFlag::control | EventFlag::option;

    // Declaration order matters from here to monitor. Members are built top to bottom: the
    // scheduler takes the clock's address, and makeMonitor() uses the taps, hid, clock, scheduler
    // and delegate. Destruction runs in reverse, so the monitor goes before everything it was
    // given.
    LogCapture logs;
    ManualClock clock;
    ManualScheduler scheduler{&clock};
    SimulatedInputTaps taps;
    SimulatedHidDevices hid;
    int mouse = hid.addDevice(SimulatedHidDevices::mouse());
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::unique_ptr<TriggerMonitor> monitor = makeMonitor();

    std::unique_ptr<TriggerMonitor> makeMonitor()
    {
        auto m = std::make_unique<TriggerMonitor>(taps, hid, clock, scheduler);
        m->setDelegate(delegate);
        m->setKeyboardShortcut(HotKeyShortcut::defaultShortcut());
        return m;
    }

    // ASSERT_TRUE leaves only this function when it fails; the calling test is marked failed but
    // carries on with its next statement.
    void install() { ASSERT_TRUE(monitor->install()); }

    // Posts through the taps; answers whether the application received the event.
    bool tapButton(int number, bool down)
    {
        return taps.post(
            InputEvent::mouseButton(down ? InputEventType::otherMouseDown : InputEventType::otherMouseUp, number));
    }
    // Goes through the simulated device rather than the taps, so unlike tapButton() there is no
    // answer about delivery to the application.
    void hidButton(int number, bool down) { hid.sendButton(mouse, number, down); }
    bool keyDown(quint16 keyCode, quint64 flags = 0, const QString& text = {}, bool autorepeat = false)
    {
        return taps.post(InputEvent::key(InputEventType::keyDown, keyCode, flags, text, autorepeat));
    }
    bool keyUp(quint16 keyCode, quint64 flags = 0)
    {
        return taps.post(InputEvent::key(InputEventType::keyUp, keyCode, flags));
    }
    bool flagsChanged(quint16 keyCode, quint64 flags)
    {
        return taps.post(InputEvent::key(InputEventType::flagsChanged, keyCode, flags));
    }
    bool click(InputEventType type, Point at)
    {
        // The pointer is moved first so that it is already at the click's position while the event
        // is being handled.
        taps.setPointerLocation(at);
        return taps.post(InputEvent::mouseButton(type, type == InputEventType::rightMouseDown ? 1 : 0));
    }

    // Runs the reports queued for the main loop and answers them.
    QStringList reports()
    {
        // Run before taking; otherwise a report still in the queue would turn up in the next
        // call's list.
        scheduler.runDue();
        return delegate->take();
    }
};

} // namespace ambrellis::test
