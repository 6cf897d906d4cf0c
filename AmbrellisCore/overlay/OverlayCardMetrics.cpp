/*
 * Supplies the card measures for a layout style and view mode, and shrinks them for a wheel drawn
 * below full size. Flat styles get their values from a table written in place, while both radial
 * styles share one set of numbers. Scaling works on a copy, so the shared presets stay unchanged.
 */
#include "overlay/OverlayCardMetrics.h"

#include <algorithm>

namespace ambrellis {

namespace {

using CL = OverlayCardMetrics::ContentLayout;

OverlayCardMetrics radialPreset()
{
    // Values follow the declaration order of the struct's fields, so reordering those fields
    // changes their meaning here.
    return {{79.39339518427798, 76}, 52, 13, 0, 11, 10, false, true, CL::artworkThenMetadata, 52};
}

} // namespace

const OverlayCardMetrics& OverlayCardMetrics::spiral()
{
    static const OverlayCardMetrics preset = radialPreset();
    return preset;
}

const OverlayCardMetrics& OverlayCardMetrics::iconSpiral()
{
    static const OverlayCardMetrics preset = radialPreset();
    return preset;
}

OverlayCardMetrics OverlayCardMetrics::metrics(OverlayLayoutStyle style, OverlayViewMode viewMode)
{
    const bool icon = viewMode == OverlayViewMode::icon;
    switch (style) {
    case OverlayLayoutStyle::strip:
    case OverlayLayoutStyle::list:
        // Icon mode sets iconSize to 0 and gives artworkIconSize a value; the other mode does the
        // reverse.
        return icon ? OverlayCardMetrics{{208, 152}, 96, 10, 0, 13, 11, true, false, CL::metadataThenArtwork, 80}
                    : OverlayCardMetrics{{208, 152}, 104, 10, 28, 12, 12, true, false, CL::artworkThenMetadata, 0};
    case OverlayLayoutStyle::grid:
        return icon ? OverlayCardMetrics{{232, 158}, 100, 10, 0, 13, 11, true, false, CL::metadataThenArtwork, 84}
                    : OverlayCardMetrics{{232, 158}, 124, 10, 26, 12, 11, false, false, CL::artworkThenMetadata, 0};
    case OverlayLayoutStyle::circular:
    case OverlayLayoutStyle::spiral: return icon ? iconSpiral() : spiral();
    }
    return spiral();
}

OverlayCardMetrics OverlayCardMetrics::scaledForWheel(double s) const
{
    OverlayCardMetrics m = *this;
    // Written as a negation so that a NaN scale also returns the measures unscaled.
    if (!(s < 1))
        return m;
    m.size = {m.size.width * s, m.size.height * s};
    m.artworkHeight *= s;
    m.cornerRadius *= s;
    m.iconSize *= s;
    m.artworkIconSize *= s;
    // At 0.5 the radial title would be 5.5 points and is held at 9, while the artwork height
    // halves from 52 to 26.
    m.titleFontSize = std::max(m.titleFontSize * s, 9.0);
    m.subtitleFontSize = std::max(m.subtitleFontSize * s, 9.0);
    return m;
}

} // namespace ambrellis
