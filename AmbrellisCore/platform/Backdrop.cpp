#include "platform/Backdrop.h"

#include "common/GaussianBlur.h"

#include <QPainter>

#include <cmath>

namespace ambrellis {

QImage backdropCrop(const QImage& picture, const QRect& pixels)
{
    QImage out(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawImage(QPoint(0, 0), picture, pixels);
    return out;
}

QImage backdropMaterial(const QImage& picture, const QRect& pixels, const BackdropRequest& request, double scale)
{
    if (pixels.isEmpty() || picture.isNull())
        return {};
    const double sigma = 24 * scale;
    // A margin of three deviations around the area, so its edges blur as they would
    // in the whole picture.
    const int margin = int(std::ceil(3 * sigma));
    QImage work = backdropCrop(picture, pixels.adjusted(-margin, -margin, margin, margin).intersected(picture.rect()));
    const QPoint offset = pixels.topLeft() - pixels.adjusted(-margin, -margin, margin, margin).intersected(picture.rect()).topLeft();
    gaussianBlur(work, sigma);
    QImage out(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawImage(QPoint(0, 0), work, QRect(offset, pixels.size()));
    // The material's tint over the blur: dark materials darken, light ones wash out.
    QColor tint = request.dark ? QColor(18, 20, 24, request.emphasized ? 150 : 170)
                               : QColor(246, 246, 246, request.emphasized ? 150 : 175);
    if (request.material == VisualEffectMaterial::popover && request.dark)
        tint.setAlpha(140);
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.fillRect(out.rect(), tint);
    return out;
}

} // namespace ambrellis
