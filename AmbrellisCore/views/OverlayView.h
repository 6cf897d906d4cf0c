#pragma once

#include "overlay/OverlayState.h"
#include "views/OverlayEnvironment.h"
#include "views/kit/Animation.h"
#include "views/RadialArrangement.h"
#include "views/kit/Node.h"

#include <QString>

#include <functional>
#include <optional>

namespace ambrellis {

// The overlay panel's one root view: a pure rendering of the overlay model. It
// picks the palette, stacks the backdrop, the cards (or the empty states) and the
// search band, and hands the cards to the arrangement of the layout style.
struct OverlayView {
    const OverlayState& state;
    std::optional<int> hoveredIndex;
    // Where animated values live between frames; none draws every value at its target.
    kit::Animator* animator = nullptr;
    // What the circular and spiral wheels draw with (the hub's frame date, the
    // animator, the well's effect view, application icons); none: a still wheel.
    WheelResources* wheel = nullptr;

    // The whole tree for `env` (its colour scheme chooses the palette).
    kit::View body(const EnvironmentValues& env) const;

    bool showsBackdrop() const;
    kit::View backdrop(const EnvironmentValues& env) const;
    kit::View arrangement(const EnvironmentValues& env) const;
    // For a wheel, the layers of body(env) the hub's motion moves, by their identity
    // in it (RadialArrangement::hubMotionLayers); none in the flat styles.
    std::vector<std::pair<QString, kit::View>> hubMotionLayers(const EnvironmentValues& env) const;
    kit::View searchField(const EnvironmentValues& env) const;
    QString visibleSearchQuery() const;

    // The start of `query` cut away, behind "…", so that it fits a panel `panelWidth`
    // wide; `width` measures one line in the search font.
    static QString visibleSearchQuery(const QString& query, double panelWidth,
                                      const std::function<double(const QString&)>& width);

    // What decides which empty state shows.
    struct EmptyStateFacts {
        bool hasTabScope = false;
        bool isAwaitingTabScope = false;
        std::optional<QString> tabScopeFailure;
        bool hasLoadedTabs = false;
        QString searchQuery;
        bool isResolvingSearch = false;
        static EmptyStateFacts of(const OverlayState& state);
    };
    static kit::View emptyState(const EmptyStateFacts& facts, const EnvironmentValues& env);
    static kit::View tabScopeEmptyView(const EmptyStateFacts& facts, const EnvironmentValues& env);
    static kit::View searchMissView(const EmptyStateFacts& facts, const EnvironmentValues& env);

    static constexpr double searchBandHeight = 52;
    static inline const QString accessibilityLabel = QStringLiteral("Ambrellis window switcher");
};

} // namespace ambrellis
