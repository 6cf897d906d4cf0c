/*
 * Follows the pointer over the overlay one sample at a time and turns its position into a hovered
 * slot, a hovered close button and a selected card. A sample is skipped when nothing it depends on
 * has changed. Slots and close buttons are refreshed first; the selection follows only once the
 * pointer has left hoverHoldPoint_, which key, wheel and menu handling set. The hit tests take
 * screen points and convert them to the panel, with y running up for cards and down for slots.
 */
#include "controller/SwitcherController.h"

#include "browsers/ThumbnailService.h"
#include "overlay/OverlayLayout.h"
#include "overlay/OverlayState.h"
#include "overlay/RadialLayout.h"
#include "platform/OverlayPanel.h"

#include <cmath>

namespace ambrellis {

namespace {

// A resting pointer keeps the keyboard's selection until it moves this far on an axis.
constexpr double hoverHoldDistance = 3;

Point panelPoint(Point screenPoint, const Rect& frame)
{
    return {screenPoint.x - frame.minX(), screenPoint.y - frame.minY()};
}

} // namespace

void SwitcherController::sampleHover()
{
    if (!state_->isVisible() || !panel_ || state_->entries().empty())
        return;
    // Held locally: a hand-off below may replace the stored panel.
    const std::shared_ptr<OverlayPanel> panel = panel_;
    // Sixty reads a second: through the sampler, a resting pointer costs no round trip.
    const Point point = pointerSampling_ ? pointerSampling_->location() : platform_.inputTaps->pointerLocation();
    // A resting pointer over an unchanged overlay: the sample before found all there is.
    auto inputs = [&] {
        return HoverInputs{point, panel.get(), panel->frame(), state_->revision(), hoverHoldPoint_, hoveredIndex_};
    };
    // Pending changes or a slot drag force a full sample even when the inputs match the last ones.
    if (state_->pendingChanges().none() && !state_->draggingSlot() && lastHover_ == inputs())
        return;
    sampleHoverAt(point, panel);
    // Read again after the sample, because sampling can itself change the revision, the hold point
    // and the hovered index. Storing the earlier values would make the next identical sample look
    // new.
    lastHover_ = inputs();
}

void SwitcherController::sampleHoverAt(Point point, const std::shared_ptr<OverlayPanel>& panel)
{
    const std::optional<int> slot = shortcutSlot(point, *panel);
    if (slot != state_->hoveredSlot())
        state_->setHoveredSlot(slot);
    // During a drag the sample ends here, so the selection does not follow the pointer across the
    // cards.
    if (const std::optional<int> dragging = state_->draggingSlot()) {
        trackSlotDrag(*dragging, point, *panel);
        return;
    }

    const std::optional<int> card = cardIndex(point, *panel);
    updateCloseButtonHover(point, *panel);

    if (hoverHoldPoint_) {
        // Both axes must stay under 3 points: an offset of (2, 2.9) holds, (3, 0) releases. The
        // sample that releases goes on to select the card under it.
        if (std::abs(point.x - hoverHoldPoint_->x) < hoverHoldDistance
            && std::abs(point.y - hoverHoldPoint_->y) < hoverHoldDistance)
            return;
        hoverHoldPoint_.reset();
    }

    if (!card) {
        // Over a gap the selection stays, but forgetting the index lets a return to the same card
        // select it again.
        hoveredIndex_.reset();
        return;
    }
    if (card == hoveredIndex_)
        return;
    hoveredIndex_ = card;
    const std::optional<int> before = state_->selectedIndex();
    state_->setSelection(card);
    if (state_->selectedIndex() != before)
        onSelectionChanged();
}

std::optional<int> SwitcherController::shortcutSlot(Point atScreenPoint, const OverlayPanel& panel) const
{
    const OverlayLayout layout = state_->layout();
    if (layout.style() != OverlayLayoutStyle::circular && layout.style() != OverlayLayoutStyle::spiral)
        return std::nullopt;
    const Rect frame = panel.frame();
    // Flips y to run down from the top of the content: with the frame's lower edge at 100 and a
    // content height of 400, screen y 450 becomes 50.
    const Point content{atScreenPoint.x - frame.minX(),
                        frame.minY() + layout.contentPanelSize().height - atScreenPoint.y};
    const RadialLayout radial(layout.style() == OverlayLayoutStyle::circular ? RadialLayout::Winding::circular
                                                                             : RadialLayout::Winding::spiral,
                              layout.cardCount(), layout.selectedIndex(), layout.availableContentWidth(),
                              layout.availableContentHeight());
    return radial.shortcutSlot(content, layout.shortcutSlotCount());
}

std::optional<int> SwitcherController::cardIndex(Point atScreenPoint, const OverlayPanel& panel) const
{
    const Rect frame = panel.frame();
    if (!frame.contains(atScreenPoint))
        return std::nullopt;
    return state_->layout().cardIndex(panelPoint(atScreenPoint, frame), state_->scrollOffset(), state_->selectedScale());
}

void SwitcherController::updateCloseButtonHover(Point at, const OverlayPanel& panel)
{
    // Starts empty, so leaving the panel or the button clears the earlier hover.
    std::optional<int> hovered;
    const Rect frame = panel.frame();
    if (frame.contains(at)) {
        const auto target =
            state_->layout().target(panelPoint(at, frame), state_->scrollOffset(), state_->selectedScale());
        const auto& entries = state_->entries();
        if (target.kind() == OverlayLayout::HitTarget::Kind::closeButton && target.index() >= 0
            && target.index() < int(entries.size())) {
            const WindowEntry& card = entries[std::size_t(target.index())];
            if (card.isWindow() && state_->canCloseWindows() && card.axElement)
                hovered = target.index();
        }
    }
    if (hovered != state_->hoveredCloseButtonIndex())
        state_->setHoveredCloseButtonIndex(hovered);
}

void SwitcherController::onSelectionChanged()
{
    // The panel's own scale comes first, then that of the first screen; 2 remains when neither is
    // known.
    double scale = 2;
    if (const auto panelScale = panel_ ? panel_->backingScaleFactor() : std::nullopt)
        scale = *panelScale;
    else if (const auto screens = platform_.screens->screens(); !screens.empty())
        scale = screens.front().backingScaleFactor;
    // The previous card's live capture ends before the next one's preview is asked for.
    thumbnails_.stopLiveStream();
    refreshSelectedPreview(scale);
}

} // namespace ambrellis
