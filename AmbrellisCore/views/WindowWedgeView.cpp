/*
 * Draws one ring-shaped wedge, as a flat filled outline or as glass with washes, lighting and
 * rims, with an icon and label on top. The body computes a single look from the selection progress
 * and hands it to each layer, so they all show the same moment of the animation. While the layers
 * are built, a key collects the values they draw from; a settled wedge is kept whole under it, and
 * a moving one is rebuilt from smaller kept pieces. A value that changes the drawing must
 * therefore also reach the matching key, or an old picture stays on screen. The glass, lighting
 * and rims can also be built plainly, without kept pictures.
 */
#include "views/WindowWedgeView.h"

#include "views/Badges.h"
#include "views/kit/LayerKey.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace ambrellis {

using namespace kit;

namespace {

StrokeStyle lineOf(double width)
{
    StrokeStyle s;
    s.lineWidth = width;
    s.cap = LineCap::butt;
    s.join = LineJoin::miter;
    s.miterLimit = 10;
    return s;
}

bool isDark(const EnvironmentValues& env) { return env.colorScheme == ColorScheme::dark; }

} // namespace

// The outline and both arcs take the same centre, angles and corner radius, so rims stroked along
// the arcs stay on the wedge's edge. Coordinates are those of the whole panel, not of the wedge.
WedgeShape WindowWedgeView::outline() const
{
    return {centre, seat.startAngle, seat.endAngle, seat.innerRadius, seat.outerRadius, metrics.cornerRadius};
}

WedgeInnerArc WindowWedgeView::innerArc() const
{
    return {centre, seat.startAngle, seat.endAngle, seat.innerRadius, metrics.cornerRadius};
}

WedgeOuterArc WindowWedgeView::outerArc() const
{
    return {centre, seat.startAngle, seat.endAngle, seat.outerRadius, metrics.cornerRadius};
}

// Has to cover each value the outline, the arcs and the panel-sized pictures depend on, or two
// seats could share one picture. The separators keep neighbouring numbers apart: 1 then 23 differs
// from 12 then 3. The content frame is not here; body() adds it itself.
void WindowWedgeView::addGeometry(LayerKey& key) const
{
    key.number(centre.x);
    for (double v : {centre.y, seat.startAngle, seat.endAngle, seat.innerRadius, seat.outerRadius, metrics.cornerRadius,
                     panelSize.width, panelSize.height})
        key.sep(':').number(v);
}

// The look.

namespace {

// Does not clamp: from 1 to 2 at t = 1.1 it gives 2.1, so widths and scales can follow a spring
// past its end. Values used as opacities are clamped by the caller.
double between(double a, double b, double t) { return a + (b - a) * t; }

// Channel by channel; an overshooting spring must not leave the colour space.
Color between(const Color& a, const Color& b, double t)
{
    const Color c = Color::mix(a, b, t);
    return {std::clamp(c.red, 0.0, 1.0), std::clamp(c.green, 0.0, 1.0), std::clamp(c.blue, 0.0, 1.0),
            std::clamp(c.alpha, 0.0, 1.0)};
}

double washOpacity(bool dark, bool selected)
{
    if (dark)
        return selected ? 0.64 : 0.62;
    return selected ? 0.70 : 0.68;
}

} // namespace

// The look at rest at one end of the animation. The end is a parameter and not read from
// isSelected, because a wedge in flight needs both ends at once.
WindowWedgeView::Look WindowWedgeView::endLook(bool selected, const EnvironmentValues& env) const
{
    const OverlayPalette& pal = env.overlayPalette;
    const bool dark = isDark(env);
    // Hover changes only the unselected end, so a hovered wedge being selected starts from its
    // hover look and ends like any other.
    const bool hovered = isHovered && !selected;
    Look l;
    if (selected) {
        l.fill = pal.blend(pal.selectedCardFill, tint, pal.radialSelectedStrengthScale);
        l.border = pal.accent;
        // With reduced motion the icon does not grow, and the selected border is one point thicker
        // instead.
        l.borderWidth = reduceMotion ? 3 : 2;
    } else {
        l.fill = pal.blend(hovered ? pal.selectedCardFill : pal.cardFill, tint, 1);
        l.border = hovered ? pal.strongBorder : pal.border;
        l.borderWidth = 1;
    }
    l.wash = pal.glassTint(tint, selected, env.colorScheme).opacity(washOpacity(dark, selected));
    l.emphasis = selected ? 1 : 0;
    // The selected-only layers are there at no opacity otherwise, so they fade in.
    l.hubRingWash = pal.hubRing.opacity(selected ? (dark ? 0.22 : 0.1) : 0);
    l.rim = pal.glassRim(tint, selected, env.colorScheme);
    l.rimStrength = dark ? (selected ? 0.96 : hovered ? 0.9 : 0.86) : (selected ? 0.86 : hovered ? 0.8 : 0.72);
    // The dark widths are 1.6 times the light ones: 5 gives 8, 3.6 gives 5.76 and 3.2 gives 5.12.
    // Hover widens the rim but leaves its blur alone.
    l.innerRimWidth = dark ? (selected ? 8 : hovered ? 5.76 : 5.12) : (selected ? 5 : hovered ? 3.6 : 3.2);
    l.innerRimBlur = dark ? (selected ? 5 : 4.2) : (selected ? 7.5 : 6.5);
    l.innerGlow = selected ? 1 : 0;
    l.iconBandScale = selected && !reduceMotion ? 1.12 : 1;
    return l;
}

WindowWedgeView::Look WindowWedgeView::look(const EnvironmentValues& env) const
{
    const double p = selection();
    // At exactly 0 or 1 the end's look is returned as it is. Other values, overshoot included, are
    // mixed from both ends: at 1.1 without reduced motion the border is 2.1 wide and the icon
    // scale 1.132, while the emphasis stays at 1.
    if (p == 0 || p == 1)
        return endLook(p == 1, env);
    const Look a = endLook(false, env), b = endLook(true, env);
    Look l;
    l.fill = between(a.fill, b.fill, p);
    l.border = between(a.border, b.border, p);
    l.borderWidth = between(a.borderWidth, b.borderWidth, p);
    l.wash = between(a.wash, b.wash, p);
    l.emphasis = std::clamp(p, 0.0, 1.0);
    l.hubRingWash = between(a.hubRingWash, b.hubRingWash, p);
    l.rim = between(a.rim, b.rim, p);
    l.rimStrength = std::clamp(between(a.rimStrength, b.rimStrength, p), 0.0, 1.0);
    l.innerRimWidth = between(a.innerRimWidth, b.innerRimWidth, p);
    l.innerRimBlur = between(a.innerRimBlur, b.innerRimBlur, p);
    l.innerGlow = l.emphasis;
    l.iconBandScale = between(a.iconBandScale, b.iconBandScale, p);
    return l;
}

// Solid look.

Color WindowWedgeView::fill(const EnvironmentValues& env) const { return look(env).fill; }

Color WindowWedgeView::borderColor(const EnvironmentValues& env) const { return look(env).border; }

// Repeats the end values set in endLook(), as iconBandScale() below does. Change them together, or
// these accessors and the drawn wedge will disagree.
double WindowWedgeView::borderWidth() const { return between(1, reduceMotion ? 3 : 2, selection()); }

double WindowWedgeView::iconBandScale() const { return between(1, reduceMotion ? 1 : 1.12, selection()); }

// Glass.

Rect WindowWedgeView::backdropFrame() const
{
    const QPainterPath p = outline().path();
    if (p.isEmpty())
        return Rect::null();
    // The negative inset grows the bounds by 2 on each side before they are brought to whole
    // numbers: edges at 10.4 and 50.2 become 8.4 and 52.2 first.
    return pathBounds(p).insetBy(-2, -2).integral();
}

WedgeGlass WindowWedgeView::glassSurface(const EnvironmentValues& env) const
{
    return glassSurface(env, backdropFrame(), selection() >= 1);
}

WedgeGlass WindowWedgeView::glassSurface(const EnvironmentValues& env, const Rect& r, bool emphasized) const
{
    // An empty outline still gives a surface of zero size, so keptGlass() can add it to the key
    // before it checks for a null frame.
    if (r.isNull())
        return {outline(), isDark(env), emphasized, {0, 0}};
    // Moves the outline into the frame's own coordinates, since the glass is drawn at the frame's
    // size and then positioned back in the panel. With a frame starting at x = 100, a point at 120
    // becomes 20.
    return {outline().offsetBy(-r.minX(), -r.minY()), isDark(env), emphasized, r.size};
}

double WindowWedgeView::glassWash(const EnvironmentValues& env) const
{
    const bool dark = isDark(env);
    return between(washOpacity(dark, false), washOpacity(dark, true), selection());
}

View WindowWedgeView::glass(const EnvironmentValues& env) const
{
    // What the body draws from kept pictures, drawn plainly.
    const Look lk = look(env);
    const Shape w = outline().shape();
    // The blur has a floor of 5 but the drop has none: a shadowRadius of 10 gives blur 13 and drop
    // 5, while 3 gives blur 5 and drop 1.5.
    const Shadow shadow{Color::black(shadowOpacity * (isDark(env) ? 0.8 : 0.6)), std::max(1.3 * shadowRadius, 5.0), 0,
                        0.5 * shadowRadius};
    if (isSolid(env))
        return zstack({kit::fill(w, lk.fill), stroke(w, lk.border, lineOf(lk.borderWidth))}, Alignment::topLeading)
            .shadow(shadow);
    const Rect r = backdropFrame();
    std::vector<View> layers;
    if (!r.isNull())
        layers.push_back(glassSurface(env, r, selection() >= 1).body().position(r.midX(), r.midY()));
    layers.push_back(kit::fill(w, lk.wash));
    if (lk.hubRingWash.alpha > 0)
        layers.push_back(kit::fill(w, lk.hubRingWash));
    return zstack(std::move(layers), Alignment::topLeading).shadow(shadow);
}

// Returns the wedge's lower layers and writes their description into the caller's key. The key is
// filled only for a solid or settled wedge; in flight it is left untouched, because body() does
// not use it then.
View WindowWedgeView::keptGlass(const EnvironmentValues& env, const Look& lk, LayerKey& key) const
{
    const bool dark = isDark(env);
    const Shape w = outline().shape();
    // Serves the solid drawing and the key only; for glass, shadowPicture() works out the shadow
    // again. Both formulas must stay equal, or the key describes a shadow other than the one
    // drawn.
    const Shadow shadow{Color::black(shadowOpacity * (dark ? 0.8 : 0.6)), std::max(1.3 * shadowRadius, 5.0), 0,
                        0.5 * shadowRadius};
    auto addShadow = [&] { key.color(shadow.color).sep(',').number(shadow.radius).sep(',').number(shadow.y); };
    if (isSolid(env)) {
        key.text(u"wedge-solid|").color(lk.fill).sep('|').color(lk.border).sep('|').number(lk.borderWidth).sep('|');
        addGeometry(key);
        key.sep('|');
        addShadow();
        return zstack({kit::fill(w, lk.fill), stroke(w, lk.border, lineOf(lk.borderWidth))}, Alignment::topLeading)
            .shadow(shadow);
    }
    const Rect r = backdropFrame();
    if (isSettled()) {
        key.text(u"wedge-glass|");
        glassSurface(env, r, lk.emphasis >= 1).addKey(key);
        key.sep('|').number(r.minX()).sep(',').number(r.minY()).sep('|').color(lk.wash).sep('|').color(lk.hubRingWash);
        key.sep('|');
        addGeometry(key);
        key.sep('|');
        addShadow();
        // Checked only after the key is complete, so body() can go on adding to it even when there
        // is no glass to draw.
        if (r.isNull())
            return empty();
        return zstack({shadowPicture(env), maskedGlass(env, r, lk.emphasis >= 1, {lk.wash, lk.hubRingWash})},
                      Alignment::topLeading);
    }
    // In flight the two ends' glass does not change: each is kept (for this
    // presentation: it shows the backdrop) and the selected one fades in over the other.
    if (r.isNull())
        return empty();
    const Look ends[2] = {endLook(false, env), endLook(true, env)};
    std::vector<View> layers{shadowPicture(env)};
    for (int e = 0; e < 2; ++e) {
        const Look& end = ends[e];
        // The unselected end stays fully opaque and only the selected one fades. Fading both would
        // let the backdrop through: two layers at 0.5 cover just 0.75 of what is behind them.
        const double f = e ? std::clamp(lk.emphasis, 0.0, 1.0) : 1;
        if (f <= 0)
            continue;
        // Each end has a key of its own, built from that end's look and not from the mixed one. It
        // therefore stays the same from frame to frame while only the opacity changes.
        LayerKey endKey;
        endKey.text(u"wedge-end|").integer(e).sep('|');
        glassSurface(env, r, e == 1).addKey(endKey);
        endKey.sep('|').color(end.wash).sep('|').color(end.hubRingWash).sep('|');
        endKey.number(r.minX()).sep(',').number(r.minY()).sep('|');
        addGeometry(endKey);
        const View glassEnd = maskedGlass(env, r, e == 1, {end.wash, end.hubRingWash}).cachedLayer(endKey.take());
        layers.push_back(f < 1 ? glassEnd.opacity(f) : glassEnd);
    }
    return zstack(std::move(layers), Alignment::topLeading);
}

View WindowWedgeView::glassLighting(const EnvironmentValues& env) const
{
    return lightingFill(env).blendMode(BlendMode::screen).allowsHitTesting(false);
}

View WindowWedgeView::lightingFill(const EnvironmentValues& env) const
{
    RadialGradient g;
    // The gradient centre is a fraction of the panel: 300 in a panel 600 wide is 0.5. The lower
    // bound of 1 avoids dividing by zero in an empty panel. The radii are in points, so with 100
    // and 300 the stop at 0.13 falls at radius 126.
    g.center = {centre.x / std::max(panelSize.width, 1.0), centre.y / std::max(panelSize.height, 1.0)};
    g.startRadius = seat.innerRadius;
    g.endRadius = seat.outerRadius;
    auto white = [](double a) { return Color::white(1, a); };
    if (isDark(env))
        g.stops = {{white(0.46), 0},    {white(0.16), 0.13}, {white(0.05), 0.34},
                   {white(0.02), 0.62}, {white(0.10), 0.86}, {white(0.22), 1}};
    else
        g.stops = {{white(0.26), 0}, {white(0.10), 0.13}, {white(0.04), 0.38}, {white(0.03), 0.68}, {white(0.10), 1}};
    return kit::fill(outline().shape(), g);
}

std::vector<WindowWedgeView::Rim> WindowWedgeView::rims(const EnvironmentValues& env, const Look& lk) const
{
    const bool dark = isDark(env);
    const Shape w = outline().shape();
    const Shape inner = innerArc().shape();
    const Shape outer = outerArc().shape();
    // Across the whole panel, so a wedge's rim colour depends on where it sits.
    const LinearGradient edge{
        {{Color::white(1, dark ? 0.38 : 0.72), 0}, {lk.rim.opacity(0.32), 0.5}, {Color::white(1, 0.18), 1}},
        Alignment::topLeading,
        Alignment::bottomTrailing};
    // The last field marks rims that are plain white. Their paint must hold a Color and not a
    // gradient, because keptLightAndRims() takes it out with std::get, which throws on the wrong
    // kind. This first rim is a gradient, so it is not marked.
    std::vector<Rim> out{{w, edge, 0.85, 0.4, false}};
    if (!dark) {
        out.push_back({w, Color::white(1, 0.92), 1.3, 0, true});
        out.push_back({w, Color::white(1, 0.38), 4, 2, true});
    }
    // This is the one rim whose width and blur come from the look. keptLightAndRims() recognises
    // it by those two values and its shape's name.
    out.push_back({inner, lk.rim.opacity(lk.rimStrength), lk.innerRimWidth, lk.innerRimBlur, false});
    out.push_back({inner, Color::white(1, dark ? 0.2 : 0.16), 2.4, 2.1, true});
    out.push_back({outer, Color::white(1, 0.3), dark ? 4.2 : 2.6, dark ? 3 : 2.4, true});
    // The glow must stay last, because both rim builders recognise it by its position. It is added
    // at full strength here, and they fade it.
    if (lk.innerGlow > 0)
        out.push_back({inner, env.overlayPalette.hubRing.opacity(dark ? 0.55 : 0.38), 7, 5, false});
    return out;
}

namespace {

View rimStroke(const Shape& s, Paint paint, double width, double blur)
{
    View v = stroke(s, std::move(paint), lineOf(width));
    return blur > 0 ? v.blur(blur) : v;
}

// Adds the shape's name and not its path; where the shape lies is added later with the seat's
// geometry.
void addRim(LayerKey& key, const Shape& s, double width, double blur)
{
    key.text(s.name).sep(',').number(width).sep(',').number(blur);
}

} // namespace

View WindowWedgeView::glassRims(const EnvironmentValues& env) const { return glassRims(env, look(env)); }

View WindowWedgeView::glassRims(const EnvironmentValues& env, const Look& lk) const
{
    std::vector<View> out;
    const std::vector<Rim> all = rims(env, lk);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const View v = rimStroke(all[i].shape, all[i].paint, all[i].width, all[i].blur);
        // The glow is faded as a whole.
        const bool glow = lk.innerGlow > 0 && i + 1 == all.size();
        out.push_back(glow && lk.innerGlow < 1 ? v.opacity(lk.innerGlow) : v);
    }
    return zstack(std::move(out), Alignment::topLeading).allowsHitTesting(false);
}

// Adds the geometry to the key itself, so callers need to name only what they draw. The key is
// used up by the call and has to be restarted before it is used again.
View WindowWedgeView::seatPicture(const View& v, LayerKey&& key) const
{
    key.sep('|');
    addGeometry(key);
    return v.cachedImage(key.take());
}

// The stroke is kept as a white mask and the paint is filled through it. The paint is not part of
// the key, so a changed tint or opacity reuses the same picture.
View WindowWedgeView::painted(const View& coverage, const Shape& rim, double width, double blur, Paint paint) const
{
    LayerKey key;
    key.text(u"wedge-cover|");
    addRim(key, rim, width, blur);
    return kit::fill(Shape::rectangle(), std::move(paint))
        .frame(panelSize.width, panelSize.height)
        .mask(seatPicture(coverage, std::move(key)), Alignment::topLeading);
}

View WindowWedgeView::shadowPicture(const EnvironmentValues& env) const
{
    // The glass is opaque inside the wedge, so its shadow is the outline's alone.
    const Shadow shadow{Color::black(shadowOpacity * (isDark(env) ? 0.8 : 0.6)), std::max(1.3 * shadowRadius, 5.0), 0,
                        0.5 * shadowRadius};
    // The blur is half the shadow's radius, so a radius of 13 blurs by 6.5. The colour is painted
    // into the picture itself, which is why it belongs in the key below.
    const View v = kit::fill(outline().shape(), shadow.color).blur(shadow.radius / 2).offset(shadow.x, shadow.y);
    LayerKey key;
    key.text(u"wedge-shadow|").color(shadow.color).sep(',').number(shadow.radius).sep(',').number(shadow.y);
    return seatPicture(v, std::move(key));
}

View WindowWedgeView::maskedGlass(const EnvironmentValues& env, const Rect& r, bool emphasized,
                                  std::initializer_list<Color> washes) const
{
    // The backdrop and the washes are plain rectangles in the frame's coordinates. The mask cuts
    // them to the wedge, and only then is the result positioned in the panel. The washes are drawn
    // in the order given, without those of zero alpha.
    const WedgeGlass surface = glassSurface(env, r, emphasized);
    std::vector<View> layers{backdrop(surface.request())};
    for (const Color& c : washes)
        if (c.alpha > 0)
            layers.push_back(kit::fill(Shape::rectangle(), c));
    LayerKey key;
    // Geometry is enough here, because the frame that shifts the outline is itself derived from
    // the outline. The washes lie outside the kept mask.
    key.text(u"wedge-glass-cover|");
    addGeometry(key);
    const View coverage = kit::fill(surface.shape.shape(), Color::white(1)).cachedImage(key.take());
    return zstack(std::move(layers), Alignment::topLeading)
        .frame(r.width(), r.height())
        .mask(coverage, Alignment::topLeading)
        .position(r.midX(), r.midY())
        .allowsHitTesting(false);
}

View WindowWedgeView::keptLightAndRims(const EnvironmentValues& env, const Look& lk, bool settled) const
{
    // White over the glass: screening it is drawing it over, so the lighting and the
    // white rims are pictures of the seat alone; the tinted rims are kept coverage
    // painted in their colours as they are drawn. Runs of white pieces share a picture.
    std::vector<View> out;
    std::vector<View> whites{lightingFill(env)};
    LayerKey whiteKey;
    // Light or dark decides the gradient stops, and the geometry added by seatPicture() decides
    // the rest of the lighting.
    whiteKey.text(u"wedge-light:").integer(int(isDark(env)));
    // Turns the white pieces gathered so far into one picture. Running it before each tinted rim
    // keeps the order of rims(): in dark mode that gives the lighting, the edge, the tinted inner
    // rim, then two white rims as one picture.
    auto flush = [&] {
        if (whites.empty())
            return;
        out.push_back(seatPicture(zstack(std::move(whites), Alignment::topLeading), std::move(whiteKey)));
        // The vector and the key have both been moved from, so each is reset before the next run.
        // The new key starts without the lighting, which only the first run holds.
        whites.clear();
        whiteKey = LayerKey();
        whiteKey.text(u"wedge-");
    };
    const std::vector<Rim> all = rims(env, lk);
    const Look ends[2] = {endLook(false, env), endLook(true, env)};
    const double t = std::clamp(selection(), 0.0, 1.0);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Rim& rim = all[i];
        if (rim.white) {
            whites.push_back(rimStroke(rim.shape, rim.paint, rim.width, rim.blur));
            whiteKey.sep('|');
            // Shape, width, blur and colour all go into the key, because a white rim's colour is
            // painted into the shared picture and not applied later as for tinted ones.
            addRim(whiteKey, rim.shape, rim.width, rim.blur);
            whiteKey.sep(',').color(std::get<Color>(rim.paint));
            continue;
        }
        flush();
        const bool glow = lk.innerGlow > 0 && i + 1 == all.size();
        const View white = rimStroke(rim.shape, Color::white(1), rim.width, rim.blur);
        if (glow) {
            out.push_back(
                painted(white, rim.shape, rim.width, rim.blur, std::get<Color>(rim.paint).opacity(lk.innerGlow)));
            continue;
        }
        // White rims and the glow have been handled above, so this matches only the tinted inner
        // rim. The edge rim follows the full outline and fails the name test.
        const bool followsLook = rim.width == lk.innerRimWidth && rim.blur == lk.innerRimBlur
                                 && rim.shape.name == QLatin1String("WedgeInnerArc");
        if (settled || !followsLook || ends[0].innerRimWidth == ends[1].innerRimWidth) {
            out.push_back(painted(white, rim.shape, rim.width, rim.blur, rim.paint));
            continue;
        }
        // In flight the inner rim's width and blur fade between the ends' kept pictures.
        const Color c = std::get<Color>(rim.paint);
        for (int e = 0; e < 2; ++e) {
            // Dark and not hovered at t = 0.25, this draws the 5.12-wide picture at 0.75 and the
            // 8-wide one at 0.25. Stroking the mixed width of 5.84 would need a new picture for
            // each frame.
            const double f = e ? t : 1 - t;
            if (f <= 0)
                continue;
            const View end = rimStroke(rim.shape, Color::white(1), ends[e].innerRimWidth, ends[e].innerRimBlur);
            out.push_back(painted(end, rim.shape, ends[e].innerRimWidth, ends[e].innerRimBlur, c.opacity(f)));
        }
    }
    // Without a glow the list ends in white rims, which would be lost here. After a glow nothing
    // is left and the call does nothing.
    flush();
    return zstack(std::move(out), Alignment::topLeading).allowsHitTesting(false);
}

// Content.

bool WindowWedgeView::showsLabel() const
{
    const double t = metrics.titleFontSize, h = metrics.size.height;
    // Two title lines plus 4, a gap of 1 and at least 24 for the icon. A title size of 11 needs a
    // height of 51.
    return h >= 2 * t + 4 + 1 + 24;
}

bool WindowWedgeView::showsGlyphRow() const
{
    const double t = metrics.titleFontSize, h = metrics.size.height;
    // The glyph row takes 9 more and is added only if 34 remain for the icon, so a title size of
    // 11 needs a height of 70.
    return (entry.isTab() || entry.isApplication()) && h >= 2 * t + 4 + 9 + 1 + 34;
}

double WindowWedgeView::iconBandHeight() const
{
    const double t = metrics.titleFontSize, h = metrics.size.height;
    if (!showsLabel())
        return h;
    const double e = showsGlyphRow() ? 9 : 0;
    // With a title size of 11, a tab of height 70 has the glyph row and a band of 70 - 35 - 1 =
    // 34. At 69 the row is dropped and the band grows to 42. Below 51 the label goes too, and the
    // band takes the full height.
    return std::max(0.0, h - (2 * t + 4 + e) - 1);
}

double WindowWedgeView::iconSide() const { return std::min(iconBandHeight(), metrics.artworkIconSize); }

View WindowWedgeView::icon(const EnvironmentValues& env) const
{
    const double side = iconSide();
    if (!displayIcon.isNull())
        return image(displayIcon, true, ContentMode::fit, true).frame(side, side);
    return symbol(QStringLiteral("app.dashed"), Font::system(0.6 * side, FontWeight::light),
                  env.overlayPalette.secondaryText)
        .frame(side, side);
}

View WindowWedgeView::minimizedBadge() const
{
    if (!entry.isMinimized)
        return empty();
    const View badge = symbol(QStringLiteral("arrow.down.right.and.arrow.up.left"),
                              Font::system(8, FontWeight::semibold), Color::white(1))
                           .padding(3)
                           .background(kit::fill(Shape::circle(), Color::black(0.55)));
    // The spacers push the badge to the band's bottom right corner. The audio badge uses the top
    // right one, so both can show together.
    return vstack({spacer(), hstack({spacer(), badge}, 0)}, 0);
}

View WindowWedgeView::audioBadge(const EnvironmentValues& env) const
{
    if (!isPlayingAudio && !isUsingMicrophone)
        return empty();
    const auto subject = entry.isTab() ? AudioActivityBadge::Subject::tab : AudioActivityBadge::Subject::application;
    const View badge = AudioActivityBadge{isPlayingAudio, isUsingMicrophone, subject, true, false}.body(env);
    return vstack({hstack({spacer(), badge}, 0), spacer()}, 0);
}

QString WindowWedgeView::labelText() const
{
    // With several windows of one application the title tells them apart.
    return badgeCount ? entry.displayTitle() : entry.sourceLabel();
}

View WindowWedgeView::badges(const EnvironmentValues& env) const
{
    // Uses the same test as iconBandHeight(), so the glyphs appear exactly when room was set aside
    // for them. It passes only for tabs and applications, which leaves the application case for
    // the last return.
    if (!showsGlyphRow())
        return empty();
    const Font font = Font::system(8, FontWeight::semibold);
    const Color c = env.overlayPalette.secondaryText;
    if (entry.isTab())
        return hstack({symbol(QStringLiteral("square.on.square.dashed"), font, c)}, 3);
    return hstack(
        {symbol(QStringLiteral("arrow.up.forward.app"), font, c).help(QStringLiteral("Open installed application"))}, 3);
}

View WindowWedgeView::label(const EnvironmentValues& env) const
{
    const OverlayPalette& pal = env.overlayPalette;
    TextStyle style;
    style.font = Font::system(metrics.titleFontSize, FontWeight::medium);
    style.color = pal.text;
    style.lineLimit = 2;
    style.minimumScaleFactor = 0.88;
    style.truncation = Truncation::tail;
    style.alignment = TextAlignment::center;
    // The width follows the wedge while the height follows the text. The title may shrink to 0.88
    // of its size before its second line is cut.
    const View title = text(labelText(), style).fixedSize(false, true).fillWidth();
    View v = vstack({title, badges(env)}, 1).padding(EdgeInsets::horizontal(2)).fillWidth();
    // The negative padding carries the scrim past the text, so its blurred edge falls outside the
    // letters. A solid wedge has an even fill behind the text and needs none.
    if (!isSolid(env)) {
        // A soft scrim keeps the text readable over the glass.
        const View scrim = kit::fill(Shape::roundedRectangle(16, true), pal.cardFill.opacity(isDark(env) ? 0.7 : 0.55))
                               .padding(EdgeInsets{-12, -16, -12, -16})
                               .blur(10)
                               .allowsHitTesting(false);
        v = v.background(scrim);
    }
    return v;
}

View WindowWedgeView::content(const EnvironmentValues& env) const { return content(env, iconBandScale()); }

// The scale is passed in so that body() can use the look it already has. It applies to the icon
// and its badges, never to the label.
View WindowWedgeView::content(const EnvironmentValues& env, double bandScale) const
{
    const View band = zstack({icon(env), minimizedBadge(), audioBadge(env)})
                          .frame(std::nullopt, iconBandHeight())
                          .scaleEffect(bandScale);
    if (!showsLabel())
        return band;
    return vstack({band, label(env)}, 1);
}

QString WindowWedgeView::accessibilityLabel() const
{
    QStringList parts{entry.applicationName, entry.displayTitle()};
    if (entry.tab)
        parts << QStringLiteral("tab, ") + entry.tab->host();
    if (entry.isApplication())
        parts << QStringLiteral("installed application");
    if (entry.isWebSearch())
        parts << QStringLiteral("opens in your browser");
    if (isIncognito)
        parts << QStringLiteral("incognito");
    parts << AudioActivityBadge::accessibilityPhrases(isPlayingAudio, isUsingMicrophone,
                                                      entry.isTab() ? AudioActivityBadge::Subject::tab
                                                                    : AudioActivityBadge::Subject::application);
    if (display)
        parts << QStringLiteral("Screen ") + QString::number(display->number);
    if (entry.isMinimized)
        parts << QStringLiteral("minimized");
    if (badgeCount)
        parts << QString::number(*badgeCount) + QStringLiteral(" windows");
    return parts.join(QStringLiteral(", "));
}

View WindowWedgeView::body(const EnvironmentValues& env) const
{
    // A settled wedge is one layer kept between frames, keyed by everything it
    // draws: a wedge whose look did not change is not drawn (nor blurred) again, and
    // one layer a wedge keeps the frame's compositing small. A wedge in flight is
    // drawn afresh each frame; nothing of it is kept under a key that would be used
    // once.
    const Look lk = look(env);
    const bool settled = isSettled();
    LayerKey key(448);
    std::vector<View> layers{keptGlass(env, lk, key)};
    const bool dark = isDark(env);
    const OverlayPalette& pal = env.overlayPalette;
    if (!isSolid(env)) {
        // The lighting is white, so screening it over the glass inside the layer
        // gives what screening it over everything below would.
        layers.push_back(keptLightAndRims(env, lk, settled));
        // Together with the geometry and the dark flag added further down, these are the values
        // the rims are drawn from. In flight the key is not used, so they are skipped.
        if (settled)
            key.text(u"|light:")
                .color(lk.rim)
                .sep(':')
                .number(lk.rimStrength)
                .sep(':')
                .number(lk.innerRimWidth)
                .sep(':')
                .number(lk.innerRimBlur)
                .sep(':')
                .number(lk.innerGlow)
                .sep(':')
                .color(pal.hubRing);
    }

    const Rect& cf = seat.contentFrame;
    layers.push_back(content(env, lk.iconBandScale).frame(cf.width(), cf.height()).position(cf.midX(), cf.midY()));

    unsigned traits = unsigned(AccessibilityTrait::button);
    if (isSelected)
        traits |= unsigned(AccessibilityTrait::selected);
    View wedge = zstack(std::move(layers), Alignment::topLeading);
    if (settled) {
        // The sizes decide which parts of the content fit, so they belong in the key beside the
        // frame. The icon is named by its cache key, which changes when the image is modified; 0
        // stands for none.
        key.text(u"|content|")
            .number(cf.minX())
            .sep(',')
            .number(cf.minY())
            .sep(',')
            .number(cf.width())
            .sep(',')
            .number(cf.height())
            .sep('|')
            .number(metrics.titleFontSize)
            .sep(',')
            .number(metrics.size.height)
            .sep(',')
            .number(metrics.artworkIconSize)
            .sep('|')
            .integer(displayIcon.isNull() ? 0 : displayIcon.cacheKey())
            .sep('|');
        // Each flag is a single digit, 0 or 1, so the six need no separators between them.
        for (bool flag :
             {entry.isTab(), entry.isApplication(), entry.isMinimized, isPlayingAudio, isUsingMicrophone, isSolid(env)})
            key.integer(int(flag));
        key.sep('|')
            .number(lk.iconBandScale)
            .sep('|')
            .integer(int(dark))
            .sep('|')
            .color(pal.text)
            .sep(';')
            .color(pal.secondaryText)
            .sep(';')
            .color(pal.cardFill)
            .sep(';')
            .color(pal.microphoneIndicator)
            .sep('|')
            // Last: outside text cannot shift the fields before it.
            .text(labelText());
        wedge = wedge.cachedLayerFromSecondFrame(key.take());
    }
    // The spoken label and traits are attached outside the kept layer. They stay current even when
    // the picture is reused, and the screen number and incognito state, which are spoken but not
    // drawn, can stay out of the key.
    return wedge.frame(panelSize.width, panelSize.height, Alignment::topLeading)
        .accessibilityElement(accessibilityLabel(), traits);
}

} // namespace ambrellis
