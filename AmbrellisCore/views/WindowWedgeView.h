#pragma once

#include "overlay/IconTint.h"
#include "overlay/OverlayCardMetrics.h"
#include "overlay/RadialLayout.h"
#include "views/OverlayEnvironment.h"
#include "views/WedgeShape.h"
#include "views/kit/Node.h"
#include "windows/DisplayLayout.h"
#include "windows/WindowEntry.h"

#include <QImage>
#include <QString>

#include <optional>

namespace ambrellis {

// One card of the circular and spiral styles: a wedge of the wheel holding the
// card's icon and, when tall enough, a short label. Normally glass (the blurred
// backdrop, tinted, lit and rimmed); a solid fill and border when contrast is
// increased or transparency reduced. It takes no input: selection and hover arrive
// as flags. The palette, colour scheme and transparency settings come from the
// environment passed to each part.
//
// Each wedge is kept as one layer between frames, keyed by exactly what it draws,
// so a frame in which the selection moves re-renders only the two wedges whose
// looks changed.
struct WindowWedgeView {
    WindowEntry entry;
    QImage displayIcon; // null: none
    RadialLayout::Seat seat;
    Point centre;   // of the wheel, in this view's coordinates
    Size panelSize; // every wedge spans the whole radial content area
    bool isSelected = false;
    bool isHovered = false; // under the pointer and not the selection
    std::optional<int> badgeCount;
    bool reduceMotion = false;
    OverlayCardMetrics metrics; // already scaled to the wheel
    std::optional<DisplayInfo> display;
    bool isIncognito = false;
    bool isPlayingAudio = false;
    bool isUsingMicrophone = false;
    std::optional<IconTint> tint;
    double shadowRadius = 0;
    double shadowOpacity = 0;
    bool increaseContrast = false;

    kit::View body(const EnvironmentValues& env = {}) const;

    // The outline and the two rim arcs of this wedge.
    WedgeShape outline() const;
    WedgeInnerArc innerArc() const;
    WedgeOuterArc outerArc() const;
    bool isSolid(const EnvironmentValues& env) const { return increaseContrast || env.reduceTransparency(); }

    // Solid look.
    kit::Color fill(const EnvironmentValues& env) const;
    kit::Color borderColor(const EnvironmentValues& env) const;
    double borderWidth() const;

    // The wedge's body with its shadow: fill and border in the solid look; the
    // backdrop with its wash in the glass look.
    kit::View glass(const EnvironmentValues& env) const;
    // The backdrop's rectangle: the outline's bounds grown by 2 points, whole points.
    Rect backdropFrame() const;
    WedgeGlass glassSurface(const EnvironmentValues& env) const;
    // Opacity of the tinted wash over the backdrop.
    double glassWash(const EnvironmentValues& env) const;
    kit::View glassLighting(const EnvironmentValues& env) const;
    kit::View glassRims(const EnvironmentValues& env) const;

    kit::View content(const EnvironmentValues& env) const;
    kit::View icon(const EnvironmentValues& env) const;
    kit::View label(const EnvironmentValues& env) const;
    // The kind glyph row under the label text; empty when there is none.
    kit::View badges(const EnvironmentValues& env) const;
    kit::View minimizedBadge() const;
    kit::View audioBadge(const EnvironmentValues& env) const;
    bool showsLabel() const;
    bool showsGlyphRow() const;
    double iconBandHeight() const;
    double iconSide() const;
    double iconBandScale() const { return isSelected && !reduceMotion ? 1.12 : 1; }
    QString labelText() const;

    QString accessibilityLabel() const;

private:
    QString geometryKey() const;
    // The body with its shadow, and the key of everything it draws.
    kit::View glass(const EnvironmentValues& env, QString& key) const;
    WedgeGlass glassSurface(const EnvironmentValues& env, const Rect& backdropFrame) const;
};

} // namespace ambrellis
