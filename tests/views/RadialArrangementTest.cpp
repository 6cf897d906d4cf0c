/*
 * Checks how the radial arrangement turns the overlay state into a wheel: layer order, scaled
 * sizes, reveal delays, hover and drag flags, and the pictures kept between frames. Tests present
 * cards through the fixture and then build an arrangement, making a new one after the state
 * changes. What must last from one arrangement to the next, such as a running spring, is reached
 * through the shared wheel resources and their animator. Animation time moves only when a test
 * advances the manual frame clock, and the layer cache needs its begin and end calls around each
 * drawn frame.
 */
#include "CardViewsSupport.h"

#include "overlay/OverlayStateFixture.h"
#include "platform/simulated/StaticAXElement.h"
#include "views/OverlayView.h"
#include "views/RadialArrangement.h"
#include "views/kit/Layout.h"

#include <gtest/gtest.h>

using namespace ambrellis;
using namespace ambrellis::kit;
using ambrellis::test::along;
using ambrellis::test::node;
using ambrellis::test::payload;

namespace {

std::vector<PinnedShortcut> pins(int n)
{
    std::vector<PinnedShortcut> out;
    // The same index gives the same URL in every call, so a test can compare a tile with a newly
    // made pin or use its URL as the key for an icon.
    for (int i = 0; i < n; ++i)
        out.push_back(PinnedShortcut::link(QUrl(QStringLiteral("https://site%1.example/").arg(i))));
    return out;
}

QString idOf(const LayoutNode& n)
{
    // A node without an identity gives an empty string, so an unnamed layer shows up as a mismatch
    // in the order check.
    const auto* id = payload<Identity>(&n);
    return id ? id->id : QString();
}

class RadialTest : public test::OverlayStateTest {
protected:
    void show(OverlayLayoutStyle style, int count, std::optional<int> selection = 0, int pinCount = 0)
    {
        state->setLayoutStyle(style);
        state->setAvailableContentWidth(900);
        state->setAvailableContentHeight(800);
        state->setPinnedShortcuts(pins(pinCount));
        std::vector<WindowEntry> cards;
        for (int i = 0; i < count; ++i) {
            // IDs are unique, but the names repeat after three: eight cards are App0, App1, App2,
            // App0 and so on.
            WindowEntry e = test::windowCard(WindowID(100 + i), QStringLiteral("App%1").arg(i % 3));
            e.axElement = StaticAXElement::make();
            cards.push_back(e);
        }
        present(std::move(cards), std::nullopt, selection);
        state->setCanCloseWindows(true);
    }

    RadialArrangement wheel(std::optional<int> hovered = std::nullopt, bool showsBackdrop = false) const
    {
        return RadialArrangement(*state, hovered, test::darkEnvironment(), resources.get(), showsBackdrop);
    }
    LayoutNode laidOut(const RadialArrangement& a) const { return layout(a.radial(), a.panelSize()); }

    // Null unless a test creates it. Wheels receive the raw pointer, so the object must outlive
    // the wheels that use it.
    std::unique_ptr<WheelResources> resources;
};

} // namespace

TEST_F(RadialTest, NineLayersInOrderWithTheirRanks)
{
    show(OverlayLayoutStyle::spiral, 8, 2, 3);
    const RadialArrangement a = wheel();
    ASSERT_EQ(a.layout().shortcutSlots().size(), 3u);
    ASSERT_TRUE(a.plusView());
    const LayoutNode tree = laidOut(a);
    const LayoutNode* stack = along<Stack>(&tree);
    ASSERT_TRUE(stack);
    std::vector<QString> ids;
    std::vector<double> ranks;
    for (const LayoutNode& c : stack->children) {
        ids.push_back(idOf(c));
        ranks.push_back(c.zIndex());
    }
    const std::vector<QString> expected{"halo", "wedges",   "slots",   "plusSlot",    "ring",
                                        "well", "coupling", "caption", "closeButtons"};
    EXPECT_EQ(ids, expected);
    // Position and rank are separate: plusSlot is listed fourth but has rank 0, below the wedges
    // at 1 and the slots at 1.5.
    EXPECT_EQ(ranks, (std::vector<double>{0, 1, 1.5, 0, 2, 3, 4, 5, 6}));

    // Inside the wedge layer the selected wedge ranks above its neighbours.
    const LayoutNode* wedges = node(tree, "wedges");
    // Card 2 is selected, and its rank counts among the wedges, not among the nine outer layers.
    EXPECT_EQ(node(tree, "wedge:2")->zIndex(), 1);
    EXPECT_EQ(node(tree, "wedge:3")->zIndex(), 0);
    EXPECT_EQ(along<Stack>(wedges)->children.size(), 8u);
    EXPECT_TRUE(node(tree, "close:2"));

    // The circle holds no slots; nothing selected drops the coupling.
    show(OverlayLayoutStyle::circular, 8, std::nullopt, 3);
    const LayoutNode circle = laidOut(wheel());
    EXPECT_FALSE(node(circle, "slots"));
    EXPECT_FALSE(node(circle, "plusSlot"));
    EXPECT_FALSE(node(circle, "coupling"));
    EXPECT_TRUE(node(circle, "ring"));

    // Ten pins leave no room for "+".
    show(OverlayLayoutStyle::spiral, 8, 0, 10);
    EXPECT_FALSE(wheel().plusView());
}

TEST_F(RadialTest, DerivedInputs)
{
    for (int count : {8, 40, 80}) {
        SCOPED_TRACE(count);
        show(OverlayLayoutStyle::spiral, count, 0);
        const RadialArrangement a = wheel();
        const double s = a.wheelScale();
        const double required = a.layout().radialLayout()->requiredScale(a.layout().radialLayout()->seats());
        // A required scale of 1.3 would be held at 1 and one of 0.3 at 0.5, so the wheel never
        // grows past full size or shrinks below half.
        EXPECT_DOUBLE_EQ(s, std::clamp(required, 0.5, 1.0));
        const OverlayCardMetrics base = state->cardMetrics();
        const OverlayCardMetrics m = a.wedgeMetrics();
        EXPECT_DOUBLE_EQ(m.size.width, base.size.width * s);
        EXPECT_DOUBLE_EQ(m.iconSize, base.iconSize * s);
        // Text stops shrinking at 9 points while the card and icon go on: a 13-point title at
        // scale 0.5 would be 6.5 and is held at 9.
        EXPECT_DOUBLE_EQ(m.titleFontSize, std::max(base.titleFontSize * s, 9.0));
        EXPECT_DOUBLE_EQ(m.subtitleFontSize, std::max(base.subtitleFontSize * s, 9.0));
        EXPECT_EQ(m.showsSubtitle, base.showsSubtitle);
        // At scale 1 the radius is 9 and at 0.5 it is 4.5. With a backdrop it is 4 whatever the
        // scale.
        EXPECT_DOUBLE_EQ(a.wedgeShadowRadius(), std::max(9 * s, 4.0));
        EXPECT_DOUBLE_EQ(wheel(std::nullopt, true).wedgeShadowRadius(), 4);
        const UnitPoint anchor = a.revealAnchor();
        // The anchor is a fraction of the panel, so a centre at 300 in a width of 600 gives 0.5.
        EXPECT_DOUBLE_EQ(anchor.x, a.centre().x / a.panelSize().width);
        EXPECT_DOUBLE_EQ(anchor.y, a.centre().y / a.panelSize().height);
        EXPECT_EQ(a.wedgeView(a.layout().radialSeats().front()).metrics, m);
    }
}

TEST_F(RadialTest, TheRevealGrowsAboutTheWheelCentreInThePanelGrownForTheSearch)
{
    for (const bool searching : {false, true}) {
        SCOPED_TRACE(searching);
        show(OverlayLayoutStyle::spiral, 8, 0);
        if (searching)
            state->appendToSearch(QStringLiteral("app"));
        const RadialArrangement a = wheel();
        const Size content = a.layout().contentPanelSize();
        const Rect hub = a.layout().radialLayout()->hubFrame();
        // The anchor, in panel points, is the hub's centre, below the band while searching.
        const UnitPoint anchor = a.revealAnchor();
        EXPECT_DOUBLE_EQ(anchor.x * content.width, hub.midX());
        // For example, with a content height of 600 and a hub centre at 300, searching makes the
        // panel 652 high and puts the centre at 352, an anchor of about 0.54. Leaving the band out
        // of either number would shift the point from which the wheel grows.
        EXPECT_NEAR(anchor.y * (content.height + (searching ? 52 : 0)), hub.midY() + (searching ? 52 : 0), 1e-9);
    }
}

TEST_F(RadialTest, RevealDelaysOfWedgesSlotsAndPlus)
{
    show(OverlayLayoutStyle::spiral, 2, 0, 10);
    RadialArrangement a = wheel();
    EXPECT_DOUBLE_EQ(a.revealAnimation(0)->delay, 0);
    EXPECT_NEAR(a.revealAnimation(1)->delay, 0.028, 1e-12);
    // With two cards the last index is 1, and an index beyond it gets the same delay as the last
    // card.
    EXPECT_NEAR(a.revealAnimation(5)->delay, 0.028, 1e-12);
    for (int t = 0; t < 10; ++t) {
        const auto anim = a.slotRevealAnimation(t);
        ASSERT_TRUE(anim);
        EXPECT_EQ(anim->kind, Animation::Kind::easeOut);
        EXPECT_DOUBLE_EQ(anim->duration, 0.22);
        EXPECT_NEAR(anim->delay, 0.08 + 0.03 * t, 1e-12);
    }
    // Nine steps of 0.03 after the base of 0.08 make 0.35.
    EXPECT_NEAR(a.slotRevealAnimation(9)->delay, 0.35, 1e-12);
    EXPECT_NEAR(a.plusRevealAnimation()->delay, 0.08, 1e-12);

    show(OverlayLayoutStyle::spiral, 11, 0);
    // Ten steps of 0.028 would make 0.28, but the last of eleven cards starts no later than 0.2.
    EXPECT_NEAR(wheel().revealAnimation(10)->delay, 0.2, 1e-12);

    state->setReduceMotion(true);
    const RadialArrangement still = wheel();
    // Reduced motion gives no animation at all, not one with zero delay.
    EXPECT_FALSE(still.revealAnimation(3));
    EXPECT_FALSE(still.slotRevealAnimation(0));
    EXPECT_FALSE(still.plusRevealAnimation());
}

TEST_F(RadialTest, HoverDragAndDropTargetFlags)
{
    show(OverlayLayoutStyle::spiral, 8, 1, 3);
    struct Case {
        const char* name;
        std::optional<int> hovered, dragging;
        int slot;
        bool isHovered, isDragging, isDropTarget;
    };
    // Without a drag, the slot under the pointer is hovered. During a drag it is the drop target
    // instead, unless it is the dragged slot itself, which is neither hovered nor a target.
    const Case cases[] = {
        {"hovered", 1, std::nullopt, 1, true, false, false},
        {"another hovered", 0, std::nullopt, 1, false, false, false},
        {"dragged", 1, 1, 1, false, true, false},
        {"dragged over", 2, 0, 2, false, false, true},
        {"dragged elsewhere", 2, 0, 1, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both values are set in each round, also to none, so nothing is left over from the
        // previous case.
        state->setHoveredSlot(c.hovered);
        state->setDraggingSlot(c.dragging);
        const RadialArrangement a = wheel();
        const ShortcutTileView t = a.tileView(a.layout().shortcutSlots()[std::size_t(c.slot)]);
        EXPECT_EQ(t.isHovered, c.isHovered);
        EXPECT_EQ(t.isDragging, c.isDragging);
        EXPECT_EQ(t.isDropTarget, c.isDropTarget);
        EXPECT_EQ(t.shortcut, pins(3)[std::size_t(c.slot)]);
    }
    // "+" is slot number 3 here; a drag never shows it hovered.
    state->setDraggingSlot(std::nullopt);
    state->setHoveredSlot(3);
    EXPECT_TRUE(wheel().plusView()->isHovered);
    state->setDraggingSlot(0);
    EXPECT_FALSE(wheel().plusView()->isHovered);

    // A link's tile gets the site icon stored for its URL.
    state->setSlotIcon(pins(3)[0].url(), test::solidImage(8, 8));
    const RadialArrangement a = wheel();
    EXPECT_FALSE(a.tileView(a.layout().shortcutSlots()[0]).favicon.isNull());
    EXPECT_TRUE(a.tileView(a.layout().shortcutSlots()[1]).favicon.isNull());

    // The selected wedge under the pointer is selected, not hovered.
    const auto seats = a.layout().radialSeats();
    // The number given to wheel is a hovered card, unlike the hovered slot set on the state above.
    // Card 1 is the selected one, so hovering it adds nothing, while card 2 reports the hover.
    EXPECT_TRUE(wheel(1).wedgeView(seats[1]).isSelected);
    EXPECT_FALSE(wheel(1).wedgeView(seats[1]).isHovered);
    EXPECT_TRUE(wheel(2).wedgeView(seats[2]).isHovered);
}

TEST_F(RadialTest, HubInputsFollowTheSelection)
{
    const OverlayPalette& pal = test::darkEnvironment().overlayPalette;
    show(OverlayLayoutStyle::circular, 8, std::nullopt);
    RadialArrangement a = wheel();
    EXPECT_EQ(a.hubAmbience(), pal.hubRing);
    EXPECT_TRUE(a.hubBackdropIcon().isNull());
    // With nothing selected there is no seat to take the radius from, so half the hub's square is
    // used.
    EXPECT_DOUBLE_EQ(a.selectedCouplingInnerRadius(), a.hubSquare().width() / 2);

    show(OverlayLayoutStyle::circular, 8, 3);
    const RadialArrangement b = wheel();
    const WindowEntry selected = *state->selectedEntry();
    EXPECT_EQ(b.hubAmbience(), pal.hubAmbience(state->tint(selected)));
    // Equal cache keys mean the same image data, which is stricter than two icons that look alike.
    EXPECT_EQ(b.hubBackdropIcon().cacheKey(), state->displayIcon(selected).cacheKey());
    EXPECT_DOUBLE_EQ(b.selectedCouplingInnerRadius(), b.layout().radialSeats()[3].seat.innerRadius);
    EXPECT_TRUE(node(laidOut(b), "coupling"));

    state->setIncreaseContrast(true);
    // The selection is still there; increased contrast alone removes the icon behind the hub.
    EXPECT_TRUE(wheel().hubBackdropIcon().isNull());
}

TEST_F(RadialTest, RevealRunsOnTheAnimatorAndNotWithReducedMotion)
{
    ManualFrameClock clock{50};
    for (bool reduce : {false, true}) {
        SCOPED_TRACE(reduce);
        Animator animator(clock);
        // Rebuilt in each round because the resources point to that round's animator.
        resources = std::make_unique<WheelResources>();
        resources->animator = &animator;
        state->setReduceMotion(reduce);
        show(OverlayLayoutStyle::spiral, 8, 0, 2);
        state->setIsRevealed(false);
        // The tree is a temporary, so the value is read within the same expression, before the
        // tree is gone.
        auto opacityOf = [&](const char* id) { return payload<OpacityEffect>(node(laidOut(wheel()), id))->value; };
        // This look at the hidden wheel gives the reveal a value to start from.
        EXPECT_DOUBLE_EQ(opacityOf("wedge:3"), 0);
        EXPECT_DOUBLE_EQ(opacityOf("tile:1"), 1); // the tile's own drag opacity
        state->setIsRevealed(true);
        // No time has passed since the switch, so the animated wedge is still at 0; with reduced
        // motion it jumps to 1.
        EXPECT_DOUBLE_EQ(opacityOf("wedge:3"), reduce ? 1 : 0);
        clock.t += 0.5;
        EXPECT_DOUBLE_EQ(opacityOf("wedge:3"), 1);
        const LayoutNode tree = laidOut(wheel());
        EXPECT_DOUBLE_EQ(payload<ScaleEffect>(node(tree, "wedge:3"))->x, 1);
    }
}

TEST_F(RadialTest, LayerCacheIsClearedForANewPresentation)
{
    WheelResources r;
    LayerCache cache;
    show(OverlayLayoutStyle::spiral, 8, 0);
    const RenderContext rc{nullptr, {}, 1, &cache};
    auto draw = [&] {
        // As the overlay's host view begins each frame.
        cache.beginPresentation(state->presentationID());
        const RadialArrangement a(*state, std::nullopt, test::darkEnvironment(), &r, false);
        renderImage(a.radial(), a.panelSize(), rc);
        cache.endFrame();
    };
    draw();
    // The first drawing fills the cache, so the second can be served from it.
    const std::size_t kept = cache.size();
    EXPECT_GT(kept, 0u);
    draw();
    EXPECT_GT(cache.hits(), 0);
    const int misses = cache.misses();
    show(OverlayLayoutStyle::spiral, 8, 0); // a new presentation, a new backdrop
    draw();
    // The cards are the same, but the presentation is new, so kept pictures may not be reused: at
    // least one miss for each of the eight wedges.
    EXPECT_GE(cache.misses() - misses, 8);
}

TEST_F(RadialTest, RootViewDrawsTheWheelForTheRadialStyles)
{
    for (OverlayLayoutStyle style : {OverlayLayoutStyle::circular, OverlayLayoutStyle::spiral}) {
        show(style, 8, 0, 2);
        const OverlayView root{*state, std::nullopt};
        const LayoutNode tree = layout(root.arrangement(test::darkEnvironment()), state->layout().contentPanelSize());
        EXPECT_TRUE(node(tree, "ring"));
        // The last of eight cards, counted from 0.
        EXPECT_TRUE(node(tree, "wedge:7"));
    }
}

TEST_F(RadialTest, SelectionLookSpringsAndSettlesWithoutReducedMotion)
{
    ManualFrameClock clock{50};
    for (bool reduce : {false, true}) {
        SCOPED_TRACE(reduce);
        Animator animator(clock);
        resources = std::make_unique<WheelResources>();
        resources->animator = &animator;
        state->setReduceMotion(reduce);
        show(OverlayLayoutStyle::spiral, 8, 2);
        const auto seats = wheel().layout().radialSeats();
        // A missing progress becomes -1, which none of the expectations accepts.
        auto progress = [&](int i) { return wheel().wedgeView(seats[std::size_t(i)]).selectionProgress.value_or(-1); };
        EXPECT_EQ(progress(2), 1);
        EXPECT_EQ(progress(3), 0);

        state->setSelection(3);
        // The rank switches at once, whatever the look does.
        const LayoutNode tree = laidOut(wheel());
        EXPECT_EQ(node(tree, "wedge:3")->zIndex(), 1);
        EXPECT_EQ(node(tree, "wedge:2")->zIndex(), 0);
        if (reduce) {
            EXPECT_EQ(progress(3), 1);
            EXPECT_EQ(progress(2), 0);
            EXPECT_FALSE(animator.isAnimating());
            continue;
        }
        // The clock has not moved since the selection changed, so the spring is still at its
        // start.
        EXPECT_EQ(progress(3), 0);
        clock.t += 0.05;
        const double gaining = progress(3), losing = progress(2);
        EXPECT_GT(gaining, 0);
        EXPECT_LT(gaining, 1);
        // Both springs start together and mirror each other: when one wedge has gained 0.3, the
        // other has 0.7 left.
        EXPECT_NEAR(losing, 1 - gaining, 1e-9);
        EXPECT_TRUE(animator.isAnimating());
        // A spring of response 0.22 s and damping 0.78 has settled within half a second.
        for (int frame = 0; frame < 27; ++frame) {
            clock.t += 1.0 / 60;
            // The results are unused. Both values are read in each frame, as drawing would read
            // them, so the animator can follow the springs to rest. The 27 frames add 0.45 s to
            // the 0.05 s already passed.
            progress(3);
            progress(2);
        }
        EXPECT_FALSE(animator.isAnimating());
        EXPECT_EQ(progress(3), 1);
        EXPECT_EQ(progress(2), 0);
    }
}

TEST_F(RadialTest, OnlyWedgesInFlightAreDrawnAfresh)
{
    ManualFrameClock clock{50};
    Animator animator(clock);
    resources = std::make_unique<WheelResources>();
    resources->animator = &animator;
    LayerCache cache;
    show(OverlayLayoutStyle::spiral, 8, 2);
    const RenderContext rc{nullptr, {}, 1, &cache};
    int misses = 0, hits = 0;
    auto frame = [&] {
        cache.beginPresentation(state->presentationID());
        const RadialArrangement a = wheel();
        const LayoutNode tree = laidOut(a);
        QImage img(int(a.panelSize().width), int(a.panelSize().height), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        render(p, tree, rc);
        p.end();
        cache.endFrame();
        // The cache's counters keep running, so the difference from the last frame is returned,
        // misses first and hits second: 40 misses before and 43 now give 3.
        std::pair fresh{cache.misses() - misses, cache.hits() - hits};
        misses = cache.misses();
        hits = cache.hits();
        return fresh;
    };
    auto wholeWedgeKept = [&](const char* id) {
        const LayoutNode tree = laidOut(wheel());
        // A wedge at rest is kept as one layer with a scale effect inside it. In flight no kept
        // layer holds that effect, as it is drawn from separate pictures.
        for (const LayoutNode* k : node(tree, id)->findAll<CachedLayer>())
            if (!k->findAll<ScaleEffect>().empty()) // the icon band, above the glass
                return true;
        return false;
    };
    // Every picture an in-flight wedge draws from.
    auto keptIn = [&](const char* id) {
        const LayoutNode tree = laidOut(wheel());
        return int(node(tree, id)->findAll<CachedLayer>().size());
    };
    // The first frame fills the cache, the second counts what it serves at rest, and the third
    // confirms that nothing is drawn anew.
    frame();
    const int resting = frame().second; // every kept layer of the wheel at rest
    EXPECT_GT(resting, 0);
    EXPECT_EQ(frame().first, 0);

    state->setSelection(3);
    // The spring starts from the looks the two wedges had, which are still kept.
    EXPECT_EQ(frame().first, 0);
    clock.t += 0.05;
    EXPECT_FALSE(wholeWedgeKept("wedge:3"));
    EXPECT_FALSE(wholeWedgeKept("wedge:2"));
    EXPECT_TRUE(wholeWedgeKept("wedge:5"));
    // The two wedges in flight are drawn from kept pictures, made once.
    const int inFlight = keptIn("wedge:3") + keptIn("wedge:2");
    EXPECT_GT(inFlight, 0);
    // An upper bound, since some of these pictures may already be kept from earlier frames.
    EXPECT_LE(frame().first, inFlight);
    clock.t += 1.0 / 60;
    // The springs have moved on, but the pictures they use are the same, so a further frame in
    // flight costs no new drawing.
    EXPECT_EQ(frame().first, 0);

    clock.t += 0.5;
    // Settled by now, the spring is at its target: the settled looks, once.
    EXPECT_GE(frame().first, 2);
    EXPECT_TRUE(wholeWedgeKept("wedge:3"));
    EXPECT_TRUE(wholeWedgeKept("wedge:2"));
    EXPECT_EQ(frame().first, 0);
    const auto [again, served] = frame();
    EXPECT_EQ(again, 0);
    // The wheel is again served by as many layers as before the selection moved, so neither wedge
    // is still put together from its in-flight pictures.
    EXPECT_EQ(served, resting);
}
