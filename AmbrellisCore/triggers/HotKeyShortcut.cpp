/*
 * Converts shortcuts between the struct, a packed integer and a JSON object. Reading an integer
 * looks for a matching preset first, then checks the pair and has KeyNaming build a name. JSON
 * carries its own name, so none is generated there.
 */
#include "triggers/HotKeyShortcut.h"

#include "triggers/KeyNaming.h"

#include <QJsonValue>

#include <cmath>

namespace ambrellis {

namespace {

// A JSON number that is a whole value representable as unsigned 32 bits.
std::optional<quint32> unsigned32(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // Tested before the cast, since converting a double outside the target range is undefined. 49
    // passes; 49.5, -1 and 4294967296 do not.
    if (!std::isfinite(d) || d != std::trunc(d) || d < 0 || d > 4294967295.0)
        return std::nullopt;
    return quint32(d);
}

} // namespace

QString HotKeyShortcut::desktopName() const { return KeyNaming::desktopName(displayName, keyCode, carbonModifiers); }

QString HotKeyShortcut::id() const { return QStringLiteral("%1-%2").arg(carbonModifiers).arg(keyCode); }

const std::vector<HotKeyShortcut>& HotKeyShortcut::presets()
{
    // The first entry is also the default shortcut, so the order matters.
    static const std::vector<HotKeyShortcut> all = {
        {49, 0x1800, QStringLiteral("⌃⌥Space")},
        {49, 0x1900, QStringLiteral("⌃⌥⌘Space")},
        {49, 0x0800, QStringLiteral("⌥Space")},
        {48, 0x1800, QStringLiteral("⌃⌥Tab")},
        {50, 0x1800, QStringLiteral("⌃⌥`")},
        // Fixed name: command before shift, unlike generated names.
        {42, 0x0300, QStringLiteral("⌘⇧\\")},
        {105, 0, QStringLiteral("F13")},
    };
    return all;
}

const HotKeyShortcut& HotKeyShortcut::defaultShortcut() { return presets().front(); }

qint64 HotKeyShortcut::storageValue() const
{
    // Key code 49 with modifiers 0x1800 gives 0x18000031, which is 402653233.
    return qint64(keyCode & 0xFFFF) + (qint64(carbonModifiers & 0xFFFF) << 16);
}

std::optional<HotKeyShortcut> HotKeyShortcut::from(qint64 storageValue, const KeyboardLayout* layout)
{
    // Negative input wraps in a defined way: -1 splits into 0xFFFF and 0xFFFF and is refused
    // below.
    const quint32 low = quint32(quint64(storageValue) & 0xFFFFFFFFULL);
    const quint32 keyCode = low & 0xFFFF;
    const quint32 modifiers = low >> 16;

    // Presets are tried first because a generated name can differ: for 42 with 0x0300,
    // description() would write shift before command.
    for (const HotKeyShortcut& preset : presets()) {
        if (preset.keyCode == keyCode && preset.carbonModifiers == modifiers)
            return preset;
    }

    constexpr quint32 commandOptionControl = CarbonModifier::command | CarbonModifier::option | CarbonModifier::control;
    // Shift alone does not qualify an ordinary key. Function keys may stand alone, so 122 with no
    // modifiers is accepted while 0 with none is refused.
    const bool accepted = keyCode < 128 && (modifiers & ~CarbonModifier::all) == 0
                          && ((modifiers & commandOptionControl) != 0 || KeyNaming::isFunctionKey(keyCode));
    if (!accepted)
        return std::nullopt;
    return HotKeyShortcut{keyCode, modifiers, KeyNaming::description(keyCode, modifiers, layout)};
}

QJsonObject HotKeyShortcut::toJson() const
{
    return QJsonObject{
        {QStringLiteral("keyCode"), qint64(keyCode)},
        {QStringLiteral("carbonModifiers"), qint64(carbonModifiers)},
        {QStringLiteral("displayName"), displayName},
    };
}

std::optional<HotKeyShortcut> HotKeyShortcut::fromJson(const QJsonObject& object)
{
    const auto keyCode = unsigned32(object.value(QLatin1String("keyCode")));
    const auto modifiers = unsigned32(object.value(QLatin1String("carbonModifiers")));
    const QJsonValue name = object.value(QLatin1String("displayName"));
    if (!keyCode || !modifiers || !name.isString())
        return std::nullopt;
    return HotKeyShortcut{*keyCode, *modifiers, name.toString()};
}

} // namespace ambrellis
