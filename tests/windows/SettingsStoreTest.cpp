/*
 * Pins down how settings are read from and written to a key-value store, using an in-memory store
 * that the tests also touch directly. A getter takes whatever value lies under its key, converts
 * it, and then clamps it or falls back to a default; a setter writes a fixed form. Using the typed
 * accessors on one side and the raw store on the other lets reading and writing be checked
 * separately.
 */
#include "platform/InMemoryConfigStore.h"
#include "platform/simulated/SimulatedKeyboardLayout.h"
#include "windows/SettingsStore.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ambrellis;

namespace {

using Keys = SettingsStore::Keys;

// The store is declared before the settings object because members are constructed in declaration
// order and settings is built from it. GoogleTest creates a fresh fixture for each test, so values
// stored by one test do not reach the next.
class SettingsStoreTest : public ::testing::Test {
protected:
    InMemoryConfigStore defaults;
    SettingsStore settings{defaults};
};

// Each property read back as text, so one table covers every type.
QString read(const SettingsStore& s, const QString& key)
{
    // Enumerations come back as their raw numbers, so a table row can tell a stored value from a
    // fallback by text alone.
    if (key == Keys::overlayLayoutStyle)
        return QString::number(rawValue(s.overlayLayoutStyle()));
    if (key == Keys::overlayViewMode)
        return QString::number(rawValue(s.overlayViewMode()));
    if (key == Keys::triggerButton)
        return QString::number(s.triggerButton().number);
    if (key == Keys::historyDepth)
        return QString::number(s.historyDepth());
    if (key == Keys::activationMode)
        return QString::number(rawValue(s.activationMode()));
    if (key == Keys::includeOverlayInScreenshots)
        return s.includeOverlayInScreenshots() ? QStringLiteral("true") : QStringLiteral("false");
    if (key == Keys::tintWindowsByIcon)
        return s.tintWindowsByIcon() ? QStringLiteral("true") : QStringLiteral("false");
    if (key == Keys::logAllHIDInput)
        return s.logAllHIDInput() ? QStringLiteral("true") : QStringLiteral("false");
    // The id holds modifiers and key code in decimal, so 6144-49 is 0x1800 with key 49. The name
    // after the space is compared along with it.
    if (key == Keys::hotKeyShortcut)
        return s.hotKeyShortcut().id() + QLatin1Char(' ') + s.hotKeyShortcut().displayName;
    if (key == Keys::updateFeedURL)
        return s.updateFeedURL();
    // A key without a branch fails the test by name but does not stop the loop, so the remaining
    // rows still run. A key added to the tables needs a branch here.
    ADD_FAILURE() << "no reader for " << key.toStdString();
    return {};
}

TEST_F(SettingsStoreTest, DefaultsWhenNothingIsStored)
{
    const std::pair<QString, const char*> expected[] = {
        {Keys::overlayLayoutStyle, "4"},   {Keys::overlayViewMode, "0"},    {Keys::triggerButton, "2"},
        {Keys::historyDepth, "10"},        {Keys::activationMode, "0"},     {Keys::includeOverlayInScreenshots, "true"},
        {Keys::tintWindowsByIcon, "true"}, {Keys::logAllHIDInput, "false"}, {Keys::hotKeyShortcut, "6144-49 ⌃⌥Space"},
        {Keys::updateFeedURL, ""},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(read(settings, key), QString::fromUtf8(value)) << key.toStdString();
    EXPECT_TRUE(settings.pinnedApplications().isEmpty());
}

// One row: the raw value put into the store and the text that read must then return for that key.
struct StoredCase {
    QString key;
    QVariant stored;
    const char* reads;
};

// Text converts by its leading digits, so "20 windows" gives 20 and "strip" gives 0, which is a
// valid style and therefore not replaced by the default 4. A byte array is not taken as a number:
// "3" leaves the trigger button at 2.
TEST_F(SettingsStoreTest, StoredValuesThroughTheirReadRules)
{
    // History depth is clamped to 5 through 25, so 100 gives 25. The enumerations and the trigger
    // button fall back to their defaults instead, so style 7 gives 4 and button 32 gives 2. A
    // shortcut packs its modifiers into the upper 16 bits and its key code into the lower ones:
    // 0x0300002A is 768 and 42, while key code 0x80 or a stored 0 gives the default shortcut.
    const StoredCase cases[] = {
        // Stored 0 and false are honoured, not mistaken for "absent".
        {Keys::overlayLayoutStyle, 0, "0"},
        {Keys::overlayLayoutStyle, 3, "3"},
        {Keys::overlayLayoutStyle, 7, "4"},
        {Keys::overlayLayoutStyle, -1, "4"},
        {Keys::overlayViewMode, 1, "1"},
        {Keys::overlayViewMode, 2, "0"},
        {Keys::triggerButton, 1, "2"},
        {Keys::triggerButton, 32, "2"},
        {Keys::triggerButton, 31, "31"},
        {Keys::triggerButton, 0, "2"},
        {Keys::historyDepth, 0, "5"},
        {Keys::historyDepth, 100, "25"},
        {Keys::historyDepth, 17, "17"},
        {Keys::historyDepth, -5000000000LL, "5"},
        {Keys::activationMode, -1, "0"},
        {Keys::activationMode, 1, "1"},
        {Keys::activationMode, 2, "2"},
        {Keys::activationMode, 3, "0"},
        {Keys::includeOverlayInScreenshots, false, "false"},
        {Keys::tintWindowsByIcon, false, "false"},
        {Keys::logAllHIDInput, true, "true"},
        {Keys::hotKeyShortcut, 0, "6144-49 ⌃⌥Space"},
        {Keys::hotKeyShortcut, 0x19000080, "6144-49 ⌃⌥Space"},
        {Keys::hotKeyShortcut, 0x0300002A, "768-42 ⌘⇧\\"},
        {Keys::hotKeyShortcut, 0x01000000, "256-0 ⌘A"},
        // Values of other kinds go through the integer and Boolean conversions.
        {Keys::historyDepth, 12.9, "12"},
        {Keys::historyDepth, QStringLiteral("20 windows"), "20"},
        {Keys::overlayLayoutStyle, QStringLiteral("strip"), "0"},
        {Keys::overlayViewMode, true, "1"},
        {Keys::triggerButton, QByteArray("3"), "2"},
        {Keys::activationMode, QVariantList{1}, "0"},
        {Keys::includeOverlayInScreenshots, 0, "false"},
        {Keys::includeOverlayInScreenshots, QStringLiteral("NO"), "false"},
        {Keys::tintWindowsByIcon, QStringLiteral("yes"), "true"},
        {Keys::tintWindowsByIcon, QVariantMap{}, "false"},
        {Keys::logAllHIDInput, QStringLiteral("1"), "true"},
        {Keys::hotKeyShortcut, QStringLiteral("402653233"), "6144-49 ⌃⌥Space"},
        // The feed address is text or nothing.
        {Keys::updateFeedURL, QStringLiteral(" https://example.org/feed.json\n"), "https://example.org/feed.json"},
        {Keys::updateFeedURL, 5, ""},
        {Keys::updateFeedURL, QByteArray("https://example.org/"), ""},
    };
    for (const StoredCase& c : cases) {
        // Rows share one store and overwrite each other, which works because a row reads back the
        // key it has just set.
        defaults.set(c.key, c.stored);
        EXPECT_EQ(read(settings, c.key), QString::fromUtf8(c.reads))
            << c.key.toStdString() << " = " << c.stored.toString().toStdString();
    }
}

TEST_F(SettingsStoreTest, WritesUseTheStoredForms)
{
    settings.setHistoryDepth(3);
    // The raw store is checked because the getter clamps as well and would hide an unclamped
    // write: 3 must be stored as 5, and 40 as 25.
    EXPECT_EQ(defaults.object(Keys::historyDepth), QVariant::fromValue(qint64(5)));
    settings.setHistoryDepth(40);
    EXPECT_EQ(defaults.object(Keys::historyDepth), QVariant::fromValue(qint64(25)));

    // What is stored is 0x1900 shifted left by 16 bits plus key code 49 (0x31), giving 0x19000031.
    // The name is not part of it, so reading builds a new one from the two numbers.
    settings.setHotKeyShortcut(HotKeyShortcut{49, 0x1900, QStringLiteral("ignored")});
    EXPECT_EQ(defaults.object(Keys::hotKeyShortcut), QVariant::fromValue(qint64(0x19000031)));
    EXPECT_EQ(settings.hotKeyShortcut().displayName, QStringLiteral("⌃⌥⌘Space"));

    settings.setOverlayLayoutStyle(OverlayLayoutStyle::strip);
    settings.setOverlayViewMode(OverlayViewMode::icon);
    settings.setActivationMode(ActivationMode::toggle);
    settings.setTriggerButton(TriggerButton{4});
    settings.setIncludeOverlayInScreenshots(false);
    settings.setTintWindowsByIcon(false);
    settings.setHasCompletedOnboarding(true);
    EXPECT_EQ(settings.overlayLayoutStyle(), OverlayLayoutStyle::strip);
    EXPECT_EQ(settings.overlayViewMode(), OverlayViewMode::icon);
    EXPECT_EQ(settings.activationMode(), ActivationMode::toggle);
    EXPECT_EQ(settings.triggerButton(), TriggerButton{4});
    EXPECT_FALSE(settings.includeOverlayInScreenshots());
    EXPECT_FALSE(settings.tintWindowsByIcon());
    EXPECT_EQ(defaults.object(Keys::hasCompletedOnboarding), QVariant(true));
    // Toggle is stored as its raw number 2, not as a name.
    EXPECT_EQ(defaults.object(Keys::activationMode), QVariant::fromValue(qint64(2)));

    // The address is trimmed before it is stored. If nothing is left the key is removed, so blank
    // text restores the unset state instead of leaving an empty string behind.
    settings.setUpdateFeedURL(QStringLiteral(" https://example.org/feed.json "));
    EXPECT_EQ(defaults.object(Keys::updateFeedURL), QVariant(QStringLiteral("https://example.org/feed.json")));
    settings.setUpdateFeedURL(QStringLiteral("  "));
    EXPECT_FALSE(defaults.contains(Keys::updateFeedURL));
}

TEST_F(SettingsStoreTest, PinnedApplicationsStoredSorted)
{
    // Sorting by UTF-16 code unit puts B (66) before a (97) and b (98). A set has no order of its
    // own, so this gives equal sets one stored form.
    settings.setPinnedApplications({QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("B")});
    EXPECT_EQ(defaults.stringArray(Keys::pinnedApplications),
              (QStringList{QStringLiteral("B"), QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(settings.pinnedApplications(),
              (QSet<QString>{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("B")}));

    // One element of another type spoils the whole list: "a" together with 1 yields an empty set,
    // not just "a".
    const QVariant notArrays[] = {QStringLiteral("a"), QVariantList{QStringLiteral("a"), 1}, 5};
    for (const QVariant& stored : notArrays) {
        defaults.set(Keys::pinnedApplications, stored);
        EXPECT_TRUE(settings.pinnedApplications().isEmpty()) << stored.toString().toStdString();
    }
}

TEST_F(SettingsStoreTest, GeneratedShortcutNamesFollowTheKeyboardLayout)
{
    const SimulatedKeyboardLayout azerty = SimulatedKeyboardLayout::azerty();
    // Both objects read the same store but only this one is given a layout, so key code 0 is named
    // Q here and A there. The name therefore has to be built when the shortcut is read.
    SettingsStore localised(defaults, &azerty);
    defaults.set(Keys::hotKeyShortcut, qint64(0x01000000));
    EXPECT_EQ(localised.hotKeyShortcut().displayName, QStringLiteral("⌘Q"));
    EXPECT_EQ(settings.hotKeyShortcut().displayName, QStringLiteral("⌘A"));
}

TEST_F(SettingsStoreTest, NothingIsCached)
{
    // This first read would fill a cache if the object kept one. The later reads must see the 7
    // written through another object over the same store, and 10 again once the key is gone.
    EXPECT_EQ(settings.historyDepth(), 10);
    SettingsStore other(defaults);
    other.setHistoryDepth(7);
    EXPECT_EQ(settings.historyDepth(), 7);
    defaults.remove(Keys::historyDepth);
    EXPECT_EQ(settings.historyDepth(), 10);
}

} // namespace
