#include "platform/linux/qt/QtContentWindow.h"

#include "common/Log.h"
#include "platform/linux/x11/X11Clients.h"
#include "platform/linux/x11/X11QtConnection.h"
#include "platform/linux/x11/X11WindowPresenter.h"

#include <QGuiApplication>
#include <QHideEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace ambrellis {

namespace QtScreenCoordinates {

namespace {
std::weak_ptr<XConnection>& followed()
{
    static std::weak_ptr<XConnection> kept;
    return kept;
}

// The main display's geometry in Qt's pixels. On X11 it is the monitor the desktop
// services measure global coordinates from (Qt's primary screen may be another one
// when the server marks none primary); elsewhere Qt's primary screen.
QRect mainDisplay()
{
    if (const auto x = followed().lock(); x && !x->hasError()) {
        const Rect b = X11Clients::mainMonitor(X11Clients::monitors(*x)).bounds;
        return QRect(int(b.minX()), int(b.minY()), int(b.width()), int(b.height()));
    }
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    if (const std::vector<X11Monitor> monitors = X11QtConnection::monitors(); !monitors.empty()) {
        const Rect b = X11Clients::mainMonitor(monitors).bounds;
        return QRect(int(b.minX()), int(b.minY()), int(b.width()), int(b.height()));
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry() : QRect();
}

QPoint primaryOrigin() { return mainDisplay().topLeft(); }
} // namespace

void followMonitorsOf(const std::shared_ptr<XConnection>& x) { followed() = x; }

double mainDisplayHeight() { return mainDisplay().height(); }

bool isFinite(const Rect& r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.size.width) && std::isfinite(r.size.height);
}

QRect toQt(const Rect& r)
{
    if (!isFinite(r))
        return {};
    const QRect main = mainDisplay();
    const QPoint o = main.topLeft();
    const double topY = main.height() - r.maxY();
    return QRect(int(std::lround(r.minX())) + o.x(), int(std::lround(topY)) + o.y(), int(std::lround(r.width())),
                 int(std::lround(r.height())));
}

Rect fromQt(const QRect& g)
{
    const QRect main = mainDisplay();
    const QPoint o = main.topLeft();
    const double bottomY = main.height() - (g.y() - o.y() + g.height());
    return Rect(g.x() - o.x(), bottomY, g.width(), g.height());
}

Point fromQt(const QPointF& p)
{
    const QRect main = mainDisplay();
    const QPoint o = main.topLeft();
    return Point{p.x() - o.x(), main.height() - (p.y() - o.y())};
}

} // namespace QtScreenCoordinates

QtContentWindow::QtContentWindow(std::shared_ptr<HostedContent> content, Scheduler& frames, Options options)
    : QWidget(nullptr), content_(std::move(content)), frames_(frames)
{
    Qt::WindowFlags flags = Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
    if (options.floatingOverlay) {
        // Override-redirect: no window manager decoration, focus, task-bar entry or
        // workspace membership, so the overlay shows on every desktop and never takes
        // the keyboard from the window the user is working in.
        // The tool-tip type is the one Qt never activates on any platform plugin.
        // No stays-on-top hint: a window manager never reads the state of a window it
        // does not manage (the panel raises itself when shown), and Qt would write the
        // state and read it back after the map, a round trip on every presentation.
        flags |= Qt::ToolTip | Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus;
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_X11DoNotAcceptFocus);
        setFocusPolicy(Qt::NoFocus);
    }
    if (options.transparentForInput)
        flags |= Qt::WindowTransparentForInput;
    setWindowFlags(flags);
    if (options.translucent) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setMouseTracking(true);
    if (options.presentsItself && X11QtConnection::available()
        && qEnvironmentVariableIntValue("AMBRELLIS_QT_BACKING_STORE") != 0) {
        Log::overlay().info(
            QStringLiteral("the overlay is drawn through Qt's backing store: AMBRELLIS_QT_BACKING_STORE is set"));
    } else if (options.presentsItself && X11QtConnection::available()) {
        // Images the size of the largest screen, made before any press: a panel never
        // outgrows one, and only the pages its frames write become resident.
        QSize capacity;
        for (const QScreen* s : QGuiApplication::screens())
            capacity = capacity.expandedTo(s->geometry().size() * s->devicePixelRatio());
        QString whyNot;
        presenter_ = X11WindowPresenter::open(qEnvironmentVariable("DISPLAY"), capacity, &whyNot);
        if (presenter_)
            setAttribute(Qt::WA_PaintOnScreen);
        else
            Log::overlay().info(QStringLiteral("the overlay is drawn through Qt's backing store: %1").arg(whyNot));
    }

    // The handler holds the window through a QPointer-like guard: content may outlive it.
    QPointer<QtContentWindow> self(this);
    // Requests within one turn come to one frame.
    content_->setNeedsDisplayHandler([self] {
        if (!self)
            return;
        ++self->displaysAsked_;
        if (self->refreshQueued_)
            return;
        self->refreshQueued_ = true;
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (!self)
                    return;
                self->refreshQueued_ = false;
                // A frame laid out since (ahead of a show) already shows what was asked.
                if (self->displaysAnswered_ != self->displaysAsked_)
                    self->refresh();
            },
            Qt::QueuedConnection);
    });
}

QtContentWindow::~QtContentWindow()
{
    frames_.cancel(frameToken_);
    content_->setNeedsDisplayHandler({});
}

QSize QtContentWindow::pixelSize(double scale) const
{
    return QSize(std::max(1, int(std::ceil(width() * scale))), std::max(1, int(std::ceil(height() * scale))));
}

Point QtContentWindow::originInGlobal() const
{
    const QPoint g = mapToGlobal(QPoint(0, 0));
    const QPoint o = QtScreenCoordinates::primaryOrigin();
    return Point{double(g.x() - o.x()), double(g.y() - o.y())};
}

std::optional<double> QtContentWindow::backingScale() const
{
    const QWindow* w = windowHandle();
    const QScreen* s = w ? w->screen() : screen();
    if (!s)
        return std::nullopt;
    return s->devicePixelRatio();
}

HostedDrawContext QtContentWindow::drawContext() const
{
    return HostedDrawContext{originInGlobal(), devicePixelRatioF()};
}

void QtContentWindow::refresh()
{
    // Hidden, nothing is drawn: showing paints the whole window afresh.
    if (!isVisible())
        return;
    displaysAnswered_ = displaysAsked_;
    const std::vector<Rect> damage = content_->prepareFrame(Size{double(width()), double(height())}, drawContext());
    if (damage.empty()) {
        // Nothing changed; an animation that still runs asks for its next frame.
        if (const std::optional<double> delay = content_->nextFrameDelay())
            scheduleFrame(*delay);
        return;
    }
    prepared_ = true;
    QRegion region;
    for (const Rect& r : damage)
        region += QRectF(r.minX(), r.minY(), r.width(), r.height()).toAlignedRect();
    if (presenter_)
        toDraw_ += region;
    // Presenting, the frame goes to the screen now: through Qt's update request it
    // would take another turn of the event loop, and its repaint machinery, for the
    // same pixels (a hub tick, 24 times a second).
    if (presenter_ && bindPresenter()) {
        presentLaidOut(region); // when it fails, drawn again through the backing store
        return;
    }
    update(region);
}

bool QtContentWindow::presentLaidOut(const QRegion& region)
{
    ++paints_;
    prepared_ = false;
    if (!present(region, drawContext(), false))
        return false;
    if (const std::optional<double> delay = content_->nextFrameDelay())
        scheduleFrame(*delay);
    return true;
}

void QtContentWindow::redraw()
{
    if (presenter_)
        toDraw_ += rect();
    update();
}

bool QtContentWindow::event(QEvent* event)
{
    // A paint inside an update request is one asked for (by us, or by Qt for reasons
    // of its own); any other is the server's exposure.
    if (event->type() != QEvent::UpdateRequest || !presenter_)
        return QWidget::event(event);
    inUpdateRequest_ = true;
    const bool handled = QWidget::event(event);
    inUpdateRequest_ = false;
    return handled;
}

void QtContentWindow::moveEvent(QMoveEvent* event)
{
    afterQtRequests_ = true;
    QWidget::moveEvent(event);
}

void QtContentWindow::resizeEvent(QResizeEvent* event)
{
    afterQtRequests_ = true;
    QWidget::resizeEvent(event);
}

bool QtContentWindow::bindPresenter()
{
    const QWindow* handle = windowHandle();
    if (!presenter_ || !handle || handle->winId() == 0)
        return false;
    if (presenter_->window() == handle->winId())
        return true;
    QString whyNot;
    if (presenter_->bind(std::uint32_t(handle->winId()), X11QtConnection::connection(), &whyNot))
        return true;
    stopPresenting(whyNot);
    return false;
}

void QtContentWindow::stopPresenting(QString why)
{
    Log::overlay().info(QStringLiteral("the overlay is drawn through Qt's backing store from now on: %1").arg(why));
    presenter_.reset();
    toDraw_ = QRegion();
    setAttribute(Qt::WA_PaintOnScreen, false);
    update();
}

void QtContentWindow::keepWarm()
{
    if (presenter_ && !isVisible())
        presenter_->keepWarm();
}

bool QtContentWindow::presentAhead()
{
    if (!bindPresenter())
        return false;
    if (!prepared_)
        prepareAhead();
    toDraw_ = QRegion(rect());
    return presentLaidOut(QRegion(rect()));
}

bool QtContentWindow::present(const QRegion& region, const HostedDrawContext& context, bool exposure)
{
    const double scale = context.scale > 0 ? context.scale : 1;
    const QSize pixels = pixelSize(scale);
    const auto toPixels = [scale](const QRegion& points) {
        if (scale == 1)
            return points;
        QRegion out;
        for (const QRect& r : points)
            out += QRectF(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale).toAlignedRect();
        return out;
    };
    xcb_connection_t* ordered = afterQtRequests_ ? X11QtConnection::connection() : nullptr;
    QRegion drawn = region & toDraw_;
    toDraw_ -= region;
    if (!presenter_->holdsFrame(pixels))
        drawn = region;
    // What is not drawn anew is on the screen already, unless the server lost it.
    if (const QRegion kept = region - drawn; exposure && !kept.isEmpty()) {
        if (!presenter_->putAgain(toPixels(kept), pixels, ordered)) {
            stopPresenting(presenter_->failure());
            return false;
        }
        afterQtRequests_ = false;
    }
    if (drawn.isEmpty())
        return true;
    // Every pixel wholly inside what is drawn is replaced (draw() lays the background
    // down in Source mode first): the image need not be brought up to date there.
    QRegion replaced;
    for (const QRect& r : drawn) {
        const QRectF d(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale);
        const QRect inner(QPoint(int(std::ceil(d.left())), int(std::ceil(d.top()))),
                          QPoint(int(std::floor(d.right())) - 1, int(std::floor(d.bottom())) - 1));
        if (!inner.isEmpty())
            replaced += inner;
    }
    bool whole = false;
    QImage* target = presenter_->beginFrame(pixels, &whole, replaced);
    if (!target) {
        stopPresenting(presenter_->failure());
        return false;
    }
    if (whole)
        drawn = QRegion(rect());
    draw(*target, drawn, context);
    if (!presenter_->put(whole ? QRegion(QRect(QPoint(0, 0), pixels)) : toPixels(drawn), ordered)) {
        stopPresenting(presenter_->failure());
        return false;
    }
    afterQtRequests_ = false;
    return true;
}

void QtContentWindow::draw(QImage& target, const QRegion& region, const HostedDrawContext& context)
{
    const Size size{double(width()), double(height())};
    const double scale = context.scale > 0 ? context.scale : 1;
    const QSize pixels = pixelSize(scale);
    QPainter painter(&target);
    painter.scale(scale, scale);
    const Background background = background_ ? background_(size, scale) : Background();
    const QImage& behind = background.picture;
    // The content paints once under the whole region: it walks what it draws once
    // and keeps its pictures for the frame, not for each rectangle.
    painter.setClipRegion(region);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // A background of the window's own pixels covers all of it: copied over what
    // was there, it leaves what clearing first and blending it would.
    if (behind.isNull() || behind.size() != pixels || behind.format() != QImage::Format_ARGB32_Premultiplied) {
        QColor under = behind.isNull() && background.standIn.isValid() ? background.standIn : QColor(Qt::transparent);
        if (under.alpha() != 0)
            under.setAlpha(255); // it stands for the desktop, which is opaque
        painter.fillRect(rect(), under);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (!behind.isNull())
        painter.drawImage(QRectF(0, 0, width(), height()), behind);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    content_->paint(painter, size, context);
}

void QtContentWindow::prepareAhead()
{
    displaysAnswered_ = displaysAsked_;
    content_->prepareFrame(Size{double(width()), double(height())}, drawContext());
    prepared_ = true;
}

void QtContentWindow::paintEvent(QPaintEvent* event)
{
    ++paints_;
    const Size size{double(width()), double(height())};
    const HostedDrawContext context = drawContext();
    QRegion region = event->region();
    QPoint offset;
    QPaintDevice* device = redirected(&offset);
    const bool wantsPresenting = presenter_ && !device;
    const bool presenting = wantsPresenting && bindPresenter();
    if (!prepared_) {
        // Painted without a frame asked for (shown, exposed, repainted): bring it up
        // to date, and paint later what it changed outside this region.
        displaysAnswered_ = displaysAsked_;
        QRegion changed;
        for (const Rect& r : content_->prepareFrame(size, context))
            changed += QRectF(r.minX(), r.minY(), r.width(), r.height()).toAlignedRect();
        if (presenting)
            toDraw_ += changed;
        if (const QRegion rest = changed - region; !rest.isEmpty())
            update(rest);
    }
    prepared_ = false;

    if (presenting) {
        if (!present(region, context, !inUpdateRequest_))
            return; // drawn again through the backing store
        if (const std::optional<double> delay = content_->nextFrameDelay())
            scheduleFrame(*delay);
        return;
    }
    if (wantsPresenting)
        return; // stopped presenting: painted again through the backing store

    const double scale = context.scale > 0 ? context.scale : 1;
    const QSize pixels = pixelSize(scale);
    // The backing store keeps the window's pixels between paints: drawn straight into
    // it, no second picture of the whole window is needed. It is used as a plain
    // picture of device pixels, so the content sees the same device as in its own.
    QImage direct;
    if (device && device->devType() == QInternal::Image && offset.isNull()) {
        auto* store = static_cast<QImage*>(device);
        if (store->format() == QImage::Format_ARGB32_Premultiplied && store->width() >= pixels.width()
            && store->height() >= pixels.height())
            direct = QImage(store->bits(), pixels.width(), pixels.height(), store->bytesPerLine(), store->format());
    }
    if (!direct.isNull()) {
        picture_ = QImage();
    } else if (picture_.size() != pixels) {
        // A new picture holds nothing yet: all of it is drawn.
        picture_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        region = QRegion(rect());
    }
    draw(direct.isNull() ? picture_ : direct, region, context);
    if (direct.isNull()) {
        QPainter window(this);
        window.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& r : region)
            window.drawImage(QRectF(r), picture_,
                             QRectF(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale));
    }
    if (const std::optional<double> delay = content_->nextFrameDelay())
        scheduleFrame(*delay);
}

void QtContentWindow::hideEvent(QHideEvent* event)
{
    // Nothing to keep while hidden; the next showing draws everything.
    picture_ = QImage();
    prepared_ = false;
    toDraw_ = QRegion();
    if (presenter_)
        presenter_->forgetFrames();
    frames_.cancel(frameToken_);
    frameToken_ = 0;
    QWidget::hideEvent(event);
}

void QtContentWindow::scheduleFrame(double delay)
{
    if (frameToken_ != 0)
        return;
    // At least one display frame apart, so an animation never spins the loop.
    const double wait = std::isfinite(delay) ? std::max(delay, 1.0 / 120) : 1.0 / 60;
    QPointer<QtContentWindow> self(this);
    auto frame = [self] {
        if (!self)
            return;
        self->frameToken_ = 0;
        self->refresh();
    };
    // A frame wanted at a date (a ticker's next tick, not an animation's next display
    // frame) may wait up to a display frame for a wake-up the main thread makes anyway
    // (the hover sampler's, sixty a second): it still draws its tick, a little later.
    if (delay > 0)
        frameToken_ = frames_.scheduleWithin(wait, wait + kTickLatenessSeconds, std::move(frame));
    else
        frameToken_ = frames_.schedule(wait, std::move(frame));
}

void QtContentWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && pressFilter_ && pressFilter_(event->globalPosition())) {
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton
        && content_->pointerPressed(Point{event->position().x(), event->position().y()})) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void QtContentWindow::mouseMoveEvent(QMouseEvent* event)
{
    content_->pointerMoved(Point{event->position().x(), event->position().y()});
    QWidget::mouseMoveEvent(event);
}

void QtContentWindow::leaveEvent(QEvent* event)
{
    content_->pointerMoved(std::nullopt);
    QWidget::leaveEvent(event);
}

} // namespace ambrellis
