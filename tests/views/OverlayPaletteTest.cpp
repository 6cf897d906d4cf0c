/*
 * Pins the fixed colours and strengths of the dark and light overlay palettes, then the arithmetic
 * that derives tinted colours from them. An icon's tint, a hue with a vividness, is combined with
 * a palette colour: blending mixes towards a target, while re-hueing searches for a colour of the
 * wanted luminance. Expected values are worked out in place or taken from another palette call
 * with equivalent input. Hues are fractions of a full turn and colour components run from 0 to 1.
 */
#include "views/OverlayEnvironment.h"
#include "views/OverlayPalette.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ambrellis;
using kit::Color;

namespace {

// The tolerance absorbs rounding of doubles but is far below one 8-bit step (1/255, about 0.004),
// so a colour off by a single level fails. Opacity is compared as well.
void expectColor(const Color& actual, const Color& expected, double tol = 1e-9)
{
    EXPECT_NEAR(actual.red, expected.red, tol);
    EXPECT_NEAR(actual.green, expected.green, tol);
    EXPECT_NEAR(actual.blue, expected.blue, tol);
    EXPECT_NEAR(actual.alpha, expected.alpha, tol);
}

// QColor stores its channels in 16 bits, so the hue comes back slightly rounded and needs a wider
// tolerance. For a grey it is -1, not a hue.
double hueOf(const Color& c)
{
    const QColor q = QColor::fromRgbF(float(c.red), float(c.green), float(c.blue));
    return q.hsvHueF();
}

const OverlayPalette& dark = OverlayPalette::dark();
const OverlayPalette& light = OverlayPalette::light();

} // namespace

TEST(OverlayPalette, VariantsHoldTheirColours)
{
    struct Case {
        const char* name;
        Color actual, expected;
    };
    // Light borders and secondary texts are this one dark colour at different opacities. In
    // Color::white the first number is the grey level and the second the opacity.
    const Color ink = Color::rgb8(32, 30, 29);
    const Case cases[] = {
        {"dark cardFill", dark.cardFill, Color::rgb8(38, 44, 51)},
        {"dark selectedCardFill", dark.selectedCardFill, Color::rgb8(46, 54, 63)},
        {"dark border", dark.border, Color::white(1, 0.1)},
        {"dark secondaryText", dark.secondaryText, Color::white(1, 0.58)},
        {"dark chipFill", dark.chipFill, Color::rgb8(18, 22, 26)},
        {"dark accent", dark.accent, Color::rgb8(0, 136, 176)},
        {"dark accentFill", dark.accentFill, Color::rgb8(0, 120, 155)},
        {"dark microphoneIndicator", dark.microphoneIndicator, Color::rgb8(255, 159, 10)},
        {"dark hubRing", dark.hubRing, Color::rgb8(208, 254, 244)},
        {"light cardFill", light.cardFill, Color::white(1)},
        {"light border", light.border, ink.opacity(0.16)},
        {"light strongBorder", light.strongBorder, ink.opacity(0.3)},
        {"light secondaryText", light.secondaryText, ink.opacity(0.76)},
        {"light hubSecondaryText", light.hubSecondaryText, ink.opacity(0.9)},
        {"light accent", light.accent, Color::rgb8(0, 136, 176)},
        {"light onAccentSecondaryText", light.onAccentSecondaryText, Color::white(1, 0.85)},
        {"light liveIndicator", light.liveIndicator, Color::rgb8(0, 106, 141)},
        {"light microphoneIndicator", light.microphoneIndicator, Color::rgb8(176, 84, 0)},
        {"light hubWellFill", light.hubWellFill, Color::rgb8(231, 229, 227)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectColor(c.actual, c.expected);
    }
    // The strength 0.26 and the ambience saturation 0.1811 appear again as plain numbers in the
    // blend and ambience tests, so a change here has to be made there too.
    EXPECT_DOUBLE_EQ(dark.tintStrength, 0.26);
    EXPECT_DOUBLE_EQ(light.tintSaturation, 0.85);
    EXPECT_DOUBLE_EQ(dark.hubAmbienceSaturation, 0.1811);
    EXPECT_DOUBLE_EQ(light.radialSelectedStrengthScale, 1.3);
    EXPECT_DOUBLE_EQ(light.wedgeShadowOpacity, 0.38);
}

TEST(OverlayPalette, EnvironmentDefaultsToDarkWithNoOverrides)
{
    const EnvironmentValues env;
    EXPECT_EQ(env.overlayPalette, dark);
    EXPECT_FALSE(env.overlayReduceTransparencyOverride.has_value());
    EXPECT_FALSE(env.hubMotionTime.has_value());
    EXPECT_EQ(EnvironmentValues::forScheme(ColorScheme::light).overlayPalette, light);

    EnvironmentValues e;
    e.systemReduceTransparency = true;
    EXPECT_TRUE(e.reduceTransparency());
    // The override has three states: unset follows the system, while a set value wins, even false
    // against a system setting of true.
    e.overlayReduceTransparencyOverride = false;
    EXPECT_FALSE(e.reduceTransparency());
}

TEST(OverlayPalette, BlendPullsTowardsTheTintAndClampsItsFactor)
{
    const Color base = dark.cardFill.opacity(0.5);
    expectColor(dark.blend(base, std::nullopt, 1), base);

    // Vividness 1, scale 1: 26 % of the way to pure red at brightness 0.26.
    const Color r = dark.blend(dark.cardFill, IconTint{0, 1}, 1);
    // Each component is base × 0.74 + target × 0.26, with the target (0.26, 0, 0). Red gives 0.149
    // × 0.74 + 0.0676, about 0.178; green and blue just lose 26 %.
    expectColor(r, {38 / 255.0 * 0.74 + 0.26 * 0.26, 44 / 255.0 * 0.74, 51 / 255.0 * 0.74, 1});

    // Dull icons count as vividness 0.4, over-vivid ones as 1.
    expectColor(dark.blend(dark.cardFill, IconTint{0, 0.2}, 1), dark.blend(dark.cardFill, IconTint{0, 0.4}, 1));
    expectColor(dark.blend(dark.cardFill, IconTint{0, 1.5}, 1), dark.blend(dark.cardFill, IconTint{0, 1}, 1));
    // NaN compares false with every number, so the order of operands in a clamp decides whether it
    // gets through. Here it must end at the floor of 0.4.
    expectColor(dark.blend(dark.cardFill, IconTint{0, NAN}, 1), dark.blend(dark.cardFill, IconTint{0, 0.4}, 1));

    // A factor past 1 is capped: the target itself, with the base's opacity.
    expectColor(dark.blend(base, IconTint{1.0 / 3, 1}, 10), {0, 0.26, 0, 0.5});
}

TEST(OverlayPalette, HubAmbienceReHuesTheRing)
{
    expectColor(dark.hubAmbience(std::nullopt), dark.hubRing);
    // At vividness 1 the ring is given hue 0.3 with the full ambience saturation of 0.1811; lower
    // vividness scales that saturation down.
    const Color c = dark.hubAmbience(IconTint{0.3, 1});
    EXPECT_NEAR(hueOf(c), 0.3, 0.01);
    // Luminance is kept: the scale is 1.
    EXPECT_NEAR(OverlayPalette::relativeLuminance(c.red, c.green, c.blue),
                OverlayPalette::relativeLuminance(dark.hubRing.red, dark.hubRing.green, dark.hubRing.blue), 1e-4);
    // Vividness 0.3 counts as 0.6.
    expectColor(dark.hubAmbience(IconTint{0.6, 0.3}), OverlayPalette::rehued(dark.hubRing, 0.6, 0.6 * 0.1811, 0.55, 1));
}

TEST(OverlayPalette, RehuedBisectsBrightnessOrSaturation)
{
    // Floor 1 (the light palette): the saturation never changes.
    const Color bright = Color::white(0.98);
    // The arguments after the hue are the saturation, the share of it that must remain, and a
    // factor on the base's luminance. Brightness is tried first; saturation is given up only when
    // full brightness is still too dark.
    const Color kept = OverlayPalette::rehued(bright, 0.66, 0.9, 1, 1);
    const double maxC = std::max({kept.red, kept.green, kept.blue});
    const double minC = std::min({kept.red, kept.green, kept.blue});
    EXPECT_NEAR((maxC - minC) / maxC, 0.9, 1e-9);
    EXPECT_DOUBLE_EQ(maxC, 1); // target above what full brightness gives: brightness exactly 1

    // Below floor 1 the saturation gives way to reach a bright target...
    const Color given = OverlayPalette::rehued(bright, 0.16, 0.9, 0.1, 1);
    const double gmax = std::max({given.red, given.green, given.blue});
    const double gmin = std::min({given.red, given.green, given.blue});
    EXPECT_DOUBLE_EQ(gmax, 1);
    EXPECT_LT((gmax - gmin) / gmax, 0.9);
    // The grey of 0.98 has a luminance of about 0.955. A yellow can reach that once enough
    // saturation is given up, so the target is met here.
    EXPECT_NEAR(OverlayPalette::relativeLuminance(given.red, given.green, given.blue),
                OverlayPalette::relativeLuminance(0.98, 0.98, 0.98), 1e-4);
    // ...but no further than the floor: a blue that bright is out of reach.
    const Color floored = OverlayPalette::rehued(bright, 0.66, 0.9, 0.1, 1);
    const double fmax = std::max({floored.red, floored.green, floored.blue});
    const double fmin = std::min({floored.red, floored.green, floored.blue});
    // The floor is 0.9 × 0.1 = 0.09, where this blue has a luminance of only about 0.83. The
    // tolerance is the range 0.9 - 0.09 = 0.81 halved 18 times, what a bisection may leave between
    // its result and the floor.
    EXPECT_NEAR((fmax - fmin) / fmax, 0.09, 0.81 / (1 << 18) + 1e-12);

    // A darker target lowers the brightness and keeps the saturation.
    const Color darker = OverlayPalette::rehued(Color::rgb8(60, 60, 60), 0.0, 0.5, 0.55, 1);
    // Full brightness would give this red a luminance of about 0.38, well above the grey's 0.045,
    // so lowering the brightness is enough and the 0.55 floor plays no part.
    EXPECT_NEAR(OverlayPalette::relativeLuminance(darker.red, darker.green, darker.blue),
                OverlayPalette::relativeLuminance(60 / 255.0, 60 / 255.0, 60 / 255.0), 1e-5);

    // Opacity is carried over.
    EXPECT_DOUBLE_EQ(OverlayPalette::rehued(Color::rgb8(40, 40, 40, 0.3), 0.1, 0.5, 0.55, 1).alpha, 0.3);
}

TEST(OverlayPalette, ComponentsAndLuminance)
{
    // Hues wrap round: 1.25 turns is the same as 0.25.
    const auto a = OverlayPalette::components(1.25, 0.8, 0.9);
    const auto b = OverlayPalette::components(0.25, 0.8, 0.9);
    EXPECT_DOUBLE_EQ(a.red, b.red);
    EXPECT_DOUBLE_EQ(a.green, b.green);
    EXPECT_DOUBLE_EQ(a.blue, b.blue);
    const auto red = OverlayPalette::components(0, 1, 1);
    EXPECT_DOUBLE_EQ(red.red, 1);
    EXPECT_DOUBLE_EQ(red.green, 0);
    const auto cyan = OverlayPalette::components(0.5, 1, 0.5);
    EXPECT_DOUBLE_EQ(cyan.red, 0);
    EXPECT_DOUBLE_EQ(cyan.green, 0.5);
    EXPECT_DOUBLE_EQ(cyan.blue, 0.5);

    EXPECT_DOUBLE_EQ(OverlayPalette::relativeLuminance(1, 1, 1), 1);
    EXPECT_DOUBLE_EQ(OverlayPalette::relativeLuminance(0, 0, 0), 0);
    // 0.03928 is the boundary of the two sRGB branches and belongs to the linear one, divided by
    // 12.92. The power branch gives a slightly different number there, which this comparison would
    // notice.
    EXPECT_DOUBLE_EQ(OverlayPalette::relativeLuminance(0.03928, 0, 0), 0.2126 * 0.03928 / 12.92);
}

TEST(OverlayPalette, GlassRimAndTintByState)
{
    const IconTint t{0.3, 0.9};
    expectColor(dark.glassRim(t, true, ColorScheme::dark), dark.hubAmbience(t));
    // The scheme argument decides, not the palette it is called on: the dark palette gives the
    // stronger white of 0.4 when asked for light.
    expectColor(dark.glassRim(std::nullopt, false, ColorScheme::light), Color::white(1, 0.4));
    expectColor(dark.glassRim(std::nullopt, false, ColorScheme::dark), Color::white(1, 0.2));
    expectColor(dark.glassRim(t, false, ColorScheme::dark), Color::hsb(0.3, 0.38, 0.95));

    expectColor(dark.glassTint(std::nullopt, false, ColorScheme::dark), Color::white(0.095));
    expectColor(dark.glassTint(std::nullopt, true, ColorScheme::light), Color::hsb(0.532, 0.3, 0.96));

    // Light, unselected: vividness below 0.45 takes the floor saturation 0.036.
    auto sat = [](const Color& c) {
        const double mx = std::max({c.red, c.green, c.blue}), mn = std::min({c.red, c.green, c.blue});
        return (mx - mn) / mx;
    };
    // Saturation is 0.08 × vividness with a floor: 0.44 would give 0.0352 and is raised to 0.036,
    // 0.45 gives exactly 0.036, and 0.9 gives 0.072.
    EXPECT_NEAR(sat(light.glassTint(IconTint{0.1, 0.44}, false, ColorScheme::light)), 0.036, 1e-12);
    EXPECT_NEAR(sat(light.glassTint(IconTint{0.1, 0.45}, false, ColorScheme::light)), 0.036, 1e-12);
    EXPECT_NEAR(sat(light.glassTint(IconTint{0.1, 0.9}, false, ColorScheme::light)), 0.072, 1e-12);

    // Dark, unselected: brightness 0.075 + 0.15 w; saturation 0.105 w / brightness.
    const Color d = dark.glassTint(IconTint{0.1, 1}, false, ColorScheme::dark);
    EXPECT_NEAR(std::max({d.red, d.green, d.blue}), 0.225, 1e-12);
    // Dividing by the brightness keeps the spread between the largest and smallest component at
    // 0.105 w, here 0.105 of 0.225.
    EXPECT_NEAR(sat(d), 0.105 / 0.225, 1e-12);
    // Vividness below 0.3 counts as 0.3, so both calls have a brightness of 0.075 + 0.045 = 0.12.
    expectColor(dark.glassTint(IconTint{0.1, 0.1}, false, ColorScheme::dark),
                dark.glassTint(IconTint{0.1, 0.3}, false, ColorScheme::dark));
}

TEST(OverlayPalette, AHueThatIsNotANumberReadsAsRed)
{
    const auto c = OverlayPalette::components(NAN, 1, 1);
    EXPECT_DOUBLE_EQ(c.red, 1);
    EXPECT_DOUBLE_EQ(c.green, 0);
    const Color blended = dark.blend(dark.cardFill, IconTint{NAN, 1}, 1);
    expectColor(blended, dark.blend(dark.cardFill, IconTint{0, 1}, 1));
    // The fractional part of infinity is NaN, so wrapping alone cannot tame it. What is required
    // is finite components, whatever hue they end up with.
    const Color amb = dark.hubAmbience(IconTint{INFINITY, 0.5});
    EXPECT_TRUE(std::isfinite(amb.red) && std::isfinite(amb.green) && std::isfinite(amb.blue));
}
