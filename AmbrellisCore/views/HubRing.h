#pragma once

#include "common/Geometry.h"
#include "views/HubMotionView.h"
#include "views/kit/Node.h"

#include <QImage>
#include <QString>

#include <array>
#include <vector>

namespace ambrellis {

struct HubHalo {
    HubHalo() = delete;

    // Distances from the ring, in steps of the halo's spacing, at which its falloff
    // is sampled (the well's glow uses them too).
    static constexpr std::array<double, 15> stopMultiples = {0,   0.12, 0.25, 0.4, 0.55, 0.75, 1, 1.3,
                                                             1.6, 2,    2.5,  3,   3.6,  4.3,  5};
    // The bright lobe of white around the centre; built once.
    static const kit::AngularGradient& lobe();
};

// The breathing ring of light at the hub's edge.
struct HubRing {
    static constexpr double contourInset = 14;

    Rect frame;
    kit::Color ambience;
    double angle = 0; // towards the selection, radians
    bool isRevealed = true;
    bool reduceMotion = false;
    bool isVisible = true;

    bool animated() const { return isVisible && isRevealed && !reduceMotion; }
    // The side of the contour the strokes follow.
    double side() const;
    // The core line width for an energy.
    static double coreWidth(double energy);
    // Core opacity A for an energy (A1 is A + 0.08, at most 1).
    static double coreOpacity(double energy, ColorScheme scheme);

    kit::View body(const HubDrawContext& context) const;
    kit::View ring(const HubMotion::Sample& motion, const EnvironmentValues& env) const;
    static kit::AngularGradient sheenGradient(double phase);
};

// The halo around the ring; its bright side turns towards the selection.
struct HubRingHalo {
    static constexpr double reach = 23; // beyond the hub's radius

    Rect frame;
    kit::Color ambience;
    double angle = 0;
    bool isRevealed = true;
    bool reduceMotion = false;
    bool isVisible = true;

    bool animated() const { return isVisible && isRevealed && !reduceMotion; }
    double radius() const { return frame.width() / 2 + reach; }
    // The ring's radius as a fraction of the halo's.
    double ringFraction() const;
    static double peak(double energy, ColorScheme scheme);
    static double spacing(ColorScheme scheme);
    // Ascending stops: transparent ends, and the samples that fall strictly inside.
    std::vector<kit::GradientStop> stops(double peak, ColorScheme scheme) const;

    kit::View body(const HubDrawContext& context) const;
    kit::View halo(double energy, const EnvironmentValues& env) const;

    // The halo at a fixed peak before its per-frame scale: its colours are linear in
    // the peak, so a frame only varies the opacity. Keyed by what it depends on.
    kit::View base(double peak, const EnvironmentValues& env) const;
    QString baseKey(const EnvironmentValues& env) const;
};

} // namespace ambrellis
