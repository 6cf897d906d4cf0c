#include "platform/simulated/SimulatedBackdrop.h"
#include "views/HubRing.h"
#include "views/HubWell.h"
#include "views/kit/Layout.h"
#include "views/kit/Render.h"

#include "support/ImageDifference.h"

#include <gtest/gtest.h>

#include <QPolygonF>

#include <cmath>
#include <functional>
#include <numbers>

using namespace ambrellis;
using namespace ambrellis::kit;
using ambrellis::test::largestDifference;

namespace {

const Rect kHub(100, 100, 172, 172);
const Color kAmbience = Color::rgb8(120, 220, 200);

EnvironmentValues envFor(ColorScheme s) { return EnvironmentValues::forScheme(s); }

// The node below `id`, past the identity wrapper.
const Node* below(const Node& root, const QString& id)
{
    if (const auto* i = root.as<Identity>(); i && i->id == id)
        return root.children[0].get();
    for (const auto& c : root.children)
        if (const Node* n = below(*c, id))
            return n;
    return nullptr;
}

// The first node of type T along the chain of single children.
template <class T>
const T* down(const Node* n)
{
    while (n) {
        if (const auto* t = n->as<T>())
            return t;
        n = n->children.empty() ? nullptr : n->children[0].get();
    }
    return nullptr;
}

// The opacity and blend of the modifiers wrapping `id`, read from the root down.
struct Wrapping {
    double opacity = 1;
    BlendMode blend = BlendMode::normal;
};
Wrapping wrapping(const Node& root, const QString& id)
{
    Wrapping w;
    std::function<bool(const Node&, Wrapping)> walk = [&](const Node& n, Wrapping acc) {
        if (const auto* o = n.as<OpacityEffect>())
            acc.opacity *= o->value;
        if (const auto* b = n.as<BlendEffect>())
            acc.blend = b->mode;
        if (const auto* i = n.as<Identity>(); i && i->id == id) {
            w = acc;
            return true;
        }
        for (const auto& c : n.children)
            if (walk(*c, n.is<Stack>() ? Wrapping{} : acc))
                return true;
        return false;
    };
    walk(root, {});
    return w;
}

// Thickness of a ring band at its first corner: from the outer outline's first
// point to the inner outline's first point.
double bandThickness(const Node& root, const QString& id, const Rect& r)
{
    const auto* d = down<ShapeDrawing>(below(root, id));
    if (!d)
        return -1;
    const QPainterPath p = d->shape.path(r);
    for (int i = 1; i < p.elementCount(); ++i)
        if (p.elementAt(i).isMoveTo())
            return QLineF(p.elementAt(0), p.elementAt(i)).length();
    return -1;
}

} // namespace

TEST(HubRing, StrokesFollowTheSampleAndTheScheme)
{
    EXPECT_DOUBLE_EQ((HubRing{kHub}).side(), 158);
    EXPECT_DOUBLE_EQ((HubRing{Rect(0, 0, 14, 14)}).side(), 1);
    EXPECT_DOUBLE_EQ((HubRing{Rect(0, 0, 3, 3)}).side(), 1);
    EXPECT_NEAR(HubRing::coreWidth(0.55), 1.66, 1e-12);

    const HubMotion::Sample still = HubMotionView::stillSample();
    const Rect contour(0, 0, 158, 158);
    for (ColorScheme scheme : {ColorScheme::dark, ColorScheme::light}) {
        const bool dark = scheme == ColorScheme::dark;
        const View v = HubRing{kHub, kAmbience}.ring(still, envFor(scheme));
        const Node& root = v.node();
        // With ripple 0 the contour is a 180-gon, so at a corner each band is as wide as
        // its stroke times the miter of a 2-degree turn.
        const double miter = 1 / std::cos(std::numbers::pi / 180);
        EXPECT_NEAR(bandThickness(root, "hubRing.core", contour), 1.66 * miter, 1e-9);
        EXPECT_NEAR(bandThickness(root, "hubRing.glow", contour), 10 * miter, 1e-9);
        EXPECT_NEAR(bandThickness(root, "hubRing.highlight", contour), 0.38 * 1.66 * miter, 1e-9);
        EXPECT_NEAR(bandThickness(root, "hubRing.sheen", contour), 0.72 * 1.66 * miter, 1e-9);

        const auto* highlight = down<ShapeDrawing>(below(root, "hubRing.highlight"));
        EXPECT_DOUBLE_EQ(std::get<Color>(highlight->paint).alpha, dark ? 0 : 0.94);
        const auto* glow = down<ShapeDrawing>(below(root, "hubRing.glow"));
        EXPECT_NEAR(std::get<Color>(glow->paint).alpha, 0.18 + 0.22 * 0.55, 1e-12);
        EXPECT_DOUBLE_EQ(down<BlurEffect>(below(root, "hubRing.glow"))->radius, 7);
        const Wrapping g = wrapping(root, "hubRing.glow");
        EXPECT_DOUBLE_EQ(g.opacity, dark ? 1 : 0.45);
        EXPECT_EQ(g.blend, dark ? BlendMode::normal : BlendMode::plusLighter);
        EXPECT_EQ(wrapping(root, "hubRing.sheen").blend, dark ? BlendMode::screen : BlendMode::normal);

        const auto& core = std::get<AngularGradient>(down<ShapeDrawing>(below(root, "hubRing.core"))->paint);
        const double a = dark ? 0.76 + 0.22 * 0.55 : 0.84 + 0.15 * 0.55;
        const std::vector<double> alphas{std::min(a + 0.08, 1.0), a, 0.9 * a, 0.9 * a, a, std::min(a + 0.08, 1.0)};
        ASSERT_EQ(core.stops.size(), alphas.size());
        for (std::size_t i = 0; i < alphas.size(); ++i)
            EXPECT_NEAR(core.stops[i].color.alpha, alphas[i], 1e-12) << i;
    }
    const AngularGradient sheen = HubRing::sheenGradient(1.25);
    EXPECT_DOUBLE_EQ(sheen.startAngle, 1.25);
    EXPECT_DOUBLE_EQ(sheen.stops[2].color.alpha, 0.42);
    EXPECT_DOUBLE_EQ(sheen.stops[2].location, 0.5);
}

TEST(HubRing, BandFollowsAWobblingContourAndTinyHubsFallBackToAStroke)
{
    // A wobbling contour: every outer corner lies half a width outside the contour.
    const HubMotion::Sample s = HubMotionView::sample(0.95);
    const View v = HubRing{kHub, kAmbience}.ring(s, envFor(ColorScheme::dark));
    const auto* glow = down<ShapeDrawing>(below(v.node(), "hubRing.glow"));
    const Rect r(0, 0, 158, 158);
    const QPainterPath band = glow->shape.path(r);
    const QPainterPath contour = LiquidHubContour{s}.path(r);
    ASSERT_GE(band.elementCount(), 2 * 180);
    for (int i : {0, 45, 90, 135}) {
        const QPointF c = contour.elementAt(i), o = band.elementAt(i);
        const double outward = QLineF(QPointF(79, 79), o).length() - QLineF(QPointF(79, 79), c).length();
        EXPECT_NEAR(outward, 5, 0.1) << i;
    }
    // A hub of 14 points gives a 1-point contour, far too small for a 10-point band
    // with a hole: it is stroked for real and still covers its centre.
    const View tiny = HubRing{Rect(0, 0, 14, 14), kAmbience}.ring(s, envFor(ColorScheme::dark));
    const auto* tinyGlow = down<ShapeDrawing>(below(tiny.node(), "hubRing.glow"));
    EXPECT_TRUE(tinyGlow->shape.path(Rect(0, 0, 1, 1)).contains(QPointF(0.5, 0.5)));
}

TEST(HubRing, RevealFadesAndGrowsUnlessMotionIsReduced)
{
    ManualFrameClock clock{10};
    Animator animator(clock);
    HubDrawContext ctx{envFor(ColorScheme::dark), 0, &animator};
    auto opacityAndScale = [&](bool revealed, bool reduce) {
        const View v = HubRing{kHub, kAmbience, 0, revealed, reduce, true}.body(ctx);
        return std::pair(down<OpacityEffect>(&v.node())->value, down<ScaleEffect>(&v.node())->x);
    };
    EXPECT_EQ(opacityAndScale(false, false), std::pair(0.0, 0.88));
    const auto start = opacityAndScale(true, false);
    EXPECT_DOUBLE_EQ(start.first, 0);
    clock.t += 0.09;
    const auto mid = opacityAndScale(true, false);
    EXPECT_GT(mid.first, 0.4);
    EXPECT_LT(mid.first, 1);
    EXPECT_NEAR(mid.second, 0.88 + 0.12 * mid.first, 1e-12);
    clock.t += 0.1;
    EXPECT_EQ(opacityAndScale(true, false), std::pair(1.0, 1.0));

    // Reduced motion: the reveal jumps and the ring draws the still sample.
    opacityAndScale(false, true);
    EXPECT_EQ(opacityAndScale(true, true), std::pair(1.0, 1.0));
    ctx.frameDate = 0.95;
    const View still = HubRing{kHub, kAmbience, 0, true, true, true}.body(ctx);
    EXPECT_NEAR(bandThickness(still.node(), "hubRing.core", Rect(0, 0, 158, 158)), 1.66, 1e-3);
    const View moving = HubRing{kHub, kAmbience, 0, true, false, true}.body(ctx);
    EXPECT_NEAR(bandThickness(moving.node(), "hubRing.core", Rect(0, 0, 158, 158)), HubRing::coreWidth(1), 0.05);
}

TEST(HubRingHalo, StopsLieStrictlyInsideAndAscend)
{
    for (ColorScheme scheme : {ColorScheme::dark, ColorScheme::light}) {
        const HubRingHalo halo{kHub, kAmbience};
        EXPECT_DOUBLE_EQ(halo.radius(), 109);
        EXPECT_DOUBLE_EQ(halo.ringFraction(), 79.0 / 109);
        const double p = HubRingHalo::peak(1, scheme);
        EXPECT_DOUBLE_EQ(p, scheme == ColorScheme::dark ? 0.63 : 0.8);
        const auto stops = halo.stops(p, scheme);
        ASSERT_GE(stops.size(), 3u);
        EXPECT_EQ(stops.front(), (GradientStop{kAmbience.opacity(0), 0}));
        EXPECT_EQ(stops.back(), (GradientStop{kAmbience.opacity(0), 1}));
        const double m = HubRingHalo::spacing(scheme);
        int inside = 0;
        for (double k : HubHalo::stopMultiples)
            for (double sign : {-1.0, 1.0}) {
                if (k == 0 && sign < 0)
                    continue;
                const double u = halo.ringFraction() * (1 + sign * k * m);
                inside += u > 0 && u < 1;
            }
        EXPECT_EQ(int(stops.size()), inside + 2);
        for (std::size_t i = 1; i + 1 < stops.size(); ++i) {
            EXPECT_GT(stops[i].location, 0);
            EXPECT_LT(stops[i].location, 1);
            EXPECT_GT(stops[i].location, stops[i - 1].location);
        }
        // The brightest stop sits on the ring at the full peak.
        const auto brightest = std::max_element(
            stops.begin(), stops.end(), [](const auto& a, const auto& b) { return a.color.alpha < b.color.alpha; });
        EXPECT_DOUBLE_EQ(brightest->location, halo.ringFraction());
        EXPECT_DOUBLE_EQ(brightest->color.alpha, p);
    }
    // r0 = 7: the ring has no radius, only the transparent ends remain.
    const HubRingHalo flat{Rect(0, 0, 14, 14), kAmbience};
    EXPECT_DOUBLE_EQ(flat.ringFraction(), 0);
    EXPECT_EQ(flat.stops(0.63, ColorScheme::dark).size(), 2u);
    EXPECT_DOUBLE_EQ(HubRingHalo::peak(0.55, ColorScheme::dark), (0.72 + 0.28 * 0.55) * 0.63);
}

TEST(HubRingHalo, KeptPictureMatchesTheHaloDrawnAfresh)
{
    // The halo is drawn once at the brightest peak and dimmed, turned and scaled per
    // frame; that must look like the halo of that frame drawn in full.
    const Size panel{400, 400};
    const double angle = 0.7;
    for (ColorScheme scheme : {ColorScheme::dark, ColorScheme::light}) {
        const EnvironmentValues env = envFor(scheme);
        const HubRingHalo halo{kHub, kAmbience, angle, true, false, true};
        LayerCache cache;
        const RenderContext rc{nullptr, {}, 1, &cache};
        for (double t : {0.0, 0.95, 2.85}) {
            HubDrawContext ctx{env, t, nullptr};
            const QImage kept = renderImage(halo.body(ctx), panel, rc);
            cache.endFrame();
            const double e = HubMotionView::sample(t).energy;
            const QImage fresh = renderImage(halo.halo(e, env).position(kHub.midX(), kHub.midY()), panel, {});
            int worst = 0;
            for (int y = 0; y < 400; y += 3)
                for (int x = 0; x < 400; x += 3)
                    worst = std::max(worst, std::abs(qAlpha(kept.pixel(x, y)) - qAlpha(fresh.pixel(x, y))));
            // Drawn afresh under a scale above 1 the blur's box widths step up, so the
            // ring's peak differs by up to about 6 %; the kept picture keeps one blur.
            EXPECT_LE(worst, 16) << int(scheme) << " t=" << t;
        }
        EXPECT_EQ(cache.misses(), 1); // one picture served all three frames
    }
}

TEST(HubWell, FalloffStopsOfA172PointHub)
{
    const HubWell well{kHub, kAmbience};
    EXPECT_NEAR(well.discSide(), 151.36, 1e-9);
    const double a = 151.36 / 158, b = HubWell::solidFraction * a;
    EXPECT_NEAR(b, 0.784, 1e-3);
    const auto stops = well.falloffStops(ColorScheme::dark);
    ASSERT_GE(stops.size(), 3u);
    EXPECT_EQ(stops[0], (GradientStop{kAmbience.opacity(0), 0}));
    EXPECT_EQ(stops[1], (GradientStop{kAmbience.opacity(0), 0.58}));
    std::vector<double> locations;
    for (std::size_t i = 2; i < stops.size(); ++i)
        locations.push_back(stops[i].location);
    EXPECT_TRUE(std::is_sorted(locations.begin(), locations.end()));
    // 15 candidates less 0.475 and 0.5485, plus the two edges of the well disc.
    EXPECT_EQ(locations.size(), 15u);
    for (double v : locations) {
        EXPECT_GT(v, 0.58);
        EXPECT_LE(v, 1);
    }
    EXPECT_NE(std::find(locations.begin(), locations.end(), a), locations.end());
    EXPECT_NE(std::find(locations.begin(), locations.end(), b), locations.end());
    // On the ring (v = 1) the disc no longer covers: the lifted glow shows.
    EXPECT_NEAR(stops.back().color.alpha, (0.63 * 1.35 - 0.63) / (1 - 0.63), 1e-12);
    // Inside the solid part of the well the glow is the plain falloff.
    const auto atB = std::find_if(stops.begin(), stops.end(), [&](const auto& s) { return s.location == b; });
    const double u = std::exp(-(1 - b) / 0.105) * 0.63;
    EXPECT_NEAR(atB->color.alpha, u * (1 + std::max(0.0, 1 - (1 - b) / 0.21) * 0.35), 1e-12);

    // Light: the finer spacing keeps every candidate above 0.58.
    EXPECT_EQ(well.falloffStops(ColorScheme::light).size(), 2u + 17u);
}

TEST(HubWell, SolidLookDropsBlurIconAndGlow)
{
    QImage icon(32, 32, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::red);
    struct Case {
        const char* name;
        bool increaseContrast;
        bool systemReduce;
        std::optional<bool> override_;
        bool solid;
    };
    const Case cases[] = {
        {"plain", false, false, std::nullopt, false},
        {"increase contrast", true, false, std::nullopt, true},
        {"system reduce transparency", false, true, std::nullopt, true},
        {"override off beats the system", false, true, false, false},
        {"override on", false, false, true, true},
    };
    for (const Case& c : cases) {
        EnvironmentValues env = envFor(ColorScheme::dark);
        env.systemReduceTransparency = c.systemReduce;
        env.overlayReduceTransparencyOverride = c.override_;
        const HubWell well{kHub, kAmbience, icon, true, false, c.increaseContrast};
        FrostedDisc::DiscEffectView disc;
        const View v = well.body({env, 0, nullptr}, disc, 1);
        const Node& root = v.node();
        EXPECT_EQ(below(root, "hubWell.frosted") != nullptr, !c.solid) << c.name;
        EXPECT_EQ(below(root, "hubBackdropIcon") != nullptr, !c.solid) << c.name;
        EXPECT_DOUBLE_EQ(down<OpacityEffect>(below(root, "hubWell.glow"))->value, c.solid ? 0 : 1) << c.name;
        const auto& g = std::get<RadialGradient>(down<ShapeDrawing>(below(root, "hubWell.disc"))->paint);
        EXPECT_DOUBLE_EQ(g.stops[0].color.alpha, c.solid ? 1 : 0.68) << c.name;
        const Color fill = env.overlayPalette.hubWellFill;
        EXPECT_EQ(g.stops[0].color, fill.opacity(g.stops[0].color.alpha));
    }
    // Without an icon the frosted disc is still there.
    FrostedDisc::DiscEffectView disc;
    const View bare = HubWell{kHub, kAmbience}.body({envFor(ColorScheme::light), 0, nullptr}, disc, 1);
    EXPECT_NE(below(bare.node(), "hubWell.frosted"), nullptr);
    EXPECT_EQ(below(bare.node(), "hubBackdropIcon"), nullptr);
    // Faded as the platform's effect view fades: its tint only, the blur stays whole.
    for (ColorScheme scheme : {ColorScheme::dark, ColorScheme::light}) {
        FrostedDisc::DiscEffectView view;
        const View well = HubWell{kHub, kAmbience}.body({envFor(scheme), 0, nullptr}, view, 1);
        const Node* frosted = below(well.node(), "hubWell.frosted");
        ASSERT_NE(frosted, nullptr);
        EXPECT_EQ(down<OpacityEffect>(frosted), nullptr);
        const auto* blur = down<BackdropContent>(frosted);
        ASSERT_NE(blur, nullptr);
        EXPECT_DOUBLE_EQ(blur->request.tintOpacity, scheme == ColorScheme::dark ? 0.36 : 0.7);
    }
    EXPECT_NEAR((HubBackdropIcon{kHub, icon}).side(), 172 * 0.72 * 0.88, 1e-12);
}

TEST(HubWell, IsDrawnOnceAndKeptAcrossFrames)
{
    SimulatedBackdrop desk;
    LayerCache cache;
    const RenderContext rc{&desk, {200, 100}, 1, &cache};
    FrostedDisc::DiscEffectView disc;
    const HubWell well{kHub, kAmbience};
    for (int frame = 0; frame < 3; ++frame) {
        renderImage(well.body({envFor(ColorScheme::dark), frame / 24.0, nullptr}, disc, 1), {400, 400}, rc);
        cache.endFrame();
    }
    // The well's layer and its kept disc and glow, all in the first frame.
    EXPECT_EQ(cache.misses(), 3);
    EXPECT_EQ(cache.hits(), 2);
    EXPECT_EQ(disc.maskBuilds(), 1);
}

TEST(HubWell, ANewIconFadesInOverTheOneItReplacesFromKeptPictures)
{
    SimulatedBackdrop desk;
    ManualFrameClock frames{3};
    Animator animator(frames);
    LayerCache cache;
    FrostedDisc::DiscEffectView disc;
    QImage first(32, 32, QImage::Format_ARGB32_Premultiplied), second(first.size(), first.format());
    first.fill(Qt::red);
    second.fill(Qt::blue);
    // The icons' opacities, the one fading out first.
    auto icons = [&](const QImage& icon) {
        const View v = HubWell{kHub, kAmbience, icon}.body({envFor(ColorScheme::dark), 0, &animator}, disc, 1);
        renderImage(v, {400, 400}, {&desk, {200, 100}, 1, &cache});
        cache.endFrame();
        std::vector<double> out;
        std::function<void(const Node&)> walk = [&](const Node& n) {
            if (const auto* i = n.as<Identity>(); i && i->id == QLatin1String("hubBackdropIcon"))
                out.push_back(down<OpacityEffect>(n.children[0].get())->value);
            for (const auto& c : n.children)
                walk(*c);
        };
        walk(v.node());
        return out;
    };
    icons(first);
    EXPECT_EQ(icons(first), std::vector<double>{0.28});
    const int misses = cache.misses();
    EXPECT_EQ(icons(second), (std::vector<double>{0.28, 0}));
    frames.t += 0.09; // halfway through 0.18 s
    const std::vector<double> half = icons(second);
    ASSERT_EQ(half.size(), 2u);
    EXPECT_NEAR(half[0], 0.14, 0.005);
    EXPECT_NEAR(half[0] + half[1], 0.28, 1e-12);
    frames.t += 0.045;
    EXPECT_EQ(icons(second).size(), 2u);
    // Three frames of the fade drew one new picture, the new icon's: the well was
    // put together from its kept parts.
    EXPECT_EQ(cache.misses() - misses, 1);
    frames.t += 0.05;
    EXPECT_EQ(icons(second), std::vector<double>{0.28});
    EXPECT_FALSE(animator.isAnimating());
}

TEST(HubWell, AWarmUpInAnotherColourLeavesOnlyTheWellsLayerOverTheBackdropToDraw)
{
    SimulatedBackdrop desk;
    for (ColorScheme scheme : {ColorScheme::dark, ColorScheme::light})
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << int(scheme) << " @" << scale);
            const HubDrawContext ctx{envFor(scheme), 0, nullptr};
            FrostedDisc::DiscEffectView disc;
            const Size size{400, 400};
            LayerCache ahead;
            prerender(layout(HubWell{kHub, Color::rgb8(200, 60, 40)}.body(ctx, disc, scale), size), scale, ahead);
            EXPECT_EQ(ahead.size(), 2u);
            LayerCache cache;
            cache.adoptWarm(std::move(ahead));
            cache.clearPresentation();
            const View well = HubWell{kHub, kAmbience}.body(ctx, disc, scale);
            const QImage warmed = renderImage(well, size, {&desk, {200, 100}, scale, &cache});
            EXPECT_EQ(cache.misses(), 1);
            LayerCache fresh;
            EXPECT_EQ(warmed, renderImage(well, size, {&desk, {200, 100}, scale, &fresh}));

            // The halo alike, whichever way it turns: nothing left to draw.
            LayerCache haloAhead;
            prerender(layout(HubRingHalo{kHub, Color::rgb8(200, 60, 40), 2.1}.body(ctx), size), scale, haloAhead);
            EXPECT_EQ(haloAhead.size(), 1u);
            LayerCache haloCache;
            haloCache.adoptWarm(std::move(haloAhead));
            haloCache.clearPresentation();
            const View halo = HubRingHalo{kHub, kAmbience, 0.7}.body(ctx);
            const QImage haloWarmed = renderImage(halo, size, {nullptr, {}, scale, &haloCache});
            EXPECT_EQ(haloCache.misses(), 0);
            LayerCache haloFresh;
            EXPECT_EQ(haloWarmed, renderImage(halo, size, {nullptr, {}, scale, &haloFresh}));
        }
}

TEST(HubCoupling, TongueSpansTheGapAndBreathes)
{
    const HubCoupling c{{450, 450}, kAmbience, std::numbers::pi / 2, 120};
    EXPECT_NEAR(c.tongueCentre().x, 450, 1e-9);
    EXPECT_NEAR(c.tongueCentre().y, 571, 1e-9);
    const HubCoupling right{{0, 0}, kAmbience, 0, 100};
    EXPECT_DOUBLE_EQ(right.tongueCentre().x, 101);

    const LayoutNode tree = layout(c.tongue(0.55, envFor(ColorScheme::dark)), {200, 200});
    const LayoutNode* body = tree.find("hubCoupling.body");
    const LayoutNode* core = tree.find("hubCoupling.core");
    ASSERT_TRUE(body && core);
    EXPECT_NEAR(body->frame.height(), 15.8, 1e-9);
    EXPECT_DOUBLE_EQ(body->frame.width(), 24);
    EXPECT_NEAR(core->frame.width(), 0.46 * 24, 1e-9);
    EXPECT_NEAR(core->frame.height(), 0.2 * 15.8, 1e-9);
    EXPECT_NEAR(std::get<Color>(
                    down<ShapeDrawing>(below(c.tongue(1, envFor(ColorScheme::dark)).node(), "hubCoupling.body"))->paint)
                    .alpha,
                0.54, 1e-12);
    EXPECT_EQ(down<BlendEffect>(&c.tongue(0.55, envFor(ColorScheme::dark)).node())->mode, BlendMode::plusLighter);
    EXPECT_EQ(down<BlendEffect>(&c.tongue(0.55, envFor(ColorScheme::light)).node()), nullptr);

    // With reduce motion the still tongue shows at once, whatever the frame.
    ManualFrameClock clock{10};
    Animator animator(clock);
    HubDrawContext ctx{envFor(ColorScheme::dark), 0.95, &animator};
    HubCoupling still{{450, 450}, kAmbience, 0, 120, false, true, true};
    still.body(ctx);
    still.isRevealed = true;
    const View shown = still.body(ctx);
    EXPECT_DOUBLE_EQ(down<OpacityEffect>(&shown.node())->value, 1);
    const LayoutNode laid = layout(shown, {900, 900});
    EXPECT_NEAR(laid.find("hubCoupling.body")->frame.height(), 15.8, 1e-9);
    // Moving, its reveal waits 0.08 s.
    Animator fresh(clock);
    ctx.animator = &fresh;
    HubCoupling moving{{450, 450}, kAmbience, 0, 120, false, false, true};
    moving.body(ctx);
    moving.isRevealed = true;
    moving.body(ctx);
    clock.t += 0.07;
    EXPECT_DOUBLE_EQ(down<OpacityEffect>(&moving.body(ctx).node())->value, 0);
    clock.t += 0.1;
    EXPECT_GT(down<OpacityEffect>(&moving.body(ctx).node())->value, 0.5);
}

// The ring's glow is blurred soft: its outline covered and blurred at a fraction of
// the resolution. It stays within 2 levels of the full blur of the same band, at
// either scale and wherever it falls within a pixel, and is drawn its own way.
TEST(HubRing, ASoftGlowIsWithinTwoLevelsOfTheFullBlur)
{
    const Color colour = kAmbience.opacity(0.4);
    for (const double scale : {1.0, 2.0})
        for (const double shift : {0.0, 0.37}) {
            SCOPED_TRACE(scale);
            SCOPED_TRACE(shift);
            const Rect r(0, 0, 158, 158);
            const Shape band = Shape::path(QStringLiteral("band"), [shift](const Rect& in) {
                QPainterPath p;
                p.setFillRule(Qt::OddEvenFill);
                for (const double radius : {in.width() / 2 + 5, in.width() / 2 - 5}) {
                    QPolygonF corners;
                    for (int i = 0; i < 180; ++i) {
                        const double t = 2 * std::numbers::pi * i / 180;
                        const double w = radius * (1 + 0.015 * std::sin(3 * t + 0.4));
                        corners << QPointF(in.midX() + shift + w * std::cos(t), in.midY() + shift + w * std::sin(t));
                    }
                    p.addPolygon(corners);
                    p.closeSubpath();
                }
                return p;
            });
            const View outline = fill(band, colour).frame(r.width(), r.height()).padding(30);
            const QImage full = renderImage(outline.blur(7), {218, 218}, {nullptr, {}, scale, nullptr});
            const QImage soft = renderImage(outline.softBlur(7), {218, 218}, {nullptr, {}, scale, nullptr});
            EXPECT_FALSE(full == soft) << "drawn the soft way";
            EXPECT_LE(largestDifference(full, soft), 2);
        }
}

// The sheen's gradient is clear but near its middle, so it is drawn inside a box
// around that part of the ring only: wherever it has turned to, in either scheme and
// at either scale, it draws what the whole band draws, within a box of under half
// the band's.
TEST(HubRing, TheSheenDrawsOnlyWhereItsGradientShows)
{
    const HubRing ring{kHub, kAmbience};
    const double side = ring.side() + 60;
    for (const ColorScheme scheme : {ColorScheme::dark, ColorScheme::light})
        for (const double t : {0.0, 0.95, 2.3, 3.3, 4.1, 5.2, 6.7})
            for (const double scale : {1.0, 2.0}) {
                SCOPED_TRACE(int(scheme));
                SCOPED_TRACE(t);
                SCOPED_TRACE(scale);
                const View v = ring.ring(HubMotionView::sample(t), envFor(scheme));
                // The clip above the sheen, and what it clips.
                std::shared_ptr<const Node> clip;
                std::function<bool(const std::shared_ptr<const Node>&)> find = [&](const std::shared_ptr<const Node>& n) {
                    if (n->is<ClipEffect>() && below(*n, QStringLiteral("hubRing.sheen"))) {
                        clip = n;
                        return true;
                    }
                    for (const auto& c : n->children)
                        if (find(c))
                            return true;
                    return false;
                };
                ASSERT_TRUE(find(v.shared()));
                const RenderContext at{nullptr, {}, scale, nullptr};
                const QImage drawn = renderImage(View(clip), {side, side}, at);
                const QImage whole = renderImage(View(clip->children[0]), {side, side}, at);
                EXPECT_LE(largestDifference(drawn, whole), 0);
                const QRectF box = clip->as<ClipEffect>()->shape.path(Rect(0, 0, side, side)).boundingRect();
                EXPECT_LT(box.width() * box.height(), 0.5 * side * side);
            }
}

// The tongue is turned in its outlines and blurred soft: at any turn, breath, scheme
// and scale it stays within 2 levels of the capsules blurred in full and turned.
TEST(HubCoupling, TheTurnedSoftTongueIsWithinTwoLevelsOfTheFullBlurTurned)
{
    for (const ColorScheme scheme : {ColorScheme::dark, ColorScheme::light})
        for (const double angle : {0.0, 0.7, 2.3, -1.9})
            for (const double energy : {0.0, 0.55, 1.0})
                for (const double scale : {1.0, 2.0}) {
                    SCOPED_TRACE(int(scheme));
                    SCOPED_TRACE(angle);
                    SCOPED_TRACE(energy);
                    SCOPED_TRACE(scale);
                    const HubCoupling c{{100, 100}, kAmbience, angle, 120};
                    const double h = HubCoupling::tongueHeight(energy);
                    View full = zstack({
                        fill(Shape::capsule(), kAmbience.opacity(0.38 + 0.16 * energy)).frame(24, h).blur(11),
                        fill(Shape::capsule(), Color::white(1, 0.14 + 0.08 * energy)).frame(0.46 * 24, 0.2 * h).blur(5),
                    });
                    if (scheme == ColorScheme::dark)
                        full = full.blendMode(BlendMode::plusLighter);
                    const RenderContext at{nullptr, {}, scale, nullptr};
                    const QImage expected =
                        renderImage(full.padding(33).rotationEffect(angle).position(100, 100), {200, 200}, at);
                    const QImage drawn = renderImage(c.tongue(energy, envFor(scheme)).position(100, 100), {200, 200}, at);
                    EXPECT_LE(largestDifference(drawn, expected), 2);
                    EXPECT_FALSE(drawn == expected) << "drawn the soft way";
                }
}
