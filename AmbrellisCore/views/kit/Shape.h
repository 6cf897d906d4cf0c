#pragma once

#include "common/Geometry.h"

#include <QPainterPath>
#include <QString>

#include <functional>

namespace ambrellis::kit {

// A resolution-independent outline drawn into the rectangle its view is given.
// Custom shapes may ignore the rectangle and draw in absolute coordinates.
struct Shape {
    enum class Kind { rectangle, roundedRectangle, capsule, circle, custom };

    Kind kind = Kind::rectangle;
    double cornerRadius = 0;
    bool continuousCorners = true;
    QString name; // for custom shapes, shown when a tree is inspected
    std::function<QPainterPath(const Rect&)> custom;
    // For a custom shape, a number that tells its path for a rectangle apart from any
    // other custom shape's (0: none). A frame's digest then takes it instead of building
    // and reading the path.
    quint64 identity = 0;

    static Shape rectangle() { return {}; }
    static Shape roundedRectangle(double radius, bool continuous = true)
    {
        return {Kind::roundedRectangle, radius, continuous, {}, {}, 0};
    }
    static Shape capsule() { return {Kind::capsule, 0, true, {}, {}, 0}; }
    static Shape circle() { return {Kind::circle, 0, true, {}, {}, 0}; }
    static Shape path(QString name, std::function<QPainterPath(const Rect&)> fn)
    {
        return {Kind::custom, 0, true, std::move(name), std::move(fn)};
    }
    static Shape path(QString name, std::function<QPainterPath(const Rect&)> fn, quint64 identity)
    {
        return {Kind::custom, 0, true, std::move(name), std::move(fn), identity};
    }

    QPainterPath path(const Rect& r) const;
    // The outline moved inwards by `amount` on every side (for strokes inside the
    // border). Custom shapes cannot be inset and come back unchanged.
    QPainterPath insetPath(const Rect& r, double amount) const;
    bool canInset() const { return kind != Kind::custom; }
};

// A rounded rectangle whose corners blend into the edges with continuous curvature
// (a squircle-like corner that starts about 1.53 radii from each corner).
QPainterPath continuousRoundedRect(const Rect& r, double radius);

// Appends an arc of `radius` around `centre` from `startAngle` to `endAngle`, in
// radians from the +x axis, growing clockwise on screen (y down), which is the
// other way round from Qt's degrees. `clockwise` true sweeps with growing angle.
// Like Qt's arcTo, a path that is not at the arc's start gets a line to it.
void addArc(QPainterPath& path, Point centre, double radius, double startAngle, double endAngle, bool clockwise);

// The bounding rectangle of a path, in the path's coordinates.
Rect pathBounds(const QPainterPath& path);

} // namespace ambrellis::kit
