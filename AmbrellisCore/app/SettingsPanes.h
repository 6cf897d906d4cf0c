#pragma once
// The Appearance, Windows and Permissions panes of the settings window. Like the
// Trigger pane they keep no state of their own: every control is refreshed from the
// models' change signals and writes straight back through the settings model.

#include "app/SettingsViewModel.h"
#include "windows/PermissionsManager.h"

#include <QColor>
#include <QWidget>

#include <map>

class QButtonGroup;
class QLabel;
class QScrollArea;
class QSlider;
class QVBoxLayout;

namespace ambrellis {

namespace settings {
class FormSection;
class NoteLabel;
class ToggleSwitch;
} // namespace settings

// The layout style, what each card shows, card tinting and screenshot visibility.
class AppearancePane final : public QWidget {
    Q_OBJECT

public:
    AppearancePane(PermissionsManager& permissions, SettingsViewModel& model, QWidget* parent = nullptr);

    static QString label(OverlayLayoutStyle style);
    static QString label(OverlayViewMode mode);

private:
    void refreshLayout();
    void refreshViewMode();
    void refreshIconViewNote();
    void refreshCards();

    PermissionsManager& permissions_;
    SettingsViewModel& model_;
    QButtonGroup* layouts_ = nullptr;
    QButtonGroup* viewModes_ = nullptr;
    settings::FormSection* eachWindowShows_ = nullptr;
    settings::NoteLabel* iconViewNote_ = nullptr;
    settings::ToggleSwitch* tint_ = nullptr;
    settings::ToggleSwitch* screenshots_ = nullptr;
    settings::NoteLabel* screenshotsNote_ = nullptr; // where the overlay cannot be hidden
};

// How many recent windows per application stay in view, and which applications
// always come first.
class WindowsPane final : public QWidget {
    Q_OBJECT

public:
    explicit WindowsPane(SettingsViewModel& model, QWidget* parent = nullptr);

Q_SIGNALS:
    // After the application list was rebuilt from the model's choices.
    void applicationListRebuilt();

private:
    void refreshDepth();
    void refreshSummary();
    // Pinning from a checkbox republishes the choices while that checkbox is still
    // sending its signal; the list is rebuilt on a queued call so the sender is not
    // deleted under itself.
    void scheduleRebuild();
    void rebuildApplicationList();
    QWidget* choiceRow(const SettingsViewModel::ApplicationChoice& choice, QWidget* list);

    SettingsViewModel& model_;
    QSlider* slider_ = nullptr;
    QLabel* depthDescription_ = nullptr;
    QLabel* pinnedSummary_ = nullptr;
    QScrollArea* applicationScroll_ = nullptr;
    QWidget* applicationList_ = nullptr;
};

// The state of the three permissions, each with a way to its settings pane, and a
// note on what the program sends over the network.
class PermissionsPane final : public QWidget {
    Q_OBJECT

public:
    PermissionsPane(PermissionsManager& permissions, SettingsViewModel& model, QWidget* parent = nullptr);

    // "Ambrellis does not collect telemetry. …", naming the update feed when one is set.
    static QString networkNote(const QString& updateFeedURL);
    // Undetermined is orange here, unlike in the setup window.
    static QColor statusColor(AuthorizationStatus status, const QWidget& w);
    static QString statusText(AuthorizationStatus status);

private:
    void refreshStatuses();

    PermissionsManager& permissions_;
    SettingsViewModel& model_;
    std::map<Authorization, QLabel*> statusTexts_;
    std::map<Authorization, QWidget*> actions_;
    std::map<Authorization, std::vector<PermissionAdvice::Action>> shownActions_;
    std::map<Authorization, QLabel*> findings_;
    QLabel* networkNote_ = nullptr;
};

} // namespace ambrellis
