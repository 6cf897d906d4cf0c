#pragma once

#include "common/Geometry.h"
#include "views/EffectBackgrounds.h"
#include "views/HubMotionView.h"
#include "views/kit/Node.h"

#include <QImage>

#include <vector>

namespace ambrellis {

// The selected card's icon, blurred and faded, inside the well.
struct HubBackdropIcon {
    Rect frame;
    QImage icon;

    // The side of the icon: the solid part of the well.
    double side() const { return frame.width() * 0.72 * 0.88; }
    // `fadeIn` runs 0...1 while a new icon appears.
    kit::View body(const EnvironmentValues& env, double fadeIn = 1) const;
    // The icon shown before and how far the new one has replaced it (0.18 s
    // ease-in-out after a change).
    static kit::Animator::ImageCrossFade crossFade(const QImage& icon, kit::Animator* animator);
};

// The disc inside the ring: frosted backdrop, the icon, the well colour and a soft
// glow out to the ring. It does not move, so it is drawn once and kept.
struct HubWell {
    static constexpr double solidFraction = 0.72 / 0.88;

    Rect frame;
    kit::Color ambience;
    QImage backdropIcon; // null: none
    bool isRevealed = true;
    bool reduceMotion = false;
    bool increaseContrast = false;

    // Plain opaque fills without blur or glow.
    bool isSolid(const EnvironmentValues& env) const { return increaseContrast || env.reduceTransparency(); }
    // Diameter of the well disc.
    double discSide() const { return 0.88 * frame.width(); }
    kit::Color wellColor(const EnvironmentValues& env) const;
    // The glow's stops; location 1 is the ring's contour.
    std::vector<kit::GradientStop> falloffStops(ColorScheme scheme) const;

    // `disc` is the effect view behind the frosted disc, kept by the caller.
    kit::View body(const HubDrawContext& context, FrostedDisc::DiscEffectView& disc, double displayScale = 2) const;
};

// The glowing tongue across the gap between the hub and the selected wedge.
struct HubCoupling {
    Point centre; // of the wheel
    kit::Color ambience;
    double angle = 0;       // towards the selected wedge, radians
    double innerRadius = 0; // of that wedge
    bool isRevealed = true;
    bool reduceMotion = false;
    bool isVisible = true;

    bool animated() const { return isVisible && isRevealed && !reduceMotion; }
    // Midway across the gap, from 11 points inside the wedge's inner radius to 13 beyond it.
    Point tongueCentre() const;
    static double tongueHeight(double energy) { return 16 * (0.85 + 0.25 * energy); }

    kit::View body(const HubDrawContext& context) const;
    kit::View tongue(double energy, const EnvironmentValues& env) const;
};

} // namespace ambrellis
