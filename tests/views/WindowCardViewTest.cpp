/*
 * Checks how a window card is laid out, drawn and labelled, by building the view from a made-up
 * entry, laying out its body and looking up nodes of the resulting tree by id. cardOf fills in the
 * entry and the metrics, a test sets the other fields it needs, and laidOut produces the tree,
 * with frames in points from the card's top left corner. The tests on captures also render pixels.
 * The last test counts pictures in a store that outlives a single render, so it empties that store
 * before each count.
 */
#include "CardViewsSupport.h"

#include "browsers/ThumbnailService.h"
#include "views/WindowCardView.h"
#include "views/kit/AccessibilityTree.h"
#include "views/kit/Render.h"

#include <gtest/gtest.h>

using namespace ambrellis;
using namespace ambrellis::kit;
using namespace ambrellis::test;

namespace {

using Metrics = OverlayCardMetrics;
// The four pairs of layout and view mode the tests choose from. The strip window card is 208 by
// 152 points with artwork 104 high, which leaves 48 for the info area; the literal frames further
// down rest on these figures.
const Metrics stripWindow = Metrics::metrics(OverlayLayoutStyle::strip, OverlayViewMode::window);
const Metrics gridWindow = Metrics::metrics(OverlayLayoutStyle::grid, OverlayViewMode::window);
const Metrics stripIcon = Metrics::metrics(OverlayLayoutStyle::strip, OverlayViewMode::icon);
const Metrics gridIcon = Metrics::metrics(OverlayLayoutStyle::grid, OverlayViewMode::icon);

// The entry is taken by value and moved in, so a test can pass a temporary. Flags, images, tint
// and counts keep the view's own defaults, and tests rely on those for whatever they do not set.
WindowCardView cardOf(WindowEntry e, Metrics m = stripWindow)
{
    WindowCardView c;
    c.entry = std::move(e);
    c.metrics = m;
    return c;
}

LayoutNode laidOut(const WindowCardView& c, const EnvironmentValues& env = darkEnvironment())
{
    return layout(c.body(env), c.metrics.size);
}

} // namespace

// Selection chooses between the two base fills and brings the glow, a tint is blended over
// whichever base applies, and hovering changes just the border colour. With reduceMotion the
// selected border grows from 2 to 3 points, while an unselected one stays at 1.
TEST(WindowCardView, FillBorderAndGlowByState)
{
    // Binding the reference to a data member keeps the environment alive for the whole test even
    // if darkEnvironment() returns a temporary.
    const OverlayPalette& pal = darkEnvironment().overlayPalette;
    const IconTint tint{0.6, 1};
    struct Case {
        bool selected, hovered, reduceMotion;
        std::optional<IconTint> tint;
        Color fill, border;
        double width;
        bool glow;
    };
    const Case cases[] = {
        {true, false, false, std::nullopt, pal.selectedCardFill, pal.accent, 2, true},
        {true, false, true, std::nullopt, pal.selectedCardFill, pal.accent, 3, true},
        {true, false, false, tint, pal.blend(pal.selectedCardFill, tint, 1), pal.accent, 2, true},
        // Hovering draws a stronger hairline and leaves the fill alone.
        {false, true, false, std::nullopt, pal.cardFill, pal.strongBorder, 1, false},
        {false, true, true, tint, pal.blend(pal.cardFill, tint, 1), pal.strongBorder, 1, false},
        {false, false, false, std::nullopt, pal.cardFill, pal.border, 1, false},
        {false, false, true, tint, pal.blend(pal.cardFill, tint, 1), pal.border, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "selected " << c.selected << " hovered " << c.hovered << " reduce "
                                        << c.reduceMotion << " tint " << c.tint.has_value());
        WindowCardView card = cardOf(window("Notes", "Shopping"));
        card.isSelected = c.selected;
        card.isHovered = c.hovered;
        card.reduceMotion = c.reduceMotion;
        card.tint = c.tint;
        const LayoutNode tree = laidOut(card);
        const auto* fill = payload<ShapeDrawing>(node(tree, "fill"));
        // ASSERT leaves the whole test, not just this case, because the next lines dereference the
        // pointer. The trace above names the state that failed.
        ASSERT_TRUE(fill);
        EXPECT_EQ(colorOf(fill), c.fill);
        EXPECT_DOUBLE_EQ(fill->shape.cornerRadius, 10);
        const auto* border = payload<ShapeDrawing>(node(tree, "border"));
        ASSERT_TRUE(border);
        EXPECT_EQ(border->mode, ShapeDrawing::Mode::strokeBorder);
        EXPECT_EQ(colorOf(border), c.border);
        EXPECT_DOUBLE_EQ(border->stroke.lineWidth, c.width);
        // An id that is not in the tree gives null, which is the right answer for an unselected
        // card. The expectation on the next line does not stop the test, so the checks on the glow
        // need their own null guard.
        const auto* glow = node(tree, "glow");
        EXPECT_EQ(glow != nullptr, c.glow);
        if (glow) {
            EXPECT_DOUBLE_EQ(payload<BlurEffect>(glow)->radius, 2);
            EXPECT_EQ(colorOf(payload<ShapeDrawing>(glow)), pal.accent.opacity(0.24));
            EXPECT_DOUBLE_EQ(payload<ShapeDrawing>(glow)->stroke.lineWidth, 5);
        }
        // The glow is cut to the card's outline, and so is the artwork's fill.
        if (glow) {
            ASSERT_TRUE(payload<ClipEffect>(glow));
            EXPECT_EQ(payload<ClipEffect>(glow)->shape.kind, Shape::Kind::roundedRectangle);
        }
        const auto* artworkFill = payload<ShapeDrawing>(node(tree, "artworkFill"));
        ASSERT_TRUE(artworkFill);
        EXPECT_EQ(artworkFill->shape.name, QStringLiteral("cardCorners"));
        const auto ax = collectAccessibility(tree);
        // The card counts as one accessible element with the frame of the whole card. A text or
        // icon exposed as an element of its own would raise the count.
        ASSERT_EQ(ax.size(), 1u);
        EXPECT_TRUE(ax[0].hasTrait(AccessibilityTrait::button));
        EXPECT_EQ(ax[0].hasTrait(AccessibilityTrait::selected), c.selected);
        EXPECT_EQ(ax[0].frame, Rect(0, 0, 208, 152));
    }
}

// Window cards put the artwork first, icon cards the info area. Of the four, only the grid window
// drops the second line, and only the window cards carry a small icon beside the text.
TEST(WindowCardView, AreasAndLinesByContentLayout)
{
    struct Case {
        const char* name;
        Metrics metrics;
        bool artworkOnTop;
        bool hasSubtitle;
        bool hasSmallIcon;
        double smallIconSide;
    };
    const Case cases[] = {
        {"strip window", stripWindow, true, true, true, 28},
        {"grid window", gridWindow, true, false, true, 26},
        {"strip icon", stripIcon, false, true, false, 0},
        {"grid icon", gridIcon, false, true, false, 0},
    };
    const QImage icon = solidImage(64, 64);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowCardView card = cardOf(window("Notes", "Shopping list"), c.metrics);
        card.displayIcon = icon;
        const LayoutNode tree = laidOut(card);
        const Rect artwork = node(tree, "artwork")->frame;
        const Rect info = node(tree, "info")->frame;
        EXPECT_EQ(artwork.size, (Size{c.metrics.size.width, c.metrics.artworkHeight}));
        EXPECT_DOUBLE_EQ(info.height(), c.metrics.size.height - c.metrics.artworkHeight);
        // In the icon layouts the artwork has to begin exactly where the info area ends, so the
        // two touch without a gap or an overlap.
        EXPECT_DOUBLE_EQ(artwork.minY(), c.artworkOnTop ? 0 : info.maxY());
        EXPECT_EQ(textOf(tree, "primary"), QStringLiteral("Shopping list"));
        EXPECT_EQ(textOf(tree, "secondary"), c.hasSubtitle ? QStringLiteral("Notes") : QStringLiteral("<none>"));
        const auto* small = node(tree, "smallIcon");
        // The icon is supplied in all four cases, so its absence from the text row in icon layouts
        // comes from the metrics alone; there the artwork area shows it instead.
        EXPECT_EQ(small != nullptr, c.hasSmallIcon);
        if (small) {
            EXPECT_EQ(small->frame.size, (Size{c.smallIconSide, c.smallIconSide}));
            EXPECT_NEAR(small->frame.minX(), 9, 1e-9); // the info area's side padding
        }
        // Fonts from the metrics.
        EXPECT_DOUBLE_EQ(payload<TextContent>(node(tree, "primary"))->style.font.size, c.metrics.titleFontSize);
        EXPECT_EQ(payload<TextContent>(node(tree, "primary"))->style.font.weight, FontWeight::medium);
    }
    // Without an icon the text row has no small icon, whatever the metrics.
    EXPECT_FALSE(node(laidOut(cardOf(window("Notes", "x"))), "smallIcon"));
}

TEST(WindowCardView, ApplicationCardsSwapTheirLines)
{
    const LayoutNode app = laidOut(cardOf(application(QStringLiteral("Calculator")), stripIcon));
    EXPECT_EQ(textOf(app, "primary"), QStringLiteral("Calculator"));
    EXPECT_EQ(textOf(app, "secondary"), QStringLiteral("Open application"));
    // A tab's secondary line is its host.
    const LayoutNode t = laidOut(cardOf(tab("Docs", "https://www.example.org/a")));
    EXPECT_EQ(textOf(t, "primary"), QStringLiteral("Docs"));
    EXPECT_EQ(textOf(t, "secondary"), QStringLiteral("example.org"));
}

// Covers the picture that stands in for a capture in window views and the one that fills the
// artwork in icon views. Without an icon the same node carries a symbol, whose font size is a
// fraction of the icon side for those metrics: 0.67 of 58.24 is about 39.02 in the strip, 0.62 of
// 84 is 52.08 in the grid icon view.
TEST(WindowCardView, ArtworkAndPlaceholderSizes)
{
    // Twice as wide as high, so that stretching would show: fitted into a side of 80 it has to
    // come out 80 by 40.
    const QImage icon = solidImage(64, 32);
    struct Case {
        const char* name;
        Metrics metrics;
        bool withIcon;
        const char* symbolName; // none: the icon is drawn
        double side;            // of the icon frame, or the symbol's font size
    };
    const Case cases[] = {
        {"strip window, icon", stripWindow, true, nullptr, 58.24},
        {"grid window, icon", gridWindow, true, nullptr, 64},
        {"strip window, no icon", stripWindow, false, "macwindow", 0.67 * 58.24},
        {"strip icon view", stripIcon, true, nullptr, 80},
        {"grid icon view", gridIcon, true, nullptr, 84},
        {"grid icon view, no icon", gridIcon, false, "app.dashed", 0.62 * 84},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowCardView card = cardOf(window("Notes", "x"), c.metrics);
        if (c.withIcon)
            card.displayIcon = icon;
        // The two content layouts use different ids for the picture, so the metrics decide which
        // one to look up.
        const bool iconView = c.metrics.contentLayout == Metrics::ContentLayout::metadataThenArtwork;
        const LayoutNode tree = laidOut(card);
        const LayoutNode* art = node(tree, iconView ? "artworkIcon" : "placeholder");
        ASSERT_TRUE(art);
        if (c.symbolName) {
            const auto* sym = payload<SymbolContent>(art);
            ASSERT_TRUE(sym);
            EXPECT_EQ(sym->name, QString::fromUtf8(c.symbolName));
            EXPECT_NEAR(sym->font.size, c.side, 1e-9);
            EXPECT_EQ(sym->font.weight, FontWeight::light);
        } else {
            EXPECT_NEAR(art->frame.width(), c.side, 1e-9);
            // along() gives the laid-out node that holds the content, which is needed here for its
            // frame; payload() gives the content alone.
            const auto* img = along<ImageContent>(art);
            ASSERT_TRUE(img);
            // Fitted, keeping the 2:1 aspect ratio, centred in the artwork.
            EXPECT_NEAR(img->frame.width(), c.side, 1e-9);
            EXPECT_NEAR(img->frame.height(), c.side / 2, 1e-9);
            // This is half the card's width, written relative to the strip: 104 + (208 - 208) / 2
            // = 104, and a card 300 wide would give 104 + 46 = 150.
            EXPECT_NEAR(img->frame.midX(), 104 + (c.metrics.size.width - 208) / 2, 1e-9);
        }
    }
}

TEST(WindowCardView, ThumbnailOrPlaceholder)
{
    WindowCardView card = cardOf(window("Notes", "x"));
    card.displayIcon = solidImage(32, 32);
    // Four times as wide as high. The width limits it: the scale is 208 / 400 = 0.52, so it is
    // drawn 52 high and starts at (104 - 52) / 2 = 26.
    card.thumbnail = solidImage(400, 100);
    LayoutNode tree = laidOut(card);
    const LayoutNode* thumb = node(tree, "thumbnail");
    ASSERT_TRUE(thumb);
    EXPECT_FALSE(node(tree, "placeholder"));
    // Fitted inside the 208 x 104 area: bands above and below.
    EXPECT_EQ(thumb->frame, Rect(0, 26, 208, 52));
    EXPECT_FALSE(payload<ClipEffect>(thumb)); // it keeps clear of the rounded corners
    // A capture as wide as the area reaches the corners and is cut to the card's outline.
    card.thumbnail = solidImage(416, 208);
    const LayoutNode wide = laidOut(card);
    // At 416 by 208 the scale is 0.5, which gives exactly 208 by 104. No band is left at the top,
    // so here the clip is required, where the narrower picture had to do without one.
    ASSERT_TRUE(payload<ClipEffect>(node(wide, "thumbnail")));
    EXPECT_EQ(payload<ClipEffect>(node(wide, "thumbnail"))->shape.name, QStringLiteral("cardCorners"));
    // Its top corners are transparent where the card is rounded; its middle is drawn.
    const QImage img = renderImage(card.body(darkEnvironment()), card.metrics.size, {nullptr, {}, 1});
    // At scale 1 a pixel equals a point, so this is the outermost corner and (104, 50) lies close
    // to the middle of the artwork.
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
    EXPECT_EQ(img.pixelColor(104, 50), QColor(200, 40, 40));
    // Null and zero-sized captures draw the placeholder.
    for (const QImage& none : {QImage(), QImage(0, 0, QImage::Format_ARGB32)}) {
        card.thumbnail = none;
        // Assigning a new tree ends the life of the nodes found in the old one, so thumb must not
        // be read from here on.
        tree = laidOut(card);
        EXPECT_FALSE(node(tree, "thumbnail"));
        EXPECT_TRUE(node(tree, "placeholder"));
        EXPECT_FALSE(renderImage(card.body(darkEnvironment()), card.metrics.size).isNull());
    }
}

// The marks are placed against the artwork area, not the whole card, so the lower one ends at 104
// and not at 152. Their frames include the padding, which is why they reach 208 and 104 instead of
// stopping at 202 and 98.
TEST(WindowCardView, MinimizedAndAudioCorners)
{
    WindowCardView card = cardOf(window("Player", "Song"));
    card.entry.isMinimized = true;
    card.thumbnail = solidImage(208, 104);
    card.isPlayingAudio = true;
    const LayoutNode tree = laidOut(card);
    const Rect mini = node(tree, "minimized")->frame;
    const Rect audio = node(tree, "audio")->frame;
    // Bottom right and top right of the artwork, padded 6 from the corner.
    EXPECT_NEAR(mini.maxX(), 208, 1e-9);
    EXPECT_NEAR(mini.maxY(), 104, 1e-9);
    EXPECT_NEAR(audio.maxX(), 208, 1e-9);
    EXPECT_NEAR(audio.minY(), 0, 1e-9);
    // The capsule is a separate child of the decoration, at index 1. Changing the order of the
    // decoration's children would break this lookup.
    const LayoutNode* decorated = along<Decoration>(node(tree, "minimized"));
    ASSERT_TRUE(decorated);
    const auto* capsule = payload<ShapeDrawing>(&decorated->children[1]);
    ASSERT_TRUE(capsule);
    EXPECT_EQ(capsule->shape.kind, Shape::Kind::capsule);
    EXPECT_EQ(colorOf(capsule), Color::black(0.55));
    // Without activity there is no audio corner.
    card.isPlayingAudio = false;
    EXPECT_FALSE(node(laidOut(card), "audio"));
}

// Pins the wording and order of the spoken label, both as the view builds it and as the laid-out
// tree exposes it. A part without a value disappears together with its comma. Microphone use comes
// before audio, and the window count comes last.
TEST(WindowCardView, AccessibilityLabelParts)
{
    DisplayInfo second;
    second.number = 2;
    struct Case {
        const char* name;
        WindowCardView card;
        const char* label;
    };
    WindowCardView everything = cardOf(tab("Radio", "https://www.radio.example/live"));
    everything.isIncognito = true;
    everything.isPlayingAudio = true;
    everything.isUsingMicrophone = true;
    everything.display = second;
    everything.entry.isMinimized = true;
    everything.badgeCount = 3;
    WindowCardView plain = cardOf(window("Notes", "Shopping"));
    WindowCardView counted = cardOf(window("Notes", "Shopping"));
    counted.badgeCount = 12;
    counted.display = second;
    counted.entry.isMinimized = true;
    // The cards are copied into the table, so their fields have to be complete by this point.
    const Case cases[] = {
        {"all ten kinds that go together", everything,
         "Chrome, Radio, tab, radio.example, incognito, tab using microphone, tab playing audio, Screen 2, minimized, "
         "3 windows"},
        {"a plain window", plain, "Notes, Shopping"},
        {"screen before minimized before the count", counted, "Notes, Shopping, Screen 2, minimized, 12 windows"},
        {"an application", cardOf(application("Calculator")), "Calculator, Open application, installed application"},
        {"a web result", cardOf(webResult("weather")), "Web, weather, opens in your browser"},
        // A tab whose address has not arrived yet: no empty host after "tab, ".
        {"a tab without host", cardOf(tab("New Tab", "")), "Chrome, New Tab, tab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.card.accessibilityLabel(), QString::fromUtf8(c.label));
        const auto ax = collectAccessibility(laidOut(c.card));
        ASSERT_EQ(ax.size(), 1u);
        EXPECT_EQ(ax[0].label, QString::fromUtf8(c.label));
    }
}

// One card is changed step by step, so the order of the checks matters: the unselected colour is
// read before isSelected is set, and the card stays selected for the width checks.
TEST(WindowCardView, CountChipAndBadges)
{
    const OverlayPalette& pal = darkEnvironment().overlayPalette;
    WindowCardView card = cardOf(window("<i>Notes</i>", "x"));
    card.badgeCount = 12;
    LayoutNode tree = laidOut(card);
    const auto* chipText = payload<TextContent>(node(tree, "countChip"));
    ASSERT_TRUE(chipText);
    EXPECT_EQ(chipText->string, QStringLiteral("12"));
    // Digits of equal width are what let 19 and 20 take the same room further down.
    EXPECT_TRUE(chipText->style.font.monospacedDigits);
    EXPECT_DOUBLE_EQ(chipText->style.font.size, 9);
    EXPECT_EQ(chipText->style.color, pal.secondaryText);
    // The tooltip names the application as plain text.
    bool found = false;
    for (const auto& tip : collectTooltips(tree))
        found |= tip.text == QStringLiteral("12 windows in <i>Notes</i>");
    // The text may be anywhere among the tooltips, but it has to match in full; a name with its
    // angle brackets escaped or its tags removed would not.
    EXPECT_TRUE(found);
    card.isSelected = true;
    EXPECT_EQ(payload<TextContent>(node(laidOut(card), "countChip"))->style.color, pal.text);

    // The chip keeps its width as the count gains a ten.
    card.badgeCount = 19;
    const double nineteen = node(laidOut(card), "countChip")->frame.width();
    card.badgeCount = 20;
    EXPECT_DOUBLE_EQ(node(laidOut(card), "countChip")->frame.width(), nineteen);
    card.badgeCount = std::nullopt;
    EXPECT_FALSE(node(laidOut(card), "countChip"));

    // Tab and application badges by kind.
    auto tooltips = [](const LayoutNode& t) {
        QStringList out;
        for (const auto& tip : collectTooltips(t))
            out << tip.text;
        return out;
    };
    EXPECT_TRUE(tooltips(laidOut(cardOf(tab("Docs", "https://a.example")))).contains(TabBadge::tooltip()));
    EXPECT_TRUE(tooltips(laidOut(cardOf(application("Calc")))).contains(ApplicationBadge::tooltip()));
    // A plain window without a count has neither chip nor badge, so no tooltip at all may remain.
    EXPECT_TRUE(tooltips(laidOut(cardOf(window("Notes", "x")))).isEmpty());
}

// Guards against the title being read as rich text, where the tags would vanish and the entity
// would shrink to one character. The stored string, the lines after layout and the drawn width are
// checked separately, since each could go wrong alone.
TEST(WindowCardView, MarkupInTitlesIsDrawnLiterally)
{
    const QString title = QStringLiteral("<b>Bold</b> &amp; <img src=x>");
    WindowCardView card = cardOf(window("Notes", title));
    // The card holds its own copy of the metrics, so widening it leaves the shared strip constant
    // unchanged.
    card.metrics.size.width = 1000; // room for the whole title
    const LayoutNode tree = laidOut(card);
    EXPECT_EQ(textOf(tree, "primary"), title);
    const auto* t = along<TextContent>(node(tree, "primary"));
    ASSERT_TRUE(t->text);
    EXPECT_EQ(t->text->lines, QStringList{title});
    EXPECT_NEAR(t->frame.width(), measureWidth(title, Font::system(12, FontWeight::medium)), 0.5);
}

// Counts the scaled copies that drawing a still leaves behind. No icon is set on these cards, so
// the still is the one picture that could add to the count.
TEST(WindowCardView, AStillCapturedForItsCardIsDrawnAtTheSizeItWasCaptured)
{
    // A still fitted into the card's artwork area times the scale, as the captures
    // are made, needs no copy at another size; one captured for a smaller card does.
    struct Case {
        Metrics metrics;
        double scale;
        Rect window;
    };
    const Case cases[] = {
        {gridWindow, 1, Rect(0, 0, 484, 316)},
        {gridWindow, 2, Rect(0, 0, 1280, 400)},
        {stripWindow, 1, Rect(0, 0, 484, 316)},
        {stripWindow, 1.5, Rect(0, 0, 300, 900)},
    };
    for (const Case& c : cases) {
        // The box is in pixels. For the strip at scale 1.5 it is 312 by 156, where a window of 300
        // by 900 is limited by its height and fits at 52 by 156.
        const Size box{c.metrics.size.width * c.scale, c.metrics.artworkHeight * c.scale};
        const auto pixels = ThumbnailService::configuration(c.window, box);
        ASSERT_TRUE(pixels);
        WindowCardView card = cardOf(window("Notes", "x"), c.metrics);
        card.thumbnail = solidImage(pixels->width, pixels->height);
        // Without this, copies kept from an earlier case or test would be counted as well.
        releaseKeptPictures();
        renderImage(card.body(darkEnvironment()), card.metrics.size, {nullptr, {}, c.scale});
        EXPECT_EQ(scaledImagesHeld().count, 0u) << c.metrics.size.width << " at " << c.scale;
    }
    // A still made for the strip is too small for the grid card, so drawing it there has to leave
    // one scaled copy. This also shows that the zero expected above is not just a store that never
    // fills.
    const Size stripBox{stripWindow.size.width, stripWindow.artworkHeight};
    const auto small = ThumbnailService::configuration(Rect(0, 0, 484, 316), stripBox);
    WindowCardView card = cardOf(window("Notes", "x"), gridWindow);
    card.thumbnail = solidImage(small->width, small->height);
    releaseKeptPictures();
    renderImage(card.body(darkEnvironment()), card.metrics.size, {nullptr, {}, 1});
    EXPECT_EQ(scaledImagesHeld().count, 1u) << "a strip's still in a grid card is enlarged";
    // Leaves nothing held for tests that run afterwards.
    releaseKeptPictures();
}
