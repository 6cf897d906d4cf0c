#include "app/BrandImage.h"
#include "app/MenuBarController.h"
#include "platform/InMemoryConfigStore.h"
#include "platform/Scheduler.h"
#include "platform/simulated/SimulatedPermissions.h"
#include "platform/simulated/SimulatedStatusItem.h"
#include "windows/SettingsStore.h"

#include <benchmark/benchmark.h>

using namespace ambrellis;

namespace {

// What each warnings publication costs: the button's appearance and a fresh menu
// compared with the shown one (the brand marks loaded from the resources).
void BM_MenuBarRepublish(benchmark::State& state)
{
    InMemoryConfigStore defaults;
    SettingsStore settings(defaults);
    SimulatedPermissions probe;
    ManualScheduler scheduler;
    PermissionsManager permissions(probe, scheduler);
    SimulatedStatusItem item;
    MenuBarController menuBar(item, permissions, settings);
    for (auto _ : state)
        menuBar.updateButton(permissions.warnings());
}
BENCHMARK(BM_MenuBarRepublish)->Unit(benchmark::kMillisecond);

void BM_BrandMarkLoad(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(BrandImage::load(BrandImage::brandMark, BrandImage::kBrandMarkPointSize, false));
}
BENCHMARK(BM_BrandMarkLoad)->Unit(benchmark::kMillisecond);

} // namespace
