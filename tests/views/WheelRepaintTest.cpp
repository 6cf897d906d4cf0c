// The spiral wheel in a selection spring, repainted only where it changed (as the
// panel does) frame after frame, stays the picture a full repaint draws.

#include "overlay/OverlayState.h"
#include "platform/Clock.h"
#include "platform/InMemoryConfigStore.h"
#include "platform/simulated/SimulatedBackdrop.h"
#include "views/RadialArrangement.h"
#include "views/kit/Damage.h"
#include "views/kit/Render.h"

#include "support/ImageDifference.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QRegion>

using namespace ambrellis;
using namespace ambrellis::kit;
using ambrellis::test::largestDifference;

namespace {

// One way of drawing the frames: its own kept layers and its own picture.
struct Painter {
    LayerCache cache;
    QImage picture;
};

// Where two pictures differ, for the message.
std::string difference(const QImage& a, const QImage& b)
{
    QRect box;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (const QRgb p = a.pixel(x, y), q = b.pixel(x, y); p != q) {
                box |= QRect(x, y, 1, 1);
                worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                  std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            }
    return QStringLiteral("%1,%2 %3x%4 by up to %5")
        .arg(box.x())
        .arg(box.y())
        .arg(box.width())
        .arg(box.height())
        .arg(worst)
        .toStdString();
}

// A spiral of nine cards and two pins, shown and loaded.
void loadNineCardSpiral(OverlayState& model)
{
    model.setAvailableContentWidth(900);
    model.setAvailableContentHeight(700);
    model.setLayoutStyle(OverlayLayoutStyle::spiral);
    model.setPinnedShortcuts({PinnedShortcut::link(QUrl(QStringLiteral("https://one.example/"))),
                              PinnedShortcut::link(QUrl(QStringLiteral("https://two.example/")))});
    std::vector<WindowEntry> cards;
    for (int i = 0; i < 9; ++i) {
        WindowEntry e;
        e.windowID = WindowID(10 + i);
        e.processID = ProcessID(100 + i % 3);
        e.applicationName = QStringLiteral("App%1").arg(i % 3);
        e.title = QStringLiteral("Window %1").arg(i);
        cards.push_back(e);
    }
    model.setPresentationID(1);
    model.setIsVisible(true);
    model.load(cards, std::nullopt, 0);
}

} // namespace

TEST(WheelRepaint, ADamagedRepaintThroughASpringMatchesAFullOne)
{
    InMemoryConfigStore defaults;
    ManualClock clock;
    OverlayState model(defaults, clock);
    loadNineCardSpiral(model);

    const double scale = 2;
    SimulatedBackdrop desk({1600, 1000});
    ManualFrameClock frames;
    Animator animator(frames);
    WheelResources resources;
    resources.animator = &animator;
    resources.displayScale = scale;
    const EnvironmentValues env = EnvironmentValues::forScheme(ColorScheme::dark);
    const Size size = RadialArrangement(model, std::nullopt, env, nullptr, false).panelSize();
    const Rect whole(0, 0, size.width, size.height);
    desk.captureBehind(Rect(40, 60, size.width, size.height), scale);

    Painter damaged, full;
    for (Painter* p : {&damaged, &full}) {
        p->picture = QImage(int(size.width * scale), int(size.height * scale), QImage::Format_ARGB32_Premultiplied);
        p->picture.fill(Qt::transparent);
    }
    auto draw = [&](Painter& into, const LayoutNode& tree, const QRegion& region) {
        const RenderContext rc{&desk, {40, 60}, scale, &into.cache};
        QPainter p(&into.picture);
        p.scale(scale, scale);
        p.setClipRegion(region);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(whole.toQRectF(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        render(p, tree, rc);
        p.end();
        into.cache.endFrame();
    };

    PaintedFrame previous;
    double largestShare = 0;
    for (int frame = 0; frame < 8; ++frame) {
        frames.t += 1.0 / 60;
        resources.frameDate = frames.t;
        if (frame % 3 == 1)
            model.setSelection((model.selectedIndex().value_or(0) + 1) % 9);
        damaged.cache.beginPresentation(model.presentationID());
        const RadialArrangement wheel(model, std::nullopt, env, &resources, false);
        PaintedFrame next(layout(wheel.radial(), size));
        QRegion region;
        const std::vector<Rect> rects =
            previous.isEmpty() ? std::vector<Rect>{whole} : coalescedRects(damagedRects(previous, next), whole);
        double area = 0;
        for (const Rect& r : rects) {
            region += r.toQRectF().toAlignedRect();
            area += r.area();
        }
        if (!previous.isEmpty())
            largestShare = std::max(largestShare, area / whole.area());
        draw(damaged, next.tree(), region);
        // The panel paints under the region it was asked for: all of it, for a full frame.
        draw(full, next.tree(), QRegion(whole.toQRectF().toAlignedRect()));
        ASSERT_TRUE(damaged.picture == full.picture)
            << "frame " << frame << ": " << difference(damaged.picture, full.picture);
        previous = std::move(next);
    }
    // The spring moves two wedges and the hub, not the whole wheel.
    EXPECT_GT(largestShare, 0);
    EXPECT_LT(largestShare, 0.6);
}

// The first frame of a presentation draws the wedges straight, a rounding step or two
// from their kept pictures; the frame after repaints them as the kept pictures, so from
// then on a repaint of what changed is exactly a full one.
class WheelFirstFrame : public testing::TestWithParam<ColorScheme> {};

TEST_P(WheelFirstFrame, IsDrawnStraightAndRepaintedExactlyByTheNext)
{
    InMemoryConfigStore defaults;
    ManualClock clock;
    OverlayState model(defaults, clock);
    loadNineCardSpiral(model);
    const double scale = 2;
    SimulatedBackdrop desk({1600, 1000});
    WheelResources resources;
    resources.displayScale = scale;
    const EnvironmentValues env = EnvironmentValues::forScheme(GetParam());
    const Size size = RadialArrangement(model, std::nullopt, env, nullptr, false).panelSize();
    const Rect whole(0, 0, size.width, size.height);
    desk.captureBehind(Rect(40, 60, size.width, size.height), scale);

    Painter straight, layered;
    straight.cache.setDrawsFirstFrameStraight(true);
    for (Painter* p : {&straight, &layered}) {
        p->picture = QImage(int(size.width * scale), int(size.height * scale), QImage::Format_ARGB32_Premultiplied);
        p->picture.fill(Qt::transparent);
    }
    auto draw = [&](Painter& into, const LayoutNode& tree, const std::vector<Rect>& rects) {
        into.cache.beginPresentation(model.presentationID());
        QRegion region;
        for (const Rect& r : rects)
            region += r.toQRectF().toAlignedRect();
        QPainter p(&into.picture);
        p.scale(scale, scale);
        p.setClipRegion(region);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(whole.toQRectF(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        render(p, tree, {&desk, {40, 60}, scale, &into.cache});
        p.end();
        into.cache.endFrame();
    };

    PaintedFrame previous;
    for (int frame = 0; frame < 3; ++frame) {
        if (frame == 2)
            model.setSelection(3);
        const RadialArrangement wheel(model, std::nullopt, env, &resources, false);
        PaintedFrame next(layout(wheel.radial(), size));
        // As the panel repaints: what changed and what the frame before drew straight.
        std::vector<Rect> damage{whole};
        if (!previous.isEmpty()) {
            damage = damagedRects(previous, next);
            for (const Rect& r : straight.cache.drawnStraight(scale))
                damage.push_back(r);
            damage = coalescedRects(damage, whole);
        }
        draw(straight, next.tree(), damage);
        draw(layered, next.tree(), {whole});
        if (frame == 0) {
            // Every wedge was drawn straight, within three steps of its kept picture.
            EXPECT_EQ(straight.cache.drawnStraight(scale).size(), 9u);
            EXPECT_FALSE(straight.picture == layered.picture);
            EXPECT_LE(largestDifference(straight.picture, layered.picture), 3);
        } else {
            EXPECT_TRUE(straight.cache.drawnStraight(scale).empty());
            ASSERT_TRUE(straight.picture == layered.picture)
                << "frame " << frame << ": " << difference(straight.picture, layered.picture);
        }
        previous = std::move(next);
    }
}

INSTANTIATE_TEST_SUITE_P(Schemes, WheelFirstFrame, testing::Values(ColorScheme::dark, ColorScheme::light));
