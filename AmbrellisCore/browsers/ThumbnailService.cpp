/*
 * Captures window pictures on a worker queue: bursts of stills, single previews and a repeating
 * refresh of one window. Requests with a callback carry a generation token; once the generation
 * moves on, their remaining work is skipped or the image dropped, and images that are still
 * current are posted to the main thread. The live refresh is a loop in which a scheduled pass
 * copies its settings, captures on the queue and then schedules the next pass, with a serial that
 * ends older loops. Shared state sits behind one mutex, and posted deliveries hold it only weakly.
 */
#include "browsers/ThumbnailService.h"

#include "common/AppIdentity.h"
#include "common/Log.h"

#include <QHashFunctions>
#include <QPromise>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>
#include <cmath>
#include <mutex>
#include <unordered_map>

namespace ambrellis {

namespace {

// Far beyond any display; a larger box can only come from a bad scale.
constexpr double kMaximumPixelSide = 16384;

// Converts points to pixels: a 400 x 300 box at scale 2 becomes 800 x 600. Non-finite, zero and
// negative scales are refused, as are sides above the limit; a side of exactly 16384 passes.
// Callers treat nullopt as nothing to capture.
std::optional<Size> scaledBox(Size points, double scale)
{
    if (!std::isfinite(scale) || scale <= 0 || points.width * scale > kMaximumPixelSide
        || points.height * scale > kMaximumPixelSide) {
        Log::thumbnails().error(QStringLiteral("captures skipped: unusable display scale %1").arg(scale));
        return std::nullopt;
    }
    return Size{points.width * scale, points.height * scale};
}

// The result points into the given content, so it is valid only as long as the caller keeps that
// content alive.
const ShareableWindow* findWindow(const ShareableContent& content, WindowID id)
{
    for (const auto& w : content.windows) {
        if (w.windowID == id)
            return &w;
    }
    return nullptr;
}

} // namespace

// The mutex guards every other field. It is not recursive, so code that holds it must not call a
// method that locks it, such as isCurrent.
struct ThumbnailService::State {
    struct Live {
        WindowEntry entry;
        Size box;
        quint64 token = 0;
        ImageCallback onImage;
    };

    mutable std::mutex mutex;
    quint64 generation = 0;
    std::optional<ShareableContent> shareableContentCache;
    std::optional<quint64> shareableContentCachedAt; // uptime nanoseconds

    // The live refresh: each start, stop and teardown moves the serial on, so a pass
    // of an older loop sees it has ended.
    quint64 liveSerial = 0;
    bool liveRunning = false;
    std::optional<WindowID> liveStreamWindowID;
    Scheduler::Token livePassToken = 0;
    std::optional<Live> live;
    // What the loop last handed over, as a digest of its pixels, and how many passes
    // in a row have seen it unchanged since.
    std::optional<std::size_t> liveLastDigest;
    int liveUnchangedPasses = 0;
};

// Shared by the lanes of one captureStills call. The window list is filled before the lanes start
// and only read afterwards, so it needs no lock; the two counters change while lanes run and are
// atomic.
struct ThumbnailService::Batch {
    std::vector<ShareableWindow> windows;
    Size box;
    quint64 token = 0;
    ImageCallback onImage;
    std::atomic<std::size_t> next{0};
    std::atomic<int> lanesLeft{0};
    std::shared_ptr<QPromise<void>> promise;
};

ThumbnailService::ThumbnailService(ScreenCapture& capture, Scheduler& mainThread, const Clock& clock)
    : capture_(capture), mainThread_(mainThread), clock_(clock), state_(std::make_shared<State>()),
      queue_(AppIdentity::queueLabel(".thumbnails"), WorkQueue::Kind::concurrent, 8, WorkQueue::defaultIdleSeconds,
             &clock)
{}

// The live loop is ended before the queue is drained: a pass still running there would otherwise
// schedule another one that holds a pointer to the destroyed service.
ThumbnailService::~ThumbnailService()
{
    {
        std::lock_guard lock(state_->mutex);
        cancelLiveStreamLocked();
    }
    queue_.drain();
}

quint64 ThumbnailService::beginGeneration()
{
    std::lock_guard lock(state_->mutex);
    return ++state_->generation;
}

quint64 ThumbnailService::generation() const
{
    std::lock_guard lock(state_->mutex);
    return state_->generation;
}

bool ThumbnailService::isCurrent(quint64 token) const
{
    std::lock_guard lock(state_->mutex);
    return token == state_->generation;
}

std::optional<WindowID> ThumbnailService::liveStreamWindowID() const
{
    std::lock_guard lock(state_->mutex);
    return state_->liveStreamWindowID;
}

bool ThumbnailService::isLiveStreamRunning() const
{
    std::lock_guard lock(state_->mutex);
    return state_->liveRunning;
}

void ThumbnailService::waitForCaptures() { queue_.drain(); }

std::optional<ShareableContent> ThumbnailService::shareableContent()
{
    {
        std::lock_guard lock(state_->mutex);
        // Monotonic time: a wall-clock change must neither keep a stale list nor
        // throw away a fresh one.
        if (state_->shareableContentCache && state_->shareableContentCachedAt
            && clock_.uptimeNanoseconds() - *state_->shareableContentCachedAt < quint64(shareableContentLifetime * 1e9)) {
            return state_->shareableContentCache;
        }
    }
    // Asked outside the lock: overlapping requests each ask the system.
    auto result = capture_.shareableContent(true, false);
    // A failure is not cached, so the next request asks the system again.
    if (!result.value) {
        Log::thumbnails().info(QStringLiteral("SCShareableContent unavailable: %1").arg(result.errorDescription));
        return std::nullopt;
    }
    std::lock_guard lock(state_->mutex);
    state_->shareableContentCache = result.value;
    state_->shareableContentCachedAt = clock_.uptimeNanoseconds();
    return result.value;
}

std::optional<CaptureConfiguration> ThumbnailService::configuration(const Rect& frame, Size pixelBox)
{
    if (frame.isNull() || frame.size.width <= 0 || frame.size.height <= 0)
        return std::nullopt;
    if (!(pixelBox.width > 0) || !(pixelBox.height > 0) || pixelBox.width > kMaximumPixelSide
        || pixelBox.height > kMaximumPixelSide)
        return std::nullopt;
    // The smaller ratio keeps the proportions and fits both sides: a 1600 x 1000 frame in a 400 x
    // 300 box has ratios 0.25 and 0.3, giving 400 x 250. Small windows are enlarged by the same
    // rule. A very flat frame, 4000 x 2, would round to height 0 in that box, so each side is held
    // to at least 1.
    const double f = std::min(pixelBox.width / frame.size.width, pixelBox.height / frame.size.height);
    CaptureConfiguration c;
    // std::lround rounds halves away from zero.
    c.width = int(std::max(1L, std::lround(frame.size.width * f)));
    c.height = int(std::max(1L, std::lround(frame.size.height * f)));
    c.scalesToFit = true;
    c.showsCursor = false;
    c.captureResolution = CaptureConfiguration::Resolution::best;
    c.ignoresShadowsOfSingleWindow = true;
    return c;
}

std::optional<QImage> ThumbnailService::captureImage(ScreenCapture& capture, const ShareableWindow& window,
                                                     Size pixelBox)
{
    const auto config = configuration(window.frame, pixelBox);
    if (!config) {
        // An empty window is skipped silently; an unusable box is a caller's mistake.
        if (!window.frame.isEmpty() && window.frame.size.width > 0 && window.frame.size.height > 0) {
            Log::thumbnails().error(QStringLiteral("capture skipped for window %1: unusable size %2 x %3")
                                        .arg(window.windowID)
                                        .arg(pixelBox.width)
                                        .arg(pixelBox.height));
        }
        return std::nullopt;
    }
    auto result = capture.captureImage(window, *config);
    if (!result.value || result.value->isNull()) {
        Log::thumbnails().debug([&] {
            return QStringLiteral("capture failed for window %1: %2").arg(window.windowID).arg(result.errorDescription);
        });
        return std::nullopt;
    }
    return std::move(result.value);
}

void ThumbnailService::deliver(quint64 token, WindowID window, QImage image, const ImageCallback& onImage)
{
    if (!onImage || !isCurrent(token))
        return;
    // The weak pointer lets the posted call outlive the service: once the state is gone, the lock
    // fails and the image is dropped.
    std::weak_ptr<State> weak = state_;
    mainThread_.post([weak, token, window, image = std::move(image), onImage] {
        const auto state = weak.lock();
        if (!state)
            return;
        {
            // Checked again where the image is stored: a dismissal may have come
            // between the capture and this hop.
            std::lock_guard lock(state->mutex);
            if (state->generation != token)
                return;
        }
        onImage(window, image);
    });
}

// The future finishes when the captures are over, and on every early exit too, so a waiter is not
// left hanging. It does not say that the images have arrived: they are posted to the main thread,
// and onImage may run later.
QFuture<void> ThumbnailService::captureStills(const std::vector<WindowEntry>& entries, double scale, quint64 token,
                                              ImageCallback onImage, Size cardBox)
{
    auto batch = std::make_shared<Batch>();
    batch->promise = std::make_shared<QPromise<void>>();
    batch->promise->start();
    QFuture<void> future = batch->promise->future();
    const auto box = scaledBox(cardBox, scale);
    if (!box) {
        batch->promise->finish();
        return future;
    }
    batch->box = *box;
    batch->token = token;
    batch->onImage = std::move(onImage);
    queue_.async([this, batch, entries] {
        const auto content = shareableContent();
        if (!content) {
            Log::thumbnails().info(QStringLiteral("no shareable content; cards keep their app icons"));
            batch->promise->finish();
            return;
        }
        if (!isCurrent(batch->token)) {
            batch->promise->finish();
            return;
        }
        // The index points into content, which lives only in this task, so the chosen windows are
        // copied into the batch for the lanes that outlive it. Walking the entries rather than the
        // content makes captures start in card order.
        std::unordered_map<WindowID, const ShareableWindow*> index;
        for (const auto& w : content->windows)
            index.emplace(w.windowID, &w); // the first of a number wins
        for (const auto& e : entries) {
            if (e.isMinimized)
                continue;
            if (auto it = index.find(e.windowID); it != index.end())
                batch->windows.push_back(*it->second);
        }
        if (batch->windows.empty()) {
            batch->promise->finish();
            return;
        }
        const int lanes = int(std::min<std::size_t>(maximumConcurrentStills, batch->windows.size()));
        // The full count must stand before the first lane starts, as a fast lane may end before
        // the loop has queued the rest.
        batch->lanesLeft = lanes;
        for (int i = 0; i < lanes; ++i)
            queue_.async([this, batch] { runStills(batch); });
    });
    return future;
}

void ThumbnailService::runStills(const std::shared_ptr<Batch>& batch)
{
    // One of at most four lanes: each takes the next card until none is left.
    for (;;) {
        // The atomic step gives each index to one lane. With 10 windows and 4 lanes, indexes 0 to
        // 9 are windows, and 10 to 13 each end a lane.
        const std::size_t i = batch->next++;
        if (i >= batch->windows.size())
            break;
        if (!isCurrent(batch->token))
            continue; // its image would be dropped anyway
        if (auto image = captureImage(capture_, batch->windows[i], batch->box))
            deliver(batch->token, batch->windows[i].windowID, std::move(*image), batch->onImage);
    }
    // Exactly one lane sees zero, the last to end, so the promise is finished once and after all
    // captures.
    if (--batch->lanesLeft == 0) {
#ifdef __GLIBC__
        // Each still was read at its window's full size and scaled down: the burst
        // left the heap strewn with freed window pictures the cards no longer need.
        ::malloc_trim(0);
#endif
        batch->promise->finish();
    }
}

// Takes no token, so a new generation does not cancel it, and the image comes back through the
// future instead of a main-thread post. The result is nullopt for a minimized entry, a window no
// longer listed, an unavailable list or a failed capture.
QFuture<std::optional<QImage>> ThumbnailService::capturePreview(const WindowEntry& entry, Size pixelSize)
{
    return queue_.submit([this, entry, pixelSize]() -> std::optional<QImage> {
        if (entry.isMinimized)
            return std::nullopt;
        const auto content = shareableContent();
        if (!content)
            return std::nullopt;
        const ShareableWindow* window = findWindow(*content, entry.windowID);
        if (!window)
            return std::nullopt;
        return captureImage(capture_, *window, pixelSize);
    });
}

QFuture<void> ThumbnailService::captureSelectedPreview(const WindowEntry& entry, double scale, quint64 token,
                                                       ImageCallback onImage)
{
    const auto box = scaledBox(previewCaptureBox, scale);
    return queue_.submit([this, entry, box, token, onImage = std::move(onImage)] {
        if (!box || entry.isMinimized)
            return;
        const auto content = shareableContent();
        if (!content || !isCurrent(token))
            return;
        const ShareableWindow* window = findWindow(*content, entry.windowID);
        if (!window)
            return;
        if (auto image = captureImage(capture_, *window, *box))
            deliver(token, entry.windowID, std::move(*image), onImage);
    });
}

// The caller must hold the mutex. Moving the serial on is what stops a pass already running on the
// queue; cancelling the token only reaches one still waiting to fire, and 0 means none is waiting.
// Clearing the digest lets the next stream deliver its first image even if it looks the same.
void ThumbnailService::cancelLiveStreamLocked()
{
    ++state_->liveSerial;
    state_->liveRunning = false;
    if (state_->livePassToken != 0)
        mainThread_.cancel(state_->livePassToken);
    state_->livePassToken = 0;
    state_->liveStreamWindowID.reset();
    state_->live.reset();
    state_->liveLastDigest.reset();
    state_->liveUnchangedPasses = 0;
}

void ThumbnailService::startLiveStream(const WindowEntry& entry, double scale, quint64 token, ImageCallback onImage)
{
    std::lock_guard lock(state_->mutex);
    // The earlier stream ends even when the new one cannot start, so a minimized entry or an
    // unusable scale leaves no stream running.
    cancelLiveStreamLocked();
    const auto box = scaledBox(previewCaptureBox, scale);
    if (entry.isMinimized || !box)
        return;
    state_->liveStreamWindowID = entry.windowID;
    state_->live = State::Live{entry, *box, token, std::move(onImage)};
    state_->liveRunning = true;
    const quint64 serial = state_->liveSerial;
    // Scheduled under the lock, so a pass that fires at once waits in livePass until its token is
    // stored; otherwise this store could overwrite the 0 set there. The first image comes after
    // one interval, not immediately.
    state_->livePassToken = mainThread_.schedule(liveStreamInterval, [this, serial] { livePass(serial); });
}

void ThumbnailService::stopLiveStream()
{
    std::lock_guard lock(state_->mutex);
    cancelLiveStreamLocked();
}

// Goes further than stopLiveStream: outstanding tokens become stale, and the window list is
// dropped so that the next request asks the system again.
void ThumbnailService::teardown()
{
    std::lock_guard lock(state_->mutex);
    cancelLiveStreamLocked();
    ++state_->generation;
    state_->shareableContentCache.reset();
    state_->shareableContentCachedAt.reset();
}

void ThumbnailService::scheduleLivePass(quint64 serial, double delay)
{
    std::lock_guard lock(state_->mutex);
    if (serial != state_->liveSerial)
        return; // stopped or replaced meanwhile
    state_->livePassToken = mainThread_.schedule(delay, [this, serial] { livePass(serial); });
}

namespace {
std::size_t pixelDigest(const QImage& image)
{
    std::size_t digest = qHashMulti(0, image.width(), image.height(), int(image.format()));
    // Rows are hashed one by one over their pixel bytes only, because scan lines can be padded and
    // the padding may differ between equal pictures. Size and format go in first, so equal bytes
    // in another shape give a different seed.
    for (int y = 0; y < image.height(); ++y)
        digest = qHashBits(image.constScanLine(y), std::size_t(image.width()) * std::size_t(image.depth() / 8), digest);
    return digest;
}
} // namespace

void ThumbnailService::livePass(quint64 serial)
{
    State::Live live;
    {
        std::lock_guard lock(state_->mutex);
        if (serial != state_->liveSerial || !state_->live)
            return;
        state_->livePassToken = 0;
        if (state_->live->token != state_->generation) {
            state_->liveRunning = false;
            return;
        }
        // Copied so that the queued task can read the settings without the lock, unaffected by a
        // later start or stop.
        live = *state_->live;
    }
    // The capture runs off the main thread; the next pass waits for it.
    queue_.async([this, serial, live] {
        const auto content = shareableContent();
        if (content && isCurrent(live.token)) {
            if (const ShareableWindow* window = findWindow(*content, live.entry.windowID)) {
                if (auto image = captureImage(capture_, *window, live.box)) {
                    const std::size_t digest = pixelDigest(*image);
                    bool changed = true;
                    {
                        std::lock_guard lock(state_->mutex);
                        if (serial == state_->liveSerial) {
                            // An empty digest differs from any value, so the first image counts as
                            // changed. Three equal captures in a row set the count to 0, 1 and 2
                            // and deliver one image.
                            changed = state_->liveLastDigest != digest;
                            state_->liveLastDigest = digest;
                            state_->liveUnchangedPasses = changed ? 0 : state_->liveUnchangedPasses + 1;
                        }
                    }
                    if (changed)
                        deliver(live.token, live.entry.windowID, std::move(*image), live.onImage);
                }
            }
        }
        // Reached after a failed capture or a missing window as well, so neither ends the loop;
        // the unchanged count then stays as it was. A changed picture sets the count back to 0,
        // which restores the normal interval.
        double delay = liveStreamInterval;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->liveUnchangedPasses >= liveStreamIdlePasses)
                delay = liveStreamIdleInterval;
        }
        scheduleLivePass(serial, delay);
    });
}

} // namespace ambrellis
