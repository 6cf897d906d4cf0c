#pragma once

#include "overlay/OverlayLayout.h"
#include "overlay/OverlayState.h"
#include "views/EffectBackgrounds.h"
#include "views/HubMotionView.h"
#include "views/OverlayEnvironment.h"
#include "views/ShortcutTileView.h"
#include "views/WindowWedgeView.h"
#include "views/kit/Animation.h"
#include "views/kit/Node.h"
#include "views/kit/Render.h"

#include <optional>

namespace ambrellis {

// What the wheel draws with beyond the model, kept by the overlay panel for its
// whole life.
struct WheelResources {
    double frameDate = 0;              // the hub ticker's frameDate()
    kit::Animator* animator = nullptr; // the panel's one animator; none: values jump
    FrostedDisc::DiscEffectView disc;  // behind the hub's frosted well
    double displayScale = 2;           // device pixels per point
    ApplicationIconLookup applicationIcon;
};

// The circular and spiral arrangements of the overlay root: one wedge per visible
// card around the hub, the pinned slots and the "+" slot inside the first turn
// (spiral only), the hub's layers, its caption and the close button. It draws
// nothing itself and keeps no state: everything is rebuilt from the model.
class RadialArrangement {
public:
    using PositionedSeat = OverlayLayout::PositionedSeat;

    // The model must be in a radial style. `resources` may be null (values jump,
    // the well gets a throwaway effect view, applications show the placeholder).
    RadialArrangement(const OverlayState& state, std::optional<int> hoveredIndex, EnvironmentValues env,
                      WheelResources* resources, bool showsBackdrop);

    kit::View radial() const;
    // The layers of radial() that the hub's motion moves (halo, ring, coupling), each
    // under its identity in that tree, built as radial() builds them: a tick of the
    // motion alone changes nothing else.
    std::vector<std::pair<QString, kit::View>> hubMotionLayers() const;
    static QString haloID() { return QStringLiteral("halo"); }
    static QString ringID() { return QStringLiteral("ring"); }
    static QString couplingID() { return QStringLiteral("coupling"); }

    kit::View wedge(const PositionedSeat& seat) const;
    WindowWedgeView wedgeView(const PositionedSeat& seat) const;
    ShortcutTileView tileView(const RadialLayout::Seat& slot) const;
    std::optional<ShortcutPlusView> plusView() const;

    kit::Color hubAmbience() const;
    QImage hubBackdropIcon() const; // null: none
    double selectedCouplingInnerRadius() const;
    std::optional<kit::Animation> revealAnimation(int visibleOffset) const;
    // The slots' and the "+" slot's reveal.
    std::optional<kit::Animation> slotRevealAnimation(int slot) const;
    std::optional<kit::Animation> plusRevealAnimation() const;

    // Derived values.
    const OverlayLayout& layout() const { return layout_; }
    double searchShift() const { return layout_.isSearching() ? OverlayLayout::searchBarHeight : 0; } // d
    Rect hubSquare() const;                                                                           // H
    Size panelSize() const;                                                                           // P
    Point centre() const;                                                                             // C
    double wheelScale() const;                                                                        // s
    kit::UnitPoint revealAnchor() const;                                                              // A
    OverlayCardMetrics wedgeMetrics() const;
    double wedgeShadowRadius() const;
    bool isWedgeHovered(int index) const;
    // How far the wedge of a card has sprung toward its selected look.
    double wedgeSelectionProgress(int index) const;

    static constexpr double revealScale = 0.86;
    static constexpr double slotRevealDelay = 0.08;
    static constexpr double slotRevealStep = 0.03;
    static kit::Animation ringSpring() { return kit::Animation::spring(0.22, 0.78); }
    static kit::Animation selectionSpring() { return kit::Animation::spring(0.22, 0.78); }
    static kit::Animation ambienceFade() { return kit::Animation::easeInOut(0.3); }

private:
    struct HubInputs {
        Rect hub;
        kit::Color ambience;
        double angle = 0;
        HubDrawContext context;
    };
    HubInputs hubInputs() const;
    kit::View haloLayer(const HubInputs& h) const;
    kit::View ringLayer(const HubInputs& h) const;
    kit::View couplingLayer(const HubInputs& h) const;
    std::optional<kit::Animation> motion(const kit::Animation& a) const;
    double animated(const QString& key, double target, const std::optional<kit::Animation>& a) const;
    double revealProgress(const QString& key, const std::optional<kit::Animation>& a) const;
    kit::View revealed(kit::View v, double progress, bool scales) const;

    const OverlayState& state_;
    std::optional<int> hoveredIndex_;
    EnvironmentValues env_;
    WheelResources* resources_;
    bool showsBackdrop_;
    OverlayLayout layout_;
    std::vector<OverlayLayout::PositionedCard> positioned_;
};

} // namespace ambrellis
