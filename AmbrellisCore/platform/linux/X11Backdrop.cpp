#include "platform/linux/X11Backdrop.h"

#include "common/Log.h"
#include "platform/linux/X11Clients.h"
#include "platform/linux/X11ScreenCapture.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QRegion>

#include <xcb/composite.h>

#include <cmath>
#include <cstring>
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

// A read picture at the capture's scale, premultiplied and opaque.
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

QRect qrect(const Rect& r)
{
    return QRect(int(r.minX()), int(r.minY()), int(r.width()), int(r.height()));
}

bool samePixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return false;
    const std::size_t row = std::size_t(a.width()) * 4;
    for (int y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), row) != 0)
            return false;
    }
    return true;
}

// Unchecked requests on the connection for images report their errors (a window gone
// between the listing and the read) as events nobody else reads.
void dropEvents(xcb_connection_t* c)
{
    while (xcb_generic_event_t* e = xcb_poll_for_event(c))
        std::free(e);
}

} // namespace

X11Backdrop::X11Backdrop(std::shared_ptr<XConnection> connection, xcb_connection_t* panelConnection)
    : x_(std::move(connection)), panel_(panelConnection)
{
    if (panel_) {
        const xcb_setup_t* setup = xcb_get_setup(panel_);
        ownBase_ = setup->resource_id_base;
        ownMask_ = setup->resource_id_mask;
    }
    if (x_) {
        x_->selectRootEvents(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
        events_ = x_->subscribe([this](const xcb_generic_event_t& e) { onEvent(e); });
    }
}

X11Backdrop::~X11Backdrop()
{
    *alive_ = false;
    if (x_)
        x_->unsubscribe(events_);
    dropCapture();
}

bool X11Backdrop::isOwn(xcb_window_t window) const
{
    return panel_ && (window & ~ownMask_) == ownBase_;
}

xcb_connection_t* X11Backdrop::images() const
{
    xcb_connection_t* c = x_->imageConnection();
    return c ? c : x_->xcb();
}

void X11Backdrop::dropCapture()
{
    materials_.clear();
    blurred_ = BlurredBackdrop();
    if (snapshot_ && !snapshot_->requested && snapshot_->pixmap) {
        xcb_free_pixmap(snapshot_->owner, snapshot_->pixmap);
        xcb_flush(snapshot_->owner);
    }
    snapshot_.reset(); // a read still pending is dropped with its replies
    capture_.reset();
    reachedMonitors_ = false;
    shown_ = false;
}

void X11Backdrop::captureBehind(const Rect& area, double scale)
{
    dropCapture();
    ++generation_;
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
    // The panel and the blur's reach around it: a copy on the server costs little
    // more for the margin, and the first frame's glass needs it.
    const double around = blurReach(scale) + kRoundingSlack;
    const Rect region = rootArea.insetBy(-around, -around).integral().intersected(monitors);
    if (region.isEmpty())
        return;
    xcb_connection_t* c = panel_ ? panel_ : x_->xcb();
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, x_->screen()->root_depth, pixmap, x_->root(), std::uint16_t(region.width()),
                      std::uint16_t(region.height()));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t values[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
    xcb_create_gc(c, gc, pixmap, XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, values);
    xcb_copy_area(c, x_->root(), pixmap, gc, std::int16_t(region.minX()), std::int16_t(region.minY()), 0, 0,
                  std::uint16_t(region.width()), std::uint16_t(region.height()));
    xcb_free_gc(c, gc);
    xcb_flush(c);
    // On our own connection the copy must be done before whoever maps the panel goes on.
    if (!panel_)
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    snapshot_ = Snapshot{pixmap, c, region, false, {}};
    capture_ = Capture{QImage(), region.offsetBy(-origin.x, -origin.y), scale};
    monitorsArea_ = monitors.offsetBy(-origin.x, -origin.y);
    rootOrigin_ = origin;
    panelArea_ = area;
}

void X11Backdrop::requestSnapshot() const
{
    if (!snapshot_ || snapshot_->requested)
        return;
    Snapshot& s = *snapshot_;
    s.requested = true;
    // The copy went ahead of the map on the panel's connection; one round trip there
    // makes sure it is done before another connection reads the pixmap.
    if (s.owner != x_->xcb())
        std::free(xcb_get_input_focus_reply(s.owner, xcb_get_input_focus(s.owner), nullptr));
    xcb_connection_t* c = images();
    s.read = X11ScreenCapture::requestImage(c, s.pixmap, 0, 0, int(s.rootArea.width()), int(s.rootArea.height()),
                                            x_->screen()->root_depth);
    xcb_free_pixmap(c, s.pixmap);
    xcb_flush(c);
}

void X11Backdrop::takeSnapshot() const
{
    if (!snapshot_ || !capture_)
        return;
    requestSnapshot();
    QImage picture = finished(X11ScreenCapture::takeImage(snapshot_->read), snapshot_->rootArea, capture_->scale);
    snapshot_.reset();
    if (picture.isNull()) {
        Log::overlay().error(QStringLiteral("the screen behind the overlay could not be read"));
        capture_.reset();
        return;
    }
    capture_->picture = std::move(picture);
}

void X11Backdrop::panelShown()
{
    if (!capture_)
        return;
    shown_ = true;
    requestSnapshot();
}

QImage X11Backdrop::composed(const Rect& rootRegion) const
{
    const QRect target = qrect(rootRegion.integral());
    if (target.isEmpty() || x_->hasError())
        return {};
    if (!composite_)
        composite_ = X11ScreenCapture::hasComposite(*x_);
    if (!*composite_)
        return {};
    xcb_connection_t* c = images();
    const xcb_window_t root = x_->root();
    if (!redirected_) {
        // Every top-level window keeps its contents in a picture of its own (the
        // server still paints the screen); it lasts as long as this connection.
        xcb_composite_redirect_subwindows(c, root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        redirected_ = true;
    }
    const xcb_atom_t rootPixmapAtom = x_->atom("_XROOTPMAP_ID");
    const auto rootPixmapCookie = xcb_get_property(c, 0, root, rootPixmapAtom, XCB_ATOM_PIXMAP, 0, 1);
    auto tree = xreply(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    auto rootPixmapReply = xreply(xcb_get_property_reply(c, rootPixmapCookie, nullptr));
    if (!tree) {
        dropEvents(c);
        return {};
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    for (int i = 0; i < count; ++i) {
        attributeCookies.push_back(xcb_get_window_attributes(c, children[i]));
        geometryCookies.push_back(xcb_get_geometry(c, children[i]));
    }
    struct Shown {
        xcb_window_t window;
        QRect rect; // root coordinates, border included
        int depth;
    };
    std::vector<Shown> shown; // bottom to top
    for (int i = 0; i < count; ++i) {
        auto a = xreply(xcb_get_window_attributes_reply(c, attributeCookies[i], nullptr));
        auto g = xreply(xcb_get_geometry_reply(c, geometryCookies[i], nullptr));
        if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        const int b = g->border_width;
        shown.push_back({children[i], QRect(g->x, g->y, g->width + 2 * b, g->height + 2 * b), g->depth});
    }
    // From the top down, each window shows where nothing above it covers; the server
    // copies every window's picture onto the screen whole, translucent or not.
    struct Read {
        QPoint at; // in the target
        X11ScreenCapture::PendingImage pending;
    };
    std::vector<Read> reads;
    QRegion covered;
    QRegion uncoveredScreen(QRect(0, 0, x_->screen()->width_in_pixels, x_->screen()->height_in_pixels));
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        uncoveredScreen -= it->rect;
        if (isOwn(it->window))
            continue;
        const QRegion visible = QRegion(it->rect.intersected(target)) - covered;
        covered += it->rect.intersected(target);
        if (visible.isEmpty() || (it->depth != 24 && it->depth != 32))
            continue;
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        xcb_composite_name_window_pixmap(c, it->window, pixmap);
        for (const QRect& r : visible)
            reads.push_back({r.topLeft() - target.topLeft(),
                             X11ScreenCapture::requestImage(c, pixmap, r.x() - it->rect.x(), r.y() - it->rect.y(),
                                                            r.width(), r.height(), it->depth)});
        xcb_free_pixmap(c, pixmap);
    }
    // Where no window is, the root's own background: its picture when a background
    // setter names one, else the colour the root shows where no window covers it.
    const QRegion background = QRegion(target) - covered;
    QColor fill = Qt::black;
    if (!background.isEmpty()) {
        xcb_pixmap_t rootPixmap = XCB_NONE;
        if (rootPixmapReply && rootPixmapReply->format == 32 && xcb_get_property_value_length(rootPixmapReply.get()) >= 4)
            rootPixmap = *static_cast<const xcb_pixmap_t*>(xcb_get_property_value(rootPixmapReply.get()));
        if (rootPixmap != XCB_NONE) {
            for (const QRect& r : background)
                reads.push_back({r.topLeft() - target.topLeft(),
                                 X11ScreenCapture::requestImage(c, rootPixmap, r.x(), r.y(), r.width(), r.height(),
                                                                x_->screen()->root_depth)});
        } else if (!uncoveredScreen.isEmpty()) {
            const QPoint p = uncoveredScreen.begin()->topLeft();
            X11ScreenCapture::PendingImage one =
                X11ScreenCapture::requestImage(c, root, p.x(), p.y(), 1, 1, x_->screen()->root_depth);
            const QImage pixel = X11ScreenCapture::takeImage(one);
            if (!pixel.isNull())
                fill = QColor::fromRgb(pixel.pixel(0, 0) | 0xFF000000u);
        }
    }
    QImage out(target.size(), QImage::Format_RGB32);
    out.fill(fill);
    bool failed = false;
    {
        QPainter p(&out);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        for (Read& r : reads) {
            const QImage part = X11ScreenCapture::takeImage(r.pending);
            if (part.isNull()) {
                failed = true; // a window gone meanwhile: its place keeps the fill
                continue;
            }
            p.drawImage(r.at, part);
        }
    }
    dropEvents(c);
    if (failed)
        Log::overlay().debug(QStringLiteral("a window beneath the overlay went while its picture was read"));
    return out;
}

void X11Backdrop::replacePicture(QImage picture, const Rect& area) const
{
    capture_->picture = std::move(picture);
    capture_->area = area;
    materials_.clear();
    blurred_ = BlurredBackdrop();
    ++generation_;
}

void X11Backdrop::reachOut(const Rect& area, double reach) const
{
    if (!capture_ || reachedMonitors_)
        return;
    const Rect needed = area.insetBy(-reach, -reach).intersected(monitorsArea_);
    if (needed.isEmpty() || capture_->area.contains(needed))
        return;
    // Once per capture: a failed composition is not retried for every frame.
    reachedMonitors_ = true;
    const Rect want = monitorsArea_.united(capture_->area);
    const double s = capture_->scale;
    QImage picture = finished(composed(want.offsetBy(rootOrigin_.x, rootOrigin_.y)), want, s);
    if (picture.isNull()) {
        Log::overlay().error(QStringLiteral("the screen around the overlay could not be read"));
        return;
    }
    {
        // The capture stays as it was where it has been shown.
        QPainter p(&picture);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QPoint(int(std::lround((capture_->area.minX() - want.minX()) * s)),
                           int(std::lround((capture_->area.minY() - want.minY()) * s))),
                    capture_->picture);
    }
    replacePicture(std::move(picture), want);
}

bool X11Backdrop::refresh()
{
    refreshQueued_ = false;
    if (!capture_)
        return false;
    takeSnapshot();
    if (!capture_)
        return false;
    QElapsedTimer timer;
    timer.start();
    const Rect area = capture_->area;
    QImage picture = finished(composed(area.offsetBy(rootOrigin_.x, rootOrigin_.y)), area, capture_->scale);
    if (picture.isNull() || samePixels(picture, capture_->picture)) {
        lastRefreshMs_ = double(timer.nsecsElapsed()) / 1e6;
        return false;
    }
    replacePicture(std::move(picture), area);
    lastRefreshMs_ = double(timer.nsecsElapsed()) / 1e6;
    Log::overlay().debug(QStringLiteral("the desktop behind the overlay changed; composed afresh in %1 ms")
                             .arg(lastRefreshMs_, 0, 'f', 2));
    if (changed_)
        changed_();
    return true;
}

void X11Backdrop::onEvent(const xcb_generic_event_t& event)
{
    if (!shown_ || !capture_ || refreshQueued_)
        return;
    xcb_window_t parent = XCB_NONE, window = XCB_NONE;
    switch (event.response_type & 0x7f) {
    case XCB_CONFIGURE_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        parent = e.event;
        window = e.window;
        break;
    }
    case XCB_MAP_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_map_notify_event_t&>(event);
        parent = e.event;
        window = e.window;
        break;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_unmap_notify_event_t&>(event);
        parent = e.event;
        window = e.window;
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
        parent = e.event;
        window = e.window;
        break;
    }
    case XCB_CIRCULATE_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_circulate_notify_event_t&>(event);
        parent = e.event;
        window = e.window;
        break;
    }
    default:
        return;
    }
    // Only the root's own children make the screen; the panel's windows never count.
    if (parent != x_->root() || isOwn(window))
        return;
    refreshQueued_ = true;
    // After the events read with this one, once per turn of the loop.
    std::weak_ptr<bool> alive = alive_;
    QMetaObject::invokeMethod(
        x_.get(),
        [this, alive] {
            if (const auto a = alive.lock(); a && *a)
                refresh();
        },
        Qt::QueuedConnection);
}

void X11Backdrop::release()
{
    dropCapture();
    materials_.squeeze();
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
    takeSnapshot();
    if (!capture_)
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
    takeSnapshot();
    if (!capture_)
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
