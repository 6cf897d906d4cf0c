#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cmath>
#include <limits>

namespace ambrellis {

struct Point {
    double x = 0;
    double y = 0;

    friend bool operator==(const Point&, const Point&) = default;
    Point operator+(const Point& o) const { return {x + o.x, y + o.y}; }
    Point operator-(const Point& o) const { return {x - o.x, y - o.y}; }
    QPointF toQPointF() const { return {x, y}; }
    static Point from(const QPointF& p) { return {p.x(), p.y()}; }
};

struct Size {
    double width = 0;
    double height = 0;

    friend bool operator==(const Size&, const Size&) = default;
    QSizeF toQSizeF() const { return {width, height}; }
};

// A rectangle with the semantics the window and layout algorithms rely on:
// min/max read the standardised rectangle (negative sizes allowed), containment
// is half-open (max edges excluded), and a null rectangle stands for "no
// intersection". Qt's QRectF treats edges differently, so convert only to draw.
struct Rect {
    Point origin;
    Size size;

    constexpr Rect() = default;
    Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
    Rect(Point o, Size s) : origin(o), size(s) {}

    static Rect null()
    {
        const double inf = std::numeric_limits<double>::infinity();
        return {inf, inf, 0, 0};
    }
    static Rect from(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }

    bool isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }
    // Zero (or negative-free zero) area, or null.
    bool isEmpty() const { return isNull() || size.width == 0 || size.height == 0; }

    double x() const { return origin.x; }
    double y() const { return origin.y; }
    double width() const { return std::abs(size.width); }
    double height() const { return std::abs(size.height); }

    double minX() const { return std::min(origin.x, origin.x + size.width); }
    double maxX() const { return std::max(origin.x, origin.x + size.width); }
    double midX() const { return origin.x + size.width / 2; }
    double minY() const { return std::min(origin.y, origin.y + size.height); }
    double maxY() const { return std::max(origin.y, origin.y + size.height); }
    double midY() const { return origin.y + size.height / 2; }
    Point mid() const { return {midX(), midY()}; }
    double area() const { return isNull() ? 0 : width() * height(); }

    Rect standardized() const
    {
        if (isNull())
            return *this;
        return {minX(), minY(), width(), height()};
    }

    // Half-open: a point on the minimum edges is inside, one on the maximum edges is not.
    bool contains(Point p) const
    {
        if (isEmpty())
            return false;
        return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
    }
    bool contains(const Rect& r) const
    {
        if (isNull() || r.isNull())
            return false;
        return r.minX() >= minX() && r.maxX() <= maxX() && r.minY() >= minY() && r.maxY() <= maxY();
    }

    // Rectangles that only touch intersect in a rectangle of zero width or
    // height; disjoint ones give the null rectangle.
    Rect intersected(const Rect& r) const
    {
        if (isNull() || r.isNull())
            return null();
        const double x0 = std::max(minX(), r.minX());
        const double x1 = std::min(maxX(), r.maxX());
        const double y0 = std::max(minY(), r.minY());
        const double y1 = std::min(maxY(), r.maxY());
        if (x0 > x1 || y0 > y1)
            return null();
        return {x0, y0, x1 - x0, y1 - y0};
    }
    // True only when the shared area is positive: touching edges do not count.
    bool intersects(const Rect& r) const
    {
        const Rect i = intersected(r);
        return !i.isNull() && i.size.width > 0 && i.size.height > 0;
    }

    Rect united(const Rect& r) const
    {
        if (isNull())
            return r;
        if (r.isNull())
            return *this;
        const double x0 = std::min(minX(), r.minX());
        const double y0 = std::min(minY(), r.minY());
        return {x0, y0, std::max(maxX(), r.maxX()) - x0, std::max(maxY(), r.maxY()) - y0};
    }

    // Smallest rectangle with integral edges that contains this one.
    Rect integral() const
    {
        if (isNull())
            return *this;
        const double x0 = std::floor(minX());
        const double y0 = std::floor(minY());
        return {x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0};
    }

    // Positive insets shrink; a rectangle inset past its size becomes null.
    Rect insetBy(double dx, double dy) const
    {
        if (isNull())
            return *this;
        Rect s = standardized();
        const double w = s.size.width - 2 * dx;
        const double h = s.size.height - 2 * dy;
        if (w < 0 || h < 0)
            return null();
        return {s.origin.x + dx, s.origin.y + dy, w, h};
    }
    Rect offsetBy(double dx, double dy) const
    {
        if (isNull())
            return *this;
        return {origin.x + dx, origin.y + dy, size.width, size.height};
    }

    QRectF toQRectF() const { return {minX(), minY(), width(), height()}; }

    // Exact comparison of the standardised rectangles; all null rectangles are equal.
    friend bool operator==(const Rect& a, const Rect& b)
    {
        if (a.isNull() || b.isNull())
            return a.isNull() && b.isNull();
        return a.minX() == b.minX() && a.minY() == b.minY() && a.width() == b.width() && a.height() == b.height();
    }
};

QString describe(const Point& p);
QString describe(const Size& s);
QString describe(const Rect& r);

} // namespace ambrellis
