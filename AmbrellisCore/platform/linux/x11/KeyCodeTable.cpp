#include "platform/linux/x11/KeyCodeTable.h"

#include <algorithm>
#include <array>

namespace ambrellis::KeyCodeTable {

namespace {

constexpr bool M = true;

// Ascending by key code. Positions follow the US (ANSI) board; the ISO key beside
// the left Shift and the Japanese keys have their own codes.
constexpr Entry kEntries[] = {
    {0, 30, false},    // A
    {1, 31, false},    // S
    {2, 32, false},    // D
    {3, 33, false},    // F
    {4, 35, false},    // H
    {5, 34, false},    // G
    {6, 44, false},    // Z
    {7, 45, false},    // X
    {8, 46, false},    // C
    {9, 47, false},    // V
    {10, 86, false},   // ISO key beside the left Shift
    {11, 48, false},   // B
    {12, 16, false},   // Q
    {13, 17, false},   // W
    {14, 18, false},   // E
    {15, 19, false},   // R
    {16, 21, false},   // Y
    {17, 20, false},   // T
    {18, 2, false},    // 1
    {19, 3, false},    // 2
    {20, 4, false},    // 3
    {21, 5, false},    // 4
    {22, 7, false},    // 6
    {23, 6, false},    // 5
    {24, 13, false},   // =
    {25, 10, false},   // 9
    {26, 8, false},    // 7
    {27, 12, false},   // -
    {28, 9, false},    // 8
    {29, 11, false},   // 0
    {30, 27, false},   // ]
    {31, 24, false},   // O
    {32, 22, false},   // U
    {33, 26, false},   // [
    {34, 23, false},   // I
    {35, 25, false},   // P
    {36, 28, false},   // Return
    {37, 38, false},   // L
    {38, 36, false},   // J
    {39, 40, false},   // '
    {40, 37, false},   // K
    {41, 39, false},   // ;
    {42, 43, false},   // backslash
    {43, 51, false},   // ,
    {44, 53, false},   // /
    {45, 49, false},   // N
    {46, 50, false},   // M
    {47, 52, false},   // .
    {48, 15, false},   // Tab
    {49, 57, false},   // Space
    {50, 41, false},   // `
    {51, 14, false},   // Delete (Backspace)
    {53, 1, false},    // Escape
    {54, 126, M},      // right Command (Super)
    {55, 125, M},      // Command (Super)
    {56, 42, M},       // Shift
    {57, 58, M},       // Caps Lock
    {58, 56, M},       // Option (Alt)
    {59, 29, M},       // Control
    {60, 54, M},       // right Shift
    {61, 100, M},      // right Option (AltGr)
    {62, 97, M},       // right Control
    {64, 187, false},  // F17
    {65, 83, false},   // keypad .
    {67, 55, false},   // keypad *
    {69, 78, false},   // keypad +
    {72, 115, false},  // volume up
    {73, 114, false},  // volume down
    {74, 113, false},  // mute
    {75, 98, false},   // keypad /
    {76, 96, false},   // keypad Enter
    {78, 74, false},   // keypad -
    {79, 188, false},  // F18
    {80, 189, false},  // F19
    {81, 117, false},  // keypad =
    {82, 82, false},   // keypad 0
    {83, 79, false},   // keypad 1
    {84, 80, false},   // keypad 2
    {85, 81, false},   // keypad 3
    {86, 75, false},   // keypad 4
    {87, 76, false},   // keypad 5
    {88, 77, false},   // keypad 6
    {89, 71, false},   // keypad 7
    {90, 190, false},  // F20
    {91, 72, false},   // keypad 8
    {92, 73, false},   // keypad 9
    {93, 124, false},  // Yen
    {94, 89, false},   // Ro (underscore)
    {95, 95, false},   // keypad , (Japanese)
    {96, 63, false},   // F5
    {97, 64, false},   // F6
    {98, 65, false},   // F7
    {99, 61, false},   // F3
    {100, 66, false},  // F8
    {101, 67, false},  // F9
    {102, 123, false}, // Eisu (Hanja)
    {103, 87, false},  // F11
    {104, 122, false}, // Kana (Hangeul)
    {105, 183, false}, // F13
    {106, 186, false}, // F16
    {107, 184, false}, // F14
    {109, 68, false},  // F10
    {110, 127, false}, // context menu (Compose)
    {111, 88, false},  // F12
    {113, 185, false}, // F15
    {114, 110, false}, // Help, where a PC keyboard has Insert
    {115, 102, false}, // Home
    {116, 104, false}, // Page Up
    {117, 111, false}, // forward delete
    {118, 62, false},  // F4
    {119, 107, false}, // End
    {120, 60, false},  // F2
    {121, 109, false}, // Page Down
    {122, 59, false},  // F1
    {123, 105, false}, // ←
    {124, 106, false}, // →
    {125, 108, false}, // ↓
    {126, 103, false}, // ↑
};

// Evdev codes that name a key already in the table by another road.
constexpr std::pair<quint16, quint16> kEvdevAliases[] = {
    {138, 114}, // KEY_HELP
};

constexpr std::size_t kMaxEvdev = 256 - kXKeycodeOffset;
constexpr quint16 kNone = 0xFFFF;

constexpr std::array<quint16, kMaxEvdev> buildFromEvdev()
{
    std::array<quint16, kMaxEvdev> t{};
    t.fill(kNone);
    for (const Entry& e : kEntries)
        t[e.evdevCode] = e.keyCode;
    for (const auto& [evdev, key] : kEvdevAliases)
        t[evdev] = key;
    return t;
}

constexpr auto kFromEvdev = buildFromEvdev();

constexpr bool isStrictlyAscending()
{
    for (std::size_t i = 1; i < std::size(kEntries); ++i) {
        if (kEntries[i - 1].keyCode >= kEntries[i].keyCode)
            return false;
    }
    return true;
}

constexpr bool evdevCodesAreDistinct()
{
    for (std::size_t i = 0; i < std::size(kEntries); ++i) {
        if (kEntries[i].evdevCode == 0 || kEntries[i].evdevCode >= kMaxEvdev)
            return false;
        for (std::size_t j = i + 1; j < std::size(kEntries); ++j) {
            if (kEntries[i].evdevCode == kEntries[j].evdevCode)
                return false;
        }
        for (const auto& alias : kEvdevAliases) {
            if (alias.first == kEntries[i].evdevCode)
                return false;
        }
    }
    return true;
}

static_assert(isStrictlyAscending(), "entries are looked up by binary search");
static_assert(evdevCodesAreDistinct(), "every evdev code names one key and fits an X keycode");

const Entry* find(quint16 keyCode)
{
    const auto* end = std::end(kEntries);
    const auto* it = std::lower_bound(std::begin(kEntries), end, keyCode,
                                      [](const Entry& e, quint16 code) { return e.keyCode < code; });
    return it != end && it->keyCode == keyCode ? it : nullptr;
}

} // namespace

std::span<const Entry> entries() { return kEntries; }

std::optional<quint16> evdevCode(quint16 keyCode)
{
    if (const Entry* e = find(keyCode))
        return e->evdevCode;
    return std::nullopt;
}

std::optional<quint16> keyCodeForEvdev(quint32 evdev)
{
    if (evdev >= kMaxEvdev || kFromEvdev[evdev] == kNone)
        return std::nullopt;
    return kFromEvdev[evdev];
}

std::optional<quint32> xKeycode(quint16 keyCode)
{
    if (const auto evdev = evdevCode(keyCode))
        return quint32(*evdev) + kXKeycodeOffset;
    return std::nullopt;
}

std::optional<quint16> keyCodeForXKeycode(quint32 x)
{
    if (x < kXKeycodeOffset)
        return std::nullopt;
    return keyCodeForEvdev(x - kXKeycodeOffset);
}

bool isModifierKey(quint16 keyCode)
{
    const Entry* e = find(keyCode);
    return e && e->isModifier;
}

} // namespace ambrellis::KeyCodeTable
