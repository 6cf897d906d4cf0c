/*
 * Defines the overlay's layout style and view mode along with the integers they are stored as. A
 * stored number passes through the FromRawValue functions, which leave the choice of default to
 * the caller, and resolvedViewMode then settles the pair, because a radial style overrides the
 * requested mode.
 */
#pragma once

#include <optional>
#include <vector>

namespace ambrellis {

enum class OverlayViewMode { window = 0, icon = 1 };

// SettingsStore persists these numbers, so renumbering changes what a saved choice means. A new
// style also needs the range check and the list below extended.
enum class OverlayLayoutStyle { strip = 0, grid = 1, list = 2, circular = 3, spiral = 4 };

inline int rawValue(OverlayViewMode m) { return static_cast<int>(m); }
inline int rawValue(OverlayLayoutStyle s) { return static_cast<int>(s); }

inline std::optional<OverlayViewMode> overlayViewModeFromRawValue(long long raw)
{
    if (raw == 0 || raw == 1)
        return static_cast<OverlayViewMode>(raw);
    return std::nullopt;
}

inline std::optional<OverlayLayoutStyle> overlayLayoutStyleFromRawValue(long long raw)
{
    // Checked at full width before the cast: 5 or -1 gives nullopt, never an unnamed enum value.
    if (raw >= 0 && raw <= 4)
        return static_cast<OverlayLayoutStyle>(raw);
    return std::nullopt;
}

inline const std::vector<OverlayLayoutStyle>& allOverlayLayoutStyles()
{
    static const std::vector<OverlayLayoutStyle> all = {OverlayLayoutStyle::strip, OverlayLayoutStyle::grid,
                                                        OverlayLayoutStyle::list, OverlayLayoutStyle::circular,
                                                        OverlayLayoutStyle::spiral};
    return all;
}

inline bool isRadial(OverlayLayoutStyle s)
{
    return s == OverlayLayoutStyle::circular || s == OverlayLayoutStyle::spiral;
}

// The radial styles draw icons only; the flat ones support both modes.
inline OverlayViewMode resolvedViewMode(OverlayLayoutStyle s, OverlayViewMode requested)
{
    return isRadial(s) ? OverlayViewMode::icon : requested;
}

} // namespace ambrellis
