/*
 * Checks how shortcuts and trigger buttons are stored and named. A shortcut has two stored forms:
 * a packed integer, handled by from() and storageValue(), and a JSON object, handled by fromJson()
 * and toJson(). Both decoders return an empty optional for input they refuse. The packed form
 * carries no name, so one is derived from key and mask, whereas the JSON form keeps the name it
 * was given. TriggerButton has names, presets and a one-key JSON form of its own.
 */
#include "triggers/HotKeyShortcut.h"
#include "triggers/TriggerButton.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace ambrellis;

namespace {

struct PackedCase {
    const char* name;
    // The upper 16 of the low 32 bits hold the modifier mask, the lower 16 the key code:
    // 0x18000031 splits into 0x1800 and 0x31, which is 49.
    qint64 packed;
    // Empty when from() must refuse the value.
    std::optional<HotKeyShortcut> expected;
};

class HotKeyShortcutFromStorage : public ::testing::TestWithParam<PackedCase> {};

TEST_P(HotKeyShortcutFromStorage, DecodesOrRejects)
{
    const PackedCase& c = GetParam();
    // Equality includes the display name, so each accepted row checks the naming as well as the
    // bits.
    EXPECT_EQ(HotKeyShortcut::from(c.packed), c.expected);
}

// A key without modifiers is accepted for the function keys here but not for a letter, and shift
// alone does not help a letter. 0x19000080 fails on its key code, 128. 0x19010031 fails on its
// mask, 0x1901, whose lowest bit is no known modifier. Bits above 31 are dropped before any of
// these checks.
INSTANTIATE_TEST_SUITE_P(
    Table, HotKeyShortcutFromStorage,
    ::testing::Values(
        PackedCase{"DefaultPreset", 0x18000031, HotKeyShortcut{49, 0x1800, QStringLiteral("⌃⌥Space")}},
        PackedCase{"BitsAbove31Ignored", 0x18000031LL | (1LL << 32),
                   HotKeyShortcut{49, 0x1800, QStringLiteral("⌃⌥Space")}},
        PackedCase{"NegativeValueUsesLowBits", qint64(0xFFFFFFFF18000031ULL),
                   HotKeyShortcut{49, 0x1800, QStringLiteral("⌃⌥Space")}},
        // Fixed preset name, not the generated "⇧⌘\".
        PackedCase{"CommandShiftBackslashPreset", 0x0300002A, HotKeyShortcut{42, 0x300, QStringLiteral("⌘⇧\\")}},
        PackedCase{"F13Preset", 0x69, HotKeyShortcut{105, 0, QStringLiteral("F13")}},
        PackedCase{"F13WithCommandIsGenerated", 0x01000069, HotKeyShortcut{105, 0x100, QStringLiteral("⌘F13")}},
        PackedCase{"BareFunctionKey", 122, HotKeyShortcut{122, 0, QStringLiteral("F1")}},
        PackedCase{"BareLetter", 0, std::nullopt}, PackedCase{"ShiftOnlyLetter", 0x02000000, std::nullopt},
        PackedCase{"ShiftCommandLetter", 0x03000000, HotKeyShortcut{0, 0x300, QStringLiteral("⇧⌘A")}},
        // Caps lock has no glyph but stays in the mask.
        PackedCase{"CapsLockKeptInMask", 0x05000000, HotKeyShortcut{0, 0x500, QStringLiteral("⌘A")}},
        PackedCase{"KeyCode128Rejected", 0x19000080, std::nullopt},
        PackedCase{"UnknownModifierBitRejected", 0x19010031, std::nullopt}),
    [](const ::testing::TestParamInfo<PackedCase>& p) { return std::string(p.param.name); });

TEST(HotKeyShortcut, PackedRoundTripOfEveryPreset)
{
    // The packed value holds no name, so this passes only if from() finds every preset's own name
    // again.
    for (const HotKeyShortcut& preset : HotKeyShortcut::presets())
        EXPECT_EQ(HotKeyShortcut::from(preset.storageValue()), preset) << preset.displayName.toStdString();
    // In hexadecimal this is 0x18000031. Values already stored depend on it, so the layout cannot
    // change freely.
    EXPECT_EQ(HotKeyShortcut::defaultShortcut().storageValue(), 402653233);
    EXPECT_EQ(HotKeyShortcut::presets().size(), 7u);
}

TEST(HotKeyShortcut, PackingCutsOversizedParts)
{
    // A key code above 16 bits must not spill into the modifier bits.
    const HotKeyShortcut odd{0x10031, 0x1800, QString()};
    // Without the cut, bit 16 of the key code would turn the mask 0x1800 into 0x1801.
    EXPECT_EQ(odd.storageValue(), 0x18000031);
}

TEST(HotKeyShortcut, IdentityAndEquality)
{
    // The id is the mask and then the key code, both in decimal: 0x1800 is 6144.
    EXPECT_EQ(HotKeyShortcut::defaultShortcut().id(), QStringLiteral("6144-49"));
    EXPECT_EQ((HotKeyShortcut{0, 0x100, QStringLiteral("⌘A")}).id(), QStringLiteral("256-0"));
    // The name takes part in equality.
    EXPECT_NE((HotKeyShortcut{49, 0x1800, QStringLiteral("a")}), (HotKeyShortcut{49, 0x1800, QStringLiteral("b")}));
}

TEST(HotKeyShortcut, KeyedFormRoundTripsAndNeedsAllKeys)
{
    // The generated name would be "⇧⌘A", so a different one shows that the name itself makes the
    // trip.
    const HotKeyShortcut s{0, 0x300, QStringLiteral("custom name")};
    EXPECT_EQ(HotKeyShortcut::fromJson(s.toJson()), s);

    struct Case {
        const char* json;
        bool decodes;
    };
    // Extra keys are ignored, but each of the three known ones must be present and of the right
    // type. Numbers must be whole and fit 32 unsigned bits: 4294967296 is one too large, and -1
    // and 1.5 are refused rather than converted.
    const Case cases[] = {
        {R"({"keyCode":49,"carbonModifiers":6144,"displayName":"x","extra":1})", true},
        {R"({"keyCode":49,"carbonModifiers":6144})", false},
        {R"({"keyCode":"49","carbonModifiers":6144,"displayName":"x"})", false},
        {R"({"keyCode":-1,"carbonModifiers":6144,"displayName":"x"})", false},
        {R"({"keyCode":4294967296,"carbonModifiers":6144,"displayName":"x"})", false},
        {R"({"keyCode":1.5,"carbonModifiers":6144,"displayName":"x"})", false},
        {R"({"keyCode":49,"carbonModifiers":6144,"displayName":7})", false},
    };
    for (const Case& c : cases) {
        const auto object = QJsonDocument::fromJson(c.json).object();
        const auto decoded = HotKeyShortcut::fromJson(object);
        EXPECT_EQ(decoded.has_value(), c.decodes) << c.json;
        // The stored name is taken as it is, never recomputed.
        if (decoded) {
            EXPECT_EQ(decoded->displayName, QStringLiteral("x"));
        }
    }
}

TEST(TriggerButton, NamesAndPresets)
{
    struct Case {
        int number;
        const char* displayName;
        const char* shortName;
    };
    // Beside the friendly name, the number xev shows: X buttons 4 to 7 are the
    // wheel's, so the first thumb button is 8.
    const Case cases[] = {
        {2, "Middle Button (wheel click, button 2)", "Middle"},
        {3, "Thumb Back (button 8)", "Thumb Back"},
        {4, "Thumb Forward (button 9)", "Thumb Forward"},
        {5, "Button 10", "Button 10"},
        {0, "Button 1", "Button 1"},
        {1, "Button 3", "Button 3"},
        {-1, "Button -1", "Button -1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TriggerButton{c.number}.displayName(), QString::fromUtf8(c.displayName));
        EXPECT_EQ(TriggerButton{c.number}.shortName(), QString::fromUtf8(c.shortName));
    }
    EXPECT_EQ(TriggerButton::presets(), (std::vector<TriggerButton>{{2}, {3}, {4}}));
}

TEST(TriggerButton, KeyedForm)
{
    // Comparing exact bytes fixes the key name, which a round trip alone would not notice
    // changing.
    EXPECT_EQ(QJsonDocument(TriggerButton{7}.toJson()).toJson(QJsonDocument::Compact), QByteArray(R"({"number":7})"));
    EXPECT_EQ(TriggerButton::fromJson(TriggerButton{7}.toJson()), TriggerButton{7});
    // 1e12 is a whole number but too large for an int, so it is refused instead of being cut.
    for (const char* bad : {R"({})", R"({"number":"3"})", R"({"number":2.5})", R"({"number":1e12})"})
        EXPECT_FALSE(TriggerButton::fromJson(QJsonDocument::fromJson(bad).object())) << bad;
}

} // namespace
