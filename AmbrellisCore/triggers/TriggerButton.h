#pragma once

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace ambrellis {

// A mouse button as the window server numbers them: 0 primary, 1 secondary,
// 2 middle, 3 and up further buttons. Any number is a value; the settings keep
// only 2 to 31.
struct TriggerButton {
    int number = 2;

    friend bool operator==(const TriggerButton&, const TriggerButton&) = default;

    // The buttons offered first in the settings: 2, 3, 4.
    static const std::vector<TriggerButton>& presets();

    // Named as a person knows them, beside the number the X server (and xev) gives
    // the button: "Thumb Back (button 8)".
    QString displayName() const;
    QString shortName() const;
    // The X server's number of the button: 1 primary, 2 middle, 3 secondary, 8 and up
    // the further ones (4 to 7 are the wheel's); none for a negative number.
    std::optional<int> xButton() const;

    // Keyed form: {"number": n}. Decoding fails unless "number" is an integer.
    QJsonObject toJson() const;
    static std::optional<TriggerButton> fromJson(const QJsonObject& object);
};

inline size_t qHash(const TriggerButton& b, size_t seed = 0) { return ::qHash(b.number, seed); }

} // namespace ambrellis

template <>
struct std::hash<ambrellis::TriggerButton> {
    size_t operator()(const ambrellis::TriggerButton& b) const noexcept { return std::hash<int>()(b.number); }
};
