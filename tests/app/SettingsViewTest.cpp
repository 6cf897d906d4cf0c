/*
 * Checks the settings window through its real widgets: tests click named parts, choose in pickers
 * and read the texts shown, then compare them with the model, the store and the callback counters.
 * open() builds the window and its model, so anything the fixture passes to them, such as a
 * scheduler or keyboard layout, has to be set before it. Button answers come from completion and
 * keys from keyMonitors, or from real Qt events in one test. Other tests measure contrast in a
 * picture of the window and read stored shortcuts back from a JSON file.
 */
#include "SettingsFixture.h"

#include "app/SettingsView.h"
#include "app/SettingsWidgets.h"
#include "platform/InputTaps.h"
#include "platform/Scheduler.h"
#include "overlay/PinnedShortcut.h"
#include "platform/linux/system/JsonConfigFile.h"
#include "platform/linux/qt/QtLocalKeyMonitors.h"
#include "platform/linux/qt/QtWidgetPalette.h"
#include "platform/simulated/SimulatedKeyboardLayout.h"
#include "platform/simulated/SimulatedPermissions.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "windows/PermissionsManager.h"
#include "windows/SettingsStore.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>
#include <cmath>

using namespace ambrellis;
using namespace ambrellis::test;

namespace {

using CaptureState = SettingsViewModel::CaptureState;
using ShortcutCaptureState = SettingsViewModel::ShortcutCaptureState;

// Walks the row through idle, waiting, captured and failed. Comparing the complete list of texts
// checks the order as well, and that no control of the previous state is still showing.
TEST_F(SettingsViewTest, CaptureRowInEachState)
{
    open();
    EXPECT_EQ(texts("captureRow"), QStringList{"Detect Button…"});

    click("captureRow", QStringLiteral("Detect Button…"));
    EXPECT_EQ(captureRequests, 1);
    EXPECT_EQ(texts("captureRow"), (QStringList{"Press any mouse button now…", "Cancel"}));

    // X uses buttons 4 to 7 for scrolling, so the side buttons start at 8 there: button 3 here is
    // 8, and 5 is 10.
    completion(TriggerButton{5});
    // Named by the X button number xev shows.
    EXPECT_EQ(texts("captureRow"), (QStringList{"Using Button 10", "Detect Again"}));
    EXPECT_EQ(picker("buttonPicker").currentText(), QStringLiteral("Button 10"));
    // The presets 2, 3 and 4, plus the captured button.
    EXPECT_EQ(picker("buttonPicker").count(), 4);

    click("captureRow", QStringLiteral("Detect Again"));
    completion(std::nullopt);
    // A failed capture offers only Try Again.
    EXPECT_EQ(texts("captureRow"), (QStringList{SettingsViewModel::kCaptureFailureText, "Try Again"}));

    click("captureRow", QStringLiteral("Try Again"));
    click("captureRow", QStringLiteral("Cancel"));
    EXPECT_EQ(captureCancels, 1);
    EXPECT_EQ(model->captureState(), CaptureState::idle());
    EXPECT_EQ(texts("captureRow"), QStringList{"Detect Button…"});
    // Cancelling gives up only the new attempt; the button captured earlier stays in the store.
    EXPECT_EQ(store.triggerButton().number, 5);
}

TEST_F(SettingsViewTest, MiddleButtonWarningOnlyForButtonTwo)
{
    open();
    EXPECT_TRUE(shown("middleButtonWarning"));

    // Entry 1 is button 3, as the list starts at button 2. Setting the index from code is enough
    // to write the choice through.
    picker("buttonPicker").setCurrentIndex(1);
    EXPECT_EQ(store.triggerButton().number, 3);
    EXPECT_FALSE(shown("middleButtonWarning"));

    // Back to button 2 by capture.
    click("captureRow", QStringLiteral("Detect Button…"));
    completion(TriggerButton{2});
    EXPECT_TRUE(shown("middleButtonWarning"));
    // The capture changed the model, and the picker has to follow without being touched.
    EXPECT_EQ(picker("buttonPicker").currentIndex(), 0);
}

TEST_F(SettingsViewTest, F13WarningOnlyForTheF13Preset)
{
    open();
    EXPECT_FALSE(shown("f13Warning"));

    QComboBox& shortcuts = picker("shortcutPicker");
    // The seven presets alone; F13 is the last, at index 6. The test stops here if the count is
    // off, since the indexes below depend on it.
    ASSERT_EQ(shortcuts.count(), 7);
    shortcuts.setCurrentIndex(6);
    EXPECT_EQ(model->hotKeyShortcut(), HotKeyShortcut::presets()[6]);
    EXPECT_TRUE(shown("f13Warning"));
    // Between the record row and the status line.
    const int f13 = part("f13Warning").mapTo(view.get(), QPoint()).y();
    EXPECT_LT(part("recordRow").mapTo(view.get(), QPoint()).y(), f13);
    EXPECT_GT(part("hotKeyStatus").mapTo(view.get(), QPoint()).y(), f13);

    // F13 with Command is no preset: recorded, listed first, no warning.
    click("recordRow", QStringLiteral("Record Shortcut…"));
    keyMonitors.press(105, EventFlag::command);
    EXPECT_FALSE(shown("f13Warning"));
    // One more than the presets. The reference taken above still holds, because the picker is
    // refilled and not replaced.
    EXPECT_EQ(shortcuts.count(), 8);
    EXPECT_EQ(shortcuts.currentIndex(), 0);
    EXPECT_EQ(shortcuts.currentText(), QStringLiteral("Super+F13"));
    // Refilling the picker wrote nothing of its own.
    EXPECT_EQ(defaults.writes, (QStringList{SettingsStore::Keys::hotKeyShortcut, SettingsStore::Keys::hotKeyShortcut}));
}

// Entry 0 is the recorded shortcut and entry 6 the preset with the same keys, moved from 5 by the
// extra entry. A picker that looked up its choice by id would find entry 0 first and keep the
// recorded name.
TEST_F(SettingsViewTest, PickerKeepsOptionsThatShareAnIdApart)
{
    open();
    click("recordRow", QStringLiteral("Record Shortcut…"));
    keyMonitors.press(42, EventFlag::command | EventFlag::shift); // ⇧⌘\, the keys of the ⌘⇧\ preset
    QComboBox& shortcuts = picker("shortcutPicker");
    ASSERT_EQ(shortcuts.count(), 8);
    EXPECT_EQ(shortcuts.itemText(0), QStringLiteral("Shift+Super+\\"));
    EXPECT_EQ(shortcuts.itemText(6), QStringLiteral("Super+Shift+\\"));

    shortcuts.setCurrentIndex(6);
    // Entry 6 of the longer list is preset 5. Once it is chosen the extra entry goes, and the
    // selection moves to index 5 with it.
    EXPECT_EQ(model->hotKeyShortcut(), HotKeyShortcut::presets()[5]);
    EXPECT_EQ(shortcuts.count(), 7) << "the recorded name is gone once the preset is chosen";
    EXPECT_EQ(shortcuts.currentIndex(), 5);
}

// Unlike the button row, a failed recording offers Cancel beside Try Again.
TEST_F(SettingsViewTest, RecordRowInEachState)
{
    open();
    EXPECT_EQ(texts("recordRow"), QStringList{"Record Shortcut…"});
    click("recordRow", QStringLiteral("Record Shortcut…"));
    EXPECT_EQ(texts("recordRow"), (QStringList{"Press the keys now…", "Cancel"}));

    keyMonitors.press(0, EventFlag::shift);
    EXPECT_EQ(texts("recordRow"), (QStringList{SettingsViewModel::kRecordingFailureText, "Try Again", "Cancel"}));
    // After a failure, Cancel has to do two things: set the state to idle, which the model's
    // cancelShortcutCapture() alone does not do, and remove the monitor that the failure left
    // installed.
    click("recordRow", QStringLiteral("Cancel"));
    EXPECT_EQ(model->shortcutCaptureState(), ShortcutCaptureState::idle());
    EXPECT_EQ(keyMonitors.installedCount(), 0);

    click("recordRow", QStringLiteral("Record Shortcut…"));
    keyMonitors.press(96); // F5
    EXPECT_EQ(texts("recordRow"), (QStringList{"Using F5", "Record Again"}));
    click("recordRow", QStringLiteral("Record Again"));
    EXPECT_EQ(model->shortcutCaptureState(), ShortcutCaptureState::recording());
    click("recordRow", QStringLiteral("Cancel"));
    EXPECT_EQ(texts("recordRow"), QStringList{"Record Shortcut…"});
}

// A window manager that keeps the combination (Alt+Tab under openbox) lets no key
// reach the window: after a moment the row says so, and any end of the recording,
// or a new one, takes the words away again.
TEST_F(SettingsViewTest, ARecordingThatHearsNoKeySaysTheDesktopMayHaveIt)
{
    // Has to be set before open(), so that the new model times its recording by the simulated
    // clock.
    recordingScheduler = &scheduler;
    open();
    const QStringList recording{"Press the keys now…", "Cancel"};
    const QStringList unanswered{"Press the keys now…", "Cancel", SettingsViewModel::kRecordingQuietText};
    click("recordRow", QStringLiteral("Record Shortcut…"));
    // Stops a tenth of a second short of the limit, and the second step covers the rest, so a
    // notice that came too early would be caught.
    scheduler.advance(SettingsViewModel::kRecordingQuietSeconds - 0.1);
    EXPECT_EQ(texts("recordRow"), recording) << "not at once";
    scheduler.advance(0.1);
    EXPECT_EQ(texts("recordRow"), unanswered);

    click("recordRow", QStringLiteral("Cancel"));
    EXPECT_EQ(texts("recordRow"), QStringList{"Record Shortcut…"});
    click("recordRow", QStringLiteral("Record Shortcut…"));
    EXPECT_EQ(texts("recordRow"), recording) << "a new recording starts quiet";
    // The full time again: the wait counts from the start of the new recording, and nothing is
    // carried over from the cancelled one.
    scheduler.advance(SettingsViewModel::kRecordingQuietSeconds);
    EXPECT_EQ(texts("recordRow"), unanswered);
    keyMonitors.press(96); // F5, late but heard
    EXPECT_EQ(texts("recordRow"), (QStringList{"Using F5", "Record Again"}));
    // The flag has to be cleared along with the words, or the notice could come back the next time
    // the row is drawn.
    EXPECT_FALSE(model->isRecordingUnanswered());
}

// Where the desktop cannot keep the overlay out of captures, the pane says so under
// the switch, instead of a promise it cannot keep.
TEST_F(SettingsViewTest, ShowInScreenshotsSaysWhenTheDesktopCannotHideTheSwitcher)
{
    for (const bool canHide : {true, false}) {
        // Set before open(), so that each pass gets a window built for that answer.
        canHideFromScreenshots = canHide;
        open();
        model->show(SettingsPane::appearance);
        const QStringList cards = texts("section-cards");
        const bool says = std::any_of(cards.begin(), cards.end(), [](const QString& t) {
            return t.startsWith(QStringLiteral("On X11 Ambrellis cannot keep the switcher out of screenshots"));
        });
        // Checks both directions: the notice must be there when hiding is impossible and must be
        // absent when it works. On failure the card texts are printed.
        EXPECT_EQ(says, !canHide) << cards.join(QLatin1Char('|')).toStdString();
    }
}

namespace {

// Relative luminance of an sRGB colour, from 0 for black to 1 for white. Each channel is made
// linear before the weighting, because the stored values do not grow evenly with light.
double luminance(QRgb c)
{
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// The order of the two colours does not matter. Equal colours give 1, and black on white gives
// 1.05 / 0.05 = 21, the highest value.
double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How a radio button's indicator stands out, read from the window's picture: the
// strongest contrast of any indicator pixel against the row beside it.
double indicatorContrast(const QImage& picture, QWidget& window, QRadioButton& radio)
{
    // The style works out the indicator's place from this option, so it has to carry the button's
    // own rectangle and state.
    QStyleOptionButton option;
    option.initFrom(&radio);
    const QRect local = radio.style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, &radio);
    // From the button's coordinates to the window's, since the picture shows the whole window.
    // This holds only while one picture pixel stands for one widget unit.
    const QRect indicator(radio.mapTo(&window, local.topLeft()), local.size());
    // Background sample, three pixels left of the indicator at half its height. That spot must lie
    // inside the picture and show the plain row.
    const QRgb row = picture.pixel(indicator.left() - 3, indicator.center().y());
    // Equal colours give 1, so this is the lowest contrast there can be.
    double best = 1;
    // QRect's bottom() and right() are the last pixels inside the rectangle, hence the comparisons
    // with <=.
    for (int y = indicator.top(); y <= indicator.bottom(); ++y)
        for (int x = indicator.left(); x <= indicator.right(); ++x)
            best = std::max(best, contrast(picture.pixel(x, y), row));
    return best;
}

} // namespace

// The dark scheme's radio buttons stand out from their rows as the light scheme's do:
// the unchosen ones by their ring, the chosen one by its mark.
TEST_F(SettingsViewTest, RadioButtonsKeepTheLightSchemesContrastInTheDark)
{
    // Zero is below any real contrast, so a reading left unfilled because a button was missing
    // cannot pass the dark limits.
    struct Reading {
        double unchosen = 0, chosen = 0;
    };
    // Opens a new window for each scheme, so nothing of the first palette carries over. Without a
    // palette the window keeps the one it starts with, which has to be light.
    const auto read = [&](const std::optional<QPalette>& palette) {
        open();
        if (palette)
            view->setPalette(*palette);
        view->resize(view->sizeHint());
        // RGB32 gives opaque pixels, whatever format the grab had.
        const QImage picture = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        auto* chosen = view->findChild<QRadioButton*>(QStringLiteral("behaviour-0"));
        auto* unchosen = view->findChild<QRadioButton*>(QStringLiteral("behaviour-1"));
        EXPECT_TRUE(chosen && unchosen && chosen->isChecked() && !unchosen->isChecked());
        if (!chosen || !unchosen)
            return Reading{};
        return Reading{indicatorContrast(picture, *view, *unchosen), indicatorContrast(picture, *view, *chosen)};
    };
    const Reading light = read(std::nullopt);
    // Lightness runs from 0 to 255. This has to be checked before the second read(), which
    // replaces the window that view points to.
    ASSERT_GT(view->palette().color(QPalette::Window).lightness(), 128) << "the light scheme first";
    const Reading dark = read(QtWidgetPalette::dark());
    ASSERT_LT(view->palette().color(QPalette::Window).lightness(), 128);
    // Kept with the test's results, so the measured values can be compared even when the test
    // passes.
    RecordProperty("ring, light and dark", QStringLiteral("%1 %2").arg(light.unchosen).arg(dark.unchosen).toStdString());
    RecordProperty("mark, light and dark", QStringLiteral("%1 %2").arg(light.chosen).arg(dark.chosen).toStdString());
    EXPECT_GE(dark.unchosen, std::min(light.unchosen, 3.0)) << "light " << light.unchosen;
    EXPECT_GE(dark.unchosen, 3.0) << "a ring that can be seen on the row";
    // The dark mark must match the light one, but only up to 7. With 12 in the light scheme, 8 in
    // the dark is enough; with 5, it must reach 5.
    EXPECT_GE(dark.chosen, std::min(light.chosen, 7.0)) << "light " << light.chosen;
}

TEST_F(SettingsViewTest, SwitchingPanesResetsAWaitingCapture)
{
    open();
    click("captureRow", QStringLiteral("Detect Button…"));
    auto& trigger = static_cast<QAbstractButton&>(part("sidebar-trigger"));
    auto& windows = static_cast<QAbstractButton&>(part("sidebar-windows"));
    EXPECT_TRUE(trigger.isChecked());

    // A checkable button normally turns off when clicked again. The one for the shown pane must
    // stay on, and the capture must go on waiting.
    trigger.click(); // the pane already shown
    EXPECT_TRUE(trigger.isChecked());
    EXPECT_EQ(captureCancels, 0);
    EXPECT_EQ(texts("captureRow"), (QStringList{"Press any mouse button now…", "Cancel"}));

    windows.click();
    EXPECT_EQ(model->selectedPane(), SettingsPane::windows);
    EXPECT_TRUE(windows.isChecked());
    EXPECT_FALSE(trigger.isChecked());
    EXPECT_FALSE(shown("pane-trigger"));
    EXPECT_EQ(captureCancels, 1);

    // Coming back must show the row at its start, not the waiting text from before the switch.
    trigger.click();
    EXPECT_TRUE(shown("pane-trigger"));
    EXPECT_EQ(texts("captureRow"), QStringList{"Detect Button…"});
}

// Uses the Qt key monitors, so real key events pass through them on their way to the widgets. The
// same Down key is sent twice: swallowed while recording, and moving the picker once the window
// was closed and opened again.
TEST_F(SettingsViewTest, ClosingWhileRecordingLetsKeysReachTheWindowAgain)
{
    QtLocalKeyMonitors monitors;
    LogCapture log; // keys from the test have no native keycode
    open(&monitors);
    EXPECT_TRUE(permissions.isPolling());
    click("recordRow", QStringLiteral("Record Shortcut…"));
    QComboBox& buttons = picker("buttonPicker");
    buttons.setFocus();
    QTest::keyClick(&buttons, Qt::Key_Down);
    EXPECT_EQ(buttons.currentIndex(), 0) << "the recorder has the keys";

    // Closing must stop the polling, end the recording and remove the monitor; a monitor left
    // behind would go on swallowing keys in the next window.
    view->close();
    EXPECT_FALSE(permissions.isPolling());
    EXPECT_EQ(model->shortcutCaptureState(), ShortcutCaptureState::idle());
    EXPECT_FALSE(model->isKeyMonitorInstalled());

    open(&monitors); // a new window with a new model
    EXPECT_EQ(texts("recordRow"), QStringList{"Record Shortcut…"});
    QComboBox& again = picker("buttonPicker");
    again.setFocus();
    QTest::keyClick(&again, Qt::Key_Down);
    // The key now reaches the picker: one step down from button 2 selects and stores button 3.
    EXPECT_EQ(again.currentIndex(), 1);
    EXPECT_EQ(store.triggerButton().number, 3);
}

TEST_F(SettingsViewTest, ClosingAbandonsAButtonCapture)
{
    open();
    click("captureRow", QStringLiteral("Detect Button…"));
    // Hiding is enough to cancel; the window need not be closed or destroyed.
    view->hide();
    EXPECT_EQ(captureCancels, 1);
    EXPECT_EQ(model->captureState(), CaptureState::idle());
    EXPECT_FALSE(permissions.isPolling());
    view->show();
    EXPECT_TRUE(permissions.isPolling());
    // One subscriber after hiding and showing again. Two would mean that hiding had left the first
    // subscription in place.
    EXPECT_EQ(permissions.pollSubscribers(), 1);
}

TEST_F(SettingsViewTest, StatusLineFollowsThePoll)
{
    open();
    EXPECT_EQ(texts("hotKeyStatus"),
              QStringList{"Not seen yet. If it does nothing, another app owns it — record a different one."});
    hotKeyFired = true;
    EXPECT_EQ(texts("hotKeyStatus").size(), 1);
    // One full interval, so the poll runs and can pick up the flag. The new words replace the old
    // ones and are not added to them.
    scheduler.advance(PermissionsManager::kPollInterval);
    EXPECT_EQ(texts("hotKeyStatus"), QStringList{"This shortcut is working"});
}

// The number in each part's name is the stored value of its mode: 0 automatic, 1 hold, 2 toggle.
TEST_F(SettingsViewTest, BehaviourWritesThrough)
{
    open();
    auto& hold = static_cast<QRadioButton&>(part("behaviour-1"));
    EXPECT_TRUE(static_cast<QRadioButton&>(part("behaviour-0")).isChecked());
    hold.click();
    EXPECT_EQ(store.activationMode(), ActivationMode::hold);
    EXPECT_EQ(settingsChanges, 1);
    model->setActivationMode(ActivationMode::toggle);
    EXPECT_TRUE(static_cast<QRadioButton&>(part("behaviour-2")).isChecked());
    // Two changes in all, one by click and one from the model. If moving the radio button wrote
    // back to the model as a new choice, the count could go higher.
    EXPECT_EQ(settingsChanges, 2);
}

TEST_F(SettingsViewTest, NamesFromOutsideAreShownAsPlainText)
{
    // A layout whose name for key 0 looks like markup. It has to be in place before open(), and it
    // must live as long as the window uses it.
    SimulatedKeyboardLayout layout({{0, QStringLiteral("<b>x</b>")}});
    keyboardLayout = &layout;
    open();
    click("recordRow", QStringLiteral("Record Shortcut…"));
    keyMonitors.press(0, EventFlag::control);

    // Key names are put in capitals, tags included; that they appear at all shows the text was not
    // read as markup.
    const QString name = QStringLiteral("Ctrl+<B>X</B>");
    EXPECT_EQ(texts("recordRow"), (QStringList{"Using " + name, "Record Again"}));
    // QLabel guesses the format by default and would render such a name as rich text, so each
    // label in the window must be set to plain text, not only those in this row.
    for (QLabel* label : view->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    EXPECT_EQ(picker("shortcutPicker").itemText(0), name);
}

TEST_F(SettingsViewTest, WindowShell)
{
    open();
    EXPECT_EQ(view->size(), QSize(680, 500));
    EXPECT_EQ(part("sidebar").width(), 168);
    QStringList titles;
    for (SettingsPane pane : allSettingsPanes())
        titles.append(static_cast<QAbstractButton&>(part(qPrintable("sidebar-" + rawValue(pane)))).text());
    EXPECT_EQ(titles, (QStringList{"Trigger", "Appearance", "Windows", "Permissions"}));
    EXPECT_EQ(texts("brandHeader"), QStringList{"Ambrellis"});
    auto& mark = static_cast<QLabel&>(part("brandMark"));
    EXPECT_EQ(mark.size(), QSize(22, 22));
    EXPECT_FALSE(mark.pixmap().isNull());
    QStringList sections;
    // The titles are compared in the order of these names, so this checks the wording and not the
    // position on screen.
    for (const char* name : {"section-mouse", "section-behaviour", "section-keyboard"})
        sections.append(static_cast<settings::FormSection&>(part(name)).title());
    EXPECT_EQ(sections, (QStringList{"Mouse", "When you press it", "Keyboard"}));
}

} // namespace

// Shortcuts stored by an earlier version keep their stored names (and read back and
// write back exactly so); every place a person reads one shows the desktop's form.
TEST(StoredShortcutNames, AnOldFileLoadsUnchangedAndReadsInTheDesktopsForm)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    {
        // The inner block ends this object before another opens the same path, so what is loaded
        // below comes from the file and not from memory.
        JsonConfigFile old(path);
        // Modifiers 0x0300 in the upper 16 bits and key code 0x2A, or 42, in the lower. There is
        // no room for a name, so the one read back comes from the matching preset.
        old.set(SettingsStore::Keys::hotKeyShortcut, qint64(0x0300002A)); // the Command-Shift-Backslash preset
        PinnedShortcut::save({PinnedShortcut::keys({23, 0x300, QStringLiteral("⇧⌘5")}),
                              PinnedShortcut::keys({123, 0x1800, QStringLiteral("⌃⌥←")})},
                             old);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Kept as parsed values, so the comparison at the end ignores the layout of the text.
    const QJsonObject before = QJsonDocument::fromJson(file.readAll()).object();
    file.close();

    JsonConfigFile defaults(path);
    SettingsStore store(defaults);
    EXPECT_EQ(store.hotKeyShortcut(), HotKeyShortcut::presets()[5]);
    EXPECT_EQ(store.hotKeyShortcut().displayName, QStringLiteral("⌘⇧\\"));
    EXPECT_EQ(store.hotKeyShortcut().desktopName(), QStringLiteral("Super+Shift+\\"));
    const std::vector<PinnedShortcut> pins = PinnedShortcut::load(defaults);
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(pins[0].shortcut()->displayName, QStringLiteral("⇧⌘5"));
    // The desktop form keeps the order of the signs in the stored name: shift before command gives
    // Shift+Super here, while the preset above, with command first, gives Super+Shift.
    EXPECT_EQ(pins[0].name(), QStringLiteral("Shift+Super+5"));
    EXPECT_EQ(pins[1].name(), QStringLiteral("Ctrl+Alt+Left"));

    // Another change is saved; the shortcuts' members stay as they were.
    store.setHistoryDepth(7);
    // Read while defaults still exists, so the change must have reached the file when it was set
    // and not when the object is destroyed.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject after = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(after.value(QStringLiteral("historyDepth")).toInt(), 7);
    // Saving another setting must not rewrite these two, for instance by putting the desktop names
    // in place of the stored ones.
    for (const QString& key : {SettingsStore::Keys::hotKeyShortcut, QStringLiteral("pinnedShortcuts")})
        EXPECT_EQ(after.value(key), before.value(key)) << key.toStdString();
}
