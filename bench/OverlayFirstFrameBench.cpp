// The first frame of a presentation as the host paints it: the overlay's root view
// (backdrop, arrangement) for 12 windows without stills, laid out and painted over a
// backdrop captured anew, with nothing kept from the presentation before but what the
// host keeps over a hide (a few scratch layers). One figure per layout style, and
// one per style for 200 windows.

#include "overlay/OverlayState.h"
#include "platform/Clock.h"
#include "platform/InMemoryConfigStore.h"
#include "platform/simulated/SimulatedBackdrop.h"
#include "views/OverlayView.h"
#include "views/kit/Render.h"

#include "BenchTerminals.h"
#include "CallgrindFrames.h"

#include <benchmark/benchmark.h>

#include <QPainter>

#include <cmath>
#include <optional>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace ambrellis;
using namespace ambrellis::kit;

namespace {

const OverlayLayoutStyle styles[] = {OverlayLayoutStyle::strip, OverlayLayoutStyle::grid, OverlayLayoutStyle::list,
                                     OverlayLayoutStyle::circular, OverlayLayoutStyle::spiral};
const char* const styleNames[] = {"strip", "grid", "list", "circular", "spiral"};

// `resting`: the cards shown at rest (all of them when none), of `windows` searchable.
void overlayFirstFrame(benchmark::State& bs, int windows, std::optional<int> resting = std::nullopt)
{
    const OverlayLayoutStyle style = styles[bs.range(0)];
    const double scale = double(bs.range(1));
    InMemoryConfigStore defaults;
    ManualClock clock;
    OverlayState state(defaults, clock);
    const std::vector<WindowEntry> entries = benchTerminalCards(windows);
    // A 1600 × 1000 desktop, as the latency script's.
    state.setLayoutStyle(style);
    state.setViewMode(OverlayViewMode::window);
    state.setAvailableContentWidth(1600 - 80);
    state.setAvailableContentHeight(1000 - 80);
    state.setIsVisible(true);
    if (resting)
        state.load(std::vector<WindowEntry>(entries.begin(), entries.begin() + *resting), entries, 1);
    else
        state.load(entries, std::nullopt, 1);

    SimulatedBackdrop desk({1600, 1000});
    const EnvironmentValues env = EnvironmentValues::forScheme(ColorScheme::dark);
    LayerCache cache;
    WheelResources wheel;
    wheel.displayScale = scale;
    desk.picture(scale); // the desktop itself is read once, as a capture reads it
    int presentation = 0;
    Size size;
    for (auto _ : bs) {
        bs.PauseTiming();
        state.setPresentationID(++presentation);
        state.reveal(presentation);
        size = state.layout().contentPanelSize();
        const Point origin{std::floor((1600 - size.width) / 2), std::floor((1000 - size.height) / 2)};
        desk.captureBehind(Rect(origin.x, origin.y, size.width, size.height), scale);
        cache.clear();
        // As the host hides: what it keeps stays, the rest goes back to the system.
        releaseKeptPictures(KeptScratch::forNextShowing);
#ifdef __GLIBC__
        ::malloc_trim(0);
#endif
        QImage target(int(std::ceil(size.width * scale)), int(std::ceil(size.height * scale)),
                      QImage::Format_ARGB32_Premultiplied);
        target.fill(Qt::transparent);
        bs.ResumeTiming();
        cache.beginPresentation(presentation);
        const LayoutNode tree = layout(OverlayView{state, std::nullopt, nullptr, &wheel}.body(env), size);
        QPainter p(&target);
        p.scale(scale, scale);
        {
            const bench::CountedFrame counted(presentation > 1);
            render(p, tree, {&desk, origin, scale, &cache});
        }
        p.end();
        cache.endFrame();
        benchmark::DoNotOptimize(target.constBits());
    }
    bs.counters["countedFrames"] = bench::countedFrames();
    bs.SetLabel(QStringLiteral("%1 of %5 windows (%6 at rest), %2 x %3 pt, scale %4, first frame (list target 16.7 ms)")
                    .arg(QLatin1String(styleNames[bs.range(0)]))
                    .arg(size.width)
                    .arg(size.height)
                    .arg(scale)
                    .arg(windows)
                    .arg(resting.value_or(windows))
                    .toStdString());
}

// range(0): the style (strip, grid, list, circular, spiral); range(1): scale.
void BM_OverlayFirstFrame(benchmark::State& bs) { overlayFirstFrame(bs, 12); }
BENCHMARK(BM_OverlayFirstFrame)->ArgsProduct({{0, 1, 2, 3, 4}, {1, 2}})->Unit(benchmark::kMillisecond);

// The same over the real-server scripts' largest desktop, 200 terminals, loaded as a
// press loads them: the history depth's 10 at rest, all 200 searchable.
void BM_OverlayFirstFrame200(benchmark::State& bs) { overlayFirstFrame(bs, 200, 10); }
BENCHMARK(BM_OverlayFirstFrame200)->ArgsProduct({{0, 1, 2, 3, 4}, {1}})->Unit(benchmark::kMillisecond);

} // namespace
