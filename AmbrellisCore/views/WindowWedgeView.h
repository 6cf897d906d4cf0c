#pragma once

#include "overlay/IconTint.h"
#include "overlay/OverlayCardMetrics.h"
#include "overlay/RadialLayout.h"
#include "views/OverlayEnvironment.h"
#include "views/WedgeShape.h"
#include "views/kit/LayerKey.h"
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
// Gaining or losing the selection springs the look between the unselected (rest or
// hovered) look and the selected one: `selectionProgress` says how far it has got.
//
// A wedge at rest is kept as one layer between frames, keyed by exactly what it
// draws, so a frame in which the selection moves re-renders only the wedges whose
// looks changed. A wedge whose look is in flight changes every frame: it is drawn
// afresh, over kept pictures of its two backdrops.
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
    // 0 the unselected look, 1 the selected one, between (or a little beyond, as the
    // spring overshoots) while it springs. None: the look follows isSelected at once.
    std::optional<double> selectionProgress;

    // Every value of the look that the selection changes.
    struct Look {
        kit::Color fill;        // solid look
        kit::Color border;      // solid look
        double borderWidth = 1; // solid look
        kit::Color wash;        // the tinted wash over the backdrop, with its opacity
        double emphasis = 0;    // how much of the emphasized backdrop shows, 0...1
        kit::Color hubRingWash; // over the wash; clear when not selected
        kit::Color rim;         // glassRim of the tint
        double rimStrength = 0; // the inner rim's opacity
        double innerRimWidth = 0;
        double innerRimBlur = 0;
        double innerGlow = 0; // how much of the hub-ring glow along the inner arc shows, 0...1
        double iconBandScale = 1;
        friend bool operator==(const Look&, const Look&) = default;
    };
    // The look at the selection progress; at 0 and 1 exactly the unselected and
    // selected looks.
    Look look(const EnvironmentValues& env) const;
    // The look's ends: the selected look, or the rest/hovered one.
    Look endLook(bool selected, const EnvironmentValues& env) const;
    double selection() const { return selectionProgress.value_or(isSelected ? 1 : 0); }
    // At one of the two looks, not in between: the wedge can be kept as one layer.
    bool isSettled() const { return selection() == 0 || selection() == 1; }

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
    // backdrop with its wash in the glass look. The body draws the same from kept
    // pictures; these describe it plainly.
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
    double iconBandScale() const;
    QString labelText() const;

    QString accessibilityLabel() const;

private:
    // The seat's geometry, which every kept picture of it is keyed by.
    void addGeometry(kit::LayerKey& key) const;
    // One rim stroke of the glass, in drawing order.
    struct Rim {
        kit::Shape shape;
        kit::Paint paint;
        double width = 0;
        double blur = 0;
        bool white = false; // white whatever the card: drawn from the seat's picture
    };
    std::vector<Rim> rims(const EnvironmentValues& env, const Look& look) const;
    // Pictures kept per seat (nothing of the window, its tint or the backdrop in them),
    // which a warm-up with any cards makes ahead.
    // `key` says what the picture shows; the seat's geometry is added to it.
    kit::View seatPicture(const kit::View& v, kit::LayerKey&& key) const;
    // A kept picture of `coverage` (the rim's stroke in white) painted in `paint` as it is drawn.
    kit::View painted(const kit::View& coverage, const kit::Shape& rim, double width, double blur,
                      kit::Paint paint) const;
    kit::View shadowPicture(const EnvironmentValues& env) const;
    // The backdrop with its washes inside the wedge, through its kept coverage.
    kit::View maskedGlass(const EnvironmentValues& env, const Rect& frame, bool emphasized,
                          std::initializer_list<kit::Color> washes) const;
    // The lighting and the rims over the glass, from kept pictures.
    kit::View keptLightAndRims(const EnvironmentValues& env, const Look& look, bool settled) const;
    // The body with its shadow, and the key of everything it draws.
    kit::View keptGlass(const EnvironmentValues& env, const Look& look, kit::LayerKey& key) const;
    kit::View glassRims(const EnvironmentValues& env, const Look& look) const;
    kit::View lightingFill(const EnvironmentValues& env) const;
    kit::View content(const EnvironmentValues& env, double bandScale) const;
    WedgeGlass glassSurface(const EnvironmentValues& env, const Rect& backdropFrame, bool emphasized) const;
};

} // namespace ambrellis
