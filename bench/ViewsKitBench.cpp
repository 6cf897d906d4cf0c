// One frame of a radial overlay's wheel: 25 window wedges in glass, each a blurred
// backdrop confined to its outline, a wash, screen-blended lighting, blurred rims
// and the icon band with its label.

#include "overlay/RadialLayout.h"
#include "platform/simulated/SimulatedBackdrop.h"
#include "views/OverlayPalette.h"
#include "views/WindowWedgeView.h"
#include "views/kit/Render.h"

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace ambrellis;
using namespace ambrellis::kit;

namespace {

struct Wheel {
    // Room for all 25 wedges at scale 1 on a circular wheel.
    RadialLayout radial{RadialLayout::Winding::circular, 25, 0, 1400, 1400};
    std::vector<WindowEntry> entries;
    std::vector<QImage> icons; // kept: the overlay state hands the views the same images every frame

    Wheel()
    {
        for (int i = 0; i < 25; ++i) {
            WindowEntry e;
            e.windowID = WindowID(100 + i);
            e.applicationName = QStringLiteral("Application %1").arg(i);
            e.title = QStringLiteral("Document %1").arg(i);
            entries.push_back(e);
            QImage icon(64, 64, QImage::Format_ARGB32_Premultiplied);
            icon.fill(QColor::fromHsvF(float(i) / 25, 0.8f, 0.9f));
            icons.push_back(icon);
        }
    }
    Size panel() const { return {radial.contentSquareSide(), radial.contentSquareSide()}; }

    View scene(int selected) const
    {
        const EnvironmentValues env = EnvironmentValues::forScheme(ColorScheme::dark);
        std::vector<View> wedges;
        for (const RadialLayout::Seat& seat : radial.visibleSeats()) {
            const int i = seat.offset;
            WindowWedgeView v;
            v.entry = entries[std::size_t(i)];
            v.displayIcon = icons[std::size_t(i)];
            v.seat = seat;
            v.centre = radial.centre();
            v.panelSize = panel();
            v.isSelected = i == selected;
            v.badgeCount = i % 3 == 0 ? std::optional<int>(2) : std::nullopt;
            v.metrics = OverlayCardMetrics::spiral().scaledForWheel(radial.scale());
            v.tint = IconTint{i / 25.0, 0.8};
            v.shadowRadius = std::max(9 * radial.scale(), 4.0);
            v.shadowOpacity = env.overlayPalette.wedgeShadowOpacity;
            wedges.push_back(v.body(env).zIndex(v.isSelected ? 1 : 0));
        }
        return zstack(wedges, Alignment::topLeading);
    }
};

// range(0): scale; range(1): 0 every wedge drawn afresh, 1 layers kept between
// frames with nothing changed (a hub animation frame), 2 kept, with the selection
// moving to the next wedge every frame.
void BM_GlassWedges(benchmark::State& state)
{
    const double scale = double(state.range(0));
    const int mode = int(state.range(1));
    const Wheel wheel;
    const Size panel = wheel.panel();
    SimulatedBackdrop desk({1800, 1500});
    LayerCache cache;
    const RenderContext ctx{&desk, {200, 100}, scale, mode ? &cache : nullptr};
    int selected = 3;
    QImage target(int(panel.width * scale), int(panel.height * scale), QImage::Format_ARGB32_Premultiplied);
    // Warm the backdrop's cache: the capture happens once per presentation.
    desk.material(Rect(200, 100, 10, 10), {VisualEffectMaterial::hudWindow, true, false}, scale);
    desk.material(Rect(200, 100, 10, 10), {VisualEffectMaterial::hudWindow, true, true}, scale);
    // A frame rebuilds the tree from state, lays it out and paints it.
    auto frame = [&] {
        const View v = wheel.scene(selected);
        const LayoutNode tree = layout(v, panel);
        target.fill(Qt::transparent);
        QPainter p(&target);
        p.scale(scale, scale);
        render(p, tree, ctx);
        p.end();
        cache.endFrame();
        benchmark::DoNotOptimize(target.constBits());
    };
    // The presentation's first frame draws every wedge; what is measured is the
    // frames after it.
    frame();
    for (auto _ : state) {
        if (mode == 2)
            selected = (selected + 1) % 25;
        frame();
    }
    const char* modes[] = {"drawn afresh", "cached, unchanged", "cached, selection moving"};
    state.SetLabel(
        QStringLiteral("25 glass wedges, scale %1, %2").arg(scale).arg(QLatin1String(modes[mode])).toStdString());
}
BENCHMARK(BM_GlassWedges)->ArgsProduct({{1, 2}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

} // namespace
