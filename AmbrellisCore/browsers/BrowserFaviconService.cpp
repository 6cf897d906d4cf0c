/*
 * Answers icon requests from a per-origin cache, from remembered failures or by downloading, with
 * at most one download per origin at a time. favicon settles what it can under the mutex, lets
 * later callers join a running download, and otherwise sends a new one through the gate and then
 * the work queue. finishDownload records the result and answers everyone who waited. The state is
 * held by shared pointer, so a download can outlast the service that started it.
 */
#include "browsers/BrowserFaviconService.h"

#include "common/AppIdentity.h"
#include "platform/Clock.h"
#include "platform/WorkQueue.h"

#include <QList>
#include <QPromise>

#include <mutex>

namespace ambrellis {

namespace {

using IconPromise = QPromise<std::optional<QImage>>;

WorkQueue& sharedDownloadQueue()
{
    // Lives as long as the process: a download may still be finishing at exit and
    // must not be joined from a static destructor.
    static WorkQueue* queue = new WorkQueue(AppIdentity::queueLabel(".site-icons"), WorkQueue::Kind::concurrent);
    return *queue;
}

QFuture<std::optional<QImage>> answer(std::optional<QImage> image)
{
    return QtFuture::makeReadyFuture(std::move(image));
}

} // namespace

struct BrowserFaviconService::State {
    std::shared_ptr<HttpTransport> transport;
    const Clock* clock = nullptr;
    std::shared_ptr<DownloadGate> gate;
    WorkQueue* queue = nullptr;

    // Guards everything declared below it; the members above are set in the constructor and only
    // read afterwards. The helper methods do not lock, so their callers must already hold it.
    mutable std::mutex mutex;
    bool serviceAlive = true;
    QHash<WebOrigin, CachedImage> cache;
    QList<WebOrigin> cacheOrder; // least recently used first
    // Equals the sum of the cost fields in cache, so each insertion, replacement and eviction has
    // to adjust it.
    std::int64_t cacheBytes = 0;
    QHash<WebOrigin, double> failedUntil;
    QList<WebOrigin> failureOrder; // oldest failure first
    // Everyone awaiting the download of an origin; the first one started it.
    QHash<WebOrigin, std::vector<std::shared_ptr<IconPromise>>> inFlight;

    void touch(const WebOrigin& origin)
    {
        cacheOrder.removeAll(origin);
        cacheOrder.append(origin);
    }

    void store(const QImage& image, const WebOrigin& origin)
    {
        // A 256 by 256 image at 4 bytes a pixel costs 1024 * 256 = 262,144 bytes, so 32 of them
        // fill the 8,388,608 byte limit exactly and a 33rd evicts the least recently used.
        const std::int64_t cost = std::int64_t(image.bytesPerLine()) * image.height();
        const auto old = cache.constFind(origin);
        // Replacing an icon first takes off the old cost, otherwise the same origin would be
        // counted twice.
        if (old != cache.constEnd())
            cacheBytes -= old->cost;
        cache.insert(origin, CachedImage{image, cost});
        cacheBytes += cost;
        touch(origin);
        // The new origin was just moved to the end, so it is evicted last, and only when its image
        // alone exceeds the byte limit.
        while (cache.size() > kMaxCachedImages || cacheBytes > kMaxCacheBytes) {
            if (cacheOrder.isEmpty())
                break;
            const WebOrigin evicted = cacheOrder.takeFirst();
            const auto it = cache.constFind(evicted);
            if (it != cache.constEnd()) {
                cacheBytes -= it->cost;
                cache.erase(it);
            }
        }
    }

    // Drops entries whose deadline has been reached, from the map and the order list together, so
    // that the two keep naming the same origins.
    void pruneFailures(double now)
    {
        QList<WebOrigin> expired;
        for (auto it = failedUntil.cbegin(); it != failedUntil.cend(); ++it) {
            if (it.value() <= now)
                expired.append(it.key());
        }
        if (expired.isEmpty())
            return;
        for (const WebOrigin& o : expired)
            failedUntil.remove(o);
        failureOrder.removeIf([&](const WebOrigin& o) { return expired.contains(o); });
    }

    void recordFailure(const WebOrigin& origin, double now)
    {
        failedUntil.insert(origin, now + kFailureLifetimeSeconds);
        // A repeated failure moves to the end and gets a fresh deadline, so the list stays in
        // order of the latest failure. One recorded at 1000 blocks requests until 1300.
        failureOrder.removeAll(origin);
        failureOrder.append(origin);
        while (failedUntil.size() > kMaxRememberedFailures) {
            if (failureOrder.isEmpty())
                break;
            failedUntil.remove(failureOrder.takeFirst());
        }
    }
};

BrowserFaviconService::BrowserFaviconService(Dependencies dependencies) : state_(std::make_shared<State>())
{
    state_->transport = std::move(dependencies.transport);
    state_->clock = dependencies.clock ? dependencies.clock : &Clock::system();
    state_->gate = dependencies.gate ? std::move(dependencies.gate) : downloadGate();
    state_->queue = dependencies.queue ? dependencies.queue : &sharedDownloadQueue();
}

BrowserFaviconService::~BrowserFaviconService()
{
    // Downloads still running finish, release their permits and answer their
    // callers, but no longer touch the caches or the clock.
    std::lock_guard lock(state_->mutex);
    state_->serviceAlive = false;
}

std::shared_ptr<DownloadGate> BrowserFaviconService::downloadGate()
{
    static const std::shared_ptr<DownloadGate> gate = std::make_shared<DownloadGate>(4);
    return gate;
}

QFuture<std::optional<QImage>> BrowserFaviconService::favicon(const QString& pageURL, bool prefetch)
{
    const auto origin = WebOrigin::fromPageURL(pageURL);
    if (!origin || !state_->transport)
        return answer(std::nullopt);

    const auto promise = std::make_shared<IconPromise>();
    {
        std::lock_guard lock(state_->mutex);
        const double now = state_->clock->now();
        state_->pruneFailures(now);
        if (const auto cached = state_->cache.constFind(*origin); cached != state_->cache.constEnd()) {
            const QImage image = cached->image;
            state_->touch(*origin);
            return answer(image);
        }
        if (const auto failed = state_->failedUntil.constFind(*origin);
            failed != state_->failedUntil.constEnd() && failed.value() > now)
            return answer(std::nullopt);
        // Joining is checked before the load limits: it adds no download, so it is accepted even
        // when 32 are in flight, and for prefetches too.
        if (auto joined = state_->inFlight.find(*origin); joined != state_->inFlight.end()) {
            promise->start();
            joined->push_back(promise);
            return promise->future();
        }
        const auto running = state_->inFlight.size();
        // With 4 downloads running a prefetch is turned away while an ordinary request still
        // starts, up to the 32nd. A refusal is not remembered as a failure, so the next request
        // may try again.
        if (running >= kMaxInFlight || (prefetch && running >= kMaxInFlightForPrefetch))
            return answer(std::nullopt);
        promise->start();
        // Registered under the same lock as the lookups above, so two simultaneous callers cannot
        // both start a download for one origin.
        state_->inFlight.insert(*origin, {promise});
    }

    // The download belongs to no caller: it runs to its end, and its result is kept
    // even when everyone who asked has gone.
    const std::shared_ptr<State> state = state_;
    const WebOrigin key = *origin;
    // Runs after the mutex is released, because the task needs it again in finishDownload. The
    // task captures the state and not the service, which may be gone by then.
    state->gate->acquire([state, key] {
        state->queue->async([state, key]() mutable {
            std::optional<QImage> image = download(*state->transport, key);
            // The permit goes back before the callers are answered, so work they attach to the
            // future does not hold up the next download.
            state->gate->release();
            finishDownload(std::move(state), key, image);
        });
    });
    return promise->future();
}

void BrowserFaviconService::finishDownload(std::shared_ptr<State> state, const WebOrigin& origin,
                                           const std::optional<QImage>& image)
{
    std::vector<std::shared_ptr<IconPromise>> waiting;
    {
        std::lock_guard lock(state->mutex);
        // Leaving inFlight and entering the cache or the failures happen under one lock, so a
        // request in between cannot miss both and download again. The entry is taken even after
        // the service has ended, since its callers still need an answer.
        waiting = state->inFlight.take(origin);
        if (state->serviceAlive) {
            if (image) {
                state->failedUntil.remove(origin);
                state->failureOrder.removeAll(origin);
                state->store(*image, origin);
            } else {
                // The time after the download, not the time of the request.
                state->recordFailure(origin, state->clock->now());
            }
        }
    }
    // The service's state (and the transport it holds) is let go before anyone is
    // answered: whoever awaited the icon may end the service and its transport then.
    state.reset();
    // Done outside the mutex: finishing a promise can run a caller's continuation at once, and one
    // that calls favicon again would deadlock on a held lock.
    for (const auto& p : waiting) {
        p->addResult(image);
        p->finish();
    }
}

BrowserFaviconService::Snapshot BrowserFaviconService::snapshot() const
{
    // One lock covers all four numbers, so they describe the same moment. Failures past their
    // deadline still count until the next favicon call prunes them.
    std::lock_guard lock(state_->mutex);
    return Snapshot{int(state_->cache.size()), state_->cacheBytes, int(state_->failedUntil.size()),
                    int(state_->inFlight.size())};
}

} // namespace ambrellis
