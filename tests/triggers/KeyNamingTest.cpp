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
        {0, 0x400, "A"},       // caps lock has no glyph
        {0, 0x10000, "A"},     // nor do unknown bits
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
    layout.setCharacter(8, QString());             // neither is an empty one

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
