/*
 * Checks the table that ties the program's key codes to Linux evdev codes and to X keycodes, which
 * are the evdev code plus 8. One test walks every entry in both directions, another holds the
 * table against the names KeyNaming gives, and the rest pin down known keys, codes without a
 * counterpart and the modifier keys. Lookups must be able to come back empty, because key code 0
 * is a real key (A) and cannot stand for "not found".
 */
#include "platform/linux/x11/KeyCodeTable.h"
#include "triggers/KeyNaming.h"

#include <gtest/gtest.h>

#include <set>

using namespace ambrellis;

namespace {

TEST(KeyCodeTableTest, EveryKeyCodeRoundTrips)
{
    // Collects the evdev codes met so far; a second entry with the same code would make the
    // reverse lookup ambiguous.
    std::set<quint16> evdevSeen;
    for (const KeyCodeTable::Entry& e : KeyCodeTable::entries()) {
        EXPECT_EQ(KeyCodeTable::evdevCode(e.keyCode), e.evdevCode) << e.keyCode;
        EXPECT_EQ(KeyCodeTable::keyCodeForEvdev(e.evdevCode), e.keyCode) << e.keyCode;
        // For A, key code 0, the evdev code is 30 and the X keycode 38.
        EXPECT_EQ(KeyCodeTable::xKeycode(e.keyCode), quint32(e.evdevCode) + 8) << e.keyCode;
        EXPECT_EQ(KeyCodeTable::keyCodeForXKeycode(e.evdevCode + 8), e.keyCode) << e.keyCode;
        EXPECT_LE(e.evdevCode + 8, 255) << "X keycodes are 8 bits";
        EXPECT_TRUE(evdevSeen.insert(e.evdevCode).second) << "evdev " << e.evdevCode << " named twice";
    }
}

// Whatever KeyNaming can name from its own tables can be recorded and registered.
TEST(KeyCodeTableTest, CoversEveryKeyThatKeyNamingNames)
{
    for (quint32 code = 0; code < 128; ++code) {
        // A code without a name gets the label "Key" and its number, such as "Key 52", and is
        // passed over; any other label means the table must hold the key.
        if (KeyNaming::keyLabel(code) != QStringLiteral("Key %1").arg(code)) {
            EXPECT_TRUE(KeyCodeTable::evdevCode(quint16(code)))
                << code << " " << KeyNaming::keyLabel(code).toStdString();
        }
    }
}

TEST(KeyCodeTableTest, KnownPlaces)
{
    struct Case {
        quint16 keyCode;
        quint16 evdev;
    };
    const Case cases[] = {
        {0, 30},                                                    // A
        {6, 44},                                                    // Z
        {16, 21},                                                   // Y
        {42, 43},                                                   // backslash
        {50, 41},                                                   // grave, left of 1
        {10, 86},                                                   // ISO key beside left Shift
        {49, 57},                                                   // Space
        {36, 28},                                                   // Return
        {76, 96},                                                   // keypad Enter
        {51, 14},                                                   // Backspace
        {117, 111},                                                 // forward delete
        {53, 1},                                                    // Escape
        {48, 15},                                                   // Tab
        {122, 59},                                                  // F1
        {111, 88},                                                  // F12
        {105, 183},                                                 // F13
        {90, 190},                                                  // F20
        {123, 105}, {124, 106}, {125, 108}, {126, 103}, {114, 110}, // Help sits where Insert does
        {55, 125},                                                  // Command on Super
        {58, 56},                                                   // Option on Alt
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyCodeTable::evdevCode(c.keyCode), c.evdev) << c.keyCode;
    // Two evdev codes lead to key code 114, but the way back gives 110 alone. So 138 can only be
    // an extra for the reverse direction: as an entry of its own it would fail the round trip
    // above.
    EXPECT_EQ(KeyCodeTable::keyCodeForEvdev(138), 114) << "KEY_HELP";
    EXPECT_EQ(KeyCodeTable::evdevCode(114), 110);
}

TEST(KeyCodeTableTest, UnknownCodesHaveNoCounterpart)
{
    // 52 lies among the ordinary codes yet has no key, 127 and 128 sit on either side of the 7-bit
    // limit, and the rest are far outside.
    for (quint16 keyCode : {quint16(52), quint16(127), quint16(128), quint16(200), quint16(0xFFFF)})
        EXPECT_FALSE(KeyCodeTable::evdevCode(keyCode)) << keyCode;
    // 247 would be X keycode 255, the last that fits 8 bits, and 248 would be 256, the first that
    // does not.
    for (quint32 evdev : {0u, 99u /* SysRq */, 119u /* Pause */, 247u, 248u, 100000u})
        EXPECT_FALSE(KeyCodeTable::keyCodeForEvdev(evdev)) << evdev;
    // 0 and 7 lie below the offset of 8, where an unsigned subtraction would wrap round to a huge
    // number; 256 is the first value past 8 bits.
    for (quint32 x : {0u, 7u, 256u, 0xFFFFFFFFu})
        EXPECT_FALSE(KeyCodeTable::keyCodeForXKeycode(x)) << x;
}

TEST(KeyCodeTableTest, ModifierKeys)
{
    // The modifiers form one unbroken run of key codes, 54 to 62.
    for (quint16 code : {54, 55, 56, 57, 58, 59, 60, 61, 62})
        EXPECT_TRUE(KeyCodeTable::isModifierKey(code)) << code;
    // 53, Escape, borders that run, and 200 is no key at all, which must give a plain no.
    for (quint16 code : {0, 49, 53, 122, 200})
        EXPECT_FALSE(KeyCodeTable::isModifierKey(code)) << code;
}

} // namespace
