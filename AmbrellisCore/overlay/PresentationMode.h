#pragma once

#include <QString>

namespace ambrellis {

// Whether the shown overlay closes when the trigger is released (hold) or stays open
// until a second press or a click (toggle).
enum class PresentationMode { hold, toggle };

// "hold" or "toggle", as log lines name the mode.
inline QString presentationModeName(PresentationMode mode)
{
    return mode == PresentationMode::hold ? QStringLiteral("hold") : QStringLiteral("toggle");
}

} // namespace ambrellis
