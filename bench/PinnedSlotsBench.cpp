// A slot press: the slot menu built and popped up over nine pins, and a drop that
// reorders the pins and saves them.

#include "browsers/ThumbnailService.h"
#include "common/Log.h"
#include "controller/SwitcherController.h"
#include "overlay/OverlayState.h"
#include "support/SimulatedBundle.h"
#include "support/SwitcherControllerPeer.h"
#include "triggers/HotKeyMonitor.h"
#include "triggers/TriggerMonitor.h"
#include "windows/MRUTracker.h"
#include "windows/PermissionsManager.h"
#include "windows/SettingsStore.h"
#include "windows/WindowRegistry.h"

#include <benchmark/benchmark.h>

using namespace ambrellis;

namespace {

struct SlotSwitcher {
    SlotSwitcher()
    {
        controller = SwitcherController::create(settings, permissions, registry, mruTracker, thumbnails,
                                                triggerMonitor, hotKeyMonitor, sim->bundle());
        std::vector<PinnedShortcut> pins;
        for (int i = 0; i < 9; ++i)
            pins.push_back(PinnedShortcut::link(QUrl(QStringLiteral("https://www.site%1.example/page").arg(i))));
        controller->state().setPinnedShortcuts(pins);
    }
    ~SlotSwitcher() { controller.reset(); }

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

void BM_SlotMenuNinePins(benchmark::State& state)
{
    SlotSwitcher s;
    std::size_t rows = 0;
    s.sim->menus.setTrackingHandler([&](SimulatedPopUpMenu& menu) { rows = menu.items().size(); });
    for (auto _ : state)
        test::SwitcherControllerPeer::showSlotMenu(*s.controller, 4, {100, 100});
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_SlotMenuNinePins);

void BM_SlotDropReordersAndSaves(benchmark::State& state)
{
    SlotSwitcher s;
    for (auto _ : state)
        test::SwitcherControllerPeer::finishSlotDrag(*s.controller, 0, 8);
}
BENCHMARK(BM_SlotDropReordersAndSaves);

} // namespace
