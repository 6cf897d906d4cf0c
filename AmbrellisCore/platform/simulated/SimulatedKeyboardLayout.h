#pragma once

#include "platform/KeyboardLayout.h"

#include <atomic>
#include <map>

namespace ambrellis {

// A keyboard layout given as a table of key codes to characters; keys not in the
// table have no translation. Counts its look-ups so tests can see whether (and
// from which thread) the layout was consulted.
class SimulatedKeyboardLayout final : public KeyboardLayout {
public:
    SimulatedKeyboardLayout() = default;
    explicit SimulatedKeyboardLayout(std::map<quint16, QString> characters) : characters_(std::move(characters)) {}

    // A French AZERTY board: the US A, Q, W, Z and M keys produce other letters.
    static SimulatedKeyboardLayout azerty();

    void setCharacter(quint16 keyCode, const QString& text) { characters_[keyCode] = text; }

    std::optional<QString> character(quint16 keyCode) const override;
    int lookups() const { return lookups_.load(); }

private:
    std::map<quint16, QString> characters_;
    mutable std::atomic<int> lookups_{0};
};

} // namespace ambrellis
