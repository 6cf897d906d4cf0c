#pragma once

#include "common/Geometry.h"
#include "platform/Backdrop.h"
#include "views/kit/LayerKey.h"
#include "views/kit/Node.h"
#include "views/kit/Shape.h"

#include <QPainterPath>
#include <QString>

namespace ambrellis {

// The radial styles draw every card as a sector of a ring around the wheel's
// centre. Angles are radians from the +x axis towards +y; with y pointing down a
// growing angle turns clockwise on screen and -pi/2 is the top.
//
// The three outlines are built from `centre` alone: a view that draws one spans the
// coordinate space `centre` is given in. As kit shapes they follow that view's
// origin, so the same value draws in the same place whatever the view's position.

// A closed ring sector with curved corners.
struct WedgeShape {
    Point centre;
    double startAngle = 0;
    double endAngle = 0;
    double innerRadius = 0;
    double outerRadius = 0;
    double cornerRadius = 0; // the wanted size of the corner curves

    friend bool operator==(const WedgeShape&, const WedgeShape&) = default;

    // Empty for an empty ring or angle span, a pie slice (inner radius 0), and any
    // input that is not a finite number.
    QPainterPath path(const Rect& rect = {}) const;
    // The corner inset: the wanted corner limited by half the inner arc and by half
    // the ring's thickness, never negative.
    double cornerInset() const;
    // Whether the corners are drawn curved; a wedge too narrow for its insets gets
    // sharp corners.
    bool hasCurvedCorners() const;
    // The same wedge around a centre moved by (dx, dy).
    WedgeShape offsetBy(double dx, double dy) const;
    kit::Shape shape() const;
};

// An open arc just inside the wedge's inner edge (2 points out), inset from the
// corners by at most 20 points, for light rims.
struct WedgeInnerArc {
    Point centre;
    double startAngle = 0;
    double endAngle = 0;
    double innerRadius = 0;
    double cornerRadius = 0;

    QPainterPath path(const Rect& rect = {}) const;
    kit::Shape shape() const;
};

// An open arc just inside the wedge's outer edge (1.5 points in), running from the
// trailing edge back to the leading one.
struct WedgeOuterArc {
    Point centre;
    double startAngle = 0;
    double endAngle = 0;
    double outerRadius = 0;
    double cornerRadius = 0;

    QPainterPath path(const Rect& rect = {}) const;
    kit::Shape shape() const;
};

// The blurred material behind the panel confined to a wedge: the glass every wedge
// is made of. `shape` is in the surface's own coordinates (origin at the top left of
// its `size`); the caller frames and places it.
struct WedgeGlass {
    WedgeShape shape;
    bool dark = true;        // dark colour scheme: the HUD material, else the popover one
    bool emphasized = false; // the selected wedge's stronger material
    Size size;

    // The material is not cached here: callers cache it together with what they
    // draw over it and the shadow under it, keyed with cacheKey().
    kit::View body() const;
    BackdropRequest request() const;
    // The surface's size, the wedge's geometry and the material, in one key: equal
    // keys draw equal pictures (for a given position on the panel).
    QString cacheKey() const;
    // The same, added to a key being built.
    void addKey(kit::LayerKey& key) const;
};

} // namespace ambrellis
