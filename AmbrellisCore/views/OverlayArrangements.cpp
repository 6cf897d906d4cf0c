/*
 * Turns the overlay's state into a view tree of cards or rows with close buttons and, for the
 * list, a preview. The constructor fixes the layout and the card positions for the current scroll
 * offset, while selection, icons, badges and the like are read from the state as the views are
 * built, so the state must outlive the object. Strip and grid share one builder; the list has its
 * own. Scale, reveal and strip offset pass through the optional animator, and reduce motion is
 * turned into an absent animation before it gets there.
 */
#include "views/OverlayArrangements.h"

#include "views/Badges.h"

#include <algorithm>

namespace ambrellis {

using namespace kit;

// MARK: Motion

double OverlayMotion::revealDelay(int k, int n)
{
    // With fewer than two cards the divisor n - 1 below would be zero or negative; the first card
    // never waits.
    if (n < 2 || k < 1)
        return 0;
    // The smaller step wins: 5 cards take 0.028 s, as 0.2 / 4 is 0.05, while 11 cards take 0.2 /
    // 10 = 0.02 s, so the last one starts at 0.2 s.
    const double step = std::min(revealSpread / double(n - 1), maximumRevealStep);
    // An offset past the last card gets the last card's delay, which keeps the whole stagger
    // within revealSpread.
    return double(std::min(k, n - 1)) * step;
}

std::optional<Animation> OverlayMotion::reveal(int k, int n, bool reduceMotion)
{
    if (reduceMotion)
        return std::nullopt;
    const Animation ease = Animation::easeOut(revealDuration);
    const double delay = revealDelay(k, n);
    return delay > 0 ? ease.delayed(delay) : ease;
}

// MARK: Arrangements

OverlayArrangements::OverlayArrangements(const OverlayState& state, std::optional<int> hoveredIndex,
                                         EnvironmentValues env, Animator* animator)
    : state_(state), hoveredIndex_(hoveredIndex), env_(std::move(env)), animator_(animator), layout_(state.layout()),
      positioned_(layout_.positionedCards(state.scrollOffset()))
{
    // A new presentation starts every value afresh, so nothing animates in from the
    // previous one's cards.
    if (animator_)
        animator_->setPresentation(state.presentationID());
}

Size OverlayArrangements::frameSize() const
{
    // The search band adds to the height alone, and only while searching.
    const Size c = layout_.contentPanelSize();
    return {c.width, c.height + (layout_.isSearching() ? OverlayLayout::searchBarHeight : 0)};
}

double OverlayArrangements::animated(const QString& key, double target, const std::optional<Animation>& animation) const
{
    return animator_ ? animator_->value(key, target, animation) : target;
}

bool OverlayArrangements::isSelected(int index) const { return state_.selectedIndex() == index; }

// Selection wins over hover, so a card is never given both looks. With no hovered index the
// comparison is false for every card.
bool OverlayArrangements::isHovered(int index) const { return hoveredIndex_ == index && !isSelected(index); }

bool OverlayArrangements::isIncognito(const WindowEntry& e) const
{
    // The set holds window IDs, so an entry that is not a window is ruled out before its ID is
    // looked up.
    return e.isWindow() && state_.incognitoWindowIDs().contains(e.windowID);
}

QImage OverlayArrangements::selectedThumbnail() const
{
    const auto selected = state_.selectedEntry();
    if (!selected)
        return {};
    return state_.thumbnails().value(selected->windowID);
}

WindowCardView OverlayArrangements::cardView(const PositionedCard& p) const
{
    // The index must lie within the entries, as it is not checked here. The same holds for
    // rowView.
    const WindowEntry& e = state_.entries()[std::size_t(p.index)];
    WindowCardView v;
    v.entry = e;
    v.displayIcon = state_.displayIcon(e);
    v.thumbnail = state_.thumbnails().value(e.windowID);
    v.isSelected = isSelected(p.index);
    v.isHovered = isHovered(p.index);
    v.badgeCount = state_.badgeCount(e);
    v.reduceMotion = state_.reduceMotion();
    v.metrics = state_.cardMetrics();
    v.display = state_.display(e);
    v.isIncognito = isIncognito(e);
    v.isPlayingAudio = state_.isPlayingAudio(e);
    v.isUsingMicrophone = state_.isUsingMicrophone(e);
    v.tint = state_.tint(e);
    return v;
}

WindowRowView OverlayArrangements::rowView(const PositionedCard& p) const
{
    const WindowEntry& e = state_.entries()[std::size_t(p.index)];
    WindowRowView v;
    v.entry = e;
    v.displayIcon = state_.displayIcon(e);
    v.isSelected = isSelected(p.index);
    v.isHovered = isHovered(p.index);
    v.badgeCount = state_.badgeCount(e);
    v.display = state_.display(e);
    v.isIncognito = isIncognito(e);
    v.isPlayingAudio = state_.isPlayingAudio(e);
    v.isUsingMicrophone = state_.isUsingMicrophone(e);
    v.tint = state_.tint(e);
    return v;
}

WindowPreviewView OverlayArrangements::previewView() const
{
    WindowPreviewView v;
    v.entry = state_.selectedEntry();
    v.overlaysCaption = false;
    v.showsLiveBadge = state_.viewMode() == OverlayViewMode::window;
    // An application entry shows its icon in every view mode.
    v.showsIconInsteadOfThumbnail = state_.viewMode() == OverlayViewMode::icon || (v.entry && v.entry->isApplication());
    // Without a selection the fields below keep their defaults and the view gets an empty entry.
    if (v.entry) {
        v.displayIcon = state_.displayIcon(*v.entry);
        v.thumbnail = selectedThumbnail();
        v.display = state_.display(*v.entry);
        v.isIncognito = isIncognito(*v.entry);
        v.isPlayingAudio = state_.isPlayingAudio(*v.entry);
        v.isUsingMicrophone = state_.isUsingMicrophone(*v.entry);
    }
    return v;
}

std::optional<Animation> OverlayArrangements::revealAnimationForVisibleOffset(int k) const
{
    // The stagger is spread over the cards positioned at construction, not over all entries.
    return OverlayMotion::reveal(k, int(positioned_.size()), state_.reduceMotion());
}

std::optional<Animation> OverlayArrangements::revealAnimation(int cardIndex) const
{
    int i = cardIndex;
    // When not all cards fit, the delay counts from the first visible one: with room for 5 of 12
    // cards and a start of 4, card 6 has offset 2. An empty capacity leaves the index as it is.
    const auto capacity = layout_.capacity();
    if (layout_.cardCount() > 0 && capacity && *capacity < layout_.cardCount())
        i -= layout_.clampedVisibleStart(layout_.visibleStart(), *capacity);
    // Cards before the visible start would have a negative offset; they start with the first
    // visible card.
    return revealAnimationForVisibleOffset(std::max(i, 0));
}

double OverlayArrangements::revealProgress(int index, IndexedNames& names) const
{
    const bool revealed = state_.isRevealed();
    // Without an animator the card is simply shown or hidden, with no value between.
    return animator_ ? animator_->reveal(names(index), revealed, revealAnimation(index)) : (revealed ? 1 : 0);
}

// The order of the modifiers matters. The selection scale and the shadow lie inside the cached
// picture and the scale is part of its key, written with 17 digits so that different values never
// share a picture. The reveal's opacity and growth are applied outside it and leave the key alone.
View OverlayArrangements::card(const PositionedCard& p) const
{
    const bool selected = isSelected(p.index);
    const std::optional<Animation> spring =
        state_.reduceMotion() ? std::nullopt : std::optional(OverlayMotion::selectionSpring());
    // These live across calls, one set per thread. The card prefix keeps these names apart from
    // the ones row uses for the same index.
    thread_local IndexedNames scales(u"card", u".scale"), reveals(u"card", u".reveal"), ids(u"card:", u"");
    const double scale = animated(scales(p.index), selected ? state_.selectedScale() : 1, spring);
    // Drives opacity and size together: at 0.5 the card is half opaque and drawn at 0.86 + 0.14 *
    // 0.5 = 0.93 of its size.
    const double reveal = revealProgress(p.index, reveals);
    const WindowCardView view = cardView(p);
    // The card with its shadow is kept as one picture while nothing it draws changes
    // (a resting card costs one copy a frame). A presentation's first frame, and a
    // reveal where every card moves, draw the cards straight instead of making
    // pictures that are shown once.
    return view.body(env_)
        .scaleEffect(scale)
        .background(cardShadow(view.metrics, scale))
        .cachedLayerWhenRepeated(view.contentKey(env_) + QStringLiteral("|scale ") + QString::number(scale, 'g', 17))
        .zIndex(selected ? 1 : 0)
        .opacity(reveal)
        .scaleEffect(OverlayMotion::revealScale + (1 - OverlayMotion::revealScale) * reveal)
        .position(p.frame.midX(), p.frame.midY())
        .id(ids(p.index));
}

// The shadow is attached outside the card's own scaleEffect, so the scale has to be worked into
// its size and corners here.
View OverlayArrangements::cardShadow(const OverlayCardMetrics& metrics, double scale)
{
    // The card is an opaque rounded rectangle (everything in it is clipped to that
    // outline), so its shadow is that outline blurred: black at 0.34, radius 9,
    // 4.5 points down. Drawn as a solid shape the kit keeps the blurred picture
    // from frame to frame instead of blurring every card's drawing each time.
    // Beneath the opaque card most of it never shows: the card's straight-sided
    // middle (the shadow lies shadowOffset lower) is left out of the blended picture.
    const double w = metrics.size.width * scale, h = metrics.size.height * scale;
    const double corner = 1.53 * metrics.cornerRadius * scale + 1;
    // Given in the shadow's own coordinates, hence the subtracted offset. For a 200 by 150 card
    // with corner radius 10 at scale 1, corner is 16.3 and the rectangle starts at y 11.8 with
    // height 117.4; moved down 4.5, it covers 16.3 to 133.7 of the card, the same margin at top
    // and bottom. A card too low for both margins gets height 0.
    const Rect hidden(1, corner - shadowOffset, std::max(0.0, w - 2), std::max(0.0, h - 2 * corner));
    return fill(Shape::roundedRectangle(metrics.cornerRadius * scale), Color::black(shadowOpacity))
        .frame(w, h)
        .blur(shadowRadius / 2, hidden)
        .offset(0, shadowOffset)
        .id(QStringLiteral("cardShadow"));
}

View OverlayArrangements::row(const PositionedCard& p) const
{
    thread_local IndexedNames reveals(u"row", u".reveal"), ids(u"row:", u"");
    // Rows fade and drop rather than grow: at 0.5 a row is half opaque and 3 points above its
    // place.
    const double reveal = revealProgress(p.index, reveals);
    return rowView(p)
        .body(env_)
        .frame(p.frame.width(), p.frame.height())
        .opacity(reveal)
        .offset(0, -OverlayMotion::rowRevealLift * (1 - reveal))
        .position(p.frame.midX(), p.frame.midY())
        .id(ids(p.index));
}

bool OverlayArrangements::hasCloseButton(const PositionedCard& p) const
{
    // The range test has to come before the entry is read below.
    if (!isSelected(p.index) || p.index < 0 || p.index >= int(state_.entries().size()))
        return false;
    const WindowEntry& e = state_.entries()[std::size_t(p.index)];
    return e.isWindow() && state_.canCloseWindows() && e.axElement != nullptr;
}

View OverlayArrangements::closeButton(const PositionedCard& p) const
{
    // An empty view lets callers add the result for every card without asking first.
    if (!hasCloseButton(p))
        return empty();
    // Uses the final selected scale, not the animated one, so the button is at its resting place
    // while the card is still growing. Its zIndex of 2 puts it above the selected card, which has
    // 1.
    const Rect frame = layout_.closeButtonFrame(p, state_.selectedScale());
    return CloseButtonView{state_.hoveredCloseButtonIndex() == p.index}
        .body(env_)
        .zIndex(2)
        .position(frame.midX(), frame.midY())
        .id(QStringLiteral("close:") + QString::number(p.index));
}

View OverlayArrangements::flat(bool clipsAndScrolls) const
{
    // A copy, because the slide below may replace the positions with ones for an offset in
    // between.
    std::vector<PositionedCard> cards = positioned_;
    if (clipsAndScrolls) {
        // The row slides to the new offset; it is laid out where the slide has got to.
        const std::optional<Animation> ease =
            state_.reduceMotion() ? std::nullopt : std::optional(OverlayMotion::stripScroll());
        const double offset = animated(QStringLiteral("strip.scrollOffset"), state_.scrollOffset(), ease);
        // The stored positions already belong to the target offset, so a new layout is needed only
        // while the slide is under way.
        if (offset != state_.scrollOffset())
            cards = layout_.positionedCards(offset);
    }
    std::vector<View> children;
    children.reserve(cards.size() + 1);
    // Card and button are built from the same position, so the button travels with its card during
    // a slide.
    for (const PositionedCard& p : cards) {
        children.push_back(card(p));
        children.push_back(closeButton(p));
    }
    const Size size = frameSize();
    // Children are placed from the top left corner, which makes their positions panel coordinates.
    View v = zstack(std::move(children), Alignment::topLeading).frame(size.width, size.height);
    // Only the strip is clipped, which cuts off cards that slide past the panel's edge.
    return clipsAndScrolls ? v.clipped() : v;
}

View OverlayArrangements::strip() const { return flat(true); }

// Takes the stored positions as they are, so a new scroll offset shows at once instead of sliding.
View OverlayArrangements::grid() const { return flat(false); }

View OverlayArrangements::list() const
{
    const OverlayPalette& pal = env_.overlayPalette;
    const Size content = layout_.contentPanelSize();
    // Moves the column and divider below the search band. As frameSize adds the same height, they
    // end exactly at the bottom edge.
    const double band = layout_.isSearching() ? OverlayLayout::searchBarHeight : 0;
    constexpr double column = 312;
    std::vector<View> children{
        fill(Shape::rectangle(), pal.strongBorder.opacity(0.18))
            .frame(column, content.height)
            .offset(0, band)
            .id(QStringLiteral("listColumn")),
        fill(Shape::rectangle(), pal.border)
            .frame(1, content.height)
            .offset(column, band)
            .id(QStringLiteral("listDivider")),
    };
    // Rows come after the column and divider so that they are drawn over them.
    for (const PositionedCard& p : positioned_) {
        children.push_back(row(p));
        children.push_back(closeButton(p));
    }
    const Rect detail = layout_.listDetailFrame();
    children.push_back(previewView()
                           .body(env_)
                           .frame(detail.width(), detail.height())
                           .position(detail.midX(), detail.midY())
                           .id(QStringLiteral("preview")));
    const Size size = frameSize();
    return zstack(std::move(children), Alignment::topLeading).frame(size.width, size.height, Alignment::center);
}

} // namespace ambrellis
