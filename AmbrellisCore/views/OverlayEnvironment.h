#pragma once

#include "views/OverlayPalette.h"

#include <optional>

namespace ambrellis {

// The environment values the overlay views read. Views are functions of their
// inputs and these; the root view writes the palette for the whole tree.
struct OverlayPaletteKey {
    static OverlayPalette defaultValue() { return OverlayPalette::dark(); }
};
struct OverlayTransparencyOverrideKey {
    static std::optional<bool> defaultValue() { return std::nullopt; }
};
struct HubMotionTimeKey {
    static std::optional<double> defaultValue() { return std::nullopt; }
};

struct EnvironmentValues {
    ColorScheme colorScheme = ColorScheme::dark;
    OverlayPalette overlayPalette = OverlayPaletteKey::defaultValue();
    std::optional<bool> overlayReduceTransparencyOverride = OverlayTransparencyOverrideKey::defaultValue();
    std::optional<double> hubMotionTime = HubMotionTimeKey::defaultValue();
    bool systemReduceTransparency = false;

    // Reduced transparency: the override when it has a value, else the system's.
    bool reduceTransparency() const { return overlayReduceTransparencyOverride.value_or(systemReduceTransparency); }

    // The environment of an overlay root in `scheme`: its palette goes with it.
    static EnvironmentValues forScheme(ColorScheme scheme)
    {
        EnvironmentValues e;
        e.colorScheme = scheme;
        e.overlayPalette = OverlayPalette::forScheme(scheme);
        return e;
    }
};

} // namespace ambrellis
