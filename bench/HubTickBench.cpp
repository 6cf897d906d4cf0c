// One tick of the hub's 24 Hz motion as the overlay's host does it, the wheel shown
// and at rest (12 windows, revealed, nothing animating): the host prepares the frame
// (only the layers the motion moves built and laid out, in place in the frame before)
// and paints its damage over the frame before. Beside it, the same tick with the whole
// view built, laid out and compared, and the same damage painted: what a tick cost
// before the host laid out the hub alone. And the host's tick as it comes, a tick's
// interval after the one before with the thread asleep between: what the caches and
// the page tables lost meanwhile is what a held overlay pays on each tick.

#include "controller/OverlayHostView.h"
#include "overlay/OverlayState.h"
#include "platform/Clock.h"
#include "platform/InMemoryConfigStore.h"
#include "platform/simulated/SimulatedBackdrop.h"
#include "views/OverlayView.h"
#include "views/kit/Damage.h"
#include "views/kit/Layout.h"
#include "views/kit/Render.h"

#include "BenchTerminals.h"
#include "CallgrindFrames.h"

#include <benchmark/benchmark.h>

#include <QPainter>
#include <QRegion>

#include <chrono>
#include <thread>
#include <cmath>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define AMBRELLIS_TICKS_ONLY_UNDER_CALLGRIND CALLGRIND_TOGGLE_COLLECT
#else
#define AMBRELLIS_TICKS_ONLY_UNDER_CALLGRIND
#endif

using namespace ambrellis;
using namespace ambrellis::kit;

namespace {

using Seconds = std::chrono::duration<double>;

// range(0): 0 spiral, 1 circular; range(1): scale; range(2): 0 as the host ticks,
// 1 the whole view built again each tick; range(3): 1 asleep for a tick's interval
// before each tick (not counted), 0 the ticks back to back.
void BM_HubTick(benchmark::State& bs)
{
    const OverlayLayoutStyle style = bs.range(0) ? OverlayLayoutStyle::circular : OverlayLayoutStyle::spiral;
    const double scale = double(bs.range(1));
    const bool whole = bs.range(2) == 1;
    const bool paced = bs.range(3) == 1;
    InMemoryConfigStore defaults;
    ManualClock clock;
    auto state = std::make_shared<OverlayState>(defaults, clock);
    const std::vector<WindowEntry> entries = benchTerminalCards(12);
    // A 1600 × 1000 desktop, as the held-overlay script's.
    state->setLayoutStyle(style);
    state->setViewMode(OverlayViewMode::window);
    state->setAvailableContentWidth(1600 - 80);
    state->setAvailableContentHeight(1000 - 80);
    state->setPresentationID(1);
    state->setIsVisible(true);
    state->load(entries, std::nullopt, 1);
    state->reveal(1);
    state->flushNotifications();

    const Size size = state->layout().panelSize();
    const Point origin{std::floor((1600 - size.width) / 2), std::floor((1000 - size.height) / 2)};
    SimulatedBackdrop desk({1600, 1000});
    desk.picture(scale);
    desk.captureBehind(Rect(origin.x, origin.y, size.width, size.height), scale);
    OverlayHostView host(state, {}, &desk, nullptr, nullptr, &clock, scale);
    const HostedDrawContext context{origin, scale};
    QImage target(int(std::ceil(size.width * scale)), int(std::ceil(size.height * scale)),
                  QImage::Format_ARGB32_Premultiplied);
    const Rect all(0, 0, size.width, size.height);
    // As the panel paints: the damage cleared and the content drawn once under it.
    auto paint = [&](const std::vector<Rect>& damage, const std::function<void(QPainter&)>& draw) {
        QRegion region;
        for (const Rect& r : damage)
            region += r.toQRectF().toAlignedRect();
        QPainter p(&target);
        p.scale(scale, scale);
        p.setClipRegion(region);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(all.toQRectF(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        draw(p);
    };
    auto hostPaint = [&](QPainter& p) { host.paint(p, size, context); };
    // The reveal and its springs come to rest; then the host is asked only for ticks.
    for (int i = 0; i < 600; ++i) {
        paint(host.prepareFrame(size, context), hostPaint);
        const std::optional<double> delay = host.nextFrameDelay();
        if (delay && *delay > 0)
            break;
        clock.advance(1.0 / 60);
    }
    // One tick before the counted ones: the host's first tick after a frame laid out
    // whole makes the pictures the ticks after it draw from.
    clock.advance(HubMotionTicker::interval);
    paint(host.prepareFrame(size, context), hostPaint);
    LayerCache cache; // the whole rebuild's own kept pictures
    PaintedFrame previous(host.preparedFrame());
    double prepared = 0, painted = 0, damagedArea = 0;
    // Under callgrind with --collect-atstart=no only the ticks are counted: each tick
    // is one call of OverlayHostView::prepareFrame among them, and "countedFrames"
    // says how many ticks the process counted so far (all runs).
    AMBRELLIS_TICKS_ONLY_UNDER_CALLGRIND;
    for (auto _ : bs) {
        if (paced) {
            bs.PauseTiming();
            std::this_thread::sleep_for(Seconds(HubMotionTicker::interval));
            bs.ResumeTiming();
        }
        ++bench::countedFrames();
        clock.advance(HubMotionTicker::interval); // the next tick's date
        const auto start = std::chrono::steady_clock::now();
        std::vector<Rect> damage;
        std::optional<PaintedFrame> next;
        if (whole) {
            next.emplace(layout(host.body(), size));
            damage = coalescedRects(damagedRects(previous, *next), all);
        } else {
            damage = host.prepareFrame(size, context);
        }
        const auto laidOut = std::chrono::steady_clock::now();
        if (whole) {
            paint(damage, [&](QPainter& p) {
                cache.beginPresentation(1);
                render(p, next->tree(), {&desk, origin, scale, &cache});
                cache.endFrame();
            });
            previous = std::move(*next);
        } else {
            paint(damage, hostPaint);
        }
        const auto end = std::chrono::steady_clock::now();
        prepared += Seconds(laidOut - start).count();
        painted += Seconds(end - laidOut).count();
        for (const Rect& r : damage)
            damagedArea += r.area();
        benchmark::DoNotOptimize(target.constBits());
    }
    AMBRELLIS_TICKS_ONLY_UNDER_CALLGRIND;
    const double n = bs.iterations() ? double(bs.iterations()) : 1;
    bs.counters["prepare_ms"] = 1e3 * prepared / n;
    bs.counters["paint_ms"] = 1e3 * painted / n;
    bs.counters["damaged"] = damagedArea / n / (size.width * size.height);
    bs.counters["countedFrames"] = bench::countedFrames();
    bs.SetLabel(QStringLiteral("%1 of 12 windows, scale %2, %3 (within 0.83 ms: 2 % of a core at 24 Hz)")
                    .arg(style == OverlayLayoutStyle::spiral ? QStringLiteral("spiral") : QStringLiteral("circular"))
                    .arg(scale)
                    .arg(whole   ? QStringLiteral("whole view built again")
                         : paced ? QStringLiteral("as the host ticks, a tick's interval apart")
                                 : QStringLiteral("as the host ticks"))
                    .toStdString());
}
BENCHMARK(BM_HubTick)->ArgsProduct({{0, 1}, {1, 2}, {0, 1}, {0}})->Unit(benchmark::kMillisecond);
// Ten seconds of ticks each: the pauses are not counted, so the framework would run on.
BENCHMARK(BM_HubTick)->ArgsProduct({{0, 1}, {1, 2}, {0}, {1}})->Iterations(240)->Unit(benchmark::kMillisecond);

} // namespace
