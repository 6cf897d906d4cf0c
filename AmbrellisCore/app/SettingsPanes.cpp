/*
 * Builds three settings panes and keeps their controls in step with the settings model and the
 * permissions model. Input travels from a control's signal to a model setter; the models' change
 * signals run the refresh methods, which write the stored values back. The radio buttons, switches
 * and slider are written with signals blocked, so a refresh is not taken for a new choice by the
 * user. Each constructor builds its widgets, connects the models and then refreshes once to fill
 * in the first values. The pin list is instead replaced whole, through the event queue once the
 * pane exists.
 */
#include "app/SettingsPanes.h"

#include "app/SettingsWidgets.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace ambrellis {

using namespace settings;

namespace {

const QString kIconViewNote = QStringLiteral("Icon View works without Screen Recording.");
const QString kTintHelp =
    QStringLiteral("Each card takes a hint of colour from its icon. Off automatically when Increase Contrast is on.");
const QString kScreenshotsHelp =
    QStringLiteral("Turn this off while presenting. The switcher lists the title of every open window.");
const QString kScreenshotsUnsupported = QStringLiteral(
    "On X11 Ambrellis cannot keep the switcher out of screenshots or screen sharing: it shows in them whether "
    "this is on or off. Close it before you share your screen.");
constexpr int kIconSide = 18;
constexpr int kApplicationListMinimumHeight = 140;

// Creating the layout with the pane as parent installs it there. addSection reaches it through
// pane->layout(), which would be null otherwise, so each pane's constructor calls this before it
// adds a section.
QVBoxLayout* paneColumn(QWidget* pane)
{
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(14);
    return column;
}

// Appends below what the pane already holds, so the order of the calls is the order on screen.
FormSection* addSection(QWidget* pane, const QString& title, const QString& objectName)
{
    auto* section = new FormSection(title, pane);
    section->setObjectName(objectName);
    pane->layout()->addWidget(section);
    return section;
}

// A column of radio buttons, one per option, whose ids are the options' raw values.
template <class Option, class Label>
QWidget* radioColumn(QButtonGroup* group, const std::vector<Option>& options, Label label, const QString& prefix)
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (Option option : options) {
        auto* radio = new RadioButton(label(option), column);
        radio->setObjectName(QStringLiteral("%1-%2").arg(prefix).arg(rawValue(option)));
        // The explicit id is what idToggled reports and what setChecked looks up. Without it
        // QButtonGroup hands out negative ids of its own, which could not be turned back into an
        // option.
        group->addButton(radio, rawValue(option));
        layout->addWidget(radio);
    }
    return column;
}

// Selects a button on the model's behalf. Blocking the group silences idToggled, while the
// buttons' own signals and the group's exclusive selection still work. An id that no button has
// leaves the selection as it was.
void setChecked(QButtonGroup* group, int id)
{
    const QSignalBlocker block(group);
    if (QAbstractButton* button = group->button(id))
        button->setChecked(true);
}

QPixmap applicationIcon(const QImage& icon, double devicePixelRatio)
{
    // Device pixels for the 18 unit square, rounded to the nearest: a ratio of 1.5 gives 27, and
    // 1.25 gives 22.5 and so 23.
    const int side = int(std::lround(kIconSide * devicePixelRatio));
    // Stretched to the square, as the list shows every icon at one size.
    QPixmap pm = QPixmap::fromImage(icon.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // Tells Qt how dense the pixels are. Without it the 27 pixel image made for a ratio of 1.5
    // would count as 27 units wide and not fit the 18 unit label.
    pm.setDevicePixelRatio(devicePixelRatio);
    return pm;
}

// One entry of the pin list: the checkbox and its label (icon, name, "not running").
// A click anywhere on the label toggles the checkbox, as a checkbox's own label does.
class ChoiceRow final : public QWidget {
public:
    explicit ChoiceRow(QWidget* parent = nullptr) : QWidget(parent) {}
    // Null until choiceRow sets it, so the release handler tests it first. The checkbox is a child
    // of the row, which therefore owns it.
    QCheckBox* box = nullptr;

protected:
    // Ends the press here. QWidget's own handler ignores it, which would pass it on to the parent
    // widgets.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    // Dragging off the row before letting go cancels the click, as with a button. click() emits
    // toggled just as a click on the box does, so both ways reach the model through the same
    // connection. The checkbox handles clicks on its own mark, so those do not toggle it twice.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && box)
            box->click();
    }
};

} // namespace

// MARK: Appearance

AppearancePane::AppearancePane(PermissionsManager& permissions, SettingsViewModel& model, QWidget* parent)
    : QWidget(parent), permissions_(permissions), model_(model)
{
    QVBoxLayout* column = paneColumn(this);

    FormSection* arrangement = addSection(this, QStringLiteral("Arrangement"), QStringLiteral("section-arrangement"));
    layouts_ = new QButtonGroup(this);
    arrangement->addLabelledRow(QStringLiteral("Layout"),
                                radioColumn(
                                    layouts_, allOverlayLayoutStyles(), [](OverlayLayoutStyle s) { return label(s); },
                                    QStringLiteral("layout")),
                                Qt::AlignTop);
    // One choice by the user fires this twice: for the button that goes off and for the one that
    // goes on. Only the second has checked set, so the model gets a single call. An id that
    // matches no style is dropped.
    connect(layouts_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (const auto style = overlayLayoutStyleFromRawValue(id); checked && style)
            model_.setOverlayLayoutStyle(*style);
    });

    eachWindowShows_ = addSection(this, QStringLiteral("Each window shows"), QStringLiteral("section-eachWindowShows"));
    viewModes_ = new QButtonGroup(this);
    // The flat styles, the only ones this section shows for, support both modes.
    const std::vector<OverlayViewMode> modes = {OverlayViewMode::window, OverlayViewMode::icon};
    eachWindowShows_->addLabelledRow(
        QStringLiteral("View"),
        radioColumn(
            viewModes_, modes, [](OverlayViewMode m) { return label(m); }, QStringLiteral("viewMode")),
        Qt::AlignTop);
    // Filters as the layout handler does: the button going off and an unknown id are both ignored.
    connect(viewModes_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (const auto mode = overlayViewModeFromRawValue(id); checked && mode)
            model_.setOverlayViewMode(*mode);
    });
    iconViewNote_ = new NoteLabel(QStringLiteral("checkmark.circle.fill"), QFont::Normal, true);
    iconViewNote_->setObjectName(QStringLiteral("iconViewNote"));
    iconViewNote_->setText(kIconViewNote);
    eachWindowShows_->addRow(iconViewNote_);

    FormSection* cards = addSection(this, QStringLiteral("Cards"), QStringLiteral("section-cards"));
    // The title is a separate label, so the switch is given it as its accessible name. The help is
    // set on the switch and on the row, so it appears over either.
    const auto addSwitch = [cards](const QString& title, const QString& help, const QString& name) {
        auto* toggle = new ToggleSwitch;
        toggle->setObjectName(name);
        toggle->setAccessibleName(title);
        toggle->setToolTip(help);
        cards->addLabelledRow(title, toggle)->setToolTip(help);
        return toggle;
    };
    tint_ = addSwitch(QStringLiteral("Tint cards by app icon"), kTintHelp, QStringLiteral("tintSwitch"));
    screenshots_ =
        addSwitch(QStringLiteral("Show in screenshots"), kScreenshotsHelp, QStringLiteral("screenshotsSwitch"));
    // Said in the pane, not only in the log: off would promise what the desktop cannot do.
    if (!model_.canHideFromScreenshots()) {
        // Made only when hiding is unsupported, so refreshCards has to test the pointer before it
        // sets the colour.
        screenshotsNote_ = new NoteLabel(QStringLiteral("exclamationmark.triangle"), QFont::Normal, true);
        screenshotsNote_->setObjectName(QStringLiteral("screenshotsNote"));
        screenshotsNote_->setText(kScreenshotsUnsupported);
        cards->addRow(screenshotsNote_);
    }
    connect(tint_, &QAbstractButton::toggled, this, [this](bool on) { model_.setTintWindowsByIcon(on); });
    connect(screenshots_, &QAbstractButton::toggled, this,
            [this](bool on) { model_.setIncludeOverlayInScreenshots(on); });

    column->addStretch(1);

    connect(&model_, &SettingsViewModel::overlayLayoutStyleChanged, this, &AppearancePane::refreshLayout);
    connect(&model_, &SettingsViewModel::overlayViewModeChanged, this, &AppearancePane::refreshViewMode);
    connect(&model_, &SettingsViewModel::tintWindowsByIconChanged, this, &AppearancePane::refreshCards);
    connect(&model_, &SettingsViewModel::includeOverlayInScreenshotsChanged, this, &AppearancePane::refreshCards);
    // A permission change affects only the note in this pane, so the other controls are left
    // alone.
    connect(&permissions_, &PermissionsManager::statusesChanged, this, &AppearancePane::refreshIconViewNote);

    // The icon view note needs no call of its own here, because refreshViewMode updates it too.
    refreshLayout();
    refreshViewMode();
    refreshCards();
}

// There is no default case, so a compiler can warn when a new style lacks a text. A value outside
// the enumeration gives a null string.
QString AppearancePane::label(OverlayLayoutStyle style)
{
    switch (style) {
    case OverlayLayoutStyle::strip: return QStringLiteral("Strip (horizontal row)");
    case OverlayLayoutStyle::grid: return QStringLiteral("Grid (all windows)");
    case OverlayLayoutStyle::list: return QStringLiteral("List with preview");
    case OverlayLayoutStyle::circular: return QStringLiteral("Circular (rings around the pointer)");
    case OverlayLayoutStyle::spiral: return QStringLiteral("Spiral (one winding curve)");
    }
    return {};
}

QString AppearancePane::label(OverlayViewMode mode)
{
    switch (mode) {
    case OverlayViewMode::window: return QStringLiteral("Window View (live previews)");
    case OverlayViewMode::icon: return QStringLiteral("Icon View (large app icons)");
    }
    return {};
}

// Selects the stored style's button without reporting it back to the model, then shows or hides
// the whole view section to suit that style.
void AppearancePane::refreshLayout()
{
    setChecked(layouts_, rawValue(model_.overlayLayoutStyle()));
    // The radial styles choose their view themselves; the stored mode is left alone.
    eachWindowShows_->setVisible(!isRadial(model_.overlayLayoutStyle()));
}

// The note depends on the view mode as well as on the permission, so it is worked out again
// whenever the mode changes.
void AppearancePane::refreshViewMode()
{
    setChecked(viewModes_, rawValue(model_.overlayViewMode()));
    refreshIconViewNote();
}

void AppearancePane::refreshIconViewNote()
{
    iconViewNote_->setColor(statusGreen(*this));
    // Both conditions must hold. Icon View with the permission denied or undetermined shows the
    // note; Window View, or a granted permission, hides it.
    iconViewNote_->setVisible(model_.overlayViewMode() == OverlayViewMode::icon
                              && permissions_.status(Authorization::screenRecording) != AuthorizationStatus::granted);
}

// Serves the change signals of both switches, so it writes both each time. Each is blocked while
// written, since setChecked emits toggled on a change and that would call the model's setter
// again. The note's colour is looked up anew on each run.
void AppearancePane::refreshCards()
{
    {
        const QSignalBlocker block(tint_);
        tint_->setChecked(model_.tintWindowsByIcon());
    }
    const QSignalBlocker block(screenshots_);
    screenshots_->setChecked(model_.includeOverlayInScreenshots());
    if (screenshotsNote_)
        screenshotsNote_->setColor(secondaryText(*this));
}

// MARK: Windows

WindowsPane::WindowsPane(SettingsViewModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    QVBoxLayout* column = paneColumn(this);

    FormSection* howMany = addSection(this, QStringLiteral("How many"), QStringLiteral("section-howMany"));
    auto* depth = new QWidget;
    auto* depthColumn = new QVBoxLayout(depth);
    depthColumn->setContentsMargins(0, 0, 0, 0);
    depthColumn->setSpacing(5);
    auto* sliderRow = new QHBoxLayout;
    sliderRow->setSpacing(8);
    sliderRow->addWidget(plainLabel(QStringLiteral("Windows to show"), 13, QFont::Normal, depth));
    slider_ = new QSlider(Qt::Horizontal, depth);
    slider_->setObjectName(QStringLiteral("historySlider"));
    slider_->setAccessibleName(QStringLiteral("Windows to show"));
    // Set before refreshDepth supplies a value, because QSlider clamps values to its range. The
    // labels at either end use the same two constants, so they match what the slider allows.
    slider_->setRange(SettingsStore::kMinimumHistoryDepth, SettingsStore::kMaximumHistoryDepth);
    slider_->setSingleStep(1);
    // QSlider's default page step is 10. With 1, Page Up, Page Down and a click in the groove move
    // by one window, like the arrow keys.
    slider_->setPageStep(1);
    // Reports each value while the handle is being dragged, so the model hears of the change
    // before the mouse is released.
    slider_->setTracking(true);
    sliderRow->addWidget(plainLabel(QString::number(SettingsStore::kMinimumHistoryDepth), 10, QFont::Normal, depth));
    sliderRow->addWidget(slider_, 1);
    sliderRow->addWidget(plainLabel(QString::number(SettingsStore::kMaximumHistoryDepth), 10, QFont::Normal, depth));
    depthColumn->addLayout(sliderRow);
    depthDescription_ = plainLabel({}, 11, QFont::Normal, depth);
    depthDescription_->setObjectName(QStringLiteral("historyDepthDescription"));
    depthColumn->addWidget(depthDescription_);
    howMany->addRow(depth);
    connect(slider_, &QSlider::valueChanged, this, [this](int value) { model_.setHistoryDepth(value); });

    FormSection* first = addSection(this, QStringLiteral("Always show first"), QStringLiteral("section-alwaysFirst"));
    pinnedSummary_ = plainLabel({}, 11, QFont::Normal);
    pinnedSummary_->setObjectName(QStringLiteral("pinnedSummary"));
    first->addRow(pinnedSummary_);

    applicationScroll_ = new QScrollArea;
    applicationScroll_->setObjectName(QStringLiteral("applicationScroll"));
    applicationScroll_->setMinimumHeight(kApplicationListMinimumHeight);
    applicationScroll_->setFrameShape(QFrame::NoFrame);
    // The list takes the width of the viewport, which suits a pane without a horizontal scroll
    // bar. The vertical bar is kept on, so that width does not jump when the list grows past the
    // visible height.
    applicationScroll_->setWidgetResizable(true);
    applicationScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    applicationScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    applicationScroll_->viewport()->setAutoFillBackground(false);
    first->addRow(applicationScroll_);

    QAbstractButton* refresh = smallButton(QStringLiteral("Refresh List"));
    refresh->setObjectName(QStringLiteral("refreshList"));
    // Only asks the model for new choices. The rows are replaced when the model emits
    // applicationChoicesChanged, by way of scheduleRebuild.
    connect(refresh, &QAbstractButton::clicked, this, [this] { model_.refreshApplicationChoices(); });
    first->addRow(refresh);

    column->addStretch(1);

    connect(&model_, &SettingsViewModel::historyDepthChanged, this, &WindowsPane::refreshDepth);
    connect(&model_, &SettingsViewModel::pinnedApplicationsChanged, this, &WindowsPane::refreshSummary);
    connect(&model_, &SettingsViewModel::applicationChoicesChanged, this, &WindowsPane::scheduleRebuild);

    refreshDepth();
    refreshSummary();
    // Called directly, as there are no rows yet whose signals could be running. Later rebuilds are
    // queued.
    rebuildApplicationList();
}

void WindowsPane::refreshDepth()
{
    {
        const QSignalBlocker block(slider_);
        // The slider holds whole numbers, so the depth is rounded to the nearest: 7.6 would show
        // as 8. The blocker keeps that rounded value from being sent back to the model.
        slider_->setValue(int(std::lround(model_.historyDepth())));
    }
    depthDescription_->setText(model_.historyDepthDescription());
    // Works on a copy of the label's palette, so that only the text colour changes and the other
    // roles stay as they are.
    QPalette pal = depthDescription_->palette();
    pal.setColor(QPalette::WindowText, secondaryText(*this));
    depthDescription_->setPalette(pal);
}

void WindowsPane::refreshSummary()
{
    pinnedSummary_->setText(model_.pinnedSummary());
    QPalette pal = pinnedSummary_->palette();
    pal.setColor(QPalette::WindowText, secondaryText(*this));
    pinnedSummary_->setPalette(pal);
}

// Puts the rebuild off until control returns to the event loop. A row's checkbox calls setPinned
// from its own signal; if that led to a change of choices, a direct rebuild would delete the
// checkbox while its signal was still running. Qt drops the queued call if the pane is destroyed
// first.
void WindowsPane::scheduleRebuild()
{
    // One rebuild per change, each from the choices current when it runs.
    QMetaObject::invokeMethod(this, &WindowsPane::rebuildApplicationList, Qt::QueuedConnection);
}

void WindowsPane::rebuildApplicationList()
{
    // Read before setWidget, which deletes the old list and with it the extent that this position
    // refers to. On the first run it is 0.
    const int scrolled = applicationScroll_->verticalScrollBar()->value();
    // The rows are built into a list that is not on screen yet and replace the old
    // list whole: adding and removing rows of a shown list one by one costs far more.
    auto* fresh = new QWidget;
    fresh->setObjectName(QStringLiteral("applicationList"));
    auto* list = new QVBoxLayout(fresh);
    list->setContentsMargins(0, 2, 0, 2);
    list->setSpacing(2);
    for (const SettingsViewModel::ApplicationChoice& choice : model_.applicationChoices())
        list->addWidget(choiceRow(choice, fresh));
    list->addStretch(1);
    // Deletes the old list; only queued calls and the constructor get here, so no
    // row's signal is running.
    applicationScroll_->setWidget(fresh);
    // Has to follow setWidget, because QScrollArea turns background filling on for the widget it
    // is given. Set earlier, it would be undone.
    fresh->setAutoFillBackground(false); // the section's box shows through
    applicationList_ = fresh;
    // Puts the user back where they were. The scroll bar clamps the value to its current range, so
    // a position beyond the end lands at the end.
    applicationScroll_->verticalScrollBar()->setValue(scrolled);
    // Sent last, when the new list is installed, applicationList_ points to it and the scroll
    // position has been set.
    Q_EMIT applicationListRebuilt();
}

// Builds a row from the choice and the pins as they are now. The row becomes a child of the list,
// so it is deleted together with it at the next rebuild.
QWidget* WindowsPane::choiceRow(const SettingsViewModel::ApplicationChoice& choice, QWidget* list)
{
    auto* row = new ChoiceRow(list);
    row->setObjectName(QStringLiteral("choice-") + choice.bundleIdentifier);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);

    row->box = new QCheckBox(row);
    row->box->setObjectName(QStringLiteral("pinBox"));
    row->box->setAccessibleName(choice.name);
    // Set before toggled is connected, so showing an existing pin is not reported to the model as
    // a new one.
    row->box->setChecked(model_.pinnedApplications().contains(choice.bundleIdentifier));
    // The handler needs its own copy: choice is a reference used while building, and the box may
    // be toggled long after the model has replaced its choices.
    const QString identifier = choice.bundleIdentifier;
    connect(row->box, &QAbstractButton::toggled, this,
            [this, identifier](bool on) { model_.setPinned(on, identifier); });
    layout->addWidget(row->box, 0, Qt::AlignVCenter);

    auto* icon = new QLabel(row);
    icon->setObjectName(QStringLiteral("choiceIcon"));
    icon->setTextFormat(Qt::PlainText);
    // The placeholder symbol is asked for at 15 and a real icon at 18. The fixed square centres
    // either one and keeps the names in one column.
    icon->setFixedSize(kIconSide, kIconSide);
    icon->setAlignment(Qt::AlignCenter);
    // An application without an icon gets a dashed placeholder in the secondary text colour, so
    // its row keeps the same shape as the others.
    if (!choice.icon.isNull())
        icon->setPixmap(applicationIcon(choice.icon, devicePixelRatioF()));
    else
        icon->setPixmap(symbolPixmap(QStringLiteral("app.dashed"), 15, secondaryText(*this), devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignVCenter);

    QLabel* name = plainLabel(choice.name, 12, QFont::Normal, row);
    name->setObjectName(QStringLiteral("choiceName"));
    layout->addWidget(name, 0, Qt::AlignVCenter);
    // Decided once, when the row is built. An application that starts or quits later changes this
    // label only through a rebuild.
    if (!choice.isRunning) {
        QLabel* notRunning = plainLabel(QStringLiteral("not running"), 10, QFont::Normal, row);
        notRunning->setObjectName(QStringLiteral("notRunning"));
        QPalette pal = notRunning->palette();
        pal.setColor(QPalette::WindowText, secondaryText(*this));
        notRunning->setPalette(pal);
        layout->addWidget(notRunning, 0, Qt::AlignVCenter);
    }
    // Takes up the spare width so that the contents stay on the left. The empty part still belongs
    // to the row, so a click there toggles the box too.
    layout->addStretch(1);
    return row;
}

// MARK: Permissions

PermissionsPane::PermissionsPane(PermissionsManager& permissions, SettingsViewModel& model, QWidget* parent)
    : QWidget(parent), permissions_(permissions), model_(model)
{
    QVBoxLayout* column = paneColumn(this);

    FormSection* states = addSection(this, {}, QStringLiteral("section-permissions"));
    for (Authorization a : allAuthorizations()) {
        auto* trailing = new QWidget;
        auto* row = new QHBoxLayout(trailing);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        QLabel* status = plainLabel({}, 11, QFont::Normal, trailing);
        status->setObjectName(QStringLiteral("status"));
        row->addWidget(status, 0, Qt::AlignVCenter);
        // The buttons get a container of their own, so refreshStatuses can empty and refill it
        // without disturbing the status label beside it.
        auto* actions = new QWidget(trailing);
        actions->setObjectName(QStringLiteral("actions"));
        auto* actionRow = new QHBoxLayout(actions);
        actionRow->setContentsMargins(0, 0, 0, 0);
        actionRow->setSpacing(8);
        row->addWidget(actions, 0, Qt::AlignVCenter);
        states->addLabelledRow(displayName(a), trailing)->setObjectName(QStringLiteral("permission-") + rawValue(a));
        // What the desktop lacks, under its row.
        QLabel* findings = plainLabel({}, 11, QFont::Normal);
        findings->setObjectName(QStringLiteral("findings-") + rawValue(a));
        findings->setWordWrap(true);
        states->addRow(findings);
        // refreshStatuses finds the widgets through these maps with operator[], which would create
        // a null pointer for a missing key. Both loops therefore have to run over
        // allAuthorizations().
        statusTexts_[a] = status;
        actions_[a] = actions;
        findings_[a] = findings;
    }

    FormSection* network = addSection(this, {}, QStringLiteral("section-network"));
    networkNote_ = plainLabel(networkNote(model_.store().updateFeedURL()), 11, QFont::Normal);
    networkNote_->setObjectName(QStringLiteral("networkNote"));
    networkNote_->setWordWrap(true);
    QPalette pal = networkNote_->palette();
    pal.setColor(QPalette::WindowText, secondaryText(*this));
    networkNote_->setPalette(pal);
    network->addRow(networkNote_);

    column->addStretch(1);

    // A row shows its status and its advice together, so either signal leads to the same full
    // refresh.
    connect(&permissions_, &PermissionsManager::statusesChanged, this, &PermissionsPane::refreshStatuses);
    connect(&permissions_, &PermissionsManager::adviceChanged, this, &PermissionsPane::refreshStatuses);
    refreshStatuses();
}

// With an empty feed URL the sentence ends after "site icons". Otherwise it goes on to name that
// URL, so the text shows the address that is configured.
QString PermissionsPane::networkNote(const QString& updateFeedURL)
{
    const QString start =
        QStringLiteral("Ambrellis does not collect telemetry. It talks to the network for site icons");
    // The update checker reads a version from the feed; it verifies and downloads nothing.
    if (updateFeedURL.isEmpty())
        return start + QLatin1Char('.');
    return start + QStringLiteral(" and to check ") + updateFeedURL + QStringLiteral(" for a newer version.");
}

// Denied and undetermined share one colour, as both mean the permission is not granted. The last
// return covers a value outside the enumeration.
QColor PermissionsPane::statusColor(AuthorizationStatus status, const QWidget& w)
{
    switch (status) {
    case AuthorizationStatus::granted: return statusGreen(w);
    case AuthorizationStatus::denied:
    case AuthorizationStatus::undetermined: return statusOrange(w);
    }
    return statusOrange(w);
}

// The qualifier matters: inside the class, a plain statusText would find this method first and
// call itself without end.
QString PermissionsPane::statusText(AuthorizationStatus status) { return ambrellis::statusText(status); }

// Updates every row on each signal. Texts and colours are simply written again, whereas the
// buttons are compared with what is already shown.
void PermissionsPane::refreshStatuses()
{
    for (Authorization a : allAuthorizations()) {
        const AuthorizationStatus status = permissions_.status(a);
        QLabel* text = statusTexts_[a];
        text->setText(statusText(status));
        QPalette pal = text->palette();
        pal.setColor(QPalette::WindowText, statusColor(status, *this));
        text->setPalette(pal);

        const PermissionAdvice& advice = permissions_.advice(a);
        QLabel* findings = findings_[a];
        // One finding per line, so two findings make two lines. With none, the label is hidden and
        // its text is empty.
        findings->setText(advice.findings.join(QLatin1Char('\n')));
        QPalette findingsPalette = findings->palette();
        findingsPalette.setColor(QPalette::WindowText, secondaryText(*this));
        findings->setPalette(findingsPalette);
        findings->setVisible(!advice.findings.isEmpty());

        // Only buttons that do something, rebuilt when they change (the poll would
        // otherwise replace a button under the pointer every second).
        QWidget* actions = actions_[a];
        // shownActions_ starts with an empty list for each permission, so a first run without
        // actions builds nothing. The count also forces a rebuild when the layout does not hold
        // one button per action, even if the record matches.
        if (shownActions_[a] != advice.actions || actions->layout()->count() != int(advice.actions.size())) {
            shownActions_[a] = advice.actions;
            QLayout* layout = actions->layout();
            while (QLayoutItem* item = layout->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            for (const PermissionAdvice::Action& action : advice.actions) {
                QAbstractButton* button = smallButton(action.title, actions);
                button->setObjectName(QStringLiteral("action-") + action.identifier);
                // The identifier is captured by value, since the button stays after this pass
                // while action is only a reference into the current advice.
                connect(button, &QAbstractButton::clicked, this,
                        [this, id = action.identifier] { permissions_.perform(id); });
                layout->addWidget(button);
            }
        }
        // An empty container left visible would still take up the row's spacing and push the
        // status text away from the edge.
        actions->setVisible(!advice.actions.empty());
    }
}

} // namespace ambrellis
