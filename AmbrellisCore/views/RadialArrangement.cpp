/*
 * Builds the wheel's view tree from the model: radial() stacks the halo, wedges, pinned slots,
 * ring, hub well, coupling, caption and close buttons as layers with fixed identities. The layout
 * is computed once in the constructor, and the geometry helpers read it, so one object describes
 * one state of the model. Animated values go through the animator in WheelResources under string
 * keys; those keys and the view identities must stay stable from one rebuild to the next.
 * hubMotionLayers() uses the same layer helpers as radial(), so a motion tick and a full rebuild
 * agree.
 */
#include "views/RadialArrangement.h"

#include "views/HubCaption.h"
#include "views/HubRing.h"
#include "views/HubWell.h"
#include "views/OverlayArrangements.h"
#include "views/kit/LayerKey.h"

#include <algorithm>

namespace ambrellis {

using namespace kit;

// positioned_ is taken from layout_, so layout_ must stay declared before it in the class. The
// model is held by reference and the resources by pointer: both must outlive this object.
RadialArrangement::RadialArrangement(const OverlayState& state, std::optional<int> hoveredIndex, EnvironmentValues env,
                                     WheelResources* resources, bool showsBackdrop)
    : state_(state), hoveredIndex_(hoveredIndex), env_(std::move(env)), resources_(resources),
      showsBackdrop_(showsBackdrop), layout_(state.layout()), positioned_(layout_.positionedCards(state.scrollOffset()))
{
    // A new presentation starts every value afresh, so nothing animates in from the
    // previous one's wheel.
    if (resources_ && resources_->animator)
        resources_->animator->setPresentation(state.presentationID());
}

// MARK: Derived values

Rect RadialArrangement::hubSquare() const
{
    // Without a radial layout the hub is an empty rectangle. While searching, the hub moves down
    // by the search bar's height, the same amount that panelSize() adds to the height.
    const auto& r = layout_.radialLayout();
    return r ? r->hubFrame().offsetBy(0, searchShift()) : Rect();
}

Size RadialArrangement::panelSize() const
{
    // The search bar adds height only; the width stays that of the content.
    const Size c = layout_.contentPanelSize();
    return {c.width, c.height + searchShift()};
}

Point RadialArrangement::centre() const { return layout_.radialCentre(); }

double RadialArrangement::wheelScale() const
{
    // Kept between 0.5 and 1: a layout scale of 0.3 gives 0.5, and 1.2 gives 1.
    const auto& r = layout_.radialLayout();
    return r ? std::clamp(r->scale(), 0.5, 1.0) : 1;
}

UnitPoint RadialArrangement::revealAnchor() const
{
    const Size p = panelSize();
    const Point c = centre();
    // The anchor is the wheel's centre as a fraction of the panel: (300, 200) in a panel of 600 by
    // 500 gives (0.5, 0.4). An empty panel would divide by zero, so it takes the middle.
    if (p.width > 0 && p.height > 0)
        return {c.x / p.width, c.y / p.height};
    return Alignment::center;
}

OverlayCardMetrics RadialArrangement::wedgeMetrics() const { return state_.cardMetrics().scaledForWheel(wheelScale()); }

double RadialArrangement::wedgeShadowRadius() const
{
    // With a backdrop the base is 0 and the floor of 4 decides. Without one it is 9 at full scale
    // and 4.5 at the smallest scale.
    const double b = showsBackdrop_ ? 0 : 9;
    return std::max(b * wheelScale(), 4.0);
}

bool RadialArrangement::isWedgeHovered(int index) const
{
    // Selection wins over hover, so a selected wedge never counts as hovered. An empty
    // hoveredIndex_ equals no index.
    return hoveredIndex_ == index && state_.selectedIndex() != index;
}

double RadialArrangement::wedgeSelectionProgress(int index) const
{
    // The target is just 0 or 1; the spring supplies the values between. The key follows the
    // card's index, so each card runs its own spring.
    const bool selected = state_.selectedIndex() == index;
    thread_local IndexedNames names(u"wedge", u".selection");
    return animated(names(index), selected ? 1 : 0, motion(selectionSpring()));
}

// MARK: Hub inputs

Color RadialArrangement::hubAmbience() const
{
    const OverlayPalette& pal = env_.overlayPalette;
    // With nothing selected the hub takes the neutral ring colour, otherwise one derived from the
    // selected card's tint.
    const auto selected = state_.selectedEntry();
    if (!selected)
        return pal.hubRing;
    return pal.hubAmbience(state_.tint(*selected));
}

QImage RadialArrangement::hubBackdropIcon() const
{
    // Increased contrast comes before the selection: the icon is left out even when a card is
    // selected.
    if (state_.increaseContrast())
        return {};
    const auto selected = state_.selectedEntry();
    return selected ? state_.displayIcon(*selected) : QImage();
}

double RadialArrangement::selectedCouplingInnerRadius() const
{
    // A seat's place in the list need not be its card's index, so the seat is searched for. A
    // selected card without a seat falls through to the hub's own radius: a hub 160 wide gives 80.
    if (const auto i = state_.selectedIndex()) {
        for (const PositionedSeat& s : layout_.radialSeats())
            if (s.index == *i)
                return s.seat.innerRadius;
    }
    return hubSquare().width() / 2;
}

// MARK: Motion

std::optional<Animation> RadialArrangement::motion(const Animation& a) const
{
    // Reduced motion is expressed as an empty animation, which the callers hand on to the
    // animator.
    return state_.reduceMotion() ? std::nullopt : std::optional(a);
}

double RadialArrangement::animated(const QString& key, double target, const std::optional<Animation>& a) const
{
    // Without an animator the target is returned at once, so every caller works without resources.
    return resources_ && resources_->animator ? resources_->animator->value(key, target, a) : target;
}

std::optional<Animation> RadialArrangement::revealAnimation(int k) const
{
    // The timing depends on the number of positioned cards as well as on k. Reduced motion is
    // passed in here, so motion() is not needed around it.
    return OverlayMotion::reveal(k, int(positioned_.size()), state_.reduceMotion());
}

std::optional<Animation> RadialArrangement::slotRevealAnimation(int slot) const
{
    // The slots follow one another: slot 0 starts after 0.08 s, slot 3 after 0.08 + 3 * 0.03 =
    // 0.17 s.
    return motion(Animation::easeOut(OverlayMotion::revealDuration).delayed(slotRevealDelay + slotRevealStep * slot));
}

std::optional<Animation> RadialArrangement::plusRevealAnimation() const
{
    // Has the same delay as slot 0, so the two start together.
    return motion(Animation::easeOut(OverlayMotion::revealDuration).delayed(slotRevealDelay));
}

double RadialArrangement::revealProgress(const QString& key, const std::optional<Animation>& a) const
{
    const bool revealed = state_.isRevealed();
    return resources_ && resources_->animator ? resources_->animator->reveal(key, revealed, a) : (revealed ? 1 : 0);
}

View RadialArrangement::revealed(View v, double progress, bool scales) const
{
    // Fades by the progress and, if asked, grows from 0.86 to full size: a progress of 0.5 gives
    // 0.93. The anchor is the wheel's centre, so the pieces spread outward from the hub instead of
    // swelling in place.
    v = v.opacity(progress);
    return scales ? v.scaleEffect(revealScale + (1 - revealScale) * progress, revealAnchor()) : v;
}

// MARK: Views

WindowWedgeView RadialArrangement::wedgeView(const PositionedSeat& s) const
{
    // s.index is a position in the model's whole entry list, while s.seat.offset is the place on
    // the wheel. The index is used unchecked, so the entries must not shrink between construction
    // and this call.
    const WindowEntry& e = state_.entries()[std::size_t(s.index)];
    WindowWedgeView v;
    v.entry = e;
    v.displayIcon = state_.displayIcon(e);
    v.seat = s.seat;
    v.centre = centre();
    v.panelSize = panelSize();
    v.isSelected = state_.selectedIndex() == s.index;
    v.isHovered = isWedgeHovered(s.index);
    v.badgeCount = state_.badgeCount(e);
    v.reduceMotion = state_.reduceMotion();
    v.metrics = wedgeMetrics();
    v.display = state_.display(e);
    // The window test comes first, so an ID is looked up only for entries that are windows.
    v.isIncognito = e.isWindow() && state_.incognitoWindowIDs().contains(e.windowID);
    v.isPlayingAudio = state_.isPlayingAudio(e);
    v.isUsingMicrophone = state_.isUsingMicrophone(e);
    v.tint = state_.tint(e);
    v.shadowRadius = wedgeShadowRadius();
    v.shadowOpacity = env_.overlayPalette.wedgeShadowOpacity;
    v.increaseContrast = state_.increaseContrast();
    v.selectionProgress = wedgeSelectionProgress(s.index);
    return v;
}

View RadialArrangement::wedge(const PositionedSeat& s) const
{
    const WindowWedgeView v = wedgeView(s);
    thread_local IndexedNames reveals(u"wedge", u".reveal");
    thread_local IndexedNames ids(u"wedge:", u"");
    // The key goes by the card's index but the timing by its offset on the wheel, so the reveal
    // order follows the seats and not the model's list.
    const double reveal = revealProgress(reveals(s.index), revealAnimation(s.seat.offset));
    return revealed(v.body(env_).zIndex(v.isSelected ? 1 : 0), reveal, true).id(ids(s.index));
}

ShortcutTileView RadialArrangement::tileView(const RadialLayout::Seat& slot) const
{
    const int t = slot.offset;
    const auto dragging = state_.draggingSlot();
    const auto hovered = state_.hoveredSlot();
    const auto shortcut = state_.pinnedShortcut(t);
    // The values are passed by position, so their order must match the tile's fields. While a drag
    // is on, no tile is hovered: dragging slot 1 over slot 3 marks 1 as dragged and 3 as the drop
    // target, and a tile is never its own target. A slot without a shortcut is filled with a link
    // to an empty URL.
    ShortcutTileView v{shortcut ? *shortcut : PinnedShortcut::link(QUrl()),
                       {},
                       slot,
                       centre(),
                       panelSize(),
                       wheelScale(),
                       hovered == t && !dragging,
                       dragging == t,
                       dragging && *dragging != t && hovered == t,
                       resources_ ? resources_->applicationIcon : ApplicationIconLookup(),
                       resources_ ? resources_->animator : nullptr};
    // Only links have a favicon; when it stays null, the tile draws its link symbol.
    if (shortcut && shortcut->kind() == PinnedShortcut::Kind::link)
        v.favicon = state_.slotIcons().value(shortcut->url());
    return v;
}

std::optional<ShortcutPlusView> RadialArrangement::plusView() const
{
    const auto& r = layout_.radialLayout();
    if (!r)
        return std::nullopt;
    // The layout decides whether there is a "+" slot for this slot count; no frame means no view.
    const auto frame = r->shortcutPlusFrame(layout_.shortcutSlotCount());
    if (!frame)
        return std::nullopt;
    // The "+" slot is numbered one past the last pin: with three pins in slots 0 to 2 it is slot
    // 3. It does not light up during a drag.
    const bool hovered =
        state_.hoveredSlot() == int(state_.pinnedShortcuts().size()) && !state_.draggingSlot().has_value();
    return ShortcutPlusView{frame->offsetBy(0, searchShift()), hovered, resources_ ? resources_->animator : nullptr};
}

RadialArrangement::HubInputs RadialArrangement::hubInputs() const
{
    // Gathered once for each tree, so halo, ring and coupling share one angle and one colour
    // within a frame.
    Animator* animator = resources_ ? resources_->animator : nullptr;
    HubInputs h;
    h.hub = hubSquare();
    h.angle = animated(QStringLiteral("wheel.ringAngle"), state_.radialRingAngle(), motion(ringSpring()));
    h.ambience = animator ? animator->color(QStringLiteral("wheel.ambience"), hubAmbience(), motion(ambienceFade()))
                          : hubAmbience();
    h.context = HubDrawContext{env_, resources_ ? resources_->frameDate : 0, animator};
    return h;
}

View RadialArrangement::haloLayer(const HubInputs& h) const
{
    return HubRingHalo{h.hub, h.ambience, h.angle, state_.isRevealed(), state_.reduceMotion(), state_.isVisible()}
        .body(h.context)
        .zIndex(0)
        .id(haloID());
}

View RadialArrangement::ringLayer(const HubInputs& h) const
{
    return HubRing{h.hub, h.ambience, h.angle, state_.isRevealed(), state_.reduceMotion(), state_.isVisible()}
        .body(h.context)
        .zIndex(2)
        .id(ringID());
}

View RadialArrangement::couplingLayer(const HubInputs& h) const
{
    // An empty view stands for no coupling; both callers test for it and leave the layer out.
    if (!state_.selectedEntry())
        return {};
    return HubCoupling{centre(),
                       h.ambience,
                       h.angle,
                       selectedCouplingInnerRadius(),
                       state_.isRevealed(),
                       state_.reduceMotion(),
                       state_.isVisible()}
        .body(h.context)
        .zIndex(4)
        .id(couplingID());
}

std::vector<std::pair<QString, View>> RadialArrangement::hubMotionLayers() const
{
    // Must offer the same layers under the same identities as radial(); a change to one of the
    // three belongs in the shared helper.
    const HubInputs h = hubInputs();
    std::vector<std::pair<QString, View>> out{{haloID(), haloLayer(h)}, {ringID(), ringLayer(h)}};
    if (View coupling = couplingLayer(h); !coupling.isEmpty())
        out.emplace_back(couplingID(), std::move(coupling));
    return out;
}

View RadialArrangement::radial() const
{
    const Size panel = panelSize();
    const bool revealedNow = state_.isRevealed();
    const bool reduce = state_.reduceMotion();

    Animator* animator = resources_ ? resources_->animator : nullptr;
    const HubInputs h = hubInputs();
    const Rect hub = h.hub;
    const Color ambience = h.ambience;
    const HubDrawContext& ctx = h.context;

    std::vector<View> layers;
    // Nine is the most there can be: halo, wedges, slots, plus, ring, well, coupling, caption and
    // close buttons.
    layers.reserve(9);
    layers.push_back(haloLayer(h));

    std::vector<View> wedges;
    for (const PositionedSeat& s : layout_.radialSeats())
        wedges.push_back(wedge(s));
    // The wedges share one layer, so the selected wedge's own z-index lifts it above its
    // neighbours but not above the ring.
    layers.push_back(zstack(std::move(wedges), Alignment::topLeading)
                         .frame(panel.width, panel.height, Alignment::topLeading)
                         .zIndex(1)
                         .id(QStringLiteral("wedges")));

    // The slots lie at 1.5, over the wedges and under the ring at 2. Without slots the layer is
    // absent.
    if (!layout_.shortcutSlots().empty()) {
        std::vector<View> tiles;
        for (const RadialLayout::Seat& slot : layout_.shortcutSlots()) {
            thread_local IndexedNames reveals(u"slot", u".reveal");
            const double reveal = revealProgress(reveals(slot.offset), slotRevealAnimation(slot.offset));
            tiles.push_back(revealed(tileView(slot).body(env_), reveal, true));
        }
        layers.push_back(zstack(std::move(tiles), Alignment::topLeading)
                             .frame(panel.width, panel.height, Alignment::topLeading)
                             .zIndex(1.5)
                             .id(QStringLiteral("slots")));
    }

    if (const auto plus = plusView()) {
        // The "+" slot only fades in; it is not scaled from the hub as the wedges and tiles are.
        const double reveal = revealProgress(QStringLiteral("plus.reveal"), plusRevealAnimation());
        layers.push_back(revealed(plus->body(env_), reveal, false).id(QStringLiteral("plusSlot")));
    }

    layers.push_back(ringLayer(h));

    // The well needs an effect view by reference: the panel's lasting one when there are
    // resources, otherwise a local one that ends with this call.
    FrostedDisc::DiscEffectView scratch;
    FrostedDisc::DiscEffectView& disc = resources_ ? resources_->disc : scratch;
    layers.push_back(HubWell{hub, ambience, hubBackdropIcon(), revealedNow, reduce, state_.increaseContrast()}
                         .body(ctx, disc, resources_ ? resources_->displayScale : 2)
                         .zIndex(3)
                         .id(QStringLiteral("well")));

    if (View coupling = couplingLayer(h); !coupling.isEmpty())
        layers.push_back(std::move(coupling));

    View caption = hubCaption(state_, env_, animator);
    if (!caption.isEmpty())
        layers.push_back(caption.zIndex(5).id(QStringLiteral("caption")));

    // The close buttons come from the flat arrangements' code, one for each positioned card. Those
    // positions already include the scroll offset, and z-index 6 puts the buttons above every
    // other layer.
    const OverlayArrangements flat(state_, hoveredIndex_, env_, nullptr);
    std::vector<View> buttons;
    for (const auto& p : positioned_)
        buttons.push_back(flat.closeButton(p));
    layers.push_back(zstack(std::move(buttons), Alignment::topLeading)
                         .frame(panel.width, panel.height, Alignment::topLeading)
                         .zIndex(6)
                         .id(QStringLiteral("closeButtons")));

    return zstack(std::move(layers), Alignment::topLeading).frame(panel.width, panel.height, Alignment::topLeading);
}

} // namespace ambrellis
