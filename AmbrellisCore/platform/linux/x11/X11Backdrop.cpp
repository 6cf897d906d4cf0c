#include "platform/linux/x11/X11Backdrop.h"

#include "common/Allocator.h"
#include "common/Log.h"
#include "platform/linux/x11/X11Clients.h"
#include "platform/linux/x11/X11ScreenCapture.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QRegion>
#include <QTimer>

#include <xcb/composite.h>
#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace ambrellis {

namespace {

// Points around an area the blur reads from, so the area's edges blur as they would
// in a capture of the whole screen.
double blurReach(double scale) { return std::ceil(3 * backdropBlurSigma(scale)) / scale; }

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

QRect qrect(const Rect& r) { return QRect(int(r.minX()), int(r.minY()), int(r.width()), int(r.height())); }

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

// The window a structure event is about and the one it was reported on.
template <typename Event>
std::pair<xcb_window_t, xcb_window_t> eventWindows(const xcb_generic_event_t& event)
{
    const auto& e = reinterpret_cast<const Event&>(event);
    return {e.event, e.window};
}

// Unchecked requests on the connection for images report their errors (a window gone
// between the listing and the read) as events nobody else reads.
void dropEvents(xcb_connection_t* c)
{
    while (xcb_generic_event_t* e = xcb_poll_for_event(c))
        std::free(e);
}

} // namespace

// One read of the copy made before the map, done on the reader thread.
struct X11Backdrop::SnapshotJob {
    xcb_connection_t* owner = nullptr; // where the copy was made
    bool syncOwner = false;            // the copy's connection is not the one read on
    xcb_connection_t* reads = nullptr; // set by the reader
    const XConnection* x = nullptr;
    xcb_pixmap_t pixmap = 0;
    Rect rootArea;
    int depth = 24;
    double scale = 1;
    QRect blurPixels; // the panel's pixels, blurred ahead of its first frames
    // A composition from the windows' pictures instead (a change beneath the shown
    // panel): `rootArea` composed by `composer`, compared with `previous`.
    const X11Backdrop* composer = nullptr;
    QImage previous;
    quint64 capture = 0;    // the capture it is for
    bool rehearsal = false; // read into a free kept segment and thrown away (keepWarm)
    // Set by the reader; read once `done` is seen under the reader's lock.
    bool done = false;
    bool unchanged = false;
    QImage picture;
    BlurredBackdrop blurred;
    double milliseconds = 0, syncMilliseconds = 0, readMilliseconds = 0;
};

struct X11Backdrop::Reader {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<SnapshotJob>> jobs;
    bool stopping = false;
    bool trimming = false;                                       // let go of the segments no picture holds
    std::function<void(std::shared_ptr<SnapshotJob>)> delivered; // on the reader thread
    std::thread thread;
    // Shared-memory segments the server writes the pixels into, kept between
    // showings: the server then neither allocates nor sends megabytes for a read (so
    // the panel's own requests do not wait behind it), and the picture is the
    // segment itself, whose pages are already in (a fresh picture's faults cost more
    // than the read). A segment is busy while a picture made of it lives. Reader
    // thread only, and the destructor once the thread has ended.
    struct Segment {
        xcb_connection_t* connection = nullptr;
        xcb_shm_seg_t seg = 0;
        void* address = nullptr;
        std::size_t size = 0;
        std::atomic<bool> busy{false};
        ~Segment()
        {
            if (address)
                shmdt(address);
        }
    };
    std::vector<std::shared_ptr<Segment>> segments;
    std::optional<bool> shm;

    ~Reader()
    {
        for (const std::shared_ptr<Segment>& s : segments)
            detach(*s);
    }

    static void detach(Segment& s)
    {
        if (s.connection && !xcb_connection_has_error(s.connection)) {
            xcb_shm_detach(s.connection, s.seg);
            xcb_flush(s.connection);
        }
        s.connection = nullptr;
    }

    void run()
    {
        for (;;) {
            std::shared_ptr<SnapshotJob> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || !jobs.empty() || trimming; });
                if (stopping)
                    return;
                if (trimming && jobs.empty()) {
                    trimming = false;
                    lock.unlock();
                    trim();
                    continue;
                }
                trimming = false;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            if (job->composer)
                compose(*job);
            else
                read(*job);
            {
                std::lock_guard lock(mutex);
                job->done = true;
            }
            delivered(job);
        }
    }

    // Keeps the largest free segment, the one the next read goes into: made afresh,
    // the server and this process fault in every page of it during the press (tens
    // of milliseconds on a loaded machine, against a few for a kept one).
    void trim()
    {
        std::shared_ptr<Segment> kept;
        for (const std::shared_ptr<Segment>& s : segments)
            if (!s->busy && (!kept || s->size > kept->size))
                kept = s;
        for (auto it = segments.begin(); it != segments.end();) {
            if ((*it)->busy || *it == kept) {
                ++it;
                continue;
            }
            detach(**it);
            it = segments.erase(it);
        }
    }

    // A free segment of at least `size` bytes attached on `c`; null without MIT-SHM.
    std::shared_ptr<Segment> segmentFor(xcb_connection_t* c, std::size_t size)
    {
        if (!shm) {
            // Asked before its first request: one of an extension the server lacks
            // would make xcb close the connection.
            const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_shm_id);
            if (extension && extension->present)
                shm = bool(xreply(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr)));
            else
                shm = false;
            if (!*shm)
                Log::overlay().info(QStringLiteral(
                    "the X server offers no shared memory (MIT-SHM); the screen is read over the socket"));
        }
        if (!*shm)
            return nullptr;
        for (auto it = segments.begin(); it != segments.end();) {
            Segment& s = **it;
            if (s.busy)
                ++it;
            else if (s.connection == c && s.size >= size)
                return *it;
            else {
                detach(s); // too small now; its memory goes with the last picture of it
                it = segments.erase(it);
            }
        }
        // Two showings' pictures at most (one still held while the next is read).
        if (segments.size() >= 2)
            return nullptr;
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) {
            shm = false;
            return nullptr;
        }
        void* address = shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            shm = false;
            return nullptr;
        }
        const xcb_shm_seg_t seg = xcb_generate_id(c);
        auto error = xreply(xcb_request_check(c, xcb_shm_attach_checked(c, seg, std::uint32_t(id), 0)));
        // Gone once both sides let go.
        shmctl(id, IPC_RMID, nullptr);
        if (error) {
            shmdt(address);
            shm = false;
            Log::overlay().info(
                QStringLiteral("the X server cannot share memory with us; the screen is read over the socket"));
            return nullptr;
        }
        auto made = std::make_shared<Segment>();
        made->connection = c;
        made->seg = seg;
        made->address = address;
        made->size = size;
        segments.push_back(made);
        return made;
    }

    // What a read does on the server, into a segment a read kept, with nothing made:
    // no segment (none kept, or all held by pictures) is no rehearsal.
    void rehearse(const SnapshotJob& job)
    {
        const std::size_t bytes = std::size_t(job.rootArea.width()) * std::size_t(job.rootArea.height()) * 4;
        for (const std::shared_ptr<Segment>& s : segments) {
            if (s->busy || s->connection != job.reads || s->size < bytes)
                continue;
            std::free(xcb_shm_get_image_reply(
                job.reads,
                xcb_shm_get_image(job.reads, job.pixmap, 0, 0, std::uint16_t(job.rootArea.width()),
                                  std::uint16_t(job.rootArea.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, s->seg, 0),
                nullptr));
            return;
        }
    }

    QImage readShared(SnapshotJob& job)
    {
        const int width = int(job.rootArea.width()), height = int(job.rootArea.height());
        const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
        const std::shared_ptr<Segment> segment = segmentFor(job.reads, bytes);
        if (!segment)
            return {};
        auto reply = xreply(xcb_shm_get_image_reply(job.reads,
                                                    xcb_shm_get_image(job.reads, job.pixmap, 0, 0, std::uint16_t(width),
                                                                      std::uint16_t(height), ~0u,
                                                                      XCB_IMAGE_FORMAT_Z_PIXMAP, segment->seg, 0),
                                                    nullptr));
        if (!reply || reply->depth != job.depth || reply->size < bytes)
            return {};
        if (job.depth == 24) {
            // The server leaves the unused byte of a 24-bit pixel as it likes; opaque
            // pixels then read the same premultiplied.
            auto* pixel = static_cast<std::uint32_t*>(segment->address);
            for (std::size_t i = 0, n = std::size_t(width) * std::size_t(height); i < n; ++i)
                pixel[i] |= 0xFF000000u;
        }
        segment->busy = true;
        return QImage(
            static_cast<uchar*>(segment->address), width, height, width * 4, QImage::Format_ARGB32_Premultiplied,
            [](void* held) {
                auto* s = static_cast<std::shared_ptr<Segment>*>(held);
                (*s)->busy = false;
                delete s;
            },
            new std::shared_ptr<Segment>(segment));
    }

    static void compose(SnapshotJob& job)
    {
        QElapsedTimer timer;
        timer.start();
        job.picture = finished(job.composer->composeNow(job.rootArea), job.rootArea, job.scale);
        job.unchanged = !job.picture.isNull() && samePixels(job.picture, job.previous);
        job.previous = QImage();
        if (!job.picture.isNull() && !job.unchanged && !job.blurPixels.isEmpty())
            job.blurred = BlurredBackdrop(job.picture, job.blurPixels, backdropBlurSigma(job.scale));
        job.milliseconds = double(timer.nsecsElapsed()) / 1e6;
    }

    void read(SnapshotJob& job)
    {
        QElapsedTimer timer;
        timer.start();
        // The copy went ahead of the map on the panel's connection; one round trip
        // there makes sure it is done before another connection reads the pixmap.
        if (job.syncOwner)
            std::free(xcb_get_input_focus_reply(job.owner, xcb_get_input_focus(job.owner), nullptr));
        // Opened here at the first read, so the press that first shows the panel
        // does not wait for a second connection to the server.
        job.reads = job.x->imageConnection();
        if (!job.reads)
            job.reads = job.x->xcb();
        job.syncMilliseconds = double(timer.nsecsElapsed()) / 1e6;
        if (job.rehearsal) {
            rehearse(job);
            return;
        }
        QImage picture = readShared(job);
        if (picture.isNull()) {
            X11ScreenCapture::PendingImage pending = X11ScreenCapture::requestImage(
                job.reads, job.pixmap, 0, 0, int(job.rootArea.width()), int(job.rootArea.height()), job.depth);
            picture = X11ScreenCapture::takeImage(pending);
        }
        job.picture = finished(std::move(picture), job.rootArea, job.scale);
        job.readMilliseconds = double(timer.nsecsElapsed()) / 1e6;
        if (!job.picture.isNull() && !job.blurPixels.isEmpty())
            job.blurred = BlurredBackdrop(job.picture, job.blurPixels, backdropBlurSigma(job.scale));
        job.milliseconds = double(timer.nsecsElapsed()) / 1e6;
    }
};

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
    if (reader_) {
        {
            std::lock_guard lock(reader_->mutex);
            reader_->stopping = true;
        }
        reader_->wake.notify_all();
        reader_->thread.join();
    }
    *alive_ = false;
    if (x_)
        x_->unsubscribe(events_);
    dropCapture();
    if (x_)
        freeCopyTarget();
}

bool X11Backdrop::isOwn(xcb_window_t window) const { return panel_ && (window & ~ownMask_) == ownBase_; }

xcb_connection_t* X11Backdrop::images() const
{
    xcb_connection_t* c = x_->imageConnection();
    return c ? c : x_->xcb();
}

xcb_pixmap_t X11Backdrop::copyTarget(const Rect& screen)
{
    const QSize size(int(screen.width()), int(screen.height()));
    if (copyPixmap_ && copySize_ == size)
        return copyPixmap_;
    freeCopyTarget();
    // Made once, on our own connection, the size of the screen, and kept: a new
    // pixmap for every showing costs the server fresh memory to fault in first, and
    // the map waits behind that on the panel's connection.
    xcb_connection_t* c = x_->xcb();
    copyPixmap_ = xcb_generate_id(c);
    const xcb_void_cookie_t made = xcb_create_pixmap_checked(c, x_->screen()->root_depth, copyPixmap_, x_->root(),
                                                             std::uint16_t(size.width()), std::uint16_t(size.height()));
    copyGC_ = xcb_generate_id(c);
    const std::uint32_t values[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
    const xcb_void_cookie_t gc =
        xcb_create_gc_checked(c, copyGC_, copyPixmap_, XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, values);
    // The panel's connection uses both next: they must exist first (a round trip, once).
    auto pixmapError = xreply(xcb_request_check(c, made));
    auto gcError = xreply(xcb_request_check(c, gc));
    if (pixmapError || gcError || x_->hasError()) {
        Log::overlay().error(QStringLiteral("no pixmap for the screen behind the overlay could be made"));
        if (!pixmapError)
            xcb_free_pixmap(c, copyPixmap_);
        copyPixmap_ = 0;
        copyGC_ = 0;
        return 0;
    }
    copySize_ = size;
    return copyPixmap_;
}

void X11Backdrop::freeCopyTarget()
{
    if (!copyPixmap_ || x_->hasError())
        return;
    xcb_free_gc(x_->xcb(), copyGC_);
    xcb_free_pixmap(x_->xcb(), copyPixmap_);
    xcb_flush(x_->xcb());
    copyPixmap_ = 0;
    copyGC_ = 0;
}

void X11Backdrop::dropCapture()
{
    ++captureSerial_; // a composition on its way is for what is dropped
    dropMaterials();
    blurred_ = BlurredBackdrop();
    snapshot_.reset(); // a read still pending is dropped with its replies
    capture_.reset();
    reachedMonitors_ = false;
    shown_ = false;
}

void X11Backdrop::captureBehind(const Rect& area, double scale)
{
    dropCapture();
    ++generation_;
    ++captureSerial_;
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
    const xcb_pixmap_t pixmap = copyTarget(screen);
    if (!pixmap)
        return;
    xcb_connection_t* c = panel_ ? panel_ : x_->xcb();
    xcb_copy_area(c, x_->root(), pixmap, copyGC_, std::int16_t(region.minX()), std::int16_t(region.minY()), 0, 0,
                  std::uint16_t(region.width()), std::uint16_t(region.height()));
    xcb_flush(c);
    // On our own connection the copy must be done before whoever maps the panel goes on.
    if (!panel_)
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    snapshot_ = Snapshot{pixmap, c, region, nullptr, false};
    lastRegion_ = region;
    capture_ = Capture{QImage(), region.offsetBy(-origin.x, -origin.y), scale};
    monitorsArea_ = monitors.offsetBy(-origin.x, -origin.y);
    rootOrigin_ = origin;
    panelArea_ = area;
}

void X11Backdrop::requestSnapshot() const
{
    if (!snapshot_ || snapshot_->job || !capture_)
        return;
    Snapshot& s = *snapshot_;
    auto job = std::make_shared<SnapshotJob>();
    job->owner = s.owner;
    job->syncOwner = s.owner != x_->xcb();
    job->x = x_.get();
    job->pixmap = s.pixmap;
    job->rootArea = s.rootArea;
    job->depth = x_->screen()->root_depth;
    job->scale = capture_->scale;
    job->blurPixels = pixelsOf(panelArea_);
    s.job = job;
    submit(job);
}

void X11Backdrop::submit(const std::shared_ptr<SnapshotJob>& job) const
{
    if (!reader_) {
        reader_ = std::make_unique<Reader>();
        std::weak_ptr<bool> alive = alive_;
        reader_->delivered = [this, alive](std::shared_ptr<SnapshotJob> done) {
            deliveries_.schedule(0, [this, alive, done] {
                if (const auto a = alive.lock(); a && *a)
                    done->composer ? adoptComposition(done) : adoptSnapshot(done);
            });
        };
        reader_->thread = std::thread([reader = reader_.get()] { reader->run(); });
    }
    {
        std::lock_guard lock(reader_->mutex);
        reader_->jobs.push_back(job);
    }
    reader_->wake.notify_one();
}

bool X11Backdrop::takeSnapshot(bool forFrame) const
{
    if (!capture_)
        return false;
    if (!snapshot_)
        return !capture_->picture.isNull();
    requestSnapshot();
    const std::shared_ptr<SnapshotJob> job = snapshot_->job;
    bool done = false;
    if (job && reader_) {
        std::lock_guard lock(reader_->mutex);
        done = job->done;
    }
    if (!done) {
        if (forFrame)
            snapshot_->wanted = true;
        return false;
    }
    const bool wanted = snapshot_->wanted;
    snapshot_.reset();
    if (job->picture.isNull()) {
        Log::overlay().error(QStringLiteral("the screen behind the overlay could not be read"));
        capture_.reset();
        return false;
    }
    capture_->picture = std::move(job->picture);
    dropMaterials();
    blurred_ = std::move(job->blurred);
    Log::overlay().debug(QStringLiteral("the screen behind the overlay read and blurred in %1 ms, off the main "
                                        "thread (%2 ms until the copy was done, %3 ms with the pixels)")
                             .arg(job->milliseconds, 0, 'f', 2)
                             .arg(job->syncMilliseconds, 0, 'f', 2)
                             .arg(job->readMilliseconds, 0, 'f', 2));
    if (wanted) {
        // A frame went without the desktop: whatever it kept shows the flat colour.
        ++generation_;
        notifyChanged();
    }
    return true;
}

void X11Backdrop::notifyChanged() const
{
    std::weak_ptr<bool> alive = alive_;
    QMetaObject::invokeMethod(
        x_.get(),
        [this, alive] {
            if (const auto a = alive.lock(); a && *a && changed_)
                changed_();
        },
        Qt::QueuedConnection);
}

void X11Backdrop::adoptSnapshot(const std::shared_ptr<SnapshotJob>& job) const
{
    // Not dropped, replaced or already taken by a frame meanwhile.
    if (snapshot_ && snapshot_->job == job)
        takeSnapshot(false);
}

quint64 X11Backdrop::generation() const
{
    takeSnapshot(false);
    return generation_;
}

bool X11Backdrop::hasPicture() const { return takeSnapshot(false); }

void X11Backdrop::panelShown()
{
    if (!capture_)
        return;
    shown_ = true;
    requestSnapshot();
}

bool X11Backdrop::canCompose() const
{
    if (x_->hasError())
        return false;
    if (!composite_)
        composite_ = X11ScreenCapture::hasComposite(*x_);
    if (!*composite_)
        return false;
    // Written before a composition is handed to the reader, and again only while none
    // runs: a second connection that broke gives way to the first.
    if (!images_ || (!composing_ && images_ != x_->xcb() && xcb_connection_has_error(images_))) {
        xcb_connection_t* now = images();
        if (now != images_)
            redirected_ = false; // the redirection ended with the connection that asked
        images_ = now;
    }
    if (!redirected_) {
        // Every top-level window keeps its contents in a picture of its own (the
        // server still paints the screen); it lasts as long as this connection.
        xcb_composite_redirect_subwindows(images_, x_->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        redirected_ = true;
    }
    if (!rootPixmapAtom_)
        rootPixmapAtom_ = x_->atom("_XROOTPMAP_ID");
    return true;
}

QImage X11Backdrop::composed(const Rect& rootRegion) const { return canCompose() ? composeNow(rootRegion) : QImage(); }

QImage X11Backdrop::composeNow(const Rect& rootRegion) const
{
    const QRect target = qrect(rootRegion.integral());
    if (target.isEmpty() || x_->hasError())
        return {};
    xcb_connection_t* c = images_;
    const xcb_window_t root = x_->root();
    const auto rootPixmapCookie = xcb_get_property(c, 0, root, rootPixmapAtom_, XCB_ATOM_PIXMAP, 0, 1);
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
        if (rootPixmapReply && rootPixmapReply->format == 32
            && xcb_get_property_value_length(rootPixmapReply.get()) >= 4)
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
    dropMaterials();
    blurred_ = BlurredBackdrop();
    ++generation_;
}

void X11Backdrop::reachOut(const Rect& area, double reach) const
{
    if (!capture_ || reachedMonitors_ || capture_->picture.isNull())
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
    return startComposition();
}

bool X11Backdrop::startComposition() const
{
    if (!capture_)
        return false;
    takeSnapshot(false);
    if (!capture_)
        return false;
    // One composition at a time; changes meanwhile make one more after it.
    if (composing_) {
        composeAgain_ = true;
        return false;
    }
    if (!canCompose())
        return false;
    auto job = std::make_shared<SnapshotJob>();
    job->composer = this;
    job->rootArea = capture_->area.offsetBy(rootOrigin_.x, rootOrigin_.y);
    job->scale = capture_->scale;
    job->blurPixels = pixelsOf(panelArea_);
    job->capture = captureSerial_;
    // Still being read, the copy is what the composition is compared with: nothing.
    if (!snapshot_)
        job->previous = capture_->picture;
    composing_ = true;
    submit(job);
    return true;
}

void X11Backdrop::adoptComposition(const std::shared_ptr<SnapshotJob>& job) const
{
    composing_ = false;
    const bool again = std::exchange(composeAgain_, false);
    if (!capture_ || job->capture != captureSerial_)
        return; // hidden or captured anew meanwhile
    lastRefreshMs_ = job->milliseconds;
    if (!job->picture.isNull() && !job->unchanged) {
        // Still being read: the composition is newer than the copy.
        snapshot_.reset();
        replacePicture(std::move(job->picture), capture_->area);
        blurred_ = std::move(job->blurred);
        Log::overlay().debug(QStringLiteral("the desktop behind the overlay changed; composed afresh in %1 ms, "
                                            "off the main thread")
                                 .arg(lastRefreshMs_, 0, 'f', 2));
        if (changed_)
            changed_();
    }
    if (again)
        startComposition();
}

void X11Backdrop::onEvent(const xcb_generic_event_t& event)
{
    if (!shown_ || !capture_ || refreshQueued_)
        return;
    std::pair<xcb_window_t, xcb_window_t> parentAndWindow;
    switch (event.response_type & 0x7f) {
    case XCB_CONFIGURE_NOTIFY: parentAndWindow = eventWindows<xcb_configure_notify_event_t>(event); break;
    case XCB_MAP_NOTIFY: parentAndWindow = eventWindows<xcb_map_notify_event_t>(event); break;
    case XCB_UNMAP_NOTIFY: parentAndWindow = eventWindows<xcb_unmap_notify_event_t>(event); break;
    case XCB_DESTROY_NOTIFY: parentAndWindow = eventWindows<xcb_destroy_notify_event_t>(event); break;
    case XCB_CIRCULATE_NOTIFY: parentAndWindow = eventWindows<xcb_circulate_notify_event_t>(event); break;
    default: return;
    }
    const auto [parent, window] = parentAndWindow;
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
    if (!reader_)
        return;
    // The read's segments are kept for the next showing, but not for long while
    // hidden. The material buffers stay (at most four, about the panel's pixels):
    // made afresh, they are faulted in page by page while the first frame draws its
    // glass, tens of milliseconds after a long pause on a virtual machine whose host
    // took the pages back.
    const quint64 hiddenAt = ++hidings_;
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(int(hiddenKeepSeconds() * 1000), x_.get(), [this, alive, hiddenAt] {
        const auto a = alive.lock();
        if (!a || !*a || hiddenAt != hidings_ || capture_)
            return;
        {
            std::lock_guard lock(reader_->mutex);
            reader_->trimming = true;
        }
        reader_->wake.notify_one();
    });
}

void X11Backdrop::keepWarm() const
{
    // Hidden, after a capture whose copy target and reader are still there.
    if (capture_ || lastRegion_.isEmpty() || !copyPixmap_ || !reader_ || x_->hasError())
        return;
    xcb_connection_t* c = panel_ ? panel_ : x_->xcb();
    xcb_copy_area(c, x_->root(), copyPixmap_, copyGC_, std::int16_t(lastRegion_.minX()),
                  std::int16_t(lastRegion_.minY()), 0, 0, std::uint16_t(lastRegion_.width()),
                  std::uint16_t(lastRegion_.height()));
    xcb_flush(c);
    auto job = std::make_shared<SnapshotJob>();
    job->owner = c;
    job->syncOwner = c != x_->xcb();
    job->x = x_.get();
    job->pixmap = copyPixmap_;
    job->rootArea = lastRegion_;
    job->depth = x_->screen()->root_depth;
    job->rehearsal = true;
    submit(job); // delivered to no snapshot, so dropped
}

std::vector<std::size_t> X11Backdrop::keptMaterialMemory() const { return materialMemory_.bufferSizes(); }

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
    if (!takeSnapshot())
        return {}; // still being read: the frame goes without, the next one has it
    reachOut(area, 0);
    const QImage& picture = capture_->picture;
    const QRect px = pixelsOf(area);
    if (!picture.rect().contains(px))
        return backdropCrop(picture, px);
    // Inside the capture (the usual case, at every paint): a read-only view of its
    // pixels rather than a copy of the panel's size. The view holds the capture.
    auto* held = new QImage(picture);
    const uchar* first = held->constBits() + qsizetype(px.y()) * held->bytesPerLine() + qsizetype(px.x()) * 4;
    return QImage(
        first, px.width(), px.height(), held->bytesPerLine(), held->format(),
        [](void* image) { delete static_cast<QImage*>(image); }, held);
}

QString X11Backdrop::materialKind(const BackdropRequest& request)
{
    return QStringLiteral("%1/%2/%3/%4")
        .arg(int(request.material))
        .arg(request.dark)
        .arg(request.emphasized)
        .arg(request.tintOpacity, 0, 'g', 6);
}

QString X11Backdrop::materialKey(const QString& kind, const QRect& px)
{
    return kind + QStringLiteral("/%1,%2,%3,%4").arg(px.x()).arg(px.y()).arg(px.width()).arg(px.height());
}

QImage X11Backdrop::keptMaterialWithin(const QString& kind, const QRect& px) const
{
    // Every material is sampled at its pixels' own places from the one shared blur, so
    // a part of a kept one holds the bits a material of that part would.
    for (auto it = materials_.begin(); it != materials_.end(); ++it) {
        if (it->kind != kind || it->image.isNull() || !it->pixels.contains(px))
            continue;
        it->used = materialAsks_;
        auto* held = new QImage(it->image);
        const QPoint at = px.topLeft() - it->pixels.topLeft();
        const uchar* first = held->constBits() + qsizetype(at.y()) * held->bytesPerLine() + qsizetype(at.x()) * 4;
        return QImage(
            first, px.width(), px.height(), held->bytesPerLine(), held->format(),
            [](void* image) { delete static_cast<QImage*>(image); }, held);
    }
    return {};
}

void X11Backdrop::coverWithBlur(const QRect& px, double scale) const
{
    // One blur per capture, over the panel's area; an area beyond it (a panel
    // resized while mapped) blurs again over both.
    if (!blurred_.covers(px))
        blurred_ = BlurredBackdrop(capture_->picture,
                                   blurred_.isNull() ? pixelsOf(panelArea_).united(px) : blurred_.region().united(px),
                                   backdropBlurSigma(scale));
}

QImage X11Backdrop::material(const Rect& area, const BackdropRequest& request, double scale) const
{
    if (!capture_ || area.isEmpty() || scale != capture_->scale)
        return {};
    if (!takeSnapshot())
        return {}; // still being read: the frame draws the flat colour
    reachOut(area, blurReach(scale));
    const QRect px = pixelsOf(area);
    const QString kind = materialKind(request);
    const QString key = materialKey(kind, px);
    ++materialAsks_;
    if (auto it = materials_.find(key); it != materials_.end()) {
        it->used = materialAsks_;
        return it->image;
    }
    // A part of a kept material (the list's panel glass, under what its reveal
    // slides in at another height each frame) is handed from it: no picture made
    // and kept beside it, and no buffer more to keep for the next showing.
    if (QImage part = keptMaterialWithin(kind, px); !part.isNull())
        return part;
    coverWithBlur(px, scale);
    QImage out = blurred_.material(px, request, materialMemory_.picture(px.size()));
    keepMaterial(key, kind, px, out);
    return out;
}

bool X11Backdrop::materialRows(const Rect& area, const BackdropRequest& request, double scale, QSize size,
                               const RowSpan* spans, const RowSink& row) const
{
    if (!capture_ || area.isEmpty() || scale != capture_->scale)
        return false;
    if (!takeSnapshot())
        return false; // still being read: the frame draws the flat colour
    reachOut(area, blurReach(scale));
    const QRect px = pixelsOf(area);
    if (px.size() != size)
        return false;
    ++materialAsks_;
    if (auto it = materials_.find(materialKey(materialKind(request), px)); it != materials_.end()) {
        it->used = materialAsks_;
        if (it->image.isNull())
            return false;
        pictureRows(it->image, spans, row);
        return true;
    }
    coverWithBlur(px, scale);
    return blurred_.materialRows(px, request, spans, row);
}

void X11Backdrop::keepMaterial(const QString& key, const QString& kind, const QRect& px, const QImage& image) const
{
    // As much as one frame asks for: the wheel asks for a material per wedge, about
    // the panel's area in all, and asks again when it makes their layers on the next
    // frame. Past that (a resize drag's many sizes) the least recently asked go first.
    const qint64 bytes = image.sizeInBytes();
    const QRect panel = pixelsOf(panelArea_);
    const qint64 budget = std::max<qint64>(qint64(panel.width()) * panel.height() * 4 * 3 / 2, 2 * bytes);
    constexpr int kMostMaterials = 64;
    while (!materials_.isEmpty() && (materialBytes_ + bytes > budget || materials_.size() >= kMostMaterials)) {
        auto oldest = materials_.begin();
        for (auto it = materials_.begin(); it != materials_.end(); ++it)
            if (it->used < oldest->used)
                oldest = it;
        materialBytes_ -= oldest->image.sizeInBytes();
        materials_.erase(oldest);
    }
    materials_.insert(key, {image, kind, px, materialAsks_});
    materialBytes_ += bytes;
}

void X11Backdrop::dropMaterials() const
{
    materials_.clear();
    materialBytes_ = 0;
}

} // namespace ambrellis
