#include "platform/linux/X11Backdrop.h"

#include "common/Log.h"
#include "platform/linux/X11Clients.h"
#include "platform/linux/X11ScreenCapture.h"

#include <cmath>

namespace ambrellis {

void X11Backdrop::captureBehind(const Rect& area, double scale)
{
    materials_.clear();
    blurred_ = BlurredBackdrop();
    capture_.reset();
    if (area.isEmpty() || !(scale > 0) || x_->hasError())
        return;
    const Point origin = X11Clients::primaryOrigin(*x_);
    const Rect rootArea = area.offsetBy(origin.x, origin.y);
    Rect region = Rect::null();
    for (const X11Monitor& m : X11Clients::monitors(*x_)) {
        if (m.bounds.intersects(rootArea))
            region = region.isNull() ? m.bounds : region.united(m.bounds);
    }
    const Rect screen(0, 0, x_->screen()->width_in_pixels, x_->screen()->height_in_pixels);
    region = (region.isNull() ? rootArea : region).intersected(screen).integral();
    if (region.isEmpty())
        return;
    QImage picture = X11ScreenCapture::readImage(*x_, x_->root(), int(region.minX()), int(region.minY()),
                                                 int(region.width()), int(region.height()), x_->screen()->root_depth);
    if (picture.isNull()) {
        Log::overlay().error(QStringLiteral("the screen behind the overlay could not be read"));
        return;
    }
    if (scale != 1)
        picture = picture.scaled(int(std::lround(region.width() * scale)), int(std::lround(region.height() * scale)),
                                 Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (picture.format() != QImage::Format_ARGB32_Premultiplied)
        picture = std::move(picture).convertToFormat(QImage::Format_ARGB32_Premultiplied); // in place: no second copy
    capture_ = Capture{std::move(picture), region.offsetBy(-origin.x, -origin.y), scale, ++serial_};
    panelPixels_ = pixelsOf(area);
}

void X11Backdrop::narrowTo(const Rect& area)
{
    if (!capture_ || area.isEmpty())
        return;
    materials_.clear();
    blurred_ = BlurredBackdrop();
    panelPixels_ = pixelsOf(area);
}

void X11Backdrop::release()
{
    materials_.clear();
    materials_.squeeze();
    blurred_ = BlurredBackdrop();
    capture_.reset();
    panelPixels_ = QRect();
}

std::optional<Rect> X11Backdrop::capturedArea() const
{
    if (!capture_)
        return std::nullopt;
    return capture_->area;
}

QRect X11Backdrop::pixelsOf(const Rect& area) const
{
    const double s = capture_->scale;
    return QRect(int(std::floor((area.minX() - capture_->area.minX()) * s)),
                 int(std::floor((area.minY() - capture_->area.minY()) * s)),
                 std::max(1, int(std::lround(area.width() * s))), std::max(1, int(std::lround(area.height() * s))));
}

QImage X11Backdrop::unblurred(const Rect& area, double scale) const
{
    if (!capture_ || area.isEmpty() || scale != capture_->scale)
        return {};
    const QImage& picture = capture_->picture;
    const QRect px = pixelsOf(area);
    if (!picture.rect().contains(px))
        return backdropCrop(picture, px);
    // Inside the capture (the usual case, at every paint): a read-only view of its
    // pixels rather than a copy of the panel's size. The view holds the capture.
    auto* held = new QImage(picture);
    const uchar* first = held->constBits() + qsizetype(px.y()) * held->bytesPerLine() + qsizetype(px.x()) * 4;
    return QImage(first, px.width(), px.height(), held->bytesPerLine(), held->format(),
                  [](void* image) { delete static_cast<QImage*>(image); }, held);
}

QImage X11Backdrop::material(const Rect& area, const BackdropRequest& request, double scale) const
{
    if (!capture_ || area.isEmpty() || scale != capture_->scale)
        return {};
    const QRect px = pixelsOf(area);
    const QString key = QStringLiteral("%1/%2/%3/%4,%5,%6,%7")
                            .arg(int(request.material))
                            .arg(request.dark)
                            .arg(request.emphasized)
                            .arg(px.x())
                            .arg(px.y())
                            .arg(px.width())
                            .arg(px.height());
    if (auto it = materials_.constFind(key); it != materials_.constEnd())
        return *it;
    if (materials_.size() > 16)
        materials_.clear(); // a resize drag asks for many sizes; keep memory flat
    // One blur per capture, over the panel's area; an area beyond it (a panel
    // resized while mapped) blurs again over both.
    if (!blurred_.covers(px))
        blurred_ = BlurredBackdrop(capture_->picture, blurred_.isNull() ? panelPixels_.united(px) : blurred_.region().united(px),
                                   backdropBlurSigma(scale));
    QImage out = blurred_.material(px, request);
    materials_.insert(key, out);
    return out;
}

} // namespace ambrellis
