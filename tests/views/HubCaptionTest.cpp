/*
 * Lays out the captions drawn in the wheel's hub and checks the resulting node trees: texts,
 * styles, opacities and frames, looked up by identity and without painting a pixel. The fixture
 * turns the overlay state and a geometry into a tree, and its row helper gathers the text nodes
 * under one identity. Tests set the state first and lay out afterwards. The animated ones keep one
 * animator on a clock moved by hand, and lay out once before a change so that there is an earlier
 * caption to fade from.
 */
#include "overlay/OverlayStateFixture.h"
#include "views/HubCaption.h"
#include "views/kit/Layout.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ambrellis;
using namespace ambrellis::kit;
using ambrellis::test::applicationCard;
using ambrellis::test::windowCard;

namespace {

// The hub's centre is at 286, not at the 400 of the 800-point canvas, so a caption centred in the
// canvas instead of the hub would be noticed.
const Rect kHub(200, 200, 172, 172);

// The text nodes under an identity, in order, as laid out.
struct Row {
    // Parallel lists: one index means the same text node in all three. During a cross-fade a row
    // holds two entries, the outgoing text first.
    QStringList strings;
    std::vector<TextStyle> styles;
    std::vector<double> opacities;
};

struct CaptionTest : ambrellis::test::OverlayStateTest {
    // Lays out in the dark scheme, which is why the status colour is compared with the dark
    // palette further down.
    LayoutNode laid(const HubCaptionGeometry& g, Animator* animator = nullptr)
    {
        return layout(hubCaption(*state, g, EnvironmentValues::forScheme(ColorScheme::dark), animator), {800, 800});
    }
    // An absent identity gives an empty Row, so callers that index into the lists must know the
    // row is there.
    static Row row(const LayoutNode& tree, const QString& id)
    {
        Row r;
        const LayoutNode* n = tree.find(id);
        if (!n)
            return r;
        // Opacity is passed by value, so a fading child does not dim its siblings. The walk starts
        // at the identified node with 1, which leaves out the opacities of the nodes above it.
        std::function<void(const LayoutNode&, double)> walk = [&](const LayoutNode& x, double opacity) {
            if (const auto* o = x.node->as<OpacityEffect>())
                opacity *= o->value;
            if (const auto* t = x.node->as<TextContent>()) {
                r.strings << t->string;
                r.styles.push_back(t->style);
                r.opacities.push_back(opacity);
            }
            for (const auto& c : x.children)
                walk(c, opacity);
        };
        walk(*n, 1);
        return r;
    }
    // A missing row reads as an empty string, and two texts in mid-fade read as "First|Second".
    // Matching a plain string therefore also shows that no second text is present.
    static QString text(const LayoutNode& tree, const QString& id) { return row(tree, id).strings.join('|'); }
    static HubCaptionGeometry geometry(double scale = 1, int hidden = 0, int slots = 0)
    {
        return {kHub, scale, hidden, slots};
    }
};

WindowEntry awayWindow(double now)
{
    WindowEntry e = windowCard(7, QStringLiteral("Terminal"), QStringLiteral("build"));
    e.isOnActiveSpace = false;
    // 7250 seconds are two hours and 50 seconds, just past the full hour, so the age reads "2h
    // ago".
    e.lastSeenOnActiveSpace = now - 7250;
    return e;
}

} // namespace

TEST_F(CaptionTest, WhichCaptionTheHubShows)
{
    struct Case {
        const char* name;
        std::vector<PinnedShortcut> pins;
        bool selected;
        std::optional<int> hovered;
        int slotsShown;
        HubCaptionChoice::Kind expected;
    };
    const auto link = PinnedShortcut::link(QUrl(QStringLiteral("https://example.org/a")));
    // A slot wins over a selection if its index is that of a pin on show or of the "+" after the
    // last pin. With two pins and room for one, index 1 is neither, so the summary stays; index -1
    // with nothing selected gives no caption.
    const Case cases[] = {
        {"nothing", {}, false, std::nullopt, 0, HubCaptionChoice::Kind::none},
        {"selected card", {}, true, std::nullopt, 0, HubCaptionChoice::Kind::summary},
        {"hovered slot over a selection", {link}, true, 0, 1, HubCaptionChoice::Kind::slot},
        {"the + slot with nothing selected", {}, false, 0, 0, HubCaptionChoice::Kind::slot},
        {"a pin the wheel has no room for", {link, link}, true, 1, 1, HubCaptionChoice::Kind::summary},
        {"a negative slot", {link}, false, -1, 1, HubCaptionChoice::Kind::none},
    };
    for (const Case& c : cases) {
        // The state is shared by all cases, so each sets every input again; a nullopt hover clears
        // the one left by the case before.
        state->setPinnedShortcuts(c.pins);
        present({windowCard(1, QStringLiteral("Files"))}, std::nullopt, c.selected ? std::optional(0) : std::nullopt);
        state->setHoveredSlot(c.hovered);
        EXPECT_EQ(HubCaptionChoice::choose(*state, geometry(1, 0, c.slotsShown)).kind, c.expected) << c.name;
        // The built view has to agree with the choice: it is empty exactly when the kind is none.
        EXPECT_EQ(hubCaption(*state, geometry(1, 0, c.slotsShown), {}).isEmpty(),
                  c.expected == HubCaptionChoice::Kind::none)
            << c.name;
    }
}

TEST_F(CaptionTest, SlotCaptionTexts)
{
    struct Case {
        std::optional<PinnedShortcut> shortcut;
        QString kind, name, hint;
    };
    // A web link is named by its host alone, a file link by its whole address with %20 shown as a
    // space. An app is named by its file without the last suffix, so the dots in
    // org.gnome.Calculator stay, and a trailing slash does not leave the name empty.
    const Case cases[] = {
        {std::nullopt, "Empty slot", "Pin a link, app or shortcut", "Click to choose"},
        {PinnedShortcut::link(QUrl(QStringLiteral("https://news.example.org/today?x=1"))), "Pinned link",
         "news.example.org", "Click to open · drag to reorder"},
        {PinnedShortcut::link(QUrl(QStringLiteral("file:///home/me/My%20notes.txt"))), "Pinned link",
         "file:///home/me/My notes.txt", "Click to open · drag to reorder"},
        {PinnedShortcut::app(
             QUrl::fromLocalFile(QStringLiteral("/usr/share/applications/org.gnome.Calculator.desktop"))),
         "Pinned app", "org.gnome.Calculator", "Click to open · drag to reorder"},
        {PinnedShortcut::app(QUrl::fromLocalFile(QStringLiteral("/Applications/Notes.app/"))), "Pinned app", "Notes",
         "Click to open · drag to reorder"},
        {PinnedShortcut::keys(HotKeyShortcut::defaultShortcut()), "Keyboard shortcut", QStringLiteral("Ctrl+Alt+Space"),
         "Click to open · drag to reorder"},
    };
    for (const Case& c : cases) {
        const LayoutNode tree = layout(slotCaption(c.shortcut, geometry(), {}), {800, 800});
        EXPECT_EQ(text(tree, "slotCaption.kind"), c.kind);
        EXPECT_EQ(text(tree, "slotCaption.name"), c.name);
        EXPECT_EQ(text(tree, "slotCaption.hint"), c.hint);
    }
}

TEST_F(CaptionTest, SizesAndTheirFloors)
{
    struct Case {
        double scale;
        double title, source, status, badge, spacing, inset;
    };
    // At scale 0.5 the plain halves would be 7.5, 5.5, 5 and 7.5, so the title stops at 10, the
    // source and status at 9 and the badge at 14. Spacing and inset have no floor here and are
    // exactly halved.
    for (const Case c : {Case{1, 15, 11, 10, 15, 3, 14}, Case{0.5, 10, 9, 9, 14, 1.5, 7}}) {
        const HubCaptionGeometry g = geometry(c.scale);
        EXPECT_DOUBLE_EQ(g.titleSize(), c.title);
        EXPECT_DOUBLE_EQ(g.sourceSize(), c.source);
        EXPECT_DOUBLE_EQ(g.statusSize(), c.status);
        EXPECT_DOUBLE_EQ(g.incognitoBadgeSize(), c.badge);

        // Two windows of an app: source "Terminal · 1 of 2", on another desktop.
        present({awayWindow(clock.now()), windowCard(8, QStringLiteral("Terminal"))});
        const LayoutNode tree = laid(g);
        const Row source = row(tree, "hubCaption.source"), title = row(tree, "hubCaption.title"),
                  status = row(tree, "hubCaption.statusText");
        ASSERT_EQ(source.styles.size(), 1u);
        EXPECT_EQ(source.strings[0], QStringLiteral("Terminal · 1 of 2"));
        EXPECT_DOUBLE_EQ(source.styles[0].font.size, c.source);
        // The factor lets a text shrink to its floor and no further: 9 / 11, about 0.82, at full
        // scale, and 1 at scale 0.5, where the font is already 9. The title does the same with 10
        // / 15 and 10 / 10.
        EXPECT_DOUBLE_EQ(source.styles[0].minimumScaleFactor, std::min(9 / c.source, 1.0));
        EXPECT_EQ(source.styles[0].font.weight, FontWeight::medium);
        EXPECT_DOUBLE_EQ(title.styles[0].font.size, c.title);
        EXPECT_EQ(title.styles[0].lineLimit, 3);
        EXPECT_DOUBLE_EQ(title.styles[0].minimumScaleFactor, std::min(10 / c.title, 1.0));
        EXPECT_EQ(title.styles[0].alignment, TextAlignment::center);
        EXPECT_DOUBLE_EQ(status.styles[0].font.size, c.status);
        EXPECT_EQ(status.styles[0].color, OverlayPalette::dark().hubSecondaryText);

        // The caption is expected to hold a single vertical stack, its column of rows, so the
        // first match can stand for the caption's own frame.
        const auto stacks = tree.findAll([](const LayoutNode& n) {
            const auto* s = n.node->as<Stack>();
            return s && s->axis == Stack::Axis::vertical;
        });
        ASSERT_EQ(stacks.size(), 1u);
        EXPECT_DOUBLE_EQ(stacks[0]->node->as<Stack>()->spacing, c.spacing);
        const auto pads = tree.findAll<Padding>();
        ASSERT_FALSE(pads.empty());
        EXPECT_DOUBLE_EQ(pads[0]->node->as<Padding>()->insets.leading, c.inset);
        // The caption is laid into the hub and no wider than 0.72 of it.
        EXPECT_LE(stacks[0]->frame.width(), 0.72 * kHub.width() - 2 * c.inset + 1e-9);
        // With this hub the width allowed above is 123.84 less two insets: 95.84 at scale 1 and
        // 109.84 at 0.5.
        EXPECT_NEAR(stacks[0]->frame.midX(), kHub.midX(), 1e-9);
    }
}

TEST_F(CaptionTest, AgeOnlyWithoutMoreTextAndAboveScaleEightTenths)
{
    present({awayWindow(clock.now())});
    struct Case {
        double scale;
        int hidden;
        QString status, more;
    };
    // 0.81 and 0.8 fix the limit as a strict one: at exactly 0.8 the age is gone. Hidden cards
    // remove it at full scale too, as "+3 more" takes its place.
    const Case cases[] = {
        {1, 0, "Another desktop · 2h ago", ""}, {0.81, 0, "Another desktop · 2h ago", ""},
        {0.8, 0, "Another desktop", ""},        {1, 3, "Another desktop", "+3 more"},
        {0.5, 1, "Another desktop", "+1 more"},
    };
    for (const Case& c : cases) {
        const LayoutNode tree = laid(geometry(c.scale, c.hidden));
        EXPECT_EQ(text(tree, "hubCaption.statusText"), c.status) << c.scale << " " << c.hidden;
        EXPECT_EQ(text(tree, "hubCaption.more"), c.more) << c.scale << " " << c.hidden;
    }
}

TEST_F(CaptionTest, StatusRowOnlyWhenItHasSomethingToShow)
{
    WindowEntry minimised = windowCard(3, QStringLiteral("Files"));
    minimised.isMinimized = true;
    WindowEntry privateWindow = windowCard(4, QStringLiteral("Browser"));
    struct Case {
        const char* name;
        WindowEntry entry;
        int hidden;
        QStringList items; // ids expected in the status row
    };
    // Each kind of entry brings just its own item, and hidden cards add only the "more" text.
    const Case cases[] = {
        {"plain window", windowCard(1, QStringLiteral("Files")), 0, {}},
        {"plain window, cards hidden", windowCard(1, QStringLiteral("Files")), 2, {"hubCaption.more"}},
        {"application", applicationCard(QStringLiteral("Calculator")), 0, {"hubCaption.applicationBadge"}},
        {"minimised", minimised, 0, {"hubCaption.minimized"}},
        {"private", privateWindow, 0, {"hubCaption.incognitoBadge"}},
        {"on another desktop", awayWindow(clock.now()), 0, {"hubCaption.statusText"}},
    };
    const QStringList all{"hubCaption.applicationBadge", "hubCaption.incognitoBadge", "hubCaption.minimized",
                          "hubCaption.statusText", "hubCaption.more"};
    for (const Case& c : cases) {
        present({c.entry});
        // Set again for every case. Among the windows built here only privateWindow has id 4, so
        // the others stay without the badge.
        state->setIncognitoWindowIDs({4});
        const LayoutNode tree = laid(geometry(1, c.hidden));
        // With no items the row itself must be missing, not merely empty.
        EXPECT_EQ(tree.find("hubCaption.status") != nullptr, !c.items.isEmpty()) << c.name;
        // Every id is checked both ways, so an item that turns up uninvited fails as surely as a
        // missing one.
        for (const QString& id : all)
            EXPECT_EQ(tree.find(id) != nullptr, c.items.contains(id)) << c.name << " " << id.toStdString();
    }
    // The private badge is sized by the wheel, with a floor.
    present({privateWindow});
    state->setIncognitoWindowIDs({4});
    // Half of 15 would be 7.5, so the floor of 14 applies here, while full scale gives the
    // unfloored 15.
    EXPECT_DOUBLE_EQ(laid(geometry(0.5)).find("hubCaption.incognitoBadge")->frame.width(), 14);
    EXPECT_DOUBLE_EQ(laid(geometry(1)).find("hubCaption.incognitoBadge")->frame.width(), 15);
}

TEST_F(CaptionTest, LongTitleShrinksOntoSeveralLines)
{
    present({windowCard(1, QStringLiteral("Terminal"), QStringLiteral("ssh build-host: tail -f /var/log/build.log"))});
    const LayoutNode tree = laid(geometry());
    const auto texts = tree.find("hubCaption.title")->findAll<TextContent>();
    ASSERT_EQ(texts.size(), 1u);
    // The title has to fit by wrapping and shrinking, not by being cut off. It may go from 15 down
    // to 10 points, hence the lowest scale of 10 / 15, with a little slack for rounding.
    EXPECT_GT(texts[0]->text->lines.size(), 1);
    EXPECT_FALSE(texts[0]->text->truncated);
    EXPECT_GE(texts[0]->text->scale, 10.0 / 15 - 1e-9);
}

TEST_F(CaptionTest, TitleMarkupIsDrawnAsWritten)
{
    // Tags, an entity and an attribute together: reading any of them as rich text would change the
    // string or the drawn line.
    const QString title = QStringLiteral("<b>bold</b> &amp; <a href='x'>link</a>");
    present({windowCard(1, QStringLiteral("Editor"), title)});
    const LayoutNode tree = laid(geometry());
    const LayoutNode* node = tree.find("hubCaption.title");
    ASSERT_NE(node, nullptr);
    const auto texts = node->findAll<TextContent>();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0]->node->as<TextContent>()->string, title);
    // The tags are set as characters: the first line begins with them.
    ASSERT_FALSE(texts[0]->text->lines.isEmpty());
    // Only the beginning is compared because the title may wrap after it.
    EXPECT_TRUE(texts[0]->text->lines[0].startsWith(QStringLiteral("<b>bold</b>")))
        << texts[0]->text->lines[0].toStdString();
}

TEST_F(CaptionTest, NewSelectionCrossFadesAndRevealFadesInLate)
{
    // Time moves only where the test adds to t. The clock is declared before the animator that
    // reads it, and so outlives it.
    ManualFrameClock frames{10};
    Animator animator(frames);
    present({windowCard(1, QStringLiteral("Files"), QStringLiteral("First")),
             windowCard(2, QStringLiteral("Mail"), QStringLiteral("Second"))});
    // The result is dropped on purpose: this pass shows the animator "First", without which the
    // next one would have no old title to fade out.
    laid(geometry(), &animator);
    state->setSelection(1);
    Row title = row(laid(geometry(), &animator), "hubCaption.title");
    EXPECT_EQ(title.strings, (QStringList{"First", "Second"}));
    EXPECT_EQ(title.opacities, (std::vector<double>{1, 0}));
    frames.t += 0.06;
    title = row(laid(geometry(), &animator), "hubCaption.title");
    ASSERT_EQ(title.opacities.size(), 2u);
    // A wide band, so that the shape of the fade's curve does not matter; the sum checked below is
    // what must be exact.
    EXPECT_GT(title.opacities[1], 0.2);
    EXPECT_LT(title.opacities[1], 0.8);
    EXPECT_NEAR(title.opacities[0] + title.opacities[1], 1, 1e-12);
    frames.t += 0.1;
    // 0.16 s after the change the old title has left the tree altogether, rather than staying at
    // opacity 0.
    EXPECT_EQ(row(laid(geometry(), &animator), "hubCaption.title").strings, QStringList{"Second"});

    // Reduced motion: the new title replaces the old one at once.
    state->setReduceMotion(true);
    // The clock is not moved before the next layout, so any fade would still show both titles.
    state->setSelection(0);
    EXPECT_EQ(row(laid(geometry(), &animator), "hubCaption.title").strings, QStringList{"First"});

    // The reveal: hidden at opacity 0, then an ease-out after 0.08 s.
    state->setReduceMotion(false);
    state->setIsRevealed(false);
    // Takes the first opacity node found in the tree as that of the whole caption.
    auto captionOpacity = [&] {
        const LayoutNode tree = laid(geometry(), &animator);
        return tree.findAll<OpacityEffect>().front()->node->as<OpacityEffect>()->value;
    };
    // Two passes are needed: the first lets the animator see the hidden state, and the second, a
    // second later, finds any fade-out finished.
    frames.t += 1;
    captionOpacity();
    frames.t += 1;
    EXPECT_DOUBLE_EQ(captionOpacity(), 0);
    state->setIsRevealed(true);
    EXPECT_DOUBLE_EQ(captionOpacity(), 0);
    // 0.07 s is still inside the delay of 0.08 s.
    frames.t += 0.07;
    EXPECT_DOUBLE_EQ(captionOpacity(), 0);
    // Now 0.19 s after the reveal, 0.11 s into the fade: an ease-out is past its half by then but
    // not done. The last step reaches 0.39 s, after its end.
    frames.t += 0.12;
    const double mid = captionOpacity();
    EXPECT_GT(mid, 0.5);
    EXPECT_LT(mid, 1);
    frames.t += 0.2;
    EXPECT_DOUBLE_EQ(captionOpacity(), 1);
}

TEST_F(CaptionTest, HoveringASlotSwapsTheCaptionsInATenthOfASecondAndABit)
{
    ManualFrameClock frames{10};
    Animator animator(frames);
    state->setPinnedShortcuts({PinnedShortcut::link(QUrl(QStringLiteral("https://news.example.org/")))});
    present({windowCard(1, QStringLiteral("Files"), QStringLiteral("First"))});
    state->setIsRevealed(true);
    // One pin and room for one slot: index 0 is the link and index 1 the "+".
    const HubCaptionGeometry g = geometry(1, 0, 1);
    // The opacity a caption row is drawn at, from the root down; -1 when absent.
    auto shown = [&](const LayoutNode& tree, const QString& id) {
        double found = -1;
        // Unlike row, this multiplies from the root, so the fade wrapped around a whole caption
        // counts. The first match is kept, because an identity occurs twice while one slot caption
        // replaces another.
        std::function<void(const LayoutNode&, double)> walk = [&](const LayoutNode& n, double opacity) {
            if (const auto* o = n.node->as<OpacityEffect>())
                opacity *= o->value;
            if (const auto* i = n.node->as<Identity>(); i && i->id == id && found < 0)
                found = opacity;
            for (const auto& c : n.children)
                walk(c, opacity);
        };
        walk(tree, 1);
        return found;
    };
    // Puts the summary on record as the caption to fade from.
    laid(g, &animator);
    state->setHoveredSlot(0);
    LayoutNode tree = laid(g, &animator);
    EXPECT_DOUBLE_EQ(shown(tree, "hubCaption.title"), 1);
    EXPECT_DOUBLE_EQ(shown(tree, "slotCaption.name"), 0);
    frames.t += 0.06; // halfway through 0.12 s
    tree = laid(g, &animator);
    const double in = shown(tree, "slotCaption.name");
    EXPECT_NEAR(in, 0.5, 0.01);
    EXPECT_NEAR(shown(tree, "hubCaption.title"), 1 - in, 1e-12);
    // 0.125 s in all, just beyond the fade: the summary is out of the tree, and the animator has
    // nothing left to run.
    frames.t += 0.065;
    tree = laid(g, &animator);
    EXPECT_DOUBLE_EQ(shown(tree, "hubCaption.title"), -1);
    EXPECT_DOUBLE_EQ(shown(tree, "slotCaption.name"), 1);
    EXPECT_FALSE(animator.isAnimating());

    // The "+" slot's caption replaces the slot's the same way.
    state->setHoveredSlot(1);
    laid(g, &animator);
    frames.t += 0.06;
    tree = laid(g, &animator);
    // Both slot captions are in the tree now, and the lookup finds the outgoing one first, so the
    // name is still the link's and the opacity is its falling one.
    EXPECT_EQ(text(tree, "slotCaption.name"), QStringLiteral("news.example.org"));
    EXPECT_NEAR(shown(tree, "slotCaption.name"), 0.5, 0.01);

    // With reduced motion leaving the slot shows the summary at once.
    frames.t += 1;
    // Lets the fade to the "+" finish, so that the next change starts from a caption at rest.
    laid(g, &animator);
    state->setReduceMotion(true);
    state->setHoveredSlot(std::nullopt);
    tree = laid(g, &animator);
    EXPECT_DOUBLE_EQ(shown(tree, "slotCaption.name"), -1);
    EXPECT_DOUBLE_EQ(shown(tree, "hubCaption.title"), 1);
}

TEST_F(CaptionTest, GeometryComesFromTheWheel)
{
    present({windowCard(1, QStringLiteral("Files"))});
    // A grid has no hub, so there is no geometry to return.
    EXPECT_FALSE(HubCaptionGeometry::of(
                     OverlayLayout(OverlayLayout::Parameters{OverlayLayoutStyle::grid, 1, 0, 900, 700, false, 0, 0}))
                     .has_value());
    const auto plain = HubCaptionGeometry::of(state->layout());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->hub, state->layout().radialLayout()->hubFrame());
    // While a search is typed the hub sits 52 points lower than the radial layout's own frame
    // says, and the geometry must include that shift. The layout is read again because the earlier
    // one predates the typing.
    state->appendToSearch(QStringLiteral("fi"));
    const auto searching = HubCaptionGeometry::of(state->layout());
    ASSERT_TRUE(searching);
    EXPECT_EQ(searching->hub, state->layout().radialLayout()->hubFrame().offsetBy(0, 52));
}
