#pragma once

#include "platform/Backdrop.h"
#include "views/OverlayEnvironment.h"
#include "views/kit/Node.h"

#include <QImage>
#include <QPainter>

#include <optional>

namespace ambrellis {

// A blurred view of what lies behind the panel, in a rounded rectangle with
// continuous corners: the backdrop of the list style and the empty states.
struct VisualEffectBackground {
    VisualEffectMaterial material = VisualEffectMaterial::hudWindow;
    double cornerRadius = 0;
    kit::View body(const EnvironmentValues& env = {}) const;
};

// A blurred disc, opaque in the middle and fading to nothing at the rim.
struct FrostedDisc {
    VisualEffectMaterial material = VisualEffectMaterial::hudWindow;
    double solidFraction = 0.82; // fraction of the radius that stays fully opaque
    // How much of the material's tint shows. Fading the platform's effect view fades
    // its tint only: what lies behind stays blurred all over the disc.
    double tintOpacity = 1;

    // The backing effect view of one disc on screen. It keeps its mask until the
    // side or the fraction changes, so moving the disc costs nothing.
    class DiscEffectView {
    public:
        VisualEffectMaterial material = VisualEffectMaterial::hudWindow;

        double solidFraction() const { return solidFraction_; }
        // Any change (to or from not-a-number too) drops the mask and asks for layout.
        void setSolidFraction(double value);
        bool needsLayout() const { return needsLayout_; }

        // The side the current mask was drawn for; none before the first mask.
        std::optional<double> maskedSide() const { return maskedSide_; }
        const QImage& mask() const { return mask_; }
        int maskBuilds() const { return maskBuilds_; }

        // A layout pass for bounds of `size`, `scale` device pixels per point.
        void layout(Size size, double scale = 2);

        // Draws the mask for a square of `side` into `context`; false (drawing
        // nothing) without a context.
        static bool drawMask(QPainter* context, double side, double solidFraction);

    private:
        double solidFraction_ = 0.82;
        std::optional<double> maskedSide_;
        QImage mask_;
        int maskBuilds_ = 0;
        bool needsLayout_ = true;
    };

    DiscEffectView makeView() const;
    void updateView(DiscEffectView& view) const;
    // Updates and lays out `view` for a frame of `size`, then draws the disc with it.
    kit::View body(DiscEffectView& view, Size size, const EnvironmentValues& env = {}, double scale = 2) const;
};

} // namespace ambrellis
