/*
 * Translates key codes through a fixed table and counts each query.
 */
#include "platform/simulated/SimulatedKeyboardLayout.h"

namespace ambrellis {

SimulatedKeyboardLayout SimulatedKeyboardLayout::azerty()
{
    // Only these six keys translate; key code 1, for example, gives no character.
    return SimulatedKeyboardLayout({{0, QStringLiteral("q")},
                                    {12, QStringLiteral("a")},
                                    {13, QStringLiteral("z")},
                                    {6, QStringLiteral("w")},
                                    {41, QStringLiteral("m")},
                                    {46, QStringLiteral(",")}});
}

std::optional<QString> SimulatedKeyboardLayout::character(quint16 keyCode) const
{
    // Counted before the search, so look-ups that find nothing count too.
    ++lookups_;
    auto it = characters_.find(keyCode);
    if (it == characters_.end())
        return std::nullopt;
    return it->second;
}

} // namespace ambrellis
