#include "views/HubRing.h"

#include "views/kit/LayerKey.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include <QLineF>
#include <QPolygonF>
#include <QPainterPathStroker>

namespace ambrellis {

using namespace kit;

namespace {

constexpr double kBlurRoom = 30; // padding around a ring stroke for its blur
constexpr double kHaloRoom = 16; // beyond the halo's disc, for its blur and breathing

bool isDark(const EnvironmentValues& env) { return env.colorScheme == ColorScheme::dark; }

// The contour's corners and, at each, the miter of unit half width: what every band
// along it is built from, whatever its width.
struct ContourMiters {
    std::vector<QPointF> corners, miters;
    double nearest = 0; // the least distance of a corner from the centre
};
ContourMiters contourMiters(const QPainterPath& contour, const Rect& r);
QPainterPath contourBand(const QPainterPath& contour, const ContourMiters& miters, double width);

// The outline the four strokes follow, and the band each stroke covers, computed
// once per rectangle although a frame asks for them several times (its comparison
// with the frame before, bounds, layers, the drawing itself).
struct ContourMemo {
    HubMotion::Sample motion;
    Rect rect = Rect::null();
    QPainterPath path;
    struct Band {
        double width = 0;
        Rect rect = Rect::null();
        QPainterPath path;
    };
    std::vector<Band> bands;

    ContourMiters miters;

    const QPainterPath& at(const Rect& r)
    {
        if (rect.isNull() || !(rect == r)) {
            rect = r;
            path = LiquidHubContour{motion}.path(r);
            miters = contourMiters(path, r);
        }
        return path;
    }
    QPainterPath band(const Rect& r, double width)
    {
        for (const Band& b : bands)
            if (b.width == width && b.rect == r)
                return b.path;
        const QPainterPath& contour = at(r);
        QPainterPath made = contourBand(contour, miters, width);
        bands.push_back({width, r, made});
        return made;
    }
};

ContourMiters contourMiters(const QPainterPath& contour, const Rect& r)
{
    ContourMiters out;
    const int n = contour.elementCount()
                  - (contour.elementCount() > 0 && contour.elementAt(contour.elementCount() - 1).isLineTo()
                             && QPointF(contour.elementAt(contour.elementCount() - 1)) == QPointF(contour.elementAt(0))
                         ? 1
                         : 0);
    const QPointF c(r.midX(), r.midY());
    out.nearest = std::numeric_limits<double>::infinity();
    out.corners.reserve(std::size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        out.corners.push_back(contour.elementAt(i));
        out.nearest = std::min(out.nearest, QLineF(c, out.corners.back()).length());
    }
    auto normal = [](QPointF a, QPointF b) {
        const QPointF d = b - a;
        const double len = std::hypot(d.x(), d.y());
        return len > 0 ? QPointF(d.y() / len, -d.x() / len) : QPointF(0, 0);
    };
    out.miters.reserve(out.corners.size());
    for (int i = 0; i < n; ++i) {
        const QPointF prev = out.corners[std::size_t((i + n - 1) % n)], cur = out.corners[std::size_t(i)],
                      next = out.corners[std::size_t((i + 1) % n)];
        const QPointF n1 = normal(prev, cur), n2 = normal(cur, next);
        const double dot = n1.x() * n2.x() + n1.y() * n2.y();
        out.miters.push_back(dot > -0.98 ? (n1 + n2) / (1 + dot) : n1); // a miter of length 1 / cos(half the turn)
    }
    return out;
}

// The area a stroke of `width` with miter joins covers along the closed contour:
// the polygon offset by half the width to either side, each corner at the meeting
// point of its two offset edges (the miter). Filling this costs far less than
// running a general stroker over the 180 corners every frame. A contour too small
// for the band to keep a hole falls back to a real stroke.
QPainterPath contourBand(const QPainterPath& contour, const ContourMiters& miters, double width)
{
    const std::size_t n = miters.corners.size();
    const double h = width / 2;
    if (n < 3 || !(h > 0) || !(h < 0.5 * miters.nearest)) {
        QPainterPathStroker stroker;
        stroker.setWidth(width);
        stroker.setCapStyle(Qt::FlatCap);
        stroker.setJoinStyle(Qt::MiterJoin);
        stroker.setMiterLimit(5); // Qt's limit is half the ratio of miter length to width
        return stroker.createStroke(contour);
    }
    QPainterPath band;
    band.setFillRule(Qt::OddEvenFill);
    band.reserve(int(2 * n + 2));
    // Each side as one polygon: appending its corners at once costs a fraction of a
    // line to each, and makes the same path.
    thread_local QPolygonF side;
    for (const double offset : {h, -h}) {
        side.resize(qsizetype(n));
        for (std::size_t i = 0; i < n; ++i)
            side[qsizetype(i)] = miters.corners[i] + offset * miters.miters[i];
        band.addPolygon(side);
        band.closeSubpath();
    }
    return band;
}

// The band is a function of the contour's motion and the width alone (and of the
// rectangle, which a digest adds): their bits tell it apart without building it.
quint64 bandIdentity(const HubMotion::Sample& m, double width)
{
    quint64 h = 0x6875625269e67ull; // not 0: one of the values may be
    for (const double v : {m.phase, m.radiusScale, m.ripple, width}) {
        h ^= std::bit_cast<quint64>(v == 0 ? 0.0 : v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        h *= 0x100000001b3ull;
    }
    return h | 1;
}

quint64 sheenBoxIdentity(const Rect& box)
{
    quint64 h = 0x736865656e626f78ull;
    for (const double v : {box.minX(), box.minY(), box.width(), box.height()}) {
        h ^= std::bit_cast<quint64>(v == 0 ? 0.0 : v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        h *= 0x100000001b3ull;
    }
    return h | 1;
}

Shape contourStroke(const std::shared_ptr<ContourMemo>& memo, double width)
{
    return Shape::path(
        QStringLiteral("LiquidHubContour stroke"), [memo, width](const Rect& r) { return memo->band(r, width); },
        bandIdentity(memo->motion, width));
}

// The sheen's gradient is clear but for a tenth of a turn either side of its middle.
// Only a rectangle around that part of the ring, with a margin past what the blur
// spreads, is drawn: the rest of its band draws nothing.
constexpr double kSheenFrom = 0.4 - 0.03, kSheenTo = 0.6 + 0.03;

// The box, in the band's frame of `side`, that holds the ring's band between the
// turns `from` and `to` of the angle an angular gradient starting at `start` measures.
Rect sheenBox(double side, const HubMotion::Sample& m, double width, double start)
{
    constexpr double twoPi = 2 * std::numbers::pi;
    const double half = side / 2;
    // The contour's radius stays within its ripple's reach; the band's miters and the
    // pixels its edges touch add a little more.
    const double wobble = std::abs(m.ripple) * 1.32 * half;
    const double outer = half * m.radiusScale + wobble + width + 2;
    const double inner = std::max(0.0, half * m.radiusScale - wobble - width - 2);
    const double a0 = start + twoPi * kSheenFrom, a1 = start + twoPi * kSheenTo;
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    auto add = [&](double r, double a) {
        const double x = half + r * std::cos(a), y = half + r * std::sin(a);
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    };
    for (const double r : {inner, outer}) {
        add(r, a0);
        add(r, a1);
    }
    // Where the arc passes a quarter turn it reaches out furthest on that axis.
    for (double a = std::ceil(a0 / (twoPi / 4)) * (twoPi / 4); a < a1; a += twoPi / 4)
        add(outer, a);
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

} // namespace

const AngularGradient& HubHalo::lobe()
{
    static const AngularGradient g{{{Color::white(1, 1), 0},
                                    {Color::white(1, 0.62), 0.12},
                                    {Color::white(1, 0.22), 0.35},
                                    {Color::white(1, 0.22), 0.65},
                                    {Color::white(1, 0.62), 0.88},
                                    {Color::white(1, 1), 1}},
                                   Alignment::center,
                                   0};
    return g;
}

// ---- Ring ------------------------------------------------------------------------

double HubRing::side() const { return std::max(frame.width() - contourInset, 1.0); }

double HubRing::coreWidth(double energy) { return 1.6 * (0.9 + 0.25 * energy); }

double HubRing::coreOpacity(double energy, ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? 0.76 + 0.22 * energy : 0.84 + 0.15 * energy;
}

AngularGradient HubRing::sheenGradient(double phase)
{
    return {{{Color::white(1, 0), 0},
             {Color::white(1, 0), 0.4},
             {Color::white(1, 0.42), 0.5},
             {Color::white(1, 0), 0.6},
             {Color::white(1, 0), 1}},
            Alignment::center,
            phase};
}

View HubRing::ring(const HubMotion::Sample& motion, const EnvironmentValues& env) const
{
    const bool dark = isDark(env);
    const double e = motion.energy;
    const double s = side();
    const double w = coreWidth(e);
    const double a = coreOpacity(e, env.colorScheme);
    const double a1 = std::min(a + 0.08, 1.0);
    const auto contour = std::make_shared<ContourMemo>(ContourMemo{motion});
    // Each stroke (butt caps, miter joins, miter limit 10) is drawn as the band it covers.
    auto layer = [&](const Paint& paint, double width, double blurRadius, const QString& id, bool soft = false) {
        const View band = fill(contourStroke(contour, width), paint).frame(s, s).padding(kBlurRoom);
        return (soft ? band.softBlur(blurRadius) : band.blur(blurRadius)).id(id);
    };

    // The glow is wide and soft: blurred at a fraction of the resolution.
    View glow =
        layer(ambience.opacity(0.18 + 0.22 * e), 10, 7, QStringLiteral("hubRing.glow"), true).opacity(dark ? 1 : 0.45);
    if (!dark)
        glow = glow.blendMode(BlendMode::plusLighter);
    const AngularGradient core{{{ambience.opacity(a1), 0},
                                {ambience.opacity(a), 0.12},
                                {ambience.opacity(0.9 * a), 0.35},
                                {ambience.opacity(0.9 * a), 0.65},
                                {ambience.opacity(a), 0.88},
                                {ambience.opacity(a1), 1}},
                               Alignment::center,
                               angle};
    View sheen = layer(sheenGradient(motion.phase), 0.72 * w, 0.45, QStringLiteral("hubRing.sheen"));
    if (dark)
        sheen = sheen.blendMode(BlendMode::screen);
    if (std::isfinite(motion.phase)) {
        const Rect box = sheenBox(s, motion, 0.72 * w, motion.phase).offsetBy(kBlurRoom, kBlurRoom);
        sheen = sheen.clipShape(Shape::path(
                                    QStringLiteral("HubRing sheen box"),
                                    [box](const Rect& f) {
                                        QPainterPath p;
                                        p.addRect(box.offsetBy(f.minX(), f.minY()).toQRectF());
                                        return p;
                                    },
                                    sheenBoxIdentity(box)),
                                false);
    }
    return zstack({
        glow,
        layer(core, w, 0.5, QStringLiteral("hubRing.core")),
        // Fully transparent in the dark scheme: nothing to rasterise or blur.
        layer(Color::white(1, dark ? 0 : 0.94), 0.38 * w, 0.45, QStringLiteral("hubRing.highlight")).opacity(dark ? 0 : 1),
        sheen,
    });
}

View HubRing::body(const HubDrawContext& context) const
{
    const HubMotionView motion{animated(), [&](const HubMotion::Sample& m) { return ring(m, context.env); },
                               context.env.hubMotionTime};
    const double r =
        hubReveal(context, QStringLiteral("hub.ring.reveal"), isRevealed, reduceMotion, Animation::easeOut(0.18));
    return motion.body(context.frameDate)
        .allowsHitTesting(false)
        .opacity(r)
        .scaleEffect(0.88 + 0.12 * r)
        .position(frame.midX(), frame.midY());
}

// ---- Halo ------------------------------------------------------------------------

double HubRingHalo::ringFraction() const
{
    const double r0 = frame.width() / 2;
    const double big = r0 + reach;
    return big > 0 ? std::max(r0 - 7, 0.0) / big : 0;
}

double HubRingHalo::peak(double energy, ColorScheme scheme)
{
    return (0.72 + 0.28 * energy) * (scheme == ColorScheme::dark ? 0.63 : 0.8);
}

double HubRingHalo::spacing(ColorScheme scheme) { return scheme == ColorScheme::dark ? 0.105 : 0.075; }

std::vector<GradientStop> HubRingHalo::stops(double p, ColorScheme scheme) const
{
    const double f = ringFraction();
    const double m = spacing(scheme);
    std::vector<double> multiples;
    for (std::size_t i = HubHalo::stopMultiples.size() - 1; i >= 1; --i)
        multiples.push_back(-HubHalo::stopMultiples[i]);
    multiples.insert(multiples.end(), HubHalo::stopMultiples.begin(), HubHalo::stopMultiples.end());
    std::vector<GradientStop> out{{ambience.opacity(0), 0}};
    for (double k : multiples) {
        const double u = f * (1 + k * m);
        if (u > 0 && u < 1)
            out.push_back({ambience.opacity(p * std::exp(-std::abs(k))), u});
    }
    out.push_back({ambience.opacity(0), 1});
    return out;
}

View HubRingHalo::base(double p, const EnvironmentValues& env) const
{
    const double big = radius();
    const double d = 2 * big;
    auto disc = [&](double peakValue) {
        return fill(Shape::circle(), RadialGradient{stops(peakValue, env.colorScheme), Alignment::center, 0, big})
            .frame(d, d);
    };
    const View lobe = fill(Shape::circle(), HubHalo::lobe()).frame(d, d).rotationEffect(angle);
    View one = disc(p);
    View two = disc(0.2 * p).mask(lobe);
    if (isDark(env)) {
        one = one.blendMode(BlendMode::plusLighter);
        two = two.blendMode(BlendMode::plusLighter);
    }
    return zstack({one.id(QStringLiteral("hubHalo.disc")), two.id(QStringLiteral("hubHalo.lobe"))}).blur(3);
}

QString HubRingHalo::baseKey(const EnvironmentValues& env) const
{
    // Asked for on every tick of the motion.
    return LayerKey(32)
        .text(u"hubHalo|")
        .number(frame.width())
        .sep('|')
        .color(ambience)
        .sep('|')
        .integer(int(env.colorScheme))
        .take();
}

View HubRingHalo::halo(double energy, const EnvironmentValues& env) const
{
    return base(peak(energy, env.colorScheme), env).scaleEffect(0.992 + 0.016 * energy);
}

View HubRingHalo::body(const HubDrawContext& context) const
{
    const EnvironmentValues& env = context.env;
    // Drawn at the brightest peak once, turned towards the selection and dimmed to
    // the frame's peak when drawn: only opacity, scale and rotation change per frame.
    // Every colour of it is the ambience's, so what is kept is its coverage, coloured
    // as it is drawn: one picture serves every selection, and a warm-up draws it.
    const double reference = peak(1, env.colorScheme);
    HubRingHalo coverage = *this;
    coverage.angle = 0;
    coverage.ambience = Color::white(1);
    const View kept = coverage.base(reference, env).cachedImage(coverage.baseKey(env));
    const double side = 2 * radius() + 2 * kHaloRoom;
    auto content = [&](const HubMotion::Sample& m) {
        // Turning the plain fill with its mask changes nothing: the picture is
        // resampled once, coloured as it goes.
        // Dimmed through the fill's colour, which takes no layer of its own.
        return fill(Shape::rectangle(), ambience.opacity(peak(m.energy, env.colorScheme) / reference))
            .frame(side, side)
            .mask(kept)
            .roundRotationEffect(angle)
            .scaleEffect(0.992 + 0.016 * m.energy);
    };
    const HubMotionView motion{animated(), content, env.hubMotionTime};
    const double r =
        hubReveal(context, QStringLiteral("hub.halo.reveal"), isRevealed, reduceMotion, Animation::easeOut(0.18));
    return motion.body(context.frameDate).allowsHitTesting(false).opacity(r).position(frame.midX(), frame.midY());
}

} // namespace ambrellis
