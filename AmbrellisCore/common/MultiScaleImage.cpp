/*
 * Picks, draws and resizes the bitmaps of an image kept at several display scales. rendered()
 * draws what bestRepresentation() picks, and resized() calls rendered() once for each bitmap.
 */
#include "common/MultiScaleImage.h"

#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace ambrellis {

// Tracks the nearest scale at or below the request and the nearest one above it. With bitmaps at 1
// and 3, a request for 2 gives 3, a request for 1 gives 1, and a request for 4 gives 3.
QImage MultiScaleImage::bestRepresentation(double scale) const
{
    const Representation* below = nullptr;
    const Representation* above = nullptr;
    for (const auto& r : representations) {
        if (r.pixels.isNull())
            continue;
        const double s = r.scale();
        if (s <= scale + 1e-9) {
            if (!below || s > below->scale())
                below = &r;
        } else if (!above || s < above->scale()) {
            above = &r;
        }
    }
    // A sharper bitmap scaled down looks better than a coarser one scaled up.
    if (above && (!below || below->scale() < scale - 1e-9))
        return above->pixels;
    return below ? below->pixels : QImage();
}

QImage MultiScaleImage::rendered(double scale) const
{
    const QImage source = bestRepresentation(scale);
    if (source.isNull() || !isValid())
        return {};
    const QSize px(std::max(1, int(std::lround(size.width * scale))),
                   std::max(1, int(std::lround(size.height * scale))));
    QImage out(px, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    // A 200 x 100 source in a 100 x 100 target becomes 100 x 50 and is drawn at (0, 25), leaving
    // transparent bands above and below.
    const QImage fitted = source.scaled(px, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    {
        QPainter p(&out);
        p.drawImage(QPoint((px.width() - fitted.width()) / 2, (px.height() - fitted.height()) / 2), fitted);
    }
    out.setDevicePixelRatio(scale);
    return out;
}

MultiScaleImage MultiScaleImage::resized(Size newSize) const
{
    MultiScaleImage copy = *this;
    copy.size = newSize;
    copy.representations.clear();
    for (const auto& r : representations) {
        const double s = r.scale();
        // Holding only r makes rendered() draw from that bitmap and no other.
        MultiScaleImage one = *this;
        one.size = newSize;
        one.representations = {r};
        QImage img = one.rendered(s);
        if (img.isNull())
            continue;
        // pointSize already carries the scale; a ratio left on the bitmap would make drawImage()
        // paint it smaller.
        img.setDevicePixelRatio(1);
        copy.representations.push_back({img, newSize});
    }
    return copy;
}

QIcon MultiScaleImage::icon() const
{
    QIcon result;
    for (const auto& r : representations) {
        if (!r.pixels.isNull())
            result.addPixmap(QPixmap::fromImage(r.pixels));
    }
    return result;
}

} // namespace ambrellis
