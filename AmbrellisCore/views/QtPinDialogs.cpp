/*
 * Asks the user for a link, a key combination or an application in a modal dialog, and gives back
 * the answer or nothing on Cancel. The three questions each build an input widget and pass it to
 * runPinDialog, which adds the title, text and buttons and blocks until the dialog closes. The
 * dialog owns the input widget and destroys it on return, so answers are copied into local
 * variables by signal handlers while it runs.
 */
#include "views/QtPinDialogs.h"

#include "triggers/KeyNaming.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrellis {

PinLinkField::PinLinkField(QWidget* parent) : QLineEdit(parent)
{
    setPlaceholderText(QStringLiteral("https://"));
    setFixedSize(300, 24);
}

bool PinLinkField::handleEditingKey(QKeyEvent* e)
{
    const Qt::KeyboardModifiers mods = e->modifiers();
    // Control together with Alt or Meta is left to the normal handling, so characters typed with
    // such combinations still arrive. Shift is not checked: Control+Shift+V pastes too.
    if (!(mods & Qt::ControlModifier) || (mods & (Qt::AltModifier | Qt::MetaModifier)))
        return false;
    switch (e->key()) {
    case Qt::Key_V: paste(); return true;
    case Qt::Key_C: copy(); return true;
    case Qt::Key_X: cut(); return true;
    case Qt::Key_A: selectAll(); return true;
    default: return false;
    }
}

bool PinLinkField::event(QEvent* e)
{
    // Claim the editing keys before any window shortcut does.
    if (e->type() == QEvent::ShortcutOverride) {
        auto* k = static_cast<QKeyEvent*>(e);
        const Qt::KeyboardModifiers mods = k->modifiers();
        // Accepting the override makes Qt deliver the key as an ordinary press, which
        // keyPressEvent then handles. The condition has to match handleEditingKey, or a key would
        // be claimed here and not acted on there.
        if ((mods & Qt::ControlModifier) && !(mods & (Qt::AltModifier | Qt::MetaModifier))
            && (k->key() == Qt::Key_V || k->key() == Qt::Key_C || k->key() == Qt::Key_X || k->key() == Qt::Key_A)) {
            e->accept();
            return true;
        }
    }
    return QLineEdit::event(e);
}

void PinLinkField::keyPressEvent(QKeyEvent* e)
{
    if (handleEditingKey(e)) {
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

ShortcutCaptureField::ShortcutCaptureField(KeyEventReader reader, const KeyboardLayout* layout, QWidget* parent)
    : QLineEdit(parent), reader_(std::move(reader)), layout_(layout)
{
    // Typed characters never enter the text; it changes through setText in record. The layout
    // pointer is kept without ownership and read at each capture, so it must outlive the field.
    setReadOnly(true);
    setAlignment(Qt::AlignCenter);
    setPlaceholderText(QStringLiteral("Press a shortcut"));
    setFixedSize(300, 28);
    setFocusPolicy(Qt::StrongFocus);
    setContextMenuPolicy(Qt::NoContextMenu);
}

bool ShortcutCaptureField::event(QEvent* e)
{
    // Every combination is the user's answer, even one the window would take as a
    // shortcut; Tab too.
    if (e->type() == QEvent::ShortcutOverride) {
        e->accept();
        return true;
    }
    // Goes straight to keyPressEvent because QWidget::event would use Tab and Backtab to move the
    // focus before the field saw them.
    if (e->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent*>(e));
        return true;
    }
    return QLineEdit::event(e);
}

void ShortcutCaptureField::keyPressEvent(QKeyEvent* e)
{
    record(*e);
    // Accepted even if nothing was recorded; an ignored Escape would travel up to the dialog and
    // close it.
    e->accept();
}

void ShortcutCaptureField::record(const QKeyEvent& e)
{
    if (!reader_)
        return;
    const std::optional<LocalKeyPress> press = reader_(e);
    // An earlier capture and its text stay in place in this case.
    if (!press || !press->keyCode)
        return; // a modifier alone, or a key without a stored code
    CapturedKeyCombination c;
    c.keyCode = *press->keyCode;
    c.carbonModifiers = KeyNaming::carbonModifiers(press->modifierFlags);
    c.displayName = KeyNaming::description(c.keyCode, c.carbonModifiers, layout_);
    // Must come before setText, which emits textChanged at once: the handler in askForKeys reads
    // captured() during that call.
    captured_ = c;
    setText(KeyNaming::desktopName(c.displayName, c.keyCode, c.carbonModifiers));
}

bool QtPinDialogs::runPinDialog(const QString& message, const QString& informative, QWidget* accessory)
{
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Ambrellis"));
    dialog.setModal(true);
    auto* layout = new QVBoxLayout(&dialog);
    auto* title = new QLabel(message);
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* info = new QLabel(informative);
    info->setTextFormat(Qt::PlainText);
    info->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(info);
    // Adding the widget to the layout gives it to the dialog, which lives on this stack frame.
    // Callers must not touch the accessory after this method returns. Null is allowed and leaves
    // the input out.
    if (accessory)
        layout->addWidget(accessory);
    auto* buttons = new QDialogButtonBox;
    QPushButton* pin = buttons->addButton(QStringLiteral("Pin"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    pin->setDefault(true);
    pin->setAutoDefault(true);
    // The capture field must see Return and Escape as keys, not as the buttons.
    if (qobject_cast<ShortcutCaptureField*>(accessory))
        pin->setDefault(false), pin->setAutoDefault(false);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (accessory)
        accessory->setFocus();
    // Shown ahead of exec so that beforeRun, which is called before the blocking loop starts,
    // receives a visible dialog.
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    if (beforeRun)
        beforeRun(&dialog);
    // Closing the window without a button counts as a rejection, like Cancel.
    return dialog.exec() == QDialog::Accepted;
}

std::optional<QString> QtPinDialogs::askForLinkText()
{
    auto* field = new PinLinkField;
    QString text;
    // Pin with an untouched field returns an empty string, which differs from the nullopt of
    // Cancel.
    QObject::connect(field, &QLineEdit::textChanged, field, [&text](const QString& t) { text = t; });
    if (!runPinDialog(QStringLiteral("Pin a link"), QStringLiteral("Opens in your default browser."), field))
        return std::nullopt;
    return text;
}

std::optional<CapturedKeyCombination> QtPinDialogs::askForKeys()
{
    auto* field = new ShortcutCaptureField(reader_, layout_);
    std::optional<CapturedKeyCombination> captured;
    // Pin before any key was captured returns nullopt, so callers cannot tell it from Cancel.
    QObject::connect(field, &QLineEdit::textChanged, field, [&captured, field] { captured = field->captured(); });
    if (!runPinDialog(QStringLiteral("Pin a keyboard shortcut"),
                      QStringLiteral("Press the keys now. They are sent to the front window when you click the slot."),
                      field))
        return std::nullopt;
    return captured;
}

std::optional<QUrl> QtPinDialogs::chooseApplication(const std::vector<ApplicationChoiceItem>& applications)
{
    auto* list = new QListWidget;
    list->setMinimumSize(300, 320);
    for (const ApplicationChoiceItem& app : applications) {
        // Names come from desktop entries: shown as plain text (list items never
        // interpret markup).
        auto* item = new QListWidgetItem(app.icon.isNull() ? QIcon() : QIcon(QPixmap::fromImage(app.icon)), app.name);
        item->setData(Qt::UserRole, app.location);
        list->addItem(item);
    }
    // The first row is selected before the handler is connected, so that change goes unnoticed and
    // chosen is filled by hand below. Pin without moving the selection therefore returns the first
    // application; an empty list returns nullopt.
    if (list->count() > 0)
        list->setCurrentRow(0);
    std::optional<QUrl> chosen;
    QObject::connect(list, &QListWidget::currentItemChanged, list, [&chosen](QListWidgetItem* item) {
        chosen = item ? std::optional<QUrl>(item->data(Qt::UserRole).toUrl()) : std::nullopt;
    });
    if (list->currentItem())
        chosen = list->currentItem()->data(Qt::UserRole).toUrl();
    if (!runPinDialog(QStringLiteral("Pin an app"), QStringLiteral("Opens the app, or brings it to the front."), list))
        return std::nullopt;
    return chosen;
}

} // namespace ambrellis
