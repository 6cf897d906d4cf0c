#include "overlay/OverlayLayout.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace ambrellis;

namespace {

OverlayLayout::Parameters parameters(OverlayLayoutStyle style, int cards)
{
    return {.style = style,
            .cardCount = cards,
            .selectedIndex = 3,
            .availableContentWidth = 1440,
            .availableContentHeight = 900,
            .isSearching = false,
            .visibleStart = 0,
            .shortcutSlotCount = 3};
}

// Points spread over the whole panel, bottom-left origin, plus a margin outside it.
std::vector<Point> sweep(const OverlayLayout& layout, int perSide)
{
    const Size panel = layout.panelSize();
    std::vector<Point> points;
    points.reserve(std::size_t(perSide * perSide));
    for (int i = 0; i < perSide; ++i)
        for (int j = 0; j < perSide; ++j)
            points.push_back(
                {-10 + (panel.width + 20) * i / (perSide - 1), -10 + (panel.height + 20) * j / (perSide - 1)});
    return points;
}

// Everything a presentation asks of the layout once: the seats, the card frames,
// the pinned slots and the panel size.
void BM_Layout(benchmark::State& state, OverlayLayoutStyle style)
{
    const int cards = int(state.range(0));
    for (auto _ : state) {
        const OverlayLayout layout(parameters(style, cards));
        benchmark::DoNotOptimize(layout.positionedCards(0));
        benchmark::DoNotOptimize(layout.radialSeats());
        benchmark::DoNotOptimize(layout.shortcutSlots().size());
        benchmark::DoNotOptimize(layout.contentPanelSize());
    }
}
BENCHMARK_CAPTURE(BM_Layout, spiral, OverlayLayoutStyle::spiral)->Arg(25)->Arg(100)->Arg(1000);
BENCHMARK_CAPTURE(BM_Layout, circular, OverlayLayoutStyle::circular)->Arg(25);
BENCHMARK_CAPTURE(BM_Layout, grid, OverlayLayoutStyle::grid)->Arg(25);

// A full hit-test sweep over one layout; the counter is the time of one hit test.
void BM_HitTestSweep(benchmark::State& state, OverlayLayoutStyle style)
{
    const OverlayLayout layout(parameters(style, 25));
    const std::vector<Point> points = sweep(layout, 64);
    for (auto _ : state) {
        for (const Point& p : points)
            benchmark::DoNotOptimize(layout.target(p, 0, 1.04));
    }
    state.counters["per_hit"] = benchmark::Counter(double(points.size()), benchmark::Counter::kIsIterationInvariantRate
                                                                              | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_HitTestSweep, spiral, OverlayLayoutStyle::spiral);
BENCHMARK_CAPTURE(BM_HitTestSweep, circular, OverlayLayoutStyle::circular);
BENCHMARK_CAPTURE(BM_HitTestSweep, strip, OverlayLayoutStyle::strip);
BENCHMARK_CAPTURE(BM_HitTestSweep, grid, OverlayLayoutStyle::grid);

// Baseline: the same sweep building a fresh layout for every hit test, as a caller
// that does not keep the value would.
void BM_HitTestSweepRebuilding(benchmark::State& state)
{
    const std::vector<Point> points = sweep(OverlayLayout(parameters(OverlayLayoutStyle::spiral, 25)), 64);
    for (auto _ : state) {
        for (const Point& p : points)
            benchmark::DoNotOptimize(OverlayLayout(parameters(OverlayLayoutStyle::spiral, 25)).target(p, 0, 1.04));
    }
    state.counters["per_hit"] = benchmark::Counter(double(points.size()), benchmark::Counter::kIsIterationInvariantRate
                                                                              | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HitTestSweepRebuilding);

} // namespace
