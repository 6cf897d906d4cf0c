/*
 * Draws the glyph buttons of a card's menu and keeps their highlights in step through a shared
 * hover model. Enter and leave events write an item's title to the model, which signals only real
 * changes; each connected button then repaints and derives its colours from whether its own title
 * is the hovered one. Painting takes one of two routes: a window tile becomes an outline with
 * dividers or a filled half, and other items are laid out as a symbol and rendered centred. Clicks
 * go to the callback given at construction, together with the button's item.
 */
#include "views/CardMenuGlyphs.h"

#include "views/kit/Layout.h"
#include "views/kit/Render.h"
#include "views/kit/Shape.h"

#include <QEnterEvent>
#include <QPainter>

#include <algorithm>

namespace ambrellis {

void CardMenuHoverModel::setPlaybackPaused(bool paused)
{
    // An equal value returns without a signal, so connected buttons are not repainted for nothing.
    if (paused == isPlaybackPaused_)
        return;
    isPlaybackPaused_ = paused;
    Q_EMIT changed();
}

void CardMenuHoverModel::setHovered(const CardMenuItem& item, bool inside)
{
    const QString key = item.title();
    if (inside) {
        if (hoveredKey_ == key)
            return;
        hoveredKey_ = key;
    } else {
        // An empty key differs from every title, so a leave while nothing is hovered also ends
        // here without a signal.
        if (hoveredKey_ != key)
            return;
        hoveredKey_.reset();
    }
    Q_EMIT changed();
}

// In a 28 by 18 rectangle at the origin the vertical line runs at x 14 from y 1.35 to 16.65. Tiles
// without inner lines return an empty path, which the caller can draw with no effect.
QPainterPath WindowTileDividers::path(WindowTile tile, const Rect& r)
{
    QPainterPath p;
    const double midX = r.x() + r.width() / 2, midY = r.y() + r.height() / 2;
    const auto vertical = [&] {
        p.moveTo(midX, r.y() + inset);
        p.lineTo(midX, r.maxY() - inset);
    };
    switch (tile) {
    case WindowTile::leftTwoThirds: vertical(); break;
    case WindowTile::rightTwoThirds:
        vertical();
        // This line starts at the centre, without an inset, so that it meets the vertical one and
        // divides only the right side.
        p.moveTo(midX, midY);
        p.lineTo(r.maxX() - inset, midY);
        break;
    case WindowTile::topLeft:
        vertical();
        p.moveTo(r.x() + inset, midY);
        p.lineTo(r.maxX() - inset, midY);
        break;
    case WindowTile::leftHalf:
    case WindowTile::rightHalf:
    case WindowTile::topHalf:
    case WindowTile::bottomHalf:
    case WindowTile::fill: break;
    }
    return p;
}

// The halves are cut from the area inside the outline, with y growing downwards. For a 28 by 18
// frame at the origin and a line of 1.35 that area is 25.3 by 15.3, so the left half is 12.65 wide
// and the right half begins at x 14.
std::optional<Rect> WindowTileGlyph::halfFill(WindowTile tile, const Rect& frame, double lineWidth)
{
    // A frame thinner than two line widths gives a zero extent here, not a negative one.
    const Rect in(frame.x() + lineWidth, frame.y() + lineWidth, std::max(0.0, frame.width() - 2 * lineWidth),
                  std::max(0.0, frame.height() - 2 * lineWidth));
    switch (tile) {
    case WindowTile::leftHalf: return Rect(in.x(), in.y(), in.width() / 2, in.height());
    case WindowTile::rightHalf: return Rect(in.x() + in.width() / 2, in.y(), in.width() / 2, in.height());
    case WindowTile::topHalf: return Rect(in.x(), in.y(), in.width(), in.height() / 2);
    case WindowTile::bottomHalf: return Rect(in.x(), in.y() + in.height() / 2, in.width(), in.height() / 2);
    case WindowTile::fill:
    case WindowTile::leftTwoThirds:
    case WindowTile::rightTwoThirds:
    case WindowTile::topLeft: return std::nullopt;
    }
    return std::nullopt;
}

void WindowTileGlyph::paint(QPainter& p, const Rect& area, WindowTile tile, double corner, double lineWidth,
                            const kit::Color& color)
{
    // The glyph is centred but not scaled: a larger area leaves equal margins, and a smaller one
    // makes it overhang evenly on both sides.
    const Rect frame(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2, width, height);
    const QColor c = color.toQColor();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (const auto half = halfFill(tile, frame, lineWidth)) {
        const Rect in(frame.x() + lineWidth, frame.y() + lineWidth, frame.width() - 2 * lineWidth,
                      frame.height() - 2 * lineWidth);
        // This inner save confines the clip to the fill. If the clip stayed on, the outline drawn
        // below would be cut away, since it lies outside the inner rectangle.
        p.save();
        p.setClipPath(kit::continuousRoundedRect(in, std::max(corner - lineWidth, 0.0)));
        p.fillRect(QRectF(half->x(), half->y(), half->width(), half->height()), c);
        p.restore();
    }
    // Flat caps end the dividers exactly at their inset; square or round caps would push them
    // closer to the outline.
    QPen pen(c, lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(WindowTileDividers::path(tile, frame));
    // Stroked along the inside of the frame.
    const double h = lineWidth / 2;
    // A pen is centred on its path, so the path moves in by half the line: at 1.35 it lies 0.675
    // inside and the stroke covers 0 to 1.35. The corner radius shrinks by the same amount to stay
    // concentric with the frame.
    p.drawPath(kit::continuousRoundedRect(
        Rect(frame.x() + h, frame.y() + h, frame.width() - lineWidth, frame.height() - lineWidth),
        std::max(corner - h, 0.0)));
    p.restore();
}

void paintMenuSymbol(QPainter& p, const Rect& area, const QString& name, kit::Font font, const kit::Color& color)
{
    // Layout is proposed at least one point each way, even when the area is empty or negative.
    const Size size{std::max(1.0, area.width()), std::max(1.0, area.height())};
    const kit::View view = kit::symbol(name, font, color);
    // The symbol is measured first and laid out at the size it asked for, and centring uses that
    // size as well, not the area's.
    const Size fit = kit::sizeThatFits(view, kit::Proposal{size.width, size.height});
    const kit::LayoutNode tree = kit::layout(view, fit);
    p.save();
    p.translate(area.x() + (area.width() - fit.width) / 2, area.y() + (area.height() - fit.height) / 2);
    kit::render(p, tree, kit::RenderContext{});
    p.restore();
}

CardMenuButtonBase::CardMenuButtonBase(CardMenuItem action, CardMenuHoverModel* hover,
                                       std::function<void(const CardMenuItem&)> onAction, QWidget* parent)
    : QAbstractButton(parent), action_(std::move(action)), hover_(hover)
{
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    // The title is read from the member because the constructor parameter has already been moved
    // from.
    setLabel(action_.title());
    connect(this, &QAbstractButton::clicked, this, [this, onAction = std::move(onAction)] {
        if (onAction)
            onAction(action_);
    });
    // Using this button as the context ends the connection when it is destroyed. The signal also
    // fires when the paused state changes, so that repaints the button too.
    if (hover_)
        connect(hover_, &CardMenuHoverModel::changed, this, qOverload<>(&QWidget::update));
}

void CardMenuButtonBase::setLabel(const QString& label)
{
    // The accessible name takes the title unescaped, as it is plain text and escaped characters
    // would become part of the name.
    setAccessibleName(label);
    // Tooltips read markup; a title is shown as it is.
    setToolTip(label.toHtmlEscaped());
}

void CardMenuButtonBase::enterEvent(QEnterEvent* e)
{
    // The guarded pointer turns null if the model is destroyed first, in which case hover is no
    // longer reported.
    if (hover_)
        hover_->setHovered(action_, true);
    QAbstractButton::enterEvent(e);
}

void CardMenuButtonBase::leaveEvent(QEvent* e)
{
    if (hover_)
        hover_->setHovered(action_, false);
    QAbstractButton::leaveEvent(e);
}

CardMenuGlyphButton::CardMenuGlyphButton(CardMenuItem action, bool fillsWidth, CardMenuHoverModel* hover,
                                         std::function<void(const CardMenuItem&)> onAction, QWidget* parent)
    : CardMenuButtonBase(std::move(action), hover, std::move(onAction), parent), fillsWidth_(fillsWidth)
{
    setSizePolicy(fillsWidth_ ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

kit::Color CardMenuGlyphButton::glyphColor() const
{
    if (isHighlighted())
        return kit::Color::white(1);
    const SemanticColors c = colors();
    return action_.kind() == CardMenuItem::Kind::closeWindow ? c.red : c.label;
}

kit::Color CardMenuGlyphButton::backgroundColor() const
{
    // The clear colour has zero alpha, which paintEvent tests in order to skip the fill.
    if (!isHighlighted())
        return kit::Color::clear();
    const SemanticColors c = colors();
    return action_.kind() == CardMenuItem::Kind::closeWindow ? c.red : c.accent;
}

// The 8 added points are the margins above and below the glyph: a tile button is 18 + 8 = 26 high,
// a symbol button 15 + 8 = 23.
QSize CardMenuGlyphButton::sizeHint() const
{
    const bool tile = action_.tile().has_value();
    const int glyphHeight = tile ? int(WindowTileGlyph::height) : 15;
    return QSize(fillsWidth_ ? int(WindowTileGlyph::width) : 26, glyphHeight + 8);
}

void CardMenuGlyphButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Rect all(0, 0, width(), height());
    const kit::Color bg = backgroundColor();
    if (bg.alpha > 0)
        p.fillPath(kit::continuousRoundedRect(all, 5), bg.toQColor());
    // Takes back the margins from sizeHint, 4 points at top and bottom, so a button 26 high leaves
    // exactly the 18 a tile picture needs. Changing either number means changing both.
    const Rect glyph(0, 4, width(), height() - 8);
    if (const auto tile = action_.tile())
        WindowTileGlyph::paint(p, glyph, *tile, 3.2, 1.35, glyphColor());
    else
        paintMenuSymbol(p, glyph, action_.icon().symbolName, kit::Font::system(13, kit::FontWeight::medium),
                        glyphColor());
}

} // namespace ambrellis
