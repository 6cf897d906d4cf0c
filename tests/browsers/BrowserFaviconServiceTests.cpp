/*
 * Exercises the favicon service's cache, failure memory, request sharing and download limits
 * without a real network. A request passes from the service through a permit gate to a work queue,
 * whose workers call the transport. Tests of cached results use a fake site that answers from
 * prepared replies, while tests of concurrency use a transport that holds each request until the
 * test lets its host go. The clock, gate and queue belong to the fixture, so time moves only when
 * a test advances it and permits start fresh for each test.
 */
#include "browsers/BrowserFaviconService.h"

#include "FakeSite.h"
#include "IconFixtures.h"
#include "platform/Clock.h"
#include "platform/WorkQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <set>

namespace ambrellis {
namespace {

using namespace std::chrono_literals;
using test::FakeSite;

// Page i and icon i share an origin, and each i is a separate host, so a different i means a
// separate cache entry.
QString page(int i) { return QStringLiteral("https://site%1.test/some/page").arg(i); }

QString icon(int i) { return QStringLiteral("https://site%1.test/favicon.ico").arg(i); }

// Blocks without a time limit, so a held host must be released before its future is awaited. A
// cancelled or empty future has no result to read and becomes nullopt, the same answer as a page
// without an icon.
std::optional<QImage> await(QFuture<std::optional<QImage>> f)
{
    f.waitForFinished();
    return f.isCanceled() || f.resultCount() == 0 ? std::nullopt : f.result();
}

// Every request blocks until its host is let go; records the order in which hosts
// reached the network and how many ran at once. Answers a 16 px icon.
class HeldTransport final : public HttpTransport {
public:
    // Runs on a queue worker. The wait gives up the mutex, so other requests can enter and be
    // counted while this one is held.
    HttpResult get(const HttpRequest& request) override
    {
        const QString host = request.url.host();
        std::unique_lock lock(mutex_);
        started_.push_back(host);
        maxRunning_ = std::max(maxRunning_, ++running_);
        changed_.notify_all();
        // Released hosts stay in the set, so a host let go before its request arrives, or asked a
        // second time, passes straight through.
        changed_.wait(lock, [&] { return releaseAll_ || released_.count(host); });
        --running_;
        HttpResponse r;
        r.status = 200;
        r.finalUrl = request.url;
        r.headers = {{"content-type", "image/png"}};
        r.body = test::icons::png(16, 16);
        return r;
    }

    void release(const QString& host)
    {
        std::lock_guard lock(mutex_);
        released_.insert(host);
        changed_.notify_all();
    }
    void releaseAll()
    {
        std::lock_guard lock(mutex_);
        releaseAll_ = true;
        changed_.notify_all();
    }
    // Waits (bounded, in case of a fault) until `n` requests have started.
    bool waitForStarted(std::size_t n)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return started_.size() >= n; });
    }
    QStringList started() const
    {
        std::lock_guard lock(mutex_);
        return QStringList(started_.begin(), started_.end());
    }
    int maxRunning() const
    {
        std::lock_guard lock(mutex_);
        return maxRunning_;
    }

private:
    mutable std::mutex mutex_;
    // Serves both directions: requests wait on it for release, and the test waits on it for
    // arrivals. That is why every change uses notify_all; notify_one could wake a waiter whose
    // condition is still false.
    std::condition_variable changed_;
    std::vector<QString> started_;
    std::set<QString> released_;
    bool releaseAll_ = false;
    int running_ = 0;
    int maxRunning_ = 0;
};

class FaviconServiceTest : public ::testing::Test {
protected:
    // The service gets plain pointers to the clock and queue. Derived fixtures declare their
    // service as a member, so it is destroyed before these base members.
    BrowserFaviconService::Dependencies deps(std::shared_ptr<HttpTransport> transport)
    {
        return {std::move(transport), &clock, gate, &queue};
    }

    ManualClock clock;
    std::shared_ptr<DownloadGate> gate = std::make_shared<DownloadGate>(4);
    // Must be concurrent: held requests block their workers, and a serial queue would never get a
    // second one started.
    WorkQueue queue{QStringLiteral("test.site-icons"), WorkQueue::Kind::concurrent};
};

class FaviconServiceOverSite : public FaviconServiceTest {
protected:
    void serveIcons(int count, int side = 16)
    {
        const QByteArray bytes = test::icons::png(side, side);
        for (int i = 0; i < count; ++i)
            site.serve(icon(i), 200, bytes, "image/png");
    }
    std::size_t requests() const { return site.transport()->requests().size(); }

    FakeSite site;
    BrowserFaviconService service{deps(site.transport())};
};

TEST(DownloadGateTest, HandsPermitsToWaitersFirstInFirstOut)
{
    DownloadGate g(4);
    std::vector<int> granted;
    // The callback runs inside acquire while permits last, so 0 to 3 are granted at once and 4 and
    // 5 wait.
    for (int i = 0; i < 6; ++i)
        g.acquire([&granted, i] { granted.push_back(i); });
    EXPECT_EQ(granted, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(g.waiterCount(), 2);
    // The permit goes straight to the first waiter, so the free count stays at 0 until no one is
    // waiting.
    g.release();
    EXPECT_EQ(granted.back(), 4);
    g.release();
    EXPECT_EQ(granted.back(), 5);
    EXPECT_EQ(g.permits(), 0);
    // Six grants less two releases leave four holders to give back.
    for (int i = 0; i < 4; ++i)
        g.release();
    EXPECT_EQ(g.permits(), 4);
    EXPECT_EQ(BrowserFaviconService::downloadGate(), BrowserFaviconService::downloadGate());
    EXPECT_EQ(BrowserFaviconService::downloadGate()->permits(), 4);
}

TEST_F(FaviconServiceTest, WithoutATransportAnswersNoneAtOnce)
{
    BrowserFaviconService service{deps(nullptr)};
    auto icon = service.favicon(page(0));
    ASSERT_TRUE(icon.isFinished());
    EXPECT_FALSE(icon.result());
    EXPECT_EQ(service.snapshot().inFlight, 0);
}

TEST_F(FaviconServiceOverSite, AsksNothingForPagesWithoutAnHttpsOrigin)
{
    // Plain http, other schemes, user info, port 0 and unparsable text are all turned away before
    // the network, and leave no remembered failure.
    for (const char* p : {"http://site0.test/", "file:///home/me/a.html", "chrome://settings", "about:blank",
                          "https://user@site0.test/", "https://site0.test:0/", "", "not a url"}) {
        auto f = service.favicon(QString::fromUtf8(p));
        EXPECT_TRUE(f.isFinished()) << p;
        EXPECT_FALSE(await(f)) << p;
    }
    EXPECT_EQ(requests(), 0u);
    EXPECT_EQ(service.snapshot().rememberedFailures, 0);
}

TEST_F(FaviconServiceOverSite, AnswersLaterRequestsOfTheOriginFromTheCache)
{
    serveIcons(1, 32);
    const auto first = await(service.favicon(page(0)));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), QSize(32, 32));
    EXPECT_EQ(requests(), 1u);

    // Upper case, the default port and another path still name the same origin, so this is a hit.
    auto again = service.favicon(QStringLiteral("https://SITE0.test:443/elsewhere?q=1"));
    EXPECT_TRUE(again.isFinished());
    EXPECT_EQ(await(again), first);
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(service.snapshot().cacheBytes, 32 * 32 * 4);
}

TEST_F(FaviconServiceOverSite, RemembersAFailureForFiveMinutes)
{
    EXPECT_FALSE(await(service.favicon(page(0))));
    const std::size_t oneResolution = requests(); // icon file, page, three fallbacks
    EXPECT_EQ(oneResolution, 5u);
    EXPECT_EQ(service.snapshot().rememberedFailures, 1);

    // Just short of 300 seconds, so the answer still comes from memory with no new request.
    clock.advance(299.9);
    auto remembered = service.favicon(page(0));
    EXPECT_TRUE(remembered.isFinished());
    EXPECT_FALSE(await(remembered));
    EXPECT_EQ(requests(), oneResolution);

    clock.advance(0.1); // exactly at the mark: asked again
    serveIcons(1);
    EXPECT_TRUE(await(service.favicon(page(0))));
    // The icon file now answers first, so one request is enough, and the success clears the
    // remembered failure.
    EXPECT_EQ(requests(), oneResolution + 1);
    EXPECT_EQ(service.snapshot().rememberedFailures, 0);
}

TEST_F(FaviconServiceOverSite, EvictsTheLeastRecentlyUsedBeyond128Icons)
{
    // At 16 x 16 x 4 = 1024 bytes each, 128 icons take 128 KiB, far below the byte budget, so only
    // the count limit can evict here.
    serveIcons(129);
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(await(service.favicon(page(i))));
    ASSERT_TRUE(await(service.favicon(page(0)))); // a hit makes site0 the most recent
    // The 129th icon pushes out site1, which became the oldest when site0 was used again.
    ASSERT_TRUE(await(service.favicon(page(128))));
    EXPECT_EQ(service.snapshot().cachedImages, 128);
    const std::size_t before = requests();
    EXPECT_TRUE(service.favicon(page(0)).isFinished());
    EXPECT_EQ(requests(), before);
    ASSERT_TRUE(await(service.favicon(page(1)))); // evicted: downloaded again
    EXPECT_GT(requests(), before);
}

TEST_F(FaviconServiceOverSite, KeepsAtMostEightMebibytesOfBitmaps)
{
    serveIcons(33, 256); // 256 x 256 x 4 bytes: 32 of them fill the budget exactly
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(await(service.favicon(page(i))));
    EXPECT_EQ(service.snapshot().cachedImages, 32);
    EXPECT_EQ(service.snapshot().cacheBytes, BrowserFaviconService::kMaxCacheBytes);
    // One more 262144-byte image would pass 8388608 bytes, so one has to leave; the count of 33 is
    // well under its own limit.
    ASSERT_TRUE(await(service.favicon(page(32))));
    EXPECT_EQ(service.snapshot().cachedImages, 32);
    EXPECT_EQ(service.snapshot().cacheBytes, BrowserFaviconService::kMaxCacheBytes);
    const std::size_t before = requests();
    ASSERT_TRUE(await(service.favicon(page(0)))); // the oldest went: downloaded again
    EXPECT_EQ(requests(), before + 1);
}

TEST_F(FaviconServiceOverSite, RemembersAtMost256FailuresDroppingTheOldest)
{
    for (int i = 0; i < 257; ++i)
        EXPECT_FALSE(await(service.favicon(page(i))));
    EXPECT_EQ(service.snapshot().rememberedFailures, 256);
    // Has to be asked before page 0: that one fails again, becomes the newest entry and pushes out
    // page 1, by then the oldest.
    EXPECT_TRUE(service.favicon(page(1)).isFinished());
    auto oldest = service.favicon(page(0));
    EXPECT_FALSE(await(oldest));
    // 257 first attempts and the repeat of page 0 cost five requests each; page 1 cost none.
    EXPECT_EQ(requests(), 258u * 5);
}

class FaviconServiceOverHeldTransport : public FaviconServiceTest {
protected:
    // Runs even after a failed assertion, when workers may still be blocked. They must be let go
    // before the drain, which would otherwise wait forever, and both must happen before the
    // service is destroyed.
    void TearDown() override
    {
        transport->releaseAll();
        queue.drain();
    }
    std::shared_ptr<HeldTransport> transport = std::make_shared<HeldTransport>();
    BrowserFaviconService service{deps(transport)};
};

TEST_F(FaviconServiceOverHeldTransport, OneDownloadServesEveryCallerOfAnOrigin)
{
    auto first = service.favicon(page(0));
    // The second argument marks a request that is refused under load, yet it still joins a
    // download already under way.
    auto second = service.favicon(QStringLiteral("https://site0.test/another"), true);
    ASSERT_TRUE(transport->waitForStarted(1));
    EXPECT_EQ(service.snapshot().inFlight, 1);
    transport->release(QStringLiteral("site0.test"));
    const auto a = await(first);
    const auto b = await(second);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(transport->started().size(), 1u);
    EXPECT_EQ(service.snapshot().cachedImages, 1);
}

TEST_F(FaviconServiceOverHeldTransport, RunsAtMostFourDownloadsInArrivalOrder)
{
    // A second service shares the gate: the bound holds across instances.
    BrowserFaviconService other(deps(transport));
    std::vector<QFuture<std::optional<QImage>>> pending;
    // Even pages go to one service and odd ones to the other, so neither alone would reach four
    // downloads.
    for (int i = 0; i < 6; ++i)
        pending.push_back((i % 2 ? other : service).favicon(page(i)));
    ASSERT_TRUE(transport->waitForStarted(4));
    // The first four run at once, so they reach the network in any order.
    QStringList running = transport->started();
    running.sort();
    EXPECT_EQ(running.join(u' '), QStringLiteral("site0.test site1.test site2.test site3.test"));
    EXPECT_EQ(gate->waiterCount(), 2);

    // Frees one permit, which must go to site4, the first in line, and the next one to site5.
    transport->release(QStringLiteral("site2.test"));
    ASSERT_TRUE(transport->waitForStarted(5));
    EXPECT_EQ(transport->started().at(4), QStringLiteral("site4.test"));
    transport->release(QStringLiteral("site0.test"));
    ASSERT_TRUE(transport->waitForStarted(6));
    EXPECT_EQ(transport->started().at(5), QStringLiteral("site5.test"));

    transport->releaseAll();
    for (auto& f : pending)
        EXPECT_TRUE(await(f));
    EXPECT_EQ(transport->maxRunning(), 4);
    // Read as soon as the futures finish, without draining the queue, so permits must be back
    // before results are delivered.
    EXPECT_EQ(gate->permits(), 4);
}

TEST_F(FaviconServiceOverHeldTransport, RefusesRequestsUnderLoadWithoutMarkingThem)
{
    // These four take every permit, which is enough to refuse the speculative request below.
    for (int i = 0; i < 4; ++i)
        service.favicon(page(i));
    auto speculative = service.favicon(page(100), true);
    EXPECT_TRUE(speculative.isFinished());
    EXPECT_FALSE(await(speculative));
    for (int i = 4; i < 32; ++i)
        service.favicon(page(i)); // accepted: they wait at the gate
    EXPECT_EQ(service.snapshot().inFlight, 32);
    // The 33rd distinct origin is refused even as an ordinary request, since 32 are already in
    // flight.
    auto overflow = service.favicon(page(100));
    EXPECT_TRUE(overflow.isFinished());
    EXPECT_FALSE(await(overflow));
    EXPECT_EQ(service.snapshot().rememberedFailures, 0);

    transport->releaseAll();
    queue.drain();
    EXPECT_EQ(service.snapshot().inFlight, 0);
    // Had either refusal been remembered as a failure, this would answer none, because the clock
    // has not moved.
    EXPECT_TRUE(await(service.favicon(page(100), true))); // may be asked again at once
}

TEST_F(FaviconServiceOverHeldTransport, KeepsTheIconWhenTheCallerGivesUp)
{
    auto abandoned = service.favicon(page(0));
    ASSERT_TRUE(transport->waitForStarted(1));
    abandoned.cancel();
    transport->release(QStringLiteral("site0.test"));
    // A cancelled future no longer tells when its download ends, so the queue is drained to be
    // sure the icon has been stored.
    queue.drain();
    auto next = service.favicon(page(0));
    EXPECT_TRUE(next.isFinished());
    EXPECT_TRUE(await(next));
    EXPECT_EQ(transport->started().size(), 1u);
}

} // namespace
} // namespace ambrellis
