/*
 * Stacks the window capture, or the icon when there is no usable capture, on a nearly opaque
 * plate; with neither image the plate is drawn bare.
 */
#include "views/TransitionGhostView.h"

namespace ambrellis {

using namespace kit;

View TransitionGhostView::body(const SemanticColors& colors) const
{
    const Shape plate = Shape::roundedRectangle(10, true);
    View content;
    if (image && !image->isNull()) {
        QImage scaled = *image;
        // Set on a copy, so the member image keeps its own ratio. A scale of 0 or less falls back
        // to 2.
        scaled.setDevicePixelRatio(mainScreenScale > 0 ? mainScreenScale : 2);
        content = kit::image(scaled, true, ContentMode::fit);
    } else if (icon && !icon->isNull()) {
        content = kit::image(*icon, true, ContentMode::fit).padding(24);
    }
    return zstack({fill(plate, colors.windowBackground.opacity(0.96)), content})
        .clipShape(plate)
        .overlay(strokeBorder(plate, colors.label.opacity(0.15), 1))
        .accessibilityHidden();
}

} // namespace ambrellis
