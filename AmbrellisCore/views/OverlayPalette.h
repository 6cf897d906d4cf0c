#pragma once

#include "overlay/IconTint.h"
#include "views/kit/Color.h"

#include <optional>

namespace ambrellis {

enum class ColorScheme { light, dark };

// Every colour and colour-tuning number the overlay's views draw with, in a dark and
// a light variant, and the maths that pulls colours towards an icon's hue.
struct OverlayPalette {
    using Color = kit::Color;

    Color cardFill;
    Color selectedCardFill;
    Color thumbnailFill;
    Color border;
    Color strongBorder;
    Color text;
    Color secondaryText;
    Color hubSecondaryText;
    Color chipFill;
    Color accent;
    Color accentFill;
    Color onAccentText;
    Color onAccentSecondaryText;
    Color liveIndicator;
    Color microphoneIndicator;
    double tintStrength = 0;
    double tintSaturation = 0;
    double tintBrightness = 0;
    Color hubWellFill;
    Color hubRing;
    double hubAmbienceSaturation = 0;
    double hubAmbienceSaturationFloor = 0;
    double hubAmbienceLuminanceScale = 0;
    double radialSelectedStrengthScale = 0;
    double wedgeShadowOpacity = 0;

    friend bool operator==(const OverlayPalette&, const OverlayPalette&) = default;

    static const OverlayPalette& dark();
    static const OverlayPalette& light();
    static const OverlayPalette& forScheme(ColorScheme s) { return s == ColorScheme::dark ? dark() : light(); }

    // `base` pulled towards the tint's hue; unchanged without a tint.
    Color blend(const Color& base, std::optional<IconTint> tint, double strengthScale) const;
    // The hub ring colour re-hued towards the tint.
    Color hubAmbience(std::optional<IconTint> tint) const;
    // Rim and body colours of a wedge's glass.
    Color glassRim(std::optional<IconTint> tint, bool selected, ColorScheme scheme) const;
    Color glassTint(std::optional<IconTint> tint, bool selected, ColorScheme scheme) const;

    // WCAG 2.0 relative luminance of sRGB components in 0...1.
    static double relativeLuminance(double red, double green, double blue);
    struct Components {
        double red = 0, green = 0, blue = 0;
    };
    static Components components(double hue, double saturation, double brightness);
    // A colour of `hue` whose luminance matches `color`'s times `luminanceScale`,
    // found by bisecting brightness (or saturation, down to the floor) 18 times.
    static Color rehued(const Color& color, double hue, double saturation, double saturationFloor,
                        double luminanceScale);

private:
    static Color rehuedAfresh(const Color& color, double hue, double saturation, double saturationFloor,
                              double luminanceScale);
};

} // namespace ambrellis
