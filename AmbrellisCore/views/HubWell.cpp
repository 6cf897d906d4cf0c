#include "views/HubWell.h"

#include "views/HubRing.h"

#include <algorithm>
#include <bit>
#include <numbers>
#include <cmath>

#include <QPolygonF>

namespace ambrellis {

using namespace kit;

namespace {

constexpr double kGlowRoom = 12; // beyond the hub's frame, for the glow's blur

bool isDark(const EnvironmentValues& env) { return env.colorScheme == ColorScheme::dark; }

QString colorKey(const Color& c)
{
    return QStringLiteral("%1,%2,%3,%4")
        .arg(c.red, 0, 'g', 9)
        .arg(c.green, 0, 'g', 9)
        .arg(c.blue, 0, 'g', 9)
        .arg(c.alpha, 0, 'g', 9);
}

// A capsule of the frame's size turned by `angle` about the frame's centre, as
// straight edges: the coupling's soft blur takes an unturned outline of corners.
Shape turnedCapsule(double angle)
{
    quint64 identity = 0x636170737531ull ^ std::bit_cast<quint64>(angle == 0 ? 0.0 : angle);
    identity = (identity * 0x100000001b3ull) | 1;
    return Shape::path(
        QStringLiteral("HubCoupling turned capsule"),
        [angle](const Rect& r) {
            constexpr int kPerEnd = 24; // corners along each round end
            const double radius = std::min(r.width(), r.height()) / 2;
            const bool wide = r.width() >= r.height();
            const double reach = (wide ? r.width() : r.height()) / 2 - radius;
            const double c = std::cos(angle), s = std::sin(angle);
            const QPointF mid(r.midX(), r.midY());
            QPolygonF corners;
            corners.reserve(2 * kPerEnd);
            for (int end = 0; end < 2; ++end) {
                // Each end's centre along the long axis, and its half turn around it.
                const double along = end == 0 ? reach : -reach;
                const QPointF centre = wide ? QPointF(along, 0) : QPointF(0, along);
                const double from = (wide ? -std::numbers::pi / 2 : 0) + end * std::numbers::pi;
                for (int i = 0; i < kPerEnd; ++i) {
                    const double t = from + std::numbers::pi * i / (kPerEnd - 1);
                    const QPointF q = centre + radius * QPointF(std::cos(t), std::sin(t));
                    corners << mid + QPointF(q.x() * c - q.y() * s, q.x() * s + q.y() * c);
                }
            }
            QPainterPath p;
            p.addPolygon(corners);
            p.closeSubpath();
            return p;
        },
        identity);
}

} // namespace

// ---- Backdrop icon ---------------------------------------------------------------

Animator::ImageCrossFade HubBackdropIcon::crossFade(const QImage& icon, Animator* animator)
{
    if (!animator)
        return {QImage(), icon, 1};
    return animator->crossFade(QStringLiteral("hub.backdropIcon"), icon, Animation::easeInOut(0.18));
}

View HubBackdropIcon::body(const EnvironmentValues& env, double fade) const
{
    if (icon.isNull())
        return empty();
    const double s = side();
    const RadialGradient edge{
        {{Color::white(1), 0}, {Color::white(1), 0.4}, {Color::clear(), 1}}, Alignment::center, 0, 0.4 * s};
    // The blurred icon is kept while the icon stays; only its fade changes.
    const QString key = QStringLiteral("hubBackdropIcon|%1|%2").arg(icon.cacheKey()).arg(s, 0, 'g', 9);
    return image(icon, true, ContentMode::fit, true)
        .frame(s, s)
        .blur(0.055 * s)
        .mask(fill(Shape::rectangle(), edge).frame(s, s))
        .cachedImage(key)
        .opacity((isDark(env) ? 0.28 : 0.36) * std::clamp(fade, 0.0, 1.0))
        .frame(frame.width(), frame.height())
        .allowsHitTesting(false)
        .id(QStringLiteral("hubBackdropIcon"));
}

// ---- Well ------------------------------------------------------------------------

Color HubWell::wellColor(const EnvironmentValues& env) const
{
    const double a = isSolid(env) ? 1 : isDark(env) ? 0.68 : 0.8;
    return env.overlayPalette.hubWellFill.opacity(a);
}

std::vector<GradientStop> HubWell::falloffStops(ColorScheme scheme) const
{
    const bool dark = scheme == ColorScheme::dark;
    const double m = dark ? 0.105 : 0.075;
    const double peak = dark ? 0.63 : 0.8;
    const double lift = dark ? 1.35 : 1.1;
    const double glow = frame.width() - HubRing::contourInset;
    std::vector<GradientStop> out{{ambience.opacity(0), 0}, {ambience.opacity(0), 0.58}};
    if (!(glow > 0))
        return out;
    const double a = discSide() / glow;
    const double b = solidFraction * a;
    std::vector<double> locations;
    for (double k : HubHalo::stopMultiples)
        locations.push_back(1 - k * m);
    locations.push_back(a);
    locations.push_back(b);
    std::erase_if(locations, [](double v) { return !(v > 0.58 && v <= 1); });
    std::sort(locations.begin(), locations.end());
    for (double v : locations) {
        const double u = std::exp(-(1 - v) / m) * peak;
        double c;
        if (a > b)
            c = v <= b ? 1 : v >= a ? 0 : (a - v) / (a - b);
        else
            c = v <= b ? 1 : 0;
        const double x = (1 - c) * u;
        double opacity = 0;
        if (x < 0.999) {
            const double y = std::max(0.0, 1 - (1 - v) / (2 * m));
            opacity = std::clamp((u * (1 + y * (lift - 1)) - x) / (1 - x), 0.0, 1.0);
        }
        out.push_back({ambience.opacity(opacity), v});
    }
    return out;
}

View HubWell::body(const HubDrawContext& context, FrostedDisc::DiscEffectView& disc, double displayScale) const
{
    const EnvironmentValues& env = context.env;
    const bool solid = isSolid(env);
    const bool dark = isDark(env);
    const double w = frame.width();
    const double d = discSide();
    const double glow = std::max(w - HubRing::contourInset, 0.0);
    const Animator::ImageCrossFade icon = solid ? Animator::ImageCrossFade{QImage(), backdropIcon, 1}
                                                : HubBackdropIcon::crossFade(backdropIcon, context.animator);
    const bool fading = icon.progress < 1;

    std::vector<View> layers;
    if (!solid) {
        // The disc's opacity is its effect view's: a faded effect view still blurs
        // fully and fades its tint alone, so no text behind the hub stays sharp.
        const FrostedDisc frosted{VisualEffectMaterial::hudWindow, solidFraction, dark ? 0.36 : 0.7};
        layers.push_back(
            frosted.body(disc, {d, d}, env, displayScale).frame(d, d).id(QStringLiteral("hubWell.frosted")));
        // A new icon fades in over the one it replaces, which fades out.
        if (fading && !icon.previous.isNull())
            layers.push_back(HubBackdropIcon{frame, icon.previous}
                                 .body(env, 1 - icon.progress)
                                 .id(QStringLiteral("hubBackdropIcon.leaving")));
        if (!backdropIcon.isNull())
            layers.push_back(HubBackdropIcon{frame, backdropIcon}.body(env, icon.progress));
    }
    // The disc and the glow's coverage do not depend on the windows: they are kept
    // across presentations and drawn ahead by a warm-up; the glow takes the
    // selection's colour as it is drawn.
    const Color well = wellColor(env);
    layers.push_back(
        fill(Shape::circle(),
             RadialGradient{{{well, 0}, {well, solidFraction}, {well.opacity(0), 1}}, Alignment::center, 0, d / 2})
            .frame(d, d)
            .cachedImage(QStringLiteral("hubWell.disc|%1|%2").arg(d, 0, 'g', 9).arg(colorKey(well)))
            .id(QStringLiteral("hubWell.disc")));
    const HubWell white{frame, Color::white(1)};
    const View coverage =
        fill(Shape::circle(), RadialGradient{white.falloffStops(env.colorScheme), Alignment::center, 0, glow / 2})
            .frame(glow, glow)
            .blur(3)
            .cachedImage(QStringLiteral("hubWell.glow|%1|%2").arg(w, 0, 'g', 9).arg(int(env.colorScheme)));
    // The fill reaches past the blurred coverage so that it is coloured in one pass.
    layers.push_back(fill(Shape::rectangle(), ambience)
                         .frame(w + 2 * kGlowRoom, frame.height() + 2 * kGlowRoom)
                         .mask(coverage)
                         .opacity(solid ? 0 : 1)
                         .id(QStringLiteral("hubWell.glow")));

    // Nothing in the well moves: it is drawn once per look and kept. While its icons
    // cross-fade it is put together from its kept parts instead, so the fade makes
    // no picture of the whole well per frame.
    View stack = zstack(std::move(layers)).frame(w, frame.height()).allowsHitTesting(false);
    if (!fading)
        stack = stack.cachedLayer(QStringLiteral("hubWell|%1|%2|%3|%4|%5|%6")
                                      .arg(w, 0, 'g', 9)
                                      .arg(colorKey(ambience))
                                      .arg(colorKey(well))
                                      .arg(int(env.colorScheme))
                                      .arg(solid)
                                      .arg(backdropIcon.isNull() ? 0 : backdropIcon.cacheKey()));
    const double r =
        hubReveal(context, QStringLiteral("hub.well.reveal"), isRevealed, reduceMotion, Animation::easeOut(0.22));
    return stack.opacity(r).position(frame.midX(), frame.midY());
}

// ---- Coupling --------------------------------------------------------------------

Point HubCoupling::tongueCentre() const
{
    const double d = ((innerRadius - 11) + (innerRadius + 13)) / 2;
    return {centre.x + d * std::cos(angle), centre.y + d * std::sin(angle)};
}

View HubCoupling::tongue(double energy, const EnvironmentValues& env) const
{
    const double h = tongueHeight(energy);
    // The body is turned towards the selection in its outline rather than by a turn
    // of the drawing, so that its blur is a soft one: a wide glow of one colour,
    // redrawn every tick, blurred at a fraction of the resolution. The small core
    // keeps its capsule and is turned whole: drawn as corners too, the two together
    // strayed a level past the turned drawing at twice the scale.
    View v = zstack({
        fill(turnedCapsule(angle), ambience.opacity(0.38 + 0.16 * energy))
            .frame(24, h)
            .softBlur(11)
            .id(QStringLiteral("hubCoupling.body")),
        fill(Shape::capsule(), Color::white(1, 0.14 + 0.08 * energy))
            .frame(0.46 * 24, 0.2 * h)
            .blur(5)
            .id(QStringLiteral("hubCoupling.core"))
            .rotationEffect(angle),
    });
    if (isDark(env))
        v = v.blendMode(BlendMode::plusLighter);
    return v.padding(33);
}

View HubCoupling::body(const HubDrawContext& context) const
{
    const HubMotionView motion{animated(), [&](const HubMotion::Sample& m) { return tongue(m.energy, context.env); },
                               context.env.hubMotionTime};
    const double r = hubReveal(context, QStringLiteral("hub.coupling.reveal"), isRevealed, reduceMotion,
                               Animation::easeOut(0.18).delayed(0.08));
    const Point c = tongueCentre();
    return motion.body(context.frameDate).allowsHitTesting(false).opacity(r).position(c.x, c.y);
}

} // namespace ambrellis
