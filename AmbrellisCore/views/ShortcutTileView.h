#pragma once

#include "common/Geometry.h"
#include "overlay/PinnedShortcut.h"
#include "overlay/RadialLayout.h"
#include "views/OverlayEnvironment.h"
#include "views/WedgeShape.h"
#include "views/kit/Animation.h"
#include "views/kit/Node.h"

#include <QImage>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace ambrellis {

// The icon of an installed application by its bundle location (its desktop entry's
// file URL): none when no installed entry is there any more; a null image when the
// entry has no icon we can draw. Injected so the views never reach the catalog.
using ApplicationIconLookup = std::function<std::optional<QImage>(const QUrl& bundleURL)>;

// The name a pinned shortcut goes by on its tile and in the hub: a link's host, else
// its whole address as written (percent-encoded); an application's entry file name
// without its extension; a key combination's display name.
QString pinnedShortcutName(const PinnedShortcut& shortcut);

// A key combination as its tile draws it in a small square: the modifiers as short
// words and symbols ("Ctrl Alt ⇧", "Super"), the key by its short name ("Esc", "PgDn",
// "←", "F5", "K"), each readable at a few points.
struct CompactKeyName {
    QString modifiers; // empty without modifiers
    QString key;
    QString initials; // the modifiers where their words do not fit: "CA⇧", "S⇧"

    friend bool operator==(const CompactKeyName&, const CompactKeyName&) = default;
};
CompactKeyName compactKeyName(const HotKeyShortcut& shortcut);

// The motion of the pinned slots' own hover and drag looks. It runs whatever the
// reduce-motion setting: the pointer's feedback would otherwise lag behind it.
struct ShortcutMotion {
    static kit::Animation spring() { return kit::Animation::spring(0.22, 0.8); }
};

// One pinned shortcut of the spiral wheel: a small wedge with an icon, a caption
// for links and applications, and a pin badge in its outer trailing corner. It only
// draws; the controller hit-tests the same seat.
struct ShortcutTileView {
    PinnedShortcut shortcut;
    QImage favicon; // links: the site icon cached for the URL; null: none
    RadialLayout::Seat seat;
    Point centre;   // of the wheel, in panel coordinates
    Size panelSize; // the tile spans the whole radial content area
    double scale = 1;
    bool isHovered = false;
    bool isDragging = false;
    bool isDropTarget = false;
    ApplicationIconLookup applicationIcon; // none: every application shows the placeholder
    kit::Animator* animator = nullptr;     // runs the hover and drag springs; none: values jump

    kit::View body(const EnvironmentValues& env = {}) const;

    WedgeShape outline() const;
    double cornerRadius() const;
    bool isRaised() const { return isHovered || isDropTarget; }
    bool showsCaption() const;
    double iconSide() const;
    double keysWidth() const; // the room a key combination's name has across
    Point badgeCentre() const;
    double badgeRadius() const; // r: the badge's inset from the outer arc and end edge
    double badgeSide() const;   // D
    QString captionText() const;
    // The application's icon; null for the placeholder (not installed, or no icon).
    QImage applicationImage() const;

    kit::View content(const EnvironmentValues& env, double raise) const;
    kit::View icon(const EnvironmentValues& env) const;
    kit::View pinBadge(const EnvironmentValues& env) const;

    static constexpr double badgeGlyphRotation = -35.0 * 3.14159265358979323846 / 180.0;
    static constexpr double draggingOpacity = 0.55;

private:
    double animated(const QString& key, double target) const;
};

// The dashed "+" circle that offers a new pin while fewer than ten are pinned.
struct ShortcutPlusView {
    Rect frame; // panel coordinates
    bool isHovered = false;
    kit::Animator* animator = nullptr; // runs the hover spring; none: values jump

    kit::View body(const EnvironmentValues& env = {}) const;

    static inline const std::vector<double> dash{2.5, 3};
    static constexpr double hoveredScale = 1.08;
};

} // namespace ambrellis
