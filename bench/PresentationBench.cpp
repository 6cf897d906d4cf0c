// A presentation from the trigger press to the shown panel, model side (the
// simulated panel draws nothing), over a simulated desktop of 10 applications with
// 10 windows each: settings and screen reads, the enumeration on the work queue,
// recency ordering, the model load, the layout, placement and arming the input.
#include "BenchSwitcher.h"

#include <benchmark/benchmark.h>

using namespace ambrellis;

namespace {

using Switcher = bench::BenchSwitcher;

void BM_PresentationPressToShownPanel(benchmark::State& state)
{
    bench::silenceLogs();
    Switcher s;
    std::size_t cards = 0;
    for (auto _ : state) {
        s.controller->handlePress(TriggerSource::keyboard);
        s.controller->drainQueues();
        s.sim->scheduler.runDue();
        if (!s.controller->state().isVisible()) {
            state.SkipWithError("the presentation did not show the panel");
            break;
        }
        cards = s.controller->state().allEntries().size();
        state.PauseTiming();
        s.controller->handlePress(TriggerSource::keyboard); // closes without switching
        s.sim->scheduler.runDue();
        state.ResumeTiming();
    }
    state.counters["cards"] = double(cards);
}

} // namespace

BENCHMARK(BM_PresentationPressToShownPanel)->Unit(benchmark::kMicrosecond);
