/*
 * Checks the list row and the preview pane for windows, tabs and applications by laying each out
 * at a fixed size and looking up nodes by id. rowOf and paneOf build the views from an entry, a
 * test sets further fields, and the two laidOut overloads turn the views into trees from which
 * frames, colours and texts are read. Fields have to be set before the layout, since a tree shows
 * the view as it was at that moment.
 */
#include "CardViewsSupport.h"

#include "views/WindowRowView.h"
#include "views/kit/AccessibilityTree.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ambrellis;
using namespace ambrellis::kit;
using namespace ambrellis::test;

namespace {

// Sets the entry alone, so a row starts out with the view's defaults for selection, hover, tint,
// icon and count.
WindowRowView rowOf(WindowEntry e)
{
    WindowRowView r;
    r.entry = std::move(e);
    return r;
}

// Rows get 288 by 46 points, so distances from the right edge are counted back from 288.
LayoutNode laidOut(const WindowRowView& r) { return layout(r.body(darkEnvironment()), {288, 46}); }

// An empty optional stands for no selection. The live badge is switched on here, so a test that
// expects no live mark either has no capture on show or turns the badge off itself.
WindowPreviewView paneOf(std::optional<WindowEntry> e)
{
    WindowPreviewView v;
    v.entry = std::move(e);
    v.showsLiveBadge = true;
    return v;
}

// The expected image height and the position of the live mark are worked out from this 500 by 440
// pane.
LayoutNode laidOut(const WindowPreviewView& v) { return layout(v.body(darkEnvironment()), {500, 440}); }

// Keeps the order in which findAll meets the symbols, so a test can check the sequence of marks
// and not just their presence.
QStringList symbolNames(const LayoutNode& tree)
{
    QStringList out;
    for (const auto* n : tree.findAll<SymbolContent>())
        out << n->node->as<SymbolContent>()->name;
    return out;
}

// Neither value can be converted to an integer with a defined result, so the meta line has to drop
// such a size before formatting it.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

} // namespace

// Selection wins over hovering, hovering over the tint, and the tint over nothing. The first and
// third cases carry a tint that must leave no trace in the colour, unlike a card, where the tint
// is blended into the selected fill as well.
TEST(WindowRowView, BackgroundPrecedence)
{
    const OverlayPalette& pal = darkEnvironment().overlayPalette;
    const IconTint tint{0.3, 0.9};
    struct Case {
        bool selected, hovered;
        std::optional<IconTint> tint;
        std::optional<Color> fill; // none: no fill drawn
    };
    const Case cases[] = {
        {true, false, tint, pal.accentFill},
        {true, true, std::nullopt, pal.accentFill},
        {false, true, tint, pal.strongBorder.opacity(0.35)},
        {false, false, std::nullopt, std::nullopt},
        {false, false, tint, pal.blend(pal.cardFill, tint, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.selected << c.hovered << c.tint.has_value());
        WindowRowView r = rowOf(window("Notes", "Shopping"));
        r.isSelected = c.selected;
        r.isHovered = c.hovered;
        r.tint = c.tint;
        const LayoutNode tree = laidOut(r);
        const auto* bg = payload<ShapeDrawing>(node(tree, "background"));
        // An idle row without a tint draws no background, so null is the expected result there and
        // the colour checks are skipped.
        ASSERT_EQ(bg != nullptr, c.fill.has_value());
        if (bg) {
            EXPECT_EQ(colorOf(bg), *c.fill);
            EXPECT_DOUBLE_EQ(bg->shape.cornerRadius, 8);
        }
        const auto ax = collectAccessibility(tree);
        ASSERT_EQ(ax.size(), 1u);
        EXPECT_EQ(ax[0].hasTrait(AccessibilityTrait::selected), c.selected);
        EXPECT_TRUE(ax[0].hasTrait(AccessibilityTrait::button));
    }
}

TEST(WindowRowView, TextsAndMarks)
{
    const OverlayPalette& pal = darkEnvironment().overlayPalette;
    struct Case {
        bool selected;
        FontWeight sourceWeight;
        Color source, title;
    };
    // Selection changes the weight of the source line and the text colours, because the row then
    // lies on the accent fill. Strings, font sizes and marks have to stay the same in both cases.
    for (const Case& c : {Case{true, FontWeight::semibold, pal.onAccentText, pal.onAccentSecondaryText},
                          Case{false, FontWeight::medium, pal.text, pal.secondaryText}}) {
        WindowRowView r = rowOf(tab("Docs", "https://www.example.org/x"));
        r.isSelected = c.selected;
        r.isPlayingAudio = true;
        r.badgeCount = 3;
        const LayoutNode tree = laidOut(r);
        const auto* source = payload<TextContent>(node(tree, "source"));
        EXPECT_EQ(source->string, QStringLiteral("example.org"));
        EXPECT_DOUBLE_EQ(source->style.font.size, 14);
        EXPECT_EQ(source->style.font.weight, c.sourceWeight);
        EXPECT_EQ(source->style.color, c.source);
        const auto* title = payload<TextContent>(node(tree, "title"));
        EXPECT_EQ(title->string, QStringLiteral("Docs"));
        EXPECT_DOUBLE_EQ(title->style.font.size, 11);
        EXPECT_EQ(title->style.color, c.title);
        // Tab badge, audio badge, then the count at the right edge (9 points in).
        const auto* count = payload<TextContent>(node(tree, "count"));
        EXPECT_EQ(count->string, QStringLiteral("3"));
        EXPECT_TRUE(count->style.font.monospacedDigits);
        EXPECT_EQ(count->style.color, c.title);
        EXPECT_NEAR(node(tree, "count")->frame.maxX(), 288 - 9, 0.5);
        // The count is text and so not in this list. No displayIcon is set, so a symbol takes the
        // icon's place and comes first, before the two badges.
        EXPECT_EQ(symbolNames(tree), (QStringList{"macwindow", "square.on.square", "speaker.wave.2.fill"}));
    }
    // A minimized window without a count: the arrows, no count.
    WindowRowView m = rowOf(window("Notes", "x"));
    m.entry.isMinimized = true;
    const LayoutNode tree = laidOut(m);
    EXPECT_TRUE(symbolNames(tree).contains("arrow.down.right.and.arrow.up.left"));
    EXPECT_FALSE(node(tree, "count"));
}

// A card keeps an icon's proportions, but a row fills its square: 64 by 16 has to come out 26 by
// 26, where fitting would give 26 by 6.5.
TEST(WindowRowView, IconIsStretchedIntoItsSquare)
{
    WindowRowView r = rowOf(window("Notes", "x"));
    r.displayIcon = solidImage(64, 16);
    const LayoutNode tree = laidOut(r);
    const LayoutNode* img = along<ImageContent>(node(tree, "icon"));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->node->as<ImageContent>()->contentMode, ContentMode::stretch);
    EXPECT_EQ(img->frame.size, (Size{26, 26}));
    EXPECT_NEAR(img->frame.minX(), 9, 1e-9);
    // The row's label is built as a card's; an empty host leaves no dangling comma.
    EXPECT_EQ(rowOf(tab("New Tab", "")).accessibilityLabel(), QStringLiteral("Chrome, New Tab, tab"));
}

// The pane shows the capture if there is one, else the icon, else a placeholder, and
// showsIconInsteadOfThumbnail puts the icon ahead of the capture. The live mark belongs to a
// visible capture: in the second and fourth cases the badge is switched on, yet no mark may
// appear.
TEST(WindowPreviewView, ImageBlockAndLiveMark)
{
    const QImage capture = solidImage(800, 400);
    const QImage icon = solidImage(64, 32);
    struct Case {
        const char* name;
        bool thumbnail, icon, iconInstead, liveBadge;
        const char* shown; // id of the image block's content
        double iconSide;   // width of the fitted icon frame
        bool live;
    };
    const Case cases[] = {
        {"window view with a capture", true, true, false, true, "thumbnail", 0, true},
        {"window view without a capture", false, true, false, true, "icon", 72, false},
        {"icon view with a capture", true, true, true, false, "icon", 132, false},
        {"nothing to show", false, false, false, true, "placeholder", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowPreviewView v = paneOf(window("Notes", "x"));
        if (c.thumbnail)
            v.thumbnail = capture;
        if (c.icon)
            v.displayIcon = icon;
        v.showsIconInsteadOfThumbnail = c.iconInstead;
        v.showsLiveBadge = c.liveBadge;
        const LayoutNode tree = laidOut(v);
        // Exactly one of the three ids may be present. Going through std::string makes the
        // comparison look at the characters and not at the pointers.
        for (const char* id : {"thumbnail", "icon", "placeholder"})
            EXPECT_EQ(node(tree, id) != nullptr, std::string(id) == c.shown) << id;
        if (c.iconSide > 0) {
            EXPECT_DOUBLE_EQ(node(tree, "icon")->frame.width(), c.iconSide);
            // Fitted without distortion.
            const auto* img = along<ImageContent>(node(tree, "icon"));
            // The icon is 64 by 32, so a frame 72 wide holds a picture 36 high and one 132 wide
            // holds 66.
            EXPECT_DOUBLE_EQ(img->frame.height(), c.iconSide / 2);
        }
        EXPECT_EQ(node(tree, "live") != nullptr, c.live);
        // The image block takes what the 34-point caption and the 12-point gap leave.
        EXPECT_DOUBLE_EQ(node(tree, "imageBlock")->frame.height(), 440 - 34 - 12);
    }
    // The live mark: top right, 12 points in, "LIVE" in the live colour.
    WindowPreviewView v = paneOf(window("Notes", "x"));
    v.thumbnail = capture;
    const LayoutNode tree = laidOut(v);
    const Rect live = node(tree, "live")->frame;
    EXPECT_NEAR(live.maxX(), 500 - 12, 1e-9);
    EXPECT_NEAR(live.minY(), 12, 1e-9);
    const auto texts = node(tree, "live")->findAll<TextContent>();
    // Has to stop the test on a mismatch, because the next line indexes the list.
    ASSERT_EQ(texts.size(), 1u);
    const auto* liveText = texts[0]->node->as<TextContent>();
    EXPECT_EQ(liveText->string, QStringLiteral("LIVE"));
    EXPECT_EQ(liveText->style.color, darkEnvironment().overlayPalette.liveIndicator);
    EXPECT_DOUBLE_EQ(liveText->style.tracking, 0.6);
}

// The line joins its parts with a spaced middle dot and leaves out a part that has no value, along
// with its dot. Sizes are cut to whole points, not rounded: 1280.6 by 800.2 reads 1280 × 800. A
// width of 1 drops the whole size even though the height of 600 is usable.
TEST(WindowPreviewView, MetaLine)
{
    const QString dot = QStringLiteral("  \u00B7  ");
    struct Case {
        const char* name;
        std::optional<WindowEntry> entry;
        bool incognito;
        QString meta;
    };
    // The bounds are usable here, which shows that the word Minimized replaces the size and is not
    // a fallback for a missing one.
    WindowEntry minimized = window("Notes", "x", {0, 0, 1280.6, 800.2});
    minimized.isMinimized = true;
    const Case cases[] = {
        {"no entry", std::nullopt, false, {}},
        {"a window", window("Notes", "x", {10, 10, 1280.6, 800.2}), false,
         QStringLiteral("Notes") + dot + QStringLiteral("1280 \u00D7 800")},
        {"a private window", window("Chrome", "x", {0, 0, 640, 480}), true,
         QStringLiteral("Chrome") + dot + QStringLiteral("Incognito") + dot + QStringLiteral("640 \u00D7 480")},
        {"minimized", minimized, false, QStringLiteral("Notes") + dot + QStringLiteral("Minimized")},
        {"a sliver of a window", window("Notes", "x", {0, 0, 1, 600}), false, QStringLiteral("Notes")},
        {"a size that is not a number", window("Notes", "x", {0, 0, notANumber, 600}), false, QStringLiteral("Notes")},
        {"an infinite size", window("Notes", "x", {0, 0, inf, inf}), false, QStringLiteral("Notes")},
        {"an application", application("Calculator"), false,
         QStringLiteral("Application") + dot + QStringLiteral("Return to open")},
        {"a tab", tab("Docs", "https://www.example.org/a"), false,
         QStringLiteral("Chrome") + dot + QStringLiteral("Tab") + dot + QStringLiteral("example.org")},
        // A tab whose address has not arrived: no empty last part.
        {"a tab without host", tab("New Tab", ""), false, QStringLiteral("Chrome") + dot + QStringLiteral("Tab")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowPreviewView v = paneOf(c.entry);
        v.isIncognito = c.incognito;
        EXPECT_EQ(v.metaLine(), c.meta);
        // The drawn text is compared as well as the built string. With no entry both are empty, so
        // the line is still in the tree but shows nothing.
        EXPECT_EQ(textOf(laidOut(v), "metaLine"), c.meta);
    }
}

// The pane's label differs from a card's: it opens with a phrase of its own and leaves out the
// word tab and the host, while incognito, microphone, audio and screen keep the same order.
TEST(WindowPreviewView, PaneLabelsAndCaption)
{
    DisplayInfo second;
    second.number = 2;
    WindowPreviewView none = paneOf(std::nullopt);
    WindowPreviewView app = paneOf(application("Calculator"));
    WindowPreviewView win = paneOf(tab("Radio", "https://radio.example"));
    win.isIncognito = true;
    win.isPlayingAudio = true;
    win.isUsingMicrophone = true;
    win.display = second;
    struct Case {
        WindowPreviewView pane;
        const char* label;
        const char* title;
    };
    const Case cases[] = {
        {none, "No window selected", ""},
        {app, "Open Calculator, installed application", "Calculator"},
        {win, "Preview of Chrome, Radio, incognito, tab using microphone, tab playing audio, Screen 2", "Radio"},
    };
    for (const Case& c : cases) {
        const LayoutNode tree = laidOut(c.pane);
        const auto ax = collectAccessibility(tree);
        ASSERT_EQ(ax.size(), 1u);
        EXPECT_EQ(ax[0].label, QString::fromUtf8(c.label));
        // With no traits set, the pane is announced neither as a button nor as selected, unlike a
        // card or a row.
        EXPECT_EQ(ax[0].traits, 0u);
        EXPECT_EQ(textOf(tree, "titleLine"), QString::fromUtf8(c.title));
    }
    // Without a selection: the placeholder in its frame and an empty caption.
    const LayoutNode empty = laidOut(none);
    EXPECT_TRUE(node(empty, "placeholder"));
    EXPECT_FALSE(node(empty, "captionIcon"));
}
