/*
 * Turns a card count, a selection and the available space into the geometry of the overlay panel,
 * and maps points back to what lies under them. The constructor cleans the input, then derives
 * grid shape, capacity, the window of visible cards and the content size, in that order because
 * each builds on earlier results. The query methods read these values and change nothing, so a new
 * selection, size or start needs a new layout. Frames are worked out in top-down coordinates, and
 * hit tests flip the incoming point before comparing. The strip differs from the other styles: it
 * has no capacity and moves by a scroll offset instead of a window.
 */
#include "overlay/OverlayLayout.h"

#include <algorithm>
#include <cmath>

namespace ambrellis {

namespace {

// Strip
constexpr double kStripCardWidth = 208;
constexpr double kStripCardHeight = 152;
// Card width plus gap, 208 + 12; the three values must change together.
constexpr double kStripStride = 220;
constexpr double kStripGap = 12;
constexpr double kStripLeft = 16;
constexpr double kStripTop = 22.08; // 16 plus the growth of a 152 pt card at scale 1.08
// The 152 pt card with 22.08 above and below. The equal margins let the strip hit test measure
// from the bottom edge.
constexpr double kStripContentHeight = 196.16;
// Half the growth of a 208 by 152 card at scale 1.08: 208 * 0.08 / 2 = 8.32 and 152 * 0.08 / 2 =
// 6.08.
constexpr double kStripSelectedGrowX = 8.32;
constexpr double kStripSelectedGrowY = 6.08;
// Grid
constexpr double kGridCardWidth = 232;
constexpr double kGridCardHeight = 158;
// Card size plus the 14 pt gap in both directions: 232 + 14 and 158 + 14.
constexpr double kGridStrideX = 246;
constexpr double kGridStrideY = 172;
constexpr double kGridGap = 14;
constexpr double kGridMargin = 20;
constexpr int kGridMaxColumns = 4;
// List
constexpr double kListRowX = 12;
constexpr double kListRowY = 16;
constexpr double kListRowWidth = 288;
constexpr double kListRowHeight = 46;
// A 46 pt row plus 3 pt of space.
constexpr double kListStride = 49;
// At this width the detail area is still 692 - 332 - 20 = 340 pt wide.
constexpr double kListMinWidth = 692;
constexpr double kListMaxWidth = 980;
constexpr double kListMinHeight = 320;
constexpr double kListMaxHeight = 520;
constexpr double kListDetailX = 332;
// Radial
constexpr double kCloseRimInset = 9;
constexpr double kCloseRimDepth = 14;
constexpr double kCloseArcBack = 14;
constexpr double kHubConfirmSlack = 23;

constexpr double kEmptyWidth = 320;

double finiteOrZero(double v) { return std::isfinite(v) ? v : 0; }
bool isFinite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

Rect grownAboutCentre(const Rect& r, double scale)
{
    const double w = r.width() * scale;
    const double h = r.height() * scale;
    return {r.midX() - w / 2, r.midY() - h / 2, w, h};
}

// Meant for radial styles; whatever is not circular winds as a spiral.
RadialLayout::Winding windingFor(OverlayLayoutStyle style)
{
    return style == OverlayLayoutStyle::circular ? RadialLayout::Winding::circular : RadialLayout::Winding::spiral;
}

// Three cards take 624 + 24 = 648. A count of 0 would give -12, so callers deal with that case
// first.
double stripContentWidth(int n) { return kStripCardWidth * n + kStripGap * (n - 1); }

// Panel points carry the binary rounding of decimal coordinates (180.16 - 22.08 is
// not 158.08, 456 - 8.32 - 456 is not -8.32), so strip edges are compared on a
// micro-point grid: a point exactly on a stated edge is on it.
double onGrid(double v) { return std::round(v * 1e6) / 1e6; }

// The bounds are rounded as well as the value, because they carry the same kind of binary error.
bool withinInclusive(double v, double low, double high)
{
    const double g = onGrid(v);
    return g >= onGrid(low) && g <= onGrid(high);
}

} // namespace

// MARK: StripLayout

double StripLayout::scrollOffset(double current) const
{
    if (cardCount <= 0)
        return 0;
    const double contentWidth = stripContentWidth(cardCount);
    const double viewport = std::min(std::max(finiteOrZero(availableContentWidth), 0.0), contentWidth);
    // Without a valid selection, or when the row fits to within half a point, the strip rests at
    // its start.
    if (!selectedIndex || *selectedIndex < 0 || *selectedIndex >= cardCount || contentWidth <= viewport + 0.5)
        return 0;
    const double leading = kStripStride * *selectedIndex;
    const double trailing = leading + kStripCardWidth;
    // Moves no further than needed. With 5 cards (1088 wide), a viewport of 500 and card 3
    // selected, the card spans 660 to 868, so an offset of 0 becomes 868 - 500 = 368. An offset
    // that already shows the whole card is kept.
    double offset = finiteOrZero(current);
    if (offset > leading)
        offset = leading;
    else if (trailing > offset + viewport)
        offset = trailing - viewport;
    // A stale offset from a longer row or narrower viewport is pulled back into range here.
    return std::clamp(offset, 0.0, std::max(contentWidth - viewport, 0.0));
}

std::optional<int> StripLayout::cardIndex(Point contentPoint) const
{
    // Edges are inclusive: the last point of a card and the first of the gap after
    // it are 12 pt apart, so nothing is ambiguous.
    if (cardCount <= 0 || !isFinite(contentPoint) || !withinInclusive(contentPoint.y, 0, kStripCardHeight))
        return std::nullopt;
    const double x = onGrid(contentPoint.x);
    if (x < 0)
        return std::nullopt;
    const double column = std::floor(x / kStripStride);
    // Compared while still a double, since converting a huge coordinate to int would be undefined.
    if (column >= cardCount)
        return std::nullopt;
    const int i = int(column);
    // At x = 215 the column is 0, but 215 lies beyond 208, so the point is in the gap. At 220 the
    // next card begins.
    if (!withinInclusive(x - kStripStride * i, 0, kStripCardWidth))
        return std::nullopt;
    return i;
}

// MARK: OverlayLayout

OverlayLayout::OverlayLayout(const Parameters& p)
    : style_(p.style), cardCount_(std::max(p.cardCount, 0)),
      selectedIndex_(p.selectedIndex && *p.selectedIndex >= 0 && *p.selectedIndex < cardCount_ ? p.selectedIndex
                                                                                               : std::nullopt),
      availableWidth_(finiteOrZero(p.availableContentWidth)), availableHeight_(finiteOrZero(p.availableContentHeight)),
      isSearching_(p.isSearching), visibleStart_(p.visibleStart),
      shortcutSlotCount_(std::clamp(p.shortcutSlotCount, 0, RadialLayout::maximumShortcutSlots))
{
    // The selection is checked against cardCount_, which works because that member is declared,
    // and so initialised, before selectedIndex_.
    const int n = cardCount_;

    // Grid columns and rows; worked out in floating point so huge sizes cannot overflow.
    if (n > 0) {
        // The last column needs no gap after it, hence the added gap: a width of 700 gives
        // floor(714 / 246) = 2 columns. At least one column is kept even when none fits, which
        // also keeps later divisions by gridColumns_ valid.
        const double fit = std::floor((availableWidth_ + kGridGap) / kGridStrideX);
        gridColumns_ = int(std::max(1.0, std::min({double(n), fit, double(kGridMaxColumns)})));
        // Rounds up, so 10 cards in 4 columns make 3 rows; the wider type keeps the sum from
        // overflowing near the int limit.
        gridTotalRows_ = int((static_cast<long long>(n) + gridColumns_ - 1) / gridColumns_);
        // A height of 600 leaves 574 after margins and the added gap, which holds 3 rows of 172.
        const double rowsFit = std::floor((availableHeight_ - 2 * kGridMargin + kGridGap) / kGridStrideY);
        gridVisibleRows_ = int(std::max(1.0, std::min(double(gridTotalRows_), rowsFit)));
    }

    // Worked out for every style because listDetailFrame() can be called whatever the style is.
    const double listHeight = std::clamp(availableHeight_, kListMinHeight, kListMaxHeight);
    listContentSize_ = {std::clamp(availableWidth_, kListMinWidth, kListMaxWidth), listHeight};

    // Built even with no cards. The circular and spiral cases below dereference radial_, so
    // isRadial must hold for both of those styles.
    if (isRadial(style_)) {
        radial_.emplace(windingFor(style_), n, selectedIndex_, availableWidth_, availableHeight_);
        contentSlots_ = radial_->shortcutSeats(shortcutSlotCount_);
        plusFrame_ = radial_->shortcutPlusFrame(shortcutSlotCount_);
        // The loop copies each slot, so contentSlots_ stays in content coordinates for hit tests
        // while shortcutSlots_ gets the search bar shift.
        for (RadialLayout::Seat s : contentSlots_) {
            s.contentFrame = s.contentFrame.offsetBy(0, searchShift());
            shortcutSlots_.push_back(s);
        }
    }

    switch (style_) {
    case OverlayLayoutStyle::strip: break;
    case OverlayLayoutStyle::grid: capacity_ = gridColumns_ * gridVisibleRows_; break;
    case OverlayLayoutStyle::list: {
        // The last row needs no space after it. At height 520 this is floor(491 / 49) = 10 rows,
        // the last ending at 503, above the 16 pt bottom margin.
        const int rows = int(std::floor((listHeight - 2 * kListRowY + kListStride - kListRowHeight) / kListStride));
        capacity_ = n == 0 ? 0 : std::max(1, std::min(n, rows));
        break;
    }
    case OverlayLayoutStyle::circular:
    case OverlayLayoutStyle::spiral: capacity_ = radial_->seats(); break;
    }

    // The window follows the requested start alone and may leave the selection outside.
    // visibleStart(int) finds a start that includes it, but that takes effect only in a layout
    // constructed with it.
    if (capacity_ && *capacity_ < n) {
        windowStart_ = clampedVisibleStart(visibleStart_, *capacity_);
        // The last grid page can be short: with 10 cards, 4 columns and 2 visible rows, a start of
        // 4 ends at 10 instead of 12.
        windowEnd_ = std::min(windowStart_ + *capacity_, n);
    } else {
        windowStart_ = 0;
        windowEnd_ = n;
    }

    if (n == 0) {
        // With no cards, all styles share one small panel.
        contentSize_ = {kEmptyWidth, kStripContentHeight};
    } else {
        switch (style_) {
        case OverlayLayoutStyle::strip:
            // The strip is as wide as its cards up to the available width; the side margins come
            // on top of that width.
            contentSize_ = {std::min(std::max(availableWidth_, 0.0), stripContentWidth(n)) + 2 * kStripLeft,
                            kStripContentHeight};
            break;
        case OverlayLayoutStyle::grid:
            contentSize_ = {kGridCardWidth * gridColumns_ + kGridGap * (gridColumns_ - 1) + 2 * kGridMargin,
                            kGridCardHeight * gridVisibleRows_ + kGridGap * (gridVisibleRows_ - 1) + 2 * kGridMargin};
            break;
        case OverlayLayoutStyle::list: contentSize_ = listContentSize_; break;
        case OverlayLayoutStyle::circular:
        case OverlayLayoutStyle::spiral:
            contentSize_ = {radial_->contentSquareSide(), radial_->contentSquareSide()};
            break;
        }
    }
}

Size OverlayLayout::panelSize() const { return {contentSize_.width, contentSize_.height + searchShift()}; }

int OverlayLayout::clampedVisibleStart(int start, int capacity) const
{
    // The grid starts on a whole row and leaves the capacity argument unused. With 4 columns, a
    // start of 6 becomes row 1 and returns 4, unless the last permitted row is lower.
    if (style_ == OverlayLayoutStyle::grid) {
        const int maxRow = std::max(0, gridTotalRows_ - gridVisibleRows_);
        const int row = std::clamp(start / gridColumns_, 0, maxRow);
        return row * gridColumns_;
    }
    return std::clamp(start, 0, std::max(0, cardCount_ - capacity));
}

// Moves the clamped start by the smallest amount that shows the selection. With a capacity of 10
// and a start of 0, selecting card 12 gives 12 - 10 + 1 = 3.
int OverlayLayout::visibleStart(int requestedStart) const
{
    if (cardCount_ == 0 || !capacity_ || *capacity_ >= cardCount_)
        return 0;
    const int cap = *capacity_;
    int start = clampedVisibleStart(requestedStart, cap);
    if (!selectedIndex_)
        return start;
    const int selected = *selectedIndex_;
    // The same rule counted in rows: with 4 columns and 2 visible rows, selecting card 9 (row 2)
    // from start 0 makes row 1 the first, so the start is 4.
    if (style_ == OverlayLayoutStyle::grid) {
        const int selectedRow = selected / gridColumns_;
        int firstRow = start / gridColumns_;
        if (selectedRow < firstRow)
            firstRow = selectedRow;
        else if (selectedRow >= firstRow + gridVisibleRows_)
            firstRow = selectedRow - gridVisibleRows_ + 1;
        return clampedVisibleStart(firstRow * gridColumns_, cap);
    }
    if (selected < start)
        start = selected;
    else if (selected >= start + cap)
        start = selected - cap + 1;
    return clampedVisibleStart(start, cap);
}

int OverlayLayout::hiddenCount() const { return std::max(0, cardCount_ - (windowEnd_ - windowStart_)); }

std::optional<Rect> OverlayLayout::cardFrame(int index, double scrollOffset) const
{
    if (!inWindow(index))
        return std::nullopt;
    // Position inside the window. Grid, list and radial frames depend on it, so a card moves when
    // the window does; the strip uses the full index and is the one style that reads the scroll
    // offset.
    const int k = index - windowStart_;
    Rect frame;
    switch (style_) {
    case OverlayLayoutStyle::strip:
        frame = {kStripLeft + kStripStride * index - scrollOffset, kStripTop, kStripCardWidth, kStripCardHeight};
        break;
    case OverlayLayoutStyle::grid:
        frame = {kGridMargin + kGridStrideX * (k % gridColumns_), kGridMargin + kGridStrideY * (k / gridColumns_),
                 kGridCardWidth, kGridCardHeight};
        break;
    case OverlayLayoutStyle::list:
        frame = {kListRowX, kListRowY + kListStride * k, kListRowWidth, kListRowHeight};
        break;
    case OverlayLayoutStyle::circular:
    case OverlayLayoutStyle::spiral: frame = radial_->visibleSeats()[std::size_t(k)].contentFrame; break;
    }
    return frame.offsetBy(0, searchShift());
}

std::vector<OverlayLayout::PositionedCard> OverlayLayout::positionedCards(double scrollOffset) const
{
    std::vector<PositionedCard> cards;
    cards.reserve(std::size_t(windowEnd_ - windowStart_));
    const double offset = finiteOrZero(scrollOffset);
    // The loop stays inside the window, where cardFrame has a value, so the dereference holds.
    for (int i = windowStart_; i < windowEnd_; ++i)
        cards.push_back({i, *cardFrame(i, offset)});
    return cards;
}

std::vector<OverlayLayout::PositionedSeat> OverlayLayout::radialSeats() const
{
    std::vector<PositionedSeat> seats;
    if (!radial_)
        return seats;
    seats.reserve(std::size_t(windowEnd_ - windowStart_));
    for (int i = windowStart_; i < windowEnd_; ++i) {
        // Copied before shifting, so the seat kept in radial_ remains in content coordinates.
        RadialLayout::Seat s = radial_->visibleSeats()[std::size_t(i - windowStart_)];
        s.contentFrame = s.contentFrame.offsetBy(0, searchShift());
        seats.push_back({i, s});
    }
    return seats;
}

Rect OverlayLayout::listDetailFrame() const
{
    return {kListDetailX, kGridMargin + searchShift(), listContentSize_.width - kListDetailX - kGridMargin,
            listContentSize_.height - 2 * kGridMargin};
}

Point OverlayLayout::radialCentre() const
{
    if (radial_) {
        const Point c = radial_->centre();
        return {c.x, c.y + searchShift()};
    }
    const Size panel = panelSize();
    return {panel.width / 2, panel.height / 2};
}

Rect OverlayLayout::closeButtonFrame(const PositionedCard& card, double selectedScale) const
{
    Rect frame = card.frame;
    // Expects the card's unscaled frame and enlarges it here. Radial seats take their position
    // from the ring below and ignore this frame.
    if (selectedIndex_ == card.index && selectedScale > 1)
        frame = grownAboutCentre(frame, selectedScale);

    if (radial_ && inWindow(card.index)) {
        const RadialLayout::Seat& s = radial_->visibleSeats()[std::size_t(card.index - windowStart_)];
        // Sits 14 pt inside the outer rim, but in a thin ring keeps 9 pt from the inner one. Radii
        // 120 and 200 give 186; radii 180 and 200 give 189. The 9 pt outer limit has the last
        // word.
        const double r = std::min(s.outerRadius - kCloseRimInset,
                                  std::max(s.innerRadius + kCloseRimInset, s.outerRadius - kCloseRimDepth));
        // Steps back 14 pt along the arc from the seat's end; dividing by the radius turns that
        // length into radians, and the floor of 1 avoids a zero divisor.
        const double angle = s.endAngle - kCloseArcBack / std::max(r, 1.0);
        const Point c = radialCentre();
        return {c.x + r * std::cos(angle) - closeButtonSide / 2, c.y + r * std::sin(angle) - closeButtonSide / 2,
                closeButtonSide, closeButtonSide};
    }
    const double y = style_ == OverlayLayoutStyle::list ? frame.midY() - closeButtonSide / 2 : frame.minY() + 5;
    // 23 is the 18 pt button plus a 5 pt inset from the right edge.
    return {frame.maxX() - 23, y, closeButtonSide, closeButtonSide};
}

std::optional<Rect> OverlayLayout::confirmRegion() const
{
    if (cardCount_ == 0)
        return std::nullopt;
    if (style_ == OverlayLayoutStyle::list)
        return listDetailFrame();
    // This is the hub's bounding rectangle, while commitsSelection() tests a larger circle, so the
    // two do not cover the same points.
    if (radial_)
        return radial_->hubFrame().offsetBy(0, searchShift());
    return std::nullopt;
}

// The flip uses the full panel height, search bar included, so the result compares directly with
// frames that carry the search shift.
Point OverlayLayout::topDown(Point panelPoint) const { return {panelPoint.x, panelSize().height - panelPoint.y}; }

bool OverlayLayout::commitsSelection(Point panelPoint) const
{
    if (cardCount_ == 0 || !isFinite(panelPoint))
        return false;
    const Point p = topDown(panelPoint);
    if (style_ == OverlayLayoutStyle::list)
        return listDetailFrame().contains(p);
    if (radial_) {
        const Point c = radialCentre();
        // A hub 100 pt wide accepts points up to 50 + 23 = 73 pt from its centre.
        return std::hypot(p.x - c.x, p.y - c.y) <= radial_->hubFrame().width() / 2 + kHubConfirmSlack;
    }
    return false;
}

std::optional<int> OverlayLayout::cardIndex(Point panelPoint, double scrollOffset, double selectedScale) const
{
    if (cardCount_ == 0 || !isFinite(panelPoint))
        return std::nullopt;
    const double offset = finiteOrZero(scrollOffset);

    switch (style_) {
    case OverlayLayoutStyle::strip: {
        // The row sits 22.08 pt above the panel's bottom edge whether or not the
        // search bar is shown, so the point is measured up from the row's bottom.
        const Point p{panelPoint.x - kStripLeft + offset, panelPoint.y - kStripTop};
        // Only a card drawn enlarged reaches into the gaps beside it.
        if (selectedIndex_ && selectedScale > 1) {
            // The reach is fixed at the growth for scale 1.08, whatever selectedScale above 1 is
            // passed. Its 8.32 pt stay within the 12 pt gap, so no neighbour loses a point to the
            // selected card.
            const double dx = p.x - kStripStride * *selectedIndex_;
            if (withinInclusive(dx, -kStripSelectedGrowX, kStripCardWidth + kStripSelectedGrowX)
                && withinInclusive(p.y, -kStripSelectedGrowY, kStripCardHeight + kStripSelectedGrowY))
                return selectedIndex_;
        }
        return stripLayout().cardIndex(p);
    }
    case OverlayLayoutStyle::grid:
    case OverlayLayoutStyle::list: {
        const Point p = topDown(panelPoint);
        // The selected card is tried first so that it wins wherever its enlarged frame overlaps
        // another. If it lies outside the window there is no frame and the plain search runs.
        if (selectedIndex_) {
            if (const auto frame = cardFrame(*selectedIndex_, offset)) {
                const Rect drawn = selectedScale > 1 ? grownAboutCentre(*frame, selectedScale) : *frame;
                if (drawn.contains(p))
                    return selectedIndex_;
            }
        }
        for (int i = windowStart_; i < windowEnd_; ++i) {
            if (cardFrame(i, offset)->contains(p))
                return i;
        }
        return std::nullopt;
    }
    case OverlayLayoutStyle::circular:
    case OverlayLayoutStyle::spiral: {
        // The search bar is at the top, so content and panel share their bottom edge; flipping
        // with the content height gives content coordinates without subtracting the bar.
        const auto k = radial_->seatOffset({panelPoint.x, contentSize_.height - panelPoint.y});
        if (!k || !inWindow(windowStart_ + *k))
            return std::nullopt;
        // seatOffset counts from the first visible seat, so the window start turns it into a card
        // index.
        return windowStart_ + *k;
    }
    }
    return std::nullopt;
}

// Tests in order of precedence: shortcut slot, card, then confirm region. A slot therefore wins
// over a seat at the same point, and the confirm region counts only where no card was hit. With no
// cards the answer is empty, even over a slot.
OverlayLayout::HitTarget OverlayLayout::target(Point panelPoint, double scrollOffset, double selectedScale) const
{
    if (cardCount_ == 0 || !isFinite(panelPoint))
        return HitTarget::empty();
    if (radial_) {
        if (const auto slot = radial_->shortcutSlot({panelPoint.x, contentSize_.height - panelPoint.y},
                                                    shortcutSlotCount_, contentSlots_, plusFrame_))
            return HitTarget::shortcutSlot(*slot);
    }
    const auto index = cardIndex(panelPoint, scrollOffset, selectedScale);
    if (!index)
        return commitsSelection(panelPoint) ? HitTarget::confirmRegion() : HitTarget::empty();
    // Only the selected card has an active close button, and the point must have hit that card
    // first.
    if (*index == selectedIndex_) {
        // The frame is passed unscaled because closeButtonFrame applies selectedScale itself.
        if (const auto frame = cardFrame(*index, finiteOrZero(scrollOffset));
            frame && closeButtonFrame({*index, *frame}, selectedScale).contains(topDown(panelPoint)))
            return HitTarget::closeButton(*index);
    }
    return HitTarget::card(*index);
}

// Returns a signed distance in card indices, not a target index, and does not check it against the
// card count. In a grid of 4 columns down is 4; in other styles up and down move by one, as left
// and right do.
int OverlayLayout::selectionStep(ArrowDirection direction) const
{
    const int vertical = style_ == OverlayLayoutStyle::grid ? gridColumns_ : 1;
    switch (direction) {
    case ArrowDirection::left: return -1;
    case ArrowDirection::right: return 1;
    case ArrowDirection::up: return -vertical;
    case ArrowDirection::down: return vertical;
    }
    return 0;
}

} // namespace ambrellis
