/*
 * Turns ring sectors and their rim arcs into painter paths, and wraps a wedge's backdrop material
 * as a view. Each outline's shape() captures a copy of its numbers; when the kit asks for the
 * path, keptPath() looks those numbers up in a per-thread store and calls path() only on a miss.
 * Stored paths lie around the given centre, and the move to the view's origin is applied to a
 * returned copy. Bad geometry gives an empty path rather than an error, so callers need no checks
 * of their own.
 */
#include "views/WedgeShape.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace ambrellis {

using namespace kit;

namespace {

QPointF at(Point c, double angle, double radius)
{
    return {c.x + radius * std::cos(angle), c.y + radius * std::sin(angle)};
}

bool finite(std::initializer_list<double> values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// An outline's numbers, bit for bit, and which of the three it is.
struct OutlineKey {
    // The arcs have six numbers and leave the last slot at 0. Comparing bits rather than values
    // lets a key holding NaN match itself, so a bad outline takes one entry instead of a new one
    // per request; it also agrees with the hash, which reads the same bits.
    std::array<double, 7> v{};
    // Keeps the two arcs apart: both store a radius in slot 4 and a corner in slot 5, so an inner
    // and an outer arc of radius 100 would otherwise share one path.
    int kind = 0;
    bool operator==(const OutlineKey& o) const
    {
        return kind == o.kind && std::memcmp(v.data(), o.v.data(), sizeof(v)) == 0;
    }
};

struct OutlineKeyHash {
    std::size_t operator()(const OutlineKey& k) const
    {
        std::uint64_t h = 0x9e3779b97f4a7c15ull * std::uint64_t(k.kind + 1);
        for (double d : k.v) {
            std::uint64_t b;
            std::memcpy(&b, &d, sizeof b);
            h = (h ^ b) * 0x100000001b3ull;
            h ^= h >> 29;
        }
        return std::size_t(h);
    }
};

OutlineKey keyOf(const WedgeShape& s)
{
    return {{s.centre.x, s.centre.y, s.startAngle, s.endAngle, s.innerRadius, s.outerRadius, s.cornerRadius}, 1};
}
OutlineKey keyOf(const WedgeInnerArc& s)
{
    return {{s.centre.x, s.centre.y, s.startAngle, s.endAngle, s.innerRadius, s.cornerRadius, 0}, 2};
}
OutlineKey keyOf(const WedgeOuterArc& s)
{
    return {{s.centre.x, s.centre.y, s.startAngle, s.endAngle, s.outerRadius, s.cornerRadius, 0}, 3};
}

// A frame asks each outline for its path many times (its bounds, its coverage, its
// rims), and the next showing asks for the same wedges again: each path is built once
// and kept per thread (a path is shared, not copied). Bounded: dropped whole when full.
template <class S>
QPainterPath keptPath(const S& s)
{
    constexpr std::size_t kKeptPaths = 1024;
    thread_local std::unordered_map<OutlineKey, QPainterPath, OutlineKeyHash> kept;
    const OutlineKey key = keyOf(s);
    if (const auto it = kept.find(key); it != kept.end())
        return it->second;
    // Paths are handed out by value, so clearing the store leaves those already returned intact.
    if (kept.size() >= kKeptPaths)
        kept.clear();
    return kept.emplace(key, s.path()).first->second;
}

// The shapes draw around a centre given in their view's coordinates, which the kit
// lays out in the root's: follow the view's origin.
template <class S>
Shape kitShape(QString name, const S& s)
{
    return Shape::path(std::move(name), [s](const Rect& r) {
        QPainterPath p = keptPath(s);
        // The translation works on the local copy, so the stored path stays at its own centre for
        // the next view that asks, whatever that view's origin.
        if (!p.isEmpty() && (r.minX() != 0 || r.minY() != 0))
            p.translate(r.minX(), r.minY());
        return p;
    });
}

} // namespace

// For angles 0 to 0.5 and radii 100 to 160 the limits are 25 (half the inner arc) and 30 (half the
// thickness): a wanted corner of 12 stays 12, one of 40 becomes 25. Reversed angles or radii make
// a limit negative, and the outer max turns that into 0.
double WedgeShape::cornerInset() const
{
    const double halfArc = (endAngle - startAngle) * innerRadius * 0.5;
    const double halfThickness = (outerRadius - innerRadius) * 0.5;
    // A corner radius that is not a number asks for no corner.
    const double wanted = std::isnan(cornerRadius) ? 0 : cornerRadius;
    return std::max(0.0, std::min({halfArc, halfThickness, wanted}));
}

bool WedgeShape::hasCurvedCorners() const
{
    const double c = cornerInset();
    // Dividing an arc length by its radius gives the angle it covers. With inset 12 on radii 100
    // and 160 that is 0.12 and 0.075, which fits a span of 0.5; an inset of 25 takes 0.25 from
    // each end, leaves no inner arc and so gives sharp corners. An inner radius of 0 makes 0/0,
    // whose comparisons are false, so the answer is false there too.
    const double ai = c / innerRadius, ao = c / outerRadius;
    return startAngle + ai < endAngle - ai && startAngle + ao < endAngle - ao;
}

QPainterPath WedgeShape::path(const Rect&) const
{
    QPainterPath p;
    if (!finite({centre.x, centre.y, startAngle, endAngle, innerRadius, outerRadius, cornerRadius}))
        return p;
    // Runs before any division by a radius below. It rejects equal as well as reversed limits.
    if (!(outerRadius - innerRadius > 0) || !(innerRadius > 0) || !(endAngle > startAngle))
        return p;
    const double s = startAngle, e = endAngle, ri = innerRadius, ro = outerRadius;
    if (!hasCurvedCorners()) {
        // The inner edge is drawn with growing angle and the outer edge back with falling angle,
        // so the outline goes round once; the last argument of addArc is true for growing and
        // false for falling angles throughout this code.
        addArc(p, centre, ri, s, e, true);
        addArc(p, centre, ro, e, s, false);
        p.closeSubpath();
        // Set last: giving an empty path a fill rule would start it with a move to (0, 0).
        p.setFillRule(Qt::WindingFill);
        return p;
    }
    const double c = cornerInset();
    const double ai = c / ri, ao = c / ro;
    // Starts on the leading side just past the inner corner, so each corner is one quadratic curve
    // with the sharp corner as its control point. With radii 100 and 160 and inset 12, the
    // straight sides run from 112 to 148; the limit of half the thickness in cornerInset() keeps
    // these two from crossing.
    p.moveTo(at(centre, s, ri + c));
    p.quadTo(at(centre, s, ri), at(centre, s + ai, ri));
    addArc(p, centre, ri, s + ai, e - ai, true);
    p.quadTo(at(centre, e, ri), at(centre, e, ri + c));
    p.lineTo(at(centre, e, ro - c));
    p.quadTo(at(centre, e, ro), at(centre, e - ao, ro));
    addArc(p, centre, ro, e - ao, s + ao, false);
    p.quadTo(at(centre, s, ro), at(centre, s, ro - c));
    p.closeSubpath();
    p.setFillRule(Qt::WindingFill);
    return p;
}

WedgeShape WedgeShape::offsetBy(double dx, double dy) const
{
    WedgeShape w = *this;
    w.centre = {centre.x + dx, centre.y + dy};
    return w;
}

Shape WedgeShape::shape() const { return kitShape(QStringLiteral("WedgeShape"), *this); }

QPainterPath WedgeInnerArc::path(const Rect&) const
{
    QPainterPath p;
    if (!finite({centre.x, centre.y, startAngle, endAngle, innerRadius, cornerRadius}))
        return p;
    if (!(endAngle > startAngle) || !(innerRadius > 0))
        return p;
    // Span 0.5, radius 100 and corner 12 give d = 12 and a = 0.12, an arc from 0.12 to 0.38 drawn
    // at radius 102. When half the arc is the smallest limit, both ends meet in the middle and the
    // check below returns an empty path.
    const double d = std::max(0.0, std::min({cornerRadius, (endAngle - startAngle) * innerRadius * 0.5, 20.0}));
    const double a = d / innerRadius;
    if (!(endAngle - a > startAngle + a))
        return p;
    addArc(p, centre, innerRadius + 2, startAngle + a, endAngle - a, true);
    return p;
}

Shape WedgeInnerArc::shape() const { return kitShape(QStringLiteral("WedgeInnerArc"), *this); }

QPainterPath WedgeOuterArc::path(const Rect&) const
{
    QPainterPath p;
    if (!finite({centre.x, centre.y, startAngle, endAngle, outerRadius, cornerRadius}))
        return p;
    // A radius above 4 also keeps the drawn radius, 1.5 less, positive.
    if (!(endAngle > startAngle) || !(outerRadius > 4))
        return p;
    // Unlike the inner arc's, this inset has no cap of 20: with span 0.5, radius 160 and corner
    // 30, d stays 30 and the ends move in by 0.1875.
    const double d = std::max(0.0, std::min((endAngle - startAngle) * outerRadius * 0.5, cornerRadius));
    const double a = d / outerRadius;
    if (!(endAngle - a > startAngle + a))
        return p;
    addArc(p, centre, outerRadius - 1.5, endAngle - a, startAngle + a, false);
    return p;
}

Shape WedgeOuterArc::shape() const { return kitShape(QStringLiteral("WedgeOuterArc"), *this); }

// Both body() and addKey() take the material from here, so a key describes the material that is
// drawn.
BackdropRequest WedgeGlass::request() const
{
    return {dark ? VisualEffectMaterial::hudWindow : VisualEffectMaterial::popover, dark, emphasized};
}

View WedgeGlass::body() const
{
    // The frame comes before the clip because the wedge is given in the coordinates of a surface
    // of this size. Hit testing is off, so the glass takes no pointer events itself.
    return backdrop(request()).frame(size.width, size.height).clipShape(shape.shape()).allowsHitTesting(false);
}

QString WedgeGlass::cacheKey() const
{
    LayerKey key(64);
    addKey(key);
    return key.take();
}

void WedgeGlass::addKey(LayerKey& key) const
{
    key.text(u"wedge-glass");
    // The centre is part of the key, so the same wedge at another place within its surface counts
    // as a different picture.
    for (double v : {size.width, size.height, shape.centre.x, shape.centre.y, shape.startAngle, shape.endAngle,
                     shape.innerRadius, shape.outerRadius, shape.cornerRadius})
        key.sep(':').number(v);
    const BackdropRequest r = request();
    key.sep(':').integer(int(r.material)).sep(':').integer(int(r.dark)).sep(':').integer(int(r.emphasized));
}

} // namespace ambrellis
