// One frame of the flat arrangements: a strip of 20 window cards and a grid of 25,
// built from the model, laid out and painted, with captures, icons, tints, counts
// and a selected, hovered card.

#include "overlay/OverlayState.h"
#include "platform/Clock.h"
#include "platform/InMemoryConfigStore.h"
#include "platform/simulated/SimulatedBackdrop.h"
#include "platform/simulated/StaticAXElement.h"
#include "views/OverlayArrangements.h"
#include "views/kit/Render.h"

#include "BenchImages.h"

#include <benchmark/benchmark.h>

#include <QPainter>

using namespace ambrellis;
using namespace ambrellis::kit;

namespace {

QImage capture(int i)
{
    // Captures come in fitted to twice a strip card's artwork area.
    QImage img(416, 260, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor::fromHsv((i * 31) % 360, 60, 240));
    QPainter p(&img);
    p.fillRect(QRect(0, 0, 416, 22), QColor(60, 60, 66));
    for (int l = 0; l < 8; ++l)
        p.fillRect(QRect(100, 40 + l * 24, 260 - (l * 37) % 120, 8), QColor(40, 40, 50));
    return img;
}

struct Scene {
    InMemoryConfigStore defaults;
    ManualClock clock;
    OverlayState state{defaults, clock};

    Scene(OverlayLayoutStyle style, int count, Size available)
    {
        std::vector<WindowEntry> entries;
        for (int i = 0; i < count; ++i) {
            WindowEntry e;
            e.windowID = WindowID(1000 + i);
            e.processID = ProcessID(200 + i % 7);
            e.applicationName = QStringLiteral("Application %1").arg(i % 7);
            e.bundleIdentifier = QStringLiteral("org.example.app%1").arg(i % 7);
            e.title = QStringLiteral("Document %1 - a window title long enough to truncate").arg(i);
            e.frame = {0, 0, 1280, 800};
            e.applicationIcon = benchIcon(i % 7);
            e.axElement = StaticAXElement::make();
            entries.push_back(e);
        }
        state.setLayoutStyle(style);
        state.setViewMode(OverlayViewMode::window);
        state.setAvailableContentWidth(available.width);
        state.setAvailableContentHeight(available.height);
        state.setPresentationID(1);
        state.setIsVisible(true);
        state.load(entries, std::nullopt, 2);
        state.setCanCloseWindows(true);
        for (int i = 0; i < count; ++i)
            state.setThumbnail(WindowID(1000 + i), capture(i));
    }
};

// range(0): 0 strip of 20, 1 grid of 25; range(1): scale; range(2): 0 every card
// drawn afresh (a presentation's first frame, or a reveal, where every card moves),
// 1 cards kept between frames with the hovered card moving every frame.
void BM_CardArrangement(benchmark::State& bs)
{
    const bool grid = bs.range(0) == 1;
    const double scale = double(bs.range(1));
    const bool cached = bs.range(2) == 1;
    LayerCache cache;
    int hovered = 3;
    Scene scene(grid ? OverlayLayoutStyle::grid : OverlayLayoutStyle::strip, grid ? 25 : 20,
                grid ? Size{1100, 1300} : Size{1600, 700});
    const EnvironmentValues env = EnvironmentValues::forScheme(ColorScheme::dark);
    const Size size = OverlayArrangements(scene.state, 3, env).frameSize();
    QImage target(int(std::ceil(size.width * scale)), int(std::ceil(size.height * scale)),
                  QImage::Format_ARGB32_Premultiplied);
    target.setDotsPerMeterX(2835);
    target.setDotsPerMeterY(2835);
    std::size_t visible = 0;
    for (auto _ : bs) {
        // A frame rebuilds the arrangement from the model, lays it out and paints it.
        if (cached)
            hovered = (hovered + 1) % 20;
        const OverlayArrangements a(scene.state, hovered, env);
        visible = a.positionedCards().size();
        const View v = grid ? a.grid() : a.strip();
        const LayoutNode tree = layout(v, size);
        target.fill(Qt::transparent);
        QPainter p(&target);
        p.scale(scale, scale);
        render(p, tree, {nullptr, {}, scale, cached ? &cache : nullptr});
        p.end();
        cache.endFrame();
        benchmark::DoNotOptimize(target.constBits());
    }
    bs.SetLabel(QStringLiteral("%1 of %2 cards (%3 positioned), %4 x %5 pt, scale %6, %7")
                    .arg(grid ? "grid" : "strip")
                    .arg(grid ? 25 : 20)
                    .arg(visible)
                    .arg(size.width)
                    .arg(size.height)
                    .arg(scale)
                    .arg(cached ? QStringLiteral("kept, hover moving (%1% of cards kept)")
                                      .arg(cache.hits() * 100 / std::max(1, cache.hits() + cache.misses()))
                                : QStringLiteral("drawn afresh"))
                    .toStdString());
}
BENCHMARK(BM_CardArrangement)->ArgsProduct({{0, 1}, {1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace

namespace {
// Building and laying out the same frames without painting them.
void BM_CardArrangementLayoutOnly(benchmark::State& bs)
{
    const bool grid = bs.range(0) == 1;
    Scene scene(grid ? OverlayLayoutStyle::grid : OverlayLayoutStyle::strip, grid ? 25 : 20,
                grid ? Size{1100, 1300} : Size{1600, 700});
    const EnvironmentValues env = EnvironmentValues::forScheme(ColorScheme::dark);
    const Size size = OverlayArrangements(scene.state, 3, env).frameSize();
    for (auto _ : bs) {
        const OverlayArrangements a(scene.state, 3, env);
        const View v = grid ? a.grid() : a.strip();
        const LayoutNode tree = layout(v, size);
        benchmark::DoNotOptimize(tree.frame);
    }
}
BENCHMARK(BM_CardArrangementLayoutOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
} // namespace

namespace {

// The first frame of a presentation of 25 cards with stills: nothing kept yet, the
// backdrop captured anew (the list shows it). range(0): 0 strip, 1 grid, 2 list;
// range(1): scale; range(2): 0 the stills' drawn copies and the blurred shadows kept
// from the frames before, 1 dropped first, as the host drops them on hiding.
void BM_CardFirstFrame(benchmark::State& bs)
{
    const bool afterHide = bs.range(2) == 1;
    const OverlayLayoutStyle style = bs.range(0) == 0   ? OverlayLayoutStyle::strip
                                     : bs.range(0) == 1 ? OverlayLayoutStyle::grid
                                                        : OverlayLayoutStyle::list;
    const double scale = double(bs.range(1));
    Scene scene(style, 25, style == OverlayLayoutStyle::strip ? Size{2400, 700} : Size{1600, 1300});
    SimulatedBackdrop desk({2560, 1600});
    const EnvironmentValues env = EnvironmentValues::forScheme(ColorScheme::dark);
    const Size size = OverlayArrangements(scene.state, std::nullopt, env).frameSize();
    QImage target(int(std::ceil(size.width * scale)), int(std::ceil(size.height * scale)),
                  QImage::Format_ARGB32_Premultiplied);
    target.setDotsPerMeterX(2835);
    target.setDotsPerMeterY(2835);
    desk.picture(scale); // the desktop itself is read once, as a capture reads it
    for (auto _ : bs) {
        bs.PauseTiming();
        desk.captureBehind(Rect(40, 40, size.width, size.height), scale);
        LayerCache cache;
        if (afterHide)
            releaseKeptPictures(KeptScratch::forNextShowing); // as the host hides
        bs.ResumeTiming();
        const OverlayArrangements a(scene.state, std::nullopt, env);
        const View v = style == OverlayLayoutStyle::strip  ? a.strip()
                       : style == OverlayLayoutStyle::grid ? a.grid()
                                                           : a.list();
        const LayoutNode tree = layout(v, size);
        target.fill(Qt::transparent);
        QPainter p(&target);
        p.scale(scale, scale);
        render(p, tree, {&desk, {40, 40}, scale, &cache});
        p.end();
        cache.endFrame();
        benchmark::DoNotOptimize(target.constBits());
    }
    const char* names[] = {"strip", "grid", "list"};
    bs.SetLabel(QStringLiteral("%1 of 25 cards with stills, first frame, %2 x %3 pt, scale %4, %5 (target 8 ms at 2)")
                    .arg(QLatin1String(names[bs.range(0)]))
                    .arg(size.width)
                    .arg(size.height)
                    .arg(scale)
                    .arg(afterHide ? QStringLiteral("after hiding") : QStringLiteral("scaled stills and shadows kept"))
                    .toStdString());
}
BENCHMARK(BM_CardFirstFrame)->ArgsProduct({{0, 1, 2}, {1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace
