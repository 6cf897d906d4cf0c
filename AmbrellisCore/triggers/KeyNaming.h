#pragma once

#include <QString>
#include <QtGlobal>

namespace ambrellis {

class KeyboardLayout;

// Names key combinations. Two forms: the stored one, in which a shortcut's name is
// kept in the settings ("⌃⌥Space", glyphs), and the one a person reads, as Linux
// desktops write them ("Ctrl+Alt+Space": Super for command, Alt for option). Labels
// follow the given keyboard layout when called on the main thread; a null layout, or
// a call from another thread, names keys by the US layout.
namespace KeyNaming {

// The stored form: the glyphs of the modifiers present (control, option, shift,
// command), then the key's label. Caps lock and unknown bits have no glyph.
QString description(quint32 keyCode, quint32 carbonModifiers, const KeyboardLayout* layout = nullptr);

// The form a person reads: "Ctrl+", "Alt+", "Shift+", "Super+" for the modifiers
// present, in that order, then the key's label as the desktop names it ("Backspace",
// "Delete", "Left", "Page Up", "Insert", letters in upper case).
QString desktopDescription(quint32 keyCode, quint32 carbonModifiers, const KeyboardLayout* layout = nullptr);
QString desktopKeyLabel(quint32 keyCode, const KeyboardLayout* layout = nullptr);

// A stored name read in the desktop's form. The key's label comes from the name
// (so a letter keeps the keyboard layout it was recorded with); the modifiers keep
// the name's order when its glyphs are exactly the mask's, else they follow the mask
// in the order above. A name without a label gets the key code's.
QString desktopName(const QString& storedName, quint32 keyCode, quint32 carbonModifiers);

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
