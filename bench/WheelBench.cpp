// One frame of the spiral wheel during a selection spring: 25 wedges, the hub and
// 10 pinned tiles, built from the model, laid out and painted with the layers kept
// from the frames before: the whole frame, or as the panel repaints, only what
// changed since the frame before.

#include "overlay/OverlayState.h"
#include "platform/Clock.h"
#include "platform/InMemoryConfigStore.h"
#include "platform/simulated/SimulatedBackdrop.h"
#include "views/RadialArrangement.h"
#include "views/kit/Damage.h"
#include "views/kit/Render.h"

#include "BenchImages.h"
#include "CallgrindFrames.h"

#include <benchmark/benchmark.h>

#include <QPainter>
#include <QRegion>

using namespace ambrellis;
using namespace ambrellis::kit;

namespace {

// A spiral of 25 cards on a large panel, with the given number of pins set on the
// model; the cards are returned for the caller to load.
std::vector<WindowEntry> spiralOfCards(OverlayState& model, int pinCount)
{
    model.setAvailableContentWidth(2400);
    model.setAvailableContentHeight(1400);
    model.setLayoutStyle(OverlayLayoutStyle::spiral);
    std::vector<PinnedShortcut> pins;
    for (int i = 0; i < pinCount; ++i)
        pins.push_back(i % 2 ? PinnedShortcut::link(QUrl(QStringLiteral("https://site%1.example/").arg(i)))
                             : PinnedShortcut::app(QUrl::fromLocalFile(QStringLiteral("/apps/app%1.desktop").arg(i))));
    model.setPinnedShortcuts(pins);
    std::vector<WindowEntry> cards;
    for (int i = 0; i < 25; ++i) {
        WindowEntry e;
        e.windowID = WindowID(10 + i);
        e.processID = ProcessID(100 + i % 7);
        e.applicationName = QStringLiteral("App%1").arg(i % 7);
        e.title = QStringLiteral("Window %1").arg(i);
        e.applicationIcon = benchIcon(i % 7);
        cards.push_back(e);
    }
    return cards;
}

// range(0): scale; range(1): 1 while the selection moves (the figure to watch), 0 at rest.
void BM_SpiralWheelFrame(benchmark::State& state)
{
    const double scale = double(state.range(0));
    InMemoryConfigStore defaults;
    ManualClock clock;
    OverlayState model(defaults, clock);
    const std::vector<WindowEntry> cards = spiralOfCards(model, 10);
    model.setPresentationID(1);
    model.setIsVisible(true);
    model.load(cards, std::nullopt, 0);

    SimulatedBackdrop desk({2560, 1600});
    LayerCache cache;
    ManualFrameClock frames;
    Animator animator(frames);
    WheelResources resources;
    resources.animator = &animator;
    resources.displayScale = scale;
    const QImage appIcon = benchIcon(3);
    resources.applicationIcon = [&appIcon](const QUrl&) -> std::optional<QImage> { return appIcon; };
    const EnvironmentValues env = EnvironmentValues::forScheme(ColorScheme::dark);

    const RadialArrangement probe(model, std::nullopt, env, nullptr, false);
    const Size size = probe.panelSize();
    const RenderContext rc{&desk, {80, 160}, scale, &cache};
    // As each presentation does: the backdrop behind the panel is captured once.
    desk.captureBehind(Rect(80, 160, size.width, size.height), scale);
    QImage target(int(size.width * scale), int(size.height * scale), QImage::Format_ARGB32_Premultiplied);
    int frame = 0;
    std::size_t wedges = probe.layout().radialSeats().size();
    const bool damageOnly = state.range(2) == 1;
    PaintedFrame previous;
    double damagedArea = 0;
    auto draw = [&] {
        cache.beginPresentation(model.presentationID());
        const RadialArrangement wheel(model, std::nullopt, env, &resources, false);
        PaintedFrame next(layout(wheel.radial(), size));
        const Rect whole(0, 0, size.width, size.height);
        // As the panel repaints: the damaged rectangles cleared and the tree drawn once
        // under them as one clip.
        const std::vector<Rect> damage = damageOnly && !previous.isEmpty()
                                             ? coalescedRects(damagedRects(previous, next), whole)
                                             : std::vector<Rect>{whole};
        QRegion region;
        for (const Rect& r : damage) {
            damagedArea += r.width() * r.height();
            region += r.toQRectF().toAlignedRect();
        }
        QPainter p(&target);
        p.scale(scale, scale);
        if (damageOnly)
            p.setClipRegion(region);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(whole.toQRectF(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        render(p, next.tree(), rc);
        p.end();
        cache.endFrame();
        previous = std::move(next);
    };
    // The first frame of a presentation draws every layer once; frames after it are
    // what the spring costs.
    draw();
    damagedArea = 0;
    for (auto _ : state) {
        frames.t += 1.0 / 60;
        resources.frameDate = frames.t;
        // A new selection every 0.2 s keeps the ring spring, the ambience fade and the
        // selection look moving.
        if (state.range(1) && frame++ % 12 == 0)
            model.setSelection((model.selectedIndex().value_or(0) + 1) % 25);
        draw();
        benchmark::DoNotOptimize(target.constBits());
    }
    // The share of the panel repainted, on average.
    state.counters["damaged"] =
        state.iterations() ? damagedArea / double(state.iterations()) / (size.width * size.height) : 0;
    state.SetLabel(QStringLiteral("spiral wheel, %1 wedges, %2 tiles, scale %3, %4, %5")
                       .arg(wedges)
                       .arg(probe.layout().shortcutSlots().size())
                       .arg(scale)
                       .arg(state.range(1) ? "selection moving" : "at rest")
                       .arg(damageOnly ? "damaged region only, as the panel repaints" : "whole frame")
                       .toStdString());
}
// range(2): 0 the whole frame drawn, 1 only its damaged region.
BENCHMARK(BM_SpiralWheelFrame)->ArgsProduct({{1, 2}, {1, 0}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// The first frame of a radial presentation (25 wedges, the hub, 8 pinned tiles, the
// glass over a backdrop captured anew), fully revealed. range(0): scale; range(1):
// 0 cold (nothing kept: the first press after start), 1 warmed (what a warm-up
// renders ahead is there, as after start or the presentation before); range(2): 0
// the spiral, 1 the circular style.
void BM_RadialFirstFrame(benchmark::State& state)
{
    const double scale = double(state.range(0));
    const bool warmed = state.range(1) == 1;
    const bool circular = state.range(2) == 1;
    InMemoryConfigStore defaults;
    ManualClock clock;
    OverlayState model(defaults, clock);
    const std::vector<WindowEntry> cards = spiralOfCards(model, 8);
    if (circular)
        model.setLayoutStyle(OverlayLayoutStyle::circular);
    model.setIsVisible(true);
    model.load(cards, std::nullopt, 0);

    SimulatedBackdrop desk({2560, 1600});
    LayerCache cache;
    cache.setDrawsFirstFrameStraight(true); // as the panel draws
    WheelResources resources;               // no animator: every value at its end, fully revealed
    resources.displayScale = scale;
    const QImage appIcon = benchIcon(3);
    resources.applicationIcon = [&appIcon](const QUrl&) -> std::optional<QImage> { return appIcon; };
    const EnvironmentValues env = EnvironmentValues::forScheme(ColorScheme::dark);
    const RadialArrangement probe(model, std::nullopt, env, nullptr, false);
    const Size size = probe.panelSize();
    const Point origin{80, 160};
    QImage target(int(size.width * scale), int(size.height * scale), QImage::Format_ARGB32_Premultiplied);
    desk.picture(scale); // the desktop itself is read once, as a capture reads it
    int presentation = 0;
    for (auto _ : state) {
        state.PauseTiming();
        model.setPresentationID(++presentation);
        model.reveal(presentation);
        desk.captureBehind(Rect(origin.x, origin.y, size.width, size.height), scale);
        // The desktop's backdrop blurs what it captured off the main thread once the
        // panel is shown, before its first frame (the X11 one on its reader thread):
        // not part of the frame.
        desk.material(Rect(origin.x, origin.y, 1, 1), {}, scale);
        cache.clear();
        if (warmed) {
            LayerCache ahead;
            const RadialArrangement wheel(model, std::nullopt, env, &resources, false);
            prerender(layout(wheel.radial(), size), scale, ahead);
            cache.adoptWarm(std::move(ahead));
        }
        state.ResumeTiming();
        cache.beginPresentation(model.presentationID());
        const RadialArrangement wheel(model, std::nullopt, env, &resources, false);
        const LayoutNode tree = layout(wheel.radial(), size);
        target.fill(Qt::transparent);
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
    state.counters["keptMB"] = double(cache.bytes()) / (1024 * 1024);
    state.counters["countedFrames"] = bench::countedFrames();
    // The target is the warmed frame's; a cold one is printed for comparison.
    const QString targetNote = warmed ? QStringLiteral(" (target %1 ms)").arg(scale > 1 ? 16 : 8) : QString();
    state.SetLabel(QStringLiteral("%4, 25 wedges, hub, 8 tiles, backdrop, scale %1, first frame %2%3")
                       .arg(scale)
                       .arg(warmed ? QStringLiteral("warmed") : QStringLiteral("cold"), targetNote)
                       .arg(circular ? QStringLiteral("circular") : QStringLiteral("spiral"))
                       .toStdString());
}
BENCHMARK(BM_RadialFirstFrame)->ArgsProduct({{1, 2}, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace
