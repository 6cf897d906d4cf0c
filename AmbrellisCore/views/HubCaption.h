#pragma once

#include "common/Geometry.h"
#include "overlay/OverlayState.h"
#include "views/OverlayEnvironment.h"
#include "views/kit/Animation.h"
#include "views/kit/Node.h"

#include <optional>

namespace ambrellis {

// The text in the middle of the radial hub: a summary of the selected card, or a
// description of the pinned-shortcut slot under the pointer.

// What of the wheel the captions are laid into.
struct HubCaptionGeometry {
    Rect hub;         // the hub square in panel points, below the search band while searching
    double scale = 1; // the wheel scale, 0.5...1
    int hiddenCount = 0;
    int shortcutSlotCount = 0; // slots the wheel shows

    // None for a layout without a wheel.
    static std::optional<HubCaptionGeometry> of(const OverlayLayout& layout);

    double titleSize() const;  // T
    double sourceSize() const; // S: source and slot kind
    double statusSize() const; // U: status and hint
    double rowSpacing() const { return 3 * scale; }
    double sideInset() const { return 14 * scale; }
    double incognitoBadgeSize() const;
};

struct HubCaptionChoice {
    enum class Kind { none, slot, summary };
    Kind kind = Kind::none;
    std::optional<PinnedShortcut> shortcut; // slot: none for the "+" slot
    std::optional<WindowEntry> entry;       // summary: the selected card

    // A hovered slot (or the "+" slot) wins over the selected card.
    static HubCaptionChoice choose(const OverlayState& state, const HubCaptionGeometry& geometry);

    // Which caption this is, for the swap between captions (the hovered slot names a
    // slot caption), and the choice an identity stands for in the state as it is now.
    QString identity(const std::optional<int>& hoveredSlot) const;
    static HubCaptionChoice fromIdentity(const QString& identity, const OverlayState& state);
};

// The hub caption, or an empty view. `animator` runs the cross-fades and the reveal
// (none: everything jumps).
kit::View hubCaption(const OverlayState& state, const HubCaptionGeometry& geometry, const EnvironmentValues& env,
                     kit::Animator* animator = nullptr);
kit::View hubCaption(const OverlayState& state, const EnvironmentValues& env, kit::Animator* animator = nullptr);

// The caption of a pinned slot; none describes the "+" slot.
kit::View slotCaption(const std::optional<PinnedShortcut>& shortcut, const HubCaptionGeometry& geometry,
                      const EnvironmentValues& env);

// The name the slot caption gives a shortcut.
QString slotCaptionName(const std::optional<PinnedShortcut>& shortcut);

} // namespace ambrellis
