#include "platform/linux/X11Backdrop.h"

#include "common/Log.h"
#include "platform/linux/X11Clients.h"
#include "platform/linux/X11ScreenCapture.h"

#include <QPainter>

#include <cmath>
#include <vector>

namespace ambrellis {

namespace {

// Points around an area the blur reads from, so the area's edges blur as they would
// in a capture of the whole screen.
double blurReach(double scale)
{
    return std::ceil(3 * backdropBlurSigma(scale)) / scale;
}

// Drawn areas are rounded out to whole device pixels: a little more is read, so they
// stay inside the capture.
constexpr double kRoundingSlack = 4;

} // namespace

namespace {

// A read picture at the capture's scale, premultiplied.
QImage finished(QImage picture, const Rect& region, double scale)
{
    if (picture.isNull())
        return {};
    if (scale != 1)
        picture = picture.scaled(int(std::lround(region.width() * scale)), int(std::lround(region.height() * scale)),
                                 Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Opaque pixels read the same premultiplied: no pass over them.
    if (picture.format() == QImage::Format_RGB32)
        picture.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    else if (picture.format() != QImage::Format_ARGB32_Premultiplied)
        picture = std::move(picture).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return picture;
}

} // namespace

X11Backdrop::~X11Backdrop() = default;

QImage X11Backdrop::readRoot(const Rect& region, double scale) const
{
    return finished(X11ScreenCapture::readImage(*x_, x_->root(), int(region.minX()), int(region.minY()),
                                                int(region.width()), int(region.height()), x_->screen()->root_depth),
                    region, scale);
}

void X11Backdrop::captureBehind(const Rect& area, double scale)
{
    materials_.clear();
    blurred_ = BlurredBackdrop();
    capture_.reset();
    reached_ = Reach::panel;
    around_.reset();
    if (area.isEmpty() || !(scale > 0) || x_->hasError())
        return;
    const Point origin = X11Clients::primaryOrigin(*x_);
    const Rect rootArea = area.offsetBy(origin.x, origin.y);
    Rect monitors = Rect::null();
    for (const X11Monitor& m : X11Clients::monitors(*x_)) {
        if (m.bounds.intersects(rootArea))
            monitors = monitors.isNull() ? m.bounds : monitors.united(m.bounds);
    }
    const Rect screen(0, 0, x_->screen()->width_in_pixels, x_->screen()->height_in_pixels);
    monitors = (monitors.isNull() ? rootArea : monitors).intersected(screen).integral();
    const Rect region = rootArea.integral().intersected(monitors);
    if (region.isEmpty())
        return;
    QImage picture = readRoot(region, scale);
    if (picture.isNull()) {
        Log::overlay().error(QStringLiteral("the screen behind the overlay could not be read"));
        return;
    }
    capture_ = Capture{std::move(picture), region.offsetBy(-origin.x, -origin.y), scale, ++serial_};
    monitorsArea_ = monitors.offsetBy(-origin.x, -origin.y);
    rootOrigin_ = origin;
    panelArea_ = area;
}

Rect X11Backdrop::blurArea() const
{
    const double around = blurReach(capture_->scale) + kRoundingSlack;
    return panelArea_.insetBy(-around, -around).integral().intersected(monitorsArea_);
}

void X11Backdrop::panelShown()
{
    if (capture_ && reached_ == Reach::panel && !around_)
        around_ = requestAround(blurArea());
}

void X11Backdrop::reachOut(const Rect& area, double reach) const
{
    if (!capture_)
        return;
    const Rect needed = area.insetBy(-reach, -reach).intersected(monitorsArea_);
    if (needed.isEmpty() || capture_->area.contains(needed))
        return;
    // Each step once: a failed read is not retried for every frame.
    if (reached_ == Reach::panel) {
        reached_ = Reach::blur;
        Around around = around_ ? std::move(*around_) : requestAround(blurArea());
        around_.reset();
        takeAround(around);
        if (capture_->area.contains(needed))
            return;
    }
    if (reached_ == Reach::blur) {
        reached_ = Reach::monitors;
        Around around = requestAround(monitorsArea_);
        takeAround(around);
    }
}

X11Backdrop::Around X11Backdrop::requestAround(const Rect& target) const
{
    Around around;
    const Rect have = capture_->area;
    const Rect want = target.united(have);
    around.target = want;
    // None of these bands is under the panel as it was mapped, so nothing read here
    // is the panel itself.
    if (have.minY() > want.minY())
        around.parts.emplace_back(want.minX(), want.minY(), want.width(), have.minY() - want.minY());
    if (want.maxY() > have.maxY())
        around.parts.emplace_back(want.minX(), have.maxY(), want.width(), want.maxY() - have.maxY());
    if (have.minX() > want.minX())
        around.parts.emplace_back(want.minX(), have.minY(), have.minX() - want.minX(), have.height());
    if (want.maxX() > have.maxX())
        around.parts.emplace_back(have.maxX(), have.minY(), want.maxX() - have.maxX(), have.height());
    for (const Rect& part : around.parts) {
        const Rect r = part.offsetBy(rootOrigin_.x, rootOrigin_.y);
        around.reads.push_back(X11ScreenCapture::requestImage(*x_, x_->root(), int(r.minX()), int(r.minY()),
                                                              int(r.width()), int(r.height()), x_->screen()->root_depth));
    }
    return around;
}

void X11Backdrop::takeAround(Around& around) const
{
    if (around.parts.empty())
        return;
    const Rect want = around.target;
    const double s = capture_->scale;
    auto at = [&](const Rect& r) {
        return QPoint(int(std::lround((r.minX() - want.minX()) * s)), int(std::lround((r.minY() - want.minY()) * s)));
    };
    QImage picture(int(std::lround(want.width() * s)), int(std::lround(want.height() * s)),
                   QImage::Format_ARGB32_Premultiplied);
    bool failed = false;
    {
        QPainter p(&picture);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(at(capture_->area), capture_->picture);
        for (std::size_t i = 0; i < around.parts.size(); ++i) {
            const Rect& part = around.parts[i];
            const QImage read = finished(X11ScreenCapture::takeImage(around.reads[i]), part, s);
            if (read.isNull()) {
                failed = true;
                p.fillRect(QRect(at(part), QSize(int(std::lround(part.width() * s)), int(std::lround(part.height() * s)))),
                           Qt::transparent);
                continue;
            }
            p.drawImage(at(part), read);
        }
    }
    if (failed)
        Log::overlay().error(QStringLiteral("the screen around the overlay could not be read"));
    capture_->picture = std::move(picture);
    capture_->area = want;
    materials_.clear();
    blurred_ = BlurredBackdrop();
}

void X11Backdrop::release()
{
    materials_.clear();
    materials_.squeeze();
    blurred_ = BlurredBackdrop();
    around_.reset(); // a read still pending is dropped with its reply
    capture_.reset();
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
    reachOut(area, 0);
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
    reachOut(area, blurReach(scale));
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
        blurred_ = BlurredBackdrop(capture_->picture, blurred_.isNull() ? pixelsOf(panelArea_).united(px) : blurred_.region().united(px),
                                   backdropBlurSigma(scale));
    QImage out = blurred_.material(px, request);
    materials_.insert(key, out);
    return out;
}

} // namespace ambrellis
