#pragma once

#include <QString>

#include <optional>

namespace ambrellis {

// The keyboard layout the user has selected. Key codes are the stored virtual key
// codes (49 Space, 0 the key left of S on a US board, ...); the Linux input layer
// translates them to its own codes at its edge. Called on the main thread only.
class KeyboardLayout {
public:
    virtual ~KeyboardLayout() = default;

    // The text the key produces without modifiers, or nothing when the layout has
    // no translation for it.
    virtual std::optional<QString> character(quint16 keyCode) const = 0;
};

} // namespace ambrellis
