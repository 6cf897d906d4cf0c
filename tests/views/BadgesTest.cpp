/*
 * Checks the small badges and the close button by laying out their views and inspecting the
 * result. Most tests follow one path: build a view for a palette, lay it out in a fixed size, then
 * read symbols, shapes, texts, tooltips and frames from the tree. The last test renders pixels
 * instead, because it looks at how a shadow falls. Expected colours come from the same environment
 * the view was given, except where a colour must not follow the palette.
 */
#include "views/Badges.h"
#include "views/kit/AccessibilityTree.h"
#include "views/kit/Layout.h"
#include "views/kit/Render.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ambrellis;
using namespace ambrellis::kit;
using Subject = AudioActivityBadge::Subject;

namespace {

// Collects the symbols in the order findAll gives them, which tests rely on when they index the
// result. The pointers own nothing, so the tree has to outlive them.
std::vector<const SymbolContent*> symbols(const LayoutNode& tree)
{
    std::vector<const SymbolContent*> out;
    for (const auto* n : tree.findAll<SymbolContent>())
        out.push_back(n->node->as<SymbolContent>());
    return out;
}

// As symbols(), but for fills and strokes. Only the drawing is returned; a test that needs the
// frame has to ask the tree for the node itself.
std::vector<const ShapeDrawing*> shapes(const LayoutNode& tree)
{
    std::vector<const ShapeDrawing*> out;
    for (const auto* n : tree.findAll<ShapeDrawing>())
        out.push_back(n->node->as<ShapeDrawing>());
    return out;
}

const EnvironmentValues darkEnv = EnvironmentValues::forScheme(ColorScheme::dark);
const EnvironmentValues lightEnv = EnvironmentValues::forScheme(ColorScheme::light);

} // namespace

TEST(AudioActivityBadge, TooltipsAndAccessibilityPhrases)
{
    struct Case {
        bool playing, recording;
        Subject subject;
        const char* tooltip;
        QStringList phrases;
    };
    // The two outputs order things differently when both flags are set: the tooltip names audio
    // first, the phrases put the microphone first.
    const Case cases[] = {
        {true,
         true,
         Subject::application,
         "This app is playing audio and using the microphone",
         {"app using microphone", "app playing audio"}},
        {true,
         true,
         Subject::tab,
         "This tab is playing audio and using the microphone",
         {"tab using microphone", "tab playing audio"}},
        {true, false, Subject::tab, "This tab is playing audio", {"tab playing audio"}},
        {false, true, Subject::application, "This app is using the microphone", {"app using microphone"}},
        {false, false, Subject::tab, "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AudioActivityBadge::tooltip(c.playing, c.recording, c.subject), QString::fromUtf8(c.tooltip));
        EXPECT_EQ(AudioActivityBadge::accessibilityPhrases(c.playing, c.recording, c.subject), c.phrases);
    }
}

TEST(AudioActivityBadge, WithNoActivityTakesNoSpace)
{
    const View mark = fill(Shape::rectangle(), Color::black()).frame(10, 10);
    // The idle badge sits between the marks because an empty child could still cost a gap. Two
    // 10-point marks with one 4-point gap make 24; a second gap would make 28 and the frames would
    // differ.
    const View with =
        hstack({mark, AudioActivityBadge{false, false, Subject::tab, true, false}.body(), mark}, 4).id("row");
    const View without = hstack({mark, mark}, 4).id("row");
    EXPECT_EQ(layout(with, {100, 20}).find("row")->frame, layout(without, {100, 20}).find("row")->frame);
}

TEST(AudioActivityBadge, MicrophoneFirstAndFixedColoursOverArtwork)
{
    const LayoutNode tree =
        layout(AudioActivityBadge{true, true, Subject::application, true, false}.body(lightEnv), {60, 30});
    const auto syms = symbols(tree);
    // Fatal on purpose, since the lines below index both entries.
    ASSERT_EQ(syms.size(), 2u);
    EXPECT_EQ(syms[0]->name, QStringLiteral("mic.fill"));
    EXPECT_EQ(syms[1]->name, QStringLiteral("speaker.wave.2.fill"));
    // Over artwork: fixed orange and white even in the light palette, 10 pt glyphs on a dark capsule.
    EXPECT_EQ(syms[0]->color, Color::rgb8(255, 159, 10));
    EXPECT_EQ(syms[1]->color, Color::white(1));
    EXPECT_DOUBLE_EQ(syms[0]->font.size, 10);
    const auto fills = shapes(tree);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0]->shape.kind, Shape::Kind::capsule);
    EXPECT_EQ(std::get<Color>(fills[0]->paint), Color::black(0.55));

    // Not over artwork: palette colours, 9 pt, no capsule and no padding.
    const LayoutNode plain = layout(AudioActivityBadge{true, true, Subject::tab, false, true}.body(lightEnv), {60, 30});
    const auto ps = symbols(plain);
    EXPECT_EQ(ps[0]->color, lightEnv.overlayPalette.microphoneIndicator);
    EXPECT_EQ(ps[1]->color, lightEnv.overlayPalette.onAccentText);
    EXPECT_DOUBLE_EQ(ps[0]->font.size, 9);
    EXPECT_TRUE(shapes(plain).empty());
}

TEST(KindBadges, TextSymbolColoursAndTooltips)
{
    struct Case {
        View view;
        const char* symbol;
        const char* label;
        const char* tooltip;
        Color fg, ring;
    };
    // A reference into darkEnv, the same environment the views are built with, so expected and
    // actual colours share one source.
    const OverlayPalette& p = darkEnv.overlayPalette;
    const Case cases[] = {
        {ApplicationBadge{false}.body(darkEnv), "arrow.up.forward.app", "App",
         "An installed application; selecting it opens the app", p.secondaryText, p.border},
        {TabBadge{true}.body(darkEnv), "square.on.square", "Tab", "An open browser tab", p.onAccentSecondaryText,
         p.onAccentSecondaryText.opacity(0.5)},
    };
    for (const Case& c : cases) {
        const LayoutNode tree = layout(c.view, {100, 40});
        const auto syms = symbols(tree);
        ASSERT_EQ(syms.size(), 1u);
        EXPECT_EQ(syms[0]->name, QString::fromUtf8(c.symbol));
        EXPECT_EQ(syms[0]->color, c.fg);
        const auto texts = tree.findAll<TextContent>();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0]->node->as<TextContent>()->string, QString::fromUtf8(c.label));
        const auto ring = shapes(tree);
        ASSERT_EQ(ring.size(), 1u);
        EXPECT_EQ(ring[0]->mode, ShapeDrawing::Mode::strokeBorder);
        EXPECT_DOUBLE_EQ(ring[0]->shape.cornerRadius, 5);
        EXPECT_EQ(std::get<Color>(ring[0]->paint), c.ring);
        // The ring frames the content with 4 points beside and 1 above and below.
        const Rect ringFrame = tree.findAll<ShapeDrawing>()[0]->frame;
        // Frames are compared with each other rather than with fixed numbers, so the checks hold
        // whatever size the font gives the symbol and the label.
        const Rect sym = tree.findAll<SymbolContent>()[0]->frame;
        const Rect txt = texts[0]->frame;
        EXPECT_NEAR(sym.minX() - ringFrame.minX(), 4, 1e-9);
        EXPECT_NEAR(ringFrame.maxX() - txt.maxX(), 4, 1e-9);
        // Two points separate the symbol's right edge from the label's left edge.
        EXPECT_NEAR(sym.minX() + sym.width() + 2, txt.minX(), 1e-9);
        // The taller of symbol and label sets the height, plus one point above and one below,
        // hence the 2.
        EXPECT_NEAR(ringFrame.height(), std::max(sym.height(), txt.height()) + 2, 1e-9);
        // Hidden from accessibility, with a tooltip over the whole badge.
        EXPECT_TRUE(collectAccessibility(tree).empty());
        const auto tips = collectTooltips(tree);
        ASSERT_EQ(tips.size(), 1u);
        EXPECT_EQ(tips[0].text, QString::fromUtf8(c.tooltip));
        EXPECT_EQ(tips[0].frame, ringFrame);
    }
}

TEST(IncognitoBadge, RingWidthHasAOnePointFloor)
{
    // The width of 1.4 at size 20 is 0.07 of the size. The same share of 10 would be 0.7, which
    // the floor raises to 1.
    EXPECT_DOUBLE_EQ((IncognitoBadge{false, 10}.ringWidth()), 1);
    EXPECT_DOUBLE_EQ((IncognitoBadge{false, 20}.ringWidth()), 1.4);
    const LayoutNode tree = layout(IncognitoBadge{true, 20}.body(darkEnv), {40, 40});
    const auto s = shapes(tree);
    // The background fill comes first and the ring second; the indexes below depend on that order.
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(std::get<Color>(s[0]->paint), Color::white(0.12));
    EXPECT_EQ(s[1]->mode, ShapeDrawing::Mode::strokeBorder);
    EXPECT_DOUBLE_EQ(s[1]->stroke.lineWidth, 1.4);
    EXPECT_EQ(std::get<Color>(s[1]->paint), darkEnv.overlayPalette.onAccentSecondaryText);
    EXPECT_EQ(tree.findAll<ShapeDrawing>()[0]->frame.size, (Size{20, 20}));
    EXPECT_DOUBLE_EQ(symbols(tree)[0]->font.size, 0.58 * 20);
    EXPECT_EQ(collectTooltips(tree).front().text, QStringLiteral("Incognito window"));

    // A broken size gives an empty badge rather than a frame of no meaning.
    for (double bad : {-5.0, double(NAN)}) {
        // NaN needs its own case beside the negative size: every ordered comparison with it is
        // false, so a check such as "size < 0" would let it through. The ring width must still
        // come out as the floor value.
        const LayoutNode b = layout(IncognitoBadge{false, bad}.body(darkEnv), {40, 40});
        EXPECT_EQ(b.frame.size, (Size{0, 0}));
        EXPECT_DOUBLE_EQ((IncognitoBadge{false, bad}.ringWidth()), 1);
    }
}

TEST(CloseButtonView, KeepsItsFrameAndChangesOnlyColours)
{
    const OverlayPalette& p = darkEnv.overlayPalette;
    for (bool active : {false, true}) {
        SCOPED_TRACE(active);
        const LayoutNode tree = layout(CloseButtonView{active}.body(darkEnv), {100, 100});
        // The 18-point button is centred in the 100-point area: (100 - 18) / 2 = 41 on both axes.
        // Running the same check for both states shows that becoming active does not move or
        // resize it.
        EXPECT_EQ(tree.frame, Rect(41, 41, 18, 18));
        const auto s = shapes(tree);
        ASSERT_EQ(s.size(), 2u);
        // The fill is the same in both states; only the border and the symbol's colour depend on
        // active.
        EXPECT_EQ(std::get<Color>(s[0]->paint), p.chipFill);
        EXPECT_EQ(std::get<Color>(s[1]->paint), active ? p.strongBorder : p.border);
        const auto sym = symbols(tree);
        ASSERT_EQ(sym.size(), 1u);
        EXPECT_EQ(sym[0]->name, QStringLiteral("xmark"));
        EXPECT_EQ(sym[0]->color, active ? p.text : p.secondaryText);
        EXPECT_TRUE(collectAccessibility(tree).empty());
        EXPECT_TRUE(collectTooltips(tree).empty());
    }
}

TEST(CloseButtonView, DrawsWithTheDarkPaletteWithoutAnEnvironment)
{
    // No environment is passed, so this covers the default argument of body(), which has to supply
    // the dark palette.
    const LayoutNode tree = layout(CloseButtonView{}.body(), {18, 18});
    EXPECT_EQ(std::get<Color>(shapes(tree)[0]->paint), OverlayPalette::dark().chipFill);
}

TEST(CloseButtonView, CastsItsShadowDownwards)
{
    // Drawn at scale 2, so 30 points become 60 pixels and the centre lies at pixel (30, 30). The
    // disc's 9-point radius is 18 pixels, which puts the samples at 19 just outside its edge,
    // where the disc's own fill does not hide the shadow.
    const QImage img = renderImage(CloseButtonView{false}.body(darkEnv), {30, 30}, {nullptr, {}, 2});
    // Below the 18-point disc the shadow shows; the same distance above, less of it.
    const int below = qAlpha(img.pixel(30, 30 + 19));
    const int above = qAlpha(img.pixel(30, 30 - 19));
    EXPECT_GT(below, 0);
    // Compared with the upper sample instead of expecting zero there, because a blurred shadow may
    // also reach a little above the disc.
    EXPECT_GT(below, above);
}
