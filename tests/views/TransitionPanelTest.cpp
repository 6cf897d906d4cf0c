#include "platform/linux/qt/QtTransitionPanel.h"
#include "views/KitContent.h"
#include "views/TransitionGhostView.h"

#include "views/kit/Animation.h"
#include "views/kit/Layout.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace ambrellis;
using namespace ambrellis::kit;

namespace {

SemanticColors testColors()
{
    SemanticColors c;
    c.windowBackground = Color::white(0.9);
    c.label = Color::black(0.85);
    return c;
}

std::shared_ptr<HostedContent> ghost(std::optional<QImage> image, std::optional<QImage> icon)
{
    return std::make_shared<KitContent>([=] { return TransitionGhostView{image, icon}.body(testColors()); });
}

double easeOut(double f) { return timingCurve(Animation::Kind::easeOut, f); }

} // namespace

TEST(TransitionGhostView, ImageElseIconElseThePlateAlone)
{
    QImage capture(400, 200, QImage::Format_ARGB32);
    capture.fill(Qt::red);
    QImage icon(64, 64, QImage::Format_ARGB32);
    icon.fill(Qt::blue);
    struct Case {
        std::optional<QImage> image, icon;
        int images;
        bool padded;
    };
    const Case cases[] = {
        {capture, icon, 1, false}, {std::nullopt, icon, 1, true}, {std::nullopt, std::nullopt, 0, false}};
    for (const Case& c : cases) {
        const LayoutNode tree = layout(TransitionGhostView{c.image, c.icon}.body(testColors()), Size{300, 200});
        const auto images = tree.findAll<ImageContent>();
        ASSERT_EQ(int(images.size()), c.images);
        if (c.images) {
            const Rect f = images[0]->frame;
            // Fitted keeping the aspect ratio, inside 24 points of padding for an icon.
            EXPECT_NEAR(f.width() / f.height(), c.padded ? 1.0 : 2.0, 1e-6);
            EXPECT_NEAR(f.height(), c.padded ? 152 : 150, 1e-6);
        }
        const auto plates = tree.findAll([](const LayoutNode& n) {
            const auto* d = n.node->as<ShapeDrawing>();
            return d && d->shape.kind == Shape::Kind::roundedRectangle && d->shape.cornerRadius == 10;
        });
        EXPECT_EQ(plates.size(), 2u); // the plate and its border
    }
}

struct FlightFixture : ::testing::Test {
    ManualClock clock;
    ManualScheduler frames{&clock};
    QtTransitionPanels factory{frames, clock, easeOut};
};

TEST_F(FlightFixture, FliesToItsTargetAndCompletesOnce)
{
    auto panel = factory.makeTransitionPanel(Rect(100, 100, 200, 100), ghost(std::nullopt, std::nullopt));
    int completions = 0;
    panel->run(Rect(500, 300, 400, 300), 0.2, [&] { ++completions; });
    EXPECT_TRUE(panel->isVisible());
    frames.advance(0.1);
    EXPECT_EQ(completions, 0);
    const Rect midway = panel->frame();
    EXPECT_GT(midway.minX(), 100);
    EXPECT_LT(midway.minX(), 500);
    // Ease-out: past the half-way point at half the time.
    EXPECT_GT(midway.minX(), 300);
    frames.advance(0.2);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(panel->frame(), Rect(500, 300, 400, 300));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_NEAR(static_cast<QtTransitionPanel&>(*panel).opacity(), 0.05, 0.01);
    frames.advance(1);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(frames.pendingCount(), 0u);
    EXPECT_EQ(factory.flightCount(), 0u);
}

TEST(TransitionPanelFlight, WithoutAnEasingMovesAtAnEvenPace)
{
    ManualClock clock;
    ManualScheduler frames{&clock};
    QtTransitionPanels factory{frames, clock, {}};
    auto panel = factory.makeTransitionPanel(Rect(100, 100, 200, 100), ghost(std::nullopt, std::nullopt));
    panel->run(Rect(500, 300, 400, 300), 0.2, {});
    frames.advance(0.1);
    EXPECT_NEAR(panel->frame().minX(), 300, 35); // half the way at half the time, a frame either side
    frames.advance(0.2);
    EXPECT_EQ(panel->frame(), Rect(500, 300, 400, 300));
}

// The program ending mid-animation: nothing turns the flight's frames again, and the
// panel (its window, its content) must go with the factory instead of holding itself.
TEST(TransitionPanelFlight, AFlightStillInTheAirGoesWithItsFactory)
{
    ManualClock clock;
    ManualScheduler frames{&clock};
    std::weak_ptr<TransitionPanel> weak;
    int completions = 0;
    {
        QtTransitionPanels factory{frames, clock, easeOut};
        auto panel = factory.makeTransitionPanel(Rect(0, 0, 100, 100), ghost(std::nullopt, std::nullopt));
        weak = panel;
        panel->run(Rect(800, 0, 300, 300), 0.42, [&] { ++completions; });
        panel.reset();
        frames.advance(0.1);
        ASSERT_FALSE(weak.expired()); // in the air, the flight keeps it
        EXPECT_EQ(factory.flightCount(), 1u);
    }
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(frames.pendingCount(), 0u);
    EXPECT_EQ(completions, 0);
}

TEST_F(FlightFixture, OverlappingFlightsBothFinishAndACompletionMayDropItsPanel)
{
    std::shared_ptr<TransitionPanel> active;
    int finished = 0;
    auto start = [&](Rect to) {
        auto panel = factory.makeTransitionPanel(Rect(0, 0, 100, 100), ghost(std::nullopt, std::nullopt));
        std::weak_ptr<TransitionPanel> weak = panel;
        active = panel;
        // As the switcher does: drop the reference only if it is still this panel.
        panel->run(to, 0.42, [&active, &finished, weak] {
            ++finished;
            if (active == weak.lock())
                active.reset();
        });
    };
    start(Rect(800, 0, 300, 300));
    frames.advance(0.1);
    start(Rect(0, 600, 300, 300));
    frames.advance(0.35); // the first lands while the second flies
    EXPECT_EQ(finished, 1);
    ASSERT_TRUE(active);
    EXPECT_TRUE(active->isVisible());
    frames.advance(0.2); // the second lands and its completion drops the last reference
    EXPECT_EQ(finished, 2);
    EXPECT_FALSE(active);
    EXPECT_EQ(frames.pendingCount(), 0u);
}
