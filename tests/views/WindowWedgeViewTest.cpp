/*
 * Checks how a wheel's wedge card turns its selection, hover, motion and contrast state into a
 * layout tree, pixels, spoken text and cached layers. Helpers build a card on a fixed seat and
 * flatten its tree into a list of shape drawings in paint order, which most of the look tests
 * compare with expected tables. Later tests render whole wheels through a layer cache and count
 * misses, so the order of their frames matters: each count depends on what the frame before left
 * in the cache. The last tests follow the selection spring, compare cached with plain drawing and
 * probe the cache keys.
 */
#include "platform/simulated/SimulatedBackdrop.h"
#include "views/Badges.h"
#include "views/WindowWedgeView.h"
#include "views/kit/AccessibilityTree.h"
#include "views/kit/Layout.h"
#include "views/kit/Render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace ambrellis;
using namespace ambrellis::kit;

namespace {

// Angles are in radians and y grows downwards, as wedge() adds the sine to the centre's y, so
// minus a quarter turn points straight up.
constexpr double kTop = -std::numbers::pi / 2;
// This is the middle of the panel below, which is why the lighting test expects a gradient centre
// of (0.5, 0.5): 300 / 600 on each axis.
const Point kCentre{300, 300};
const Size kPanel{600, 600};
const IconTint kTint{0.6, 0.8};

// selectedReducedMotion is a selected card with reduceMotion set as well. It differs from selected
// in two checks here: the solid border is 3 wide instead of 2, and the icon band stays at scale 1
// instead of 1.12.
enum class State { rest, hovered, selected, selectedReducedMotion };
const State kStates[] = {State::rest, State::hovered, State::selected, State::selectedReducedMotion};

// The base card for most tests. Its application name and title differ on purpose of the label
// checks, which must show which of the two was chosen.
WindowEntry windowCard()
{
    WindowEntry e;
    e.windowID = 7;
    e.applicationName = QStringLiteral("Safari");
    e.title = QStringLiteral("Inbox");
    return e;
}

// Starts from the window card, so the window's own title is still set underneath. The
// accessibility test relies on that: the tab's title has to be spoken in place of the window's.
WindowEntry tabCard()
{
    WindowEntry e = windowCard();
    BrowserTab t;
    t.title = QStringLiteral("Ambrellis issues");
    t.url = QStringLiteral("https://www.example.org/issues");
    e.tab = t;
    return e;
}

// No window ID or title is set. The accessibility test expects the words "Open application" where
// a window's title would stand.
WindowEntry applicationCard()
{
    WindowEntry e;
    e.applicationName = QStringLiteral("Files");
    e.launchableApplication =
        LaunchableApplication{QStringLiteral("Files"),
                              QStringLiteral("org.gnome.Nautilus"),
                              QUrl::fromLocalFile("/usr/share/applications/org.gnome.Nautilus.desktop"),
                              {}};
    return e;
}

WindowEntry webCard()
{
    WindowEntry e;
    e.applicationName = QStringLiteral("Web");
    e.webSearch = WebSearchTarget{QStringLiteral("qt painter"), {}};
    return e;
}

// A wedge a little right of the top of the wheel with its content box centred in it.
WindowWedgeView wedge(State state = State::rest, WindowEntry entry = windowCard())
{
    WindowWedgeView v;
    v.entry = std::move(entry);
    // The wedge spans 0.55 radians, from 0.1 to 0.65 past the top, so its middle lies at 0.375.
    const double s = kTop + 0.1, e = kTop + 0.65, mid = (s + e) / 2;
    const OverlayCardMetrics& m = OverlayCardMetrics::spiral();
    // The radius 195 is halfway between the seat's inner 150 and outer 240. With the middle angle
    // this puts the content centre near (371.4, 118.6): 195 * sin 0.375 to the right of the
    // wheel's centre and 195 * cos 0.375 above it.
    const Point c{kCentre.x + 195 * std::cos(mid), kCentre.y + 195 * std::sin(mid)};
    v.seat = {0, s, e, 150, 240, Rect(c.x - m.size.width / 2, c.y - m.size.height / 2, m.size.width, m.size.height)};
    v.centre = kCentre;
    v.panelSize = kPanel;
    // The state sets at most one of isSelected and isHovered, so no card from this helper is both
    // at once.
    v.isSelected = state == State::selected || state == State::selectedReducedMotion;
    v.isHovered = state == State::hovered;
    v.reduceMotion = state == State::selectedReducedMotion;
    v.metrics = m;
    v.tint = kTint;
    v.shadowRadius = 9;
    v.shadowOpacity = 0.34;
    return v;
}

// The first two both give the solid look, by different routes: contrast is a flag on the view,
// reduced transparency a value in the environment. glass sets neither.
enum class Look { contrast, reducedTransparency, glass };
struct LookCase {
    const char* name;
    Look look;
    ColorScheme scheme;
};

// Returns the environment and also writes increaseContrast into the view, so it has to run before
// the view is asked for isSolid(), look() or body(). One test calls it for that write alone and
// drops the result.
EnvironmentValues environment(ColorScheme scheme, Look look, WindowWedgeView& v)
{
    EnvironmentValues env = EnvironmentValues::forScheme(scheme);
    v.increaseContrast = look == Look::contrast;
    env.systemReduceTransparency = look == Look::reducedTransparency;
    return env;
}

// Every shape drawing below a node, with the blur and blend mode that wrap it.
struct Drawing {
    QString shape;
    ShapeDrawing::Mode mode;
    Paint paint;
    double lineWidth;
    double blur;
    BlendMode blend;
    // Points into the layout tree without owning it, so the tree must outlive any drawing whose
    // node is read. Tests that read it keep the tree in a named variable.
    const LayoutNode* node;
};
// Walks the tree depth first, a node before its children, so the drawings come out in tree order.
// Tests that index the result, such as fills[0] for the wash, depend on this.
void collect(const LayoutNode& n, double blur, BlendMode blend, std::vector<Drawing>& out)
{
    // The nearest effect replaces the value from further out; radii are not added up. Both values
    // are passed by copy, so an effect reaches its own subtree and does not leak into its
    // siblings.
    if (const auto* b = n.node->as<BlurEffect>())
        blur = b->radius;
    if (const auto* b = n.node->as<BlendEffect>())
        blend = b->mode;
    if (const auto* d = n.node->as<ShapeDrawing>())
        out.push_back({d->shape.name, d->mode, d->paint, d->stroke.lineWidth, blur, blend, &n});
    for (const auto& c : n.children)
        collect(c, blur, blend, out);
}
// A drawing that no effect wraps reports blur 0 and the normal blend mode, the starting values
// given here.
std::vector<Drawing> drawings(const LayoutNode& tree)
{
    std::vector<Drawing> out;
    collect(tree, 0, BlendMode::normal, out);
    return out;
}

// Keeps the order of the input, so an index into the result still follows paint order among
// drawings of that shape and mode.
std::vector<Drawing> only(const std::vector<Drawing>& all, const QString& shape, ShapeDrawing::Mode mode)
{
    std::vector<Drawing> out;
    for (const auto& d : all)
        if (d.shape == shape && d.mode == mode)
            out.push_back(d);
    return out;
}

// For a gradient this records a failure and returns clear instead of dereferencing null, so the
// rest of the test can still run and report.
Color colorOf(const Drawing& d)
{
    const auto* c = std::get_if<Color>(&d.paint);
    EXPECT_NE(c, nullptr);
    return c ? *c : Color::clear();
}

// Compares channel by channel with a small tolerance, since the expected colours are worked out by
// floating-point blending and scaling.
void expectColor(const Color& a, const Color& b)
{
    EXPECT_NEAR(a.red, b.red, 1e-9);
    EXPECT_NEAR(a.green, b.green, 1e-9);
    EXPECT_NEAR(a.blue, b.blue, 1e-9);
    EXPECT_NEAR(a.alpha, b.alpha, 1e-9);
}

const char* stateName(State s)
{
    switch (s) {
    case State::rest: return "rest";
    case State::hovered: return "hovered";
    case State::selected: return "selected";
    case State::selectedReducedMotion: return "selected, reduce motion";
    }
    return "";
}

// Changes the height alone. The spiral preset's width and other metrics stay, so the threshold
// test varies one quantity at a time.
OverlayCardMetrics metricsWithHeight(double h)
{
    OverlayCardMetrics m = OverlayCardMetrics::spiral();
    m.size.height = h;
    return m;
}

} // namespace

// Runs the four ways to a solid look through all four states, 16 cases. Both routes to solid must
// give the same result, as the expected values depend on the state and the palette, not on which
// setting caused it.
TEST(WindowWedgeView, SolidLookIsAFillAndABorderOnly)
{
    const LookCase looks[] = {
        {"increase contrast, dark", Look::contrast, ColorScheme::dark},
        {"increase contrast, light", Look::contrast, ColorScheme::light},
        {"reduced transparency, dark", Look::reducedTransparency, ColorScheme::dark},
        {"reduced transparency, light", Look::reducedTransparency, ColorScheme::light},
    };
    for (const LookCase& lc : looks)
        for (State state : kStates) {
            SCOPED_TRACE(std::string(lc.name) + ", " + stateName(state));
            WindowWedgeView v = wedge(state);
            // Must come before isSolid(): for the contrast cases this call is what sets the flag
            // on the view.
            const EnvironmentValues env = environment(lc.scheme, lc.look, v);
            const OverlayPalette& pal = env.overlayPalette;
            ASSERT_TRUE(v.isSolid(env));

            Color fill, border;
            // The width for rest and hover. Selection widens it to 2, or to 3 under reduced
            // motion.
            double width = 1;
            switch (state) {
            case State::rest:
                fill = pal.blend(pal.cardFill, kTint, 1);
                border = pal.border;
                break;
            case State::hovered:
                fill = pal.blend(pal.selectedCardFill, kTint, 1);
                border = pal.strongBorder;
                break;
            case State::selected:
            case State::selectedReducedMotion:
                // Hover and selection share the same base fill. They differ in the tint strength,
                // 1 for hover against the palette's own scale for selection, and in the border.
                fill = pal.blend(pal.selectedCardFill, kTint, pal.radialSelectedStrengthScale);
                border = pal.accent;
                width = state == State::selected ? 2 : 3;
                break;
            }
            const LayoutNode tree = layout(v.body(env), kPanel);
            const auto all = drawings(tree);
            const auto fills = only(all, "WedgeShape", ShapeDrawing::Mode::fill);
            const auto strokes = only(all, "WedgeShape", ShapeDrawing::Mode::stroke);
            // These are assertions and not expectations because the lines after them index element
            // 0.
            ASSERT_EQ(fills.size(), 1u);
            ASSERT_EQ(strokes.size(), 1u);
            expectColor(colorOf(fills[0]), fill);
            expectColor(colorOf(strokes[0]), border);
            EXPECT_DOUBLE_EQ(strokes[0].lineWidth, width);
            // Reads the stroke from the drawing node itself, as Drawing keeps the line width
            // alone.
            const StrokeStyle& style = strokes[0].node->node->as<ShapeDrawing>()->stroke;
            EXPECT_EQ(style.cap, LineCap::butt);
            EXPECT_EQ(style.join, LineJoin::miter);
            EXPECT_DOUBLE_EQ(style.miterLimit, 10);
            // No backdrop, lighting, rims or label scrim.
            EXPECT_TRUE(tree.findAll<BackdropContent>().empty());
            // The glass lighting is drawn with a screen blend, so a blend node in this tree would
            // mean that lighting had been added.
            EXPECT_TRUE(tree.findAll<BlendEffect>().empty());
            EXPECT_TRUE(only(all, "WedgeInnerArc", ShapeDrawing::Mode::stroke).empty());
            EXPECT_TRUE(only(all, "WedgeOuterArc", ShapeDrawing::Mode::stroke).empty());
            // The label's scrim is a shape blurred by 10, so a blur of 0 on every drawing also
            // shows that the scrim is absent.
            for (const auto& d : all)
                EXPECT_EQ(d.blur, 0) << d.shape.toStdString();
        }
}

// The override has three states. Unset, it lets the system setting through; set to false it forces
// glass although the system asks for less transparency; set to true it forces the solid look
// although the system does not. Each step changes one value on the same view and environment, so
// the order of the lines carries the meaning.
TEST(WindowWedgeView, TransparencyOverrideWinsOverTheSystemEitherWay)
{
    WindowWedgeView v = wedge();
    EnvironmentValues env = EnvironmentValues::forScheme(ColorScheme::dark);
    env.systemReduceTransparency = true;
    EXPECT_TRUE(v.isSolid(env));
    env.overlayReduceTransparencyOverride = false;
    EXPECT_FALSE(v.isSolid(env));
    // One backdrop node is the mark of the glass look in the tree, and none the mark of the solid
    // one.
    EXPECT_EQ(layout(v.body(env), kPanel).findAll<BackdropContent>().size(), 1u);
    env.systemReduceTransparency = false;
    env.overlayReduceTransparencyOverride = true;
    EXPECT_TRUE(v.isSolid(env));
    EXPECT_TRUE(layout(v.body(env), kPanel).findAll<BackdropContent>().empty());
    // Increased contrast is solid whatever the transparency says.
    env.overlayReduceTransparencyOverride = false;
    v.increaseContrast = true;
    EXPECT_TRUE(v.isSolid(env));
}

// Lays out glass() by itself, so the one shadow found belongs to the glass and not to the content
// or the rims.
TEST(WindowWedgeView, ShadowPerScheme)
{
    for (ColorScheme scheme : {ColorScheme::dark, ColorScheme::light})
        for (double radius : {9.0, 4.0, 2.0}) {
            // The radii are chosen around the lower limit: 9 gives a blur of 1.3 * 9 = 11.7, 4
            // gives 5.2, and 2 would give 2.6 and is raised to 5. The offset has no such limit:
            // 4.5, 2 and 1.
            WindowWedgeView v = wedge();
            v.shadowRadius = radius;
            const EnvironmentValues env = EnvironmentValues::forScheme(scheme);
            const LayoutNode tree = layout(v.glass(env), kPanel);
            const auto shadows = tree.findAll<ShadowEffect>();
            ASSERT_EQ(shadows.size(), 1u);
            const Shadow& s = shadows[0]->node->as<ShadowEffect>()->shadow;
            // The opacity given to the view is scaled by the scheme: 0.34 * 0.8 = 0.272 in dark
            // and 0.34 * 0.6 = 0.204 in light.
            EXPECT_DOUBLE_EQ(s.color.alpha, 0.34 * (scheme == ColorScheme::dark ? 0.8 : 0.6));
            EXPECT_EQ(s.color.red + s.color.green + s.color.blue, 0);
            EXPECT_DOUBLE_EQ(s.radius, std::max(1.3 * radius, 5.0));
            EXPECT_DOUBLE_EQ(s.x, 0);
            EXPECT_DOUBLE_EQ(s.y, 0.5 * radius);
        }
}

TEST(WindowWedgeView, GlassIsTheBackdropInTheWedgesRectangleWithItsWash)
{
    for (ColorScheme scheme : {ColorScheme::dark, ColorScheme::light})
        for (State state : kStates) {
            SCOPED_TRACE(std::string(scheme == ColorScheme::dark ? "dark, " : "light, ") + stateName(state));
            const WindowWedgeView v = wedge(state);
            const EnvironmentValues env = EnvironmentValues::forScheme(scheme);
            const OverlayPalette& pal = env.overlayPalette;
            const bool dark = scheme == ColorScheme::dark;
            ASSERT_FALSE(v.isSolid(env));

            // The outline's bounds grown by 2 and made whole.
            const Rect bounds = pathBounds(v.outline().path());
            const Rect frame = v.backdropFrame();
            // A negative inset grows the rectangle. integral() then rounds the minimum down and
            // the maximum up, so the whole-number frame still contains the outline with its margin
            // of 2. The two checks below spell that out for the left and bottom edges.
            EXPECT_EQ(frame, bounds.insetBy(-2, -2).integral());
            EXPECT_EQ(frame.minX(), std::floor(bounds.minX() - 2));
            EXPECT_EQ(frame.maxY(), std::ceil(bounds.maxY() + 2));

            const LayoutNode tree = layout(v.glass(env), kPanel);
            const auto backdrops = tree.findAll<BackdropContent>();
            ASSERT_EQ(backdrops.size(), 1u);
            EXPECT_EQ(backdrops[0]->frame, frame);
            const BackdropRequest req = backdrops[0]->node->as<BackdropContent>()->request;
            EXPECT_EQ(req.material, dark ? VisualEffectMaterial::hudWindow : VisualEffectMaterial::popover);
            EXPECT_EQ(req.dark, dark);
            EXPECT_EQ(req.emphasized, v.isSelected);
            // Confined to the wedge, moved into the rectangle's own coordinates.
            const auto clips = tree.findAll<ClipEffect>();
            ASSERT_EQ(clips.size(), 1u);
            // The glass surface works in coordinates that start at the frame's own corner, so the
            // outline has to be moved by minus the frame's origin. Without the shift the wedge
            // would be cut out at the wrong place.
            const WedgeGlass surface = v.glassSurface(env);
            EXPECT_EQ(surface.shape, v.outline().offsetBy(-frame.minX(), -frame.minY()));
            EXPECT_EQ(surface.size, frame.size);
            // Asks the clip for its path in the frame where it was laid out, which brings it back
            // to panel coordinates. Both bounds are made whole first, so they are compared to
            // whole points.
            EXPECT_EQ(pathBounds(clips[0]->node->as<ClipEffect>()->shape.path(clips[0]->frame)).integral(),
                      bounds.integral());

            // Selection adds 0.02 to the wash in either scheme. Hover changes nothing here: it
            // uses the value of the rest state.
            const double wash = dark ? (v.isSelected ? 0.64 : 0.62) : (v.isSelected ? 0.70 : 0.68);
            EXPECT_DOUBLE_EQ(v.glassWash(env), wash);
            const auto fills = only(drawings(tree), "WedgeShape", ShapeDrawing::Mode::fill);
            // The first fill is the tinted wash. A selected card, with reduced motion or without,
            // has a second fill over it in the hub ring's colour, fainter in light than in dark.
            ASSERT_EQ(fills.size(), v.isSelected ? 2u : 1u);
            expectColor(colorOf(fills[0]), pal.glassTint(kTint, v.isSelected, scheme).opacity(wash));
            if (v.isSelected)
                expectColor(colorOf(fills[1]), pal.hubRing.opacity(dark ? 0.22 : 0.1));
        }
}

// Stop locations are fractions of the way from the inner to the outer radius, not of the panel.
// The stop at 0.13 therefore lies 150 + 0.13 * 90 = 161.7 points from the wheel's centre.
TEST(WindowWedgeView, LightingIsCentredOnTheWheelFromTheInnerToTheOuterRadius)
{
    for (ColorScheme scheme : {ColorScheme::dark, ColorScheme::light}) {
        const WindowWedgeView v = wedge();
        const LayoutNode tree = layout(v.glassLighting(EnvironmentValues::forScheme(scheme)), kPanel);
        const auto fills = drawings(tree);
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fills[0].shape, QStringLiteral("WedgeShape"));
        EXPECT_EQ(fills[0].blend, BlendMode::screen);
        const auto* g = std::get_if<RadialGradient>(&fills[0].paint);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->center, (UnitPoint{0.5, 0.5}));
        EXPECT_EQ(g->startRadius, 150);
        EXPECT_EQ(g->endRadius, 240);
        // The two schemes differ in the number of stops, six in dark and five in light, as well as
        // in their strengths. The size is asserted before the loop because the loop indexes both
        // lists.
        const std::vector<std::pair<double, double>> stops =
            scheme == ColorScheme::dark
                ? std::vector<std::pair<double, double>>{{0, 0.46},    {0.13, 0.16}, {0.34, 0.05},
                                                         {0.62, 0.02}, {0.86, 0.10}, {1, 0.22}}
                : std::vector<std::pair<double, double>>{{0, 0.26}, {0.13, 0.10}, {0.38, 0.04}, {0.68, 0.03}, {1, 0.10}};
        ASSERT_EQ(g->stops.size(), stops.size());
        for (std::size_t i = 0; i < stops.size(); ++i) {
            EXPECT_EQ(g->stops[i].location, stops[i].first);
            expectColor(g->stops[i].color, Color::white(1, stops[i].second));
        }
    }
    // The centre as a fraction of the panel, guarded against an empty panel.
    WindowWedgeView v = wedge();
    // The horizontal fraction is 150 / 600 = 0.25. With a height of 0 the divisor has to be taken
    // as 1, which leaves 450 / 1 = 450 and keeps infinity out of the gradient.
    v.centre = {150, 450};
    v.panelSize = {600, 0};
    const LayoutNode tree = layout(v.glassLighting({}), kPanel);
    const auto lighting = drawings(tree);
    const auto* g = std::get_if<RadialGradient>(&lighting[0].paint);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->center, (UnitPoint{0.25, 450}));
}

// The expected rims are listed in paint order and compared by index, so moving a rim in
// glassRims() fails this test even if its numbers are unchanged. Dark has four rims and light six,
// with one more of each when selected. Reduced motion is not among the states checked.
TEST(WindowWedgeView, RimTable)
{
    using Mode = ShapeDrawing::Mode;
    struct Rim {
        QString shape;
        double width;
        double blur;
        Color color; // clear: the gradient of the first rim
    };
    for (ColorScheme scheme : {ColorScheme::dark, ColorScheme::light})
        for (State state : {State::rest, State::hovered, State::selected}) {
            const bool dark = scheme == ColorScheme::dark;
            SCOPED_TRACE(std::string(dark ? "dark, " : "light, ") + stateName(state));
            const WindowWedgeView v = wedge(state);
            const EnvironmentValues env = EnvironmentValues::forScheme(scheme);
            const OverlayPalette& pal = env.overlayPalette;
            const Color r = pal.glassRim(kTint, v.isSelected, scheme);
            const double strength = dark ? (state == State::selected  ? 0.96
                                            : state == State::hovered ? 0.9
                                                                      : 0.86)
                                         : (state == State::selected  ? 0.86
                                            : state == State::hovered ? 0.8
                                                                      : 0.72);
            // The rest and hover widths are fixed shares of the selected one: 0.64 and 0.72. In
            // dark that is 8 * 0.64 = 5.12 and 8 * 0.72 = 5.76, in light 5 * 0.64 = 3.2 and 5 *
            // 0.72 = 3.6.
            const double innerWidth = dark ? (state == State::selected  ? 8
                                              : state == State::hovered ? 5.76
                                                                        : 5.12)
                                           : (state == State::selected  ? 5
                                              : state == State::hovered ? 3.6
                                                                        : 3.2);
            // The blur follows the selection alone, so hover makes the inner rim wider and
            // stronger but not softer.
            const double innerBlur = dark ? (v.isSelected ? 5 : 4.2) : (v.isSelected ? 7.5 : 6.5);
            std::vector<Rim> expected{{"WedgeShape", 0.85, 0.4, Color::clear()}};
            // The light scheme has two extra white outlines, a sharp one and a wide soft one. They
            // come right after the gradient rim and before the arcs.
            if (!dark) {
                expected.push_back({"WedgeShape", 1.3, 0, Color::white(1, 0.92)});
                expected.push_back({"WedgeShape", 4, 2, Color::white(1, 0.38)});
            }
            expected.push_back({"WedgeInnerArc", innerWidth, innerBlur, r.opacity(strength)});
            expected.push_back({"WedgeInnerArc", 2.4, 2.1, Color::white(1, dark ? 0.2 : 0.16)});
            expected.push_back({"WedgeOuterArc", dark ? 4.2 : 2.6, dark ? 3 : 2.4, Color::white(1, 0.3)});
            // The selection glow comes last, drawn over the other rims.
            if (v.isSelected)
                expected.push_back({"WedgeInnerArc", 7, 5, pal.hubRing.opacity(dark ? 0.55 : 0.38)});

            const LayoutNode tree = layout(v.glassRims(env), kPanel);
            const auto rims = drawings(tree);
            ASSERT_EQ(rims.size(), expected.size());
            for (std::size_t i = 0; i < rims.size(); ++i) {
                SCOPED_TRACE(i + 1);
                EXPECT_EQ(rims[i].shape, expected[i].shape);
                EXPECT_EQ(rims[i].mode, Mode::stroke);
                EXPECT_DOUBLE_EQ(rims[i].lineWidth, expected[i].width);
                EXPECT_DOUBLE_EQ(rims[i].blur, expected[i].blur);
                if (i == 0) {
                    // Across the whole panel, top left to bottom right.
                    const auto* g = std::get_if<LinearGradient>(&rims[i].paint);
                    ASSERT_NE(g, nullptr);
                    EXPECT_EQ(rims[i].node->frame, Rect(0, 0, kPanel.width, kPanel.height));
                    EXPECT_EQ(g->start, Alignment::topLeading);
                    EXPECT_EQ(g->end, Alignment::bottomTrailing);
                    ASSERT_EQ(g->stops.size(), 3u);
                    expectColor(g->stops[0].color, Color::white(1, dark ? 0.38 : 0.72));
                    expectColor(g->stops[1].color, r.opacity(0.32));
                    expectColor(g->stops[2].color, Color::white(1, 0.18));
                    EXPECT_EQ(g->stops[0].location, 0);
                    EXPECT_EQ(g->stops[1].location, 0.5);
                    EXPECT_EQ(g->stops[2].location, 1);
                } else {
                    expectColor(colorOf(rims[i]), expected[i].color);
                }
            }
            // The arcs are this wedge's, with its corner radius.
            const auto inner = only(rims, "WedgeInnerArc", Mode::stroke);
            // Lays the drawn shape out in its own frame and compares its bounds with those of the
            // view's inner arc, which would differ if another radius or angle had been used.
            const Rect innerBounds =
                pathBounds(inner[0].node->node->as<ShapeDrawing>()->shape.path(inner[0].node->frame));
            EXPECT_EQ(innerBounds, pathBounds(v.innerArc().path()));
        }
}

// Tries heights on both sides of each threshold. The label takes 27 points off the icon band and
// the glyph row raises that to 36, so 51 leaves 24, 69 leaves 42 and 70 leaves 34 on a card with a
// glyph. Below 51 the band has the whole height.
TEST(WindowWedgeView, LabelAndGlyphRowThresholds)
{
    // t = 11: the label needs h >= 51, the glyph row h >= 70.
    struct Case {
        const char* name;
        WindowEntry entry;
        double height;
        bool label;
        bool glyphs;
        double band;
    };
    // Height is not enough for a glyph row: the tab and application cards get one at 70, while the
    // web card at 70 and the window at 76 do not and keep the taller band.
    const Case cases[] = {
        {"window, 2t + 28", windowCard(), 50, false, false, 50},
        {"window, 2t + 29", windowCard(), 51, true, false, 51 - 27},
        {"window, spiral preset", windowCard(), 76, true, false, 76 - 27},
        {"tab, 2t + 29", tabCard(), 51, true, false, 51 - 27},
        {"tab, 2t + 47", tabCard(), 69, true, false, 69 - 27},
        {"tab, 2t + 48", tabCard(), 70, true, true, 70 - 36},
        {"application, 2t + 48", applicationCard(), 70, true, true, 70 - 36},
        {"web destination, 2t + 48", webCard(), 70, true, false, 70 - 27},
        {"tab, 2t + 28", tabCard(), 50, false, false, 50},
        {"tiny", windowCard(), 10, false, false, 10},
    };
    const EnvironmentValues env;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowWedgeView v = wedge(State::rest, c.entry);
        v.metrics = metricsWithHeight(c.height);
        EXPECT_EQ(v.showsLabel(), c.label);
        EXPECT_EQ(v.showsGlyphRow(), c.glyphs);
        EXPECT_DOUBLE_EQ(v.iconBandHeight(), c.band);
        // The icon is a square as high as its band, up to 52.
        EXPECT_DOUBLE_EQ(v.iconSide(), std::min(c.band, 52.0));

        const LayoutNode tree = layout(v.content(env).frame(v.metrics.size.width, c.height), kPanel);
        EXPECT_EQ(tree.findAll<TextContent>().size(), c.label ? 1u : 0u);
        const auto symbols = tree.findAll<SymbolContent>();
        int glyphs = 0;
        for (const LayoutNode* s : symbols) {
            const QString name = s->node->as<SymbolContent>()->name;
            // The cards have no icon, so the dashed placeholder symbol is in the tree too.
            // Counting by name keeps it out of the glyph count.
            glyphs +=
                name == QStringLiteral("square.on.square.dashed") || name == QStringLiteral("arrow.up.forward.app");
        }
        EXPECT_EQ(glyphs, c.glyphs ? 1 : 0);
        // The band keeps the height it was given.
        const auto scales = tree.findAll<ScaleEffect>();
        // The icon band is the one part of the content wrapped in a scale effect, so that node's
        // frame gives the band's laid-out height.
        ASSERT_EQ(scales.size(), 1u);
        EXPECT_DOUBLE_EQ(scales[0]->frame.height(), c.band);
    }
    // The icon side never exceeds the artwork icon size.
    WindowWedgeView big = wedge();
    big.metrics = metricsWithHeight(200);
    // 200 - 27 = 173, far above the limit: the band goes on growing with the card while the icon
    // stops at 52.
    EXPECT_DOUBLE_EQ(big.iconBandHeight(), 200 - 27);
    EXPECT_DOUBLE_EQ(big.iconSide(), 52);
}

TEST(WindowWedgeView, LabelTextGlyphsAndScrim)
{
    const EnvironmentValues dark = EnvironmentValues::forScheme(ColorScheme::dark);
    WindowWedgeView v = wedge();
    EXPECT_EQ(v.labelText(), QStringLiteral("Safari")); // one window: the source
    v.badgeCount = 3;
    EXPECT_EQ(v.labelText(), QStringLiteral("Inbox")); // several: the title tells them apart
    EXPECT_EQ(wedge(State::rest, tabCard()).labelText(), QStringLiteral("example.org"));

    // From here on the badge count is still 3, which is why the text expected below is the title
    // and not the application's name.
    const LayoutNode tree = layout(v.label(dark).frame(79, 40), kPanel);
    const auto texts = tree.findAll<TextContent>();
    ASSERT_EQ(texts.size(), 1u);
    const TextContent& t = *texts[0]->node->as<TextContent>();
    EXPECT_EQ(t.string, QStringLiteral("Inbox"));
    EXPECT_EQ(t.style.font.size, 11);
    EXPECT_EQ(t.style.font.weight, FontWeight::medium);
    EXPECT_EQ(t.style.lineLimit, 2);
    EXPECT_EQ(t.style.minimumScaleFactor, 0.88);
    EXPECT_EQ(t.style.alignment, TextAlignment::center);
    EXPECT_EQ(t.style.color, dark.overlayPalette.text);

    // The scrim: behind the label in the glass look only.
    const auto scrims = [](const LayoutNode& n) {
        std::vector<Drawing> out;
        for (const auto& d : drawings(n))
            if (d.blur == 10)
                out.push_back(d);
        return out;
    };
    const auto glassScrim = scrims(tree);
    ASSERT_EQ(glassScrim.size(), 1u);
    expectColor(colorOf(glassScrim[0]), dark.overlayPalette.cardFill.opacity(0.7));
    const LayoutNode lightTree = layout(v.label(EnvironmentValues::forScheme(ColorScheme::light)).frame(79, 40), kPanel);
    const auto lightScrim = scrims(lightTree);
    ASSERT_EQ(lightScrim.size(), 1u);
    expectColor(colorOf(lightScrim[0]), OverlayPalette::light().cardFill.opacity(0.55));
    // 16 points beyond the label on each side.
    EXPECT_NEAR(glassScrim[0].node->frame.width(), 79 + 32, 1e-9);
    // Raised contrast makes the look solid, and the same label then has no scrim.
    v.increaseContrast = true;
    EXPECT_TRUE(scrims(layout(v.label(dark).frame(79, 40), kPanel)).empty());

    // The application glyph carries its tooltip.
    WindowWedgeView app = wedge(State::rest, applicationCard());
    // 80 is above the 70 points the glyph row needs, so the application glyph is there to carry a
    // tooltip.
    app.metrics = metricsWithHeight(80);
    const auto tips = collectTooltips(layout(app.badges(dark), kPanel));
    ASSERT_EQ(tips.size(), 1u);
    EXPECT_EQ(tips[0].text, QStringLiteral("Open installed application"));
}

TEST(WindowWedgeView, IconBandScaleIconAndBadges)
{
    const EnvironmentValues env;
    for (State state : kStates) {
        const WindowWedgeView v = wedge(state);
        const LayoutNode tree = layout(v.content(env), kPanel);
        const auto scales = tree.findAll<ScaleEffect>();
        ASSERT_EQ(scales.size(), 1u);
        // The band grows for a selected card alone, and not when motion is reduced.
        EXPECT_DOUBLE_EQ(scales[0]->node->as<ScaleEffect>()->x, state == State::selected ? 1.12 : 1) << stateName(state);
        EXPECT_EQ(scales[0]->node->as<ScaleEffect>()->anchor, Alignment::center);
    }

    // Without an icon: the dashed application symbol at 0.6 of the side.
    WindowWedgeView v = wedge();
    const double side = v.iconSide();
    const LayoutNode none = layout(v.icon(env), kPanel);
    const auto syms = none.findAll<SymbolContent>();
    ASSERT_EQ(syms.size(), 1u);
    EXPECT_EQ(syms[0]->node->as<SymbolContent>()->name, QStringLiteral("app.dashed"));
    // The symbol's size follows the icon's side, and the view still takes up the full square, so a
    // card without an icon is laid out like one with an icon.
    EXPECT_DOUBLE_EQ(syms[0]->node->as<SymbolContent>()->font.size, 0.6 * side);
    EXPECT_EQ(syms[0]->node->as<SymbolContent>()->font.weight, FontWeight::light);
    EXPECT_EQ(syms[0]->node->as<SymbolContent>()->color, env.overlayPalette.secondaryText);
    EXPECT_EQ(none.frame.size, (Size{side, side}));
    // With one: the image fitted into the square.
    QImage icon(64, 32, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::red);
    v.displayIcon = icon;
    const LayoutNode withIcon = layout(v.icon(env), kPanel);
    const auto images = withIcon.findAll<ImageContent>();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]->frame.size, (Size{side, side / 2}));
    EXPECT_TRUE(images[0]->node->as<ImageContent>()->highQuality);

    // The minimized badge sits at the band's bottom right, the audio badge at its top right.
    v.entry.isMinimized = true;
    v.isPlayingAudio = true;
    const Rect& cf = v.seat.contentFrame;
    const LayoutNode tree = layout(v.body(env), kPanel);
    // Measured on an unselected card, where the band's scale is 1. The badges are placed from this
    // band and not from the whole content frame, so they stay clear of the label.
    const Rect band = tree.findAll<ScaleEffect>()[0]->frame;
    const LayoutNode* minimized = nullptr;
    const LayoutNode* speaker = nullptr;
    // Both pointers start as null and are asserted below, so a missing badge fails the test before
    // its frame is read.
    for (const LayoutNode* s : tree.findAll<SymbolContent>()) {
        const QString name = s->node->as<SymbolContent>()->name;
        if (name == QStringLiteral("arrow.down.right.and.arrow.up.left"))
            minimized = s;
        if (name == QStringLiteral("speaker.wave.2.fill"))
            speaker = s;
    }
    ASSERT_NE(minimized, nullptr);
    ASSERT_NE(speaker, nullptr);
    EXPECT_NEAR(minimized->frame.maxX(), band.maxX() - 3, 1e-9);
    EXPECT_NEAR(minimized->frame.maxY(), band.maxY() - 3, 1e-9);
    EXPECT_NEAR(speaker->frame.maxX(), band.maxX() - 4, 1e-9);
    EXPECT_NEAR(speaker->frame.minY(), band.minY() + 4, 1e-9);
    EXPECT_EQ(minimized->node->as<SymbolContent>()->font.size, 8);
    EXPECT_EQ(minimized->node->as<SymbolContent>()->color, Color::white(1));
    // The content fills the seat's content frame.
    EXPECT_NEAR(band.minX(), cf.minX(), 1e-9);
    EXPECT_NEAR(band.width(), cf.width(), 1e-9);
    // Only a bound is checked for the top edge; the sides of the band have to match the content
    // frame exactly.
    EXPECT_GE(band.minY(), cf.minY());
}

// The whole string is compared, so the order of the phrases is part of the contract. It runs name,
// title, tab and host or kind of card, incognito, microphone, audio, display, minimized, count.
// Phrases that do not apply are left out along with their comma.
TEST(WindowWedgeView, AccessibilityPhrasesInTheirOrder)
{
    DisplayInfo second;
    second.number = 2;
    struct Case {
        const char* name;
        std::function<void(WindowWedgeView&)> setUp;
        QString label;
    };
    // The setup functions that need the display capture it by reference, so it has to be declared
    // before this table and outlive it.
    const Case cases[] = {
        {"plain window", [](WindowWedgeView&) {}, "Safari, Inbox"},
        // Name, title, display, minimized and count.
        {"minimized window of three, on display 2",
         [&](WindowWedgeView& v) {
             v.entry.isMinimized = true;
             v.badgeCount = 3;
             v.display = second;
         },
         "Safari, Inbox, Screen 2, minimized, 3 windows"},
        // Name, title, tab host, incognito, the microphone before audio.
        {"private tab playing and recording",
         [](WindowWedgeView& v) {
             // With a tab the microphone and audio phrases say "tab"; the window and application
             // cards below say "app" for the same flags.
             v.entry = tabCard();
             v.isIncognito = true;
             v.isPlayingAudio = true;
             v.isUsingMicrophone = true;
         },
         "Safari, Ambrellis issues, tab, example.org, incognito, tab using microphone, tab playing audio"},
        {"installed application playing",
         [](WindowWedgeView& v) {
             v.entry = applicationCard();
             v.isPlayingAudio = true;
         },
         "Files, Open application, installed application, app playing audio"},
        {"web destination", [](WindowWedgeView& v) { v.entry = webCard(); }, "Web, qt painter, opens in your browser"},
        {"all of a window's phrases",
         [&](WindowWedgeView& v) {
             v.isIncognito = true;
             v.isUsingMicrophone = true;
             v.display = second;
             v.entry.isMinimized = true;
             v.badgeCount = 2;
         },
         "Safari, Inbox, incognito, app using microphone, Screen 2, minimized, 2 windows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowWedgeView v = wedge();
        c.setUp(v);
        EXPECT_EQ(v.accessibilityLabel(), c.label);
    }

    // One element for the whole wedge, a button, selected when it is the selection.
    for (State state : {State::rest, State::selected}) {
        const WindowWedgeView v = wedge(state);
        const auto nodes = collectAccessibility(layout(v.body(), kPanel));
        // The label, icon and badges inside must not appear as elements of their own. Their
        // meaning is already in the one label, and a screen reader would otherwise read it twice.
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].label, QStringLiteral("Safari, Inbox"));
        EXPECT_TRUE(nodes[0].hasTrait(AccessibilityTrait::button));
        EXPECT_EQ(nodes[0].hasTrait(AccessibilityTrait::selected), state == State::selected);
        EXPECT_TRUE(nodes[0].children.empty());
        // The element covers the whole panel, not the outline of the wedge, because the body is
        // laid out at panel size.
        EXPECT_EQ(nodes[0].frame, Rect(0, 0, kPanel.width, kPanel.height));
    }
}

namespace {

// Twenty-five windows on a circular wheel, each with its own icon and tint.
struct Wheel {
    RadialLayout radial{RadialLayout::Winding::circular, 25, 0, 1400, 1400}; // room for all 25 at scale 1
    std::vector<WindowEntry> entries;
    std::vector<QImage> icons;

    Wheel()
    {
        for (int i = 0; i < 25; ++i) {
            WindowEntry e = windowCard();
            e.windowID = WindowID(100 + i);
            e.title = QStringLiteral("Document %1").arg(i);
            entries.push_back(e);
            QImage icon(32, 32, QImage::Format_ARGB32_Premultiplied);
            icon.fill(QColor::fromHsvF(float(i) / 25, 0.8f, 0.9f));
            icons.push_back(icon);
        }
    }
    // The radial layout's content is square, so one side gives both dimensions.
    Size panel() const { return {radial.contentSquareSide(), radial.contentSquareSide()}; }

    // `placeholders`: cards without icons, tints or titles, as a warm-up draws them.
    View scene(std::optional<int> selected, std::optional<int> hovered, bool contrast = false,
               bool placeholders = false) const
    {
        std::vector<View> wedges;
        // A seat's offset is also the index of its entry and icon, so the seats have to stay
        // within the 25 cards built above.
        for (const RadialLayout::Seat& seat : radial.visibleSeats()) {
            const int i = seat.offset;
            WindowWedgeView v;
            v.entry = entries[std::size_t(i)];
            v.displayIcon = icons[std::size_t(i)];
            v.seat = seat;
            v.centre = radial.centre();
            v.panelSize = panel();
            v.isSelected = selected == i;
            // Selection wins over hover, so a scene asked to select and hover the same card draws
            // it as selected.
            v.isHovered = hovered == i && !v.isSelected;
            v.metrics = OverlayCardMetrics::spiral().scaledForWheel(radial.scale());
            v.tint = IconTint{i / 25.0, 0.8};
            // Replaces what belongs to the window and leaves the seat, centre, metrics, state and
            // shadow alone. The seat's pictures then come out the same as for the real cards,
            // which the warm-up test depends on.
            if (placeholders) {
                v.entry = WindowEntry{};
                v.entry.windowID = WindowID(i + 1);
                v.displayIcon = QImage();
                v.tint.reset();
            }
            // The shadow shrinks with the wheel but not below 4. At scale 1 it is 9.
            v.shadowRadius = std::max(9 * radial.scale(), 4.0);
            v.shadowOpacity = OverlayPalette::dark().wedgeShadowOpacity;
            v.increaseContrast = contrast;
            // The selected wedge is raised so that its neighbours do not cover its glow and shadow
            // where they meet.
            wedges.push_back(v.body(EnvironmentValues::forScheme(ColorScheme::dark)).zIndex(v.isSelected ? 1 : 0));
        }
        return zstack(wedges, Alignment::topLeading);
    }
};

} // namespace

// Each call to frame() draws one picture with a shared cache and returns how many layers had to be
// made for it. The calls build on each other, since a layer that a frame does not use is gone
// before the next one.
TEST(WindowWedgeView, MovingTheSelectionReRendersOnlyTheTwoWedgesInvolved)
{
    const Wheel wheel;
    ASSERT_EQ(wheel.radial.visibleSeats().size(), 25u);
    SimulatedBackdrop desk({1600, 1500});
    LayerCache cache;
    const RenderContext ctx{&desk, {200, 100}, 1, &cache};
    int misses = 0;
    auto frame = [&](std::optional<int> selected, std::optional<int> hovered, bool contrast = false) {
        const QImage img = renderImage(wheel.scene(selected, hovered, contrast), wheel.panel(), ctx);
        // Ending the frame drops the pictures it did not use, which keeps the cache's size level
        // while the selection moves. cache.misses() counts on from the start, so the last total is
        // subtracted to get this frame's share.
        cache.endFrame();
        const int fresh = cache.misses() - misses;
        misses = cache.misses();
        return std::pair{img, fresh};
    };
    // The same frame drawn with nothing kept from earlier frames.
    auto drawnAfresh = [&](std::optional<int> selected, std::optional<int> hovered) {
        LayerCache empty;
        const RenderContext fresh{&desk, {200, 100}, 1, &empty};
        return renderImage(wheel.scene(selected, hovered), wheel.panel(), fresh);
    };

    // One layer a wedge, made from the seat's kept pictures.
    const int first = frame(3, std::nullopt).second;
    EXPECT_GT(first, 25);
    const std::size_t kept = cache.size();
    // Each miss left exactly one kept picture, so nothing was drawn twice within the first frame.
    EXPECT_EQ(std::size_t(first), kept);
    EXPECT_EQ(frame(3, std::nullopt).second, 0); // a hub animation frame: nothing drawn again
    EXPECT_EQ(cache.size(), kept);               // the pictures stay with the layers made from them
    const auto [moved, movedMisses] = frame(4, std::nullopt);
    // The two layers, and the inner rims of the two new looks and the new glow.
    EXPECT_EQ(movedMisses, 2 + 3);
    EXPECT_EQ(cache.size(), kept); // the old looks are gone
    // What was kept is what a fresh drawing of the new state gives.
    EXPECT_EQ(moved, drawnAfresh(4, std::nullopt));

    // Hovering redraws only the wedges the pointer enters and leaves (and their inner rims).
    EXPECT_EQ(frame(4, 10).second, 1 + 1);
    const auto [hovered, hoveredMisses] = frame(4, 11);
    // Wedge 10 counts again although it only goes back to rest: its resting layer and rim went
    // unused in the frame before and were dropped. Wedge 11 adds its own two.
    EXPECT_EQ(hoveredMisses, 2 + 2);
    EXPECT_EQ(hovered, drawnAfresh(4, 11));

    // The solid look alike.
    EXPECT_EQ(frame(4, std::nullopt, true).second, 25);
    EXPECT_EQ(frame(5, std::nullopt, true).second, 2);
}

// The warm-up needs the same selection, panel size and scale as the real frame, because a picture
// made for another look or resolution would not be found again.
TEST(WindowWedgeView, AWarmUpWithPlaceholderCardsLeavesOnlyTheWedgeLayersToDraw)
{
    const Wheel wheel;
    SimulatedBackdrop desk({1600, 1500});
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        LayerCache ahead;
        prerender(layout(wheel.scene(0, std::nullopt, false, true), wheel.panel()), scale, ahead);
        // More than four pictures a seat on average, so the placeholders did fill the cache and
        // the low miss count below means something.
        EXPECT_GT(ahead.size(), 25u * 4);
        LayerCache cache;
        cache.adoptWarm(std::move(ahead));
        // The backdrop has to be captured at the frame's own scale before the wheel is rendered
        // over it.
        desk.captureBehind(Rect(200, 100, wheel.panel().width, wheel.panel().height), scale);
        const QImage warmed =
            renderImage(wheel.scene(0, std::nullopt), wheel.panel(), {&desk, {200, 100}, scale, &cache});
        // Every seat picture was there, whatever the cards' tints and icons: only the
        // layers that show the windows and the backdrop were made.
        EXPECT_EQ(cache.misses(), 25);
        LayerCache empty;
        // The warmed frame must equal one drawn with an empty cache pixel for pixel, or the
        // placeholders would have left a trace in the seats' pictures.
        EXPECT_EQ(warmed, renderImage(wheel.scene(0, std::nullopt), wheel.panel(), {&desk, {200, 100}, scale, &empty}));
    }
}

// The selection spring's look: its ends are the looks a wedge has without one, and
// everything between lies between them.
TEST(WindowWedgeView, SelectionProgressEndsAreTheRestAndSelectedLooks)
{
    for (ColorScheme scheme : {ColorScheme::dark, ColorScheme::light})
        for (Look lookKind : {Look::glass, Look::contrast})
            for (State from : {State::rest, State::hovered}) {
                SCOPED_TRACE(std::string(scheme == ColorScheme::dark ? "dark, " : "light, ")
                             + (lookKind == Look::glass ? "glass, " : "solid, ") + stateName(from));
                // Just selected (the spring at 0) and just deselected (at 1).
                WindowWedgeView gaining = wedge(State::selected);
                gaining.isHovered = false;
                gaining.selectionProgress = 0;
                WindowWedgeView losing = wedge(from);
                losing.selectionProgress = 1;
                WindowWedgeView unselected = wedge(from), rest = wedge(State::rest), selected = wedge(State::selected);
                const EnvironmentValues env = environment(scheme, lookKind, gaining);
                // Called for its effect on the view: it gives these four the same contrast flag as
                // the first. The environment itself is the same for all five.
                for (WindowWedgeView* w : {&losing, &unselected, &rest, &selected})
                    environment(scheme, lookKind, *w);

                EXPECT_EQ(losing.look(env), selected.look(env));
                // Without a progress value the look is simply the end that matches the flag.
                EXPECT_EQ(unselected.look(env), unselected.endLook(false, env));
                EXPECT_EQ(renderImage(losing.body(env), kPanel), renderImage(selected.body(env), kPanel));
                // A selected card is never passed as hovered: it springs from the rest look.
                EXPECT_EQ(renderImage(gaining.body(env), kPanel), renderImage(rest.body(env), kPanel));
                // Both ends count as settled, whichever way the flag points, so a spring that has
                // arrived does not keep the view in its in-flight form.
                EXPECT_TRUE(gaining.isSettled());
                EXPECT_TRUE(losing.isSettled());
            }
}

TEST(WindowWedgeView, MidSpringLookLiesBetweenTheEnds)
{
    for (ColorScheme scheme : {ColorScheme::dark, ColorScheme::light})
        for (State from : {State::rest, State::hovered}) {
            SCOPED_TRACE(std::string(scheme == ColorScheme::dark ? "dark, " : "light, ") + stateName(from));
            WindowWedgeView v = wedge(from);
            v.isSelected = false;
            const EnvironmentValues env = EnvironmentValues::forScheme(scheme);
            // For a hovered card the unselected end is the hover look, so a card that is hovered
            // while it loses the selection springs back to that and not to rest.
            const WindowWedgeView::Look a = v.endLook(false, env), b = v.endLook(true, env);
            auto inside = [](double x, double lo, double hi) {
                EXPECT_GE(x, std::min(lo, hi) - 1e-12);
                EXPECT_LE(x, std::max(lo, hi) + 1e-12);
                // Where the two ends differ, the value has to move off both of them, so a look
                // that snaps to one end fails. Where they are equal, staying put is right.
                if (lo != hi) {
                    EXPECT_NE(x, lo);
                    EXPECT_NE(x, hi);
                }
            };
            auto insideColor = [&](const Color& c, const Color& lo, const Color& hi) {
                inside(c.red, lo.red, hi.red);
                inside(c.green, lo.green, hi.green);
                inside(c.blue, lo.blue, hi.blue);
                inside(c.alpha, lo.alpha, hi.alpha);
            };
            for (double p : {0.25, 0.5, 0.9}) {
                SCOPED_TRACE(p);
                v.selectionProgress = p;
                const WindowWedgeView::Look m = v.look(env);
                insideColor(m.fill, a.fill, b.fill);
                insideColor(m.border, a.border, b.border);
                inside(m.borderWidth, 1, 2);
                insideColor(m.wash, a.wash, b.wash);
                insideColor(m.hubRingWash, a.hubRingWash, b.hubRingWash);
                insideColor(m.rim, a.rim, b.rim);
                inside(m.rimStrength, a.rimStrength, b.rimStrength);
                inside(m.innerRimWidth, a.innerRimWidth, b.innerRimWidth);
                inside(m.innerRimBlur, a.innerRimBlur, b.innerRimBlur);
                EXPECT_DOUBLE_EQ(m.emphasis, p);
                EXPECT_DOUBLE_EQ(m.innerGlow, p);
                // At a progress of 0.25 the band's scale is 1.03, and at 0.5 it is 1.06.
                EXPECT_DOUBLE_EQ(m.iconBandScale, 1 + 0.12 * p);
                EXPECT_FALSE(v.isSettled());
            }
            // An overshooting spring stretches the numbers but keeps colours and fades in range.
            v.selectionProgress = 1.03;
            const WindowWedgeView::Look over = v.look(env);
            EXPECT_GT(over.iconBandScale, 1.12);
            EXPECT_DOUBLE_EQ(over.emphasis, 1);
            for (double c : {over.fill.red, over.fill.green, over.fill.blue, over.wash.alpha, over.rim.red})
                EXPECT_TRUE(c >= 0 && c <= 1);
        }
}

TEST(WindowWedgeView, InFlightTheEmphasizedBackdropAndTheSelectedLayersFadeIn)
{
    const EnvironmentValues env = EnvironmentValues::forScheme(ColorScheme::dark);
    WindowWedgeView v = wedge(State::selected);
    v.selectionProgress = 0.4;
    const LayoutNode tree = layout(v.body(env), kPanel);
    // Not kept as a whole: drawn from the two ends' glass, kept for the presentation
    // (they show the backdrop), and the seat's own pictures, which show none.
    int ends = 0;
    for (const LayoutNode* k : tree.findAll<CachedLayer>()) {
        const bool showsBackdrop = !k->findAll<BackdropContent>().empty();
        // Each kept layer is one of two kinds: it shows the backdrop or it may be resampled, never
        // both and never neither.
        EXPECT_NE(showsBackdrop, k->node->as<CachedLayer>()->resampled);
        ends += showsBackdrop;
    }
    EXPECT_EQ(ends, 2);
    const auto backdrops = tree.findAll<BackdropContent>();
    ASSERT_EQ(backdrops.size(), 2u);
    // The plain backdrop comes first and the emphasized one is drawn over it, so fading in the
    // second is enough to blend the two.
    EXPECT_FALSE(backdrops[0]->node->as<BackdropContent>()->request.emphasized);
    EXPECT_TRUE(backdrops[1]->node->as<BackdropContent>()->request.emphasized);
    // The emphasized end fades in at the progress.
    std::vector<double> fades;
    for (const LayoutNode* o : tree.findAll<OpacityEffect>())
        fades.push_back(o->node->as<OpacityEffect>()->value);
    // There is exactly one opacity node in the tree, with the progress as its value. Other parts
    // that fade carry it in the alpha of their paint.
    EXPECT_EQ(fades, std::vector<double>{0.4});
    const auto all = drawings(tree);
    const WindowWedgeView::Look lk = v.look(env), a = v.endLook(false, env), b = v.endLook(true, env);
    // The hub-ring glow along the inner arc, at the progress.
    bool glow = false;
    for (const auto& d : all)
        if (const auto* c = std::get_if<Color>(&d.paint))
            glow = glow || std::abs(c->alpha - env.overlayPalette.hubRing.alpha * 0.55 * 0.4) < 1e-12;
    EXPECT_TRUE(glow);
    // The inner rim fades between the ends' widths and blurs.
    std::vector<std::pair<double, double>> inner;
    for (const auto& d : only(all, "WedgeInnerArc", ShapeDrawing::Mode::stroke))
        inner.emplace_back(d.lineWidth, d.blur);
    // In dark these are the rest rim, 5.12 wide with a blur of 4.2, and the selected rim, 8 wide
    // with a blur of 5. Both are in the tree, so pictures already kept for the ends can be used
    // instead of a new one for every step of the spring.
    EXPECT_NE(std::find(inner.begin(), inner.end(), std::pair{a.innerRimWidth, a.innerRimBlur}), inner.end());
    EXPECT_NE(std::find(inner.begin(), inner.end(), std::pair{b.innerRimWidth, b.innerRimBlur}), inner.end());
    EXPECT_GT(lk.innerRimWidth, a.innerRimWidth);
    // 1 + 0.12 * 0.4 = 1.048.
    EXPECT_DOUBLE_EQ(tree.findAll<ScaleEffect>()[0]->node->as<ScaleEffect>()->x, 1 + 0.12 * 0.4);
    // The selected trait follows the selection at once.
    EXPECT_TRUE(collectAccessibility(tree)[0].hasTrait(AccessibilityTrait::selected));

    // At rest the whole wedge is one kept layer again.
    v.selectionProgress = 1;
    const LayoutNode settled = layout(v.body(env), kPanel);
    const auto layers = settled.findAll<CachedLayer>();
    EXPECT_EQ(std::count_if(layers.begin(), layers.end(),
                            [](const LayoutNode* k) { return !k->node->as<CachedLayer>()->resampled; }),
              1);
    EXPECT_FALSE(layers[0]->node->as<CachedLayer>()->resampled); // holding all the others
}

namespace {

// The largest difference of any channel between two pictures, apart from (`edge`)
// and on the pixels a path's outline only partly covers.
struct Difference {
    int inside = 0;
    int edge = 0;
};
// The two pictures must have the same size, in pixels, while the outline is in points and is
// scaled up to match. The result is the largest single channel difference in each group, not a sum
// or an average.
Difference differenceOf(const QImage& a, const QImage& b, const QPainterPath& outline, double scale)
{
    QImage cover(a.size(), QImage::Format_Alpha8);
    cover.fill(0);
    {
        // The block ends the painter before the mask is read, as a QImage should not be read while
        // a painter is still active on it.
        QPainter p(&cover);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        p.fillPath(outline, Qt::black);
    }
    Difference d;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int most = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                       std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            const int c = qAlpha(cover.pixel(x, y));
            // Coverage strictly between 0 and 255 marks an edge pixel. Both 0 and 255 go to
            // `inside`, so that figure also covers everything outside the wedge, such as its
            // shadow.
            int& slot = c > 0 && c < 255 ? d.edge : d.inside;
            slot = std::max(slot, most);
        }
    return d;
}

} // namespace

// The body draws from kept pictures what its parts describe, in both schemes and at
// both scales. Only the outline's own edge pixels differ: drawn plainly, the clipped
// backdrop and the wash over it each add the edge's partial coverage.
TEST(WindowWedgeView, KeptPicturesDrawWhatThePartsDescribe)
{
    SimulatedBackdrop desk({1200, 1000});
    for (ColorScheme scheme : {ColorScheme::dark, ColorScheme::light})
        for (State state : {State::rest, State::hovered, State::selected})
            for (double scale : {1.0, 2.0}) {
                SCOPED_TRACE(std::string(scheme == ColorScheme::dark ? "dark, " : "light, ") + stateName(state) + ", "
                             + std::to_string(scale));
                const WindowWedgeView v = wedge(state);
                const EnvironmentValues env = EnvironmentValues::forScheme(scheme);
                const Rect& cf = v.seat.contentFrame;
                // Stacks the parts in the order the body shows them: glass, then lighting and
                // rims, then content placed by the middle of the seat's content frame.
                const View plain =
                    zstack({v.glass(env), zstack({v.glassLighting(env), v.glassRims(env)}, Alignment::topLeading),
                            v.content(env).frame(cf.width(), cf.height()).position(cf.midX(), cf.midY())},
                           Alignment::topLeading)
                        .frame(kPanel.width, kPanel.height, Alignment::topLeading);
                desk.captureBehind(Rect(100, 100, kPanel.width, kPanel.height), scale);
                LayerCache cache;
                // Both renders use the same capture of the desk and the same origin, so a
                // difference between them comes from the caching alone. The second has no cache
                // and draws every part directly.
                const QImage kept = renderImage(v.body(env), kPanel, {&desk, {100, 100}, scale, &cache});
                const QImage drawn = renderImage(plain, kPanel, {&desk, {100, 100}, scale, nullptr});
                const Difference d = differenceOf(kept, drawn, v.outline().path(), scale);
                // The limits are steps out of 255. Rounding when kept pictures are stored and
                // drawn again accounts for small differences, while the edge pixels get the wider
                // limit for the reason given above.
                EXPECT_LE(d.inside, 8);
                EXPECT_LE(d.edge, 48);
            }
}

namespace {

// The key of the wedge's one kept layer at rest.
QString restingKey(const WindowWedgeView& v, const EnvironmentValues& env)
{
    const LayoutNode tree = layout(v.body(env), kPanel);
    // The seat's own pictures are cached layers too. The flag picks out the layer that holds the
    // whole wedge, and the first one found is returned.
    for (const LayoutNode* k : tree.findAll<CachedLayer>())
        if (k->node->as<CachedLayer>()->keptFromSecondFrame)
            return k->node->as<CachedLayer>()->key;
    ADD_FAILURE() << "no kept layer";
    return {};
}

} // namespace

TEST(WindowWedgeView, KeptLayerKeysTellApartCardsThatDifferByLittle)
{
    const EnvironmentValues env = EnvironmentValues::forScheme(ColorScheme::dark);
    WindowWedgeView base = wedge();
    // With one window the label would show the application's name, and the title variants below
    // would then look alike and could share a key.
    base.badgeCount = 2; // the label shows the title
    auto changed = [&](auto change) {
        WindowWedgeView v = base;
        change(v);
        return restingKey(v, env);
    };
    const QString key = restingKey(base, env);
    // Another window that looks the same shares the picture.
    EXPECT_EQ(changed([](WindowWedgeView& v) { v.entry.windowID = 8; }), key);
    const QString variants[] = {
        changed([](WindowWedgeView& v) { v.entry.title = QStringLiteral("Inbox "); }),
        changed([](WindowWedgeView& v) { v.entry.title = QStringLiteral("Inb\u043ex"); }), // a Cyrillic o
        changed([](WindowWedgeView& v) { v.entry.title = QStringLiteral("Inbox|"); }),
        changed([](WindowWedgeView& v) { v.seat.innerRadius = std::nextafter(v.seat.innerRadius, 0.0); }),
        changed([](WindowWedgeView& v) { v.centre.x = std::nextafter(v.centre.x, 1000.0); }),
        changed([](WindowWedgeView& v) { v.isHovered = true; }),
        changed([](WindowWedgeView& v) { v.entry.isMinimized = true; }),
    };
    // Compares each of the seven variants with the base and with those before it, 21 pairs in all,
    // so two different changes cannot end up with the same key either.
    for (std::size_t i = 0; i < std::size(variants); ++i) {
        EXPECT_NE(variants[i], key) << "variant " << i;
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(variants[i], variants[j]) << "variants " << j << " and " << i;
    }
}
