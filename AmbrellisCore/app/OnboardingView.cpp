/*
 * Builds a fixed-size setup dialog that explains each permission, shows its current status and
 * offers actions for what is missing. The constructor creates a header, a scrolling list with one
 * AuthorizationRow for each permission plus mouse advice, and a footer; refresh then copies status
 * and advice from the PermissionsManager into them. The manager's signals call refresh again, and
 * row buttons send their action identifiers back to the manager. While the dialog is shown it
 * keeps the manager polling, and each beginPolling must be matched by one endPolling, which
 * polling_ keeps track of.
 */
#include "app/OnboardingView.h"

#include "app/BrandImage.h"
#include "app/SettingsWidgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace ambrellis {

using namespace settings;

namespace {

const QString kWelcome = QStringLiteral("Welcome to Ambrellis");
const QString kIntroduction = QStringLiteral(
    "Switch windows with your mouse. Ambrellis needs three Linux desktop permissions to do its job, and nothing "
    "else.");
const QString kMouseTitle = QStringLiteral("Choosing a mouse button");
const QString kMouseAdvice = QStringLiteral(
    "The wheel click works straight away. For a side or thumb button, open Settings and use \u201CDetect "
    "Button\u201D, then press it.");
const QString kNotDetected = QStringLiteral("If it isn\u2019t detected");
// mouseSetup adds one line for each string here, so an entry can be added or removed without
// touching the layout code.
const QString kBullets[] = {
    QStringLiteral("Open the configuration app that came with your mouse, if it has one."),
    QStringLiteral("Check the button is not set to \u201CDo Nothing\u201D; that swallows the press."),
    QStringLiteral("Assign it to Forward or Back, then try Detect Button again."),
    QStringLiteral("Or assign it to a keyboard shortcut, and pick the same one in Ambrellis Settings."),
};
const QString kPipeline = QStringLiteral(
    "Ambrellis watches for mouse buttons earlier in the pipeline than mouse utilities do, so most extra buttons "
    "are reachable directly. A button the mouse keeps to itself never reaches the Linux desktop at all, and the "
    "keyboard shortcut route covers that \u2014 Ambrellis handles the press and the release, so it behaves exactly "
    "like a mouse button: tap to keep the switcher open, hold and release to switch.");
const QString kContinueNote =
    QStringLiteral("You can start using Ambrellis now; missing permissions only reduce what it can do.");

// Changes only the WindowText role on a copy of the palette. StatusCapsule reads the same role for
// its background, so this one call colours both its text and its fill.
void setTextColor(QLabel* label, const QColor& color)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

// The label is made without a parent here; it gets one when the layout the caller adds it to
// belongs to a widget.
QLabel* wrappingLabel(const QString& text, double pixelSize, QFont::Weight weight, const QColor& color)
{
    QLabel* label = plainLabel(text, pixelSize, weight);
    label->setWordWrap(true); // which also makes the label's height follow its width
    setTextColor(label, color);
    return label;
}

QFrame* divider(QWidget* parent = nullptr)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    return line;
}

// The status text on a capsule filled with its colour.
class StatusCapsule final : public QLabel {
public:
    // The fixed size policy keeps the capsule as large as its text and margins, so it does not
    // stretch along the title row.
    StatusCapsule() : QLabel()
    {
        setTextFormat(Qt::PlainText);
        setFont(systemFont(10, QFont::Medium));
        setContentsMargins(6, 2, 6, 2);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            // The inner block ends this painter before QLabel::paintEvent opens its own, since a
            // widget can have only one active painter at a time. The fill is painted first so that
            // the text lies on top.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            QColor fill = palette().color(QPalette::WindowText);
            // The same colour as the text at 18 percent opacity, so the text stays readable on it
            // and a new status needs just one colour.
            fill.setAlphaF(0.18);
            const QRectF r = QRectF(rect());
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            // A radius of half the height makes the ends round: a capsule 18 pixels high gets a
            // radius of 9.
            p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        }
        QLabel::paintEvent(event);
    }
};

} // namespace

// One permission: its status symbol, title with a status capsule, what it is for,
// and while something is missing, what the desktop lacks in its own words and the
// actions that do something about it.
class AuthorizationRow final : public QFrame {
public:
    // Builds the parts of the row once; later changes go through setStatus and setAdvice, which
    // update them in place. The perform callback receives the identifier of the clicked action.
    AuthorizationRow(Authorization authorization, AuthorizationStatus status,
                     std::function<void(const QString& action)> perform, QWidget* parent = nullptr)
        : QFrame(parent), perform_(std::move(perform))
    {
        setObjectName(QStringLiteral("authorization-") + rawValue(authorization));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(12);

        statusIcon_ = new QLabel(this);
        statusIcon_->setObjectName(QStringLiteral("statusIcon"));
        statusIcon_->setTextFormat(Qt::PlainText);
        // A fixed column width keeps the titles of all rows aligned, whichever symbol is shown.
        statusIcon_->setFixedWidth(20);
        statusIcon_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        row->addWidget(statusIcon_, 0, Qt::AlignTop);

        auto* text = new QVBoxLayout;
        text->setSpacing(3);
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(7);
        titleRow->addWidget(plainLabel(displayName(authorization), 13, QFont::DemiBold, this), 0, Qt::AlignVCenter);
        capsule_ = new StatusCapsule;
        capsule_->setObjectName(QStringLiteral("statusCapsule"));
        titleRow->addWidget(capsule_, 0, Qt::AlignVCenter);
        titleRow->addStretch(1);
        text->addLayout(titleRow);
        QLabel* about =
            wrappingLabel(OnboardingView::description(authorization), 11, QFont::Normal, secondaryText(*this));
        about->setObjectName(QStringLiteral("description"));
        text->addWidget(about);
        findings_ = wrappingLabel({}, 11, QFont::Normal, statusOrange(*this));
        findings_->setObjectName(QStringLiteral("findings"));
        text->addWidget(findings_);

        buttons_ = new QWidget(this);
        buttons_->setObjectName(QStringLiteral("buttons"));
        buttonRow_ = new QHBoxLayout(buttons_);
        buttonRow_->setContentsMargins(0, 2, 0, 0);
        buttonRow_->setSpacing(8);
        // This stretch stays the last item of the row: it pushes the buttons to the left, and
        // setAdvice counts on it being there.
        buttonRow_->addStretch(1);
        text->addWidget(buttons_);
        row->addLayout(text, 1);

        // Both calls need the widgets created above, and they come after the layouts have given
        // the labels a parent: a label made visible without one would open as a window of its own.
        setStatus(status);
        // Empty advice hides the findings and the button area until refresh delivers the real
        // advice.
        setAdvice({});
    }

    void setStatus(AuthorizationStatus status)
    {
        // Stored before the icon is drawn, because statusIcon chooses its symbol from this field.
        status_ = status;
        const QColor color = OnboardingView::statusColor(status, *this);
        capsule_->setText(OnboardingView::statusText(status));
        setTextColor(capsule_, color);
        statusIcon_->setPixmap(statusIcon(color));
    }

    // Findings are updated on each call, the buttons only on a change. On the first call the
    // button row holds just the stretch, so its count is 1 and the early return is not taken even
    // for an empty list; that is how the empty button area gets hidden.
    void setAdvice(const PermissionAdvice& advice)
    {
        findings_->setText(advice.findings.join(QLatin1Char('\n')));
        findings_->setVisible(!advice.findings.isEmpty());
        // Rebuilt only when the actions change, so a poll does not replace a button
        // under the pointer.
        if (advice.actions == actions_ && buttonRow_->count() > 1)
            return;
        actions_ = advice.actions;
        // Takes items from the front until only the stretch is left: with two buttons the count
        // goes 3, 2, 1. A layout item does not own its widget, so both are deleted.
        while (buttonRow_->count() > 1) {
            QLayoutItem* item = buttonRow_->takeAt(0);
            delete item->widget();
            delete item;
        }
        int at = 0;
        for (const PermissionAdvice::Action& action : actions_) {
            QAbstractButton* button = smallButton(action.title, buttons_);
            button->setObjectName(QStringLiteral("action-") + action.identifier);
            // The identifier is copied into the lambda because action refers to an element of
            // actions_, which the next change of advice replaces.
            QObject::connect(button, &QAbstractButton::clicked, this, [this, id = action.identifier] {
                if (perform_)
                    perform_(id);
            });
            // Inserting at 0, 1 and so on keeps the order of the advice and leaves the stretch
            // behind the last button.
            buttonRow_->insertWidget(at++, button);
        }
        buttons_->setVisible(!actions_.empty());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        // A faint tint of the text colour, so the card stands out slightly on light and dark
        // palettes alike. The base class is not called, so no frame is drawn.
        fill.setAlphaF(0.04);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 9, 9);
        p.fillPath(path, fill);
    }

private:
    QPixmap statusIcon(const QColor& color) const
    {
        // Denied and undetermined share the exclamation mark; the colour passed in tells them
        // apart.
        const QString symbol = status_ == AuthorizationStatus::granted ? QStringLiteral("checkmark.circle.fill")
                                                                       : QStringLiteral("exclamationmark.circle");
        // Drawn for the screen's pixel ratio so that the symbol stays sharp on scaled displays.
        return symbolPixmap(symbol, 15, color, devicePixelRatioF());
    }

    std::function<void(const QString&)> perform_;
    AuthorizationStatus status_ = AuthorizationStatus::undetermined;
    QLabel* statusIcon_ = nullptr;
    QLabel* capsule_ = nullptr;
    QLabel* findings_ = nullptr;
    QWidget* buttons_ = nullptr;
    QHBoxLayout* buttonRow_ = nullptr;
    // The actions the present buttons were built from; setAdvice compares new advice with them.
    std::vector<PermissionAdvice::Action> actions_;
};

// The permissions manager is held by reference and must outlive the dialog, whose destructor may
// still call it. onDone runs when the footer's button is clicked.
OnboardingView::OnboardingView(PermissionsManager& permissions, std::function<void()> onDone, QWidget* parent)
    : QDialog(parent), permissions_(permissions), onDone_(std::move(onDone))
{
    setWindowTitle(QStringLiteral("Ambrellis Setup"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(header());
    column->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("content"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the viewport, so long texts wrap instead of running out at
    // the side, where no scroll bar is offered.
    scroll->setWidgetResizable(true);
    // An always visible bar keeps the viewport width constant; otherwise texts would wrap anew
    // whenever appearing findings made the content taller than the view.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(18, 18, 18, 18);
    stack->setSpacing(14);
    for (Authorization a : allAuthorizations()) {
        auto* row = new AuthorizationRow(
            a, permissions_.status(a), [this](const QString& action) { permissions_.perform(action); }, content);
        stack->addWidget(row);
        // The map only refers to the rows, for refresh; the content widget owns them.
        rows_[a] = row;
    }
    auto* padded = new QWidget(content);
    auto* paddedLayout = new QVBoxLayout(padded);
    paddedLayout->setContentsMargins(0, 2, 0, 2);
    paddedLayout->addWidget(divider(padded));
    stack->addWidget(padded);
    stack->addWidget(mouseSetup());
    stack->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    column->addWidget(divider(this));
    column->addWidget(footer());

    // The content keeps its frame however the window is asked to grow.
    setFixedSize(kWidth, kHeight);

    connect(&permissions_, &PermissionsManager::statusesChanged, this, &OnboardingView::refresh);
    connect(&permissions_, &PermissionsManager::adviceChanged, this, &OnboardingView::refresh);
    // Must come last: it uses the rows and the footer's widgets, and it gives the done button its
    // text, which footer leaves empty.
    refresh();
}

// Covers a dialog destroyed while still shown. Once this destructor has finished, a hide event no
// longer reaches the override below, so the polling would otherwise go on without its window.
OnboardingView::~OnboardingView()
{
    if (polling_)
        permissions_.endPolling();
}

QColor OnboardingView::statusColor(AuthorizationStatus status, const QWidget& w)
{
    switch (status) {
    case AuthorizationStatus::granted: return statusGreen(w);
    case AuthorizationStatus::denied: return statusOrange(w);
    case AuthorizationStatus::undetermined: return secondaryText(w);
    }
    // Only a value outside the three cases gets here; it is coloured like undetermined.
    return secondaryText(w);
}

// The namespace must be written out: a plain statusText(status) would find this method itself and
// recurse without end.
QString OnboardingView::statusText(AuthorizationStatus status) { return ambrellis::statusText(status); }

// Each text names what the permission makes possible and what is lost without it, so the user can
// judge whether to continue with it missing.
QString OnboardingView::description(Authorization a)
{
    switch (a) {
    case Authorization::inputMonitoring:
        return QStringLiteral("Lets Ambrellis notice when you hold your extra mouse button. Without it, only the "
                              "keyboard shortcut opens the switcher.");
    case Authorization::accessibility:
        return QStringLiteral("Lets Ambrellis list individual windows and raise the exact one you pick. Without it, "
                              "Ambrellis can only bring a whole app forward.");
    case Authorization::screenRecording:
        return QStringLiteral("Lets Ambrellis show a thumbnail of each window. Without it, cards show app icons "
                              "instead of previews.");
    }
    return {};
}

QWidget* OnboardingView::header()
{
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(18, 18, 18, 18);
    row->setSpacing(12);
    // Without a loadable mark the header shows the texts alone.
    const QPixmap markPixmap = BrandMark{kBrandMarkSize}.pixmap(devicePixelRatioF());
    if (!markPixmap.isNull()) {
        auto* mark = new QLabel(header);
        mark->setObjectName(QStringLiteral("brandMark"));
        mark->setTextFormat(Qt::PlainText);
        mark->setPixmap(markPixmap);
        // The label's size is in logical pixels, while the pixmap is requested for the device
        // pixel ratio and may hold more pixels than that.
        mark->setFixedSize(int(kBrandMarkSize), int(kBrandMarkSize));
        row->addWidget(mark, 0, Qt::AlignTop);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    texts->addWidget(plainLabel(kWelcome, 19, QFont::DemiBold, header));
    texts->addWidget(wrappingLabel(kIntroduction, 12, QFont::Normal, secondaryText(*this)));
    row->addLayout(texts, 1);
    return header;
}

// Fixed advice that does not depend on the permissions, so refresh leaves it alone. The widget has
// no parent until the constructor adds it to the content's layout.
QWidget* OnboardingView::mouseSetup()
{
    auto* advice = new QWidget;
    advice->setObjectName(QStringLiteral("mouseSetup"));
    auto* column = new QVBoxLayout(advice);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(9);

    auto* title = new NoteLabel(QStringLiteral("computermouse"), QFont::DemiBold, false, advice);
    title->setPixelSize(13);
    title->setText(kMouseTitle);
    title->setColor(palette().color(QPalette::WindowText));
    column->addWidget(title);
    column->addWidget(wrappingLabel(kMouseAdvice, 11, QFont::Normal, secondaryText(*this)));
    column->addWidget(plainLabel(kNotDetected, 11, QFont::DemiBold, advice));

    auto* bullets = new QVBoxLayout;
    bullets->setSpacing(4);
    for (const QString& text : kBullets)
        bullets->addWidget(bullet(text));
    column->addLayout(bullets);

    QLabel* pipeline = wrappingLabel(kPipeline, 11, QFont::Normal, secondaryText(*this));
    pipeline->setContentsMargins(0, 2, 0, 0);
    column->addWidget(pipeline);
    return advice;
}

// The mark and the text are separate columns, so wrapped lines align under the text and not under
// the mark.
QWidget* OnboardingView::bullet(const QString& text)
{
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(plainLabel(QStringLiteral("•"), 11, QFont::Normal, line), 0, Qt::AlignTop);
    QLabel* label = wrappingLabel(text, 11, QFont::Normal, palette().color(QPalette::WindowText));
    row->addWidget(label, 1, Qt::AlignTop);
    return line;
}

// Creates both the "All set" label and the continue note; refresh shows exactly one of them, so
// they never compete for the space.
QWidget* OnboardingView::footer()
{
    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("footer"));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(14, 14, 14, 14);

    allSet_ = new NoteLabel(QStringLiteral("checkmark.circle.fill"), QFont::Medium, false, footer);
    allSet_->setObjectName(QStringLiteral("allSet"));
    allSet_->setPixelSize(12);
    allSet_->setText(QStringLiteral("All set"));
    row->addWidget(allSet_, 0, Qt::AlignVCenter);
    continueNote_ = wrappingLabel(kContinueNote, 11, QFont::Normal, secondaryText(*this));
    continueNote_->setObjectName(QStringLiteral("continueNote"));
    // The note takes the width it needs; otherwise the spacer takes the rest.
    row->addWidget(continueNote_, 1, Qt::AlignVCenter);
    row->addItem(new QSpacerItem(12, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    doneButton_ = new QPushButton(footer);
    doneButton_->setObjectName(QStringLiteral("doneButton"));
    // As the dialog's default button it also answers the Return key.
    doneButton_->setDefault(true);
    connect(doneButton_, &QAbstractButton::clicked, this, [this] {
        // onDone may close and delete this window.
        const std::function<void()> done = onDone_;
        // The local copy keeps the function alive while it runs, even if the window and its
        // onDone_ are deleted in the meantime; nothing after the call touches the window.
        if (done)
            done();
    });
    row->addWidget(doneButton_, 0, Qt::AlignVCenter);
    return footer;
}

// Reads the whole state again instead of applying a difference, so it can run after either signal
// and any number of times. With one permission of three denied, "All set" is hidden, the note is
// shown and the button reads "Continue Anyway"; once it is granted, all three switch.
void OnboardingView::refresh()
{
    for (const auto& [a, row] : rows_) {
        row->setStatus(permissions_.status(a));
        row->setAdvice(permissions_.advice(a));
    }
    const bool allGranted = permissions_.allGranted();
    // Set on each refresh, so the colour follows the palette in use at that time.
    allSet_->setColor(statusGreen(*this));
    allSet_->setVisible(allGranted);
    continueNote_->setVisible(!allGranted);
    doneButton_->setText(allGranted ? QStringLiteral("Done") : QStringLiteral("Continue Anyway"));
}

void OnboardingView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Minimising and restoring send spontaneous events; the window has not left.
    if (event->spontaneous() || polling_)
        return;
    // Set together with beginPolling, so a second show event cannot start polling twice and the
    // matching end happens once.
    polling_ = true;
    permissions_.beginPolling();
}

// Counterpart of showEvent. Show begins polling, minimising and restoring leave it running, and
// closing the dialog ends it; polling_ keeps the destructor from ending it a second time.
void OnboardingView::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    if (event->spontaneous() || !polling_)
        return;
    polling_ = false;
    permissions_.endPolling();
}

} // namespace ambrellis
