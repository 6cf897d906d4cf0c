#pragma once

#include <optional>
#include <vector>

namespace ambrellis {

// How a trigger release is read: automatic (a short tap keeps the overlay open, a
// hold switches on release), hold (a release always switches) or toggle (a release
// keeps the overlay open and the next press switches). Raw values are stored.
enum class ActivationMode { automatic = 0, hold = 1, toggle = 2 };

inline int rawValue(ActivationMode m) { return static_cast<int>(m); }

inline std::optional<ActivationMode> activationModeFromRawValue(long long raw)
{
    if (raw >= 0 && raw <= 2)
        return static_cast<ActivationMode>(raw);
    return std::nullopt;
}

inline const std::vector<ActivationMode>& allActivationModes()
{
    static const std::vector<ActivationMode> all = {ActivationMode::automatic, ActivationMode::hold,
                                                    ActivationMode::toggle};
    return all;
}

} // namespace ambrellis
