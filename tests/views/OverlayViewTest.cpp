/*
 * Checks the root overlay view by laying it out without a window and searching the resulting node
 * tree for texts, symbols, effects and frames. The fixture builds an overlay state over an
 * in-memory store and a manual clock; its tests load cards, change the search and lay out again,
 * because a tree is a snapshot of the state at that moment. The query-cutting test and the table
 * of empty states bypass the state and call static functions of the view with plain values.
 */
#include "views/OverlayView.h"

#include "overlay/OverlayStateFixture.h"
#include "views/kit/AccessibilityTree.h"
#include "views/kit/Layout.h"

#include <gtest/gtest.h>

#include <QTextBoundaryFinder>

using namespace ambrellis;
using namespace ambrellis::kit;

namespace {

// Ten points per grapheme cluster, so the budget arithmetic is exact.
double fixedAdvance(const QString& s)
{
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
    int clusters = 0;
    // toNextBoundary returns the new position, or -1 past the end, so "ab" yields 1, 2, -1 and
    // measures 20 points. An empty string yields -1 at once and measures 0.
    while (f.toNextBoundary() > 0)
        ++clusters;
    return 10.0 * clusters;
}

QStringList texts(const LayoutNode& tree)
{
    // The order is that in which findAll visits the nodes. The empty-state tests compare the whole
    // list, so a swapped line fails as well as a missing one.
    QStringList out;
    for (const auto* n : tree.findAll<TextContent>())
        out << n->node->as<TextContent>()->string;
    return out;
}

QStringList symbolNames(const LayoutNode& tree)
{
    QStringList out;
    for (const auto* n : tree.findAll<SymbolContent>())
        out << n->node->as<SymbolContent>()->name;
    return out;
}

struct RootFixture : ::testing::Test {
    InMemoryConfigStore defaults;
    ManualClock clock;
    // Built from the store and the clock, so those two must stay declared above it: members are
    // initialised in declaration order.
    OverlayState state{defaults, clock};

    void SetUp() override
    {
        state.setAvailableContentWidth(1440);
        state.setAvailableContentHeight(875);
    }
    void loadCards(int n, OverlayLayoutStyle style)
    {
        state.setLayoutStyle(style);
        std::vector<WindowEntry> cards;
        for (int i = 0; i < n; ++i)
            cards.push_back(test::windowCard(WindowID(10 + i), QStringLiteral("App%1").arg(i)));
        // Index 1 is passed from two cards up; with one card or none it would be out of range, so
        // nothing is passed.
        state.load(cards, std::nullopt, n > 1 ? std::optional<int>(1) : std::nullopt);
    }
    LayoutNode laidOut(ColorScheme scheme = ColorScheme::dark)
    {
        const OverlayView view{state, std::nullopt};
        const View root = view.body(EnvironmentValues::forScheme(scheme));
        const OverlayLayout l = state.layout();
        // contentPanelSize leaves out the search band, so its 52 points are added here; without
        // them the root would be laid out in too low a box.
        const double band = l.isSearching() ? 52 : 0;
        return layout(root, Size{l.contentPanelSize().width, l.contentPanelSize().height + band});
    }
    // The root's own backdrop layers: the wheel's wedges and hub well are glass over their own.
    static int backdrops(const LayoutNode& tree)
    {
        // Takes the total and subtracts what lies inside the two glass layers; a layer that is
        // absent subtracts nothing. This holds while neither layer contains the other, since
        // shared backdrops would then be subtracted twice.
        int n = int(tree.findAll<BackdropContent>().size());
        for (const char* glass : {"wedges", "well"})
            if (const LayoutNode* g = tree.find(QString::fromUtf8(glass)))
                n -= int(g->findAll<BackdropContent>().size());
        return n;
    }
    static std::vector<const ShadowEffect*> shadows(const LayoutNode& tree)
    {
        std::vector<const ShadowEffect*> out;
        for (const auto* n : tree.findAll<ShadowEffect>())
            out.push_back(n->node->as<ShadowEffect>());
        return out;
    }
};

} // namespace

TEST(OverlayViewQuery, CutsTheStartOnGraphemeBoundaries)
{
    // Seven UTF-16 units that form one cluster, so a cut counted in units could split the emoji.
    const QString family = QString::fromUtf8(
        "\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBD\xE2\x80\x8D\xF0\x9F\x92\xBB"); // woman technologist, medium skin
    const QString combining = QStringLiteral("e\u0301");
    struct Case {
        QString query;
        double panelWidth; // budget = width - 89
        QString expected;
    };
    // A width of 149 leaves 60 points, six clusters: "abcdef" fits whole, while "abcdefgh" needs
    // 80 and becomes the ellipsis plus five letters. With 30 points the emoji row has room for the
    // ellipsis and "cd" but not for the emoji, which goes as a whole.
    const Case cases[] = {
        {QStringLiteral("abcdef"), 89, QStringLiteral("abcdef")},             // no budget: unchanged
        {QStringLiteral("abcdef"), 50, QStringLiteral("abcdef")},             // negative budget too
        {QStringLiteral("abcdef"), 89 + 60, QStringLiteral("abcdef")},        // fits exactly
        {QStringLiteral("abcdefgh"), 89 + 60, QStringLiteral("\u2026defgh")}, // tail after the ellipsis
        {QStringLiteral("abcdefgh"), 89 + 15, QStringLiteral("\u2026")},      // not even one more character
        {QStringLiteral("ab") + family + QStringLiteral("cd"), 89 + 40,
         QStringLiteral("\u2026") + family + QStringLiteral("cd")},
        {QStringLiteral("ab") + family + QStringLiteral("cd"), 89 + 30, QStringLiteral("\u2026cd")},
        {QStringLiteral("x") + combining + combining + QStringLiteral("y"), 89 + 30,
         QStringLiteral("\u2026") + combining + QStringLiteral("y")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OverlayView::visibleSearchQuery(c.query, c.panelWidth, fixedAdvance), c.expected)
            << c.query.toStdString();
}

TEST_F(RootFixture, BackdropOnlyForTheListOrNoCardsAndTheCapsuleShadowFollowsIt)
{
    struct Case {
        OverlayLayoutStyle style;
        int cards;
        bool backdrop;
    };
    // With cards, the list alone expects a backdrop. The strip and the spiral expect one when they
    // are empty.
    const Case cases[] = {
        {OverlayLayoutStyle::strip, 3, false}, {OverlayLayoutStyle::grid, 3, false},
        {OverlayLayoutStyle::list, 3, true},   {OverlayLayoutStyle::spiral, 3, false},
        {OverlayLayoutStyle::spiral, 0, true}, {OverlayLayoutStyle::strip, 0, true},
    };
    for (const Case& c : cases) {
        loadCards(c.cards, c.style);
        // One state serves all the rows, so the query of the previous row is cleared before the
        // next is typed.
        state.clearSearch();
        state.appendToSearch(QStringLiteral("app"));
        const LayoutNode tree = laidOut();
        EXPECT_EQ(backdrops(tree), c.backdrop ? 1 : 0) << int(c.style) << " " << c.cards;
        // The capsule's shadow is the one shadow of the root's own layers.
        bool found = false;
        for (const ShadowEffect* s : shadows(tree)) {
            // Radius 6 and offset 2 identify the capsule. Over a backdrop its shadow stays in the
            // tree with alpha 0, so it can be found in both cases.
            if (s->shadow.radius == 6 && s->shadow.y == 2) {
                found = true;
                EXPECT_DOUBLE_EQ(s->shadow.color.alpha, c.backdrop ? 0 : 0.25);
            }
        }
        // Without this, a tree with no matching shadow would skip the alpha check and pass.
        EXPECT_TRUE(found);
    }
}

TEST_F(RootFixture, SelectedQueryHidesTheCaretAndHighlightsTheText)
{
    loadCards(3, OverlayLayoutStyle::list);
    state.appendToSearch(QStringLiteral("zzz"));
    // Unselected comes first, because selecting changes the shared state and nothing here undoes
    // it.
    for (bool selected : {false, true}) {
        if (selected)
            state.selectAllSearch();
        const LayoutNode tree = laidOut();
        EXPECT_TRUE(texts(tree).contains(QStringLiteral("zzz")));
        // Caret: a 2 x 22 rectangle; highlight: the rounded rectangle behind the text.
        const auto caret = tree.findAll([](const LayoutNode& n) {
            return n.node->is<OpacityEffect>() && std::abs(n.frame.width() - 2) < 1e-9
                   && std::abs(n.frame.height() - 22) < 1e-9;
        });
        // Caret and highlight stay in the tree in both rounds and are hidden by opacity or alpha,
        // so exactly one of each is required even when it cannot be seen.
        ASSERT_EQ(caret.size(), 1u);
        EXPECT_DOUBLE_EQ(caret[0]->node->as<OpacityEffect>()->value, selected ? 0 : 1);
        const auto highlight = tree.findAll([](const LayoutNode& n) {
            // as gives null for a node of another kind, so the shape is read after that check.
            const auto* d = n.node->as<ShapeDrawing>();
            return d && d->shape.kind == Shape::Kind::roundedRectangle && d->shape.cornerRadius == 3;
        });
        ASSERT_EQ(highlight.size(), 1u);
        const auto* paint = std::get_if<Color>(&highlight[0]->node->as<ShapeDrawing>()->paint);
        ASSERT_NE(paint, nullptr);
        // The highlight is the accent at 0.32 of its own alpha, from the dark palette because
        // laidOut defaults to the dark scheme.
        EXPECT_NEAR(paint->alpha, selected ? OverlayPalette::dark().accent.alpha * 0.32 : 0, 1e-9);
    }
}

TEST_F(RootFixture, SearchBandMovesTheEmptyColumnDown)
{
    loadCards(0, OverlayLayoutStyle::spiral);
    // The column is centred in the panel, then pushed down by the band: the gap
    // above its items exceeds the gap below by exactly the band's height.
    auto gapDifference = [&] {
        const LayoutNode tree = laidOut();
        // Start values far outside the panel, so the first item found replaces both.
        double top = 1e9, bottom = -1e9;
        for (const auto* n : tree.findAll(
                 [](const LayoutNode& n) { return n.node->is<TextContent>() || n.node->is<SymbolContent>(); })) {
            // Font size is what tells the band's items from the column's. A column symbol of size
            // 15 or a column text of size 20 would be skipped too and distort the gaps.
            if (n->node->is<SymbolContent>() && n->node->as<SymbolContent>()->font.size == 15)
                continue; // the band's own magnifier
            if (n->node->is<TextContent>() && n->node->as<TextContent>()->style.font.size == 20)
                continue; // the query
            top = std::min(top, n->frame.minY());
            bottom = std::max(bottom, n->frame.maxY());
        }
        // For example, a column of 100 in a panel of 400 has gaps of 150 and 150. With the band
        // the panel is 452 and the gaps are 202 and 150, a difference of 52.
        return (top - tree.frame.minY()) - (tree.frame.maxY() - bottom);
    };
    EXPECT_NEAR(gapDifference(), 0, 0.01);
    // The query also changes the column's own lines, and so perhaps its height, but the difference
    // of the gaps does not depend on that height.
    state.appendToSearch(QStringLiteral("nothing matches this"));
    EXPECT_NEAR(gapDifference(), 52, 0.01);
}

TEST_F(RootFixture, OneContainerWithTheSwitcherLabel)
{
    loadCards(3, OverlayLayoutStyle::grid);
    const auto nodes = collectAccessibility(laidOut());
    // Three cards are loaded, yet one node is expected: the cards are not exposed separately.
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].role, kit::Accessibility::Role::container);
    EXPECT_EQ(nodes[0].label, QStringLiteral("Ambrellis window switcher"));
}

TEST(OverlayViewEmptyStates, TextsAndPrecedence)
{
    using Facts = OverlayView::EmptyStateFacts;
    const QString failure = QStringLiteral("Couldn\u2019t find tabs in this window");
    struct Case {
        Facts facts;
        QStringList texts;
        QString symbol;
    };
    // In a tab scope a failure comes first, then waiting, and the query merely chooses between the
    // last two messages. Outside it, the final flag decides between still looking and no match.
    const Case cases[] = {
        {{}, {"No switchable windows are open"}, "macwindow.badge.plus"},
        {{false, false, std::nullopt, true, "ab", true},
         {"Looking for matches\u2026", "Checking browser tabs and installed applications", "Esc to clear"},
         "magnifyingglass"},
        {{false, false, std::nullopt, true, "ab", false},
         {"No windows or applications match", "Esc to clear"},
         "magnifyingglass"},
        // Any tab-scope fact wins over the query.
        {{true, false, std::nullopt, false, "ab", true}, {"Looking for tabs\u2026", "Esc to go back"}, "magnifyingglass"},
        {{false, true, std::nullopt, true, "", false}, {"Looking for tabs\u2026", "Esc to go back"}, "magnifyingglass"},
        {{true, true, failure, false, "ab", false}, {failure, "Esc to go back"}, "magnifyingglass"},
        {{false, false, failure, true, "", false}, {failure, "Esc to go back"}, "magnifyingglass"},
        {{true, false, std::nullopt, true, "ab", false},
         {"No tabs in this window match that search", "Esc to go back"},
         "magnifyingglass"},
        {{true, false, std::nullopt, true, "", false}, {"No tabs in this window", "Esc to go back"}, "magnifyingglass"},
    };
    const EnvironmentValues env = EnvironmentValues::forScheme(ColorScheme::light);
    for (const Case& c : cases) {
        const LayoutNode tree = layout(OverlayView::emptyState(c.facts, env), Size{400, 300});
        EXPECT_EQ(texts(tree), c.texts);
        EXPECT_EQ(symbolNames(tree), QStringList{c.symbol});
    }
}

// Tabs read from a window's strip are all there is to wait for in its scope.
TEST_F(RootFixture, AStripScopeThatMatchesNothingSaysSo)
{
    loadCards(2, OverlayLayoutStyle::grid);
    state.setStripTabs({test::tabCard(900, 1, QStringLiteral("Weather"))}, 900);
    state.appendToSearch(QStringLiteral("zzz"));
    // The precondition that gives the test its point: tabs do not count as loaded, yet the text
    // must be the final "no match" and not "Looking for tabs". The facts taken from the state have
    // to treat the strip's tabs as complete.
    ASSERT_FALSE(state.hasLoadedTabs());
    EXPECT_EQ(texts(layout(OverlayView::emptyState(OverlayView::EmptyStateFacts::of(state), EnvironmentValues{}),
                           Size{400, 300})),
              (QStringList{"No tabs in this window match that search", "Esc to go back"}));
}

TEST(OverlayViewEmptyStates, LongFailureWrapsCentredAndStaysPlain)
{
    OverlayView::EmptyStateFacts facts;
    // Forty words overrun a 300-point line several times, and the tags would disappear from the
    // laid-out lines if the text were read as markup.
    facts.tabScopeFailure = QStringLiteral("<b>not bold</b> ") + QString(QStringLiteral("word ")).repeated(40);
    const LayoutNode tree =
        layout(OverlayView::emptyState(facts, EnvironmentValues{}).frame(300, std::nullopt), Size{300, 400});
    // The failure is the first text of the column, as in the table above, so index 0 is the one
    // inspected.
    const auto nodes = tree.findAll<TextContent>();
    ASSERT_FALSE(nodes.empty());
    ASSERT_TRUE(nodes[0]->text.has_value());
    EXPECT_GT(nodes[0]->text->lines.size(), 2);
    EXPECT_TRUE(nodes[0]->text->lines.first().startsWith(QStringLiteral("<b>not bold</b>")));
    EXPECT_EQ(nodes[0]->node->as<TextContent>()->style.alignment, TextAlignment::center);
}
