#pragma once

#include "windows/OverlayLayoutStyle.h"
#include "triggers/ActivationMode.h"
#include "triggers/HotKeyShortcut.h"
#include "triggers/TriggerButton.h"

#include <QSet>
#include <QString>

namespace ambrellis {

class ConfigStore;
class KeyboardLayout;

// Typed, validated access to every persisted setting. Nothing is cached: each read
// goes to the defaults domain, so a value written anywhere is seen by the next read.
// A missing value reads as its default, a stored 0 or false is honoured, and a value
// outside its range reads as the default (the history depth is clamped instead).
class SettingsStore final {
public:
    // Keys, as stored.
    struct Keys {
        static inline const QString overlayLayoutStyle = QStringLiteral("overlayLayoutStyle");
        static inline const QString overlayViewMode = QStringLiteral("overlayViewMode");
        static inline const QString triggerButton = QStringLiteral("triggerButton");
        static inline const QString historyDepth = QStringLiteral("historyDepth");
        static inline const QString activationMode = QStringLiteral("activationMode");
        static inline const QString includeOverlayInScreenshots = QStringLiteral("includeOverlayInScreenshots");
        static inline const QString tintWindowsByIcon = QStringLiteral("tintWindowsByIcon");
        static inline const QString hotKeyShortcut = QStringLiteral("hotKeyShortcut");
        static inline const QString pinnedApplications = QStringLiteral("pinnedApplications");
        static inline const QString logAllHIDInput = QStringLiteral("logAllHIDInput");
        static inline const QString hasCompletedOnboarding = QStringLiteral("hasCompletedOnboarding");
        static inline const QString updateFeedURL = QStringLiteral("updateFeedURL");
        // Written and read directly by the pinned-shortcut code; not a property here.
        static inline const QString pinnedShortcuts = QStringLiteral("pinnedShortcuts");
    };

    static constexpr int kDefaultHistoryDepth = 10;
    static constexpr int kMinimumHistoryDepth = 5;
    static constexpr int kMaximumHistoryDepth = 25;
    static constexpr int kMinimumTriggerButton = 2;
    static constexpr int kMaximumTriggerButton = 31;

    // The layout, when given, names generated shortcuts by the user's keyboard.
    explicit SettingsStore(ConfigStore& defaults, const KeyboardLayout* keyboardLayout = nullptr);

    ConfigStore& defaults() const { return defaults_; }

    OverlayLayoutStyle overlayLayoutStyle() const;
    void setOverlayLayoutStyle(OverlayLayoutStyle style);

    OverlayViewMode overlayViewMode() const;
    void setOverlayViewMode(OverlayViewMode mode);

    TriggerButton triggerButton() const;
    void setTriggerButton(TriggerButton button);

    int historyDepth() const;
    void setHistoryDepth(int depth);

    ActivationMode activationMode() const;
    void setActivationMode(ActivationMode mode);

    bool includeOverlayInScreenshots() const;
    void setIncludeOverlayInScreenshots(bool include);

    bool tintWindowsByIcon() const;
    void setTintWindowsByIcon(bool tint);

    HotKeyShortcut hotKeyShortcut() const;
    void setHotKeyShortcut(const HotKeyShortcut& shortcut);

    QSet<QString> pinnedApplications() const;
    void setPinnedApplications(const QSet<QString>& bundleIdentifiers);

    // Set by hand in the defaults domain; never written here.
    bool logAllHIDInput() const;
    // Written at setup; nothing reads it.
    void setHasCompletedOnboarding(bool completed);

    // The update checker's feed address as stored, trimmed; empty (the default) when
    // unset or not text. Whether it is a usable address is the checker's call.
    QString updateFeedURL() const;
    void setUpdateFeedURL(const QString& address);

private:
    ConfigStore& defaults_;
    const KeyboardLayout* keyboardLayout_;
};

} // namespace ambrellis
