/*
 * Maps each setting to one key in the ConfigStore, converting between stored values and the
 * program's types. Integer and boolean getters go through two helpers that keep "absent" apart
 * from a stored 0 or false, then validate the number and fall back to a default. Setters write
 * straight through, and enums are stored by their raw numbers. No setting is held in the object,
 * so getters and setters need no particular call order.
 */
#include "windows/SettingsStore.h"

#include "platform/ConfigStore.h"

#include <QStringList>

#include <algorithm>

namespace ambrellis {

namespace {

// One read per property, so a concurrent write cannot fall between the presence
// check and the conversion.
std::optional<qint64> storedInteger(const ConfigStore& defaults, const QString& key)
{
    const QVariant v = defaults.object(key);
    // Only an absent key gives nullopt; whatever is present goes to the converter, so callers
    // apply their default with value_or or an explicit test.
    if (!v.isValid())
        return std::nullopt;
    return ConfigStore::integerValue(v);
}

std::optional<bool> storedBoolean(const ConfigStore& defaults, const QString& key)
{
    const QVariant v = defaults.object(key);
    if (!v.isValid())
        return std::nullopt;
    return ConfigStore::booleanValue(v);
}

} // namespace

SettingsStore::SettingsStore(ConfigStore& defaults, const KeyboardLayout* keyboardLayout)
    : defaults_(defaults), keyboardLayout_(keyboardLayout)
{}

OverlayLayoutStyle SettingsStore::overlayLayoutStyle() const
{
    const auto raw = storedInteger(defaults_, Keys::overlayLayoutStyle);
    if (!raw)
        return OverlayLayoutStyle::spiral;
    // Two cases end in spiral: no stored value, handled above, and a number without a style, such
    // as 7.
    return overlayLayoutStyleFromRawValue(*raw).value_or(OverlayLayoutStyle::spiral);
}

void SettingsStore::setOverlayLayoutStyle(OverlayLayoutStyle style)
{
    defaults_.set(Keys::overlayLayoutStyle, QVariant::fromValue(qint64(rawValue(style))));
}

OverlayViewMode SettingsStore::overlayViewMode() const
{
    const auto raw = storedInteger(defaults_, Keys::overlayViewMode);
    // An empty optional never equals 1, so a missing value and any number other than 1 both read
    // as window.
    return raw == 1 ? OverlayViewMode::icon : OverlayViewMode::window;
}

void SettingsStore::setOverlayViewMode(OverlayViewMode mode)
{
    defaults_.set(Keys::overlayViewMode, QVariant::fromValue(qint64(rawValue(mode))));
}

TriggerButton SettingsStore::triggerButton() const
{
    const TriggerButton fallback{kMinimumTriggerButton};
    const auto number = storedInteger(defaults_, Keys::triggerButton);
    // The range is tested on the 64-bit value, before narrowing to int could wrap a huge number
    // into range. Stored 1 or 32 reads as button 2.
    if (!number || *number < kMinimumTriggerButton || *number > kMaximumTriggerButton)
        return fallback;
    return TriggerButton{int(*number)};
}

void SettingsStore::setTriggerButton(TriggerButton button)
{
    // Written unchecked; the range is enforced when the value is read back.
    defaults_.set(Keys::triggerButton, QVariant::fromValue(qint64(button.number)));
}

int SettingsStore::historyDepth() const
{
    const auto depth = storedInteger(defaults_, Keys::historyDepth);
    if (!depth)
        return kDefaultHistoryDepth;
    // Clamped before narrowing, so a stored 3 reads as 5 and 100 as 25, while a missing value
    // gives 10.
    return int(std::clamp<qint64>(*depth, kMinimumHistoryDepth, kMaximumHistoryDepth));
}

void SettingsStore::setHistoryDepth(int depth)
{
    // Clamped on writing too, so other readers of this key get an in-range depth from here.
    defaults_.set(Keys::historyDepth,
                  QVariant::fromValue(qint64(std::clamp(depth, kMinimumHistoryDepth, kMaximumHistoryDepth))));
}

ActivationMode SettingsStore::activationMode() const
{
    const auto raw = storedInteger(defaults_, Keys::activationMode);
    if (!raw)
        return ActivationMode::automatic;
    return activationModeFromRawValue(*raw).value_or(ActivationMode::automatic);
}

void SettingsStore::setActivationMode(ActivationMode mode)
{
    defaults_.set(Keys::activationMode, QVariant::fromValue(qint64(rawValue(mode))));
}

bool SettingsStore::includeOverlayInScreenshots() const
{
    // The default applies only to a missing key; a stored false stays false.
    return storedBoolean(defaults_, Keys::includeOverlayInScreenshots).value_or(true);
}

void SettingsStore::setIncludeOverlayInScreenshots(bool include)
{
    defaults_.set(Keys::includeOverlayInScreenshots, include);
}

bool SettingsStore::tintWindowsByIcon() const
{
    return storedBoolean(defaults_, Keys::tintWindowsByIcon).value_or(true);
}

void SettingsStore::setTintWindowsByIcon(bool tint) { defaults_.set(Keys::tintWindowsByIcon, tint); }

HotKeyShortcut SettingsStore::hotKeyShortcut() const
{
    // A missing number and one that HotKeyShortcut::from() rejects both fall through to the
    // default shortcut.
    if (const auto packed = storedInteger(defaults_, Keys::hotKeyShortcut)) {
        if (auto shortcut = HotKeyShortcut::from(*packed, keyboardLayout_))
            return *shortcut;
    }
    return HotKeyShortcut::defaultShortcut();
}

void SettingsStore::setHotKeyShortcut(const HotKeyShortcut& shortcut)
{
    defaults_.set(Keys::hotKeyShortcut, QVariant::fromValue(shortcut.storageValue()));
}

QSet<QString> SettingsStore::pinnedApplications() const
{
    const auto stored = defaults_.stringArray(Keys::pinnedApplications);
    if (!stored)
        return {};
    // Building a set drops duplicates and the stored order.
    return QSet<QString>(stored->cbegin(), stored->cend());
}

void SettingsStore::setPinnedApplications(const QSet<QString>& bundleIdentifiers)
{
    // Sorted, so that equal sets always store the same value.
    QStringList sorted(bundleIdentifiers.cbegin(), bundleIdentifiers.cend());
    // Compares by character code, not by locale, so the stored order is the same under any system
    // language; "Z" sorts before "a".
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
    defaults_.set(Keys::pinnedApplications, sorted);
}

bool SettingsStore::logAllHIDInput() const { return defaults_.boolean(Keys::logAllHIDInput); }

void SettingsStore::setHasCompletedOnboarding(bool completed)
{
    defaults_.set(Keys::hasCompletedOnboarding, completed);
}

QString SettingsStore::updateFeedURL() const
{
    const QVariant v = defaults_.object(Keys::updateFeedURL);
    // The type is checked first because toString() would turn a stored number such as 5 into the
    // text "5". An absent key has no string type either and returns empty here.
    if (v.typeId() != QMetaType::QString)
        return {};
    return v.toString().trimmed();
}

void SettingsStore::setUpdateFeedURL(const QString& address)
{
    const QString trimmed = address.trimmed();
    // Blank input removes the key, so clearing the field returns the setting to its unset state
    // instead of storing an empty string.
    if (trimmed.isEmpty())
        defaults_.remove(Keys::updateFeedURL);
    else
        defaults_.set(Keys::updateFeedURL, trimmed);
}

} // namespace ambrellis
