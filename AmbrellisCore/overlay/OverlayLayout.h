#pragma once

#include "common/Geometry.h"
#include "windows/OverlayLayoutStyle.h"
#include "overlay/RadialLayout.h"
#include "triggers/ArrowDirection.h"

#include <optional>
#include <vector>

namespace ambrellis {

// Horizontal scrolling of the strip: one row of 208 pt cards every 220 pt.
struct StripLayout {
    int cardCount = 0;
    std::optional<int> selectedIndex;
    double availableContentWidth = 0;

    // The offset, starting from `current`, that brings the selected card into view.
    double scrollOffset(double current) const;
    // Card under a point of the strip's row (origin at the first card's corner);
    // the 12 pt gaps between cards hit nothing.
    std::optional<int> cardIndex(Point contentPoint) const;
};

// The geometry of the overlay panel for every layout style. Content coordinates have
// the origin at the top left of the content area, y down; panel coordinates add the
// 52 pt search bar above the content while searching. Hit tests take points in the
// panel view's own coordinates (origin bottom left, y up) and flip them.
class OverlayLayout {
public:
    static constexpr double searchBarHeight = 52;
    static constexpr double closeButtonSide = 18;

    struct Parameters {
        OverlayLayoutStyle style = OverlayLayoutStyle::strip;
        int cardCount = 0;
        std::optional<int> selectedIndex;
        double availableContentWidth = 0;
        double availableContentHeight = 0;
        bool isSearching = false;
        int visibleStart = 0;
        int shortcutSlotCount = 0;
    };

    struct PositionedCard {
        int index = 0;
        Rect frame;
        friend bool operator==(const PositionedCard&, const PositionedCard&) = default;
    };

    struct PositionedSeat {
        int index = 0;
        RadialLayout::Seat seat;
        friend bool operator==(const PositionedSeat&, const PositionedSeat&) = default;
    };

    class HitTarget {
    public:
        enum class Kind { card, closeButton, shortcutSlot, confirmRegion, empty };

        static HitTarget card(int index) { return {Kind::card, index}; }
        static HitTarget closeButton(int index) { return {Kind::closeButton, index}; }
        static HitTarget shortcutSlot(int slot) { return {Kind::shortcutSlot, slot}; }
        static HitTarget confirmRegion() { return {Kind::confirmRegion, 0}; }
        static HitTarget empty() { return {Kind::empty, 0}; }

        Kind kind() const { return kind_; }
        // The card index or slot number; 0 for the kinds without one.
        int index() const { return index_; }

        friend bool operator==(const HitTarget&, const HitTarget&) = default;

    private:
        HitTarget(Kind k, int i) : kind_(k), index_(i) {}
        Kind kind_;
        int index_;
    };

    // Inputs are made sound on the way in: a negative count is none, a selection
    // outside the cards is no selection, non-finite sizes are 0 and the slot count
    // is limited to 0...10.
    explicit OverlayLayout(const Parameters& parameters);

    OverlayLayoutStyle style() const { return style_; }
    int cardCount() const { return cardCount_; }
    std::optional<int> selectedIndex() const { return selectedIndex_; }
    double availableContentWidth() const { return availableWidth_; }
    double availableContentHeight() const { return availableHeight_; }
    bool isSearching() const { return isSearching_; }
    // The requested first visible card, as given.
    int visibleStart() const { return visibleStart_; }
    int shortcutSlotCount() const { return shortcutSlotCount_; }

    Size contentPanelSize() const { return contentSize_; }
    // The content plus the search bar while searching.
    Size panelSize() const;

    int gridColumns() const { return gridColumns_; }
    int gridTotalRows() const { return gridTotalRows_; }
    int gridVisibleRows() const { return gridVisibleRows_; }

    // How many cards are visible at once; none for the strip, which scrolls instead.
    std::optional<int> capacity() const { return capacity_; }
    // A first visible index clamped to the cards (whole rows in the grid).
    int clampedVisibleStart(int start, int capacity) const;
    // The start, from a requested one, that keeps the selection visible.
    int visibleStart(int requestedStart) const;
    int hiddenCount() const;

    std::vector<PositionedCard> positionedCards(double scrollOffset) const;
    std::vector<PositionedSeat> radialSeats() const;
    const std::vector<RadialLayout::Seat>& shortcutSlots() const { return shortcutSlots_; }
    const std::optional<RadialLayout>& radialLayout() const { return radial_; }
    Rect listDetailFrame() const;
    // Centre of the wheel in panel coordinates (of the whole panel for flat styles).
    Point radialCentre() const;

    Rect closeButtonFrame(const PositionedCard& card, double selectedScale) const;
    std::optional<Rect> confirmRegion() const;
    bool commitsSelection(Point panelPoint) const;
    std::optional<int> cardIndex(Point panelPoint, double scrollOffset, double selectedScale) const;
    HitTarget target(Point panelPoint, double scrollOffset, double selectedScale) const;
    int selectionStep(ArrowDirection direction) const;

    StripLayout stripLayout() const { return {cardCount_, selectedIndex_, availableWidth_}; }

private:
    bool inWindow(int index) const { return index >= windowStart_ && index < windowEnd_; }
    // Frame of a visible card in panel coordinates.
    std::optional<Rect> cardFrame(int index, double scrollOffset) const;
    double searchShift() const { return isSearching_ ? searchBarHeight : 0; }
    Point topDown(Point panelPoint) const;

    OverlayLayoutStyle style_;
    int cardCount_;
    std::optional<int> selectedIndex_;
    double availableWidth_;
    double availableHeight_;
    bool isSearching_;
    int visibleStart_;
    int shortcutSlotCount_;

    // Derived once.
    int gridColumns_ = 1;
    int gridTotalRows_ = 0;
    int gridVisibleRows_ = 0;
    std::optional<int> capacity_;
    int windowStart_ = 0;
    int windowEnd_ = 0;
    Size contentSize_;
    Size listContentSize_;
    std::optional<RadialLayout> radial_;
    std::vector<RadialLayout::Seat> shortcutSlots_;
    // The same slots in content coordinates and the add slot, kept for hit tests.
    std::vector<RadialLayout::Seat> contentSlots_;
    std::optional<Rect> plusFrame_;
};

} // namespace ambrellis
