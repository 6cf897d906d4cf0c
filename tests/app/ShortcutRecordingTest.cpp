// The shortcut recorder over the application's real key events: native X keycodes
// go through the key-code table into the model's recording.

#include "SettingsFixture.h"

#include "platform/InputTaps.h"
#include "platform/linux/qt/QtLocalKeyMonitors.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QSpontaneKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

using namespace ambrellis;
using namespace ambrellis::test;

namespace {

using ShortcutCaptureState = SettingsViewModel::ShortcutCaptureState;

// X keycodes (evdev + 8) of a PC keyboard.
constexpr quint32 kXA = 38, kXF5 = 71, kXBackslash = 51, kXLeftControl = 37, kXSysRq = 107;

struct NativeKey {
    quint32 xKeycode;
    int qtKey;
    Qt::KeyboardModifiers modifiers;
    QString text;
};

class ShortcutRecordingTest : public ::testing::Test {
protected:
    SettingsFixture f;
    QtLocalKeyMonitors monitors;
    QLineEdit field;
    std::unique_ptr<SettingsViewModel> model;

    void SetUp() override
    {
        model = f.make(monitors);
        field.show();
    }

    // Delivers a press the way the window system does: the shortcut-override query,
    // then (unless a shortcut took it) the press. Answers whether the field saw it.
    bool press(const NativeKey& k)
    {
        const QString before = field.text();
        QKeyEvent override(QEvent::ShortcutOverride, k.qtKey, k.modifiers, k.xKeycode, 0, 0, k.text);
        override.ignore();
        QSpontaneKeyEvent::setSpontaneous(&override);
        QCoreApplication::instance()->notify(&field, &override);
        QKeyEvent keyPress(QEvent::KeyPress, k.qtKey, k.modifiers, k.xKeycode, 0, 0, k.text);
        QSpontaneKeyEvent::setSpontaneous(&keyPress);
        QCoreApplication::instance()->notify(&field, &keyPress);
        return field.text() != before;
    }
};

TEST_F(ShortcutRecordingTest, NativeKeysAreRecordedThroughTheTable)
{
    struct Case {
        const char* name;
        NativeKey key;
        HotKeyShortcut recorded;
    };
    const Case cases[] = {
        {"a letter with Control", {kXA, Qt::Key_A, Qt::ControlModifier, QString()}, {0, 0x1000, QStringLiteral("⌃A")}},
        {"a function key", {kXF5, Qt::Key_F5, Qt::NoModifier, QString()}, {96, 0, QStringLiteral("F5")}},
        {"a key with modifiers",
         {kXBackslash, Qt::Key_Bar, Qt::ShiftModifier | Qt::MetaModifier | Qt::AltModifier, QStringLiteral("|")},
         {42, 0xB00, QStringLiteral("⌥⇧⌘\\")}},
    };
    for (const Case& c : cases) {
        model->beginShortcutCapture();
        EXPECT_FALSE(press(c.key)) << c.name;
        EXPECT_EQ(model->shortcutCaptureState(), ShortcutCaptureState::captured(c.recorded)) << c.name;
        EXPECT_EQ(model->hotKeyShortcut(), c.recorded) << c.name;
        EXPECT_EQ(f.store.hotKeyShortcut().keyCode, c.recorded.keyCode) << c.name;
    }
    // Recording over, keys reach the field again.
    EXPECT_TRUE(press({kXA, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")}));
    EXPECT_EQ(field.text(), QStringLiteral("a"));
}

TEST_F(ShortcutRecordingTest, UnknownKeycodeIsLoggedOnceAndRecordingGoesOn)
{
    LogCapture log;
    model->beginShortcutCapture();

    EXPECT_FALSE(press({kXSysRq, Qt::Key_Print, Qt::NoModifier, QString()}));
    EXPECT_EQ(model->shortcutCaptureState(), ShortcutCaptureState::recording());
    const QStringList lines = log.messages(QStringLiteral("app"));
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.front().contains(QStringLiteral("107"))) << lines.front().toStdString();

    // A modifier pressed on its way to a combination is no key of its own.
    EXPECT_FALSE(press({kXLeftControl, Qt::Key_Control, Qt::ControlModifier, QString()}));
    EXPECT_EQ(model->shortcutCaptureState(), ShortcutCaptureState::recording());
    EXPECT_EQ(log.messages(QStringLiteral("app")).size(), 1);

    EXPECT_FALSE(press({kXF5, Qt::Key_F5, Qt::NoModifier, QString()}));
    EXPECT_EQ(model->shortcutCaptureState().kind(), ShortcutCaptureState::Kind::captured);
}

TEST_F(ShortcutRecordingTest, TextIsNotTypedAndShortcutsDoNotFireWhileRecording)
{
    LogCapture log; // the keys without native codes are logged
    int fired = 0;
    QShortcut shortcut(QKeySequence(Qt::Key_F2), &field);
    QObject::connect(&shortcut, &QShortcut::activated, [&] { ++fired; });
    QApplication::setActiveWindow(&field);
    field.setFocus();

    model->beginShortcutCapture();
    QTest::keyClick(&field, Qt::Key_B);
    EXPECT_TRUE(field.text().isEmpty());
    // Without a native keycode the key has no code: swallowed, nothing recorded.
    QTest::keyClick(&field, Qt::Key_F2);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(model->shortcutCaptureState(), ShortcutCaptureState::recording());

    model->cancelShortcutCapture();
    QTest::keyClick(&field, Qt::Key_B);
    EXPECT_EQ(field.text(), QStringLiteral("b"));
    QTest::keyClick(&field, Qt::Key_F2);
    EXPECT_EQ(fired, 1);
}

TEST(QtLocalKeyMonitorsTest, TranslatesModifiersToEventFlags)
{
    struct Case {
        Qt::KeyboardModifiers qt;
        quint32 native;
        quint64 flags;
    };
    const Case cases[] = {
        {Qt::NoModifier, 0, 0},
        {Qt::ShiftModifier, 0x1, EventFlag::shift},
        {Qt::ControlModifier | Qt::AltModifier, 0xC, EventFlag::control | EventFlag::option},
        {Qt::MetaModifier, 0x40, EventFlag::command},
        {Qt::NoModifier, 0x2, EventFlag::capsLock},
    };
    for (const Case& c : cases) {
        QKeyEvent e(QEvent::KeyPress, Qt::Key_A, c.qt, kXA, 0, c.native, QStringLiteral("a"));
        const auto press = QtLocalKeyMonitors::translate(e);
        ASSERT_TRUE(press);
        EXPECT_EQ(press->keyCode, quint16(0));
        EXPECT_EQ(press->modifierFlags, c.flags) << c.native;
    }
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, 50, 0, 0x1);
    EXPECT_FALSE(QtLocalKeyMonitors::translate(shift));
}

} // namespace
