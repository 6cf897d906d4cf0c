/*
 * Builds the overlay's strip, grid and list from a prepared state and checks the layout trees they
 * produce: frames, modifiers, stacking and animated values. The fixture's show() fills the shared
 * state with window cards, arrangements() makes a view builder from that state, and laidOut()
 * turns one of its views into a tree. The tests then look up a card, row or button by id and walk
 * from that node through its modifiers to the body. After changing the state they build a new
 * arrangement and a new tree, because a finished tree is a snapshot.
 */
#include "CardViewsSupport.h"

#include "overlay/OverlayStateFixture.h"
#include "platform/simulated/StaticAXElement.h"
#include "views/OverlayArrangements.h"
#include "views/kit/AccessibilityTree.h"

#include <gtest/gtest.h>

using namespace ambrellis;
using namespace ambrellis::kit;
using ambrellis::test::along;
using ambrellis::test::node;
using ambrellis::test::payload;

namespace {

// The modifiers around one card, row or button, outermost first, down to its body.
std::vector<const LayoutNode*> chainOf(const LayoutNode* n)
{
    // The walk goes down while a node has a single child and stops at the accessibility node, at a
    // leaf or at a node that branches. That last node is added too, so back() is the body. A null
    // start gives an empty list, on which back() must not be called.
    std::vector<const LayoutNode*> out;
    // A background (the card's shadow) hangs off the chain; the card goes on.
    while (n && !n->node->is<AccessibilityInfo>()
           && (n->children.size() == 1 || (n->node->is<Decoration>() && !n->children.empty()))) {
        out.push_back(n);
        // The pointers lead into the children stored inside the tree, so the result is valid only
        // while the caller's tree lives.
        n = &n->children[0];
    }
    if (n)
        out.push_back(n);
    return out;
}

// Keeps the order of chainOf(), so index 0 is the outermost modifier of that type. A null node
// gives an empty list, just like a node without such modifiers, so an empty result alone does not
// show that the node exists.
template <class T>
std::vector<const T*> modifiers(const LayoutNode* n)
{
    std::vector<const T*> out;
    for (const auto* m : chainOf(n))
        if (const auto* p = m->node->as<T>())
            out.push_back(p);
    return out;
}

// The card's own drawing, where the arrangement put it.
Rect bodyFrame(const LayoutNode& tree, const QString& id)
{
    // An unknown id gives the null rectangle, which makes the caller's comparison fail instead of
    // calling back() on an empty chain.
    const LayoutNode* n = tree.find(id);
    return n ? chainOf(n).back()->frame : Rect::null();
}

// The number is the card's index among all entries, not its place on the visible page: a grid page
// may begin with "card:4".
QString cardID(int i) { return QStringLiteral("card:") + QString::number(i); }
QString rowID(int i) { return QStringLiteral("row:") + QString::number(i); }

class ArrangementsTest : public test::OverlayStateTest {
protected:
    void show(OverlayLayoutStyle style, int count, std::optional<int> selection = 0, double width = 900,
              double height = 700)
    {
        state->setLayoutStyle(style);
        state->setAvailableContentWidth(width);
        state->setAvailableContentHeight(height);
        std::vector<WindowEntry> cards;
        for (int i = 0; i < count; ++i) {
            // Window ids start at 100 and the names repeat after three cards, so card 1 is window
            // 101 with "App1" and card 3 is "App0" again.
            WindowEntry e = test::windowCard(WindowID(100 + i), QStringLiteral("App%1").arg(i % 3));
            // Without an element a card gets no close button, as the "no element" case below
            // shows, so the default cards carry one.
            e.axElement = StaticAXElement::make();
            cards.push_back(e);
        }
        present(std::move(cards), std::nullopt, selection);
        state->setCanCloseWindows(true);
    }

    // Without an animator the arrangement gives the values the state asks for at once. With one,
    // it gives the values of the current moment of the motion.
    OverlayArrangements arrangements(std::optional<int> hovered = std::nullopt, Animator* animator = nullptr) const
    {
        return OverlayArrangements(*state, hovered, test::darkEnvironment(), animator);
    }

    // The size comes from a new arrangement of the present state, not from the view, so the state
    // must not change its layout between building the view and laying it out.
    LayoutNode laidOut(const View& v) const { return layout(v, arrangements().frameSize()); }
};

} // namespace

TEST_F(ArrangementsTest, StripPlacesCardsAtTheirCentresAndClips)
{
    // Eight cards of 208 points need 1664 points even without gaps, far more than the 900
    // available, so selecting the last one has to scroll the strip.
    show(OverlayLayoutStyle::strip, 8, 7);
    const OverlayArrangements a = arrangements();
    const LayoutNode tree = laidOut(a.strip());
    const Size size = a.frameSize();
    EXPECT_EQ(size, a.layout().contentPanelSize());
    // The whole row is clipped to the panel.
    ASSERT_TRUE(tree.node->is<ClipEffect>());
    const LayoutNode* clip = &tree;
    EXPECT_EQ(clip->frame, Rect({0, 0}, size));
    EXPECT_EQ(clip->node->as<ClipEffect>()->shape.kind, Shape::Kind::rectangle);
    // Scrolled to the last card: the first cards lie left of the panel, cut at its edge.
    ASSERT_GT(state->scrollOffset(), 0);
    for (const auto& p : a.positionedCards()) {
        // This is the frame before scaling: the selected card 7 also measures 208 by 152, because
        // its enlargement is an effect around the body and leaves the frame alone.
        const Rect drawn = bodyFrame(tree, cardID(p.index));
        EXPECT_EQ(drawn.size, (Size{208, 152}));
        EXPECT_NEAR(drawn.midX(), p.frame.midX(), 1e-9);
        EXPECT_NEAR(drawn.midY(), p.frame.midY(), 1e-9);
    }
    // Cards 3 to 7 alone take 5 × 208 = 1040 points, so with card 7 at the right edge card 3 must
    // begin left of zero.
    EXPECT_LT(bodyFrame(tree, cardID(3)).minX(), 0);
    EXPECT_NEAR(bodyFrame(tree, cardID(7)).maxX(), size.width - 16, 1e-9);
}

TEST_F(ArrangementsTest, GridRowsAndNoClip)
{
    show(OverlayLayoutStyle::grid, 6, 0, 1100, 700);
    const OverlayArrangements a = arrangements();
    const LayoutNode tree = laidOut(a.grid());
    EXPECT_FALSE(tree.node->is<ClipEffect>());
    // Four columns, then the second row.
    EXPECT_EQ(bodyFrame(tree, cardID(0)), Rect(20, 20, 232, 158));
    // One column step is the card plus the gap, 232 + 14 = 246, after an inset of 20. A row step
    // is 158 + 14 = 172 in the same way.
    EXPECT_EQ(bodyFrame(tree, cardID(3)), Rect(20 + 3 * 246, 20, 232, 158));
    EXPECT_EQ(bodyFrame(tree, cardID(4)), Rect(20, 20 + 172, 232, 158));
    // The inset counts on both sides: 928 + 42 + 40 = 1010 points wide and 316 + 14 + 40 = 370
    // high.
    EXPECT_EQ(tree.frame.size, (Size{4 * 232 + 3 * 14 + 40, 2 * 158 + 14 + 40}));
}

TEST_F(ArrangementsTest, SelectionScaleRankAndShadowByStyle)
{
    struct Case {
        OverlayLayoutStyle style;
        bool reduceMotion;
        double scale;
    };
    const Case cases[] = {
        {OverlayLayoutStyle::strip, false, 1.08},
        {OverlayLayoutStyle::grid, false, 1.04},
        {OverlayLayoutStyle::strip, true, 1},
        {OverlayLayoutStyle::grid, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.style) << c.reduceMotion);
        state->setReduceMotion(c.reduceMotion);
        show(c.style, 4, 1);
        // Card 1 is selected and card 2 hovered, so cards 0, 1 and 2 cover the plain, the selected
        // and the hovered state in one tree.
        const OverlayArrangements a = arrangements(2);
        const LayoutNode tree = laidOut(c.style == OverlayLayoutStyle::strip ? a.strip() : a.grid());
        for (int i : {0, 1, 2}) {
            const LayoutNode* n = tree.find(cardID(i));
            const auto scales = modifiers<ScaleEffect>(n);
            // Two scales are nested around a card: the outer one belongs to the reveal, the inner
            // one to the selection. The order matters to the index used here and in the motion
            // test.
            ASSERT_EQ(scales.size(), 2u);
            EXPECT_DOUBLE_EQ(scales[0]->x, 1); // revealed
            EXPECT_DOUBLE_EQ(scales[1]->x, i == 1 ? c.scale : 1);
            // The enlarged card overlaps its surroundings, in the strip by (224.64 - 208) / 2 =
            // 8.32 points on either side, so it has to be drawn above its neighbours.
            EXPECT_DOUBLE_EQ(modifiers<ZIndex>(n)[0]->value, i == 1 ? 1 : 0);
            // The shadow: the card's outline as drawn (scaled), blurred, 4.5 points down.
            const LayoutNode* shadow = n->find(QStringLiteral("cardShadow"));
            ASSERT_TRUE(shadow);
            const auto* outline = along<ShapeDrawing>(shadow);
            EXPECT_EQ(std::get<Color>(outline->node->as<ShapeDrawing>()->paint), Color::black(0.34));
            EXPECT_DOUBLE_EQ(payload<BlurEffect>(shadow)->radius, 4.5);
            // The body's frame is unscaled while the outline carries the scale in its own size. In
            // the strip the selected shadow is 208 × 1.08 = 224.64 points wide, with corners of
            // 10.8.
            const Rect body = chainOf(n).back()->frame;
            const double s = i == 1 ? c.scale : 1;
            EXPECT_NEAR(outline->frame.width(), body.width() * s, 1e-9);
            EXPECT_NEAR(outline->frame.midX(), body.midX(), 1e-9);
            EXPECT_NEAR(outline->frame.midY(), body.midY() + 4.5, 1e-9);
            EXPECT_NEAR(outline->node->as<ShapeDrawing>()->shape.cornerRadius, 10 * s, 1e-9);
        }
        // The hovered card is marked hovered, the selected one stays selected only.
        EXPECT_TRUE(a.cardView(a.positionedCards()[2]).isHovered);
        EXPECT_FALSE(a.cardView(a.positionedCards()[1]).isHovered);
        EXPECT_TRUE(a.cardView(a.positionedCards()[1]).isSelected);
        // Hovering the selected card does not mark it hovered: selection wins over hover.
        EXPECT_FALSE(arrangements(1).cardView(a.positionedCards()[1]).isHovered);
    }
}

TEST_F(ArrangementsTest, CloseButtonOnlyOnTheSelectedClosableWindow)
{
    show(OverlayLayoutStyle::strip, 3, 0);
    struct Case {
        const char* name;
        std::function<void(WindowEntry&)> edit;
        bool canClose;
        int selected;
        bool shown;
    };
    // An edit touches card 0 alone. Empty values are enough for the tab, application and web
    // result cases, since it is their presence that makes the entry something other than a
    // closable window.
    const Case cases[] = {
        {"selected window", [](WindowEntry&) {}, true, 0, true},
        {"not selected", [](WindowEntry&) {}, true, 1, false},
        {"closing not allowed", [](WindowEntry&) {}, false, 0, false},
        {"no element", [](WindowEntry& e) { e.axElement.reset(); }, true, 0, false},
        {"a tab", [](WindowEntry& e) { e.tab = BrowserTab{}; }, true, 0, false},
        {"an application", [](WindowEntry& e) { e.launchableApplication = LaunchableApplication{}; }, true, 0, false},
        {"a web result", [](WindowEntry& e) { e.webSearch = WebSearchTarget{}; }, true, 0, false},
    };
    // The cases work on copies of these entries, so an edit made for one case does not reach the
    // next.
    const std::vector<WindowEntry> original = state->entries();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<WindowEntry> cards = original;
        c.edit(cards[0]);
        present(cards, std::nullopt, c.selected);
        state->setCanCloseWindows(c.canClose);
        const OverlayArrangements a = arrangements();
        const LayoutNode tree = laidOut(a.strip());
        EXPECT_EQ(tree.find(QStringLiteral("close:0")) != nullptr, c.shown);
        // Never more than the one of the selected card.
        const auto buttons = tree.findAll([](const LayoutNode& n) {
            const auto* id = n.node->as<Identity>();
            return id && id->id.startsWith(QStringLiteral("close:"));
        });
        // The bound is one and not zero because in the "not selected" case card 1 is the selected
        // window and may have a button of its own.
        EXPECT_LE(buttons.size(), 1u);
    }
    // Placed on the enlarged selected card, above everything and not scaled itself.
    present(original, std::nullopt, 0);
    state->setCanCloseWindows(true);
    state->setHoveredCloseButtonIndex(0);
    const OverlayArrangements a = arrangements();
    const LayoutNode tree = laidOut(a.strip());
    const LayoutNode* close = tree.find(QStringLiteral("close:0"));
    ASSERT_TRUE(close);
    // The scale is passed in because the button follows the corner of the card as enlarged, while
    // its own frame is not scaled.
    const Rect expected = a.layout().closeButtonFrame(a.positionedCards()[0], 1.08);
    EXPECT_EQ(bodyFrame(tree, QStringLiteral("close:0")), expected);
    // The selected card has level 1, so the button needs 2 to lie above it.
    EXPECT_DOUBLE_EQ(modifiers<ZIndex>(close)[0]->value, 2);
    EXPECT_TRUE(modifiers<ScaleEffect>(close).empty());
    // Hovered: the active ring.
    const auto rings = close->findAll([](const LayoutNode& n) {
        const auto* d = n.node->as<ShapeDrawing>();
        return d && d->mode == ShapeDrawing::Mode::strokeBorder;
    });
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(std::get<Color>(rings[0]->node->as<ShapeDrawing>()->paint),
              test::darkEnvironment().overlayPalette.strongBorder);
}

TEST_F(ArrangementsTest, ListColumnDividerRowsAndPreview)
{
    const OverlayPalette& pal = test::darkEnvironment().overlayPalette;
    for (bool searching : {false, true}) {
        SCOPED_TRACE(searching);
        show(OverlayLayoutStyle::list, 4, 1);
        // The query is part of the text show() gives to all its cards, so searching leaves rows to
        // check.
        if (searching)
            state->appendToSearch(QStringLiteral("App"));
        ASSERT_EQ(state->showsSearch(), searching);
        const OverlayArrangements a = arrangements();
        // The search field takes a band of 52 points at the top. contentPanelSize() leaves it out,
        // so the checks add it to the frame height and to the top of the column and divider.
        const double band = searching ? 52 : 0;
        const Size content = a.layout().contentPanelSize();
        EXPECT_EQ(a.frameSize(), (Size{content.width, content.height + band}));
        const LayoutNode tree = laidOut(a.list());
        const LayoutNode* column = node(tree, "listColumn");
        EXPECT_EQ(along<ShapeDrawing>(column)->frame, Rect(0, band, 312, content.height));
        EXPECT_EQ(std::get<Color>(payload<ShapeDrawing>(column)->paint), pal.strongBorder.opacity(0.18));
        const LayoutNode* divider = node(tree, "listDivider");
        EXPECT_EQ(along<ShapeDrawing>(divider)->frame, Rect(312, band, 1, content.height));
        EXPECT_EQ(std::get<Color>(payload<ShapeDrawing>(divider)->paint), pal.border);
        ASSERT_FALSE(a.positionedCards().empty());
        for (const auto& p : a.positionedCards()) {
            // The frames of positionedCards() already include the band, as does the preview's
            // frame below, so nothing is added here. This check also shows that the row exists,
            // which the empty modifier lists below could not.
            EXPECT_EQ(bodyFrame(tree, rowID(p.index)), p.frame);
            // Rows neither scale nor cast a shadow.
            EXPECT_TRUE(modifiers<ScaleEffect>(tree.find(rowID(p.index))).empty());
            EXPECT_TRUE(modifiers<ShadowEffect>(tree.find(rowID(p.index))).empty());
        }
        EXPECT_EQ(bodyFrame(tree, QStringLiteral("preview")), a.layout().listDetailFrame());
    }
}

TEST_F(ArrangementsTest, PreviewInputs)
{
    show(OverlayLayoutStyle::list, 3, 1);
    // Window 101 is card 1, the selected one, so its picture is the one the preview must pick.
    state->setThumbnail(101, test::solidIcon(Qt::red, 40));
    OverlayArrangements a = arrangements();
    WindowPreviewView v = a.previewView();
    ASSERT_TRUE(v.entry);
    EXPECT_EQ(v.entry->windowID, 101u);
    EXPECT_FALSE(v.thumbnail.isNull());
    EXPECT_FALSE(a.selectedThumbnail().isNull());
    EXPECT_TRUE(v.showsLiveBadge);
    EXPECT_FALSE(v.showsIconInsteadOfThumbnail);
    state->setViewMode(OverlayViewMode::icon);
    v = arrangements().previewView();
    EXPECT_FALSE(v.showsLiveBadge);
    EXPECT_TRUE(v.showsIconInsteadOfThumbnail);
    // No selection: nothing is passed.
    state->setViewMode(OverlayViewMode::window);
    // The thumbnail is still in the state here; it is left out because no card is selected.
    state->setSelection(std::nullopt);
    v = arrangements().previewView();
    EXPECT_FALSE(v.entry);
    EXPECT_TRUE(v.thumbnail.isNull());
    EXPECT_TRUE(v.displayIcon.isNull());
    EXPECT_FALSE(v.display);
    EXPECT_TRUE(arrangements().selectedThumbnail().isNull());
}

TEST_F(ArrangementsTest, RevealDelays)
{
    struct Case {
        int n;
        std::vector<double> delays; // for k = 0, 1, ...
    };
    // The delays fit a step of 0.028 s, shortened for long rows so that the last card starts no
    // later than 0.2 s: 21 cards have 20 steps, and 0.2 / 20 = 0.01.
    const Case cases[] = {
        {2, {0, 0.028}},
        {5, {0, 0.028, 0.056, 0.084, 0.112}},
        {21, {0, 0.01, 0.02, 0.05, 0.19, 0.2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        show(OverlayLayoutStyle::strip, c.n, 0);
        const OverlayArrangements a = arrangements();
        ASSERT_EQ(int(a.positionedCards().size()), c.n);
        std::vector<int> ks;
        // Of 21 cards a sample is checked. The entries of ks and of the delays are matched by
        // position, so both lists need the same length.
        if (c.n == 21)
            ks = {0, 1, 2, 5, 19, 20};
        else
            for (int k = 0; k < c.n; ++k)
                ks.push_back(k);
        for (std::size_t j = 0; j < ks.size(); ++j) {
            const auto anim = a.revealAnimation(ks[j]);
            ASSERT_TRUE(anim);
            EXPECT_EQ(anim->kind, Animation::Kind::easeOut);
            EXPECT_DOUBLE_EQ(anim->duration, 0.22);
            EXPECT_NEAR(anim->delay, c.delays[j], 1e-12) << "k " << ks[j];
        }
    }
    // A single card leaves n - 1 = 0 steps to divide the time by; the delay is then 0 whatever the
    // index.
    EXPECT_DOUBLE_EQ(OverlayMotion::revealDelay(3, 1), 0);

    // A grid on its second page: the page's first card starts at once.
    show(OverlayLayoutStyle::grid, 12, 10, 1000, 400);
    const OverlayArrangements a = arrangements();
    ASSERT_EQ(a.layout().capacity(), 8);
    // The page holds cards 4 to 11. Delays count from its first card, so card 11 waits 7 × 0.028 =
    // 0.196 s, still under the 0.2 s limit.
    ASSERT_EQ(a.positionedCards().front().index, 4);
    EXPECT_DOUBLE_EQ(a.revealAnimation(4)->delay, 0);
    EXPECT_NEAR(a.revealAnimation(5)->delay, 0.028, 1e-12);
    EXPECT_NEAR(a.revealAnimation(11)->delay, 7 * 0.028, 1e-12);

    // Reduce motion: no animation at all.
    state->setReduceMotion(true);
    EXPECT_FALSE(arrangements().revealAnimation(5));
}

TEST_F(ArrangementsTest, MotionRunsOnTheFrameClockAndNotWithReducedMotion)
{
    // Time moves only where the test adds to clock.t, so the readings do not depend on the speed
    // of the machine.
    ManualFrameClock clock{50};
    for (bool reduce : {false, true}) {
        SCOPED_TRACE(reduce);
        Animator animator(clock);
        state->setReduceMotion(reduce);
        show(OverlayLayoutStyle::strip, 8, 0);
        state->setIsRevealed(false);
        // The animator is handed to the arrangement and not to the state, so it meets a change
        // when one of these readers next builds a tree. That is why values are read right after a
        // change, before the clock moves on.
        auto scaleOf = [&](int i) {
            const LayoutNode tree = laidOut(arrangements(std::nullopt, &animator).strip());
            return modifiers<ScaleEffect>(tree.find(cardID(i)))[1]->x;
        };
        auto opacityOf = [&](int i) {
            const LayoutNode tree = laidOut(arrangements(std::nullopt, &animator).strip());
            return modifiers<OpacityEffect>(tree.find(cardID(i)))[0]->value;
        };
        // The temporary tree lives to the end of the full expression, long enough for the frame to
        // be copied out of it.
        auto leftOf = [&](int i) {
            return bodyFrame(laidOut(arrangements(std::nullopt, &animator).strip()), cardID(i)).minX();
        };
        EXPECT_DOUBLE_EQ(opacityOf(3), 0);
        state->setIsRevealed(true);
        // Card 3 waits its 84 ms before it fades in; with reduce motion it is there at once.
        EXPECT_DOUBLE_EQ(opacityOf(3), reduce ? 1 : 0);
        // Card 3 is done after 0.084 + 0.22 = 0.304 s and the last card after 0.416 s, so half a
        // second ends the whole reveal.
        clock.t += 0.5;
        EXPECT_DOUBLE_EQ(opacityOf(3), 1);

        // The selection spring.
        EXPECT_DOUBLE_EQ(scaleOf(1), 1);
        const double before = leftOf(7);
        state->setSelection(7);
        const double target = reduce ? 1 : 1.08;
        EXPECT_DOUBLE_EQ(scaleOf(7), 1); // the spring has not started moving
        // The scroll eases out over 0.18 s.
        const double after = bodyFrame(layout(arrangements().strip(), arrangements().frameSize()), cardID(7)).minX();
        ASSERT_NE(before, after);
        EXPECT_DOUBLE_EQ(leftOf(7), reduce ? after : before);
        // At 0.05 s the 0.18 s scroll is under way but not finished, so card 7 must lie strictly
        // between both positions.
        clock.t += 0.05;
        const double midway = scaleOf(7);
        if (!reduce) {
            EXPECT_GT(midway, 1);
            EXPECT_LT(leftOf(7), before);
            EXPECT_GT(leftOf(7), after);
        }
        // Two seconds outlast the scroll and let the spring settle; the tolerance below allows for
        // its last remainder.
        clock.t += 2;
        EXPECT_NEAR(scaleOf(7), target, 1e-6);
        EXPECT_NEAR(leftOf(7), after, 1e-6);
        EXPECT_EQ(animator.isAnimating(), false);

        // A new presentation starts from where the model is, with nothing in flight.
        show(OverlayLayoutStyle::strip, 8, 3);
        EXPECT_NEAR(scaleOf(3), target, 1e-9);
        EXPECT_FALSE(animator.isAnimating());
    }
}
