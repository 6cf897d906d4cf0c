// One 24 Hz frame of the radial hub: ring, halo, well and coupling, rebuilt from
// state, laid out and painted, with the kept pictures of the previous frames.

#include "platform/simulated/SimulatedBackdrop.h"
#include "views/HubRing.h"
#include "views/HubWell.h"
#include "views/kit/Render.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

using namespace ambrellis;
using namespace ambrellis::kit;

namespace {

constexpr Size kPanel{900, 900};

// Builds one frame's view from scratch; what lasts between frames comes in through `ctx` and
// `disc`, which the caller keeps.
View hubFrame(const HubDrawContext& ctx, FrostedDisc::DiscEffectView& disc, double scale, const QImage& icon)
{
    // Centred in the 900 pt panel: 86 is half of 172, so the hub runs from 364 to 536 on both
    // axes.
    const Rect hub(450 - 86, 450 - 86, 172, 172);
    const OverlayPalette& pal = ctx.env.overlayPalette;
    const Color ambience = pal.hubAmbience(IconTint{0.58, 0.8});
    // About -1.17 radians. Halo, coupling and ring get the same value, so they agree on the
    // direction.
    const double angle = -std::numbers::pi / 2 + 0.4;
    return zstack(
               {
                   HubRingHalo{hub, ambience, angle, true, false, true}.body(ctx),
                   HubWell{hub, ambience, icon, true, false, false}.body(ctx, disc, scale),
                   HubCoupling{hub.mid(), ambience, angle, 118, true, false, true}.body(ctx),
                   HubRing{hub, ambience, angle, true, false, true}.body(ctx),
               },
               Alignment::topLeading)
        .frame(kPanel.width, kPanel.height, Alignment::topLeading);
}

// range(0): scale; range(1): 0 dark, 1 light.
void BM_HubFrame(benchmark::State& state)
{
    const double scale = double(state.range(0));
    const ColorScheme scheme = state.range(1) ? ColorScheme::light : ColorScheme::dark;
    SimulatedBackdrop desk({1600, 1200});
    // Lives outside the loop so that pictures kept in one frame can serve the next; the render
    // context holds its address.
    LayerCache cache;
    const RenderContext rc{&desk, {300, 100}, scale, &cache};
    ManualFrameClock clock;
    Animator animator(clock);
    HubDrawContext ctx{EnvironmentValues::forScheme(scheme), 0, &animator};
    FrostedDisc::DiscEffectView disc;
    QImage icon(128, 128, QImage::Format_ARGB32_Premultiplied);
    icon.fill(QColor(40, 160, 220));
    // In pixels, 1800 x 1800 at scale 2, while the layout stays in points and the painter's scale
    // joins the two.
    QImage target(int(kPanel.width * scale), int(kPanel.height * scale), QImage::Format_ARGB32_Premultiplied);
    // Asked for once and discarded, so that the desktop's first use falls outside the timing. The
    // origin is the one given to the render context.
    desk.material(Rect(300, 100, 10, 10), {VisualEffectMaterial::hudWindow, scheme == ColorScheme::dark, false}, scale);
    for (auto _ : state) {
        // Time moves by hand, so the animation takes the same step per frame however long a frame
        // takes to draw.
        clock.t += 1.0 / 24;
        // The context holds its own copy of the time; without this line the views would be handed
        // 0 in each frame.
        ctx.frameDate = clock.t;
        const LayoutNode tree = layout(hubFrame(ctx, disc, scale, icon), kPanel);
        // The target is reused, and translucent parts would otherwise build up over the previous
        // frame.
        target.fill(Qt::transparent);
        QPainter p(&target);
        p.scale(scale, scale);
        render(p, tree, rc);
        p.end();
        cache.endFrame();
        benchmark::DoNotOptimize(target.constBits());
    }
    state.SetLabel(QStringLiteral("hub frame (ring, halo, well, coupling), scale %1, %2")
                       .arg(scale)
                       .arg(scheme == ColorScheme::dark ? "dark" : "light")
                       .toStdString());
}
BENCHMARK(BM_HubFrame)->ArgsProduct({{1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace
