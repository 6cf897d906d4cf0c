#include "controller/OverlayHostView.h"
#include "overlay/OverlayState.h"
#include "platform/InMemoryConfigStore.h"
#include "support/ImageDifference.h"
#include "support/LogCapture.h"
#include "support/SwitcherControllerFixture.h"
#include "views/kit/Damage.h"
#include "views/kit/Layout.h"
#include "views/kit/Render.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QRegion>

#include <atomic>
#include <cmath>

namespace ambrellis::test {
namespace {

// The host view over a real presentation: a frame built again with nothing changed
// asks for no paint; a changed selection asks for part of the panel only.
class OverlayHostViewFrames : public SwitcherControllerFixture {
protected:
    OverlayHostView& present(OverlayLayoutStyle style)
    {
        settings.setOverlayLayoutStyle(style);
        const ProcessID editor = sim->platform().app(QStringLiteral("Editor"));
        sim->platform().windows(editor, 6);
        startController();
        controller->handlePress(TriggerSource::mouse);
        settle();
        controller->state().flushNotifications();
        auto* host = dynamic_cast<OverlayHostView*>(sim->overlayPanels.lastPanel()->content().get());
        EXPECT_TRUE(host);
        return *host;
    }
    // Draws frames until the reveal and its animations come to rest.
    void settleFrames(OverlayHostView& host)
    {
        for (int i = 0; i < 200 && host.nextFrameDelay(); ++i) {
            sim->scheduler.advance(1.0 / 60);
            host.prepareFrame(size(), context);
        }
        host.prepareFrame(size(), context);
    }
    Size size() const { return sim->overlayPanels.lastPanel()->frame().size; }
    // Paints the panel as a display at twice the scale shows it.
    void paintAtTwice(OverlayHostView& host)
    {
        const Size s = size();
        QImage picture(int(std::ceil(s.width * 2)), int(std::ceil(s.height * 2)), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        QPainter p(&picture);
        p.scale(2, 2);
        host.paint(p, s, context);
    }
    void hideOverlay()
    {
        controller->escapePressed();
        settle();
        controller->state().flushNotifications();
        ASSERT_FALSE(controller->state().isVisible());
    }
    HostedDrawContext context{{100, 100}, 2};
};

TEST_F(OverlayHostViewFrames, AnUnchangedFrameAsksForNoPaintAndASelectionForPartOfThePanel)
{
    for (OverlayLayoutStyle style :
         {OverlayLayoutStyle::strip, OverlayLayoutStyle::grid, OverlayLayoutStyle::list, OverlayLayoutStyle::spiral}) {
        if (style == OverlayLayoutStyle::spiral)
            sim->accessibilityDisplay.setOptions({.reduceMotion = true}); // the hub rests
        OverlayHostView& host = present(style);
        const Size s = size();
        EXPECT_EQ(host.prepareFrame(s, context), std::vector<Rect>{Rect(0, 0, s.width, s.height)})
            << "the first frame is all new";
        settleFrames(host);
        EXPECT_FALSE(host.nextFrameDelay()) << int(style);
        EXPECT_TRUE(host.prepareFrame(s, context).empty()) << int(style);

        controller->state().setSelection(3);
        controller->state().flushNotifications();
        double area = 0;
        for (int i = 0; i < 200; ++i) {
            for (const Rect& r : host.prepareFrame(s, context))
                area += r.area();
            if (!host.nextFrameDelay())
                break;
            sim->scheduler.advance(1.0 / 60);
        }
        EXPECT_GT(area, 0) << int(style);
        host.prepareFrame(s, context); // a spring at rest lands on its target
        EXPECT_TRUE(host.prepareFrame(s, context).empty()) << int(style);
        controller->escapePressed();
        settle();
        controller.reset();
    }
}

TEST_F(OverlayHostViewFrames, TheFrameAfterTheFirstRepaintsTheWedgesItDrewStraight)
{
    sim->accessibilityDisplay.setOptions({.reduceMotion = true}); // the hub rests
    OverlayHostView& host = present(OverlayLayoutStyle::spiral);
    settleFrames(host);
    const Size s = size();
    QImage picture(int(std::ceil(s.width * 2)), int(std::ceil(s.height * 2)), QImage::Format_ARGB32_Premultiplied);
    auto paint = [&] {
        picture.fill(Qt::transparent);
        QPainter p(&picture);
        p.scale(2, 2);
        host.paint(p, s, context);
    };
    ASSERT_TRUE(host.prepareFrame(s, context).empty());
    paint();
    double area = 0;
    for (const Rect& r : host.prepareFrame(s, context))
        area += r.area();
    EXPECT_GT(area, 0.25 * s.width * s.height) << "the wedges, drawn again as kept pictures";
    paint();
    EXPECT_TRUE(host.prepareFrame(s, context).empty());
}

TEST_F(OverlayHostViewFrames, TheTurningHubRepaintsOnlyItsOwnPlace)
{
    OverlayHostView& host = present(OverlayLayoutStyle::spiral);
    settleFrames(host);
    const Size s = size();
    for (int tick = 0; tick < 3; ++tick) {
        const std::optional<double> delay = host.nextFrameDelay();
        ASSERT_TRUE(delay) << "the hub ticks";
        sim->scheduler.advance(*delay + 0.001);
        const std::vector<Rect> rects = host.prepareFrame(s, context);
        ASSERT_FALSE(rects.empty());
        double area = 0;
        for (const Rect& r : rects)
            area += r.area();
        EXPECT_LT(area, 0.35 * s.width * s.height);
    }
}

// The halo turned towards the selection is a disc: a tick repaints its circle's
// square (with the ring inside it and the coupling beside it), not the larger box of
// its turned square, and the damaged repaint lands within a rounding step of a whole one.
TEST_F(OverlayHostViewFrames, AHubTickRepaintsTheHalosCircleAndLandsOnAWholePaint)
{
    for (OverlayLayoutStyle style : {OverlayLayoutStyle::spiral, OverlayLayoutStyle::circular}) {
        SCOPED_TRACE(int(style));
        OverlayHostView& host = present(style);
        settleFrames(host);
        const Size s = size();
        const QSize pixels(int(std::ceil(s.width * 2)), int(std::ceil(s.height * 2)));
        QImage shown(pixels, QImage::Format_ARGB32_Premultiplied);
        auto paint = [&](QImage& into, const std::vector<Rect>& damage) {
            QRegion region;
            for (const Rect& r : damage)
                region += r.toQRectF().toAlignedRect();
            QPainter p(&into);
            p.scale(2, 2);
            p.setClipRegion(region);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(QRectF(0, 0, s.width, s.height), Qt::transparent);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            host.paint(p, s, context);
        };
        const std::vector<Rect> all{Rect(0, 0, s.width, s.height)};
        paint(shown, all);
        paint(shown, host.prepareFrame(s, context)); // the wedges the first paint drew straight
        // The halo reaches 23 points past the hub, its blur 10 more.
        const Rect hub = kit::paintBounds(*host.preparedFrame().find(QStringLiteral("well")));
        const Rect haloSquare = hub.insetBy(-(23 + 10 + 3), -(23 + 10 + 3));
        for (int tick = 0; tick < 4; ++tick) {
            const std::optional<double> delay = host.nextFrameDelay();
            ASSERT_TRUE(delay) << "the hub ticks";
            sim->scheduler.advance(*delay + 0.001);
            const std::vector<Rect> damage = host.prepareFrame(s, context);
            ASSERT_FALSE(damage.empty());
            const Rect coupling = kit::paintBounds(*host.preparedFrame().find(QStringLiteral("coupling")));
            const Rect reach = haloSquare.united(coupling).insetBy(-2, -2);
            for (const Rect& r : damage)
                EXPECT_TRUE(reach.contains(r))
                    << "tick " << tick << ": " << r.minX() << "," << r.minY() << " " << r.width() << "x" << r.height();
            paint(shown, damage);
            QImage whole(pixels, QImage::Format_ARGB32_Premultiplied);
            paint(whole, all);
            // A tick draws what lies between the hub's layers from pictures of it put
            // together ahead: a rounding step of the blend apart from a whole paint.
            EXPECT_LE(largestDifference(shown, whole), 2) << "tick " << tick;
        }
        controller->escapePressed();
        settle();
        controller.reset();
    }
}

// A tick draws the still layers between the hub's from pictures it keeps: after a
// change beneath them (another selection, another scale) the ticks
// draw the new look, not the pictures of the old one, and the kept layers those
// pictures were drawn through stay kept while only the hub ticks.
TEST_F(OverlayHostViewFrames, HubTicksRedrawTheirStillPicturesAfterAChangeBeneathThem)
{
    enum class Change { selection, scale };
    for (Change change : {Change::selection, Change::scale}) {
        SCOPED_TRACE(int(change));
        OverlayHostView& host = present(OverlayLayoutStyle::spiral);
        settleFrames(host);
        const Size s = size();
        double scale = 2;
        QImage shown;
        auto paint = [&](QImage& into, const std::vector<Rect>& damage) {
            QRegion region;
            for (const Rect& r : damage)
                region += r.toQRectF().toAlignedRect();
            QPainter p(&into);
            p.scale(scale, scale);
            p.setClipRegion(region);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(QRectF(0, 0, s.width, s.height), Qt::transparent);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            host.paint(p, s, {context.originInGlobal, scale});
        };
        auto pixels = [&] { return QSize(int(std::ceil(s.width * scale)), int(std::ceil(s.height * scale))); };
        auto wholePaint = [&] {
            QImage whole(pixels(), QImage::Format_ARGB32_Premultiplied);
            paint(whole, {Rect(0, 0, s.width, s.height)});
            return whole;
        };
        // Frames as the panel draws them, each painted over the one before: a display
        // frame while something animates, else the hub's next tick.
        auto frames = [&](int count) {
            for (int i = 0; i < count; ++i) {
                const std::optional<double> delay = host.nextFrameDelay();
                ASSERT_TRUE(delay) << "the hub ticks";
                sim->scheduler.advance(std::max(*delay, 1.0 / 60) + 0.001);
                paint(shown, host.prepareFrame(s, {context.originInGlobal, scale}));
            }
        };
        shown = wholePaint();
        paint(shown, host.prepareFrame(s, {context.originInGlobal, scale})); // the wedges drawn straight
        const std::size_t kept = host.keptLayers().size();
        frames(6);
        EXPECT_EQ(host.keptLayers().size(), kept) << "what the still pictures were drawn through stays kept";
        if (change == Change::selection) {
            controller->state().setSelection(3);
            controller->state().flushNotifications();
        } else {
            scale = 1;
            shown = wholePaint();
        }
        frames(90); // the selection's springs come to rest and the hub ticks on, past a second
        const int missed = host.keptLayers().misses();
        wholePaint();
        EXPECT_EQ(host.keptLayers().misses(), missed) << "the ticks let go of no picture the whole panel draws";
        for (int tick = 0; tick < 3; ++tick) {
            frames(1);
            EXPECT_LE(largestDifference(shown, wholePaint()), 2) << "tick " << tick;
        }
        controller->escapePressed();
        settle();
        controller.reset();
    }
}

// A tick of the hub's motion alone builds and lays out only the layers it moves; the
// rest of the frame is the one laid out before, and the frame is what a whole rebuild
// lays out, with the damage a whole rebuild's comparison finds.
TEST_F(OverlayHostViewFrames, AHubTickLaysOutOnlyTheHubAndPaintsWhatAWholeRebuildPaints)
{
    for (OverlayLayoutStyle style : {OverlayLayoutStyle::spiral, OverlayLayoutStyle::circular}) {
        SCOPED_TRACE(int(style));
        OverlayHostView& host = present(style);
        settleFrames(host);
        const Size s = size();
        const Rect whole(0, 0, s.width, s.height);
        auto drawn = [&](const kit::LayoutNode& tree) {
            QImage picture(int(std::ceil(s.width * 2)), int(std::ceil(s.height * 2)),
                           QImage::Format_ARGB32_Premultiplied);
            picture.fill(Qt::transparent);
            QPainter p(&picture);
            p.scale(2, 2);
            kit::render(p, tree, {nullptr, context.originInGlobal, 2, nullptr});
            return picture;
        };
        for (int tick = 0; tick < 3; ++tick) {
            const kit::PaintedFrame before(host.preparedFrame());
            const std::optional<double> delay = host.nextFrameDelay();
            ASSERT_TRUE(delay) << "the hub ticks";
            sim->scheduler.advance(*delay + 0.001);
            const std::vector<Rect> damage = host.prepareFrame(s, context);
            const kit::LayoutNode& ticked = host.preparedFrame();
            for (const char* still : {"wedges", "well", "closeButtons"})
                EXPECT_EQ(ticked.find(QLatin1String(still))->node, before.tree().find(QLatin1String(still))->node)
                    << still << " is not built again";
            for (const char* moving : {"halo", "ring", "coupling"})
                EXPECT_NE(ticked.find(QLatin1String(moving))->node, before.tree().find(QLatin1String(moving))->node)
                    << moving << " is built again";

            const kit::PaintedFrame rebuilt(kit::layout(host.body(), s));
            EXPECT_TRUE(kit::damagedRects(kit::PaintedFrame(ticked), rebuilt).empty());
            EXPECT_EQ(damage, kit::coalescedRects(kit::damagedRects(before, rebuilt), whole));
            EXPECT_FALSE(damage.empty());
            EXPECT_EQ(drawn(ticked), drawn(rebuilt.tree())) << "tick " << tick;
        }
        // A change the state publishes lays the whole frame out again.
        const kit::LayoutNode* wedges = host.preparedFrame().find(QStringLiteral("wedges"));
        const auto wedgesNode = wedges->node;
        controller->state().setSelection(2);
        controller->state().flushNotifications();
        host.prepareFrame(s, context);
        EXPECT_NE(host.preparedFrame().find(QStringLiteral("wedges"))->node, wedgesNode);
        controller->escapePressed();
        settle();
        controller.reset();
    }
}

// The line the latency figures read names the first painted frame that shows the
// cards: one laid out from the revealed state. A frame laid out before the reveal and
// painted after it (the window's first exposure) shows none of them.
// Revealed before its first frame is laid out, a presentation's first frame shows
// the reveal's start values (what a hidden frame shows) and is the cards line's.
TEST(OverlayHostViewCardsLine, AFirstFrameLaidOutRevealedStartsTheRevealAndNamesTheCards)
{
    for (OverlayLayoutStyle style : {OverlayLayoutStyle::strip, OverlayLayoutStyle::grid, OverlayLayoutStyle::list,
                                     OverlayLayoutStyle::circular, OverlayLayoutStyle::spiral}) {
        LogCapture log;
        InMemoryConfigStore defaults;
        ManualClock clock;
        QImage pictures[2];
        for (const bool revealed : {false, true}) {
            auto state = std::make_shared<OverlayState>(defaults, clock);
            state->setLayoutStyle(style);
            state->setAvailableContentWidth(1200);
            state->setAvailableContentHeight(800);
            std::vector<WindowEntry> cards(6);
            for (int i = 0; i < 6; ++i)
                cards[std::size_t(i)].windowID = WindowID(i + 1);
            state->load(std::move(cards), std::nullopt, 1);
            state->setPresentationID(1);
            state->setIsRevealed(false);
            state->setIsVisible(true);
            if (revealed) {
                ASSERT_TRUE(state->reveal(1));
            }
            OverlayHostView host(state, {}, nullptr, nullptr, nullptr, &clock, 1);
            const Size s = state->layout().contentPanelSize();
            const HostedDrawContext context{{100, 100}, 1};
            host.prepareFrame(s, context);
            clock.advance(0.004);
            QImage& picture = pictures[revealed ? 1 : 0];
            picture = QImage(int(std::ceil(s.width)), int(std::ceil(s.height)), QImage::Format_ARGB32_Premultiplied);
            picture.fill(Qt::transparent);
            {
                QPainter p(&picture);
                host.paint(p, s, context);
            }
            EXPECT_EQ(log.contains(QStringLiteral("cards first drawn in presentation 1 ")), revealed) << int(style);
            log.clear();
            if (revealed) {
                EXPECT_TRUE(host.nextFrameDelay()) << int(style) << ": the reveal plays";
            }
        }
        EXPECT_EQ(pictures[1], pictures[0]) << int(style) << ": the reveal's first frame shows what a hidden one does";
    }
}

TEST(OverlayHostViewCardsLine, NamesTheFirstPaintedFrameLaidOutRevealed)
{
    for (OverlayLayoutStyle style : {OverlayLayoutStyle::strip, OverlayLayoutStyle::list, OverlayLayoutStyle::spiral}) {
        LogCapture log;
        InMemoryConfigStore defaults;
        ManualClock clock;
        auto state = std::make_shared<OverlayState>(defaults, clock);
        state->setLayoutStyle(style);
        state->setAvailableContentWidth(1200);
        state->setAvailableContentHeight(800);
        std::vector<WindowEntry> cards(6);
        for (int i = 0; i < 6; ++i)
            cards[std::size_t(i)].windowID = WindowID(i + 1);
        state->load(std::move(cards), std::nullopt, 1);
        state->setPresentationID(1);
        state->setIsRevealed(false);
        OverlayHostView host(state, {}, nullptr, nullptr, nullptr, &clock, 1);
        const Size s = state->layout().contentPanelSize();
        const HostedDrawContext context{{100, 100}, 1};
        QImage picture(int(std::ceil(s.width)), int(std::ceil(s.height)), QImage::Format_ARGB32_Premultiplied);
        const auto paint = [&] {
            picture.fill(Qt::transparent);
            QPainter p(&picture);
            host.paint(p, s, context);
        };
        const QString line = QStringLiteral("cards first drawn in presentation 1 ");

        host.prepareFrame(s, context); // ahead of the show: hidden
        state->setIsVisible(true);
        ASSERT_TRUE(state->reveal(1));
        clock.advance(0.004);
        paint(); // the exposure draws what was laid out
        EXPECT_FALSE(log.contains(line)) << int(style) << ": a frame laid out hidden shows no cards";

        // The reveal's first frame, its cards at their start values: where that changes
        // no pixel of the frame painted, the screen shows it already.
        const bool unchanged = host.prepareFrame(s, context).empty();
        EXPECT_EQ(log.contains(line), unchanged) << int(style);
        paint();
        EXPECT_TRUE(log.contains(line)) << int(style);
        EXPECT_TRUE(host.nextFrameDelay()) << int(style) << ": the reveal plays";
    }
}

// The window's show lays its first frame out and its exposure paints it: that first
// paint is the reveal's first frame, whatever comes in the turns after the show.
TEST_F(OverlayHostViewFrames, ThePresentationsFirstPaintIsLaidOutRevealed)
{
    for (OverlayLayoutStyle style : {OverlayLayoutStyle::strip, OverlayLayoutStyle::grid, OverlayLayoutStyle::list,
                                     OverlayLayoutStyle::circular, OverlayLayoutStyle::spiral}) {
        settings.setOverlayLayoutStyle(style);
        const ProcessID editor = sim->platform().app(QStringLiteral("Editor"));
        sim->platform().windows(editor, 6);
        startController();
        auto panel = sim->overlayPanels.lastPanel();
        ASSERT_TRUE(panel);
        auto* host = dynamic_cast<OverlayHostView*>(panel->content().get());
        ASSERT_TRUE(host);
        const QString line = QStringLiteral("cards first drawn in presentation ");
        bool shownRevealed = false, cardsAtFirstPaint = false;
        QImage first;
        panel->setShowHandler([&] {
            shownRevealed = controller->state().isVisible() && controller->state().isRevealed();
            const Size s = panel->frame().size;
            host->prepareFrame(s, context); // the show lays the frame out
            first =
                QImage(int(std::ceil(s.width * 2)), int(std::ceil(s.height * 2)), QImage::Format_ARGB32_Premultiplied);
            first.fill(Qt::transparent);
            QPainter p(&first);
            p.scale(2, 2);
            host->paint(p, s, context); // the exposure
            cardsAtFirstPaint = logs.contains(line);
        });
        controller->handlePress(TriggerSource::mouse);
        settle();
        ASSERT_TRUE(controller->state().isVisible()) << int(style);
        EXPECT_TRUE(shownRevealed) << int(style) << ": revealed before the show";
        EXPECT_TRUE(cardsAtFirstPaint) << int(style) << ": the cards wait for a frame after the first";
        ASSERT_TRUE(host->nextFrameDelay()) << int(style) << ": the reveal plays from there";
        settleFrames(*host);
        EXPECT_NE(panel->renderContent(context.originInGlobal), first)
            << int(style) << ": the first frame showed the cards at their start values";
        panel->setShowHandler({});
        controller->escapePressed();
        settle();
        controller.reset();
        sim->scheduler.runDue();
        logs.clear();
    }
}

TEST_F(OverlayHostViewFrames, DrawingScratchOutlivesAHideAndWhatAFirstFrameNeedsOutlivesALongPause)
{
    kit::releaseKeptPictures();
    auto showAndPaint = [&] { paintAtTwice(present(OverlayLayoutStyle::list)); };
    auto hide = [&] { hideOverlay(); };
    showAndPaint();
    const std::size_t drawnWith = kit::scratchLayersHeld().count;
    ASSERT_GT(drawnWith, 0u) << "the list's frame draws through scratch layers";
    hide();
    EXPECT_EQ(kit::scratchLayersHeld().count, std::min(drawnWith, kit::kKeptScratchLayers)) << "kept over the hide";
    sim->scheduler.advance(OverlayHostView::kKeepScratchSeconds - 1);
    EXPECT_GT(kit::scratchLayersHeld().count, 0u);
    // Shown again before the time is up: not let go while shown, and the next hide
    // keeps them its own while.
    controller->handlePress(TriggerSource::mouse);
    settle();
    ASSERT_TRUE(controller->state().isVisible());
    sim->scheduler.advance(2);
    EXPECT_GT(kit::scratchLayersHeld().count, 0u) << "shown";
    hide();
    sim->scheduler.advance(OverlayHostView::kKeepScratchSeconds - 1);
    EXPECT_GT(kit::scratchLayersHeld().count, 0u);
    const kit::PicturesHeld overTheHide = kit::scratchLayersHeld();
    sim->scheduler.advance(2);
    // Hidden a while, what the reveal's later frames drew through goes; the layers
    // the list's first frame draws its glass and shadows through stay.
    const kit::PicturesHeld afterAPause = kit::scratchLayersHeld();
    EXPECT_GT(afterAPause.count, 0u) << "what the next first frame draws through stays";
    EXPECT_LE(afterAPause.bytes, kit::kKeptScratchBytes);
    EXPECT_LE(afterAPause.bytes, overTheHide.bytes);
    sim->scheduler.advance(3600);
    EXPECT_EQ(kit::scratchLayersHeld().count, afterAPause.count) << "an hour later, still there";
    // Drawn again after the pause, the frame makes no layer the pause kept.
    showAndPaint();
    EXPECT_EQ(kit::scratchLayersHeld().count, drawnWith);
}

TEST_F(OverlayHostViewFrames, AFirstFrameAfterALongPauseFindsTheScratchItDrawsThroughKept)
{
    auto paintFirstFrame = [&](OverlayHostView& host) {
        host.prepareFrame(size(), context);
        paintAtTwice(host);
    };
    auto hide = [&] { hideOverlay(); };
    for (const OverlayLayoutStyle style :
         {OverlayLayoutStyle::spiral, OverlayLayoutStyle::circular, OverlayLayoutStyle::strip, OverlayLayoutStyle::grid,
          OverlayLayoutStyle::list}) {
        kit::releaseKeptPictures();
        OverlayHostView& host = present(style);
        paintFirstFrame(host);
        settleFrames(host); // the reveal's frames draw through their own layers too
        hide();
        sim->scheduler.advance(OverlayHostView::kKeepScratchSeconds + 1);
        const kit::PicturesHeld made = kit::scratchLayersMade();
        controller->handlePress(TriggerSource::mouse);
        settle();
        controller->state().flushNotifications();
        ASSERT_TRUE(controller->state().isVisible()) << int(style);
        paintFirstFrame(host);
        EXPECT_EQ(kit::scratchLayersMade().count, made.count)
            << int(style) << ": the pause let go of a layer the first frame draws through";
        hide();
        controller.reset();
        sim->scheduler.runDue();
    }
}

// What keeps the process's memory warm, and the panel's rehearsal beside it, run every
// few seconds while the overlay is hidden, for as long as it stays hidden, and not
// while it is shown.
TEST_F(OverlayHostViewFrames, KeepsMemoryWarmWhileHiddenAndOnlyThen)
{
    int rounds = 0;
    PlatformServices bundle = sim->bundle();
    bundle.idleUpkeep = [&rounds] { ++rounds; };
    controller = SwitcherController::create(settings, permissions, registry, mruTracker, thumbnails, triggerMonitor,
                                            hotKeyMonitor, bundle);
    OverlayHostView& host = present(OverlayLayoutStyle::grid);
    host.setWarmUpRunner([](std::function<void()> work) { work(); });
    // Not held: the panel holds the view, whose rounds must end with the switcher.
    SimulatedOverlayPanel* panel = sim->overlayPanels.lastPanel().get();
    ASSERT_TRUE(panel);
    const double every = OverlayHostView::kHiddenUpkeepSeconds;
    sim->scheduler.advance(3 * every);
    EXPECT_EQ(rounds, 0) << "shown";
    EXPECT_EQ(panel->keepWarmCount(), 0) << "shown";
    hideOverlay();
    sim->scheduler.advance(every);
    EXPECT_EQ(rounds, 1);
    sim->scheduler.advance(3600);
    EXPECT_EQ(rounds, 1 + int(3600 / every)) << "an hour hidden";
    EXPECT_EQ(panel->keepWarmCount(), rounds);
    controller->handlePress(TriggerSource::mouse);
    settle();
    ASSERT_TRUE(controller->state().isVisible());
    sim->scheduler.advance(4 * every);
    EXPECT_EQ(rounds, 1 + int(3600 / every)) << "shown again";
    EXPECT_EQ(panel->keepWarmCount(), rounds) << "shown again";
    hideOverlay();
    controller.reset();
    sim->scheduler.advance(4 * every);
    EXPECT_EQ(rounds, 1 + int(3600 / every)) << "after the switcher went";
}

// What the start needed and presses do not is given back once, at the first hidden
// round after the overlay was first shown: not while it has never been, nor again.
TEST_F(OverlayHostViewFrames, GivesBackUnusedMemoryOnceAfterTheFirstShowing)
{
    int rounds = 0;
    int releases = 0;
    PlatformServices bundle = sim->bundle();
    bundle.idleUpkeep = [&rounds] { ++rounds; };
    bundle.releaseUnusedPages = [&releases] { ++releases; };
    controller = SwitcherController::create(settings, permissions, registry, mruTracker, thumbnails, triggerMonitor,
                                            hotKeyMonitor, bundle);
    sim->platform().windows(sim->platform().app(QStringLiteral("Editor")), 3);
    startController();
    auto* host = dynamic_cast<OverlayHostView*>(sim->overlayPanels.lastPanel()->content().get());
    ASSERT_TRUE(host);
    host->setWarmUpRunner([](std::function<void()> work) { work(); });
    const double every = OverlayHostView::kHiddenUpkeepSeconds;
    sim->scheduler.advance(3 * every);
    ASSERT_GT(rounds, 0);
    EXPECT_EQ(releases, 0) << "never shown";
    for (int presentation = 0; presentation < 2; ++presentation) {
        controller->handlePress(TriggerSource::mouse);
        settle();
        ASSERT_TRUE(controller->state().isVisible());
        hideOverlay();
        sim->scheduler.advance(3 * every);
        EXPECT_EQ(releases, 1) << "after showing " << presentation + 1;
    }
}

// A clock that runs on while it is read, as the system's does while a frame is built.
class RunningClock final : public Clock {
public:
    explicit RunningClock(quint64 nanosecondsARead) : step_(nanosecondsARead) {}
    double now() const override { return 800'000'000.0 + double(uptime_.load()) / 1e9; }
    quint64 uptimeNanoseconds() const override { return uptime_.fetch_add(step_); }

private:
    quint64 step_;
    mutable std::atomic<quint64> uptime_{1'000'000'000ULL};
};

// However the clock moves on while a frame is built, the last frame an animation asks
// for shows its end: a frame built after it changes nothing. One whose values were
// sampled a moment before they settled would leave the panel a hair off its rest.
TEST(OverlayHostViewAtRest, TheLastFrameAnAnimationAsksForShowsItsEnd)
{
    std::vector<WindowEntry> entries(6);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].windowID = WindowID(i + 1);
        entries[i].title = QStringLiteral("window %1").arg(i + 1);
        entries[i].applicationName = QStringLiteral("Editor");
    }
    for (const quint64 step : {13'000ULL, 30'000ULL, 71'000ULL, 160'000ULL})
        for (const OverlayLayoutStyle style : {OverlayLayoutStyle::list, OverlayLayoutStyle::grid}) {
            SCOPED_TRACE(testing::Message() << int(style) << ", " << step << " ns a read");
            InMemoryConfigStore defaults;
            RunningClock clock(step);
            auto state = std::make_shared<OverlayState>(defaults, clock);
            state->setLayoutStyle(style);
            state->setAvailableContentWidth(1200);
            state->setAvailableContentHeight(800);
            state->setPresentationID(1);
            state->setIsVisible(true);
            state->load(entries, std::nullopt, 1);
            state->reveal(1);
            state->flushNotifications();
            OverlayHostView host(state, {}, nullptr, nullptr, nullptr, &clock, 2);
            const HostedDrawContext context{{100, 100}, 2};
            const Size size = state->layout().panelSize();
            // Frames back to back, time passing only as the clock is read.
            auto untilAtRest = [&] {
                int frames = 0;
                do
                    host.prepareFrame(size, context);
                while (host.nextFrameDelay() && ++frames < 20'000);
                ASSERT_FALSE(host.nextFrameDelay());
                for (int i = 0; i < 1000; ++i)
                    (void)clock.uptimeNanoseconds(); // and a while later
                EXPECT_TRUE(host.prepareFrame(size, context).empty());
            };
            untilAtRest();
            state->setSelection(3); // a spring
            state->flushNotifications();
            untilAtRest();
        }
}

} // namespace
} // namespace ambrellis::test
