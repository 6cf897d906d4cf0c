#pragma once

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <vector>

namespace ambrellis {

class KeyboardLayout;

// A global keyboard shortcut: a virtual key code, a Carbon modifier mask and its name.
// Equality compares all three fields. The name is kept as stored ("⌃⌥Space"), so old
// settings read and write back unchanged; people read desktopName().
struct HotKeyShortcut {
    quint32 keyCode = 0;
    quint32 carbonModifiers = 0;
    QString displayName;

    // The name as Linux desktops write it, e.g. "Ctrl+Alt+Space".
    QString desktopName() const;

    friend bool operator==(const HotKeyShortcut&, const HotKeyShortcut&) = default;

    // "<modifiers>-<key code>" in decimal, e.g. "6144-49"; keys pickers.
    QString id() const;

    // Control-Option-Space, the shortcut when none (or nothing usable) is stored.
    static const HotKeyShortcut& defaultShortcut();
    // The seven shortcuts offered in the settings, with their fixed names.
    static const std::vector<HotKeyShortcut>& presets();

    // The stored integer: key code in bits 0-15, modifiers in bits 16-31. Parts that
    // do not fit their 16 bits are cut off rather than bleeding into each other.
    qint64 storageValue() const;
    // Reads a stored integer (low 32 bits only). Presets come back with their fixed
    // names; other pairs only when they make a usable global shortcut.
    static std::optional<HotKeyShortcut> from(qint64 storageValue, const KeyboardLayout* layout = nullptr);

    // Keyed form {"keyCode", "carbonModifiers", "displayName"}, as embedded in JSON.
    // Decoding needs all three keys with their types; other keys are ignored.
    QJsonObject toJson() const;
    static std::optional<HotKeyShortcut> fromJson(const QJsonObject& object);
};

inline size_t qHash(const HotKeyShortcut& s, size_t seed = 0)
{
    return qHashMulti(seed, s.keyCode, s.carbonModifiers, s.displayName);
}

} // namespace ambrellis

template <>
struct std::hash<ambrellis::HotKeyShortcut> {
    size_t operator()(const ambrellis::HotKeyShortcut& s) const noexcept { return ambrellis::qHash(s); }
};
