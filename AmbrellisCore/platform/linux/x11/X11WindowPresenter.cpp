#include "platform/linux/x11/X11WindowPresenter.h"

#include "platform/linux/x11/XConnection.h"

#include <xcb/shm.h>
#include <xcb/xcbext.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>

namespace ambrellis {

namespace {
// More rectangles than this go as their bounding box: a put per rectangle costs the
// server a request each, and the damage of a frame is a few boxes.
constexpr int kMostRectangles = 16;

bool isBgra32(const xcb_setup_t* setup, std::uint8_t depth, xcb_visualid_t visual)
{
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    bool thirtyTwoBits = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == depth)
            thirtyTwoBits = f.data->bits_per_pixel == 32;
    if (!thirtyTwoBits)
        return false;
    for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d)) {
            if (d.data->depth != depth)
                continue;
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == visual)
                    return v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
        }
    return false;
}
} // namespace

std::unique_ptr<X11WindowPresenter> X11WindowPresenter::open(const QString& display, QSize capacity, QString* whyNot)
{
    auto p = std::unique_ptr<X11WindowPresenter>(new X11WindowPresenter);
    const QByteArray name = display.toLocal8Bit();
    p->c_ = xcb_connect(display.isEmpty() ? nullptr : name.constData(), nullptr);
    if (xcb_connection_has_error(p->c_)) {
        *whyNot = QStringLiteral("the X display could not be reached");
        return nullptr;
    }
    // Asked before any request of it: one of an extension the server lacks would
    // close the connection.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(p->c_, &xcb_shm_id);
    if (!extension || !extension->present
        || !xreply(xcb_shm_query_version_reply(p->c_, xcb_shm_query_version(p->c_), nullptr))) {
        *whyNot = QStringLiteral("the X server offers no shared memory (MIT-SHM)");
        return nullptr;
    }
    const std::size_t bytes = std::size_t(std::max(1, capacity.width())) * std::max(1, capacity.height()) * 4;
    for (Buffer& b : p->buffers_)
        if (!p->attach(b, bytes, whyNot))
            return nullptr;
    return p;
}

X11WindowPresenter::~X11WindowPresenter()
{
    if (!c_)
        return;
    if (!xcb_connection_has_error(c_)) {
        // A put still queued on another connection names the segments: they go after it.
        waitForPuts();
        for (Buffer& b : buffers_)
            detach(b);
        if (gc_)
            xcb_free_gc(c_, gc_);
        xcb_flush(c_);
    }
    for (Buffer& b : buffers_)
        if (b.bits)
            shmdt(b.bits);
    xcb_disconnect(c_);
}

bool X11WindowPresenter::attach(Buffer& b, std::size_t bytes, QString* whyNot)
{
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
        *whyNot = QStringLiteral("no shared memory segment of %1 bytes could be made").arg(bytes);
        return false;
    }
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        *whyNot = QStringLiteral("the shared memory segment could not be mapped");
        return false;
    }
    const xcb_shm_seg_t seg = xcb_generate_id(c_);
    auto error = xreply(xcb_request_check(c_, xcb_shm_attach_checked(c_, seg, std::uint32_t(id), 0)));
    // Gone once both sides let go.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        shmdt(address);
        *whyNot = QStringLiteral("the X server cannot share memory with us (error %1)").arg(error->error_code);
        return false;
    }
    b.seg = seg;
    b.bits = static_cast<std::uint8_t*>(address);
    b.bytes = bytes;
    // Left untouched: a page becomes resident only once a frame writes it, so the
    // images cost what the panels drawn so far cover, not the whole screen twice.
    return true;
}

void X11WindowPresenter::detach(Buffer& b)
{
    if (b.seg)
        xcb_shm_detach(c_, b.seg);
    b.seg = 0;
    b.picture = QImage();
    b.holdsFrame = false;
}

bool X11WindowPresenter::bind(std::uint32_t window, xcb_connection_t* madeOn, QString* whyNot)
{
    if (window == window_ && window_ != 0)
        return true;
    window_ = 0;
    forgetFrames();
    if (gc_) {
        xcb_free_gc(c_, gc_);
        gc_ = 0;
    }
    // Asked on the connection that made the window, so the server answers after making
    // it; once it has, our own requests may name it.
    xcb_connection_t* ask = madeOn ? madeOn : c_;
    auto geometry = xreply(xcb_get_geometry_reply(ask, xcb_get_geometry(ask, window), nullptr));
    auto attributes = xreply(xcb_get_window_attributes_reply(ask, xcb_get_window_attributes(ask, window), nullptr));
    if (!geometry || !attributes) {
        *whyNot = QStringLiteral("the window 0x%1 could not be read").arg(window, 0, 16);
        return false;
    }
    if (!isBgra32(xcb_get_setup(c_), geometry->depth, attributes->visual)) {
        *whyNot = QStringLiteral("the window's pixels (depth %1) are not 32-bit BGRA").arg(geometry->depth);
        return false;
    }
    const std::uint32_t gc = xcb_generate_id(c_);
    const std::uint32_t noExposures = 0;
    if (xreply(xcb_request_check(c_, xcb_create_gc_checked(c_, gc, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures)))) {
        *whyNot = QStringLiteral("the window 0x%1 is not on the presenter's X server").arg(window, 0, 16);
        return false;
    }
    gc_ = gc;
    depth_ = geometry->depth;
    window_ = window;
    return true;
}

bool X11WindowPresenter::settled(Buffer& b, bool wait)
{
    if (b.fence == 0)
        return true;
    if (xcb_connection_has_error(b.connection)) {
        fail(QStringLiteral("the connection the puts went on broke"));
        b.fence = 0;
        b.puts.clear();
        return true;
    }
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (wait)
        reply = xcb_wait_for_reply(b.connection, b.fence, &error);
    else if (!xcb_poll_for_reply(b.connection, b.fence, &reply, &error))
        return false;
    std::free(reply);
    std::free(error);
    // The fence's reply is in, so the puts before it are answered: no check waits.
    for (const xcb_void_cookie_t cookie : b.puts)
        if (auto refused = xreply(xcb_request_check(b.connection, cookie)))
            fail(QStringLiteral("the X server refused a put of the window's pixels (error %1)").arg(refused->error_code));
    b.puts.clear();
    b.fence = 0;
    return true;
}

void X11WindowPresenter::fail(const QString& why)
{
    if (failure_.isEmpty())
        failure_ = why;
}

QImage* X11WindowPresenter::beginFrame(QSize pixels, bool* drawWhole, const QRegion& overwritten)
{
    *drawWhole = false;
    if (!failure_.isEmpty() || window_ == 0 || pixels.isEmpty())
        return nullptr;
    if (xcb_connection_has_error(c_)) {
        fail(QStringLiteral("the presenter's connection broke"));
        return nullptr;
    }
    if (pixels != size_) {
        const std::size_t bytes = std::size_t(pixels.width()) * pixels.height() * 4;
        for (Buffer& b : buffers_) {
            if (bytes > b.bytes) {
                // Larger than the screen it was made for: a round trip, but rare.
                settled(b, true);
                detach(b);
                shmdt(b.bits);
                b.bits = nullptr;
                b.bytes = 0;
                QString why;
                if (!attach(b, bytes, &why)) {
                    fail(why);
                    return nullptr;
                }
            }
            b.picture = QImage(b.bits, pixels.width(), pixels.height(), pixels.width() * 4,
                               QImage::Format_ARGB32_Premultiplied);
            b.holdsFrame = false;
            b.stale = QRegion();
        }
        size_ = pixels;
    }
    const int next = current_ < 0 ? 0 : 1 - current_;
    Buffer& b = buffers_[std::size_t(next)];
    const Buffer& other = buffers_[std::size_t(1 - next)];
    settled(b, true);
    if (!failure_.isEmpty())
        return nullptr;
    const int stride = pixels.width() * 4;
    if (!b.holdsFrame && other.holdsFrame) {
        std::memcpy(b.bits, other.bits, std::size_t(stride) * pixels.height());
    } else if (!b.holdsFrame) {
        *drawWhole = true;
    } else {
        for (const QRect& r : overwritten.isEmpty() ? b.stale : b.stale - overwritten) {
            const QRect in = r & QRect(QPoint(0, 0), pixels);
            for (int y = in.top(); y <= in.bottom(); ++y)
                std::memcpy(b.bits + std::size_t(y) * stride + in.left() * 4,
                            other.bits + std::size_t(y) * stride + in.left() * 4, std::size_t(in.width()) * 4);
        }
    }
    b.holdsFrame = true;
    b.stale = QRegion();
    drawing_ = next;
    return &b.picture;
}

bool X11WindowPresenter::send(Buffer& b, const QRegion& region, xcb_connection_t* orderedAfter)
{
    xcb_connection_t* on = orderedAfter;
    // Puts sent on another connection may still be ahead of the server: ours would
    // overtake them, so they follow on it until it has answered.
    for (Buffer& x : buffers_)
        if (!on && x.fence != 0 && x.connection != c_ && !settled(x, false))
            on = x.connection;
    if (!on)
        on = c_;
    // Nor may these overtake puts still pending on the other: the server orders
    // requests only within a connection.
    for (Buffer& x : buffers_)
        if (x.fence != 0 && x.connection != on)
            settled(x, true);
    if (!failure_.isEmpty())
        return false;
    const QRect whole(QPoint(0, 0), size_);
    const QRegion clipped = region & whole;
    if (clipped.isEmpty())
        return true;
    const auto put = [&](const QRect& r) {
        b.puts.push_back(xcb_shm_put_image_checked(
            on, window_, gc_, std::uint16_t(size_.width()), std::uint16_t(size_.height()), std::uint16_t(r.x()),
            std::uint16_t(r.y()), std::uint16_t(r.width()), std::uint16_t(r.height()), std::int16_t(r.x()),
            std::int16_t(r.y()), depth_, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, b.seg, 0));
    };
    if (clipped.rectCount() > kMostRectangles)
        put(clipped.boundingRect());
    else
        for (const QRect& r : clipped)
            put(r);
    b.connection = on;
    b.fence = xcb_get_input_focus(on).sequence;
    xcb_flush(on);
    return true;
}

bool X11WindowPresenter::put(const QRegion& region, xcb_connection_t* orderedAfter)
{
    if (drawing_ < 0)
        return false;
    const int drawn = drawing_;
    drawing_ = -1;
    Buffer& b = buffers_[std::size_t(drawn)];
    if (!send(b, region, orderedAfter))
        return false;
    buffers_[std::size_t(1 - drawn)].stale += region & QRect(QPoint(0, 0), size_);
    current_ = drawn;
    return true;
}

bool X11WindowPresenter::putAgain(const QRegion& region, QSize pixels, xcb_connection_t* orderedAfter)
{
    if (!holdsFrame(pixels))
        return false;
    return send(buffers_[std::size_t(current_)], region, orderedAfter);
}

bool X11WindowPresenter::holdsFrame(QSize pixels) const
{
    return failure_.isEmpty() && current_ >= 0 && size_ == pixels && buffers_[std::size_t(current_)].holdsFrame;
}

void X11WindowPresenter::forgetFrames()
{
    for (Buffer& b : buffers_) {
        b.holdsFrame = false;
        b.stale = QRegion();
    }
    drawing_ = -1;
}

void X11WindowPresenter::keepWarm()
{
    if (!failure_.isEmpty() || window_ == 0 || size_.isEmpty() || xcb_connection_has_error(c_))
        return;
    // The image the next frame is drawn into and put from; not while the server may
    // still read it (nor, so, more than one rehearsal outstanding).
    Buffer& b = buffers_[std::size_t(current_ < 0 ? 0 : 1 - current_)];
    if (!b.seg || !settled(b, false))
        return;
    if (!rehearsal_)
        rehearsal_ = xcb_generate_id(c_);
    const auto w = std::uint16_t(size_.width());
    const auto h = std::uint16_t(size_.height());
    // Checked, and their errors dropped: a refusal here says nothing about presenting,
    // and no thread reads this connection's events.
    const xcb_void_cookie_t made = xcb_create_pixmap_checked(c_, depth_, rehearsal_, window_, w, h);
    const xcb_void_cookie_t put = xcb_shm_put_image_checked(c_, rehearsal_, gc_, w, h, 0, 0, w, h, 0, 0, depth_,
                                                            XCB_IMAGE_FORMAT_Z_PIXMAP, 0, b.seg, 0);
    const xcb_void_cookie_t freed = xcb_free_pixmap_checked(c_, rehearsal_);
    for (const xcb_void_cookie_t cookie : {made, put, freed})
        xcb_discard_reply(c_, cookie.sequence);
    b.connection = c_;
    b.fence = xcb_get_input_focus(c_).sequence;
    xcb_flush(c_);
}

void X11WindowPresenter::waitForPuts()
{
    for (Buffer& b : buffers_)
        settled(b, true);
}

} // namespace ambrellis
