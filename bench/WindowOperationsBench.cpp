// The overlay panel fitted to a changed layout: size, placement about its centre
// on the pointer's screen, the panel calls and the click region.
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

namespace ambrellis::test {
// Reaches the panel resize, which only the controller itself calls.
struct WindowOperationsPeer {
    static void resize(SwitcherController& c) { c.resizePanelForCurrentLayout(); }
};
} // namespace ambrellis::test

namespace {

class QuietSink final : public LogSink {
public:
    bool isEnabled(const QString&, LogLevel) const override { return false; }
    void write(const LogRecord&) override {}
};

struct Switcher {
    Switcher()
    {
        sim->desktop().setRecordsRequests(false);
        for (int a = 0; a < 10; ++a) {
            const ProcessID pid = sim->platform().app(QStringLiteral("App %1").arg(a));
            sim->platform().windows(pid, 10, QStringLiteral("Document"));
        }
        sim->inputTaps.setPointerLocation({720, 450});
        controller = SwitcherController::create(settings, permissions, registry, mruTracker, thumbnails,
                                                triggerMonitor, hotKeyMonitor, sim->bundle());
        controller->start();
        controller->drainQueues();
        sim->scheduler.runDue();
    }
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

// Moving between the search and the resting list while the overlay shows 100
// windows: each step re-sizes and re-places the panel and moves its click region,
// as every search keystroke does.
void BM_WindowOperationsPanelResize(benchmark::State& state)
{
    static auto sink = std::make_shared<QuietSink>();
    Log::setSink(sink);
    Switcher s;
    s.controller->handlePress(TriggerSource::keyboard);
    s.controller->drainQueues();
    s.sim->scheduler.runDue();
    if (!s.controller->state().isVisible()) {
        state.SkipWithError("the presentation did not show the panel");
        return;
    }
    bool searching = false;
    for (auto _ : state) {
        state.PauseTiming();
        if (searching)
            s.controller->state().clearSearch();
        else
            s.controller->state().appendToSearch(QStringLiteral("Doc"));
        searching = !searching;
        state.ResumeTiming();
        ambrellis::test::WindowOperationsPeer::resize(*s.controller);
    }
}
BENCHMARK(BM_WindowOperationsPanelResize)->Unit(benchmark::kMicrosecond);

} // namespace
