#pragma once

#include "views/kit/Color.h"

#include <QPalette>

namespace ambrellis {

// The desktop's own colours for chrome drawn outside the overlay's palette (the
// switch ghost, the card menu's header): label levels as the window text at falling
// strengths, the selection colour as the accent.
struct SemanticColors {
    kit::Color windowBackground;
    kit::Color label;
    kit::Color secondaryLabel;
    kit::Color tertiaryLabel;
    kit::Color quaternaryLabel;
    kit::Color separator;
    kit::Color accent;
    kit::Color red;

    static SemanticColors from(const QPalette& palette);
    // The application's palette (a default one without a GUI application).
    static SemanticColors current();
};

} // namespace ambrellis
