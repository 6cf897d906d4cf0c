#pragma once

#include "common/Geometry.h"
#include "windows/OverlayLayoutStyle.h"

namespace ambrellis {

// The fixed measures a card is drawn with, by layout style and view mode.
struct OverlayCardMetrics {
    enum class ContentLayout { artworkThenMetadata, metadataThenArtwork };

    Size size;
    double artworkHeight = 0;
    double cornerRadius = 0;
    double iconSize = 0;
    double titleFontSize = 0;
    double subtitleFontSize = 0;
    bool showsSubtitle = false;
    bool usesApplicationNameAsPrimary = false;
    ContentLayout contentLayout = ContentLayout::artworkThenMetadata;
    double artworkIconSize = 0;

    friend bool operator==(const OverlayCardMetrics&, const OverlayCardMetrics&) = default;

    // The radial presets: equal values, the wedge content size at scale 1.
    static const OverlayCardMetrics& spiral();
    static const OverlayCardMetrics& iconSpiral();

    // As a wheel drawn at `scale` (below 1) draws them: every length scaled, fonts no
    // smaller than 9 points. A scale of 1 or more leaves them as they are.
    OverlayCardMetrics scaledForWheel(double scale) const;

    // The metrics of a style in a view mode (the list draws with the strip's).
    static OverlayCardMetrics metrics(OverlayLayoutStyle style, OverlayViewMode viewMode);
};

} // namespace ambrellis
