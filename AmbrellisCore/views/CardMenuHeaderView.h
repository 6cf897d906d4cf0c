#pragma once

#include "overlay/CardMenu.h"
#include "views/CardMenuGlyphs.h"

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace ambrellis {

// A one-line plain-text label truncated at the tail.
class CardMenuElidedLabel final : public QLabel {
    Q_OBJECT
public:
    explicit CardMenuElidedLabel(const QString& text, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

// The 242 x 151 picture of the window: its capture, else its application's icon,
// else a window symbol.
class CardMenuPreview final : public QWidget {
    Q_OBJECT
public:
    enum class Shows { thumbnail, icon, symbol };
    CardMenuPreview(std::optional<QImage> thumbnail, std::optional<QImage> icon, QWidget* parent = nullptr);

    Shows shows() const;
    // Where the picture is drawn inside the preview.
    QRectF pictureRect() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<QImage> thumbnail_, icon_;
};

// A media item in the transport pill.
class CardMenuTransportButton final : public CardMenuButtonBase {
    Q_OBJECT
public:
    CardMenuTransportButton(CardMenuItem action, CardMenuHoverModel* hover,
                            std::function<void(const CardMenuItem&)> onAction, QWidget* parent = nullptr);
    QString symbolName() const;
    QString label() const;
    QSize sizeHint() const override { return {52, 36}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
};

// A full-width row with a symbol and the item's title (tab search, full screen, move to display).
class CardMenuPlacementRow final : public CardMenuButtonBase {
    Q_OBJECT
public:
    CardMenuPlacementRow(CardMenuItem action, CardMenuHoverModel* hover,
                         std::function<void(const CardMenuItem&)> onAction, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
};

// The card context menu's one item: identity, preview, caption, facts and the
// buttons for what can be done with the window. Main thread only.
class CardMenuHeaderView final : public QWidget {
    Q_OBJECT
public:
    struct Content {
        CardDetails details;
        std::optional<QImage> thumbnail;
        std::optional<QImage> icon;
        std::vector<CardMenuItem> windowControls, media, contents, moveResize, fillArrange, placement;
    };

    static constexpr double previewHeight = 151;
    static constexpr double previewWidth = 242;
    static constexpr int headerWidth = 268;

    CardMenuHeaderView(Content content, CardMenuHoverModel* hover, std::function<void(const CardMenuItem&)> onAction,
                       QWidget* parent = nullptr);

    static bool showsTitle(const CardDetails& details);
    static QString accessibilityLabel(const CardDetails& details);

    const Content& content() const { return content_; }
    QSize sizeHint() const override;

private:
    Content content_;
    QPointer<CardMenuHoverModel> hover_;
};

} // namespace ambrellis
