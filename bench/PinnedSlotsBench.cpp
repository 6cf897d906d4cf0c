// A slot press: the slot menu built and popped up over nine pins, and a drop that
// reorders the pins and saves them.

#include "BenchSwitcher.h"
#include "support/SwitcherControllerPeer.h"

#include <benchmark/benchmark.h>

using namespace ambrellis;

namespace {

struct SlotSwitcher : bench::BenchSwitcher {
    SlotSwitcher() : BenchSwitcher(0, 0, false)
    {
        std::vector<PinnedShortcut> pins;
        for (int i = 0; i < 9; ++i)
            pins.push_back(PinnedShortcut::link(QUrl(QStringLiteral("https://www.site%1.example/page").arg(i))));
        controller->state().setPinnedShortcuts(pins);
    }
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
