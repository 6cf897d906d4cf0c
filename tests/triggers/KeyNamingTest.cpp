#include "platform/simulated/SimulatedKeyboardLayout.h"
#include "triggers/KeyNaming.h"

#include <gtest/gtest.h>

#include <thread>

using namespace ambrellis;

namespace {

TEST(KeyNaming, DescriptionsUnderTheUSTable)
{
    struct Case {
        quint32 keyCode;
        quint32 modifiers;
        const char* expected;
    };
    const Case cases[] = {
        {49, 0x1800, "⌃⌥Space"},
        // Glyph order control, option, shift, command, whatever the bit order.
        {49, 0x1900, "⌃⌥⌘Space"},
        {0, 0x300, "⇧⌘A"},
        {0, 0x1B00, "⌃⌥⇧⌘A"},
        {0, 0x400, "A"},   // caps lock has no glyph
        {0, 0x10000, "A"}, // nor do unknown bits
        {117, 0, "⌦"},
        {51, 0, "Delete"},
        {36, 0, "Return"},
        {76, 0, "Enter"},
        {123, 0, "←"},
        {90, 0x100, "⌘F20"},
        {42, 0, "\\"},
        {50, 0x1800, "⌃⌥`"},
        {29, 0, "0"},
        {200, 0, "Key 200"},
        {70000, 0, "Key 70000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyNaming::description(c.keyCode, c.modifiers), QString::fromUtf8(c.expected)) << c.keyCode;
}

TEST(KeyNaming, DesktopDescriptionsAsLinuxDesktopsWriteThem)
{
    const struct {
        quint32 keyCode;
        quint32 modifiers;
        const char* expected;
    } cases[] = {
        {49, 0x1800, "Ctrl+Alt+Space"},
        {49, 0x1900, "Ctrl+Alt+Super+Space"},
        {0, 0x300, "Shift+Super+A"},
        {0, 0x1B00, "Ctrl+Alt+Shift+Super+A"},
        {0, 0x400, "A"},
        {51, 0x1000, "Ctrl+Backspace"},
        {117, 0x800, "Alt+Delete"},
        {123, 0x1000, "Ctrl+Left"},
        {126, 0x1000, "Ctrl+Up"},
        {116, 0x100, "Super+Page Up"},
        {114, 0x1000, "Ctrl+Insert"},
        {53, 0x1000, "Ctrl+Escape"},
        {105, 0, "F13"},
        {42, 0x1800, "Ctrl+Alt+\\"},
        {200, 0x100, "Super+Key 200"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyNaming::desktopDescription(c.keyCode, c.modifiers), QString::fromUtf8(c.expected)) << c.keyCode;
}

TEST(KeyNaming, StoredNamesReadInTheDesktopsForm)
{
    const struct {
        const char* stored;
        quint32 keyCode;
        quint32 modifiers;
        const char* expected;
    } cases[] = {
        {"⌃⌥Space", 49, 0x1800, "Ctrl+Alt+Space"},
        {"⌃⌥⌘Space", 49, 0x1900, "Ctrl+Alt+Super+Space"},
        {"⌥Space", 49, 0x800, "Alt+Space"},
        {"⌃⌥Tab", 48, 0x1800, "Ctrl+Alt+Tab"},
        {"⌃⌥`", 50, 0x1800, "Ctrl+Alt+`"},
        // The preset's own order, command first, stays told apart from a recorded one.
        {"⌘⇧\\", 42, 0x300, "Super+Shift+\\"},
        {"⇧⌘\\", 42, 0x300, "Shift+Super+\\"},
        {"F13", 105, 0, "F13"},
        // The letter the layout gave when it was recorded (AZERTY's A key is Q).
        {"⌘Q", 0, 0x100, "Super+Q"},
        {"⌃⌦", 117, 0x1000, "Ctrl+Delete"},
        {"⌃Delete", 51, 0x1000, "Ctrl+Backspace"},
        {"⌥←", 123, 0x800, "Alt+Left"},
        // Glyphs that do not match the mask: the mask decides what is pressed.
        {"⌘A", 0, 0x1000, "Ctrl+A"},
        {"", 0, 0x1100, "Ctrl+Super+A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KeyNaming::desktopName(QString::fromUtf8(c.stored), c.keyCode, c.modifiers),
                  QString::fromUtf8(c.expected))
            << c.stored;
    }
}

TEST(KeyNaming, FunctionKeys)
{
    int count = 0;
    for (quint32 code = 0; code < 256; ++code)
        count += KeyNaming::isFunctionKey(code) ? 1 : 0;
    EXPECT_EQ(count, 20);
    EXPECT_TRUE(KeyNaming::isFunctionKey(105));
    EXPECT_TRUE(KeyNaming::isFunctionKey(122));
    EXPECT_FALSE(KeyNaming::isFunctionKey(49));
}

TEST(KeyNaming, LayoutCharactersOnTheMainThreadOnly)
{
    SimulatedKeyboardLayout layout = SimulatedKeyboardLayout::azerty();
    layout.setCharacter(7, QStringLiteral("\x1b")); // a control character is no label
    layout.setCharacter(8, QString());              // neither is an empty one

    EXPECT_EQ(KeyNaming::keyLabel(0, &layout), QStringLiteral("Q"));
    EXPECT_EQ(KeyNaming::description(0, 0x100, &layout), QStringLiteral("⌘Q"));
    EXPECT_EQ(KeyNaming::keyLabel(7, &layout), QStringLiteral("X"));
    EXPECT_EQ(KeyNaming::keyLabel(8, &layout), QStringLiteral("C"));
    EXPECT_EQ(KeyNaming::keyLabel(1, &layout), QStringLiteral("S")); // not in the layout
    // Special keys never ask the layout.
    const int before = layout.lookups();
    EXPECT_EQ(KeyNaming::keyLabel(49, &layout), QStringLiteral("Space"));
    EXPECT_EQ(layout.lookups(), before);

    // A plain thread: a waiting QFuture may run its task on the waiting (main) thread.
    QString offMain;
    std::thread worker([&] { offMain = KeyNaming::keyLabel(0, &layout); });
    worker.join();
    EXPECT_EQ(offMain, QStringLiteral("A"));
    EXPECT_EQ(layout.lookups(), before);
}

TEST(KeyNaming, CodesBeyondSixteenBitsNeverReachTheLayout)
{
    SimulatedKeyboardLayout layout({{0, QStringLiteral("q")}});
    // 65536 would truncate to code 0 if it were passed on.
    EXPECT_EQ(KeyNaming::keyLabel(65536, &layout), QStringLiteral("Key 65536"));
    EXPECT_EQ(layout.lookups(), 0);
}

} // namespace
