// The kit's own coverage of straight-edged outlines is held to Qt's raster engine's
// fill of the same path, level for level: the hub ring's bands are drawn with it, and
// the picture must not change by a step.

#include "views/kit/PolygonCoverage.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <numbers>

using namespace ambrellis::kit;

namespace {

// Qt's anti-aliased fill in opaque white onto a clear picture: its alpha is the coverage.
QImage qtCoverage(const QPainterPath& path, const QTransform& t, QSize size)
{
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setTransform(t);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(path);
    return img;
}

// Rows [0, height) over columns [x0, x1) from the kit, zero outside its runs.
QImage kitCoverage(const PolygonCoverage& c, QSize size, int x0, int x1)
{
    QImage img(size, QImage::Format_Alpha8);
    img.fill(0);
    std::vector<std::uint8_t> row(std::size_t(x1 - x0) + 1, 0xcd);
    for (int y = 0; y < size.height(); ++y)
        c.row(y, x0, x1, row.data(), [&](int b, int e) {
            for (int x = b; x < e; ++x)
                img.scanLine(y)[x] = row[std::size_t(x - x0)];
        });
    return img;
}

std::string firstDifference(const QImage& qt, const QImage& kit, int x0, int x1, int y0 = 0, int y1 = -1)
{
    for (int y = y0; y < (y1 < 0 ? qt.height() : y1); ++y)
        for (int x = x0; x < x1; ++x) {
            const int a = qAlpha(reinterpret_cast<const QRgb*>(qt.constScanLine(y))[x]);
            const int b = kit.constScanLine(y)[x];
            if (a != b)
                return "at " + std::to_string(x) + "," + std::to_string(y) + ": Qt " + std::to_string(a) + ", kit "
                       + std::to_string(b);
        }
    return {};
}

// The hub's contour offset to either side, as a band of two polygons.
QPainterPath ring(QPointF c, double radius, double width, double phase, int corners)
{
    QPainterPath p;
    p.setFillRule(Qt::OddEvenFill);
    for (const double side : {radius + width / 2, radius - width / 2}) {
        for (int i = 0; i < corners; ++i) {
            const double a = 2 * std::numbers::pi * i / corners;
            const double r = side * (1 + 0.02 * (std::sin(3 * a + phase) + 0.32 * std::sin(5 * a - 2 * phase)));
            const QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
            i == 0 ? p.moveTo(pt) : p.lineTo(pt);
        }
        p.closeSubpath();
    }
    return p;
}

} // namespace

TEST(PolygonCoverage, EveryPixelIsTheLevelQtsRasterEngineFillsItAt)
{
    std::uint32_t seed = 7;
    auto unit = [&seed] { return (seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xffff) / 65536.0; };
    struct Case {
        std::string name;
        QPainterPath path;
        QTransform t;
    };
    std::vector<Case> cases;
    for (const double scale : {1.0, 2.0, 1.25})
        for (int k = 0; k < 3; ++k)
            cases.push_back({"a ring at scale " + std::to_string(scale) + " no. " + std::to_string(k),
                             ring({60.3 + k * 0.37, 55.1 + k * 0.21}, 40 + 3 * k, 1.4 + 4 * k, 0.7 * k, 180),
                             QTransform::fromTranslate(unit() * 3 - 1.5, unit() * 3).scale(scale, scale)});
    // Stars crossing themselves, under either fill rule, some turned.
    for (int k = 0; k < 12; ++k) {
        QPainterPath p;
        p.setFillRule(k % 2 ? Qt::WindingFill : Qt::OddEvenFill);
        const int corners = 5 + k * 3;
        for (int i = 0; i < corners; ++i) {
            const QPointF pt(10 + unit() * 100, 8 + unit() * 90);
            i == 0 ? p.moveTo(pt) : p.lineTo(pt);
        }
        p.closeSubpath();
        // An open second subpath: a fill closes it.
        p.moveTo(20.5, 20.25);
        p.lineTo(60, 23.125);
        p.lineTo(33.3, 70.7);
        QTransform t = QTransform::fromTranslate(unit() * 4, unit() * 4);
        if (k % 3 == 0)
            t.rotate(unit() * 90);
        cases.push_back({"a star no. " + std::to_string(k), p, t});
    }
    // Edges on whole and half pixels, vertical and horizontal, and a sliver.
    {
        QPainterPath p;
        p.moveTo(10, 10);
        p.lineTo(50, 10);
        p.lineTo(50, 40.5);
        p.lineTo(10.5, 40.5);
        p.closeSubpath();
        p.moveTo(60, 5);
        p.lineTo(60.2, 90);
        p.lineTo(60.1, 5);
        cases.push_back({"straight edges and a sliver", p, {}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QSize size(260, 240);
        PolygonCoverage kit;
        ASSERT_TRUE(kit.build(c.path, c.t));
        const QImage qt = qtCoverage(c.path, c.t, size);
        // Whole rows, and columns cut short on both sides (as a clip cuts them).
        EXPECT_EQ(firstDifference(qt, kitCoverage(kit, size, 0, size.width()), 0, size.width()), "");
        EXPECT_EQ(firstDifference(qt, kitCoverage(kit, size, 47, 131), 47, 131), "");
        // Built for some rows only (a band cut to a box): those rows are the same.
        for (const auto& [from, to] : {std::pair{37, 91}, std::pair{40, 41}, std::pair{0, 60}, std::pair{100, 240}}) {
            SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
            PolygonCoverage rows;
            ASSERT_TRUE(rows.build(c.path, c.t, from, to));
            EXPECT_EQ(firstDifference(qt, kitCoverage(rows, size, 0, size.width()), 0, size.width(), from, to), "");
        }
    }
}

TEST(PolygonCoverage, CurvesAndFarCornersAreLeftToQt)
{
    PolygonCoverage kit;
    QPainterPath round;
    round.addEllipse(QRectF(0, 0, 20, 20));
    EXPECT_FALSE(kit.build(round, {}));
    QPainterPath far;
    far.moveTo(0, 0);
    far.lineTo(1e6, 0);
    far.lineTo(0, 10);
    EXPECT_FALSE(kit.build(far, {}));
    QPainterPath none;
    EXPECT_TRUE(kit.build(none, {}));
    EXPECT_EQ(kit.top(), kit.bottom());
}
