// A presentation from the trigger press to the shown panel, model side (the
// simulated panel draws nothing), over a simulated desktop of 10 applications with
// 10 windows each: settings and screen reads, the enumeration on the work queue,
// recency ordering, the model load, the layout, placement and arming the input.
#include "browsers/ThumbnailService.h"
#include "common/Log.h"
#include "controller/SwitcherController.h"
#include "overlay/OverlayState.h"
#include "support/SimulatedBundle.h"
#include "triggers/HotKeyMonitor.h"
#include "triggers/TriggerMonitor.h"
#include "windows/MRUTracker.h"
#include "windows/PermissionsManager.h"
#include "windows/SettingsStore.h"
#include "windows/WindowRegistry.h"

#include <benchmark/benchmark.h>

using namespace ambrellis;

namespace {

// Refuses every category and level, and drops any record that is written regardless, so logging
// adds next to nothing to the timed path.
class QuietSink final : public LogSink {
public:
    bool isEnabled(const QString&, LogLevel) const override { return false; }
    void write(const LogRecord&) override {}
};

// The order of the fields matters: members are initialised from top to bottom and destroyed in
// reverse, and each service below is built from parts of sim, which therefore comes first and goes
// last.
struct Switcher {
    Switcher()
    {
        sim->desktop().setRecordsRequests(false);
        for (int a = 0; a < 10; ++a) {
            const ProcessID pid = sim->platform().app(QStringLiteral("App %1").arg(a));
            sim->platform().windows(pid, 10, QStringLiteral("Document"));
        }
        sim->inputTaps.setPointerLocation({720, 450});
        // Created in the body, once the desktop has its windows and the pointer has its place. The
        // work that starting queues is then drained and the due tasks run, so the first timed
        // press does not pay for it.
        controller = SwitcherController::create(settings, permissions, registry, mruTracker, thumbnails,
                                                triggerMonitor, hotKeyMonitor, sim->bundle());
        controller->start();
        controller->drainQueues();
        sim->scheduler.runDue();
    }
    // The controller goes first, while the services it was given still exist. Delays are ended
    // before the wait for captures, so that they do not hold it up.
    ~Switcher()
    {
        controller.reset();
        sim->desktop().stopDelaying();
        thumbnails.waitForCaptures();
    }

    std::shared_ptr<test::SimulatedBundle> sim = test::SimulatedBundle::make();
    SettingsStore settings{sim->defaults, &sim->keyboardLayout};
    PermissionsManager permissions{sim->permissions, sim->scheduler};
    WindowRegistry registry{sim->platform().windowServer, sim->platform().accessibility, sim->workspace(),
                            sim->clock()};
    MRUTracker mruTracker{sim->workspace(), sim->platform().accessibility, sim->platform().windowServer, sim->clock()};
    ThumbnailService thumbnails{sim->screenCapture, sim->scheduler, sim->clock()};
    TriggerMonitor triggerMonitor{sim->inputTaps, sim->hidDevices, sim->clock(), sim->scheduler};
    HotKeyMonitor hotKeyMonitor{sim->hotKeys, sim->clock(), sim->scheduler};
    std::shared_ptr<SwitcherController> controller;
};

void BM_PresentationPressToShownPanel(benchmark::State& state)
{
    static auto sink = std::make_shared<QuietSink>();
    Log::setSink(sink);
    Switcher s;
    std::size_t cards = 0;
    for (auto _ : state) {
        // The press alone does not finish a presentation: the queues are drained and then the due
        // tasks run, all within the timed part, before the panel is expected to be visible.
        s.controller->handlePress(TriggerSource::keyboard);
        s.controller->drainQueues();
        s.sim->scheduler.runDue();
        // Without this check a failed presentation would pass for a fast one, and the press below
        // would open the panel instead of closing it. SkipWithError does not leave the loop by
        // itself, hence the break.
        if (!s.controller->state().isVisible()) {
            state.SkipWithError("the presentation did not show the panel");
            break;
        }
        cards = s.controller->state().allEntries().size();
        state.PauseTiming();
        // Closing is not timed, but it has to happen in each iteration: the next press must find
        // the panel hidden in order to open it.
        s.controller->handlePress(TriggerSource::keyboard); // closes without switching
        s.sim->scheduler.runDue();
        state.ResumeTiming();
    }
    state.counters["cards"] = double(cards);
}

} // namespace

BENCHMARK(BM_PresentationPressToShownPanel)->Unit(benchmark::kMicrosecond);
