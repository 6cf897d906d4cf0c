#pragma once

#include "platform/LocalKeyMonitors.h"
#include "platform/Scheduler.h"
#include "windows/SettingsStore.h"

#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ambrellis {

class KeyboardLayout;
class Workspace;

// The settings window's panes, in sidebar order.
enum class SettingsPane { trigger, appearance, windows, permissions };

const std::vector<SettingsPane>& allSettingsPanes();
QString rawValue(SettingsPane pane);
std::optional<SettingsPane> settingsPaneFromRawValue(const QString& raw);

// The observable model behind the settings window, rebuilt with each window. It
// holds working copies of the settings the window edits and writes every change
// straight through the store; it keeps the applications the user can pin, the
// selected pane, and two small state machines: capturing a trigger button (done by
// the application through a callback) and recording a shortcut (done here, with a
// local key monitor). Main thread only.
class SettingsViewModel final : public QObject {
    Q_OBJECT

public:
    struct ApplicationChoice {
        QString bundleIdentifier;
        QString name;
        QImage icon; // null when none
        bool isRunning = false;

        // Identified by the bundle identifier; name and icon take no part.
        friend bool operator==(const ApplicationChoice& a, const ApplicationChoice& b)
        {
            return a.bundleIdentifier == b.bundleIdentifier && a.isRunning == b.isRunning;
        }
    };

    class CaptureState {
    public:
        enum class Kind { captured, failed, idle, waiting };

        static CaptureState idle() { return CaptureState(Kind::idle); }
        static CaptureState waiting() { return CaptureState(Kind::waiting); }
        static CaptureState captured(TriggerButton button);
        static CaptureState failed(QString text);

        Kind kind() const { return kind_; }
        // The captured button (captured only).
        TriggerButton button() const { return button_; }
        // The failure text (failed only).
        const QString& failureText() const { return text_; }

        friend bool operator==(const CaptureState& a, const CaptureState& b);

    private:
        explicit CaptureState(Kind kind) : kind_(kind) {}
        Kind kind_ = Kind::idle;
        TriggerButton button_;
        QString text_;
    };

    class ShortcutCaptureState {
    public:
        enum class Kind { captured, failed, idle, recording };

        static ShortcutCaptureState idle() { return ShortcutCaptureState(Kind::idle); }
        static ShortcutCaptureState recording() { return ShortcutCaptureState(Kind::recording); }
        static ShortcutCaptureState captured(HotKeyShortcut shortcut);
        static ShortcutCaptureState failed(QString text);

        Kind kind() const { return kind_; }
        const HotKeyShortcut& shortcut() const { return shortcut_; }
        const QString& failureText() const { return text_; }

        friend bool operator==(const ShortcutCaptureState& a, const ShortcutCaptureState& b);

    private:
        explicit ShortcutCaptureState(Kind kind) : kind_(kind) {}
        Kind kind_ = Kind::idle;
        HotKeyShortcut shortcut_;
        QString text_;
    };

    // Called at most once per capture, with the pressed button or none.
    using CaptureCompletion = std::function<void(std::optional<TriggerButton>)>;
    using CaptureHandler = std::function<void(CaptureCompletion)>;

    // What the model needs of the desktop besides the store.
    struct Platform {
        Workspace& workspace;
        LocalKeyMonitors& keyMonitors;
        // Names recorded shortcuts by the user's keyboard; null names them by US keys.
        const KeyboardLayout* keyboardLayout = nullptr;
        // Whether the overlay can be kept out of screenshots here ("Show in
        // screenshots" off does nothing where it cannot).
        bool canHideFromScreenshots = true;
        // Times the hint of a recording that hears no key; none gives no hint.
        Scheduler* scheduler = nullptr;
    };

    static inline const QString kCaptureFailureText =
        QStringLiteral("That button can't be used — left and right are off limits. If nothing was detected, assign the "
                       "button to Forward or Back in your mouse's software and try again.");
    static inline const QString kRecordingFailureText =
        QStringLiteral("Add Ctrl, Alt or Super. Without one of those the shortcut would fire while you were typing.");
    // A recording that has heard no key this long says the desktop may be keeping
    // the combination (a window manager grabs Alt+Tab before any window sees it).
    static constexpr double kRecordingQuietSeconds = 3;
    static inline const QString kRecordingQuietText = QStringLiteral(
        "No keys have arrived. If you are pressing them, the desktop is probably using this combination for "
        "itself: try another, or free it in the window manager's settings.");

    // Reads the store and the running applications; writes nothing, calls nothing.
    SettingsViewModel(SettingsStore& store, std::function<void()> onSettingsChanged, CaptureHandler beginCapture,
                      std::function<void()> cancelCapture, std::function<bool()> hotKeyHasFired, Platform platform,
                      QObject* parent = nullptr);
    ~SettingsViewModel() override;

    // Working copies. Each setter writes through the store and (except the history
    // depth) calls onSettingsChanged, unless the value equals the old one.
    TriggerButton triggerButton() const { return triggerButton_; }
    void setTriggerButton(TriggerButton button);
    ActivationMode activationMode() const { return activationMode_; }
    void setActivationMode(ActivationMode mode);
    const HotKeyShortcut& hotKeyShortcut() const { return hotKeyShortcut_; }
    void setHotKeyShortcut(const HotKeyShortcut& shortcut);
    OverlayViewMode overlayViewMode() const { return overlayViewMode_; }
    void setOverlayViewMode(OverlayViewMode mode);
    bool includeOverlayInScreenshots() const { return includeOverlayInScreenshots_; }
    void setIncludeOverlayInScreenshots(bool include);
    bool tintWindowsByIcon() const { return tintWindowsByIcon_; }
    void setTintWindowsByIcon(bool tint);
    OverlayLayoutStyle overlayLayoutStyle() const { return overlayLayoutStyle_; }
    void setOverlayLayoutStyle(OverlayLayoutStyle style);
    // The slider's value; the store keeps it rounded and clamped to 5...25.
    double historyDepth() const { return historyDepth_; }
    void setHistoryDepth(double depth);

    const QSet<QString>& pinnedApplications() const { return pinnedApplications_; }
    const std::vector<ApplicationChoice>& applicationChoices() const { return applicationChoices_; }
    SettingsPane selectedPane() const { return selectedPane_; }
    const CaptureState& captureState() const { return captureState_; }
    void setCaptureState(const CaptureState& state);
    const ShortcutCaptureState& shortcutCaptureState() const { return shortcutCaptureState_; }
    void setShortcutCaptureState(const ShortcutCaptureState& state);
    // Recording, and no key has come for kRecordingQuietSeconds.
    bool isRecordingUnanswered() const { return recordingUnanswered_; }

    // The "Button" picker: the presets, and the current button when it is none of them.
    std::vector<TriggerButton> pickerOptions() const;
    // The "Shortcut" picker: the current shortcut first when it is no preset, then the
    // presets. Two options may share an id; pickers tell them apart by position.
    std::vector<HotKeyShortcut> shortcutOptions() const;
    QString historyDepthDescription() const;
    QString pinnedSummary() const;

    // Takes in what the store holds now (a change from the tray menu, a hand edit of
    // the file, another copy's write): every working copy that differs is replaced and
    // announced, nothing is written back and onSettingsChanged is not called.
    void reloadFromStore();

    void setPinned(bool pinned, const QString& bundleIdentifier);
    void refreshApplicationChoices();
    // Another pane abandons a button capture and a recording first.
    void show(SettingsPane pane);

    void beginCapture();
    // Abandons a pending button capture in the application (the state is the caller's).
    void cancelCaptureHandler();
    void beginShortcutCapture();
    void cancelShortcutCapture();
    // Whether the global shortcut has ever fired.
    bool hotKeyHasFired() const;
    bool isKeyMonitorInstalled() const { return shortcutMonitor_ != nullptr; }
    // The store the model writes through; the panes read the settings it does not hold.
    const SettingsStore& store() const { return store_; }
    bool canHideFromScreenshots() const { return platform_.canHideFromScreenshots; }

    // Control 0x1000, Option 0x800, Shift 0x200, Command 0x100; other flags ignored.
    static quint32 carbonModifiers(quint64 eventFlags);

Q_SIGNALS:
    // Each emitted after its value changed.
    void triggerButtonChanged();
    void activationModeChanged();
    void hotKeyShortcutChanged();
    void overlayViewModeChanged();
    void includeOverlayInScreenshotsChanged();
    void tintWindowsByIconChanged();
    void overlayLayoutStyleChanged();
    void historyDepthChanged();
    void pinnedApplicationsChanged();
    void applicationChoicesChanged();
    void selectedPaneChanged();
    void captureStateChanged();
    void shortcutCaptureStateChanged();
    void recordingUnansweredChanged();

private:
    LocalKeyDecision handleKeyDown(const LocalKeyPress& press);
    void handleRecorded(quint16 keyCode, quint32 modifiers);
    void stopRecording();
    void settingsChanged();

    SettingsStore& store_;
    Platform platform_;
    std::function<void()> onSettingsChanged_;
    CaptureHandler captureHandler_;
    std::function<void()> cancelCaptureHandler_;
    std::function<bool()> hotKeyFiredProvider_;

    TriggerButton triggerButton_;
    ActivationMode activationMode_ = ActivationMode::automatic;
    HotKeyShortcut hotKeyShortcut_;
    OverlayViewMode overlayViewMode_ = OverlayViewMode::window;
    bool includeOverlayInScreenshots_ = true;
    bool tintWindowsByIcon_ = true;
    OverlayLayoutStyle overlayLayoutStyle_ = OverlayLayoutStyle::spiral;
    double historyDepth_ = SettingsStore::kDefaultHistoryDepth;
    QSet<QString> pinnedApplications_;
    std::vector<ApplicationChoice> applicationChoices_;
    SettingsPane selectedPane_ = SettingsPane::trigger;
    CaptureState captureState_ = CaptureState::idle();
    ShortcutCaptureState shortcutCaptureState_ = ShortcutCaptureState::idle();

    std::unique_ptr<LocalKeyMonitor> shortcutMonitor_;
    Scheduler::Token quietTimer_ = 0;
    bool recordingUnanswered_ = false;
    // Tags each button capture, so that the completion of an abandoned one does nothing.
    quint64 captureGeneration_ = 0;
};

} // namespace ambrellis
