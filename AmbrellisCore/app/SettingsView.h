#pragma once

#include "app/SettingsViewModel.h"

#include <QWidget>

#include <map>
#include <vector>

class QButtonGroup;
class QComboBox;
class QLabel;
class QRadioButton;
class QStackedWidget;

namespace ambrellis {

class PermissionsManager;

namespace settings {
class NoteLabel;
class SidebarItem;
} // namespace settings

// The Trigger pane: the trigger button (from a list or by pressing it), what a press
// does, and the keyboard shortcut (from a list or by recording it). It keeps no
// state of its own: every control is refreshed from the model's change signals.
class TriggerPane final : public QWidget {
    Q_OBJECT

public:
    TriggerPane(PermissionsManager& permissions, SettingsViewModel& model, QWidget* parent = nullptr);

private:
    void buildMouseSection();
    void buildBehaviourSection();
    void buildKeyboardSection();

    void refreshButtonPicker();
    void refreshCaptureRow();
    void refreshBehaviour();
    void refreshShortcutPicker();
    void refreshRecordRow();
    void refreshHotKeyStatus();

    PermissionsManager& permissions_;
    SettingsViewModel& model_;

    QComboBox* buttonPicker_ = nullptr;
    std::vector<TriggerButton> buttonOptions_;
    std::map<SettingsViewModel::CaptureState::Kind, QWidget*> capturePages_;
    settings::NoteLabel* capturedNote_ = nullptr;
    settings::NoteLabel* captureFailureNote_ = nullptr;
    settings::NoteLabel* middleButtonWarning_ = nullptr;

    QButtonGroup* behaviour_ = nullptr;

    QComboBox* shortcutPicker_ = nullptr;
    // The picker's entries by position: two may share an id.
    std::vector<HotKeyShortcut> shortcutOptions_;
    std::map<SettingsViewModel::ShortcutCaptureState::Kind, QWidget*> recordPages_;
    settings::NoteLabel* recordedNote_ = nullptr;
    settings::NoteLabel* recordFailureNote_ = nullptr;
    settings::NoteLabel* recordingQuietNote_ = nullptr; // a recording that hears nothing
    settings::NoteLabel* f13Warning_ = nullptr;
    settings::NoteLabel* hotKeyStatus_ = nullptr;
};

// The settings window's content: a sidebar of the four panes under the brand header,
// a divider, and the selected pane as a grouped form. Showing it starts the
// permissions poll; hiding it ends the poll and abandons a button capture and a
// recording. Both models outlive the view.
class SettingsView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSidebarWidth = 168;
    static constexpr double kBrandMarkSize = 22;

    SettingsView(PermissionsManager& permissions, SettingsViewModel& model, QWidget* parent = nullptr);
    ~SettingsView() override;

    static QString title(SettingsPane pane);
    static QString symbol(SettingsPane pane);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildSidebar();
    QWidget* buildDetail();
    void refreshSelection();
    void disappear();

    PermissionsManager& permissions_;
    SettingsViewModel& model_;
    std::map<SettingsPane, settings::SidebarItem*> sidebarItems_;
    std::map<SettingsPane, QWidget*> panes_; // the detail's page of each pane
    QStackedWidget* detail_ = nullptr;
    bool polling_ = false;
};

} // namespace ambrellis
