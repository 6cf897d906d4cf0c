/*
 * Draws one fixed desktop picture per scale and answers requests with crops or blurred materials
 * of it. An area in desktop units is turned into whole pixels at the requested scale, and those
 * pixels are taken from the sharp picture or from a blur kept under the same scale. A capture
 * drops the blurs but keeps the pictures, and the area it records widens the first blur made
 * afterwards. The const methods fill these stores without a lock, so calls on one object must not
 * overlap.
 */
#include "platform/simulated/SimulatedBackdrop.h"

#include "common/GaussianBlur.h"

#include <QLinearGradient>
#include <QPainter>

#include <cmath>

namespace ambrellis {

SimulatedBackdrop::SimulatedBackdrop(Size desktopSize) : size_(desktopSize) {}

QImage SimulatedBackdrop::picture(double scale) const
{
    // The desktop does not change: like a real capture, it is read once per scale.
    const QString key = QString::number(scale, 'g', 17);
    // Seventeen significant digits tell any two doubles apart, so scales that differ only slightly
    // still get pictures of their own.
    if (const auto it = pictures_.constFind(key); it != pictures_.cend())
        return *it;
    // Rounding up keeps a partly covered last pixel: 1600 units at scale 1.3333 give 2133.28, so
    // 2134 pixels. The minimum of one keeps the image paintable when the desktop or the scale is
    // zero.
    const int w = std::max(1, int(std::ceil(size_.width * scale)));
    const int h = std::max(1, int(std::ceil(size_.height * scale)));
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    const QRectF all(0, 0, size_.width, size_.height);
    QLinearGradient sky(all.topLeft(), all.bottomRight());
    sky.setColorAt(0, QColor(40, 90, 170));
    sky.setColorAt(0.5, QColor(200, 90, 140));
    sky.setColorAt(1, QColor(250, 190, 70));
    p.fillRect(all, sky);
    // Diagonal stripes: a blur that works turns them into a soft ramp.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 60));
    // Each band leans right by the full desktop height, so the first starts that far left of the
    // edge. With a height of 1000 it starts at -1000 and meets the bottom at 0 to 30, which leaves
    // no bare corner.
    for (double x = -size_.height; x < size_.width; x += 80) {
        QPolygonF band;
        band << QPointF(x, 0) << QPointF(x + 30, 0) << QPointF(x + 30 + size_.height, size_.height)
             << QPointF(x + size_.height, size_.height);
        p.drawPolygon(band);
    }
    // A few "windows".
    const struct {
        double x, y, w, h;
        QColor c;
    } windows[] = {
        {120, 90, 520, 340, QColor(245, 245, 240)},
        {700, 160, 460, 300, QColor(30, 34, 40)},
        {380, 520, 600, 360, QColor(60, 160, 110)},
        {1100, 560, 380, 300, QColor(235, 120, 60)},
    };
    for (const auto& win : windows) {
        p.setBrush(win.c);
        p.drawRoundedRect(QRectF(win.x, win.y, win.w, win.h), 10, 10);
        p.setBrush(win.c.darker(130));
        p.drawRect(QRectF(win.x, win.y + 10, win.w, 26));
    }
    // Painting ends before the image is stored, so the hash and the caller can share one set of
    // pixels.
    p.end();
    pictures_.insert(key, img);
    return img;
}

void SimulatedBackdrop::captureBehind(const Rect& area, double)
{
    ++captures_;
    // A new capture sees the desktop anew: its blur is made again.
    cache_.clear();
    lastCapture_ = area;
}

QImage SimulatedBackdrop::unblurred(const Rect& area, double scale) const
{
    if (area.isEmpty() || scale <= 0)
        return {};
    const QRect px(int(std::floor(area.minX() * scale)), int(std::floor(area.minY() * scale)),
                   std::max(1, int(std::lround(area.width() * scale))),
                   std::max(1, int(std::lround(area.height() * scale))));
    return backdropCrop(picture(scale), px);
}

QRect SimulatedBackdrop::pixelsOf(const Rect& area, double scale) const
{
    // The origin is floored, not truncated, so areas left of or above the desktop move the same
    // way as the others: -0.5 at scale 1 becomes -1, not 0. Sizes are rounded to the nearest
    // pixel, with at least one.
    return QRect(int(std::floor(area.minX() * scale)), int(std::floor(area.minY() * scale)),
                 std::max(1, int(std::lround(area.width() * scale))),
                 std::max(1, int(std::lround(area.height() * scale))));
}

const BlurredBackdrop* SimulatedBackdrop::blurCovering(const QRect& px, double scale) const
{
    // As on the desktop: one blur over the captured area, blurred again over more
    // only when a request reaches beyond it.
    const QString key = QString::number(scale, 'g', 17);
    auto it = cache_.find(key);
    if (it == cache_.end() || !it->covers(px)) {
        // The new blur replaces the old one and must still cover it, or two areas asked in turn
        // would rebuild it each time. A blur of columns 0 to 99 asked for 50 to 149 grows to 0 to
        // 149.
        QRect region = px;
        if (it != cache_.end())
            region = region.united(it->region());
        else if (lastCapture_)
            region = region.united(QRect(
                int(std::floor(lastCapture_->minX() * scale)), int(std::floor(lastCapture_->minY() * scale)),
                int(std::lround(lastCapture_->width() * scale)), int(std::lround(lastCapture_->height() * scale))));
        ++builds_;
        it = cache_.insert(key, BlurredBackdrop(picture(scale), region, backdropBlurSigma(scale)));
    }
    // The pointer leads into the hash, so use it before the next capture or blur changes the hash.
    return &*it;
}

QImage SimulatedBackdrop::material(const Rect& area, const BackdropRequest& request, double scale) const
{
    if (area.isEmpty() || scale <= 0)
        return {};
    const QRect px = pixelsOf(area, scale);
    // Parts outside the desktop stay transparent, as a real capture would be.
    return blurCovering(px, scale)->material(px, request, memory_.picture(px.size()));
}

bool SimulatedBackdrop::materialRows(const Rect& area, const BackdropRequest& request, double scale, QSize size,
                                     const RowSpan* spans, const RowSink& row) const
{
    if (area.isEmpty() || scale <= 0)
        return false;
    const QRect px = pixelsOf(area, scale);
    // The size is compared first, so a mismatch is refused without making a blur.
    return px.size() == size && blurCovering(px, scale)->materialRows(px, request, spans, row);
}

} // namespace ambrellis
