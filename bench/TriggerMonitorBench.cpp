/*
 * Measures what one input event costs on its way through the trigger monitor, from the simulated
 * taps to the delegate. Each benchmark builds its own rig, makes its events before the timed loop,
 * and posts them to the taps in every pass. Where the monitor queues reports for the delegate, the
 * loop also runs the scheduler, so the figure covers both the decision and the delivery. The
 * delegate does nothing, which keeps the application's own reaction out of the result.
 */
#include "platform/Clock.h"
#include "platform/Scheduler.h"
#include "platform/simulated/SimulatedHidDevices.h"
#include "platform/simulated/SimulatedInputTaps.h"
#include "triggers/TriggerMonitor.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace ambrellis;

namespace {

class NullDelegate final : public TriggerMonitorDelegate {
public:
    void handlePress(TriggerSource, std::optional<Point>) override {}
    void triggerButtonReleased(double) override {}
    void buttonCaptured(int) override {}
    bool handleLeftMouseDown(Point, ClickSource) override { return false; }
    void rightMousePressed(Point) override {}
    void scrollReceived(double) override {}
    void arrowPressed(ArrowDirection) override {}
    void confirmPressed() override {}
    void firstWebResultPressed() override {}
    void escapePressed() override {}
    void searchBackspacePressed() override {}
    void searchClearPressed() override {}
    void searchSelectAllPressed() override {}
    void searchCharactersTyped(const QString&) override {}
    void eventTapBecameUnstable(bool) override {}
};

struct Rig {
    // Members are built in this order and destroyed in reverse: the scheduler needs the clock's
    // address, and the monitor, declared last, is gone before the devices, the scheduler and the
    // delegate it was given.
    ManualClock clock;
    ManualScheduler scheduler{&clock};
    SimulatedInputTaps taps;
    SimulatedHidDevices hid;
    std::shared_ptr<NullDelegate> delegate = std::make_shared<NullDelegate>();
    TriggerMonitor monitor{taps, hid, clock, scheduler};

    explicit Rig(bool install, bool interactive)
    {
        monitor.setDelegate(delegate);
        monitor.setKeyboardShortcut(HotKeyShortcut::defaultShortcut());
        if (install)
            monitor.install();
        if (interactive)
            monitor.beginOverlayInteraction(Rect(0, 0, 800, 600));
    }
};

// Baseline: the simulated event path with no taps installed.
void BM_PostWithoutTaps(benchmark::State& state)
{
    Rig rig(false, false);
    const InputEvent e = InputEvent::key(InputEventType::keyDown, 0, 0, QStringLiteral("a"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.taps.post(e));
        // Emptied in every pass so that what the taps record does not pile up over the run.
        rig.taps.clearDelivered();
    }
}
BENCHMARK(BM_PostWithoutTaps);

// A key that is not the shortcut, with no overlay: decided and passed.
void BM_KeyPassesWithoutOverlay(benchmark::State& state)
{
    Rig rig(true, false);
    // The same event as the baseline's, so the difference between the two figures is what the
    // installed monitor adds.
    const InputEvent e = InputEvent::key(InputEventType::keyDown, 0, 0, QStringLiteral("a"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.taps.post(e));
        rig.taps.clearDelivered();
    }
}
BENCHMARK(BM_KeyPassesWithoutOverlay);

// A typed letter on the open overlay: swallowed, one report queued and run.
void BM_TypedLetterReported(benchmark::State& state)
{
    Rig rig(true, true);
    const InputEvent e = InputEvent::key(InputEventType::keyDown, 0, 0, QStringLiteral("a"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.taps.post(e));
        // Run inside the timed loop, so the report's delivery is counted and no queue grows from
        // one pass to the next.
        rig.scheduler.runDue();
    }
}
BENCHMARK(BM_TypedLetterReported);

// A trigger press and release through the button tap, with both reports run.
void BM_TriggerClick(benchmark::State& state)
{
    Rig rig(true, false);
    // The rig sets no trigger button, so this relies on the monitor's initial one; press and
    // release must name the same button.
    const InputEvent down = InputEvent::mouseButton(InputEventType::otherMouseDown, 2);
    const InputEvent up = InputEvent::mouseButton(InputEventType::otherMouseUp, 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.taps.post(down));
        benchmark::DoNotOptimize(rig.taps.post(up));
        rig.scheduler.runDue();
    }
}
BENCHMARK(BM_TriggerClick);

} // namespace
