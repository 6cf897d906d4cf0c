/*
 * Tests how typed text becomes a pinned link, how pins are named, how two input fields react to
 * synthetic key events, and what the modal pin dialogs return. The field tests send events
 * straight to a widget and read the result at once. The dialog tests must install a hook before
 * calling a dialog, because that call blocks; the hook queues a button click that runs in the
 * dialog's own event loop and lets the call return.
 */
#include "views/QtPinDialogs.h"

#include "platform/linux/qt/QtLocalKeyMonitors.h"

#include "overlay/PinnedShortcut.h"
#include "triggers/KeyNaming.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

using namespace ambrellis;

namespace {

void key(QWidget* w, int k, Qt::KeyboardModifiers mods, quint32 xKeycode = 0, const QString& text = {})
{
    // Qt offers a key as ShortcutOverride before it delivers the KeyPress, so both are sent in
    // that order. sendEvent is synchronous, which lets the caller check the widget straight
    // afterwards. The X keycode travels as the native scan code.
    QKeyEvent over(QEvent::ShortcutOverride, k, mods, xKeycode, 0, 0, text);
    QCoreApplication::sendEvent(w, &over);
    QKeyEvent press(QEvent::KeyPress, k, mods, xKeycode, 0, 0, text);
    QCoreApplication::sendEvent(w, &press);
}

// Presses a dialog button by its text once the dialog runs.
void answerWith(const QString& button, std::function<void(QDialog*)> before = {})
{
    QtPinDialogs::beforeRun = [button, before](QWidget* d) {
        auto* dialog = static_cast<QDialog*>(d);
        // A zero timer waits for an event loop, so the click comes once the dialog is running.
        // With the dialog as context, the timer is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, dialog, [dialog, button, before] {
            if (before)
                before(dialog);
            // The text must match exactly: if no button has it, nothing is clicked and the dialog
            // goes on waiting.
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                if (b->text() == button)
                    b->click();
        });
    };
}

} // namespace

TEST(PinnedLinks, TypedTextBecomesALinkWithAHost)
{
    struct Case {
        const char* typed;
        const char* expected; // empty: none
    };
    // Text without a scheme gets https, and a given scheme is kept. Blanks around the text are
    // trimmed, but one inside the host rejects it.
    const Case cases[] = {
        {"example.com", "https://example.com"},
        {" \texample.com/path\t ", "https://example.com/path"},
        {"ftp://files.example.org/x", "ftp://files.example.org/x"},
        {"https://", ""},
        {"   ", ""},
        {"", ""},
        {"example.com/?a=b://c", ""},
        {"exa mple.com", ""},
    };
    for (const Case& c : cases) {
        const auto link = PinnedShortcut::linkFromTypedText(QString::fromUtf8(c.typed));
        if (!*c.expected)
            EXPECT_FALSE(link) << c.typed;
        else {
            ASSERT_TRUE(link) << c.typed;
            EXPECT_EQ(link->url().toString(), QString::fromUtf8(c.expected));
        }
    }
}

TEST(PinnedLinks, NamesForTheOpenRow)
{
    // The stored name uses symbols while the row expects "Shift+Super+5", so returning the stored
    // string would fail.
    HotKeyShortcut keys{23, 0x300, QStringLiteral("\u21E7\u23185")};
    // A web link is named by its host, and a mailto link, having none, by its whole text. An
    // application loses its folder and last suffix only, so inner dots stay, and a trailing slash
    // does not leave the name empty.
    const struct {
        PinnedShortcut shortcut;
        const char* name;
    } cases[] = {
        {PinnedShortcut::link(QUrl(QStringLiteral("https://www.example.com/a"))), "www.example.com"},
        {PinnedShortcut::link(QUrl(QStringLiteral("mailto:someone@example.com"))), "mailto:someone@example.com"},
        {PinnedShortcut::app(QUrl::fromLocalFile(QStringLiteral("/usr/share/applications/org.gnome.Maps.desktop"))),
         "org.gnome.Maps"},
        {PinnedShortcut::app(QUrl::fromLocalFile(QStringLiteral("/opt/Tool.app/"))), "Tool"},
        {PinnedShortcut::keys(keys), "Shift+Super+5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.shortcut.name(), QString::fromUtf8(c.name));
}

TEST(PinLinkField, ControlKeysEditAndAltGoesToTheField)
{
    PinLinkField field;
    QGuiApplication::clipboard()->setText(QStringLiteral("example.org"));
    key(&field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field.text(), QStringLiteral("example.org"));
    key(&field, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(field.selectedText(), QStringLiteral("example.org"));
    // Cut relies on the selection made just before: it empties the field and puts the text back on
    // the clipboard.
    key(&field, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(field.text(), QString());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("example.org"));
    // New clipboard text makes a wrong paste visible. Whether the letter itself is inserted is
    // left open.
    QGuiApplication::clipboard()->setText(QStringLiteral("zzz"));
    key(&field, Qt::Key_V, Qt::ControlModifier | Qt::AltModifier, 0, QStringLiteral("v"));
    EXPECT_FALSE(field.text().contains(QStringLiteral("zzz")));
}

TEST(ShortcutCaptureField, RecordsTheLastCombinationWithItsName)
{
    ShortcutCaptureField field{&QtLocalKeyMonitors::translate};
    EXPECT_FALSE(field.captured());
    EXPECT_EQ(field.placeholderText(), QStringLiteral("Press a shortcut"));
    // Super-Shift-5: the 5 key is evdev 6, X keycode 14; designed code 23.
    key(&field, Qt::Key_Percent, Qt::MetaModifier | Qt::ShiftModifier, 14, QStringLiteral("%"));
    ASSERT_TRUE(field.captured());
    // The event carries the percent sign that Shift produces, but the recorded code is that of the
    // 5 key.
    EXPECT_EQ(field.captured()->keyCode, 23);
    EXPECT_EQ(field.captured()->carbonModifiers, 0x300u);
    // Shown as the desktop writes it, kept in the stored form.
    EXPECT_EQ(field.text(), QStringLiteral("Shift+Super+5"));
    EXPECT_EQ(field.captured()->displayName, KeyNaming::description(23, 0x300));
    key(&field, Qt::Key_Shift, Qt::ShiftModifier, 50); // a modifier alone changes nothing
    EXPECT_EQ(field.captured()->keyCode, 23);
    // X keycodes are evdev codes plus 8, so Tab, evdev 15, arrives as 23. That is not the stored
    // code 23 of the 5 key; Tab is stored as 48.
    key(&field, Qt::Key_Tab, Qt::NoModifier, 23); // Tab is recorded too
    EXPECT_EQ(field.captured()->keyCode, 48);
    EXPECT_EQ(field.captured()->carbonModifiers, 0u);
}

TEST(QtPinDialogs, AnswersAndCancels)
{
    QtPinDialogs dialogs{&QtLocalKeyMonitors::translate};
    answerWith(QStringLiteral("Cancel"));
    EXPECT_EQ(dialogs.askForLinkText(), std::nullopt);

    answerWith(QStringLiteral("Pin"),
               [](QDialog* d) { d->findChild<PinLinkField*>()->setText(QStringLiteral("example.net")); });
    EXPECT_EQ(dialogs.askForLinkText(), QStringLiteral("example.net"));

    answerWith(QStringLiteral("Pin")); // nothing pressed
    // Accepting without a recorded combination gives the same empty answer as cancelling.
    EXPECT_EQ(dialogs.askForKeys(), std::nullopt);

    const std::vector<ApplicationChoiceItem> apps = {
        {QStringLiteral("<b>Maps</b>"), QUrl::fromLocalFile(QStringLiteral("/a/maps.desktop")), {}},
        {QStringLiteral("Files"), QUrl::fromLocalFile(QStringLiteral("/a/files.desktop")), {}},
    };
    answerWith(QStringLiteral("Pin"), [](QDialog* d) {
        auto* list = d->findChild<QListWidget*>();
        EXPECT_EQ(list->item(0)->text(), QStringLiteral("<b>Maps</b>"));
        list->setCurrentRow(1);
    });
    EXPECT_EQ(dialogs.chooseApplication(apps), QUrl::fromLocalFile(QStringLiteral("/a/files.desktop")));
    answerWith(QStringLiteral("Cancel"));
    EXPECT_EQ(dialogs.chooseApplication(apps), std::nullopt);
    // The hook is static and outlives the test, so it is cleared to keep it from answering dialogs
    // opened later.
    QtPinDialogs::beforeRun = {};
}
