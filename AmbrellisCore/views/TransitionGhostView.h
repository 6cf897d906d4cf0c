#pragma once

#include "views/SemanticColors.h"
#include "views/kit/Node.h"

#include <QImage>

#include <optional>

namespace ambrellis {

// The switch animation's ghost: a rounded plate with the window's capture (or the
// card's icon), flown from the card to the window.
struct TransitionGhostView {
    std::optional<QImage> image;
    std::optional<QImage> icon;
    // Device pixels per point of the main screen, for the capture.
    double mainScreenScale = 2;

    kit::View body(const SemanticColors& colors) const;
};

} // namespace ambrellis
