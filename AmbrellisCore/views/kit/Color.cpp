/*
 * Colour arithmetic in plain doubles: hsb() and mix() pass out-of-range results on unchanged, and
 * toQColor() is where the components are forced into 0...1.
 */
#include "views/kit/Color.h"

#include <algorithm>
#include <cmath>

namespace ambrellis::kit {

namespace {
double unit(double v)
{
    // Comparisons with NaN are false, so clamp would hand it through.
    if (std::isnan(v))
        return 0;
    return std::clamp(v, 0.0, 1.0);
}
} // namespace

Color Color::hsb(double hue, double s, double v, double a)
{
    // A hue that is not a number (or infinite) would make the sector index
    // undefined; it reads as red instead.
    if (!std::isfinite(hue))
        hue = 0;
    // Whole turns drop out: 1.25 and -0.75 both become 0.25.
    double h = hue - std::floor(hue);
    h *= 6;
    // A tiny negative hue can round up to a full 1, which makes h exactly 6; the remainder brings
    // that back to sector 0.
    const int i = int(std::floor(h)) % 6;
    const double f = h - std::floor(h);
    const double p = v * (1 - s);
    const double q = v * (1 - s * f);
    const double t = v * (1 - s * (1 - f));
    switch (i) {
    case 0: return {v, t, p, a};
    case 1: return {q, v, p, a};
    case 2: return {p, v, t, a};
    case 3: return {p, q, v, a};
    case 4: return {t, p, v, a};
    default: return {v, p, q, a};
    }
}

double Color::brightness() const { return std::max({red, green, blue}); }

QColor Color::toQColor() const
{
    return QColor::fromRgbF(float(unit(red)), float(unit(green)), float(unit(blue)), float(unit(alpha)));
}

Color Color::mix(const Color& a, const Color& b, double t)
{
    return {a.red + (b.red - a.red) * t, a.green + (b.green - a.green) * t, a.blue + (b.blue - a.blue) * t,
            a.alpha + (b.alpha - a.alpha) * t};
}

} // namespace ambrellis::kit
