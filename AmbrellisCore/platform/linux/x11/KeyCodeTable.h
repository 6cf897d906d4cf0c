#pragma once

#include <QtGlobal>

#include <optional>
#include <span>

namespace ambrellis {

// Key codes as the rest of the system stores and names them (49 Space, 0 the key
// left of S on a US board, 122 F1, ...) against the Linux kernel's evdev codes of the
// key in the same place on a PC keyboard. An X keycode (and an XKB keycode under
// Wayland) is the evdev code plus 8. Pure data: the input layer translates through
// it at its edge and nowhere else.
namespace KeyCodeTable {

struct Entry {
    quint16 keyCode;
    quint16 evdevCode;
    bool isModifier;
};

inline constexpr quint32 kXKeycodeOffset = 8;

// One entry per key code, ascending by key code.
std::span<const Entry> entries();

std::optional<quint16> evdevCode(quint16 keyCode);
// A few evdev codes share a key code (a PC keyboard's Insert sits where the Help
// key sits, so both give Help); the key code maps back to its entry's code only.
std::optional<quint16> keyCodeForEvdev(quint32 evdevCode);

std::optional<quint32> xKeycode(quint16 keyCode);
std::optional<quint16> keyCodeForXKeycode(quint32 xKeycode);

// Shift, Control, Option (Alt), Command (Super) and Caps Lock, either side.
bool isModifierKey(quint16 keyCode);

} // namespace KeyCodeTable
} // namespace ambrellis
