#pragma once

#include "platform/KeyboardLayout.h"
#include "platform/LocalKeyMonitors.h"
#include "platform/PinDialogs.h"

#include <QLineEdit>

#include <optional>

class QWidget;

namespace ambrellis {

// The link dialog's field: Control with V, C, X or A pastes, copies, cuts and selects
// all (with or without Shift, never with Alt or Super); other keys edit as usual.
class PinLinkField final : public QLineEdit {
    Q_OBJECT
public:
    explicit PinLinkField(QWidget* parent = nullptr);

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    bool handleEditingKey(QKeyEvent* e);
};

// Records the next key combination pressed while it has the focus, and shows its
// name. Every key press is taken, shortcuts included; the reader gives its key code
// (without one, nothing is recorded).
class ShortcutCaptureField final : public QLineEdit {
    Q_OBJECT
public:
    explicit ShortcutCaptureField(KeyEventReader reader, const KeyboardLayout* layout = nullptr,
                                  QWidget* parent = nullptr);
    const std::optional<CapturedKeyCombination>& captured() const { return captured_; }

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void record(const QKeyEvent& e);
    KeyEventReader reader_;
    const KeyboardLayout* layout_;
    std::optional<CapturedKeyCombination> captured_;
};

// The dialogs as Qt windows, raised and activated so they come in front of the
// application the user was in.
class QtPinDialogs final : public PinDialogs {
public:
    explicit QtPinDialogs(KeyEventReader reader, const KeyboardLayout* layout = nullptr)
        : reader_(std::move(reader)), layout_(layout)
    {}

    std::optional<QString> askForLinkText() override;
    std::optional<CapturedKeyCombination> askForKeys() override;
    std::optional<QUrl> chooseApplication(const std::vector<ApplicationChoiceItem>& applications) override;

    // A modal alert with the texts, the accessory (which gets the focus) and the
    // buttons "Pin" and "Cancel"; true when "Pin" ended it. `beforeRun` is called once
    // the dialog is built (tests answer it from there).
    static bool runPinDialog(const QString& message, const QString& informative, QWidget* accessory);
    static inline std::function<void(QWidget* dialog)> beforeRun;

private:
    KeyEventReader reader_;
    const KeyboardLayout* layout_;
};

} // namespace ambrellis
