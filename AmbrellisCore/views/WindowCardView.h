#pragma once

#include "overlay/IconTint.h"
#include "overlay/OverlayCardMetrics.h"
#include "views/Badges.h"
#include "views/OverlayEnvironment.h"
#include "views/kit/Node.h"
#include "windows/DisplayLayout.h"
#include "windows/WindowEntry.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

namespace ambrellis {

// The accessibility label shared by a card and a list row: the parts that apply,
// in a fixed order, joined with ", ".
struct CardAccessibility {
    static QStringList labelParts(const WindowEntry& entry, std::optional<int> badgeCount,
                                  const std::optional<DisplayInfo>& display, bool isIncognito, bool isPlayingAudio,
                                  bool isUsingMicrophone);
    static QString label(const WindowEntry& entry, std::optional<int> badgeCount,
                         const std::optional<DisplayInfo>& display, bool isIncognito, bool isPlayingAudio,
                         bool isUsingMicrophone);
    // The subject of a card's audio words and badge.
    static AudioActivityBadge::Subject audioSubject(const WindowEntry& entry);
    // "%lld" of a window count.
    static QString countText(int count);
};

// One card of the strip and grid: a capture (window view) or the application's icon
// (icon view) with title, source line and small badges, sized by its metrics. It
// only draws; the arrangement places and scales it and the controller hit-tests it.
struct WindowCardView {
    WindowEntry entry;
    QImage displayIcon; // null: none
    QImage thumbnail;   // null or empty: none
    bool isSelected = false;
    bool isHovered = false; // and not selected
    std::optional<int> badgeCount;
    bool reduceMotion = false;
    OverlayCardMetrics metrics;
    std::optional<DisplayInfo> display;
    bool isIncognito = false;
    bool isPlayingAudio = false;
    bool isUsingMicrophone = false;
    std::optional<IconTint> tint;

    kit::View body(const EnvironmentValues& env = {}) const;
    // Names everything the body draws (not its accessibility label), so a rendered
    // card can be kept while the key stays the same.
    QString contentKey(const EnvironmentValues& env) const;

    // The parts of the body, each on its own for inspection.
    kit::Color fillColor(const OverlayPalette& palette) const;
    kit::Color borderColor(const OverlayPalette& palette) const;
    double borderWidth() const;
    QString accessibilityLabel() const;
    kit::View thumbnailArea(const EnvironmentValues& env) const;
    kit::View iconArtworkArea(const EnvironmentValues& env) const;
    kit::View placeholderIcon(const EnvironmentValues& env) const;
    kit::View infoArea(const EnvironmentValues& env) const;
    kit::View audioBadge(const EnvironmentValues& env) const;
    kit::View minimizedBadge() const;
    // The window-count chip, or nothing without a count.
    kit::View countChip(const EnvironmentValues& env) const;
    QString countTooltip() const;

    // The side of the placeholder icon: 0.56 of the artwork height, at most 64.
    double placeholderSide() const;
    bool hasThumbnail() const;
    QString primaryLine() const;
    std::optional<QString> secondaryLine() const;
};

} // namespace ambrellis
