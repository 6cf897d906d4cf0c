#include "CardViewsSupport.h"

#include "views/WindowCardView.h"
#include "views/kit/Render.h"

#include <gtest/gtest.h>

using namespace ambrellis;
using namespace ambrellis::kit;
using namespace ambrellis::test;

namespace {

// Squares in a row, each kept under its own key; the colours are what the tree says.
View squares(const QStringList& keys, const std::vector<Color>& colours)
{
    std::vector<View> row;
    for (std::size_t i = 0; i < colours.size(); ++i)
        row.push_back(
            fill(Shape::roundedRectangle(2), colours[i]).frame(8, 8).blur(1).cachedLayerWhenRepeated(keys[qsizetype(i)]));
    return hstack(std::move(row), 2);
}

QStringList keys(const QString& look)
{
    QStringList k;
    for (int i = 0; i < 10; ++i)
        k << look + QString::number(i);
    return k;
}

QImage card(const QImage& still, OverlayCardMetrics m, LayerCache* cache)
{
    WindowCardView c;
    c.entry = window("Notes", "Shopping");
    c.thumbnail = still;
    c.metrics = m;
    const QImage img = renderImage(c.body(darkEnvironment()).cachedLayerWhenRepeated(c.contentKey(darkEnvironment())),
                                   c.metrics.size, {nullptr, {}, 2, cache});
    if (cache)
        cache->endFrame();
    return img;
}

QImage still(QColor c)
{
    QImage img(208, 130, QImage::Format_ARGB32_Premultiplied);
    img.fill(c);
    return img;
}

} // namespace

TEST(KeptWhenRepeated, AFewPicturesAFrameTheRestDrawnStraightAndKeptLater)
{
    LayerCache cache;
    const RenderContext ctx{nullptr, {}, 2, &cache};
    const Color red = Color::rgb8(200, 40, 40), blue = Color::rgb8(0, 0, 255);
    const std::vector<Color> reds(10, red);
    const QImage plain = renderImage(squares(keys("a"), reds), {100, 8}, {nullptr, {}, 2, nullptr});
    auto frame = [&](const View& v) {
        const QImage img = renderImage(v, {100, 8}, ctx);
        cache.endFrame();
        return img;
    };
    // Every frame looks as the tree drawn without keeping would.
    EXPECT_EQ(frame(squares(keys("a"), reds)), plain);
    EXPECT_EQ(cache.misses(), 10);
    EXPECT_EQ(cache.size(), 10u);
    const std::size_t firstBytes = cache.bytes();
    EXPECT_GT(firstBytes, 0u);
    // Three were made; the next frame makes the seven left.
    EXPECT_EQ(frame(squares(keys("a"), reds)), plain);
    EXPECT_EQ(cache.hits(), 3);
    EXPECT_GT(cache.bytes(), 3 * firstBytes);
    // A kept picture stands for its key, whatever the tree says now.
    EXPECT_EQ(frame(squares(keys("a"), std::vector<Color>(10, blue))), plain);
    EXPECT_EQ(cache.hits(), 13);
    // One key changed, as when one card is hovered: made at once, the rest kept.
    std::vector<Color> oneBlue = reds;
    oneBlue[4] = blue;
    QStringList changedKeys = keys("a");
    changedKeys[4] = QStringLiteral("blue");
    const QImage changed = frame(squares(changedKeys, oneBlue));
    EXPECT_EQ(cache.hits(), 22);
    EXPECT_GT(changed.pixelColor(4 * 20 + 8, 8).blue(), 150);
    EXPECT_EQ(frame(squares(changedKeys, oneBlue)), changed);
    EXPECT_EQ(cache.hits(), 32);
    // Keys drawn straight and not drawn again are dropped with the frame.
    frame(squares(keys("b"), reds));
    frame(squares(keys("b"), reds));
    EXPECT_EQ(cache.size(), 10u);
}

TEST(KeptWhenRepeated, ACardsPictureFollowsItsStillAndSize)
{
    LayerCache cache;
    using Metrics = OverlayCardMetrics;
    const Metrics strip = Metrics::metrics(OverlayLayoutStyle::strip, OverlayViewMode::window);
    const Metrics grid = Metrics::metrics(OverlayLayoutStyle::grid, OverlayViewMode::window);
    const QImage red = still(QColor(220, 30, 30)), green = still(QColor(30, 220, 30));
    // Kept over frames, a card shows the still and size it is given now.
    struct Case {
        QImage still;
        Metrics metrics;
    };
    for (const Case& c : {Case{red, strip}, Case{red, strip}, Case{green, strip}, Case{green, strip}, Case{green, grid},
                          Case{red, grid}, Case{red, grid}}) {
        const QImage kept = card(c.still, c.metrics, &cache);
        EXPECT_EQ(kept, card(c.still, c.metrics, nullptr));
    }
    EXPECT_GT(cache.hits(), 0);
}
