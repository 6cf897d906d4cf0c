/*
 * Supplies the overlay's fixed dark and light colours and derives tinted variants from an icon's
 * hue and vividness. The tinting methods read the palette they are called on and fall back to an
 * untinted colour when there is no tint. Blending mixes components directly, while the hub ring
 * and the selected glass go through rehued, which searches for a colour of the new hue with the
 * old luminance. That search is costly, so its answers sit in a small table per thread, the one
 * piece of state that changes here.
 */
#include "views/OverlayPalette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace ambrellis {

namespace {

using Color = kit::Color;

const Color& brand()
{
    static const Color c = Color::rgb8(0, 136, 176);
    return c;
}
const Color& brandFill()
{
    static const Color c = Color::rgb8(0, 120, 155);
    return c;
}

Color ink(double a) { return Color::rgb8(32, 30, 29, a); }

// Clamped vividness: a floor for dull or missing values, at most 1.
double cv(double v, double lo)
{
    // NaN compares false with everything, so without its own test it would pass v < lo and come
    // out of std::min still NaN. With lo 0.4, NaN and 0.1 give 0.4, 0.7 stays and 3 gives 1.
    if (std::isnan(v) || v < lo)
        return lo;
    return std::min(v, 1.0);
}

Color hsb(double h, double s, double v, double a = 1)
{
    const auto c = OverlayPalette::components(h, s, v);
    return {c.red, c.green, c.blue, a};
}

double luminanceOf(const OverlayPalette::Components& c)
{
    return OverlayPalette::relativeLuminance(c.red, c.green, c.blue);
}

} // namespace

const OverlayPalette& OverlayPalette::dark()
{
    // Values match the fields by position, in the header's order. Two neighbours of one type can
    // be swapped without a compile error, so a new field has to go into both palettes at the same
    // place.
    static const OverlayPalette p{Color::rgb8(38, 44, 51),
                                  Color::rgb8(46, 54, 63),
                                  Color::rgb8(25, 29, 34),
                                  Color::white(1, 0.1),
                                  Color::white(1, 0.2),
                                  Color::white(1, 1),
                                  Color::white(1, 0.58),
                                  Color::white(1, 0.85),
                                  Color::rgb8(18, 22, 26),
                                  brand(),
                                  brandFill(),
                                  Color::white(1),
                                  Color::white(1, 0.85),
                                  Color::rgb8(98, 197, 238),
                                  Color::rgb8(255, 159, 10),
                                  0.26,
                                  1.0,
                                  0.26,
                                  Color::rgb8(4, 5, 6),
                                  Color::rgb8(208, 254, 244),
                                  0.1811,
                                  0.55,
                                  1.0,
                                  1.55,
                                  0.34};
    return p;
}

const OverlayPalette& OverlayPalette::light()
{
    static const OverlayPalette p{Color::white(1),
                                  Color::white(1),
                                  Color::rgb8(231, 229, 227),
                                  ink(0.16),
                                  ink(0.3),
                                  ink(1),
                                  ink(0.76),
                                  ink(0.9),
                                  Color::rgb8(252, 251, 250),
                                  brand(),
                                  brandFill(),
                                  Color::white(1),
                                  Color::white(1, 0.85),
                                  Color::rgb8(0, 106, 141),
                                  Color::rgb8(176, 84, 0),
                                  0.15,
                                  0.85,
                                  1.0,
                                  Color::rgb8(231, 229, 227),
                                  Color::rgb8(250, 255, 255),
                                  0.3,
                                  1.0,
                                  1.0,
                                  1.3,
                                  0.38};
    return p;
}

Color OverlayPalette::blend(const Color& base, std::optional<IconTint> tint, double strengthScale) const
{
    if (!tint)
        return base;
    // Our colours are sRGB already, so the conversions cannot fail here.
    const Color target = hsb(tint->hue, tintSaturation, tintBrightness);
    // Capped at 1 so that a large scale cannot overshoot the target. In the dark palette a scale
    // of 1.55 and vividness 0.8 give 1.55 * 0.26 * 0.8 = 0.3224, about a third of the way.
    const double u = std::min(1.0, strengthScale * tintStrength * cv(tint->vividness, 0.4));
    return {base.red * (1 - u) + target.red * u, base.green * (1 - u) + target.green * u,
            base.blue * (1 - u) + target.blue * u, base.alpha};
}

Color OverlayPalette::hubAmbience(std::optional<IconTint> tint) const
{
    if (!tint)
        return hubRing;
    // In the dark palette a vividness of 0.2 is raised to 0.6 and asks for saturation 0.6 * 0.1811
    // = 0.109; rehued may lower that to 0.55 of itself, about 0.06, to reach the luminance.
    return rehued(hubRing, tint->hue, cv(tint->vividness, 0.6) * hubAmbienceSaturation, hubAmbienceSaturationFloor,
                  hubAmbienceLuminanceScale);
}

Color OverlayPalette::glassRim(std::optional<IconTint> tint, bool selected, ColorScheme scheme) const
{
    const bool isDark = scheme == ColorScheme::dark;
    if (selected)
        return hubAmbience(tint);
    if (!tint)
        return Color::white(1, isDark ? 0.2 : 0.4);
    return hsb(tint->hue, isDark ? 0.38 : 0.26, isDark ? 0.95 : 1.0);
}

Color OverlayPalette::glassTint(std::optional<IconTint> tint, bool selected, ColorScheme scheme) const
{
    const bool isDark = scheme == ColorScheme::dark;
    if (selected) {
        const double s = isDark ? 0.72 : 0.3;
        const Color base = hsb(0.532, s, isDark ? 0.54 : 0.96);
        if (!tint)
            return base;
        // Scale 1 aims for the untinted base's own luminance, so the icon's hue changes the
        // selected glass's colour but not how bright it looks, as far as the saturation floor
        // allows.
        return rehued(base, tint->hue, cv(tint->vividness, 0.6) * s, 0.55, 1);
    }
    if (!tint)
        return Color::white(isDark ? 0.095 : 0.96);
    if (isDark) {
        const double w = cv(tint->vividness, 0.3);
        // b is the largest channel and 0.105 * w its distance from the smallest, hence the
        // division by b to get a saturation. w = 1 gives b 0.225 and saturation 0.467; w = 0.3,
        // the least possible, gives 0.12 and 0.2625, so b stays well above zero.
        const double b = 0.045 * w + 0.075 + 0.105 * w;
        return hsb(tint->hue, 0.105 * w / b, b);
    }
    const double v = std::isnan(tint->vividness) ? 0 : tint->vividness;
    // Vividness below 0.45, NaN included, counts as 0.45, so saturation runs from 0.036 to 0.08
    // without a jump at the threshold.
    const double s = v >= 0.45 ? 0.08 * std::min(v, 1.0) : 0.08 * 0.45;
    return hsb(tint->hue, s, 1);
}

double OverlayPalette::relativeLuminance(double red, double green, double blue)
{
    auto lin = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(red) + 0.7152 * lin(green) + 0.0722 * lin(blue);
}

OverlayPalette::Components OverlayPalette::components(double hue, double s, double v)
{
    const Color c = Color::hsb(hue, s, v);
    return {c.red, c.green, c.blue};
}

Color OverlayPalette::rehued(const Color& color, double h, double s, double floor, double k)
{
    // Every card's look asks for a few of these each frame, each some hundred powers:
    // the last answers are kept by their exact inputs.
    struct Kept {
        std::array<double, 8> inputs;
        Color answer;
        bool set = false;
    };
    // One table per thread needs no lock. Inputs that hash to the same slot overwrite each other,
    // which costs a recalculation but cannot give a wrong answer, as the full inputs are compared.
    thread_local std::array<Kept, 64> kept;
    const std::array<double, 8> inputs{color.red, color.green, color.blue, color.alpha, h, s, floor, k};
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (double v : inputs) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        hash = (hash ^ bits) * 0x100000001b3ULL;
        // The slot comes from the low six bits, and multiplying carries bits upwards only. Round
        // values such as 0.5 differ just in their high bits, so without this fold they would crowd
        // into the same slots.
        hash ^= hash >> 29;
    }
    Kept& slot = kept[hash % kept.size()];
    // Comparing bytes lets a NaN input match itself, which == would not. The set flag keeps a slot
    // that was never filled from answering for all-zero inputs.
    if (slot.set && std::memcmp(slot.inputs.data(), inputs.data(), sizeof inputs) == 0)
        return slot.answer;
    slot = {inputs, rehuedAfresh(color, h, s, floor, k), true};
    return slot.answer;
}

Color OverlayPalette::rehuedAfresh(const Color& color, double h, double s, double floor, double k)
{
    const double b0 = color.brightness();
    const double a0 = color.alpha;
    const double target = relativeLuminance(color.red, color.green, color.blue) * k;
    double saturation = s;
    double brightness = 0;
    // Luminance rises with brightness at a fixed hue and saturation, so halving the range closes
    // in on the target; 18 rounds narrow a range of 1 to about 0.000004.
    auto bisectBrightness = [&](double lo, double hi) {
        for (int i = 0; i < 18; ++i) {
            const double mid = (lo + hi) / 2;
            if (luminanceOf(components(h, s, mid)) > target)
                hi = mid;
            else
                lo = mid;
        }
        return (lo + hi) / 2;
    };
    // The new hue at the old brightness decides the direction: too bright searches below b0,
    // otherwise above it, unless even brightness 1 falls short.
    if (luminanceOf(components(h, s, b0)) > target) {
        brightness = bisectBrightness(0, b0);
    } else if (target > luminanceOf(components(h, s, 1))) {
        // Even full brightness is too dark at this saturation: give up saturation.
        double lo = floor * s, hi = s;
        for (int i = 0; i < 18; ++i) {
            const double mid = (lo + hi) / 2;
            // Here the test is reversed, since more saturation means less light. For white with s
            // 0.2 and floor 0.55, every try is too dark and the result settles at the lower end,
            // 0.11, still darker than asked. A floor of 1, as in the light palette, leaves
            // saturation at s.
            if (luminanceOf(components(h, mid, 1)) < target)
                hi = mid;
            else
                lo = mid;
        }
        saturation = (lo + hi) / 2;
        brightness = 1;
    } else {
        brightness = bisectBrightness(b0, 1);
    }
    return hsb(h, saturation, brightness, a0);
}

} // namespace ambrellis
