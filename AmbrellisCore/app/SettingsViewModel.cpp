/*
 * Keeps the settings window's state: a cached copy of the stored settings, the selected pane, the
 * application list and the progress of two captures. The setters drop an unchanged value and
 * otherwise update the cache, write the store and send a signal, mostly after telling the owner
 * through a callback. Reloading goes the other way, from store to cache, and neither writes nor
 * calls back. Captures finish later through callbacks that hold a guarded pointer to the model; an
 * accepted result goes through the same setters as a choice from a list.
 */
#include "app/SettingsViewModel.h"

#include "platform/InputTaps.h"
#include "platform/Workspace.h"
#include "triggers/KeyNaming.h"

#include <QCollator>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <map>

namespace ambrellis {

// This order is the order of the sidebar and of the pages. A pane missing from the list gets
// neither, and settingsPaneFromRawValue does not find it. The list is built once and returned by
// reference, so it stays valid for callers.
const std::vector<SettingsPane>& allSettingsPanes()
{
    static const std::vector<SettingsPane> all = {SettingsPane::trigger, SettingsPane::appearance,
                                                  SettingsPane::windows, SettingsPane::permissions};
    return all;
}

// The names must stay distinct, since settingsPaneFromRawValue searches them to get back to the
// pane. The view also builds object names from them, such as "sidebar-trigger".
QString rawValue(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::trigger: return QStringLiteral("trigger");
    case SettingsPane::appearance: return QStringLiteral("appearance");
    case SettingsPane::windows: return QStringLiteral("windows");
    case SettingsPane::permissions: return QStringLiteral("permissions");
    }
    return {};
}

// Inverts rawValue by trying the listed panes in turn. The comparison is exact: "windows" finds a
// pane, "Windows" gives nullopt.
std::optional<SettingsPane> settingsPaneFromRawValue(const QString& raw)
{
    for (SettingsPane pane : allSettingsPanes()) {
        if (rawValue(pane) == raw)
            return pane;
    }
    return std::nullopt;
}

using CaptureState = SettingsViewModel::CaptureState;
using ShortcutCaptureState = SettingsViewModel::ShortcutCaptureState;

CaptureState CaptureState::captured(TriggerButton button)
{
    CaptureState s(Kind::captured);
    s.button_ = button;
    return s;
}

CaptureState CaptureState::failed(QString text)
{
    CaptureState s(Kind::failed);
    s.text_ = std::move(text);
    return s;
}

// Decides whether setCaptureState signals a change, so the payload counts only in the states that
// carry one. Two captures of different buttons differ, while two waiting states are equal.
bool operator==(const CaptureState& a, const CaptureState& b)
{
    if (a.kind_ != b.kind_)
        return false;
    switch (a.kind_) {
    case CaptureState::Kind::captured: return a.button_ == b.button_;
    case CaptureState::Kind::failed: return a.text_ == b.text_;
    case CaptureState::Kind::idle:
    case CaptureState::Kind::waiting: return true;
    }
    return true;
}

ShortcutCaptureState ShortcutCaptureState::captured(HotKeyShortcut shortcut)
{
    ShortcutCaptureState s(Kind::captured);
    s.shortcut_ = std::move(shortcut);
    return s;
}

ShortcutCaptureState ShortcutCaptureState::failed(QString text)
{
    ShortcutCaptureState s(Kind::failed);
    s.text_ = std::move(text);
    return s;
}

// Two recording states are equal, so setting recording during a recording does nothing, not even
// restart the quiet timer. That is why beginShortcutCapture passes through idle first.
bool operator==(const ShortcutCaptureState& a, const ShortcutCaptureState& b)
{
    if (a.kind_ != b.kind_)
        return false;
    switch (a.kind_) {
    case ShortcutCaptureState::Kind::captured: return a.shortcut_ == b.shortcut_;
    case ShortcutCaptureState::Kind::failed: return a.text_ == b.text_;
    case ShortcutCaptureState::Kind::idle:
    case ShortcutCaptureState::Kind::recording: return true;
    }
    return true;
}

namespace {

// Halves away from zero, as the slider's value is shown and stored.
double roundedDepth(double depth) { return std::round(depth); }

// Takes the part after the last dot: "org.sample.Notes" gives "Notes". An identifier without a dot
// is returned whole.
QString applicationNameFromIdentifier(const QString& bundleIdentifier)
{
    const qsizetype dot = bundleIdentifier.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? bundleIdentifier : bundleIdentifier.mid(dot + 1);
}

} // namespace

// Reads the settings from the store into the cache once. The application list is built in the body
// because it needs the pinned set and the platform to be initialised.
SettingsViewModel::SettingsViewModel(SettingsStore& store, std::function<void()> onSettingsChanged,
                                     CaptureHandler beginCapture, std::function<void()> cancelCapture,
                                     std::function<bool()> hotKeyHasFired, Platform platform, QObject* parent)
    : QObject(parent), store_(store), platform_(platform), onSettingsChanged_(std::move(onSettingsChanged)),
      captureHandler_(std::move(beginCapture)), cancelCaptureHandler_(std::move(cancelCapture)),
      hotKeyFiredProvider_(std::move(hotKeyHasFired)), triggerButton_(store.triggerButton()),
      activationMode_(store.activationMode()), hotKeyShortcut_(store.hotKeyShortcut()),
      overlayViewMode_(store.overlayViewMode()), includeOverlayInScreenshots_(store.includeOverlayInScreenshots()),
      tintWindowsByIcon_(store.tintWindowsByIcon()), overlayLayoutStyle_(store.overlayLayoutStyle()),
      historyDepth_(store.historyDepth()), pinnedApplications_(store.pinnedApplications())
{
    refreshApplicationChoices();
}

// Stops the quiet timer so that it does not run on for a model that is gone. The scheduler is
// optional, hence the test.
SettingsViewModel::~SettingsViewModel()
{
    if (platform_.scheduler)
        platform_.scheduler->cancel(quietTimer_);
}

// The callback may be empty. Most setters call it after writing the store and before sending their
// signal, so the owner can read the new value from the store.
void SettingsViewModel::settingsChanged()
{
    if (onSettingsChanged_)
        onSettingsChanged_();
}

// Compares the button number alone, so a button that differs in something else counts as
// unchanged. The early return also stops a control that echoes the value back from causing another
// write.
void SettingsViewModel::setTriggerButton(TriggerButton button)
{
    if (button.number == triggerButton_.number)
        return;
    triggerButton_ = button;
    store_.setTriggerButton(button);
    settingsChanged();
    Q_EMIT triggerButtonChanged();
}

void SettingsViewModel::setActivationMode(ActivationMode mode)
{
    if (mode == activationMode_)
        return;
    activationMode_ = mode;
    store_.setActivationMode(mode);
    settingsChanged();
    Q_EMIT activationModeChanged();
}

void SettingsViewModel::setHotKeyShortcut(const HotKeyShortcut& shortcut)
{
    // A new name for the same keys is still a change, written again.
    if (shortcut == hotKeyShortcut_)
        return;
    hotKeyShortcut_ = shortcut;
    store_.setHotKeyShortcut(shortcut);
    settingsChanged();
    // Sent last on purpose: the argument can refer to an entry of the picker's own list, which the
    // pane replaces when it handles this signal. The parameter must not be read after this line.
    Q_EMIT hotKeyShortcutChanged();
}

void SettingsViewModel::setOverlayViewMode(OverlayViewMode mode)
{
    if (mode == overlayViewMode_)
        return;
    overlayViewMode_ = mode;
    store_.setOverlayViewMode(mode);
    settingsChanged();
    Q_EMIT overlayViewModeChanged();
}

void SettingsViewModel::setIncludeOverlayInScreenshots(bool include)
{
    if (include == includeOverlayInScreenshots_)
        return;
    includeOverlayInScreenshots_ = include;
    store_.setIncludeOverlayInScreenshots(include);
    settingsChanged();
    Q_EMIT includeOverlayInScreenshotsChanged();
}

void SettingsViewModel::setTintWindowsByIcon(bool tint)
{
    if (tint == tintWindowsByIcon_)
        return;
    tintWindowsByIcon_ = tint;
    store_.setTintWindowsByIcon(tint);
    settingsChanged();
    Q_EMIT tintWindowsByIconChanged();
}

void SettingsViewModel::setOverlayLayoutStyle(OverlayLayoutStyle style)
{
    if (style == overlayLayoutStyle_)
        return;
    overlayLayoutStyle_ = style;
    store_.setOverlayLayoutStyle(style);
    settingsChanged();
    Q_EMIT overlayLayoutStyleChanged();
}

// Keeps the exact slider position for display but stores whole steps. Moving from 4 to 4.4 signals
// a change and writes nothing, as 4.4 rounds to the stored 4; going on to 4.6 writes 5, if the
// limits allow it.
void SettingsViewModel::setHistoryDepth(double depth)
{
    // A slider gives finite values; anything else would round to nonsense.
    if (!std::isfinite(depth))
        return;
    const bool changed = depth != historyDepth_;
    historyDepth_ = depth;
    const double rounded = roundedDepth(depth);
    if (rounded != double(store_.historyDepth())) {
        // Clamping comes before the conversion to int, which is undefined for a double outside
        // int's range. Only the stored step is limited; the cached position stays as it was
        // passed.
        const double clamped = std::clamp(rounded, double(SettingsStore::kMinimumHistoryDepth),
                                          double(SettingsStore::kMaximumHistoryDepth));
        store_.setHistoryDepth(int(clamped));
    }
    // The controller reads the depth afresh at each presentation; nothing to tell it.
    if (changed)
        Q_EMIT historyDepthChanged();
}

// Picks up changes made to the store from elsewhere. It compares field by field and signals only
// real differences, without writing or calling the owner, so it cannot set off a loop. A slot that
// runs on an early signal may still see old values in the fields checked later.
void SettingsViewModel::reloadFromStore()
{
    if (const TriggerButton button = store_.triggerButton(); button.number != triggerButton_.number) {
        triggerButton_ = button;
        Q_EMIT triggerButtonChanged();
    }
    if (const ActivationMode mode = store_.activationMode(); mode != activationMode_) {
        activationMode_ = mode;
        Q_EMIT activationModeChanged();
    }
    if (const HotKeyShortcut shortcut = store_.hotKeyShortcut(); !(shortcut == hotKeyShortcut_)) {
        hotKeyShortcut_ = shortcut;
        Q_EMIT hotKeyShortcutChanged();
    }
    if (const OverlayViewMode mode = store_.overlayViewMode(); mode != overlayViewMode_) {
        overlayViewMode_ = mode;
        Q_EMIT overlayViewModeChanged();
    }
    if (const bool include = store_.includeOverlayInScreenshots(); include != includeOverlayInScreenshots_) {
        includeOverlayInScreenshots_ = include;
        Q_EMIT includeOverlayInScreenshotsChanged();
    }
    if (const bool tint = store_.tintWindowsByIcon(); tint != tintWindowsByIcon_) {
        tintWindowsByIcon_ = tint;
        Q_EMIT tintWindowsByIconChanged();
    }
    if (const OverlayLayoutStyle style = store_.overlayLayoutStyle(); style != overlayLayoutStyle_) {
        overlayLayoutStyle_ = style;
        Q_EMIT overlayLayoutStyleChanged();
    }
    // The slider may sit between steps; only a different stored step moves it.
    if (const int depth = store_.historyDepth(); double(depth) != roundedDepth(historyDepth_)) {
        // With the slider at 4.4 and 4 in the store this is not reached; with 6 in the store the
        // slider jumps to 6.
        historyDepth_ = depth;
        Q_EMIT historyDepthChanged();
    }
    if (QSet<QString> pinned = store_.pinnedApplications(); pinned != pinnedApplications_) {
        pinnedApplications_ = std::move(pinned);
        Q_EMIT pinnedApplicationsChanged();
        // The pinned set decides both the order of the list and which applications that are not
        // running appear in it, so the list is rebuilt after the set is replaced.
        refreshApplicationChoices();
    }
}

// Changes the displayed state and nothing else. Code that abandons a capture must also call
// cancelCaptureHandler.
void SettingsViewModel::setCaptureState(const CaptureState& state)
{
    if (state == captureState_)
        return;
    captureState_ = state;
    Q_EMIT captureStateChanged();
}

// Moves the shortcut recording to a new state and runs the timer that notices a silent recording.
// A change of state cancels the old timer, and only entering recording starts another, so the
// unanswered flag belongs to one recording. Without a scheduler the flag is not raised.
void SettingsViewModel::setShortcutCaptureState(const ShortcutCaptureState& state)
{
    if (state == shortcutCaptureState_)
        return;
    shortcutCaptureState_ = state;
    if (platform_.scheduler) {
        // The id is 0 when no timer is pending, so the scheduler has to accept a cancel for 0.
        platform_.scheduler->cancel(quietTimer_);
        quietTimer_ = 0;
        if (state.kind() == ShortcutCaptureState::Kind::recording) {
            QPointer<SettingsViewModel> weak(this);
            quietTimer_ = platform_.scheduler->schedule(kRecordingQuietSeconds, [weak] {
                SettingsViewModel* self = weak.data();
                if (!self)
                    return;
                // The timer has run, so its id is forgotten and a later change of state does not
                // try to cancel it.
                self->quietTimer_ = 0;
                if (self->shortcutCaptureState_.kind() != ShortcutCaptureState::Kind::recording
                    || self->recordingUnanswered_)
                    return;
                self->recordingUnanswered_ = true;
                Q_EMIT self->recordingUnansweredChanged();
            });
        }
    }
    // The flag is cleared before the first signal, so a slot that reads it already sees the new
    // value. The second signal is sent only if the flag was really up.
    const bool wasUnanswered = recordingUnanswered_;
    recordingUnanswered_ = false;
    Q_EMIT shortcutCaptureStateChanged();
    if (wasUnanswered)
        Q_EMIT recordingUnansweredChanged();
}

// A button that is not a preset is appended, so the picker can show the current choice.
std::vector<TriggerButton> SettingsViewModel::pickerOptions() const
{
    std::vector<TriggerButton> options = TriggerButton::presets();
    if (std::find(options.begin(), options.end(), triggerButton_) == options.end())
        options.push_back(triggerButton_);
    return options;
}

// Here an unlisted shortcut goes in front of the presets, where the mouse button list puts it
// last. The presets keep their own order, which matters because the view takes the last preset for
// F13.
std::vector<HotKeyShortcut> SettingsViewModel::shortcutOptions() const
{
    const std::vector<HotKeyShortcut>& presets = HotKeyShortcut::presets();
    std::vector<HotKeyShortcut> options;
    if (std::find(presets.begin(), presets.end(), hotKeyShortcut_) == presets.end())
        options.push_back(hotKeyShortcut_);
    options.insert(options.end(), presets.begin(), presets.end());
    return options;
}

// Rounds with the same helper as setHistoryDepth, so the text matches the step being stored: a
// slider at 7.5 reads as 8.
QString SettingsViewModel::historyDepthDescription() const
{
    return QStringLiteral("Up to %1 windows per app. Typing still finds the rest.")
        .arg(QString::number(roundedDepth(historyDepth_), 'f', 0));
}

QString SettingsViewModel::pinnedSummary() const
{
    if (pinnedApplications_.isEmpty())
        return QStringLiteral("Windows stay in recency order.");
    return QStringLiteral("%1 pinned. Those windows sit at the front.").arg(pinnedApplications_.size());
}

// Works on a copy so that pinning something already pinned, or unpinning something that is not,
// ends without a write or a signal.
void SettingsViewModel::setPinned(bool pinned, const QString& bundleIdentifier)
{
    QSet<QString> next = pinnedApplications_;
    if (pinned)
        next.insert(bundleIdentifier);
    else
        next.remove(bundleIdentifier);
    if (next == pinnedApplications_)
        return;
    pinnedApplications_ = next;
    // This signal goes out before the store is written, so a slot should read the set from the
    // model. The choices are rebuilt last and announced by their own signal.
    Q_EMIT pinnedApplicationsChanged();
    store_.setPinnedApplications(pinnedApplications_);
    settingsChanged();
    refreshApplicationChoices();
}

void SettingsViewModel::refreshApplicationChoices()
{
    // Keyed by identifier: a later instance of the same application replaces an
    // earlier one, and the key order settles ties between equal names.
    std::map<QString, ApplicationChoice> byIdentifier;
    for (const RunningApplication& app : platform_.workspace.runningApplications()) {
        // Background helpers and applications that have quit are left out, as are those without an
        // identifier, since the identifier is what pinning stores.
        if (app.activationPolicy != ActivationPolicy::regular || app.isTerminated || !app.bundleIdentifier
            || app.bundleIdentifier->isEmpty())
            continue;
        const QString& identifier = *app.bundleIdentifier;
        const QString name = app.localizedName && !app.localizedName->isEmpty() ? *app.localizedName : identifier;
        byIdentifier[identifier] = ApplicationChoice{identifier, name, app.icon, true};
    }
    // Pinned applications that are not running stay in the list, where they can still be unpinned.
    // They have no icon, and their name is derived from the identifier.
    for (const QString& identifier : pinnedApplications_) {
        if (!byIdentifier.count(identifier))
            byIdentifier.emplace(
                identifier, ApplicationChoice{identifier, applicationNameFromIdentifier(identifier), QImage(), false});
    }

    std::vector<ApplicationChoice> choices;
    choices.reserve(byIdentifier.size());
    for (auto& [identifier, choice] : byIdentifier)
        choices.push_back(std::move(choice));

    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Pinned applications come first, then names are compared without regard to case. A pinned
    // "Writer" stands before an unpinned "Atlas", and "atlas" before "Mail" among the unpinned.
    // The stable sort preserves the identifier order for names that compare equal.
    std::stable_sort(choices.begin(), choices.end(), [&](const ApplicationChoice& a, const ApplicationChoice& b) {
        const bool aPinned = pinnedApplications_.contains(a.bundleIdentifier);
        const bool bPinned = pinnedApplications_.contains(b.bundleIdentifier);
        if (aPinned != bPinned)
            return aPinned;
        return collator.compare(a.name, b.name) < 0;
    });

    // Equality ignores names and icons, so a refresh always republishes.
    applicationChoices_ = std::move(choices);
    Q_EMIT applicationChoicesChanged();
}

// Leaving a pane abandons a button capture and a recording, and does so before the selection
// changes. Selecting the current pane again returns early and leaves a running capture alone.
void SettingsViewModel::show(SettingsPane pane)
{
    if (pane == selectedPane_)
        return;
    cancelCaptureHandler();
    setCaptureState(CaptureState::idle());
    cancelShortcutCapture();
    selectedPane_ = pane;
    Q_EMIT selectedPaneChanged();
}

// Starts listening for a mouse button and handles the answer whenever it comes. The waiting state
// and the generation are set before the handler is called, because the callback checks both and an
// immediate answer would otherwise be dropped.
void SettingsViewModel::beginCapture()
{
    setCaptureState(CaptureState::waiting());
    // Tells this capture's answer from older ones. If this one gets 5 and is cancelled, the
    // counter goes to 6 and a new capture gets 7; an answer still carrying 5 is then ignored, even
    // though the state is waiting again.
    const quint64 generation = ++captureGeneration_;
    if (!captureHandler_)
        return;
    QPointer<SettingsViewModel> weak(this);
    captureHandler_([weak, generation](std::optional<TriggerButton> button) {
        SettingsViewModel* self = weak.data();
        // Gone, or an abandoned capture answering late: nothing to do.
        if (!self || generation != self->captureGeneration_ || self->captureState_.kind() != CaptureState::Kind::waiting)
            return;
        if (!button) {
            self->setCaptureState(CaptureState::failed(kCaptureFailureText));
            return;
        }
        // The button is stored before the state becomes captured, so the setting is already in
        // force when the row reports it as used.
        self->setTriggerButton(*button);
        self->setCaptureState(CaptureState::captured(*button));
    });
}

// The counter moves first, so an answer given from within the cancel call is already stale. The
// capture state is left to the caller.
void SettingsViewModel::cancelCaptureHandler()
{
    ++captureGeneration_;
    if (cancelCaptureHandler_)
        cancelCaptureHandler_();
}

// Cancelling first drops an old monitor and takes a running recording to idle. The change to
// recording then counts as a new state and starts a fresh quiet timer.
void SettingsViewModel::beginShortcutCapture()
{
    cancelShortcutCapture();
    setShortcutCaptureState(ShortcutCaptureState::recording());
    QPointer<SettingsViewModel> weak(this);
    shortcutMonitor_ = platform_.keyMonitors.addKeyDownMonitor([weak](const LocalKeyPress& press) {
        SettingsViewModel* self = weak.data();
        return self ? self->handleKeyDown(press) : LocalKeyDecision::pass;
    });
}

// Removes the monitor in any state but resets only a recording. A captured or failed result stays
// until something else replaces it.
void SettingsViewModel::cancelShortcutCapture()
{
    stopRecording();
    if (shortcutCaptureState_.kind() == ShortcutCaptureState::Kind::recording)
        setShortcutCaptureState(ShortcutCaptureState::idle());
}

// Without a provider the answer is false, and the provider is asked afresh on each call.
bool SettingsViewModel::hotKeyHasFired() const { return hotKeyFiredProvider_ && hotKeyFiredProvider_(); }

// While recording, a key press is swallowed even if it cannot be used, so it does not also act on
// the settings window. In other states it passes through, which is what makes a monitor left over
// from a failed recording harmless.
LocalKeyDecision SettingsViewModel::handleKeyDown(const LocalKeyPress& press)
{
    if (shortcutCaptureState_.kind() != ShortcutCaptureState::Kind::recording)
        return LocalKeyDecision::pass;
    // A key with no stored code can be neither named nor registered; keep listening.
    if (press.keyCode)
        handleRecorded(*press.keyCode, carbonModifiers(press.modifierFlags));
    return LocalKeyDecision::swallow;
}

void SettingsViewModel::handleRecorded(quint16 keyCode, quint32 modifiers)
{
    constexpr quint16 kEscape = 53;
    // Only a bare Escape cancels. With Command held it goes on to the test below and can be
    // recorded as a shortcut.
    if (keyCode == kEscape && modifiers == 0) {
        stopRecording();
        setShortcutCaptureState(ShortcutCaptureState::idle());
        return;
    }
    const quint32 commandOptionControl = CarbonModifier::command | CarbonModifier::option | CarbonModifier::control;
    // A shortcut needs Command, Option or Control, unless the key is a function key. Command with
    // K is accepted, while K alone or with Shift fails, as Shift is not in the mask. Key codes of
    // 128 and above are refused whatever the modifiers.
    if (keyCode < 128 && ((modifiers & commandOptionControl) != 0 || KeyNaming::isFunctionKey(keyCode))) {
        HotKeyShortcut shortcut{keyCode, modifiers,
                                KeyNaming::description(keyCode, modifiers, platform_.keyboardLayout)};
        // This runs inside the monitor's own callback, so the monitor has to tolerate being
        // removed during a key press. The shortcut is then stored before the captured state
        // announces it.
        stopRecording();
        setHotKeyShortcut(shortcut);
        setShortcutCaptureState(ShortcutCaptureState::captured(shortcut));
        return;
    }
    // The monitor stays installed but inert, since the state is no longer recording.
    setShortcutCaptureState(ShortcutCaptureState::failed(kRecordingFailureText));
}

// Releasing the handle ends the listening, and doing so again is harmless. The recording state is
// not touched, so callers set it themselves.
void SettingsViewModel::stopRecording() { shortcutMonitor_.reset(); }

quint32 SettingsViewModel::carbonModifiers(quint64 eventFlags) { return KeyNaming::carbonModifiers(eventFlags); }

} // namespace ambrellis
