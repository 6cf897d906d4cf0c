// The overlay panel fitted to a changed layout: size, placement about its centre
// on the pointer's screen, the panel calls and the click region.
#include "BenchSwitcher.h"

#include <benchmark/benchmark.h>

using namespace ambrellis;

namespace ambrellis::test {
// Reaches the panel resize, which only the controller itself calls.
struct WindowOperationsPeer {
    static void resize(SwitcherController& c) { c.resizePanelForCurrentLayout(); }
};
} // namespace ambrellis::test

namespace {

using Switcher = bench::BenchSwitcher;

// Moving between the search and the resting list while the overlay shows 100
// windows: each step re-sizes and re-places the panel and moves its click region,
// as every search keystroke does.
void BM_WindowOperationsPanelResize(benchmark::State& state)
{
    bench::silenceLogs();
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
