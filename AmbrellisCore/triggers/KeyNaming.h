#pragma once

#include <QString>
#include <QtGlobal>

namespace ambrellis {

class KeyboardLayout;

// Names key combinations the way the settings and the shortcut recorder show them,
// e.g. "⌃⌥Space". Labels follow the given keyboard layout when called on the main
// thread; a null layout, or a call from another thread, names keys by the US layout.
namespace KeyNaming {

// The glyphs of the modifiers present (control, option, shift, command), then the
// key's label. Caps lock and unknown bits have no glyph.
QString description(quint32 keyCode, quint32 carbonModifiers, const KeyboardLayout* layout = nullptr);

// Special keys first, then the layout's character, then the US character, then
// "Key <code>".
QString keyLabel(quint32 keyCode, const KeyboardLayout* layout = nullptr);

// F1 to F20.
bool isFunctionKey(quint32 keyCode);

// The Carbon modifier mask of an event's modifier flags (control, option, shift,
// command; nothing else).
quint32 carbonModifiers(quint64 eventFlags);

} // namespace KeyNaming

// Carbon modifier bits, the form in which shortcuts are stored.
namespace CarbonModifier {
inline constexpr quint32 command = 0x100;
inline constexpr quint32 shift = 0x200;
inline constexpr quint32 capsLock = 0x400;
inline constexpr quint32 option = 0x800;
inline constexpr quint32 control = 0x1000;
inline constexpr quint32 all = command | shift | capsLock | option | control;
} // namespace CarbonModifier

} // namespace ambrellis
