#include "platform/Backdrop.h"

#include "common/GaussianBlur.h"

#include <QPainter>
#include <QRegion>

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
    const double sigma = backdropBlurSigma(scale);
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
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.fillRect(out.rect(), backdropTint(request));
    return out;
}

QColor backdropTint(const BackdropRequest& request)
{
    QColor tint = request.dark ? QColor(18, 20, 24, request.emphasized ? 150 : 170)
                               : QColor(246, 246, 246, request.emphasized ? 150 : 175);
    if (request.material == VisualEffectMaterial::popover && request.dark)
        tint.setAlpha(140);
    return tint;
}

BlurredBackdrop::BlurredBackdrop(const QImage& picture, const QRect& pixels, double sigma)
{
    if (picture.isNull() || pixels.isEmpty())
        return;
    const int margin = int(std::ceil(3 * sigma));
    picture_ = picture.rect();
    region_ = pixels;
    extent_ = pixels.adjusted(-margin, -margin, margin, margin).intersected(picture_);
    if (extent_.isEmpty())
        return;
    // On a grid anchored at the picture's origin, so that a pixel comes out the same
    // whatever area the blur was made for.
    const int grid = 4 * reducedBlurFactor(sigma);
    const int left = extent_.left() / grid * grid, top = extent_.top() / grid * grid;
    extent_ = QRect(QPoint(left, top), extent_.bottomRight()).intersected(picture_);
    // Where the extent stops short of the picture's edge, the margin's width of it
    // lacks what lies beyond.
    exact_ = extent_.adjusted(extent_.left() > 0 ? margin : 0, extent_.top() > 0 ? margin : 0,
                              extent_.right() < picture_.right() ? -margin : 0,
                              extent_.bottom() < picture_.bottom() ? -margin : 0);
    blur_ = reducedGaussianBlur(backdropCrop(picture, extent_), sigma);
}

bool BlurredBackdrop::covers(const QRect& pixels) const
{
    if (isNull())
        return false;
    const QRect inside = pixels.intersected(picture_);
    return inside.isEmpty() || exact_.contains(inside);
}

QImage BlurredBackdrop::material(const QRect& pixels, const BackdropRequest& request) const
{
    if (isNull() || pixels.isEmpty())
        return {};
    QImage out = blur_.upsampled(pixels.translated(-extent_.topLeft()));
    // What lies outside the picture stays transparent, as a capture has nothing there.
    const QRect inside = pixels.intersected(picture_).translated(-pixels.topLeft());
    QPainter p(&out);
    if (inside != out.rect()) {
        QRegion outside(out.rect());
        p.setClipRegion(outside.subtracted(QRegion(inside)));
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillRect(out.rect(), Qt::transparent);
        p.setClipping(false);
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.fillRect(out.rect(), backdropTint(request));
    return out;
}

} // namespace ambrellis
