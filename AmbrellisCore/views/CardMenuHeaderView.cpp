/*
 * Builds the header of a card's context menu as one fixed-width widget. The CardMenuHeaderView
 * constructor stacks the sections from top to bottom and leaves out those with nothing to show;
 * only the identity bar and the preview are unconditional. The buttons it makes are all handed the
 * same hover model and a copy of the same action callback. Text colours are taken from the palette
 * once, at construction, while the widgets that paint themselves read their colours again at each
 * paint. Because a title may wrap, the total height is computed from the width, after the children
 * are in place.
 */
#include "views/CardMenuHeaderView.h"

#include "views/kit/Shape.h"
#include "views/kit/Text.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QStringList>
#include <QTextLayout>
#include <QVBoxLayout>

namespace ambrellis {

namespace {

using Action = std::function<void(const CardMenuItem&)>;

QFont menuFont(double size, kit::FontWeight weight = kit::FontWeight::regular)
{
    // One point is one logical pixel, whatever the screen's dots per inch.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen, or with one that reports zero or less, 96 stands in, so systemFont is
    // never handed a zero or negative value.
    const double dpi = screen && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : 96;
    return kit::systemFont(kit::Font::system(size, weight), 1, dpi);
}

// Sets the WindowText role because the paintEvents of the elided and wrapped labels take their pen
// from it, and a plain QLabel draws with it too. One helper therefore serves all three kinds of
// label.
void setTextColor(QWidget* w, const kit::Color& c)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c.toQColor());
    w->setPalette(pal);
}

// A faint horizontal line across the header.
class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("divider"));
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Reading the palette here rather than in the constructor lets the line follow a later
        // palette change.
        p.fillRect(rect(), SemanticColors::from(palette()).separator.opacity(0.6).toQColor());
    }
};

// The rounded backing of the transport buttons.
class Pill final : public QWidget {
public:
    explicit Pill(QWidget* parent = nullptr) : QWidget(parent) { setObjectName(QStringLiteral("transport")); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(kit::continuousRoundedRect(Rect(0, 0, width(), height()), 8),
                   SemanticColors::from(palette()).quaternaryLabel.opacity(0.45).toQColor());
    }
};

QString trimmed(const QString& s) { return s.trimmed(); }

// Plain text wrapped on at most `maxLines` lines, the last one truncated at the tail.
class WrappedLabel final : public QLabel {
public:
    WrappedLabel(const QString& text, int maxLines, QWidget* parent) : QLabel(parent), maxLines_(maxLines)
    {
        setTextFormat(Qt::PlainText);
        setText(text);
        // Ignored means the text's own width never pushes the fixed-width header wider: the layout
        // decides the width, and the height follows from it.
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    // Counts the lines the text really takes at this width. A title that would need three lines
    // with maxLines_ 2 gives two line spacings, a short one gives one.
    int heightForWidth(int w) const override { return int(lines(w).size()) * fontMetrics().lineSpacing(); }
    // The 26 is the header's two side margins of 13, so the hint is worked out for 268 - 26 = 242.
    // Change it together with the margins set in the CardMenuHeaderView constructor.
    QSize sizeHint() const override { return {0, heightForWidth(CardMenuHeaderView::headerWidth - 26)}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Breaks the text again with the same lines() that heightForWidth uses, so the lines painted
    // match the height reserved as long as the width is the same.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        int y = 0;
        for (const QString& line : lines(width())) {
            p.drawText(QRect(0, y, width(), fontMetrics().lineSpacing()),
                       int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine, line);
            y += fontMetrics().lineSpacing();
        }
    }

private:
    // Splits the text with QTextLayout into at most maxLines_ strings for a width of w. Nothing is
    // cached, so a new text, font or width needs no invalidation.
    std::vector<QString> lines(int w) const
    {
        std::vector<QString> out;
        // Before the first layout pass the width may be zero; no lines then means no height and
        // nothing painted.
        if (w <= 0)
            return out;
        // Turns line breaks and runs of blanks into single spaces, so only the width decides where
        // a line ends.
        const QString all = text().simplified();
        QTextLayout layout(all, font());
        QTextOption option;
        // A single word wider than the label, such as a long path, is broken inside the word
        // instead of running over the edge.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (int n = 0; n < maxLines_; ++n) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            // Must come before the line's length is read: setting the width is what fits text into
            // the line, and the next createLine starts where this one ended.
            line.setLineWidth(w);
            if (n == maxLines_ - 1)
                out.push_back(fontMetrics().elidedText(all.mid(line.textStart()), Qt::ElideRight, w));
            else
                out.push_back(all.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        return out;
    }
    int maxLines_;
};

} // namespace

CardMenuElidedLabel::CardMenuElidedLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setText(text);
    // As in WrappedLabel, the text's width is ignored, so a long name is cut to the space it gets
    // rather than widening the row.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

// A zero minimum width lets the layout squeeze the label as far as it needs, while one line's
// height is still kept.
QSize CardMenuElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void CardMenuElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    // Shortened at each paint for the current width; text() keeps the whole string, so a wider
    // label shows more again.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
    p.drawText(rect(), int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
}

CardMenuPreview::CardMenuPreview(std::optional<QImage> thumbnail, std::optional<QImage> icon, QWidget* parent)
    : QWidget(parent), thumbnail_(std::move(thumbnail)), icon_(std::move(icon))
{
    setObjectName(QStringLiteral("preview"));
    setFixedSize(int(CardMenuHeaderView::previewWidth), int(CardMenuHeaderView::previewHeight));
    // Null images become empty optionals here, so shows() can test for presence alone and
    // paintEvent can dereference the optional that shows() picked.
    if (thumbnail_ && thumbnail_->isNull())
        thumbnail_.reset();
    if (icon_ && icon_->isNull())
        icon_.reset();
}

CardMenuPreview::Shows CardMenuPreview::shows() const
{
    return thumbnail_ ? Shows::thumbnail : icon_ ? Shows::icon : Shows::symbol;
}

// Uses the same shows() as paintEvent, so the rectangle and the picture drawn into it belong to
// the same case.
QRectF CardMenuPreview::pictureRect() const
{
    const QRectF area(0, 0, width(), height());
    switch (shows()) {
    case Shows::thumbnail: {
        // Fitted at the screen's backing scale, keeping the aspect ratio.
        const QScreen* screen = QGuiApplication::primaryScreen();
        const double scale = screen ? screen->devicePixelRatio() : 2;
        QSizeF s = QSizeF(thumbnail_->size()) / scale;
        // Fits the capture into the 242 x 151 area and enlarges small ones as well. At a ratio of
        // 2, a 1000 x 500 capture is 500 x 250 and becomes 242 x 121, centred with 15 free above
        // and below. A 100 x 100 one becomes 151 x 151.
        s.scale(area.size(), Qt::KeepAspectRatio);
        return QRectF(area.center() - QPointF(s.width() / 2, s.height() / 2), s);
    }
    // Half of 52 is taken off the centre (121, 75.5), which puts the icon at (95, 49.5).
    case Shows::icon: return QRectF(area.center() - QPointF(26, 26), QSizeF(52, 52));
    case Shows::symbol: return QRectF(area.center() - QPointF(14, 14), QSizeF(28, 28));
    }
    return area;
}

void CardMenuPreview::paintEvent(QPaintEvent*)
{
    const SemanticColors c = SemanticColors::from(palette());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    constexpr double corner = 7;
    const QPainterPath shape = kit::continuousRoundedRect(Rect(0, 0, width(), height()), corner);
    // Set before the backing and the picture are drawn, so a capture that fills the area still
    // gets rounded corners.
    p.setClipPath(shape);
    p.fillPath(shape, c.quaternaryLabel.opacity(0.5).toQColor());
    const QRectF at = pictureRect();
    switch (shows()) {
    case Shows::thumbnail: p.drawImage(at, *thumbnail_); break;
    case Shows::icon: p.drawImage(at, *icon_); break;
    case Shows::symbol:
        paintMenuSymbol(p, Rect::from(at), QStringLiteral("macwindow"), kit::Font::system(28, kit::FontWeight::light),
                        c.secondaryLabel);
        break;
    }
    // The border inside the same rounded rectangle.
    p.setClipping(false);
    p.setPen(QPen(c.separator.toQColor(), 1));
    p.setBrush(Qt::NoBrush);
    // A pen of width 1 covers half a pixel on either side of its path. Insetting by 0.5 keeps the
    // whole stroke within the widget, and the radius drops from 7 to 6.5 so the curve stays
    // parallel to the outer edge.
    p.drawPath(kit::continuousRoundedRect(Rect(0.5, 0.5, width() - 1, height() - 1), corner - 0.5));
}

CardMenuTransportButton::CardMenuTransportButton(CardMenuItem action, CardMenuHoverModel* hover, Action onAction,
                                                 QWidget* parent)
    : CardMenuButtonBase(std::move(action), hover, std::move(onAction), parent)
{
    setFixedSize(52, 36);
    refresh();
    // The hover model may be null; a pause item then stays on "Pause". Passing `this` as the
    // context ends the connection when the button is destroyed.
    if (hover_)
        connect(hover_, &CardMenuHoverModel::changed, this, [this] { refresh(); });
}

// Looked up at each paint, while label() is pushed through refresh(). Both make the same paused
// test, so keep them in step or the picture and the name will disagree.
QString CardMenuTransportButton::symbolName() const
{
    if (action_.kind() == CardMenuItem::Kind::pausePlayback)
        return hover_ && hover_->isPlaybackPaused() ? QStringLiteral("play.fill") : QStringLiteral("pause.fill");
    return action_.icon().symbolName;
}

QString CardMenuTransportButton::label() const
{
    if (action_.kind() == CardMenuItem::Kind::pausePlayback)
        return hover_ && hover_->isPlaybackPaused() ? QStringLiteral("Play") : QStringLiteral("Pause");
    return action_.title();
}

void CardMenuTransportButton::refresh() { setLabel(label()); }

void CardMenuTransportButton::paintEvent(QPaintEvent*)
{
    const SemanticColors c = colors();
    const bool hot = isHighlighted();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(kit::continuousRoundedRect(Rect(0, 0, width(), height()), 8),
               (hot ? c.accent : c.quaternaryLabel.opacity(0.25)).toQColor());
    const double size = action_.kind() == CardMenuItem::Kind::pausePlayback ? 16 : 13;
    paintMenuSymbol(p, Rect(0, 0, width(), height()), symbolName(), kit::Font::system(size, kit::FontWeight::semibold),
                    hot ? kit::Color::white(1) : c.label);
}

CardMenuPlacementRow::CardMenuPlacementRow(CardMenuItem action, CardMenuHoverModel* hover, Action onAction,
                                           QWidget* parent)
    : CardMenuButtonBase(std::move(action), hover, std::move(onAction), parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(menuFont(12));
}

// The 10 is the padding of 5 above and 5 below that paintEvent takes off again, and 16 is the
// least height left for the symbol. A font height of 14 gives 26, one of 20 gives 30.
QSize CardMenuPlacementRow::sizeHint() const { return {100, std::max(fontMetrics().height(), 16) + 10}; }

void CardMenuPlacementRow::paintEvent(QPaintEvent*)
{
    const SemanticColors c = colors();
    const bool hot = isHighlighted();
    const kit::Color fg = hot ? kit::Color::white(1) : c.label;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Without the highlight nothing is filled, so the menu's own background shows through.
    if (hot)
        p.fillPath(kit::continuousRoundedRect(Rect(0, 0, width(), height()), 5), c.accent.toQColor());
    const double inner = height() - 10;
    paintMenuSymbol(p, Rect(6, 5, 16, inner), action_.icon().symbolName, kit::Font::system(12, kit::FontWeight::medium),
                    fg);
    // The text starts at 6 + 16 + 8 = 30 and stops 6 short of the right edge: a row 242 wide
    // leaves 206. The clamp to 0 keeps a very narrow row from producing a negative width.
    const QRect text(6 + 16 + 8, 5, std::max(0, width() - 6 - 16 - 8 - 6), int(inner));
    p.setFont(font());
    p.setPen(fg.toQColor());
    p.drawText(text, int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine,
               fontMetrics().elidedText(action_.title(), Qt::ElideRight, text.width()));
}

// False for a title that is blank or only repeats the application's name, which the identity bar
// shows already: "Notes" in the application "Notes" gets no title line.
bool CardMenuHeaderView::showsTitle(const CardDetails& d)
{
    const QString t = trimmed(d.title);
    return !t.isEmpty() && t != d.applicationName;
}

// Joins what the header shows into one spoken line. Application "Notes", title "Plan", source
// "Notes" and a row "Size" with value "3" give "Notes, Plan, Size: 3"; the source is dropped
// because it equals the application's name.
QString CardMenuHeaderView::accessibilityLabel(const CardDetails& d)
{
    QStringList parts{d.applicationName, d.title};
    if (d.source != d.applicationName)
        parts << d.source;
    for (const CardDetails::Row& row : d.rows)
        parts << row.label + QStringLiteral(": ") + row.value;
    return parts.join(QStringLiteral(", "));
}

// Buttons receive the raw hover pointer, while the header keeps it in a QPointer that turns null
// if the model is destroyed first.
CardMenuHeaderView::CardMenuHeaderView(Content content, CardMenuHoverModel* hover, Action onAction, QWidget* parent)
    : QWidget(parent), content_(std::move(content)), hover_(hover)
{
    const SemanticColors colors = SemanticColors::from(palette());
    // Refers to the member, because the `content` parameter has already been moved from.
    const CardDetails& d = content_.details;
    const QString label = accessibilityLabel(d);
    setObjectName(QStringLiteral("cardMenuHeader"));
    setAccessibleName(label);
    setFixedWidth(headerWidth);

    // Widgets made below get the header or one of its descendants as parent, and nested layouts
    // are added to an outer one, so Qt deletes them all with the header.
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(8);
    // The side margins leave 268 - 2 × 13 = 242, exactly the preview's width.
    stack->setContentsMargins(13, 6, 13, 6);
    stack->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // Identity bar.
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("identity"));
    bar->setAccessibleName(label);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->setSpacing(7);
    if (content_.icon && !content_.icon->isNull()) {
        auto* icon = new QLabel(bar);
        icon->setObjectName(QStringLiteral("icon"));
        icon->setFixedSize(16, 16);
        icon->setScaledContents(true);
        // 32 pixels at a device pixel ratio of 2 make 16 logical ones, the label's side, so the
        // icon keeps its detail on a high-density screen.
        QImage scaled = content_.icon->scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(2);
        icon->setPixmap(QPixmap::fromImage(scaled));
        barRow->addWidget(icon);
    }
    auto* name = new CardMenuElidedLabel(d.applicationName, bar);
    name->setObjectName(QStringLiteral("applicationName"));
    name->setFont(menuFont(12, kit::FontWeight::semibold));
    setTextColor(name, colors.label);
    // The name is the only stretching item, so it takes the spare width and pushes the window
    // controls to the right end.
    barRow->addWidget(name, 1);
    barRow->addSpacing(4);
    for (const CardMenuItem& item : content_.windowControls)
        barRow->addWidget(new CardMenuGlyphButton(item, false, hover, onAction, bar));
    stack->addWidget(bar);

    // The images are copied into the preview, so content() still holds them afterwards.
    stack->addWidget(new CardMenuPreview(content_.thumbnail, content_.icon, this));

    // Caption.
    const QString source = d.identifyingSource.value_or(QString());
    // With neither line to show, the caption widget is not made at all; an empty one would still
    // add the stack's spacing of 8.
    if (showsTitle(d) || !source.isEmpty()) {
        auto* caption = new QWidget(this);
        caption->setObjectName(QStringLiteral("caption"));
        auto* lines = new QVBoxLayout(caption);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(1);
        if (showsTitle(d)) {
            auto* title = new WrappedLabel(d.title, 2, caption);
            title->setObjectName(QStringLiteral("title"));
            title->setFont(menuFont(12, kit::FontWeight::semibold));
            setTextColor(title, colors.label);
            lines->addWidget(title);
        }
        if (!source.isEmpty()) {
            auto* src = new CardMenuElidedLabel(source, caption);
            src->setObjectName(QStringLiteral("source"));
            src->setFont(menuFont(10.5));
            setTextColor(src, colors.secondaryLabel);
            lines->addWidget(src);
        }
        stack->addWidget(caption);
    }

    // Facts: spoken through the header's label instead.
    if (!d.rows.empty()) {
        auto* facts = new QWidget(this);
        facts->setObjectName(QStringLiteral("facts"));
        auto* grid = new QGridLayout(facts);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(8);
        grid->setVerticalSpacing(3);
        int r = 0;
        for (const CardDetails::Row& row : d.rows) {
            auto* key = new QLabel(facts);
            key->setTextFormat(Qt::PlainText);
            key->setText(row.label);
            key->setFont(menuFont(10.5));
            setTextColor(key, colors.tertiaryLabel);
            auto* value = new CardMenuElidedLabel(row.value, facts);
            value->setFont(menuFont(10.5, kit::FontWeight::medium));
            setTextColor(value, colors.secondaryLabel);
            grid->addWidget(key, r, 0, Qt::AlignLeft | Qt::AlignBaseline);
            // Only a vertical alignment is given, so the value fills its cell's width and elides
            // there, on the same baseline as its key.
            grid->addWidget(value, r, 1, Qt::AlignBaseline);
            ++r;
        }
        // Spare width goes to the values; the keys keep the width of their text.
        grid->setColumnStretch(1, 1);
        stack->addWidget(facts);
    }

    // Media transport, centred.
    if (!content_.media.empty()) {
        auto* mediaRow = new QHBoxLayout();
        mediaRow->setSpacing(0);
        auto* pill = new Pill(this);
        auto* buttons = new QHBoxLayout(pill);
        // The pill's size comes from its buttons: three of them give 3 × 52 + 2 × 2 + 2 × 2 = 164
        // wide and 36 + 4 = 40 high. The stretches on both sides keep it at that width, in the
        // middle.
        buttons->setContentsMargins(2, 2, 2, 2);
        buttons->setSpacing(2);
        for (const CardMenuItem& item : content_.media)
            buttons->addWidget(new CardMenuTransportButton(item, hover, onAction, pill));
        mediaRow->addStretch(1);
        mediaRow->addWidget(pill);
        mediaRow->addStretch(1);
        stack->addLayout(mediaRow);
    }

    if (!content_.contents.empty()) {
        auto* rows = new QVBoxLayout();
        // The rows sit flush, so highlights have no gaps between them; the padding inside each row
        // keeps the titles apart.
        rows->setSpacing(0);
        for (const CardMenuItem& item : content_.contents)
            rows->addWidget(new CardMenuPlacementRow(item, hover, onAction, this));
        stack->addLayout(rows);
    }

    if (!content_.moveResize.empty() || !content_.fillArrange.empty() || !content_.placement.empty()) {
        stack->addWidget(new Divider(this));
        auto* sections = new QVBoxLayout();
        sections->setSpacing(8);
        // Adds a heading and one row of glyph buttons to `sections`. An empty list adds nothing,
        // so no heading is left without buttons. The stretch of 1 on each button shares the row
        // evenly, as far as the buttons' own size limits allow: four get (242 - 3 × 2) / 4 = 59
        // each.
        const auto tileSection = [&](const QString& title, const std::vector<CardMenuItem>& items) {
            if (items.empty())
                return;
            auto* section = new QVBoxLayout();
            section->setSpacing(6);
            auto* heading = new QLabel(this);
            heading->setObjectName(QStringLiteral("sectionTitle"));
            heading->setTextFormat(Qt::PlainText);
            heading->setText(title);
            heading->setFont(menuFont(11));
            setTextColor(heading, colors.secondaryLabel);
            section->addWidget(heading);
            auto* row = new QHBoxLayout();
            row->setSpacing(2);
            for (const CardMenuItem& item : items)
                row->addWidget(new CardMenuGlyphButton(item, true, hover, onAction, this), 1);
            section->addLayout(row);
            sections->addLayout(section);
        };
        tileSection(QStringLiteral("Move & Resize"), content_.moveResize);
        tileSection(QStringLiteral("Fill & Arrange"), content_.fillArrange);
        if (!content_.placement.empty()) {
            auto* rows = new QVBoxLayout();
            rows->setSpacing(0);
            for (const CardMenuItem& item : content_.placement) {
                rows->addWidget(new Divider(this));
                rows->addWidget(new CardMenuPlacementRow(item, hover, onAction, this));
            }
            sections->addLayout(rows);
        }
        stack->addLayout(sections);
    }
    // Has to stay last: sizeHint() asks the layout, which knows the full height only once all
    // sections have been added.
    resize(sizeHint());
}

QSize CardMenuHeaderView::sizeHint() const
{
    // Fixed width; long text truncates or wraps inside it.
    QLayout* l = layout();
    // A wrapped title makes the height depend on the width, so the layout is asked for its height
    // at headerWidth. Its plain size hint is enough when no child has such a dependency.
    const int height = l->hasHeightForWidth() ? l->heightForWidth(headerWidth) : l->sizeHint().height();
    return {headerWidth, height};
}

} // namespace ambrellis
