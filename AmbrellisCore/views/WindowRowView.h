#pragma once

#include "overlay/IconTint.h"
#include "views/OverlayEnvironment.h"
#include "views/kit/Node.h"
#include "windows/DisplayLayout.h"
#include "windows/WindowEntry.h"

#include <QImage>
#include <QString>

#include <optional>

namespace ambrellis {

// One 46-point row of the list style: icon, two lines of text and small marks on
// the right. The list arrangement frames and places it.
struct WindowRowView {
    static constexpr double height = 46;

    WindowEntry entry;
    QImage displayIcon; // null: none
    bool isSelected = false;
    bool isHovered = false; // and not selected
    std::optional<int> badgeCount;
    std::optional<DisplayInfo> display;
    bool isIncognito = false;
    bool isPlayingAudio = false;
    bool isUsingMicrophone = false;
    std::optional<IconTint> tint;

    kit::View body(const EnvironmentValues& env = {}) const;

    // The row's fill; fully transparent when nothing calls for one.
    kit::Color background(const OverlayPalette& palette) const;
    QString accessibilityLabel() const;
};

// The list style's large preview of the selected card: the capture (or a large icon)
// in a rounded frame with the live mark and the audio badge, and a caption below.
struct WindowPreviewView {
    std::optional<WindowEntry> entry; // none without a selection
    QImage displayIcon;               // null: none
    QImage thumbnail;                 // null or empty: none
    bool overlaysCaption = false;     // the caption sits below the image (the only layout drawn)
    bool showsLiveBadge = false;
    bool showsIconInsteadOfThumbnail = false;
    std::optional<DisplayInfo> display;
    bool isIncognito = false;
    bool isPlayingAudio = false;
    bool isUsingMicrophone = false;

    kit::View body(const EnvironmentValues& env = {}) const;

    kit::View image(const EnvironmentValues& env) const;
    // The live mark, or nothing when it does not apply.
    kit::View liveBadge(const EnvironmentValues& env) const;
    kit::View caption(const EnvironmentValues& env) const;
    QString titleLine() const;
    QString metaLine() const;
    QString accessibilityLabel() const;

    bool hasThumbnail() const;
    // The side of the square the icon is fitted into, 132 or 72 points.
    double iconSide() const { return showsIconInsteadOfThumbnail ? 132 : 72; }
};

} // namespace ambrellis
