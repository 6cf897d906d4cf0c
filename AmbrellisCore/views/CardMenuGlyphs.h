#pragma once

#include "overlay/CardMenu.h"
#include "views/SemanticColors.h"
#include "views/kit/Node.h"

#include <QAbstractButton>
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QPainter;

namespace ambrellis {

// Which card-menu button the pointer is over, and whether playback was paused from
// the menu. One per open menu, shared by all its buttons. Main thread only.
class CardMenuHoverModel final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<QString>& hoveredKey() const { return hoveredKey_; }
    bool isPlaybackPaused() const { return isPlaybackPaused_; }
    void setPlaybackPaused(bool paused);

    // Keyed by title: two items of the same title highlight together.
    bool isHovered(const CardMenuItem& item) const { return hoveredKey_ && *hoveredKey_ == item.title(); }
    // A late exit from a button the pointer already left for another keeps the newer hover.
    void setHovered(const CardMenuItem& item, bool inside);

Q_SIGNALS:
    void changed();

private:
    std::optional<QString> hoveredKey_;
    bool isPlaybackPaused_ = false;
};

namespace WindowTileDividers {
// The inner lines of a tile's picture in `rect`; they stop short of the outline.
QPainterPath path(WindowTile tile, const Rect& rect);
inline constexpr double inset = 1.35;
} // namespace WindowTileDividers

// The drawn picture of a window tile: an outline, the tile's dividers and, for the
// halves, the filled half. A fixed 28 x 18 drawing.
namespace WindowTileGlyph {
inline constexpr double width = 28;
inline constexpr double height = 18;
// The filled half inside the outline, for the four halves only.
std::optional<Rect> halfFill(WindowTile tile, const Rect& frame, double lineWidth);
// Paints the glyph centred in `area` in `color`.
void paint(QPainter& painter, const Rect& area, WindowTile tile, double corner, double lineWidth,
           const kit::Color& color);
} // namespace WindowTileGlyph

// Draws a named symbol centred in `area` at a point size.
void paintMenuSymbol(QPainter& painter, const Rect& area, const QString& name, kit::Font font, const kit::Color& color);

// A base for the menu's buttons: no platform chrome, hover reported to the model,
// accessibility label and tooltip the item's title, the whole frame the hit area.
class CardMenuButtonBase : public QAbstractButton {
    Q_OBJECT
public:
    CardMenuButtonBase(CardMenuItem action, CardMenuHoverModel* hover,
                       std::function<void(const CardMenuItem&)> onAction, QWidget* parent = nullptr);

    const CardMenuItem& action() const { return action_; }
    bool isHighlighted() const { return hover_ && hover_->isHovered(action_); }
    SemanticColors colors() const { return SemanticColors::from(palette()); }

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void setLabel(const QString& label);

    CardMenuItem action_;
    QPointer<CardMenuHoverModel> hover_;
};

// A window control or tile item as a small glyph: a symbol, or the tile's picture.
class CardMenuGlyphButton final : public CardMenuButtonBase {
    Q_OBJECT
public:
    CardMenuGlyphButton(CardMenuItem action, bool fillsWidth, CardMenuHoverModel* hover,
                        std::function<void(const CardMenuItem&)> onAction, QWidget* parent = nullptr);

    bool fillsWidth() const { return fillsWidth_; }
    kit::Color glyphColor() const;
    kit::Color backgroundColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool fillsWidth_;
};

} // namespace ambrellis
