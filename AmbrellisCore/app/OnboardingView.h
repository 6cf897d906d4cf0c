#pragma once

#include "windows/PermissionsManager.h"

#include <QColor>
#include <QDialog>

#include <functional>
#include <map>

class QLabel;
class QPushButton;

namespace ambrellis {

namespace settings {
class NoteLabel;
}

class AuthorizationRow;

// The setup window: a welcome, one row per permission with its live status and the
// ways to grant it, advice on choosing a mouse button, and a button that ends setup.
// A dialog, so that Return presses that button. Showing it starts the permissions
// poll and hiding it ends the poll, once each; minimising is neither.
class OnboardingView final : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 520;
    static constexpr int kHeight = 620;
    static constexpr double kBrandMarkSize = 40;

    // onDone records that setup is complete and closes the window; the permissions
    // model outlives the view.
    OnboardingView(PermissionsManager& permissions, std::function<void()> onDone, QWidget* parent = nullptr);
    ~OnboardingView() override;

    // Undetermined is secondary here, unlike in the settings window.
    static QColor statusColor(AuthorizationStatus status, const QWidget& w);
    static QString statusText(AuthorizationStatus status);
    static QString description(Authorization a);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* header();
    QWidget* mouseSetup();
    QWidget* footer();
    QWidget* bullet(const QString& text);
    void refresh();

    PermissionsManager& permissions_;
    std::function<void()> onDone_;
    std::map<Authorization, AuthorizationRow*> rows_;
    settings::NoteLabel* allSet_ = nullptr;
    QLabel* continueNote_ = nullptr;
    QPushButton* doneButton_ = nullptr;
    bool polling_ = false;
};

} // namespace ambrellis
