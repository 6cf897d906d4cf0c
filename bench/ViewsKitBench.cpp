// One frame of a radial overlay's glass: 25 wedge-sized shapes, each a blurred
// backdrop masked to its outline, a wash, screen-blended lighting and blurred rims.

#include "platform/simulated/SimulatedBackdrop.h"
#include "views/OverlayPalette.h"
#include "views/kit/Render.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

using namespace ambrellis;
using namespace ambrellis::kit;

namespace {

constexpr Size kPanel{900, 900};
constexpr Point kCentre{450, 450};

QPainterPath ringSector(double a0, double a1, double r0, double r1)
{
    QPainterPath p;
    const double deg0 = -a0 * 180 / std::numbers::pi, span = -(a1 - a0) * 180 / std::numbers::pi;
    p.arcMoveTo(QRectF(kCentre.x - r0, kCentre.y - r0, 2 * r0, 2 * r0), deg0);
    p.arcTo(QRectF(kCentre.x - r0, kCentre.y - r0, 2 * r0, 2 * r0), deg0, span);
    p.arcTo(QRectF(kCentre.x - r1, kCentre.y - r1, 2 * r1, 2 * r1), deg0 + span, -span);
    p.closeSubpath();
    return p;
}

QPainterPath arc(double a0, double a1, double r)
{
    QPainterPath p;
    const QRectF box(kCentre.x - r, kCentre.y - r, 2 * r, 2 * r);
    const double deg0 = -a0 * 180 / std::numbers::pi, span = -(a1 - a0) * 180 / std::numbers::pi;
    p.arcMoveTo(box, deg0);
    p.arcTo(box, deg0, span);
    return p;
}

View wedge(int i, bool selected, ColorScheme scheme, bool cached)
{
    const OverlayPalette& pal = OverlayPalette::forScheme(scheme);
    const double step = 2 * std::numbers::pi / 25;
    const double a0 = -std::numbers::pi / 2 + i * step + 0.01, a1 = a0 + step - 0.02;
    const double r0 = 250, r1 = 380;
    const Shape outline = Shape::path("wedge", [=](const Rect&) { return ringSector(a0, a1, r0, r1); });
    const Shape innerArc = Shape::path("inner", [=](const Rect&) { return arc(a0 + 0.03, a1 - 0.03, r0 + 2); });
    const Shape outerArc = Shape::path("outer", [=](const Rect&) { return arc(a1 - 0.02, a0 + 0.02, r1 - 1.5); });
    const IconTint tint{i / 25.0, 0.8};
    const Color rim = pal.glassRim(tint, selected, scheme);
    const Color body = pal.glassTint(tint, selected, scheme);
    auto s = [](double w) {
        StrokeStyle st;
        st.lineWidth = w;
        return st;
    };
    const Rect bounds = pathBounds(ringSector(a0, a1, r0, r1)).insetBy(-2, -2).integral();
    RadialGradient light;
    light.center = {kCentre.x / kPanel.width, kCentre.y / kPanel.height};
    light.startRadius = r0;
    light.endRadius = r1;
    light.stops = {{Color::white(1, 0.46), 0}, {Color::white(1, 0.16), 0.13}, {Color::white(1, 0.05), 0.34},
                   {Color::white(1, 0.02), 0.62}, {Color::white(1, 0.10), 0.86}, {Color::white(1, 0.22), 1}};
    LinearGradient rimGradient{{{Color::white(1, 0.38), 0}, {rim.opacity(0.32), 0.5}, {Color::white(1, 0.18), 1}},
                               Alignment::topLeading, Alignment::bottomTrailing};
    // As the wedge view stacks them: the glass (backdrop and wash) with its shadow,
    // then lighting and rims above it.
    std::vector<View> glassLayers = {
        backdrop({VisualEffectMaterial::hudWindow, true, selected})
            .frame(bounds.width(), bounds.height())
            .position(bounds.midX(), bounds.midY())
            .clipShape(outline),
        fill(outline, body.opacity(0.62)),
    };
    if (selected)
        glassLayers.push_back(fill(outline, pal.hubRing.opacity(0.22)));
    std::vector<View> layers = {
        zstack(glassLayers, Alignment::topLeading).shadow({Color::black(0.27), 11.7, 0, 4.5}),
        fill(outline, light).blendMode(BlendMode::screen),
        stroke(outline, rimGradient, s(0.85)).blur(0.4),
        stroke(innerArc, rim.opacity(0.86), s(selected ? 8 : 5.12)).blur(selected ? 5 : 4.2),
        stroke(innerArc, Color::white(1, 0.2), s(2.4)).blur(2.1),
        stroke(outerArc, Color::white(1, 0.3), s(4.2)).blur(3),
    };
    if (selected)
        layers.push_back(stroke(innerArc, pal.hubRing.opacity(0.55), s(7)).blur(5));
    View v = zstack(layers, Alignment::topLeading).frame(kPanel.width, kPanel.height);
    // Everything the wedge draws follows from its index and selection.
    return cached ? v.cachedLayer(QStringLiteral("wedge:%1:%2").arg(i).arg(selected)) : v;
}

View scene(int selected, bool cached)
{
    std::vector<View> wedges;
    for (int i = 0; i < 25; ++i)
        wedges.push_back(wedge(i, i == selected, ColorScheme::dark, cached));
    return zstack(wedges, Alignment::topLeading);
}

// range(0): scale; range(1): 0 every wedge drawn afresh, 1 layers kept between
// frames with nothing changed (a hub animation frame), 2 kept, with the selection
// moving to the next wedge every frame.
void BM_GlassWedges(benchmark::State& state)
{
    const double scale = double(state.range(0));
    const int mode = int(state.range(1));
    SimulatedBackdrop desk({1600, 1200});
    LayerCache cache;
    const RenderContext ctx{&desk, {300, 100}, scale, mode ? &cache : nullptr};
    int selected = 3;
    QImage target(int(kPanel.width * scale), int(kPanel.height * scale), QImage::Format_ARGB32_Premultiplied);
    // Warm the backdrop's cache: the capture happens once per presentation.
    desk.material(Rect(300, 100, 10, 10), {VisualEffectMaterial::hudWindow, true, false}, scale);
    desk.material(Rect(300, 100, 10, 10), {VisualEffectMaterial::hudWindow, true, true}, scale);
    for (auto _ : state) {
        // A frame rebuilds the tree from state, lays it out and paints it.
        if (mode == 2)
            selected = (selected + 1) % 25;
        const View v = scene(selected, mode != 0);
        const LayoutNode tree = layout(v, kPanel);
        target.fill(Qt::transparent);
        QPainter p(&target);
        p.scale(scale, scale);
        render(p, tree, ctx);
        p.end();
        cache.endFrame();
        benchmark::DoNotOptimize(target.constBits());
    }
    const char* modes[] = {"drawn afresh", "cached, unchanged", "cached, selection moving"};
    state.SetLabel(QStringLiteral("25 glass wedges, scale %1, %2").arg(scale).arg(QLatin1String(modes[mode])).toStdString());
}
BENCHMARK(BM_GlassWedges)->ArgsProduct({{1, 2}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

} // namespace
