#include "browsers/ThumbnailService.h"

#include "overlay/OverlayCardMetrics.h"
#include "platform/simulated/SimulatedScreenCapture.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/SimulatedPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace ambrellis;

namespace {

class ThumbnailServiceTest : public ::testing::Test {
protected:
    ~ThumbnailServiceTest() override
    {
        // Nothing may stay held while the service waits for its captures.
        capture.setHoldsCaptures(false);
        capture.setHoldsContentQueries(false);
    }

    WindowEntry card(WindowID id)
    {
        WindowEntry e;
        platform.desktop.read([&](const SimulatedDesktop::State& s) {
            const auto* w = s.window(id);
            e.windowID = id;
            e.processID = w->pid;
            e.frame = w->frame;
            e.isMinimized = w->isMinimized;
            return 0;
        });
        return e;
    }
    ThumbnailService::ImageCallback collect()
    {
        return [this](WindowID id, const QImage& image) { images.emplace_back(id, image.size()); };
    }
    std::vector<WindowID> delivered() const
    {
        std::vector<WindowID> out;
        for (const auto& [id, size] : images)
            out.push_back(id);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Lets every capture finish, then runs the hops to the main thread.
    void settle()
    {
        service.waitForCaptures();
        scheduler.runDue();
    }

    test::LogCapture log;
    test::SimulatedPlatform platform;
    SimulatedScreenCapture capture{platform.desktop};
    ManualScheduler scheduler{&platform.clock};
    ThumbnailService service{capture, scheduler, platform.clock};
    ProcessID viewer = platform.app(QStringLiteral("Viewer"));
    std::vector<std::pair<WindowID, QSize>> images;
};

TEST(ThumbnailCaptureBoxes, FitTheWindowIntoTheBoxKeepingItsShape)
{
    // A card still fills the strip card's artwork area; the preview gets twice that.
    const auto strip = OverlayCardMetrics::metrics(OverlayLayoutStyle::strip, OverlayViewMode::window);
    EXPECT_EQ(ThumbnailService::cardCaptureBox, (Size{strip.size.width, strip.artworkHeight}));
    EXPECT_EQ(ThumbnailService::cardCaptureBox, (Size{208, 104}));
    EXPECT_EQ(ThumbnailService::previewCaptureBox, (Size{416, 208}));
    struct Case {
        Rect frame;
        Size box;
        std::optional<QSize> pixels;
    };
    const Case cases[] = {
        {Rect(0, 0, 1000, 500), {416, 208}, QSize(416, 208)},
        {Rect(0, 0, 500, 1000), {416, 208}, QSize(104, 208)},
        {Rect(0, 0, 20000, 10), {416, 208}, QSize(416, 1)}, // under one pixel high: one pixel
        {Rect(0, 0, 1001, 1000), {100, 100}, QSize(100, 100)},
        {Rect(0, 0, 300, 200), {100, 100}, QSize(100, 67)}, // 66.67 rounds up
        {Rect(0, 0, 0, 500), {416, 208}, std::nullopt},
        {Rect(0, 0, 500, -5), {416, 208}, std::nullopt},
        {Rect(0, 0, 500, 500), {0, 208}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto config = ThumbnailService::configuration(c.frame, c.box);
        ASSERT_EQ(config.has_value(), c.pixels.has_value()) << c.frame.width() << "x" << c.frame.height();
        if (config) {
            EXPECT_EQ(QSize(config->width, config->height), *c.pixels);
            EXPECT_FALSE(config->showsCursor);
            EXPECT_TRUE(config->ignoresShadowsOfSingleWindow);
            EXPECT_TRUE(config->scalesToFit);
            EXPECT_EQ(config->captureResolution, CaptureConfiguration::Resolution::best);
        }
    }
}

TEST_F(ThumbnailServiceTest, StillsOfListedWindowsForTheCurrentGenerationOnly)
{
    const WindowID wide = platform.window(viewer, QStringLiteral("Wide"), Rect(0, 0, 1000, 500));
    const WindowID tall = platform.window(viewer, QStringLiteral("Tall"), Rect(0, 0, 500, 1000));
    const WindowID parked = platform.minimizedWindow(viewer, QStringLiteral("Parked"));
    WindowEntry unlisted = card(wide);
    unlisted.windowID = 9999;

    const quint64 stale = service.beginGeneration();
    const quint64 token = service.beginGeneration();
    service.captureStills({card(wide), card(tall), card(parked), unlisted}, 2, stale, collect()).waitForFinished();
    settle();
    EXPECT_TRUE(images.empty());
    EXPECT_TRUE(capture.captures().empty()); // a stale batch does not even capture

    service.captureStills({card(wide), card(tall), card(parked), unlisted}, 2, token, collect()).waitForFinished();
    EXPECT_TRUE(images.empty()); // handed over on the main thread only
    settle();
    EXPECT_EQ(delivered(), (std::vector<WindowID>{wide, tall}));
    for (const auto& [id, size] : images)
        EXPECT_EQ(size, id == wide ? QSize(416, 208) : QSize(104, 208));
}

TEST_F(ThumbnailServiceTest, AtMostFourStillsAreCapturedAtOnce)
{
    std::vector<WindowEntry> cards;
    for (const WindowID id : platform.windows(viewer, 7))
        cards.push_back(card(id));
    capture.setHoldsCaptures(true);
    auto done = service.captureStills(cards, 1, service.beginGeneration(), collect());
    ASSERT_TRUE(capture.waitForHeldCaptures(4));
    EXPECT_EQ(capture.captures().size(), 4u);
    capture.setHoldsCaptures(false);
    done.waitForFinished();
    settle();
    EXPECT_EQ(images.size(), 7u);
    EXPECT_EQ(capture.maximumConcurrentCaptures(), 4u);
}

TEST_F(ThumbnailServiceTest, NothingIsStoredAfterADismissal)
{
    const WindowID a = platform.window(viewer, QStringLiteral("A"));
    const WindowID b = platform.window(viewer, QStringLiteral("B"));

    // Finished and checked before the dismissal, handed over after it.
    quint64 token = service.beginGeneration();
    service.captureStills({card(a)}, 1, token, collect()).waitForFinished();
    service.captureSelectedPreview(card(b), 1, token, collect()).waitForFinished();
    ASSERT_EQ(scheduler.pendingCount(), 2u);
    service.teardown();
    scheduler.runDue();
    EXPECT_TRUE(images.empty());

    // Still capturing at the dismissal.
    token = service.beginGeneration();
    capture.setHoldsCaptures(true);
    auto done = service.captureStills({card(a), card(b)}, 1, token, collect());
    ASSERT_TRUE(capture.waitForHeldCaptures(2));
    service.teardown();
    capture.setHoldsCaptures(false);
    done.waitForFinished();
    settle();
    EXPECT_TRUE(images.empty());

    // A presentation that goes on receives its images.
    token = service.beginGeneration();
    service.captureStills({card(a), card(b)}, 1, token, collect()).waitForFinished();
    settle();
    EXPECT_EQ(delivered(), (std::vector<WindowID>{a, b}));
}

TEST_F(ThumbnailServiceTest, FailuresLeaveTheCardsTheirIcons)
{
    const WindowID good = platform.window(viewer, QStringLiteral("Good"));
    const WindowID bad = platform.window(viewer, QStringLiteral("Bad"));
    const WindowID empty = platform.window(viewer, QStringLiteral("Empty"), Rect(0, 0, 0, 0));
    capture.failCaptures(bad, QStringLiteral("the window server refused"));
    service.captureStills({card(good), card(bad), card(empty)}, 1, service.beginGeneration(), collect()).waitForFinished();
    settle();
    EXPECT_EQ(delivered(), std::vector<WindowID>{good});
    const QStringList debug = log.messages(QStringLiteral("thumbnails"), LogLevel::debug);
    EXPECT_TRUE(debug.contains(QStringLiteral("capture failed for window %1: the window server refused").arg(bad)));
    EXPECT_EQ(debug.filter(QStringLiteral("capture failed")).size(), 1); // an empty frame is skipped silently

    images.clear();
    service.teardown(); // forgets the cached list
    platform.desktop.setScreenCaptureAccess(false);
    service.captureStills({card(good)}, 1, service.beginGeneration(), collect()).waitForFinished();
    settle();
    EXPECT_TRUE(images.empty());
    const QStringList info = log.messages(QStringLiteral("thumbnails"), LogLevel::info);
    EXPECT_EQ(info.filter(QStringLiteral("SCShareableContent unavailable: ")).size(), 1);
    EXPECT_TRUE(info.contains(QStringLiteral("no shareable content; cards keep their app icons")));
    EXPECT_EQ(service.capturePreview(card(good), Size{100, 100}).result(), std::nullopt);
}

TEST_F(ThumbnailServiceTest, PreviewsOfAGivenSizeAndOfTheSelectedCard)
{
    const WindowID id = platform.window(viewer, QStringLiteral("Doc"), Rect(0, 0, 800, 600));
    const WindowID parked = platform.minimizedWindow(viewer, QStringLiteral("Parked"));
    WindowEntry unlisted = card(id);
    unlisted.windowID = 9999;

    const auto preview = service.capturePreview(card(id), Size{400, 400}).result();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->size(), QSize(400, 300));
    EXPECT_EQ(preview->pixelColor(10, 10).rgb(), SimulatedScreenCapture::colorFor(id).rgb());
    EXPECT_EQ(service.capturePreview(card(parked), Size{400, 400}).result(), std::nullopt);
    EXPECT_EQ(service.capturePreview(unlisted, Size{400, 400}).result(), std::nullopt);
    EXPECT_EQ(service.capturePreview(card(id), Size{0, 400}).result(), std::nullopt);

    const quint64 token = service.beginGeneration();
    service.captureSelectedPreview(card(id), 2, token, collect()).waitForFinished();
    service.captureSelectedPreview(card(parked), 2, token, collect()).waitForFinished();
    settle();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images.front().second, QSize(555, 416)); // 800 x 600 into 832 x 416

    // Unusable scales capture nothing and say so.
    for (const double scale : {0.0, -1.0, std::nan(""), 1e6}) {
        service.captureSelectedPreview(card(id), scale, token, collect()).waitForFinished();
        service.captureStills({card(id)}, scale, token, collect()).waitForFinished();
        service.startLiveStream(card(id), scale, token, collect());
        EXPECT_FALSE(service.isLiveStreamRunning());
    }
    settle();
    EXPECT_EQ(images.size(), 1u);
    const QStringList errors = log.messages(QStringLiteral("thumbnails"), LogLevel::error);
    EXPECT_EQ(errors.filter(QStringLiteral("captures skipped: unusable display scale")).size(), 12);
    EXPECT_EQ(errors.filter(QStringLiteral("capture skipped for window %1: unusable size 0 x 400").arg(id)).size(), 1);
}

TEST_F(ThumbnailServiceTest, TheWindowListIsReusedForHalfASecondOfMonotonicTime)
{
    const WindowID id = platform.window(viewer, QStringLiteral("Doc"));
    const auto ask = [&] { return service.capturePreview(card(id), Size{100, 100}).result(); };
    ASSERT_TRUE(ask());
    platform.clock.advance(0.4);
    platform.clock.setNow(platform.clock.now() - 3600); // the wall clock jumps back an hour
    ASSERT_TRUE(ask());
    EXPECT_EQ(capture.contentQueryCount(), 1u);
    platform.clock.setNow(platform.clock.now() + 7200); // and forward two
    ASSERT_TRUE(ask());
    EXPECT_EQ(capture.contentQueryCount(), 1u);
    platform.clock.advance(0.1);
    ASSERT_TRUE(ask());
    EXPECT_EQ(capture.contentQueryCount(), 2u);

    // Requests that overlap an outstanding query each ask the system.
    service.teardown();
    capture.setHoldsContentQueries(true);
    auto first = service.capturePreview(card(id), Size{100, 100});
    auto second = service.capturePreview(card(id), Size{100, 100});
    EXPECT_TRUE(capture.waitForHeldContentQueries(2));
    capture.setHoldsContentQueries(false);
    EXPECT_TRUE(first.result() && second.result());
    EXPECT_EQ(capture.contentQueryCount(), 4u);
}

// --- live refresh ----------------------------------------------------------

class ThumbnailLiveStream : public ThumbnailServiceTest {
protected:
    // One pass: 100 ms on the scheduler, its capture, then the hop to the main thread.
    void pass()
    {
        scheduler.advance(ThumbnailService::liveStreamInterval);
        settle();
    }

    WindowID doc = platform.window(viewer, QStringLiteral("Doc"), Rect(0, 0, 832, 416));
    WindowID other = platform.window(viewer, QStringLiteral("Other"), Rect(0, 0, 832, 416));
};

TEST_F(ThumbnailLiveStream, RefreshesEveryHundredMillisecondsInThePreviewBox)
{
    service.startLiveStream(card(doc), 1, service.beginGeneration(), collect());
    EXPECT_EQ(service.liveStreamWindowID(), doc);
    scheduler.advance(0.05);
    settle();
    EXPECT_TRUE(capture.captures().empty());
    scheduler.advance(0.05);
    settle();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images.front().second, QSize(416, 208));
    // A window that draws anew between passes.
    for (int i = 0; i < 9; ++i) {
        capture.changeContents(doc);
        pass();
    }
    EXPECT_EQ(images.size(), 10u);
    // The half-second cache: the list is asked for on the first and the sixth pass.
    EXPECT_EQ(capture.contentQueryCount(), 2u);
    EXPECT_EQ(scheduler.pendingCount(), 1u); // exactly one loop
}

TEST_F(ThumbnailLiveStream, AnUnchangedWindowIsHandedOverOnceAndLookedAtLessOften)
{
    const auto capturesOfDoc = [&] {
        const auto all = capture.captures();
        return std::count_if(all.begin(), all.end(), [&](const auto& c) { return c.window == doc; });
    };
    service.startLiveStream(card(doc), 1, service.beginGeneration(), collect());
    pass();
    ASSERT_EQ(images.size(), 1u);
    // The same picture pass after pass: captured, not handed over again.
    for (int i = 1; i < ThumbnailService::liveStreamIdlePasses; ++i)
        pass();
    EXPECT_EQ(images.size(), 1u);
    EXPECT_EQ(capturesOfDoc(), ThumbnailService::liveStreamIdlePasses);
    // One more unchanged pass and the loop slows down.
    pass();
    const auto idleFrom = capturesOfDoc();
    pass();
    EXPECT_EQ(capturesOfDoc(), idleFrom) << "no capture 100 ms after an idle pass";
    scheduler.advance(ThumbnailService::liveStreamIdleInterval - ThumbnailService::liveStreamInterval);
    settle();
    EXPECT_EQ(capturesOfDoc(), idleFrom + 1);
    EXPECT_EQ(images.size(), 1u);
    // A change shows at the next idle pass, and the loop is back at every 100 ms.
    capture.changeContents(doc);
    scheduler.advance(ThumbnailService::liveStreamIdleInterval);
    settle();
    EXPECT_EQ(images.size(), 2u);
    for (int i = 0; i < 3; ++i) {
        capture.changeContents(doc);
        pass();
    }
    EXPECT_EQ(images.size(), 5u);
    EXPECT_EQ(scheduler.pendingCount(), 1u); // still one loop
}

TEST_F(ThumbnailLiveStream, ANewStreamReplacesTheOldAndAMinimisedWindowGetsNone)
{
    const quint64 token = service.beginGeneration();
    service.startLiveStream(card(doc), 1, token, collect());
    pass();
    service.startLiveStream(card(other), 1, token, collect());
    EXPECT_EQ(service.liveStreamWindowID(), other);
    pass();
    capture.changeContents(other);
    pass();
    EXPECT_EQ(images.size(), 3u);
    EXPECT_EQ(images.back().first, other);
    EXPECT_EQ(std::count_if(images.begin(), images.end(), [&](const auto& i) { return i.first == doc; }), 1);
    EXPECT_EQ(scheduler.pendingCount(), 1u);

    const WindowID parked = platform.minimizedWindow(viewer, QStringLiteral("Parked"));
    service.startLiveStream(card(parked), 1, token, collect());
    EXPECT_EQ(service.liveStreamWindowID(), std::nullopt);
    EXPECT_FALSE(service.isLiveStreamRunning());
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(ThumbnailLiveStream, EndsAtTheNextCheckAfterTeardownStopOrANewGeneration)
{
    enum class End { teardownWhileCapturing, stop, newGeneration };
    for (const End end : {End::teardownWhileCapturing, End::stop, End::newGeneration}) {
        SCOPED_TRACE(int(end));
        images.clear();
        service.startLiveStream(card(doc), 1, service.beginGeneration(), collect());
        pass();
        ASSERT_EQ(images.size(), 1u);
        switch (end) {
        case End::teardownWhileCapturing:
            capture.setHoldsCaptures(true);
            scheduler.advance(ThumbnailService::liveStreamInterval);
            ASSERT_TRUE(capture.waitForHeldCaptures(1));
            service.teardown();
            capture.setHoldsCaptures(false);
            EXPECT_EQ(service.liveStreamWindowID(), std::nullopt);
            break;
        case End::stop:
            service.stopLiveStream();
            EXPECT_EQ(service.liveStreamWindowID(), std::nullopt);
            break;
        case End::newGeneration: service.beginGeneration(); break;
        }
        for (int i = 0; i < 3; ++i)
            pass();
        EXPECT_EQ(images.size(), 1u);
        EXPECT_FALSE(service.isLiveStreamRunning());
        EXPECT_EQ(scheduler.pendingCount(), 0u);
    }
}

} // namespace
