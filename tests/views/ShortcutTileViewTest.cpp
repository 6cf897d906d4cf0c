/*
 * Checks how a shortcut's tile and the plus ring look by building a view, laying it out in a panel
 * and reading the resulting tree by node name, mostly without drawing a pixel. tile() makes a view
 * on a hand-made seat, laidOut() turns it into a tree, and the node, payload and along helpers
 * pick out the effect, text or frame to compare. The fit test instead takes its seats from a real
 * wheel filled with pins and cards. The spring tests step a manual clock and build the view again
 * for each reading, so motion lives in the Animator they share between readings. The last test
 * does draw, comparing a warmed layer cache with a fresh one.
 */
#include "CardViewsSupport.h"

#include "views/HubCaption.h"
#include "overlay/OverlayStateFixture.h"
#include "triggers/KeyNaming.h"
#include "views/RadialArrangement.h"
#include "views/ShortcutTileView.h"
#include "views/kit/Layout.h"
#include "views/kit/Render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace ambrellis;
using namespace ambrellis::kit;
using ambrellis::test::along;
using ambrellis::test::node;
using ambrellis::test::payload;

namespace {

// Square, so its centre is (200, 200), the point that tile() hands to the view as the wheel's
// centre and that the badge test measures from.
constexpr Size kPanel{400, 400};

PinnedShortcut keysShortcut()
{
    // The name is written by hand rather than taken from KeyNaming, because CaptionsAndIconsByKind
    // checks that the tile lists the modifiers in the order of this stored name: Super, then
    // shift.
    HotKeyShortcut k;
    k.keyCode = 40;
    k.carbonModifiers = 0x300;
    k.displayName = QStringLiteral("⌘⇧K");
    return PinnedShortcut::keys(k);
}

// The file name decides the icon in CaptionsAndIconsByKind, whose lookup goes by it alone, so no
// such file has to exist on the machine running the tests.
PinnedShortcut appShortcut(const QString& file = QStringLiteral("org.gnome.Nautilus.desktop"))
{
    return PinnedShortcut::app(QUrl::fromLocalFile(QStringLiteral("/usr/share/applications/") + file));
}

// A slot to the right of the centre, its content frame `w` x `h`.
ShortcutTileView tile(PinnedShortcut s, double w = 40, double h = 60, double scale = 1)
{
    // The angles lie evenly about the horizontal and the radii average 125, so the seat's middle
    // is at (200 + 125, 200), which is where 325 and 200 in the content frame come from. With the
    // default 40 x 60 the frame starts at (305, 170). The offset of 2 gives the tile's node its
    // name, "tile:2", which the dragging test looks up. Changing the radii means changing 325 and
    // the badge numbers too.
    RadialLayout::Seat seat;
    seat.offset = 2;
    seat.startAngle = -0.3;
    seat.endAngle = 0.3;
    seat.innerRadius = 100;
    seat.outerRadius = 150;
    seat.contentFrame = Rect(325 - w / 2, 200 - h / 2, w, h);
    return ShortcutTileView{std::move(s), {}, seat, {200, 200}, kPanel, scale};
}

// The tree is laid out in the whole panel, not in the tile's own frame, so node frames can be
// compared directly with panel points such as badgeCentre().
LayoutNode laidOut(const ShortcutTileView& t) { return layout(t.body(test::darkEnvironment()), kPanel); }

} // namespace

TEST(ShortcutTileView, IconSideAndCaptionByKindAndFrame)
{
    // `side` is the expected icon side in points and `caption` whether a caption is shown; the two
    // go together, since a caption takes height from the icon.
    struct Case {
        const char* name;
        PinnedShortcut shortcut;
        double w, h, scale;
        double side;
        bool caption;
    };
    const PinnedShortcut link = PinnedShortcut::link(QUrl(QStringLiteral("https://www.example.com/a")));
    // With a caption the side is 0.68 of the height less 16, so 60 gives 29.92; without one it is
    // 0.68 of the shorter side, so 40 x 60 gives 27.2 for keys and 50 x 47 gives 31.96 for a link.
    // The result is then held between bounds: 90 x 90 would give 50.32 and is cut to 40, or to 20
    // at half scale, while 12 x 12 would give 8.16 and is raised to 14. That lower bound is 14
    // even at half scale.
    const Case cases[] = {
        {"tall link", link, 40, 60, 1, (60 - 16) * 0.68, true},
        {"tall app", appShortcut(), 40, 60, 1, (60 - 16) * 0.68, true},
        {"tall keys", keysShortcut(), 40, 60, 1, 40 * 0.68, false},
        {"low link", link, 50, 47, 1, 47 * 0.68, false},
        {"big frame caps at 40 s", link, 90, 90, 1, 40, true},
        {"half scale caps at 20", link, 40, 60, 0.5, 20, true},
        {"tiny frame floors at 14", keysShortcut(), 12, 12, 0.5, 14, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShortcutTileView t = tile(c.shortcut, c.w, c.h, c.scale);
        EXPECT_NEAR(t.iconSide(), c.side, 1e-9);
        EXPECT_EQ(t.showsCaption(), c.caption);
        // The numbers above come from the view's methods; the tree is read as well, so that a body
        // which stopped following iconSide() or showsCaption() would fail here.
        const LayoutNode tree = laidOut(t);
        EXPECT_EQ(node(tree, "caption") != nullptr, c.caption);
        const LayoutNode* icon = node(tree, "icon");
        ASSERT_TRUE(icon);
        EXPECT_NEAR(along<FixedFrame>(icon)->frame.width(), c.side, 1e-9);
    }
    // At half scale the corner is 4.5 and the badge 12 points with a 5 point inset.
    const ShortcutTileView half = tile(link, 40, 60, 0.5);
    // The badge inset is capped here too: 0.28 of the 50 point ring is 14, and the cap is 10 times
    // the scale of 0.5.
    EXPECT_DOUBLE_EQ(half.cornerRadius(), 4.5);
    EXPECT_DOUBLE_EQ(half.badgeSide(), 12);
    EXPECT_DOUBLE_EQ(half.badgeRadius(), 5);
}

TEST(ShortcutTileView, BadgeTouchesTheOuterArcAndEndEdgeWithATurnedGlyph)
{
    // Default seat: outer radius 150, end edge at 0.3 radians. An inset of 10 puts the badge 140
    // from the centre, and asin(10 / 140), about 0.071, before the edge, so at an angle near 0.229
    // and a point near (336.4, 231.7).
    const ShortcutTileView t = tile(keysShortcut());
    const double r = t.badgeRadius();
    EXPECT_DOUBLE_EQ(r, 10); // 0.28 x 50 = 14, capped at 10 s
    const Point b = t.badgeCentre();
    const double dx = b.x - 200, dy = b.y - 200;
    // Inside the outer arc by r ...
    EXPECT_NEAR(std::hypot(dx, dy), 150 - r, 1e-9);
    // ... and r from the line of the end edge.
    const double e = t.seat.endAngle;
    // The cross product of the badge's offset with the edge's unit direction (cos e, sin e) is its
    // distance from that line. The absolute value would accept a badge on either side of the edge,
    // so the next check on the angle is what places it within the wedge.
    EXPECT_NEAR(std::abs(dx * std::sin(e) - dy * std::cos(e)), r, 1e-9);
    EXPECT_LT(std::atan2(dy, dx), e);

    const LayoutNode tree = laidOut(t);
    // The badge's own frame is 15 across, less than the 20 that an inset of 10 on both sides
    // spans, so it is the centre that must match badgeCentre(), not the frame's edges.
    const LayoutNode* badge = along<FixedFrame>(node(tree, "pinBadge"));
    ASSERT_TRUE(badge);
    EXPECT_NEAR(badge->frame.midX(), b.x, 1e-9);
    EXPECT_NEAR(badge->frame.midY(), b.y, 1e-9);
    EXPECT_DOUBLE_EQ(badge->frame.width(), 15);
    const auto* turn = payload<RotationEffect>(node(tree, "pinGlyph"));
    ASSERT_TRUE(turn);
    EXPECT_NEAR(turn->radians, -35 * std::numbers::pi / 180, 1e-12);
    EXPECT_EQ(payload<SymbolContent>(node(tree, "pinGlyph"))->name, QStringLiteral("pin.fill"));
}

TEST(ShortcutTileView, TheTileAndTheHubNameAShortcutAlike)
{
    // Links with a host, without one, with a space and with escaped letters, then a desktop file
    // and a bundle. The bundle's path ends in a slash, for which QUrl::fileName() is empty. This
    // test asks for agreement between the three names; CaptionsAndIconsByKind fixes the wording.
    const PinnedShortcut shortcuts[] = {
        PinnedShortcut::link(QUrl(QStringLiteral("https://news.example.org/today?x=1"))),
        PinnedShortcut::link(QUrl(QStringLiteral("file:///home/me/My notes.txt"))),
        PinnedShortcut::link(QUrl(QStringLiteral("file:///tmp/%C3%A9t%C3%A9"))),
        appShortcut(),
        PinnedShortcut::app(QUrl::fromLocalFile(QStringLiteral("/Applications/Notes.app/"))),
    };
    for (const PinnedShortcut& s : shortcuts) {
        SCOPED_TRACE(s.url().toString().toStdString());
        EXPECT_EQ(tile(s).captionText(), slotCaptionName(s));
        EXPECT_EQ(tile(s).captionText(), s.name()) << "the slot menu's and the log's name";
    }
}

TEST(ShortcutTileView, CaptionsAndIconsByKind)
{
    struct Case {
        const char* name;
        PinnedShortcut shortcut;
        const char* caption;
        // The name of the node that must be in the tree: the link symbol, the application's icon
        // or its placeholder.
        const char* iconID;
    };
    const Case cases[] = {
        {"link", PinnedShortcut::link(QUrl(QStringLiteral("https://www.example.com/a?b"))), "www.example.com",
         "linkSymbol"},
        {"link without a host", PinnedShortcut::link(QUrl(QStringLiteral("file:///home/me/notes.txt"))),
         "file:///home/me/notes.txt", "linkSymbol"},
        // The whole address as a person reads it, as the hub, the slot menu and the log
        // name it too.
        {"link without a host, with a space",
         PinnedShortcut::link(QUrl(QStringLiteral("file:///home/me/My%20notes.txt"))), "file:///home/me/My notes.txt",
         "linkSymbol"},
        {"link without a host, not ASCII", PinnedShortcut::link(QUrl(QStringLiteral("file:///tmp/%C3%A9t%C3%A9"))),
         "file:///tmp/\u00e9t\u00e9", "linkSymbol"},
        // Decoding never makes a line break or an extra path level.
        {"link without a host, escaped break and slash",
         PinnedShortcut::link(QUrl(QStringLiteral("file:///tmp/a%0Ab%2Fc"))), "file:///tmp/a%0Ab%2Fc", "linkSymbol"},
        {"installed application", appShortcut(), "org.gnome.Nautilus", "appIcon"},
        {"application no longer installed", appShortcut(QStringLiteral("gone.desktop")), "gone", "appPlaceholder"},
        {"application without a drawable icon", appShortcut(QStringLiteral("svg-only.desktop")), "svg-only",
         "appPlaceholder"},
    };
    // Gives the three answers the view has to tell apart. The return type is spelled out because
    // the branches return different types, an image and std::nullopt, which a lambda could not
    // deduce.
    const ApplicationIconLookup lookup = [](const QUrl& url) -> std::optional<QImage> {
        const QString name = url.fileName();
        if (name == QStringLiteral("org.gnome.Nautilus.desktop"))
            return test::solidImage(32, 32);
        // An optional that holds a null image: the application is found but has nothing to draw.
        // Testing the optional alone would take this for an icon, yet the tile must show the
        // placeholder, as it does for std::nullopt.
        if (name == QStringLiteral("svg-only.desktop"))
            return QImage();
        return std::nullopt;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShortcutTileView t = tile(c.shortcut);
        t.applicationIcon = lookup;
        const LayoutNode tree = laidOut(t);
        EXPECT_EQ(test::textOf(tree, "caption"), QString::fromUtf8(c.caption));
        EXPECT_TRUE(node(tree, c.iconID));
        // A long name keeps its start and its end and loses its middle, on one line, after
        // shrinking to no less than 0.85 of its size. The default 40 x 60 frame is tall enough for
        // every case here to have a caption.
        const auto* caption = payload<TextContent>(node(tree, "caption"));
        ASSERT_TRUE(caption);
        EXPECT_EQ(caption->style.truncation, Truncation::middle);
        EXPECT_EQ(caption->style.lineLimit, 1);
        EXPECT_DOUBLE_EQ(caption->style.minimumScaleFactor, 0.85);
    }
    // A site icon stored for the link replaces the symbol.
    ShortcutTileView t = tile(cases[0].shortcut);
    t.favicon = test::solidImage(16, 16);
    const LayoutNode tree = laidOut(t);
    EXPECT_FALSE(node(tree, "linkSymbol"));
    EXPECT_TRUE(node(tree, "favicon"));
    // Keys show their key large, their modifiers small above it, and no caption.
    const LayoutNode keys = laidOut(tile(keysShortcut()));
    EXPECT_EQ(test::textOf(keys, "keysText"), QStringLiteral("K"));
    EXPECT_EQ(test::textOf(keys, "keysModifiers"), QStringLiteral("Super \u21E7")) << "in the stored name's order";
}

namespace {

// Takes the stored name from the same code and mask, so the two agree. Cases where they must
// disagree fill in HotKeyShortcut directly instead.
HotKeyShortcut combination(quint32 keyCode, quint32 modifiers)
{
    return {keyCode, modifiers, KeyNaming::description(keyCode, modifiers)};
}

namespace M = CarbonModifier;

// The longest combinations Linux desktops really bind, with the short name each
// tile gives them.
struct RealCombination {
    HotKeyShortcut keys;
    CompactKeyName name;
};
// The order matters to the fit test, which deals these out in turn: three pins get the first three
// rows, and ten pins get all six and then the first four again.
const RealCombination kLongest[] = {
    {combination(15, M::control | M::option | M::shift),
     {QStringLiteral("Ctrl Alt \u21E7"), QStringLiteral("R"), QStringLiteral("CA\u21E7")}},
    {combination(121, M::command | M::shift),
     {QStringLiteral("\u21E7 Super"), QStringLiteral("PgDn"), QStringLiteral("\u21E7S")}},
    {combination(117, M::control | M::option),
     {QStringLiteral("Ctrl Alt"), QStringLiteral("Del"), QStringLiteral("CA")}},
    {combination(53, M::control | M::shift),
     {QStringLiteral("Ctrl \u21E7"), QStringLiteral("Esc"), QStringLiteral("C\u21E7")}},
    {combination(51, M::control | M::option),
     {QStringLiteral("Ctrl Alt"), QStringLiteral("Bksp"), QStringLiteral("CA")}},
    {combination(123, M::control | M::command),
     {QStringLiteral("Ctrl Super"), QStringLiteral("\u2190"), QStringLiteral("CS")}},
};

} // namespace

TEST(ShortcutTileView, CompactNamesOfKeyCombinations)
{
    for (const RealCombination& c : kLongest) {
        SCOPED_TRACE(c.keys.desktopName().toStdString());
        EXPECT_EQ(compactKeyName(c.keys), c.name);
    }
    // Rows that give two strings expect the short form to be empty, as it must be without
    // modifiers.
    const struct {
        HotKeyShortcut keys;
        CompactKeyName name;
    } others[] = {
        {combination(96, 0), {QString(), QStringLiteral("F5")}},
        {combination(49, M::control | M::option),
         {QStringLiteral("Ctrl Alt"), QStringLiteral("Space"), QStringLiteral("CA")}},
        // A stored name whose glyphs are not the mask's reads by the mask.
        {{0, 0, QStringLiteral("\u2303\u21E7A")}, {QString(), QStringLiteral("A")}},
        {{24, M::shift, QStringLiteral("\u21E7+")},
         {QStringLiteral("\u21E7"), QStringLiteral("+"), QStringLiteral("\u21E7")}},
    };
    for (const auto& c : others) {
        SCOPED_TRACE(c.keys.desktopName().toStdString());
        EXPECT_EQ(compactKeyName(c.keys), c.name);
    }
}

// The key and its modifiers fit whole in the tile's square at the wheel's sizes with
// three pins and with ten, the key at half the square's side or not much below.
TEST(ShortcutTileView, TheLongestRealCombinationsFitAtThreeAndTenPins)
{
    // The first number is the pins and the second the window cards sharing the wheel with them.
    // Each pair builds its own store, clock and state, so nothing carries over from one to the
    // next.
    for (const auto& [pinCount, cardCount] : {std::pair{3, 8}, std::pair{3, 40}, std::pair{10, 20}, std::pair{10, 40}}) {
        InMemoryConfigStore defaults;
        ManualClock clock;
        OverlayState state(defaults, clock);
        state.setLayoutStyle(OverlayLayoutStyle::spiral);
        state.setAvailableContentWidth(1440);
        state.setAvailableContentHeight(875);
        std::vector<PinnedShortcut> pins;
        for (int i = 0; i < pinCount; ++i)
            pins.push_back(PinnedShortcut::keys(kLongest[std::size_t(i) % std::size(kLongest)].keys));
        state.setPinnedShortcuts(pins);
        std::vector<WindowEntry> cards;
        for (int i = 0; i < cardCount; ++i) {
            cards.push_back(test::window(QStringLiteral("App%1").arg(i % 4), QStringLiteral("Window %1").arg(i)));
            cards.back().windowID = WindowID(10 + i);
        }
        state.setPresentationID(1);
        state.setIsVisible(true);
        state.load(cards, std::nullopt, 0);
        // Built after the pins and cards are in the state, since its seats are what the rest of
        // the loop measures.
        const RadialArrangement wheel(state, std::nullopt, test::darkEnvironment(), nullptr, false);
        // At this panel's size eight of the ten pins have a seat.
        ASSERT_EQ(wheel.layout().shortcutSlots().size(), std::size_t(std::min(pinCount, 8)));
        for (const RadialLayout::Seat& slot : wheel.layout().shortcutSlots()) {
            const ShortcutTileView t = wheel.tileView(slot);
            SCOPED_TRACE(QStringLiteral("%1 pins, %2").arg(pinCount).arg(t.shortcut.name()).toStdString());
            const double side = t.iconSide();
            // The smallest seats are a little smaller than the icon's least side.
            const double across = std::max(t.seat.contentFrame.width(), side);
            // The same allowance as for the width: the larger of the frame and the icon's side, so
            // a seat smaller than 14 points is judged by the square the icon really takes.
            const double down = std::max(t.seat.contentFrame.height(), side);
            const LayoutNode tree = layout(t.body(test::darkEnvironment()), wheel.panelSize());
            // The named node may wrap the text in effects or frames; along<TextContent> goes on to
            // the node that holds the text's measurements.
            const LayoutNode* key = along<TextContent>(node(tree, "keysText"));
            const LayoutNode* modifiers = along<TextContent>(node(tree, "keysModifiers"));
            ASSERT_TRUE(key && modifiers);
            for (const LayoutNode* n : {key, modifiers}) {
                // Guards the reads of size and scale below, which go through this pointer.
                ASSERT_TRUE(n->text);
                EXPECT_FALSE(n->text->truncated) << n->node->as<TextContent>()->string.toStdString();
            }
            EXPECT_LE(key->text->size.width, across);
            EXPECT_LE(modifiers->text->size.width, across);
            // Text that is too wide is shrunk before it is cut, so the size on screen is the
            // style's font size times the scale the layout settled on: a 14 point font at 0.8 is
            // drawn at 11.2. Checking the style alone would miss a name shrunk until it can't be
            // read.
            const double keySize = key->node->as<TextContent>()->style.font.size * key->text->scale;
            const double modifierSize = modifiers->node->as<TextContent>()->style.font.size * modifiers->text->scale;
            EXPECT_GE(keySize, side * 0.5 * 0.5) << "side " << side;
            EXPECT_GE(modifierSize, 6.5) << "side " << side;
            // The modifiers stand above the key, so their heights add up. One point of slack is
            // allowed over the space there is.
            EXPECT_LE(key->text->size.height + modifiers->text->size.height, down + 1);
        }
    }
}

TEST(ShortcutTileView, OutlineShadowAndIconByHoverAndDropTarget)
{
    const OverlayPalette& pal = test::darkEnvironment().overlayPalette;
    struct Case {
        const char* name;
        bool hovered, dropTarget;
        Color line;
        double width, shadowOpacity, shadowRadius, iconScale;
        Color body;
    };
    // The two flags act on different parts. The outline goes by the drop target first and by hover
    // second; the shadow and the icon's scale change alike for either; the body's fill goes by
    // hover alone, which is why the last row has the drop target's line but the hovered fill.
    const Case cases[] = {
        {"rest", false, false, pal.border, 1, 0.18, 4, 1, pal.thumbnailFill},
        {"hovered", true, false, pal.strongBorder, 1, 0.28, 7, 1.1, pal.cardFill},
        {"drop target", false, true, pal.hubRing.opacity(0.9), 1.5, 0.28, 7, 1.1, pal.thumbnailFill},
        {"drop target wins", true, true, pal.hubRing.opacity(0.9), 1.5, 0.28, 7, 1.1, pal.cardFill},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShortcutTileView t = tile(keysShortcut());
        t.isHovered = c.hovered;
        t.isDropTarget = c.dropTarget;
        const LayoutNode tree = laidOut(t);
        const auto* outline = payload<ShapeDrawing>(node(tree, "tileOutline"));
        ASSERT_TRUE(outline);
        EXPECT_EQ(test::colorOf(outline), c.line);
        EXPECT_DOUBLE_EQ(outline->stroke.lineWidth, c.width);
        // "tileBody" names both a shadow and the shape that casts it; the type given to payload
        // picks which of them is read. The shadow's strength is the alpha of its colour, not a
        // separate opacity.
        const auto* shadow = payload<ShadowEffect>(node(tree, "tileBody"));
        ASSERT_TRUE(shadow);
        EXPECT_NEAR(shadow->shadow.color.alpha, c.shadowOpacity, 1e-12);
        EXPECT_DOUBLE_EQ(shadow->shadow.radius, c.shadowRadius);
        EXPECT_DOUBLE_EQ(shadow->shadow.y, 2);
        EXPECT_EQ(test::colorOf(payload<ShapeDrawing>(node(tree, "tileBody"))), c.body);
        EXPECT_DOUBLE_EQ(payload<ScaleEffect>(node(tree, "icon"))->x, c.iconScale);
    }
}

TEST(ShortcutTileView, DraggingFadesOnTheTilesOwnSpring)
{
    ManualFrameClock clock{10};
    Animator animator(clock);
    ShortcutTileView t = tile(keysShortcut());
    t.animator = &animator;
    // Captures the view by reference and lays it out anew on each call, so a reading both hands
    // the current flags to the animator and returns the value at the clock's present time.
    auto opacity = [&] { return payload<OpacityEffect>(node(laidOut(t), "tile:2"))->value; };
    // This reading is needed, not just a check: it gives the animator the resting value of 1 to
    // start from.
    EXPECT_DOUBLE_EQ(opacity(), 1);
    t.isDragging = true;
    const double moving = opacity();
    EXPECT_DOUBLE_EQ(moving, 1); // the spring has just started
    // Moved after the reading above, which is what starts the spring; 0.08 s later the fade must
    // be strictly between its ends, so neither a jump nor a standstill passes.
    clock.t += 0.08;
    EXPECT_GT(opacity(), 0.55);
    EXPECT_LT(opacity(), 1);
    // Long enough for the spring to settle at 0.55.
    clock.t += 2;
    EXPECT_NEAR(opacity(), 0.55, 1e-9);
}

TEST(ShortcutPlusView, DashedRingInsideItsEdgeUntilHovered)
{
    const OverlayPalette& pal = test::darkEnvironment().overlayPalette;
    for (bool hovered : {false, true}) {
        SCOPED_TRACE(hovered);
        // No animator is given, so each state shows its final values at once.
        const ShortcutPlusView plus{Rect(100, 120, 30, 30), hovered};
        const LayoutNode tree = layout(plus.body(test::darkEnvironment()), kPanel);
        const LayoutNode* ring = node(tree, "plusRing");
        ASSERT_TRUE(ring);
        const auto* d = payload<ShapeDrawing>(ring);
        EXPECT_EQ(d->mode, ShapeDrawing::Mode::stroke);
        EXPECT_DOUBLE_EQ(d->stroke.lineWidth, 1);
        EXPECT_EQ(d->stroke.dash, hovered ? std::vector<double>{} : (std::vector<double>{2.5, 3}));
        // The stroke's centre line is half its width inside the frame.
        EXPECT_DOUBLE_EQ(along<ShapeDrawing>(ring)->frame.width(), 29);
        EXPECT_EQ(test::colorOf(d), pal.hubRing.opacity(hovered ? 0.85 : 0.38));
        // At rest the fill is fully clear but still in the tree, so its shape can be read in both
        // states.
        EXPECT_EQ(test::colorOf(payload<ShapeDrawing>(node(tree, "plusFill"))), pal.hubRing.opacity(hovered ? 0.1 : 0));
        const LayoutNode* whole = node(tree, "plus");
        EXPECT_DOUBLE_EQ(payload<ScaleEffect>(whole)->x, hovered ? 1.08 : 1);
        // The hover scale is an effect on drawing and leaves the layout alone: the frame stays 30
        // wide about (100 + 15, 120 + 15) even when drawn at 1.08.
        const LayoutNode* placed = along<FixedFrame>(whole);
        EXPECT_DOUBLE_EQ(placed->frame.midX(), 115);
        EXPECT_DOUBLE_EQ(placed->frame.midY(), 135);
        EXPECT_DOUBLE_EQ(placed->frame.width(), 30);
    }
}

TEST(ShortcutPlusView, ItsColoursSpringWithItsScale)
{
    const OverlayPalette& pal = OverlayPalette::dark();
    ManualFrameClock frames{5};
    Animator animator(frames);
    // Makes a new view each time; what links one reading to the next is the animator. Returns the
    // scale, the fill's alpha and the ring's alpha from one tree, so all three belong to the same
    // moment.
    auto look = [&](bool hovered) {
        const LayoutNode tree =
            layout(ShortcutPlusView{Rect(100, 120, 30, 30), hovered, &animator}.body(test::darkEnvironment()), kPanel);
        return std::tuple{payload<ScaleEffect>(node(tree, "plus"))->x,
                          test::colorOf(payload<ShapeDrawing>(node(tree, "plusFill"))).alpha,
                          test::colorOf(payload<ShapeDrawing>(node(tree, "plusRing"))).alpha};
    };
    // Two readings at the same time: the first records the resting look, the second sets the
    // springs going towards the hovered one. Without the first there would be no start to move
    // from.
    look(false);
    look(true);
    frames.t += 0.05;
    const auto [scale, fill, ring] = look(true);
    const double progress = (scale - 1) / 0.08; // how far the spring has gone
    // Keeps the check honest: at either end of the motion, colours that jumped could match as
    // well.
    ASSERT_GT(progress, 0.1);
    ASSERT_LT(progress, 0.9);
    // The scale's progress predicts both colours. Halfway, the scale is 1.04, so the fill should
    // be at 0.05 and the ring at 0.38 + 0.235 = 0.615 of the hub ring's own alpha. A colour on a
    // different spring would be off by more than the tolerance.
    EXPECT_NEAR(fill, pal.hubRing.alpha * 0.1 * progress, 1e-9);
    EXPECT_NEAR(ring, pal.hubRing.alpha * (0.38 + 0.47 * progress), 1e-9);
    frames.t += 1;
    const auto [restScale, restFill, restRing] = look(true);
    EXPECT_NEAR(restScale, 1.08, 1e-6);
    EXPECT_NEAR(restFill, pal.hubRing.alpha * 0.1, 1e-6);
    EXPECT_NEAR(restRing, pal.hubRing.alpha * 0.85, 1e-6);
}

TEST(ShortcutTileView, AWarmUpLeavesTheTileKeptForTheNextPresentation)
{
    const PinnedShortcut link = PinnedShortcut::link(QUrl(QStringLiteral("https://www.example.com/a")));
    for (const PinnedShortcut& s : {link, keysShortcut(), appShortcut()})
        for (double scale : {1.0, 2.0}) {
            // One view serves the warm-up and both drawings, so any difference comes from the
            // caches and not from the content.
            const View v = tile(s).body(test::darkEnvironment());
            LayerCache ahead;
            prerender(layout(v, kPanel), scale, ahead);
            // The whole tile is kept as a single layer, not one for each of its parts.
            EXPECT_EQ(ahead.size(), 1u);
            LayerCache cache;
            cache.adoptWarm(std::move(ahead));
            // Comes after the warm layers are taken over, since the point is that they outlast the
            // clearing of a presentation.
            cache.clearPresentation();
            const QImage warmed = renderImage(v, kPanel, {nullptr, {}, scale, &cache});
            // No misses means that the drawing found its layer already made. The comparison with
            // an empty cache below then shows that the kept layer has the right pixels, which a
            // count of misses cannot tell.
            EXPECT_EQ(cache.misses(), 0) << scale;
            LayerCache fresh;
            EXPECT_EQ(warmed, renderImage(v, kPanel, {nullptr, {}, scale, &fresh})) << scale;
        }
}
