/*
 * Builds painter paths for the kit's outlines and appends arcs to paths in screen angles.
 * Shape::path() standardizes the rectangle and picks the outline by kind; rounded rectangles go on
 * to continuousRoundedRect() unless circular corners are asked for. insetPath() shrinks the
 * rectangle and the corner radius, then hands a copy of the shape back to path(), so both follow
 * the same rules.
 */
#include "views/kit/Shape.h"

#include <algorithm>

namespace ambrellis::kit {

namespace {
// Control points of the continuous corner, in units of the corner radius.
constexpr double kExtent = 1.52866483;
// The kC values are offsets of control points from the corner, and (kP1x, kP1y) is where two of a
// corner's three curves meet. Swapping its x and y gives the other joint, which keeps the corner
// symmetric about its diagonal.
constexpr double kC1 = 1.08849323;
constexpr double kC2 = 0.86840689;
constexpr double kC3 = 0.02250384;
constexpr double kP1x = 0.63149399;
constexpr double kP1y = 0.07491100;
constexpr double kC4 = 0.37282392;
constexpr double kC5 = 0.16905899;
} // namespace

QPainterPath continuousRoundedRect(const Rect& rect, double radius)
{
    const Rect r = rect.standardized();
    QPainterPath p;
    const double w = r.width();
    const double h = r.height();
    radius = std::max(0.0, radius);
    if (w <= 0 || h <= 0)
        return p;
    const double limit = std::min(w, h) / 2;
    if (radius <= 0) {
        p.addRect(r.toQRectF());
        return p;
    }
    // Each end of a side gives up kExtent × radius to its corner. In a 100 × 40 rectangle the
    // limit is 20: radius 13 reaches 19.9 and stays smooth, while radius 14 would reach 21.4 and
    // neighbouring corners would overlap.
    if (radius * kExtent > limit) {
        // Too small for the smooth corner: fall back to circular corners.
        const double rr = std::min(radius, limit);
        p.addRoundedRect(r.toQRectF(), rr, rr);
        return p;
    }
    const double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    const double R = radius;
    p.moveTo(x0 + kExtent * R, y0);
    p.lineTo(x1 - kExtent * R, y0);
    p.cubicTo(x1 - kC1 * R, y0, x1 - kC2 * R, y0 + kC3 * R, x1 - kP1x * R, y0 + kP1y * R);
    p.cubicTo(x1 - kC4 * R, y0 + kC5 * R, x1 - kC5 * R, y0 + kC4 * R, x1 - kP1y * R, y0 + kP1x * R);
    p.cubicTo(x1 - kC3 * R, y0 + kC2 * R, x1, y0 + kC1 * R, x1, y0 + kExtent * R);
    p.lineTo(x1, y1 - kExtent * R);
    p.cubicTo(x1, y1 - kC1 * R, x1 - kC3 * R, y1 - kC2 * R, x1 - kP1y * R, y1 - kP1x * R);
    p.cubicTo(x1 - kC5 * R, y1 - kC4 * R, x1 - kC4 * R, y1 - kC5 * R, x1 - kP1x * R, y1 - kP1y * R);
    p.cubicTo(x1 - kC2 * R, y1 - kC3 * R, x1 - kC1 * R, y1, x1 - kExtent * R, y1);
    p.lineTo(x0 + kExtent * R, y1);
    p.cubicTo(x0 + kC1 * R, y1, x0 + kC2 * R, y1 - kC3 * R, x0 + kP1x * R, y1 - kP1y * R);
    p.cubicTo(x0 + kC4 * R, y1 - kC5 * R, x0 + kC5 * R, y1 - kC4 * R, x0 + kP1y * R, y1 - kP1x * R);
    p.cubicTo(x0 + kC3 * R, y1 - kC2 * R, x0, y1 - kC1 * R, x0, y1 - kExtent * R);
    p.lineTo(x0, y0 + kExtent * R);
    p.cubicTo(x0, y0 + kC1 * R, x0 + kC3 * R, y0 + kC2 * R, x0 + kP1y * R, y0 + kP1x * R);
    p.cubicTo(x0 + kC5 * R, y0 + kC4 * R, x0 + kC4 * R, y0 + kC5 * R, x0 + kP1x * R, y0 + kP1y * R);
    p.cubicTo(x0 + kC2 * R, y0 + kC3 * R, x0 + kC1 * R, y0, x0 + kExtent * R, y0);
    p.closeSubpath();
    return p;
}

QPainterPath Shape::path(const Rect& rect) const
{
    const Rect r = rect.standardized();
    QPainterPath p;
    switch (kind) {
    case Kind::rectangle: p.addRect(r.toQRectF()); return p;
    case Kind::roundedRectangle:
        if (continuousCorners)
            return continuousRoundedRect(r, cornerRadius);
        {
            const double rr = std::min(cornerRadius, std::min(r.width(), r.height()) / 2);
            p.addRoundedRect(r.toQRectF(), rr, rr);
        }
        return p;
    case Kind::capsule: {
        const double rr = std::min(r.width(), r.height()) / 2;
        p.addRoundedRect(r.toQRectF(), rr, rr);
        return p;
    }
    case Kind::circle: {
        const double d = std::min(r.width(), r.height());
        p.addEllipse(QRectF(r.midX() - d / 2, r.midY() - d / 2, d, d));
        return p;
    }
    case Kind::custom: return custom ? custom(r) : p;
    }
    return p;
}

QPainterPath Shape::insetPath(const Rect& rect, double amount) const
{
    if (!canInset())
        return path(rect);
    const Rect r = rect.standardized();
    const double w = std::max(0.0, r.width() - 2 * amount);
    const double h = std::max(0.0, r.height() - 2 * amount);
    const Rect inner(r.midX() - w / 2, r.midY() - h / 2, w, h);
    Shape s = *this;
    // A radius of 10 inset by 2 becomes 8, so the inner corner runs parallel to the outer one; an
    // inset beyond the radius gives square corners.
    s.cornerRadius = std::max(0.0, cornerRadius - amount);
    return s.path(inner);
}

void addArc(QPainterPath& path, Point centre, double radius, double startAngle, double endAngle, bool clockwise)
{
    constexpr double twoPi = 6.283185307179586;
    // Whole turns are added until the sign suits the direction: clockwise from 0 to -π/2 gives
    // 3π/2. Equal angles stay an empty sweep, not a full circle.
    double sweep = endAngle - startAngle;
    if (clockwise)
        while (sweep < 0)
            sweep += twoPi;
    else
        while (sweep > 0)
            sweep -= twoPi;
    const QRectF box(centre.x - radius, centre.y - radius, 2 * radius, 2 * radius);
    constexpr double toDegrees = 180 / 3.141592653589793;
    // Without this an empty path would begin at (0, 0) and gain a line from there to the arc.
    if (path.elementCount() == 0)
        path.arcMoveTo(box, -startAngle * toDegrees);
    path.arcTo(box, -startAngle * toDegrees, -sweep * toDegrees);
}

Rect pathBounds(const QPainterPath& path)
{
    // isEmpty() is also true for a path holding a lone moveTo, which therefore has no bounds.
    if (path.isEmpty())
        return Rect::null();
    return Rect::from(path.boundingRect());
}

} // namespace ambrellis::kit
