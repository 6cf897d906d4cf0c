/*
 * Builds the small controls and layout pieces of a settings window on top of Qt Widgets. The free
 * functions supply fonts, colours and tinted symbols, and the widgets draw on them, taking light
 * or dark from their own palette rather than from a global theme flag. A form section stacks rows
 * in one painted box and ties a separator line to each row after the first. The switch, dark radio
 * button, sidebar item and busy indicator paint themselves from their current state, so a state
 * change needs a repaint to show.
 */
#include "app/SettingsWidgets.h"

#include "common/SymbolImages.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleOption>
#include <QStylePainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ambrellis::settings {

namespace {

// Judges by the widget's window colour, read anew at each call, so a palette change takes effect
// at the next paint.
bool isDark(const QWidget& w) { return w.palette().color(QPalette::Window).lightnessF() < 0.5; }

// The rounded box behind a section's rows. Painted by hand: a style sheet here would
// send every row widget below it through style-sheet polishing, which made rebuilding
// a long list of rows several times slower.
class FormBox final : public QWidget {
public:
    explicit FormBox(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool dark = isDark(*this);
        p.setPen(QPen(dark ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 26), 1));
        p.setBrush(dark ? QColor(255, 255, 255, 13) : QColor(0, 0, 0, 8));
        // The half-pixel inset centres the 1 pixel outline on whole pixels: at width 100 it runs
        // from 0.5 to 99.5, which keeps it sharp and inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

} // namespace

QFont systemFont(double pixelSize, QFont::Weight weight)
{
    QFont f(QStringLiteral("Inter"));
    f.setFamilies({QStringLiteral("Inter"), QStringLiteral("DejaVu Sans")});
    // Rounds to whole pixels, 12.5 becoming 13. The floor of 1 matters because Qt rejects a pixel
    // size of zero or less.
    f.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    f.setWeight(weight);
    return f;
}

QColor statusGreen(const QWidget& w) { return isDark(w) ? QColor(48, 209, 88) : QColor(36, 138, 61); }

QColor statusOrange(const QWidget& w) { return isDark(w) ? QColor(255, 159, 10) : QColor(214, 104, 0); }

QColor secondaryText(const QWidget& w)
{
    QColor c = w.palette().color(QPalette::WindowText);
    c.setAlphaF(0.55);
    return c;
}

// Yields a null pixmap when the symbol can't be had; callers test for that before they size or
// draw the icon.
QPixmap symbolPixmap(const QString& name, double pointSize, const QColor& color, double devicePixelRatio)
{
    const auto symbol = SymbolImages::image(name, pointSize, {}, devicePixelRatio);
    if (!symbol)
        return {};
    // QImage shares its data until written to, so painting on this copy leaves the looked-up
    // symbol untouched.
    QImage tinted = symbol->image;
    {
        QPainter p(&tinted);
        // SourceIn replaces the colour but multiplies by the alpha already there, so the fill
        // takes the symbol's shape, soft edges included.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // A painter measures in logical units on an image that carries a pixel ratio, hence the
        // division: 32 pixels at ratio 2 are 16 units.
        p.fillRect(QRectF(QPointF(0, 0), QSizeF(tinted.size()) / devicePixelRatio), color);
    }
    return QPixmap::fromImage(tinted);
}

QLabel* plainLabel(const QString& text, double pixelSize, QFont::Weight weight, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Without this QLabel guesses the format, and text that looks like markup would be rendered as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(systemFont(pixelSize, weight));
    return label;
}

QAbstractButton* smallButton(const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setFont(systemFont(11, QFont::Normal));
    // Inside a dialog a push button is otherwise auto-default, and Enter could press it.
    button->setAutoDefault(false);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

NoteLabel::NoteLabel(const QString& symbol, QFont::Weight weight, bool wraps, QWidget* parent)
    : QWidget(parent), symbol_(symbol), icon_(new QLabel(this)), label_(plainLabel({}, 11, weight, this))
{
    icon_->setTextFormat(Qt::PlainText);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // Top alignment keeps the icon beside the first line when the text wraps.
    row->addWidget(icon_, 0, Qt::AlignTop);
    row->addWidget(label_, 1);
    label_->setWordWrap(wraps);
    if (wraps)
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    color_ = secondaryText(*this);
    setColor(color_);
}

void NoteLabel::setText(const QString& text) { label_->setText(text); }

QString NoteLabel::text() const { return label_->text(); }

// The colour is kept as well as applied, because the icon is a pixmap with the colour painted in
// and has to be rendered again whenever it changes.
void NoteLabel::setColor(const QColor& color)
{
    color_ = color;
    QPalette pal = label_->palette();
    pal.setColor(QPalette::WindowText, color);
    label_->setPalette(pal);
    updateSymbol();
}

void NoteLabel::setSymbolVisible(bool visible) { icon_->setVisible(visible); }

void NoteLabel::setPixelSize(double pixelSize)
{
    pixelSize_ = pixelSize;
    QFont f = label_->font();
    f.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    label_->setFont(f);
    updateSymbol();
}

void NoteLabel::showEvent(QShowEvent* event)
{
    updateSymbol(); // the pixel ratio is known once shown
    QWidget::showEvent(event);
}

// Renders the icon from the current size, colour and pixel ratio, so a change to any of them must
// end here. At pixel size 11 the symbol is asked for at 12 and sits in a box 13 by 14; a missing
// symbol shrinks the box to nothing.
void NoteLabel::updateSymbol()
{
    const QPixmap pm = symbolPixmap(symbol_, pixelSize_ + 1, color_, devicePixelRatioF());
    icon_->setPixmap(pm);
    const int side = int(std::lround(pixelSize_ + 2));
    icon_->setFixedSize(pm.isNull() ? QSize(0, 0) : QSize(side, side + 1));
}

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent), timer_(new QTimer(this))
{
    setFixedSize(16, 16);
    // Eight steps of 83 ms make a turn of about two thirds of a second. The timer isn't started
    // here but when the widget is shown.
    timer_->setInterval(83);
    QObject::connect(timer_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % 8;
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const QColor base = palette().color(QPalette::WindowText);
    for (int i = 0; i < 8; ++i) {
        QColor c = base;
        // Opacity runs from 0.15 to 0.85 by distance from the phase. At phase 3, spoke 3 is
        // faintest, spoke 2 strongest and spoke 1 a little weaker, so a fading tail follows the
        // motion. Adding 8 keeps the remainder from going negative.
        c.setAlphaF(0.15 + 0.7 * double((i - phase_ + 8) % 8) / 7.0);
        QPen pen(c, 1.8, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.drawLine(QPointF(0, -3.5), QPointF(0, -6.5));
        p.rotate(45);
    }
}

void BusyIndicator::showEvent(QShowEvent* event)
{
    timer_->start();
    QWidget::showEvent(event);
}

// Stopping here spares a hidden indicator its wake-ups; the phase is kept, so it resumes where it
// left off.
void BusyIndicator::hideEvent(QHideEvent* event)
{
    timer_->stop();
    QWidget::hideEvent(event);
}

FormSection::FormSection(const QString& title, QWidget* parent) : QWidget(parent), title_(title)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (!title.isEmpty()) {
        QLabel* header = plainLabel(title, 13, QFont::DemiBold, this);
        header->setContentsMargins(10, 0, 0, 0);
        column->addWidget(header);
    }

    box_ = new FormBox(this);
    box_->setObjectName(QStringLiteral("formBox"));
    rows_ = new QVBoxLayout(box_);
    rows_->setContentsMargins(10, 8, 10, 8);
    rows_->setSpacing(8);
    column->addWidget(box_);
}

// Must run before the row itself joins the layout, since the line is appended at the current end
// and belongs above its row. The first row gets neither line nor event filter.
void FormSection::addSeparatorIfNeeded(QWidget* row)
{
    if (rowCount_++ == 0)
        return;
    auto* line = new QFrame(box_);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    QPalette pal = line->palette();
    QColor c = pal.color(QPalette::WindowText);
    c.setAlphaF(0.1);
    pal.setColor(QPalette::WindowText, c);
    line->setPalette(pal);
    rows_->addWidget(line);
    separators_.emplace_back(row, line);
    row->installEventFilter(this);
}

bool FormSection::eventFilter(QObject* watched, QEvent* event)
{
    // The ToParent events report a row's own visibility, unlike plain show and hide events, which
    // also come when an ancestor is shown or hidden. Nothing is consumed; the row still receives
    // the event.
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
        for (const auto& [row, line] : separators_) {
            if (row == watched)
                line->setVisible(event->type() == QEvent::ShowToParent);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Returns the row holding both label and control, so hiding it takes its separator along. The
// control becomes the row's child and is deleted with it.
QWidget* FormSection::addLabelledRow(const QString& label, QWidget* control, Qt::Alignment labelAlignment)
{
    auto* row = new QWidget(box_);
    addSeparatorIfNeeded(row);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel* name = plainLabel(label, 13, QFont::Normal, row);
    layout->addWidget(name, 0, labelAlignment);
    layout->addStretch(1);
    control->setParent(row);
    layout->addWidget(control, 0, labelAlignment);
    rows_->addWidget(row);
    return row;
}

void FormSection::addRow(QWidget* content)
{
    content->setParent(box_);
    addSeparatorIfNeeded(content);
    rows_->addWidget(content);
}

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
}

void RadioButton::paintEvent(QPaintEvent* event)
{
    // Light palettes keep the style's own drawing. In dark ones only the indicator is painted by
    // hand; label and focus frame still come from the style.
    if (!isDark(*this)) {
        QRadioButton::paintEvent(event);
        return;
    }
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    QStyleOptionButton label = option;
    // Narrowed to the contents area, or the text would be laid out over the indicator.
    label.rect = style()->subElementRect(QStyle::SE_RadioButtonContents, &option, this);
    p.drawControl(QStyle::CE_RadioButtonLabel, label);
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        // The two option types are siblings, so only the common base part, such as state and
        // palette, is copied; the rectangle is replaced next.
        focus.QStyleOption::operator=(option);
        focus.rect = style()->subElementRect(QStyle::SE_RadioButtonFocusRect, &option, this);
        p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }

    const QRect indicator = style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, this);
    const double side = std::min(indicator.width(), indicator.height());
    // QRect's centre is a whole pixel, so half a pixel is added: 15 wide from 0 gives centre 7,
    // then 7.5, and a disc from 0 to 15.
    const QRectF disc(QPointF(indicator.center()) + QPointF(0.5, 0.5) - QPointF(side / 2, side / 2), QSizeF(side, side));
    const QColor row = palette().color(QPalette::Window);
    const QColor ink = palette().color(QPalette::WindowText);
    // Linear blend, a at t = 0 and b at t = 1; channels 0.1 and 0.9 at 0.2 give 0.26. The result
    // is opaque.
    const auto mix = [](const QColor& a, const QColor& b, double t) {
        return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                                float(a.greenF() + (b.greenF() - a.greenF()) * t),
                                float(a.blueF() + (b.blueF() - a.blueF()) * t));
    };
    const bool on = isChecked();
    const bool pressed = option.state & QStyle::State_Sunken;
    QColor fill = on ? palette().color(QPalette::Highlight) : mix(row, ink, pressed ? 0.32 : 0.2);
    QColor ring = on ? fill : mix(row, ink, 0.55);
    QColor dot(Qt::white);
    if (!isEnabled()) {
        for (QColor* c : {&fill, &ring, &dot})
            c->setAlphaF(0.45f);
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ring, 1));
    p.setBrush(fill);
    p.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(dot);
        const double r = side * 0.2;
        p.drawEllipse(disc.center(), r, r);
    }
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = track.height() / 2;
    QColor fill = palette().color(QPalette::Highlight);
    if (!isChecked()) {
        fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.18);
    }
    if (!isEnabled())
        fill.setAlphaF(fill.alphaF() * 0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, radius, radius);
    // The knob leaves 1.5 above and below. In a 38 by 22 widget the track is 37 by 21 and the knob
    // 18, its left edge at 2 when off and at 18 when on.
    const double knob = track.height() - 3;
    const double x = isChecked() ? track.right() - 1.5 - knob : track.left() + 1.5;
    p.setBrush(QColor(Qt::white));
    p.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    p.drawEllipse(QRectF(x, track.top() + 1.5, knob, knob));
    if (hasFocus()) {
        QColor ring = palette().color(QPalette::Highlight);
        ring.setAlphaF(0.5);
        p.setPen(QPen(ring, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track, radius, radius);
    }
}

SidebarItem::SidebarItem(const QString& title, const QString& symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol)
{
    setText(title);
    setFont(systemFont(13, QFont::Normal));
    setCursor(Qt::ArrowCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(title);
    // Selection follows the model, not the click; checked tells accessibility.
    setCheckable(true);
}

// A click flips the checked flag by itself, while painting reads selected_. Setting both here
// brings them back into step.
void SidebarItem::setSelected(bool selected)
{
    selected_ = selected;
    setChecked(selected);
    update();
}

QSize SidebarItem::sizeHint() const
{
    const QFontMetrics fm(font());
    // Left margin, icon, gap, text and right margin: text 60 wide gives 102. These numbers must
    // match those in paintEvent, or the text is cut off or misplaced.
    return {10 + 16 + 6 + fm.horizontalAdvance(text()) + 10, 7 + std::max(16, fm.height()) + 7};
}

void SidebarItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (selected_) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(path, palette().color(QPalette::Highlight));
    }
    const QColor fg = selected_ ? QColor(Qt::white) : palette().color(QPalette::WindowText);
    // Rendered at each paint because the tint follows the selection, white on the highlight and
    // the text colour otherwise.
    const QPixmap icon = symbolPixmap(symbol_, 15, fg, devicePixelRatioF());
    const int iconX = 10;
    if (!icon.isNull())
        p.drawPixmap(QPointF(iconX, (height() - 16) / 2.0), icon);
    p.setPen(fg);
    p.setFont(font());
    // Takes what the icon and margins leave: at width 200 the text starts at 32 and has 158.
    const QRect textRect(iconX + 16 + 6, 0, width() - iconX - 16 - 6 - 10, height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
}

} // namespace ambrellis::settings
