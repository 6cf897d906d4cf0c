/*
 * Captures windows on X11 by reading the off-screen pixmaps that Composite keeps for redirected
 * top-level windows. Listing and capturing both pass through ensureRedirected, since without
 * redirection there is no pixmap to name. A capture climbs from the client to its frame, names the
 * frame's pixmap, reads it and frees it. Reading is split in two: requestImage queues GetImage
 * requests for horizontal bands and keeps their cookies in a PendingImage, and takeImage collects
 * the replies into one QImage. A cookie has one owner, so each reply is either taken or discarded.
 */
#include "platform/linux/x11/X11ScreenCapture.h"

#include "platform/linux/x11/X11Clients.h"

#include <xcb/composite.h>

#include <cstring>
#include <vector>

namespace ambrellis {

X11ScreenCapture::X11ScreenCapture(std::shared_ptr<XConnection> connection) : x_(std::move(connection)) {}

bool X11ScreenCapture::hasComposite(const XConnection& x)
{
    // Named pixmaps need 0.2, so 0.1 is refused, while 0.4 passes by its minor number and 1.0 by
    // its major.
    return x.hasVersion(XConnection::Version::composite02, [&x] {
        // This record belongs to XCB's own cache and must not be freed, which is why it is not
        // wrapped in xreply like the replies.
        const xcb_query_extension_reply_t* data = xcb_get_extension_data(x.xcb(), &xcb_composite_id);
        if (!data || !data->present)
            return false;
        auto version = xreply(xcb_composite_query_version_reply(
            x.xcb(), xcb_composite_query_version(x.xcb(), XCB_COMPOSITE_MAJOR_VERSION, XCB_COMPOSITE_MINOR_VERSION),
            nullptr));
        return version && (version->major_version > 0 || version->minor_version >= 2);
    });
}

bool X11ScreenCapture::ensureRedirected()
{
    // The lock covers the flag and the request together, so two threads capturing for the first
    // time do not both redirect. Success is remembered; a failure is not, so the next call tries
    // again.
    std::lock_guard lock(mutex_);
    if (redirected_)
        return true;
    if (!hasComposite(*x_))
        return false;
    // Automatic redirection may be asked by any number of clients, also beside a
    // compositing manager's manual one; it ends when our connection closes.
    auto error = xreply(xcb_request_check(
        x_->xcb(), xcb_composite_redirect_subwindows_checked(x_->xcb(), x_->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
    // Waiting for the check means the server has already handled the redirection when this
    // returns, so a caller may name pixmaps at once.
    redirected_ = !error;
    return redirected_;
}

CaptureResult<ShareableContent> X11ScreenCapture::shareableContent(bool excludeDesktopWindows, bool)
{
    if (x_->hasError())
        return CaptureResult<ShareableContent>::failure(QStringLiteral("the X connection is broken"));
    if (!ensureRedirected())
        return CaptureResult<ShareableContent>::failure(QStringLiteral("the X server offers no Composite extension"));
    const X11DesktopState state = X11Clients::desktopState(*x_);
    // The stacking order is walked from its end, which puts the front window first in the request.
    std::vector<xcb_window_t> frontToBack(state.stacking.rbegin(), state.stacking.rend());
    ShareableContent content;
    for (const X11ClientWindow& w : X11Clients::read(*x_, frontToBack)) {
        if (excludeDesktopWindows && w.type == X11ClientWindow::Type::desktop)
            continue;
        // Only shown windows have contents to read.
        if (w.hidden || !w.isOnDesktop(state.currentDesktop))
            continue;
        // The frame is read in root coordinates and published in global ones, relative to
        // state.origin.
        content.windows.push_back({w.id, X11Clients::toGlobal(w.frame, state.origin), w.pid, w.name, true});
    }
    return CaptureResult<ShareableContent>::success(std::move(content));
}

// Asks for the parent again and again until it is the root. With a client C inside a frame F, the
// first pass moves from C to F, and the second finds the root above F and returns F; a client that
// was never reparented returns itself. Each level costs a round trip, and a tree deeper than 32
// levels counts as a failure and gives 0.
xcb_window_t X11ScreenCapture::frameOf(const XConnection& x, xcb_window_t client)
{
    xcb_window_t current = client;
    for (int depth = 0; depth < 32; ++depth) {
        auto tree = xreply(xcb_query_tree_reply(x.xcb(), xcb_query_tree(x.xcb(), current), nullptr));
        if (!tree)
            return 0;
        if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE)
            return current;
        current = tree->parent;
    }
    return 0;
}

QImage X11ScreenCapture::readImage(const XConnection& x, xcb_drawable_t drawable, int x0, int y0, int width, int height,
                                   int depth)
{
    PendingImage pending = requestImage(x, drawable, x0, y0, width, height, depth);
    return takeImage(pending);
}

X11ScreenCapture::PendingImage::PendingImage(PendingImage&& other) noexcept
    : connection_(other.connection_), bands_(std::move(other.bands_)), width_(other.width_), height_(other.height_),
      depth_(other.depth_), bandRows_(other.bandRows_)
{
    // The cookies now belong to the new object. If the old one kept them, its destructor would
    // discard replies that the new one still waits for.
    other.bands_.clear();
}

X11ScreenCapture::PendingImage& X11ScreenCapture::PendingImage::operator=(PendingImage&& other) noexcept
{
    if (this != &other) {
        // Requests still held here are about to be overwritten, and their replies would stay
        // queued on the connection.
        discard();
        connection_ = other.connection_;
        bands_ = std::move(other.bands_);
        other.bands_.clear();
        width_ = other.width_;
        height_ = other.height_;
        depth_ = other.depth_;
        bandRows_ = other.bandRows_;
    }
    return *this;
}

X11ScreenCapture::PendingImage::~PendingImage() { discard(); }

void X11ScreenCapture::PendingImage::discard()
{
    // An empty object may have a null connection, but then there are no cookies and the loop never
    // touches it. Otherwise the connection must still be open, as only a plain pointer is held.
    for (const xcb_get_image_cookie_t& c : bands_)
        xcb_discard_reply(connection_, c.sequence);
    bands_.clear();
}

X11ScreenCapture::PendingImage X11ScreenCapture::requestImage(const XConnection& x, xcb_drawable_t drawable, int x0,
                                                              int y0, int width, int height, int depth)
{
    // Requests on a second connection have no order relative to those on the main one, so the
    // drawable must already exist on the server before this is called.
    xcb_connection_t* images = x.imageConnection();
    return requestImage(images ? images : x.xcb(), drawable, x0, y0, width, height, depth);
}

X11ScreenCapture::PendingImage X11ScreenCapture::requestImage(xcb_connection_t* c, xcb_drawable_t drawable, int x0,
                                                              int y0, int width, int height, int depth)
{
    PendingImage pending;
    // takeImage reads a pixel as one 32-bit word, so other depths are turned away here. The empty
    // result becomes a null image there.
    if (width <= 0 || height <= 0 || (depth != 24 && depth != 32))
        return pending;
    pending.connection_ = c;
    pending.width_ = width;
    pending.height_ = height;
    pending.depth_ = depth;
    // Bands keep each reply well inside the server's limits on large areas; all are
    // asked at once, so the server works on the next while one is copied.
    pending.bandRows_ = std::max(1, (1 << 22) / (width * 4));
    for (int top = 0; top < height; top += pending.bandRows_)
        pending.bands_.push_back(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, std::int16_t(x0),
                                               std::int16_t(y0 + top), std::uint16_t(width),
                                               std::uint16_t(std::min(pending.bandRows_, height - top)), ~0u));
    // Without the flush the requests could sit in the output buffer until the first reply is
    // waited for, and the server would gain no head start.
    xcb_flush(c);
    return pending;
}

QImage X11ScreenCapture::takeImage(PendingImage& pending)
{
    // Emptying the pending request first makes a second take return a null image, and keeps the
    // destructor from discarding replies taken here.
    const std::vector<xcb_get_image_cookie_t> bands = std::move(pending.bands_);
    pending.bands_.clear();
    if (bands.empty())
        return {};
    const int width = pending.width_, height = pending.height_, depth = pending.depth_, bandRows = pending.bandRows_;
    const QImage::Format format = depth == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    // The server leaves the unused byte of a 24-bit pixel as it likes; an RGB32 image
    // must have it set.
    const std::uint32_t opaque = depth == 24 ? 0xFF000000u : 0;
    QImage image;
    bool failed = false;
    for (std::size_t band = 0; band < bands.size(); ++band) {
        const int top = int(band) * bandRows;
        const int rows = std::min(bandRows, height - top);
        auto reply = xreply(xcb_get_image_reply(pending.connection_, bands[band], nullptr));
        if (failed || !reply || reply->depth != depth) {
            failed = true; // the remaining replies are still taken, or they would stay queued
            continue;
        }
        const int length = xcb_get_image_data_length(reply.get());
        // A short reply must not be read as full rows, as the copy below would run past its end.
        if (length < rows * width * 4) {
            failed = true;
            continue;
        }
        auto* data = reinterpret_cast<std::uint32_t*>(xcb_get_image_data(reply.get()));
        // The row length comes from the reply, as the server may pad rows beyond width * 4 bytes.
        const int stride = length / rows;
        if (bands.size() == 1 && stride == width * 4) {
            // One band, rows packed: the reply itself holds the picture.
            for (std::size_t i = 0, n = std::size_t(width) * std::size_t(rows); opaque && i < n; ++i)
                data[i] |= opaque;
            // The image borrows the pixels inside the reply, so the reply must live as long as the
            // image data. The cleanup function gets the start of the reply, not data, because that
            // is the address that was allocated.
            xcb_get_image_reply_t* owned = reply.release();
            image = QImage(
                reinterpret_cast<uchar*>(data), width, height, stride, format, [](void* r) { std::free(r); }, owned);
            continue;
        }
        if (image.isNull())
            image = QImage(width, height, format);
        for (int row = 0; row < rows; ++row) {
            const auto* from =
                reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const std::uint8_t*>(data) + row * stride);
            auto* to = reinterpret_cast<std::uint32_t*>(image.scanLine(top + row));
            for (int col = 0; col < width; ++col)
                to[col] = from[col] | opaque;
        }
    }
    // One bad band voids the whole picture, so a caller never gets an image with unfilled rows.
    if (failed)
        return {};
    return image;
}

CaptureResult<QImage> X11ScreenCapture::captureImage(const ShareableWindow& window,
                                                     const CaptureConfiguration& configuration)
{
    using Result = CaptureResult<QImage>;
    if (configuration.width <= 0 || configuration.height <= 0)
        return Result::failure(QStringLiteral("no pixel size asked for"));
    if (!ensureRedirected())
        return Result::failure(QStringLiteral("the X server offers no Composite extension"));
    auto client = X11Clients::readOne(*x_, window.windowID);
    if (!client)
        return Result::failure(QStringLiteral("window %1 is gone").arg(window.windowID));
    // Only children of the root are redirected, so the pixmap belongs to the frame and not to the
    // client inside it. A frame of 0 makes the next request fail, and the test after it covers
    // both.
    const xcb_window_t frame = frameOf(*x_, window.windowID);
    auto attributes =
        xreply(xcb_get_window_attributes_reply(x_->xcb(), xcb_get_window_attributes(x_->xcb(), frame), nullptr));
    if (!frame || !attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || client->hidden)
        return Result::failure(
            QStringLiteral("window %1 is not shown (minimised, unmapped or on another desktop)").arg(window.windowID));
    auto geometry = xreply(xcb_get_geometry_reply(x_->xcb(), xcb_get_geometry(x_->xcb(), frame), nullptr));
    if (!geometry)
        return Result::failure(QStringLiteral("window %1 is gone").arg(window.windowID));
    // The named pixmap keeps the contents until it is freed, even if the window is resized or
    // unmapped meanwhile. The checked request also waits for the server, so the pixmap exists
    // before the image connection asks for its pixels.
    const xcb_pixmap_t pixmap = xcb_generate_id(x_->xcb());
    auto error =
        xreply(xcb_request_check(x_->xcb(), xcb_composite_name_window_pixmap_checked(x_->xcb(), frame, pixmap)));
    if (error)
        return Result::failure(QStringLiteral("window %1 has no contents to read").arg(window.windowID));
    QImage image = readImage(*x_, pixmap, 0, 0, geometry->width, geometry->height, geometry->depth);
    // By now readImage has taken all replies, so nothing still needs the pixmap. This request has
    // no reply to wait for, hence the flush.
    xcb_free_pixmap(x_->xcb(), pixmap);
    xcb_flush(x_->xcb());
    if (image.isNull())
        return Result::failure(QStringLiteral("window %1 could not be read").arg(window.windowID));
    // The configured size wins over the proportions: a 1600x900 frame asked for at 800x800 comes
    // out squeezed.
    if (image.width() != configuration.width || image.height() != configuration.height)
        image = image.scaled(configuration.width, configuration.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return Result::success(std::move(image));
}

} // namespace ambrellis
