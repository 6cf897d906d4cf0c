/*
 * Lays out the settings window and its Trigger pane and keeps both in step with the settings
 * model. A control's handler calls a model method; the model's change signal then runs the
 * matching refresh method, which updates the widgets, under a signal blocker where the update
 * would otherwise be written back. Both constructors build widgets first, connect second and
 * refresh last, because the refresh methods use widgets and maps that the build methods fill. The
 * window also ties the permissions poll and unfinished captures to its own visibility through one
 * flag.
 */
#include "app/SettingsView.h"

#include "app/BrandImage.h"
#include "app/SettingsPanes.h"
#include "app/SettingsWidgets.h"
#include "windows/PermissionsManager.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ambrellis {

using namespace settings;
using CaptureKind = SettingsViewModel::CaptureState::Kind;
using RecordKind = SettingsViewModel::ShortcutCaptureState::Kind;

namespace {

const QString kMiddleButtonWarning = QStringLiteral(
    "Ambrellis has to consume this button, so middle-click to open a link in a new tab will stop working in "
    "browsers. A thumb button avoids that.");
const QString kF13Warning = QStringLiteral(
    "Only extended keyboards have F13. Laptop and compact keyboards do not, and you cannot assign a key you "
    "cannot press.");
const QString kHotKeyWorking = QStringLiteral("This shortcut is working");
const QString kHotKeyUnavailable = QStringLiteral("The keyboard shortcut could not be registered");
const QString kHotKeyNotSeen =
    QStringLiteral("Not seen yet. If it does nothing, another app owns it — record a different one.");

// Relies on the order of the preset list: its last entry is taken to be the F13 one. A preset
// appended after it would move the F13 warning to that shortcut, and an empty list would make
// back() undefined.
const HotKeyShortcut& f13Preset() { return HotKeyShortcut::presets().back(); }

// Lines up the first group at the left and the second at the right, with the stretch between them
// taking the spare width. Adding a widget to the layout makes the row its parent, so callers can
// pass widgets created without one.
QWidget* hstackRow(QWidget* parent, std::initializer_list<QWidget*> before, std::initializer_list<QWidget*> after)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget* w : before)
        layout->addWidget(w, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    for (QWidget* w : after)
        layout->addWidget(w, 0, Qt::AlignVCenter);
    return row;
}

// One page per state, stacked in a column with only the current one shown, so the
// row takes the height of what it shows.
template <class Kind>
void showOnly(const std::map<Kind, QWidget*>& pages, Kind current)
{
    // A hidden widget takes no space in a box layout, which is what lets the visible page set the
    // height. If the map has no entry for the current kind, the loop hides the whole row's
    // content.
    for (const auto& [kind, page] : pages)
        page->setVisible(kind == current);
}

// Takes the pages over as children but does not choose between them. Until the first showOnly call
// they would appear together, one below the other, so the pane's constructor has to refresh the
// row before it is seen.
QWidget* stackOf(QWidget* parent, const std::vector<QWidget*>& pages)
{
    auto* stack = new QWidget(parent);
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* page : pages) {
        page->setParent(stack);
        layout->addWidget(page);
    }
    return stack;
}

} // namespace

// MARK: Trigger pane

TriggerPane::TriggerPane(PermissionsManager& permissions, SettingsViewModel& model, QWidget* parent)
    : QWidget(parent), permissions_(permissions), model_(model)
{
    // The column must exist before the build methods run: they find it again through layout() and
    // append their section to it, so the order of the three calls is the order on screen.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(14);
    buildMouseSection();
    buildBehaviourSection();
    buildKeyboardSection();
    column->addStretch(1);

    // Passing this as the receiver ends the connections when the pane is destroyed, while the
    // model goes on living.
    connect(&model_, &SettingsViewModel::triggerButtonChanged, this, &TriggerPane::refreshButtonPicker);
    connect(&model_, &SettingsViewModel::captureStateChanged, this, &TriggerPane::refreshCaptureRow);
    connect(&model_, &SettingsViewModel::activationModeChanged, this, &TriggerPane::refreshBehaviour);
    // A recorded shortcut that is not a preset adds an entry to the picker, so the list is
    // refilled and not merely reselected.
    connect(&model_, &SettingsViewModel::hotKeyShortcutChanged, this, [this] {
        refreshShortcutPicker();
        refreshRecordRow();
        refreshHotKeyStatus();
    });
    connect(&model_, &SettingsViewModel::shortcutCaptureStateChanged, this, &TriggerPane::refreshRecordRow);
    connect(&model_, &SettingsViewModel::recordingUnansweredChanged, this, &TriggerPane::refreshRecordRow);
    // Whether the hot key has fired is republished by nothing but the poll.
    connect(&permissions_, &PermissionsManager::refreshed, this, &TriggerPane::refreshHotKeyStatus);
    connect(&permissions_, &PermissionsManager::warningsChanged, this, &TriggerPane::refreshHotKeyStatus);

    // The signals announce changes only, so the starting values have to be pulled once by hand.
    // These calls also hide the capture and record pages that do not match the current state.
    refreshButtonPicker();
    refreshCaptureRow();
    refreshBehaviour();
    refreshShortcutPicker();
    refreshRecordRow();
    refreshHotKeyStatus();
}

void TriggerPane::buildMouseSection()
{
    auto* section = new FormSection(QStringLiteral("Mouse"), this);
    section->setObjectName(QStringLiteral("section-mouse"));
    layout()->addWidget(section);

    buttonPicker_ = new QComboBox;
    buttonPicker_->setObjectName(QStringLiteral("buttonPicker"));
    buttonPicker_->setAccessibleName(QStringLiteral("Button"));
    // The combo box reports -1 when nothing is selected, and the index is only meaningful against
    // buttonOptions_, whose order matches the entries. With three options, 2 is written through
    // while -1 and 3 are ignored. The model's signal then refills this same box from inside the
    // handler, which ends there because the refill is blocked from signalling.
    connect(buttonPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && std::size_t(index) < buttonOptions_.size())
            model_.setTriggerButton(buttonOptions_[std::size_t(index)]);
    });
    section->addLabelledRow(QStringLiteral("Button"), buttonPicker_);

    // Capture row, one page per state.
    QAbstractButton* detect = smallButton(QStringLiteral("Detect Button…"));
    // The button only starts the capture. The swap to the waiting page comes back through
    // captureStateChanged.
    connect(detect, &QAbstractButton::clicked, this, [this] { model_.beginCapture(); });
    QWidget* idle = hstackRow(nullptr, {detect}, {});

    QAbstractButton* cancel = smallButton(QStringLiteral("Cancel"));
    // Both calls are needed: cancelling the handler makes a late answer stale but leaves the state
    // at waiting, so without the second call the row would go on asking for a button press.
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        model_.cancelCaptureHandler();
        model_.setCaptureState(SettingsViewModel::CaptureState::idle());
    });
    QWidget* waiting = hstackRow(
        nullptr, {new BusyIndicator, plainLabel(QStringLiteral("Press any mouse button now…"), 11, QFont::Medium)},
        {cancel});

    // The text and colour of this note are filled in by refreshCaptureRow once a button is known.
    capturedNote_ = new NoteLabel(QStringLiteral("checkmark.circle.fill"), QFont::Medium, false);
    QAbstractButton* again = smallButton(QStringLiteral("Detect Again"));
    connect(again, &QAbstractButton::clicked, this, [this] { model_.beginCapture(); });
    QWidget* captured = hstackRow(nullptr, {capturedNote_}, {again});

    captureFailureNote_ = new NoteLabel(QStringLiteral("exclamationmark.triangle"), QFont::Normal, true);
    QAbstractButton* retry = smallButton(QStringLiteral("Try Again"));
    connect(retry, &QAbstractButton::clicked, this, [this] { model_.beginCapture(); });
    auto* failed = new QWidget;
    auto* failedColumn = new QVBoxLayout(failed);
    failedColumn->setContentsMargins(0, 0, 0, 0);
    failedColumn->setSpacing(6);
    failedColumn->addWidget(captureFailureNote_);
    failedColumn->addWidget(retry, 0, Qt::AlignLeft);

    // The map and the stack must name the same pages. A page that is in the stack but not in the
    // map would be out of showOnly's reach and stay visible in the other states too.
    capturePages_ = {{CaptureKind::idle, idle},
                     {CaptureKind::waiting, waiting},
                     {CaptureKind::captured, captured},
                     {CaptureKind::failed, failed}};
    QWidget* captureRow = stackOf(nullptr, {idle, waiting, captured, failed});
    captureRow->setObjectName(QStringLiteral("captureRow"));
    section->addRow(captureRow);

    middleButtonWarning_ = new NoteLabel(QStringLiteral("exclamationmark.triangle"), QFont::Normal, true);
    middleButtonWarning_->setObjectName(QStringLiteral("middleButtonWarning"));
    middleButtonWarning_->setText(kMiddleButtonWarning);
    section->addRow(middleButtonWarning_);
}

void TriggerPane::buildBehaviourSection()
{
    auto* section = new FormSection(QStringLiteral("When you press it"), this);
    section->setObjectName(QStringLiteral("section-behaviour"));
    layout()->addWidget(section);

    auto* group = new QWidget;
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // A button group is exclusive by default, so checking one radio button unchecks the previous
    // one.
    behaviour_ = new QButtonGroup(this);
    const std::pair<ActivationMode, QString> options[] = {
        {ActivationMode::automatic, QStringLiteral("Automatic (tap to keep open, hold to switch)")},
        {ActivationMode::hold, QStringLiteral("Hold and release")},
        {ActivationMode::toggle, QStringLiteral("Click to open, click to switch")},
    };
    for (const auto& [mode, title] : options) {
        auto* radio = new RadioButton(title, group);
        radio->setObjectName(QStringLiteral("behaviour-%1").arg(rawValue(mode)));
        // The mode's raw value doubles as the button id, which lets the handler and
        // refreshBehaviour translate in both directions without a table. Raw values must not be
        // -1, since QButtonGroup takes that as a request to assign an id itself.
        behaviour_->addButton(radio, rawValue(mode));
        column->addWidget(radio);
    }
    // Changing the choice toggles two buttons. Going from hold to toggle reports the hold id with
    // checked false and the toggle id with checked true; only the second is written to the model.
    // An id that maps to no mode is ignored.
    connect(behaviour_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        const auto mode = activationModeFromRawValue(id);
        if (checked && mode)
            model_.setActivationMode(*mode);
    });
    section->addLabelledRow(QStringLiteral("Behaviour"), group, Qt::AlignTop);
}

void TriggerPane::buildKeyboardSection()
{
    auto* section = new FormSection(QStringLiteral("Keyboard"), this);
    section->setObjectName(QStringLiteral("section-keyboard"));
    layout()->addWidget(section);

    shortcutPicker_ = new QComboBox;
    shortcutPicker_->setObjectName(QStringLiteral("shortcutPicker"));
    shortcutPicker_->setAccessibleName(QStringLiteral("Shortcut"));
    // Works like the mouse button picker: the position is looked up in shortcutOptions_, which has
    // to be replaced together with the entries of the box.
    connect(shortcutPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && std::size_t(index) < shortcutOptions_.size())
            model_.setHotKeyShortcut(shortcutOptions_[std::size_t(index)]);
    });
    section->addLabelledRow(QStringLiteral("Shortcut"), shortcutPicker_);

    QAbstractButton* record = smallButton(QStringLiteral("Record Shortcut…"));
    connect(record, &QAbstractButton::clicked, this, [this] { model_.beginShortcutCapture(); });
    QWidget* idle = hstackRow(nullptr, {record}, {});

    QAbstractButton* cancel = smallButton(QStringLiteral("Cancel"));
    // One call is enough here, unlike in the mouse section, because cancelShortcutCapture itself
    // takes a recording back to idle.
    connect(cancel, &QAbstractButton::clicked, this, [this] { model_.cancelShortcutCapture(); });
    QWidget* recordingRow = hstackRow(
        nullptr, {new BusyIndicator, plainLabel(QStringLiteral("Press the keys now…"), 11, QFont::Medium)}, {cancel});
    // This note sits inside the recording page, so it can be seen only during a recording,
    // whatever its own visibility is set to.
    recordingQuietNote_ = new NoteLabel(QStringLiteral("exclamationmark.triangle"), QFont::Normal, true);
    recordingQuietNote_->setObjectName(QStringLiteral("recordingQuietNote"));
    recordingQuietNote_->setText(SettingsViewModel::kRecordingQuietText);
    auto* recording = new QWidget;
    auto* recordingColumn = new QVBoxLayout(recording);
    recordingColumn->setContentsMargins(0, 0, 0, 0);
    recordingColumn->setSpacing(6);
    recordingColumn->addWidget(recordingRow);
    recordingColumn->addWidget(recordingQuietNote_);

    recordedNote_ = new NoteLabel(QStringLiteral("checkmark.circle.fill"), QFont::Medium, false);
    QAbstractButton* again = smallButton(QStringLiteral("Record Again"));
    connect(again, &QAbstractButton::clicked, this, [this] { model_.beginShortcutCapture(); });
    QWidget* captured = hstackRow(nullptr, {recordedNote_}, {again});

    recordFailureNote_ = new NoteLabel(QStringLiteral("exclamationmark.triangle"), QFont::Normal, true);
    QAbstractButton* retry = smallButton(QStringLiteral("Try Again"));
    connect(retry, &QAbstractButton::clicked, this, [this] { model_.beginShortcutCapture(); });
    QAbstractButton* dismiss = smallButton(QStringLiteral("Cancel"));
    // After a failed recording the key monitor is still installed, and the first call removes it.
    // That call resets the state only when it is recording, so the failed state needs the second
    // call to return to idle.
    connect(dismiss, &QAbstractButton::clicked, this, [this] {
        model_.cancelShortcutCapture();
        model_.setShortcutCaptureState(SettingsViewModel::ShortcutCaptureState::idle());
    });
    auto* failed = new QWidget;
    auto* failedColumn = new QVBoxLayout(failed);
    failedColumn->setContentsMargins(0, 0, 0, 0);
    failedColumn->setSpacing(6);
    failedColumn->addWidget(recordFailureNote_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(retry);
    buttons->addWidget(dismiss);
    buttons->addStretch(1);
    failedColumn->addLayout(buttons);

    // As with the capture pages, the map and the stack below have to list the same four widgets.
    recordPages_ = {{RecordKind::idle, idle},
                    {RecordKind::recording, recording},
                    {RecordKind::captured, captured},
                    {RecordKind::failed, failed}};
    QWidget* recordRow = stackOf(nullptr, {idle, recording, captured, failed});
    recordRow->setObjectName(QStringLiteral("recordRow"));
    section->addRow(recordRow);

    f13Warning_ = new NoteLabel(QStringLiteral("exclamationmark.triangle"), QFont::Normal, true);
    f13Warning_->setObjectName(QStringLiteral("f13Warning"));
    f13Warning_->setText(kF13Warning);
    section->addRow(f13Warning_);

    hotKeyStatus_ = new NoteLabel(QStringLiteral("checkmark.circle.fill"), QFont::Normal, true);
    hotKeyStatus_->setObjectName(QStringLiteral("hotKeyStatus"));
    section->addRow(hotKeyStatus_);
}

// Rebuilds the list of mouse buttons and selects the model's current one. The options include the
// current button even when it is not a preset, so the loop finds a match. The middle-button
// warning is updated here too, as it depends on the same value.
void TriggerPane::refreshButtonPicker()
{
    // Refilling must not write the first entry through.
    const QSignalBlocker block(buttonPicker_);
    // Replaced along with the entries below: the picker's handler uses the entry's position as an
    // index into this vector.
    buttonOptions_ = model_.pickerOptions();
    buttonPicker_->clear();
    int current = -1;
    for (std::size_t i = 0; i < buttonOptions_.size(); ++i) {
        buttonPicker_->addItem(buttonOptions_[i].displayName());
        if (buttonOptions_[i] == model_.triggerButton())
            current = int(i);
    }
    buttonPicker_->setCurrentIndex(current);
    middleButtonWarning_->setColor(secondaryText(*this));
    // Buttons are counted from zero, so 2 is the middle one, after left and right.
    middleButtonWarning_->setVisible(model_.triggerButton().number == 2);
}

// Fills in the note of the page about to be shown, then switches pages. The button is read only in
// the captured state and the failure text only in the failed one, since those are the states that
// carry them; idle and waiting have fixed content.
void TriggerPane::refreshCaptureRow()
{
    const SettingsViewModel::CaptureState& state = model_.captureState();
    if (state.kind() == CaptureKind::captured) {
        capturedNote_->setText(QStringLiteral("Using ") + state.button().displayName());
        capturedNote_->setColor(statusGreen(*this));
    }
    if (state.kind() == CaptureKind::failed) {
        captureFailureNote_->setText(state.failureText());
        captureFailureNote_->setColor(statusOrange(*this));
    }
    showOnly(capturePages_, state.kind());
}

void TriggerPane::refreshBehaviour()
{
    // The blocker is on the group, whose idToggled signal writes to the model. The radio buttons
    // themselves still toggle, so the previous choice is unchecked as usual.
    const QSignalBlocker block(behaviour_);
    if (QAbstractButton* radio = behaviour_->button(rawValue(model_.activationMode())))
        radio->setChecked(true);
}

// Refills the shortcut list and selects the current one, with signals blocked so that clearing and
// filling do not change the model. The F13 warning follows the same value and is updated with it.
void TriggerPane::refreshShortcutPicker()
{
    const QSignalBlocker block(shortcutPicker_);
    shortcutOptions_ = model_.shortcutOptions();
    shortcutPicker_->clear();
    int current = -1;
    for (std::size_t i = 0; i < shortcutOptions_.size(); ++i) {
        // The id is kept as item data, but the handler reads the choice back by position.
        shortcutPicker_->addItem(shortcutOptions_[i].desktopName(), shortcutOptions_[i].id());
        // The first match wins. A shortcut that is not a preset is placed in front by
        // shortcutOptions, so it is selected at index 0 and the presets start at 1.
        if (current < 0 && shortcutOptions_[i] == model_.hotKeyShortcut())
            current = int(i);
    }
    shortcutPicker_->setCurrentIndex(current);
    f13Warning_->setColor(statusOrange(*this));
    f13Warning_->setVisible(model_.hotKeyShortcut() == f13Preset());
}

// Runs when the recording state, the unanswered flag or the shortcut changes, and sets the row up
// afresh from the model each time, so the order in which those signals arrive does not matter.
void TriggerPane::refreshRecordRow()
{
    const SettingsViewModel::ShortcutCaptureState& state = model_.shortcutCaptureState();
    if (state.kind() == RecordKind::captured) {
        recordedNote_->setText(QStringLiteral("Using ") + state.shortcut().desktopName());
        recordedNote_->setColor(statusGreen(*this));
    }
    if (state.kind() == RecordKind::failed) {
        recordFailureNote_->setText(state.failureText());
        recordFailureNote_->setColor(statusOrange(*this));
    }
    recordingQuietNote_->setColor(statusOrange(*this));
    recordingQuietNote_->setVisible(model_.isRecordingUnanswered());
    showOnly(recordPages_, state.kind());
}

// Picks one of three messages. A failed registration is tested first and returns early, so it
// outranks an earlier sign that the hot key worked. Otherwise the line is green with a symbol once
// the hot key has fired, and plain secondary text without one until then.
void TriggerPane::refreshHotKeyStatus()
{
    if (permissions_.warnings().count(PermissionsManager::Warning::hotkeyUnavailable)) {
        hotKeyStatus_->setSymbolVisible(false);
        hotKeyStatus_->setText(kHotKeyUnavailable);
        hotKeyStatus_->setColor(statusOrange(*this));
        return;
    }
    const bool working = model_.hotKeyHasFired();
    hotKeyStatus_->setSymbolVisible(working);
    hotKeyStatus_->setText(working ? kHotKeyWorking : kHotKeyNotSeen);
    hotKeyStatus_->setColor(working ? statusGreen(*this) : secondaryText(*this));
}

// MARK: Window content

SettingsView::SettingsView(PermissionsManager& permissions, SettingsViewModel& model, QWidget* parent)
    : QWidget(parent), permissions_(permissions), model_(model)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildSidebar());
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedWidth(1);
    row->addWidget(divider);
    // The stretch factor hands this part the remaining width: 680 less the 168 of the sidebar and
    // 1 of the divider leaves 511.
    row->addWidget(buildDetail(), 1);

    setMinimumSize(640, 460);
    setFixedSize(680, 500);

    // Connected after both halves are built, because refreshSelection walks the maps they fill.
    // The direct call below it applies the initial pane, for which no change signal is sent.
    connect(&model_, &SettingsViewModel::selectedPaneChanged, this, &SettingsView::refreshSelection);
    refreshSelection();
}

// Covers a view destroyed while still showing. Once the base destructor runs, this class's
// hideEvent is no longer reached, so the poll has to be ended here. The panes still exist at this
// point, and the signals sent by the model reach live widgets.
SettingsView::~SettingsView()
{
    if (polling_)
        disappear();
}

// The switch has no default, so a compiler can warn when a new pane lacks a title. The empty
// return is for a value outside the enumeration.
QString SettingsView::title(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::trigger: return QStringLiteral("Trigger");
    case SettingsPane::appearance: return QStringLiteral("Appearance");
    case SettingsPane::windows: return QStringLiteral("Windows");
    case SettingsPane::permissions: return QStringLiteral("Permissions");
    }
    return {};
}

QString SettingsView::symbol(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::trigger: return QStringLiteral("computermouse");
    case SettingsPane::appearance: return QStringLiteral("rectangle.on.rectangle");
    case SettingsPane::windows: return QStringLiteral("macwindow");
    case SettingsPane::permissions: return QStringLiteral("checkmark.shield");
    }
    return {};
}

// Builds the brand header and one item per pane, in the order of allSettingsPanes. The items are
// kept in sidebarItems_ so that refreshSelection can mark the selected one.
QWidget* SettingsView::buildSidebar()
{
    auto* sidebar = new QWidget(this);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(kSidebarWidth);
    sidebar->setAutoFillBackground(true);
    sidebar->setBackgroundRole(QPalette::Window);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(sidebar);
    header->setObjectName(QStringLiteral("brandHeader"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 16, 14, 12);
    headerRow->setSpacing(8);
    // Without a loadable mark the header shows the name alone.
    const QPixmap markPixmap = BrandMark{kBrandMarkSize}.pixmap(devicePixelRatioF());
    if (!markPixmap.isNull()) {
        auto* mark = new QLabel(header);
        mark->setObjectName(QStringLiteral("brandMark"));
        mark->setTextFormat(Qt::PlainText);
        mark->setPixmap(markPixmap);
        // Keeps the mark at 22 by 22 logical pixels; the display's pixel ratio is passed to the
        // pixmap separately.
        mark->setFixedSize(int(kBrandMarkSize), int(kBrandMarkSize));
        headerRow->addWidget(mark, 0, Qt::AlignVCenter);
    }
    headerRow->addWidget(plainLabel(QStringLiteral("Ambrellis"), 13, QFont::DemiBold, header), 0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    column->addWidget(header);

    auto* list = new QWidget(sidebar);
    auto* items = new QVBoxLayout(list);
    items->setContentsMargins(8, 0, 8, 0);
    items->setSpacing(2);
    for (SettingsPane pane : allSettingsPanes()) {
        auto* item = new SidebarItem(title(pane), symbol(pane), list);
        item->setObjectName(QStringLiteral("sidebar-%1").arg(rawValue(pane)));
        // The pane is captured by value because the loop variable is gone by the time of a click.
        // The click does not mark the item itself: the model changes the pane and refreshSelection
        // updates the sidebar and the page together.
        connect(item, &QAbstractButton::clicked, this, [this, pane] { model_.show(pane); });
        items->addWidget(item);
        sidebarItems_[pane] = item;
    }
    column->addWidget(list);
    column->addStretch(1);
    return sidebar;
}

// Creates the panes up front, each in its own scroll area, so switching keeps the widgets and
// scroll positions. A new pane needs a case here; without one, content would stay null and be
// dereferenced below the switch.
QWidget* SettingsView::buildDetail()
{
    detail_ = new QStackedWidget(this);
    detail_->setObjectName(QStringLiteral("detail"));
    for (SettingsPane pane : allSettingsPanes()) {
        QWidget* content = nullptr;
        switch (pane) {
        case SettingsPane::trigger: content = new TriggerPane(permissions_, model_); break;
        case SettingsPane::appearance: content = new AppearancePane(permissions_, model_); break;
        case SettingsPane::windows: content = new WindowsPane(model_); break;
        case SettingsPane::permissions: content = new PermissionsPane(permissions_, model_); break;
        }
        content->setObjectName(QStringLiteral("pane-%1").arg(rawValue(pane)));
        auto* scroll = new QScrollArea(detail_);
        scroll->setFrameShape(QFrame::NoFrame);
        // Lets the content follow the width of the viewport. With the horizontal scroll bar
        // switched off, anything wider would be out of reach.
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The scroll area becomes the owner of the pane, which was created without a parent.
        scroll->setWidget(content);
        detail_->addWidget(scroll);
        // Stores the scroll area and not the pane inside it, since the scroll area is the page
        // that the stacked widget knows.
        panes_[pane] = scroll;
    }
    return detail_;
}

void SettingsView::refreshSelection()
{
    for (const auto& [pane, item] : sidebarItems_)
        item->setSelected(pane == model_.selectedPane());
    // The lookup with [] yields null for a pane that has no page, in which case the current page
    // stays.
    if (QWidget* page = panes_[model_.selectedPane()])
        detail_->setCurrentWidget(page);
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Minimising and restoring send spontaneous events; the window has not left.
    if (event->spontaneous() || polling_)
        return;
    // The flag pairs the calls: a second show event does not begin another poll, and the poll is
    // ended only if it was begun.
    polling_ = true;
    permissions_.beginPolling();
}

// Applies the same test as showEvent, so minimising the window leaves the poll and a running
// capture alone.
void SettingsView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous() || !polling_)
        return;
    disappear();
}

// Undoes what showing began and drops an unfinished capture. The button capture is set to idle
// from whatever state it is in, while the shortcut row goes back to idle only from recording, so a
// captured or failed message there is still present at the next showing.
void SettingsView::disappear()
{
    polling_ = false;
    permissions_.endPolling();
    model_.cancelCaptureHandler();
    model_.setCaptureState(SettingsViewModel::CaptureState::idle());
    model_.cancelShortcutCapture();
}

} // namespace ambrellis
