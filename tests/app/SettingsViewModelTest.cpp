/*
 * Drives SettingsViewModel against simulated defaults, key monitors and running applications, and
 * checks what reaches the store, which callbacks run and which state is left behind. Most tests
 * build a model with make(), act on it, then compare the recorded writes and the callback counters
 * with what that one action should cause. Seeding and forget() come before the action under test,
 * so that earlier writes are not counted. Button capture ends when a test calls the stored
 * completion by hand, while shortcut recording ends through keyMonitors.press(). The final test
 * covers the raw names of the panes by themselves.
 */
#include "SettingsFixture.h"

#include "platform/InputTaps.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ambrellis;
using namespace ambrellis::test;

namespace {

using CaptureState = SettingsViewModel::CaptureState;
using ShortcutCaptureState = SettingsViewModel::ShortcutCaptureState;
using Keys = SettingsStore::Keys;

// Key codes as they are passed to keyMonitors.press(). They also form the low 16 bits of a stored
// shortcut: kSpace is 49, or 0x31, so with modifiers 0x1800 it is stored as 0x18000031.
constexpr quint16 kA = 0, kBackslash = 42, kEscape = 53, kF5 = 96, kSpace = 49;

// GoogleTest builds a new object for each test, so defaults, store and counters start afresh.
// Protected inheritance is enough, because TEST_F bodies are members of a derived class and can
// name the fixture's members directly.
class SettingsViewModelTest : public ::testing::Test, protected SettingsFixture {};

// Seeds values that differ from the defaults, so that a model ignoring the store would fail. The
// shortcut and the tint are left unset on purpose and must come out as their defaults.
TEST_F(SettingsViewModelTest, CreationReadsTheStoreAndWritesNothing)
{
    defaults.set(Keys::triggerButton, 4);
    defaults.set(Keys::activationMode, 2);
    defaults.set(Keys::overlayViewMode, 1);
    defaults.set(Keys::includeOverlayInScreenshots, false);
    defaults.set(Keys::overlayLayoutStyle, 0);
    // Above the upper limit: 100 is read back as 25, and the corrected value must not be written
    // to the store either.
    defaults.set(Keys::historyDepth, 100);
    // A single string is no list of identifiers.
    defaults.set(Keys::pinnedApplications, QStringLiteral("test.zed"));
    forget();

    auto model = make();
    EXPECT_EQ(model->triggerButton().number, 4);
    EXPECT_EQ(model->activationMode(), ActivationMode::toggle);
    EXPECT_EQ(model->hotKeyShortcut(), HotKeyShortcut::defaultShortcut());
    EXPECT_EQ(model->overlayViewMode(), OverlayViewMode::icon);
    EXPECT_FALSE(model->includeOverlayInScreenshots());
    EXPECT_TRUE(model->tintWindowsByIcon());
    EXPECT_EQ(model->overlayLayoutStyle(), OverlayLayoutStyle::strip);
    EXPECT_EQ(model->historyDepth(), 25);
    EXPECT_TRUE(model->pinnedApplications().isEmpty());
    EXPECT_EQ(model->selectedPane(), SettingsPane::trigger);
    EXPECT_EQ(model->captureState(), CaptureState::idle());
    EXPECT_EQ(model->shortcutCaptureState(), ShortcutCaptureState::idle());
    EXPECT_FALSE(model->isKeyMonitorInstalled());
    EXPECT_TRUE(defaults.writes.isEmpty());
    // The three are counts and cannot be negative, so a sum of zero means that none of the
    // callbacks ran.
    EXPECT_EQ(settingsChanges + captureRequests + captureCancels, 0);
}

// Runs three calls per setting: the value already held writes nothing, a new value writes its key
// once and reports one change, and repeating that new value adds nothing. History depth and pins
// follow other rules and have their own tests.
TEST_F(SettingsViewModelTest, EverySetterWritesThroughOnlyOnChange)
{
    // One row per setting. The same function passes the value a fresh model holds, change passes
    // another one, and stored is the raw form expected in the defaults: an integer for enums,
    // buttons and shortcuts, a bool for switches.
    struct Case {
        const char* name;
        QString key;
        std::function<void(SettingsViewModel&)> change;
        std::function<void(SettingsViewModel&)> same;
        QVariant stored;
    };
    // Stored as 0x18000030: modifiers 0x1800 in the upper 16 bits, key code 0x30 (48) in the
    // lower. The lambda below captures it by reference, so it must outlive the table.
    const HotKeyShortcut tab = HotKeyShortcut::presets()[3];
    const Case cases[] = {
        {"trigger button", Keys::triggerButton, [](auto& m) { m.setTriggerButton({3}); },
         [](auto& m) { m.setTriggerButton({2}); }, qint64(3)},
        {"activation mode", Keys::activationMode, [](auto& m) { m.setActivationMode(ActivationMode::hold); },
         [](auto& m) { m.setActivationMode(ActivationMode::automatic); }, qint64(1)},
        {"shortcut", Keys::hotKeyShortcut, [&](auto& m) { m.setHotKeyShortcut(tab); },
         [](auto& m) { m.setHotKeyShortcut(HotKeyShortcut::defaultShortcut()); }, qint64(0x18000030)},
        // Same keys under another name still count as a change.
        {"shortcut renamed", Keys::hotKeyShortcut,
         [](auto& m) {
             // Equality of shortcuts includes the display name, so this is a change, yet the
             // stored number holds only modifiers and key code and has no trace of the new name.
             m.setHotKeyShortcut({kSpace, 0x1800, QStringLiteral("Control-Option-Space")});
         },
         [](auto& m) {
             // The default shortcut spelled out by hand. Key, modifiers and name all match, so
             // nothing may be written.
             m.setHotKeyShortcut({kSpace, 0x1800, QStringLiteral("⌃⌥Space")});
         },
         qint64(0x18000031)},
        {"view mode", Keys::overlayViewMode, [](auto& m) { m.setOverlayViewMode(OverlayViewMode::icon); },
         [](auto& m) { m.setOverlayViewMode(OverlayViewMode::window); }, qint64(1)},
        {"screenshots", Keys::includeOverlayInScreenshots, [](auto& m) { m.setIncludeOverlayInScreenshots(false); },
         [](auto& m) { m.setIncludeOverlayInScreenshots(true); }, false},
        {"tint", Keys::tintWindowsByIcon, [](auto& m) { m.setTintWindowsByIcon(false); },
         [](auto& m) { m.setTintWindowsByIcon(true); }, false},
        {"layout", Keys::overlayLayoutStyle, [](auto& m) { m.setOverlayLayoutStyle(OverlayLayoutStyle::grid); },
         [](auto& m) { m.setOverlayLayoutStyle(OverlayLayoutStyle::spiral); }, qint64(1)},
    };
    for (const Case& c : cases) {
        // A fixture of its own for each row hides nothing from the row before it; with the shared
        // one, the counts below would add up across the table.
        SettingsFixture f;
        auto model = f.make();
        // Has to run before change, while the model still holds its default; afterwards the same
        // value would be a real change.
        c.same(*model);
        EXPECT_TRUE(f.defaults.writes.isEmpty()) << c.name;
        EXPECT_EQ(f.settingsChanges, 0) << c.name;

        c.change(*model);
        // Comparing the whole list proves both that there was a single write and that it went to
        // the right key.
        EXPECT_EQ(f.defaults.writes, QStringList{c.key}) << c.name;
        EXPECT_EQ(f.defaults.object(c.key), c.stored) << c.name;
        EXPECT_EQ(f.settingsChanges, 1) << c.name;
        c.change(*model);
        EXPECT_EQ(f.defaults.writes.size(), 1) << c.name;
        EXPECT_EQ(f.settingsChanges, 1) << c.name;
    }
}

// The model keeps the value exactly as given, while the store gets it rounded and limited. A write
// happens only when that stored number differs: 10.4 gives 10, which is already there, whereas 11
// is new. The application is not told of any of these changes.
TEST_F(SettingsViewModelTest, HistoryDepthIsWrittenRoundedWithoutTellingTheApplication)
{
    auto model = make();
    EXPECT_EQ(model->historyDepthDescription(),
              QStringLiteral("Up to 10 windows per app. Typing still finds the rest."));

    model->setHistoryDepth(10.4); // rounds to what the store holds
    EXPECT_TRUE(defaults.writes.isEmpty());
    EXPECT_EQ(model->historyDepth(), 10.4);

    model->setHistoryDepth(11);
    EXPECT_EQ(defaults.writes, QStringList{Keys::historyDepth});
    EXPECT_EQ(store.historyDepth(), 11);
    model->setHistoryDepth(12.5); // halves away from zero
    EXPECT_EQ(store.historyDepth(), 13);
    EXPECT_EQ(model->historyDepthDescription(),
              QStringLiteral("Up to 13 windows per app. Typing still finds the rest."));
    // The two sides part here: the store is held at 25, while the model goes on answering 40, as
    // checked below.
    model->setHistoryDepth(40);
    EXPECT_EQ(store.historyDepth(), 25);
    // NaN compares unequal to everything, itself included, so a plain test for a changed value
    // would let it through. It must leave both the model and the store as they were.
    model->setHistoryDepth(std::nan(""));
    EXPECT_EQ(model->historyDepth(), 40);
    // Five calls but three writes, namely 11, 13 and 25; 10.4 and NaN add none.
    EXPECT_EQ(defaults.writes.size(), 3);
    EXPECT_EQ(settingsChanges, 0);
}

// Buttons 2, 3 and 4 are on offer whatever is chosen. A stored 7 is added at the end, while a
// stored 3 or 2 is already listed and must not appear twice.
TEST_F(SettingsViewModelTest, PickerOptionsAddAButtonBeyondThePresets)
{
    const std::pair<int, std::vector<int>> cases[] = {{7, {2, 3, 4, 7}}, {3, {2, 3, 4}}, {2, {2, 3, 4}}};
    for (const auto& [stored, expected] : cases) {
        // Stored before make(), since the model takes its button from the store when it is
        // created.
        store.setTriggerButton({stored});
        std::vector<int> numbers;
        for (TriggerButton b : make()->pickerOptions())
            numbers.push_back(b.number);
        EXPECT_EQ(numbers, expected) << stored;
    }
}

TEST_F(SettingsViewModelTest, RecordedCommandShiftBackslashIsListedBeforeThePresets)
{
    auto model = make();
    EXPECT_EQ(model->shortcutOptions(), HotKeyShortcut::presets());

    model->beginShortcutCapture();
    // The event flags become modifiers 0x300 in the shortcut. The result true means the key was
    // swallowed and goes no further.
    EXPECT_TRUE(keyMonitors.press(kBackslash, EventFlag::command | EventFlag::shift));

    // Recording puts the shift sign before the command sign, while the preset with these keys is
    // named the other way round. The names differ, so the two are unequal and the recorded one
    // gets an entry of its own.
    const HotKeyShortcut recorded{kBackslash, 0x300, QStringLiteral("⇧⌘\\")};
    EXPECT_EQ(model->hotKeyShortcut(), recorded);
    const std::vector<HotKeyShortcut> options = model->shortcutOptions();
    // An assertion that stops the test, because front() and begin() + 1 below need a list that is
    // not empty.
    ASSERT_EQ(options.size(), HotKeyShortcut::presets().size() + 1);
    EXPECT_EQ(options.front(), recorded);
    EXPECT_EQ(std::vector<HotKeyShortcut>(options.begin() + 1, options.end()), HotKeyShortcut::presets());
    // Same keys as the preset, so both options share an id.
    EXPECT_EQ(options.front().id(), HotKeyShortcut::presets()[5].id());
}

// A letter alone or with Shift is refused, a function key needs no modifier, and Caps Lock is
// dropped from the result, so Command-Caps-A is recorded as 0x100 with A. Escape alone ends the
// recording without a write, but with Control it is a shortcut like others.
TEST_F(SettingsViewModelTest, RecordingJudgesEachKey)
{
    // The field monitorStays is true for the refused keys: a failure ends the recording but leaves
    // its monitor installed until a retry, a cancel or a change of pane.
    struct Case {
        const char* name;
        quint16 key;
        quint64 flags;
        ShortcutCaptureState state;
        bool writes;
        bool monitorStays;
    };
    const Case cases[] = {
        {"Shift-A", kA, EventFlag::shift, ShortcutCaptureState::failed(SettingsViewModel::kRecordingFailureText), false,
         true},
        {"A", kA, 0, ShortcutCaptureState::failed(SettingsViewModel::kRecordingFailureText), false, true},
        {"F5", kF5, 0, ShortcutCaptureState::captured({kF5, 0, QStringLiteral("F5")}), true, false},
        {"Control-Escape", kEscape, EventFlag::control,
         ShortcutCaptureState::captured({kEscape, 0x1000, QStringLiteral("⌃Escape")}), true, false},
        {"Command-Caps-A", kA, EventFlag::command | EventFlag::capsLock,
         ShortcutCaptureState::captured({kA, 0x100, QStringLiteral("⌘A")}), true, false},
        {"Escape", kEscape, 0, ShortcutCaptureState::idle(), false, false},
    };
    for (const Case& c : cases) {
        SettingsFixture f;
        auto model = f.make();
        model->beginShortcutCapture();
        ASSERT_EQ(model->shortcutCaptureState(), ShortcutCaptureState::recording());
        ASSERT_EQ(f.keyMonitors.installedCount(), 1);

        // Refused keys and Escape are swallowed too; otherwise they would also act on the window
        // behind the recording.
        EXPECT_TRUE(f.keyMonitors.press(c.key, c.flags)) << c.name << ": swallowed while recording";
        EXPECT_EQ(model->shortcutCaptureState(), c.state) << c.name;
        EXPECT_EQ(f.defaults.writes, c.writes ? QStringList{Keys::hotKeyShortcut} : QStringList{}) << c.name;
        EXPECT_EQ(f.settingsChanges, c.writes ? 1 : 0) << c.name;
        EXPECT_EQ(f.keyMonitors.installedCount(), c.monitorStays ? 1 : 0) << c.name;
        // An installed monitor is inert once the recording has ended.
        EXPECT_FALSE(f.keyMonitors.press(kF5)) << c.name;
        EXPECT_EQ(model->shortcutCaptureState(), c.state) << c.name;
    }
}

TEST_F(SettingsViewModelTest, RecordingStatesAndTheirMonitor)
{
    auto model = make();
    model->beginShortcutCapture();
    LocalKeyPress unnamed; // a key with no stored code
    // The key is swallowed but not judged: without a code there is nothing to record or refuse, so
    // the recording goes on waiting.
    EXPECT_TRUE(keyMonitors.press(unnamed));
    EXPECT_EQ(model->shortcutCaptureState(), ShortcutCaptureState::recording());

    model->cancelShortcutCapture();
    EXPECT_EQ(model->shortcutCaptureState(), ShortcutCaptureState::idle());
    EXPECT_EQ(keyMonitors.installedCount(), 0);

    // Try Again after a failure replaces the inert monitor.
    model->beginShortcutCapture();
    keyMonitors.press(kA);
    ASSERT_EQ(model->shortcutCaptureState().kind(), ShortcutCaptureState::Kind::failed);
    model->beginShortcutCapture();
    // One and not two: the monitor left by the failure must be removed when the new one is
    // installed.
    EXPECT_EQ(keyMonitors.installedCount(), 1);
    EXPECT_EQ(model->shortcutCaptureState(), ShortcutCaptureState::recording());

    // Cancel leaves a failure standing (the window's Cancel sets idle itself).
    keyMonitors.press(kA);
    model->cancelShortcutCapture();
    EXPECT_EQ(model->shortcutCaptureState().kind(), ShortcutCaptureState::Kind::failed);
    EXPECT_EQ(keyMonitors.installedCount(), 0);

    // A discarded model leaves no monitor behind.
    model->beginShortcutCapture();
    // Destroyed in the middle of a recording. A monitor left installed would deliver the next key
    // to a model that no longer exists.
    model.reset();
    EXPECT_EQ(keyMonitors.installedCount(), 0);
}

// Each beginCapture() hands out a completion, which the fixture keeps so the test can answer in
// place of the mouse. An empty answer is a failure and a button is a success; only a success that
// changes the button writes and reports.
TEST_F(SettingsViewModelTest, ButtonCaptureStates)
{
    auto model = make();
    store.setTriggerButton({3});
    forget();

    model->beginCapture();
    EXPECT_EQ(model->captureState(), CaptureState::waiting());
    EXPECT_EQ(captureRequests, 1);
    completion(std::nullopt);
    EXPECT_EQ(model->captureState(), CaptureState::failed(SettingsViewModel::kCaptureFailureText));
    EXPECT_TRUE(defaults.writes.isEmpty());

    model->beginCapture(); // Try Again
    completion(TriggerButton{5});
    EXPECT_EQ(model->captureState(), CaptureState::captured({5}));
    EXPECT_EQ(model->triggerButton().number, 5);
    EXPECT_EQ(store.triggerButton().number, 5);
    EXPECT_EQ(settingsChanges, 1);

    // Detect Again with the button already chosen writes nothing new.
    model->beginCapture();
    completion(TriggerButton{5});
    EXPECT_EQ(model->captureState(), CaptureState::captured({5}));
    EXPECT_EQ(defaults.writes.size(), 1);

    // A completion of an abandoned capture, or of a gone model, does nothing.
    model->beginCapture();
    // Copied because the next beginCapture() puts a new function into completion, and the old one
    // must still be callable.
    auto stale = completion;
    model->cancelCaptureHandler();
    model->setCaptureState(CaptureState::idle());
    stale(TriggerButton{9});
    EXPECT_EQ(model->triggerButton().number, 5);
    EXPECT_EQ(model->captureState(), CaptureState::idle());
    model->beginCapture();
    // This completion belongs to a capture that is still waiting, so only the end of the model can
    // make it inert. Calling it must not touch the destroyed object.
    stale = completion;
    model.reset();
    stale(TriggerButton{9});
    EXPECT_EQ(store.triggerButton().number, 5);
}

// Expects pinned applications first, then the rest, each group sorted by name. Helper and Daemon
// drop out because of their activation policy, and No Bundle because it has no identifier to pin.
// An application without a name is listed by its identifier, as test.gamma is.
TEST_F(SettingsViewModelTest, ApplicationChoicesPinnedFirstThenByName)
{
    platform.app(QStringLiteral("Zed"), QStringLiteral("dev.zed"));
    platform.app(QStringLiteral("beta"), QStringLiteral("test.beta"));
    platform.app(QStringLiteral("Alpha"), QStringLiteral("test.alpha"),
                 [](auto& a) { a.icon = QImage(4, 4, QImage::Format_ARGB32); });
    platform.app(QStringLiteral("Helper"), QStringLiteral("test.helper"),
                 [](auto& a) { a.activationPolicy = ActivationPolicy::accessory; });
    platform.app(QStringLiteral("Daemon"), QStringLiteral("test.daemon"),
                 [](auto& a) { a.activationPolicy = ActivationPolicy::prohibited; });
    platform.app(QStringLiteral("No Bundle"), std::nullopt, [](auto& a) { a.bundleIdentifier.reset(); });
    platform.app(QStringLiteral("Beta Two"), QStringLiteral("test.beta")); // a second instance replaces the first
    platform.app(QStringLiteral("gamma"), QStringLiteral("test.gamma"), [](auto& a) { a.localizedName.reset(); });
    // Notes is not running, so its name can only come from the last part of its identifier, and it
    // has no icon.
    store.setPinnedApplications({QStringLiteral("dev.zed"), QStringLiteral("com.example.Notes")});

    auto model = make();
    QStringList names;
    for (const auto& c : model->applicationChoices())
        names.append(c.name + (c.isRunning ? "" : " (not running)"));
    EXPECT_EQ(names, (QStringList{"Notes (not running)", "Zed", "Alpha", "Beta Two", "test.gamma"}));
    // Refers into the model's own list, so it must not be used after setPinned() below, which
    // refreshes that list.
    const auto& notes = model->applicationChoices().front();
    EXPECT_EQ(notes.bundleIdentifier, QStringLiteral("com.example.Notes"));
    EXPECT_TRUE(notes.icon.isNull());
    EXPECT_FALSE(model->applicationChoices()[2].icon.isNull());

    // An identifier without a dot is its own name.
    model->setPinned(true, QStringLiteral("plain"));
    // The pinned group is now Notes, plain, Zed. Comparing by character code would put the capital
    // Z before the small p, so the position also shows that case is ignored.
    EXPECT_EQ(model->applicationChoices()[1].name, QStringLiteral("plain"));
}

TEST_F(SettingsViewModelTest, PinningWritesTheSortedSetAndRefreshesTheChoices)
{
    platform.app(QStringLiteral("Beta"), QStringLiteral("test.beta"));
    platform.app(QStringLiteral("Alpha"), QStringLiteral("test.alpha"));
    auto model = make();
    EXPECT_EQ(model->pinnedSummary(), QStringLiteral("Windows stay in recency order."));

    model->setPinned(false, QStringLiteral("test.beta")); // not pinned: nothing happens
    EXPECT_TRUE(defaults.writes.isEmpty());
    EXPECT_EQ(settingsChanges, 0);

    model->setPinned(true, QStringLiteral("test.beta"));
    model->setPinned(true, QStringLiteral("test.alpha"));
    // Beta was pinned first, yet alpha leads: the stored order is that of the identifiers, not of
    // the pinning.
    EXPECT_EQ(defaults.object(Keys::pinnedApplications).toStringList(), (QStringList{"test.alpha", "test.beta"}));
    EXPECT_EQ(settingsChanges, 2);
    EXPECT_EQ(model->pinnedSummary(), QStringLiteral("2 pinned. Those windows sit at the front."));

    model->setPinned(true, QStringLiteral("test.alpha")); // already pinned
    EXPECT_EQ(settingsChanges, 2);
    model->setPinned(false, QStringLiteral("test.alpha"));
    // Beta leads although Alpha comes first by name, since only Beta is still pinned. A list not
    // refreshed after the unpinning would still begin with Alpha.
    EXPECT_EQ(model->applicationChoices().front().name, QStringLiteral("Beta"));
    // Five calls, three writes: the two that asked for the state already in force wrote nothing.
    EXPECT_EQ(defaults.writes.size(), 3);
}

// Starts both kinds of capture at once, so that a single change of pane has to end the two of
// them. Asking for the pane already shown must disturb neither.
TEST_F(SettingsViewModelTest, ShowingAnotherPaneEndsCaptureAndRecording)
{
    auto model = make();
    model->beginCapture();
    model->beginShortcutCapture();

    model->show(SettingsPane::trigger); // already shown: nothing happens
    EXPECT_EQ(captureCancels, 0);
    EXPECT_EQ(model->captureState(), CaptureState::waiting());
    EXPECT_EQ(model->shortcutCaptureState(), ShortcutCaptureState::recording());

    model->show(SettingsPane::windows);
    EXPECT_EQ(model->selectedPane(), SettingsPane::windows);
    EXPECT_EQ(captureCancels, 1);
    EXPECT_EQ(model->captureState(), CaptureState::idle());
    EXPECT_EQ(model->shortcutCaptureState(), ShortcutCaptureState::idle());
    EXPECT_EQ(keyMonitors.installedCount(), 0);

    // A finished recording stays as it is; its inert monitor goes.
    model->show(SettingsPane::trigger);
    model->beginShortcutCapture();
    // A refused key, so the recording is over but its monitor is still installed when the pane
    // changes.
    keyMonitors.press(kA);
    model->show(SettingsPane::appearance);
    EXPECT_EQ(model->shortcutCaptureState().kind(), ShortcutCaptureState::Kind::failed);
    EXPECT_EQ(keyMonitors.installedCount(), 0);
}

TEST(SettingsPaneTest, RawValues)
{
    QStringList raws;
    for (SettingsPane p : allSettingsPanes()) {
        raws.append(rawValue(p));
        EXPECT_EQ(settingsPaneFromRawValue(rawValue(p)), p);
    }
    EXPECT_EQ(raws, (QStringList{"trigger", "appearance", "windows", "permissions"}));
    // Names must match exactly, including case; an unknown one gives an empty result and not some
    // default pane.
    EXPECT_EQ(settingsPaneFromRawValue(QStringLiteral("Trigger")), std::nullopt);
}

} // namespace
