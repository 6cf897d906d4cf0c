#pragma once

#include <QColor>

namespace ambrellis::kit {

// An sRGB colour with real components in 0...1. Kept in doubles (QColor rounds to
// 16 bits) so that the palette's colour arithmetic stays exact enough to test.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    friend bool operator==(const Color&, const Color&) = default;

    static Color rgb8(int r, int g, int b, double a = 1) { return {r / 255.0, g / 255.0, b / 255.0, a}; }
    static Color white(double w, double a = 1) { return {w, w, w, a}; }
    static Color black(double a = 1) { return {0, 0, 0, a}; }
    static Color clear() { return {0, 0, 0, 0}; }
    // Hue as a fraction of the colour circle; the standard HSV conversion.
    static Color hsb(double hue, double saturation, double brightness, double a = 1);

    // The same colour with its opacity multiplied by `factor`.
    Color opacity(double factor) const { return {red, green, blue, alpha * factor}; }
    // Brightness (the largest component) of the colour.
    double brightness() const;

    QColor toQColor() const;
    static Color from(const QColor& c) { return {c.redF(), c.greenF(), c.blueF(), c.alphaF()}; }
    // Linear interpolation of every component.
    static Color mix(const Color& a, const Color& b, double t);
};

} // namespace ambrellis::kit
