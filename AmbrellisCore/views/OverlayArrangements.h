#pragma once

#include "overlay/OverlayLayout.h"
#include "overlay/OverlayState.h"
#include "views/OverlayEnvironment.h"
#include "views/WindowCardView.h"
#include "views/WindowRowView.h"
#include "views/kit/Animation.h"
#include "views/kit/LayerKey.h"
#include "views/kit/Node.h"

#include <QImage>
#include <QString>

#include <optional>

namespace ambrellis {

// The motion the overlay's arrangements share. None of it runs with reduce motion.
struct OverlayMotion {
    static constexpr double revealDuration = 0.22;
    static constexpr double revealScale = 0.86; // cards grow from this while revealing
    static constexpr double rowRevealLift = 6;  // rows drop from this many points higher
    static constexpr double maximumRevealStep = 0.028;
    static constexpr double revealSpread = 0.2; // the last card starts at most this late

    static kit::Animation selectionSpring() { return kit::Animation::spring(0.22, 0.78); }
    static kit::Animation stripScroll() { return kit::Animation::easeOut(0.18); }
    // The staggered reveal of the card at visible offset `k` among `visibleCount`
    // positioned cards.
    static std::optional<kit::Animation> reveal(int k, int visibleCount, bool reduceMotion);
    // Its delay alone, in seconds.
    static double revealDelay(int k, int visibleCount);
};

// The strip, grid and list arrangements of the overlay root, built from the model,
// the hovered card and the environment. Every child sits at absolute panel
// coordinates from the layout; each arrangement frames itself to the panel's
// content plus the search band. Animated values come from `animator` (keyed per
// card index, reset per presentation); without one every value is at its target.
class OverlayArrangements {
public:
    using PositionedCard = OverlayLayout::PositionedCard;

    OverlayArrangements(const OverlayState& state, std::optional<int> hoveredIndex, EnvironmentValues env = {},
                        kit::Animator* animator = nullptr);

    kit::View strip() const;
    kit::View grid() const;
    kit::View list() const;

    kit::View card(const PositionedCard& p) const;
    kit::View row(const PositionedCard& p) const;
    // The close button of the selected, closable window card; nothing otherwise.
    kit::View closeButton(const PositionedCard& p) const;
    std::optional<kit::Animation> revealAnimation(int cardIndex) const;
    std::optional<kit::Animation> revealAnimationForVisibleOffset(int k) const;
    QImage selectedThumbnail() const;

    // What a card, row or the preview pane is given.
    WindowCardView cardView(const PositionedCard& p) const;
    WindowRowView rowView(const PositionedCard& p) const;
    WindowPreviewView previewView() const;
    bool hasCloseButton(const PositionedCard& p) const;

    // The shadow under a card drawn at `scale`.
    static constexpr double shadowOpacity = 0.34;
    static constexpr double shadowRadius = 9;
    static constexpr double shadowOffset = 4.5;
    static kit::View cardShadow(const OverlayCardMetrics& metrics, double scale);

    const OverlayLayout& layout() const { return layout_; }
    // W x (H + B): the content size plus the search band while it shows.
    Size frameSize() const;
    // The cards as laid out at the model's scroll offset.
    const std::vector<PositionedCard>& positionedCards() const { return positioned_; }

private:
    double animated(const QString& key, double target, const std::optional<kit::Animation>& animation) const;
    kit::View flat(bool clipsAndScrolls) const;
    bool isSelected(int index) const;
    bool isHovered(int index) const;
    bool isIncognito(const WindowEntry& entry) const;
    double revealProgress(int index, kit::IndexedNames& names) const;

    const OverlayState& state_;
    std::optional<int> hoveredIndex_;
    EnvironmentValues env_;
    kit::Animator* animator_;
    OverlayLayout layout_;
    std::vector<PositionedCard> positioned_;
};

} // namespace ambrellis
