// A wheel's wedges blended a row at a time (shadow, glass, lighting and rims in one
// walk down each wedge's rows) draw the bits that blending each picture whole in
// turn draws: over every kind of backdrop, at both scales, under a clip on odd
// device pixels and with wedges partly off the picture.

#include "overlay/OverlayState.h"
#include "platform/Clock.h"
#include "platform/InMemoryConfigStore.h"
#include "platform/simulated/SimulatedBackdrop.h"
#include "views/RadialArrangement.h"
#include "views/kit/Render.h"

#include <gtest/gtest.h>

#include <QPainter>

using namespace ambrellis;
using namespace ambrellis::kit;

namespace {

// The simulated desktop's material, handed over only as whole pictures: rows are
// cut from them (the default of Backdrop::materialRows).
class PictureOnlyBackdrop final : public Backdrop {
public:
    explicit PictureOnlyBackdrop(const SimulatedBackdrop& desk) : desk_(desk) {}
    QImage material(const Rect& area, const BackdropRequest& request, double scale) const override
    {
        return desk_.material(area, request, scale);
    }

private:
    const SimulatedBackdrop& desk_;
};

// A desktop still being read: no material yet, so the glass shows its flat colour.
class UnreadBackdrop final : public Backdrop {
public:
    QImage material(const Rect&, const BackdropRequest&, double) const override { return {}; }
};

void loadSpiral(OverlayState& model, int cards)
{
    model.setAvailableContentWidth(900);
    model.setAvailableContentHeight(700);
    model.setLayoutStyle(OverlayLayoutStyle::spiral);
    std::vector<WindowEntry> entries;
    for (int i = 0; i < cards; ++i) {
        WindowEntry e;
        e.windowID = WindowID(10 + i);
        e.processID = ProcessID(100 + i % 3);
        e.applicationName = QStringLiteral("App%1").arg(i % 3);
        e.title = QStringLiteral("Window %1").arg(i);
        entries.push_back(e);
    }
    model.setPresentationID(1);
    model.setIsVisible(true);
    model.load(entries, std::nullopt, 0);
    model.setSelection(2);
}

std::string whereTheyDiffer(const QImage& a, const QImage& b)
{
    QRect box;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                box |= QRect(x, y, 1, 1);
    return QStringLiteral("%1,%2 %3x%4").arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height()).toStdString();
}

} // namespace

TEST(RowBlendedRuns, DrawTheBitsOfPicturesBlendedWholeInTurn)
{
    InMemoryConfigStore defaults;
    ManualClock clock;
    OverlayState model(defaults, clock);
    loadSpiral(model, 9);
    const EnvironmentValues env = EnvironmentValues::forScheme(ColorScheme::dark);
    const Size size = RadialArrangement(model, std::nullopt, env, nullptr, false).panelSize();
    const Point origin{40, 60};

    enum class Kind { rows, pictures, unread, none };
    const struct {
        Kind kind;
        const char* name;
    } backdrops[] = {{Kind::rows, "rows of the shared blur"},
                     {Kind::pictures, "rows cut from pictures"},
                     {Kind::unread, "no material yet"},
                     {Kind::none, "no backdrop"}};
    // Where the picture is cut: all of it; a clip on odd device pixels at scale 2 (and
    // on half points at 1); the wheel shifted so wedges fall off its top and left.
    enum class Cut { whole, oddClip, offThePicture };

    for (const double scale : {1.0, 2.0}) {
        SimulatedBackdrop desk({1600, 1000});
        desk.captureBehind(Rect(origin.x, origin.y, size.width, size.height), scale);
        const PictureOnlyBackdrop pictures(desk);
        const UnreadBackdrop unread;
        for (const auto& b : backdrops) {
            const Backdrop* backdrop = nullptr;
            if (b.kind == Kind::rows)
                backdrop = &desk;
            else if (b.kind == Kind::pictures)
                backdrop = &pictures;
            else if (b.kind == Kind::unread)
                backdrop = &unread;
            for (const Cut cut : {Cut::whole, Cut::oddClip, Cut::offThePicture}) {
                SCOPED_TRACE(std::string(b.name) + ", scale " + std::to_string(int(scale)) + ", cut "
                             + std::to_string(int(cut)));
                // Two frames each: the first draws the wedges straight onto the picture,
                // the second into their kept layers.
                LayerCache byRow, whole;
                byRow.setDrawsFirstFrameStraight(true);
                whole.setDrawsFirstFrameStraight(true);
                QImage drawn[2];
                for (int frame = 0; frame < 2; ++frame) {
                    WheelResources resources;
                    resources.displayScale = scale;
                    const RadialArrangement wheel(model, std::nullopt, env, &resources, false);
                    const LayoutNode tree = layout(wheel.radial(), size);
                    for (int way = 0; way < 2; ++way) {
                        LayerCache& cache = way == 0 ? byRow : whole;
                        cache.beginPresentation(1);
                        QImage& picture = drawn[way];
                        picture = QImage(int(size.width * scale), int(size.height * scale),
                                         QImage::Format_ARGB32_Premultiplied);
                        picture.fill(QColor(30, 40, 50));
                        QPainter p(&picture);
                        p.scale(scale, scale);
                        if (cut == Cut::oddClip)
                            p.setClipRect(QRectF(40.5, 31.5, size.width * 0.6 + 0.5, size.height * 0.7 + 0.5));
                        if (cut == Cut::offThePicture)
                            p.translate(-size.width * 0.3, -size.height * 0.25);
                        RenderContext rc{backdrop, origin, scale, &cache};
                        rc.blendsRunsByRow = way == 0;
                        render(p, tree, rc);
                        p.end();
                        cache.endFrame();
                    }
                    ASSERT_TRUE(drawn[0] == drawn[1])
                        << "frame " << frame << " differs at " << whereTheyDiffer(drawn[0], drawn[1]);
                }
            }
        }
    }
}

namespace {

// The simulated desktop's material with its alpha brought down to `alpha` in every
// other band of three columns (all columns when `everywhere`): glass that replaces
// what lies under it in some places and not in others.
class FadedBackdrop final : public Backdrop {
public:
    FadedBackdrop(const SimulatedBackdrop& desk, int alpha, bool everywhere)
        : desk_(desk), alpha_(alpha), everywhere_(everywhere)
    {}
    QImage material(const Rect& area, const BackdropRequest& request, double scale) const override
    {
        QImage m = desk_.material(area, request, scale);
        if (m.isNull())
            return m;
        m = m.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < m.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(m.scanLine(y));
            for (int x = 0; x < m.width(); ++x) {
                if (!everywhere_ && (x / 3) % 2 == 0)
                    continue;
                const QRgb px = row[x];
                auto fade = [&](int c) { return c * alpha_ / 255; };
                row[x] = qRgba(fade(qRed(px)), fade(qGreen(px)), fade(qBlue(px)), fade(qAlpha(px)));
            }
        }
        return m;
    }

private:
    const SimulatedBackdrop& desk_;
    int alpha_;
    bool everywhere_;
};

} // namespace

// Under a wedge's glass the shadow is left out where the glass covers it wholly (the
// mask's whole coverage, a washed material of alpha 254 or more, full opacity): the
// bits stay those of blending every picture whole, whatever the material's alpha,
// the washes (light and dark, selected or not), the painter's opacity and the clip.
TEST(RowBlendedRuns, LeaveOutOnlyWhatTheGlassCoversWholly)
{
    const struct {
        ColorScheme scheme;
        int alpha;
        bool everywhere;
        double opacity;
        bool clipped;
    } cases[] = {
        {ColorScheme::dark, 255, true, 1, false},  {ColorScheme::dark, 254, true, 1, true},
        {ColorScheme::light, 253, true, 1, false}, {ColorScheme::light, 254, false, 1, true},
        {ColorScheme::dark, 200, false, 1, false}, {ColorScheme::light, 0, false, 1, false},
        {ColorScheme::dark, 255, true, 0.7, true}, {ColorScheme::light, 254, true, 0.7, false},
    };
    for (const auto& c : cases) {
        InMemoryConfigStore defaults;
        ManualClock clock;
        OverlayState model(defaults, clock);
        loadSpiral(model, 7);
        const EnvironmentValues env = EnvironmentValues::forScheme(c.scheme);
        const Size size = RadialArrangement(model, std::nullopt, env, nullptr, false).panelSize();
        const Point origin{40, 60};
        for (const double scale : {1.0, 2.0}) {
            SCOPED_TRACE("scheme " + std::to_string(int(c.scheme)) + ", scale " + std::to_string(int(scale))
                         + ", alpha " + std::to_string(c.alpha) + (c.everywhere ? "" : " in bands") + ", opacity "
                         + std::to_string(c.opacity) + (c.clipped ? ", clipped" : ""));
            SimulatedBackdrop desk({1600, 1000});
            desk.captureBehind(Rect(origin.x, origin.y, size.width, size.height), scale);
            const FadedBackdrop backdrop(desk, c.alpha, c.everywhere);
            LayerCache byRow, whole;
            byRow.setDrawsFirstFrameStraight(true);
            whole.setDrawsFirstFrameStraight(true);
            QImage drawn[2];
            for (int frame = 0; frame < 2; ++frame) {
                WheelResources resources;
                resources.displayScale = scale;
                const RadialArrangement wheel(model, std::nullopt, env, &resources, false);
                const LayoutNode tree = layout(wheel.radial(), size);
                for (int way = 0; way < 2; ++way) {
                    LayerCache& cache = way == 0 ? byRow : whole;
                    cache.beginPresentation(1);
                    QImage& picture = drawn[way];
                    picture =
                        QImage(int(size.width * scale), int(size.height * scale), QImage::Format_ARGB32_Premultiplied);
                    picture.fill(QColor(200, 120, 40));
                    QPainter p(&picture);
                    p.scale(scale, scale);
                    p.setOpacity(c.opacity);
                    if (c.clipped)
                        p.setClipRect(QRectF(60.5, 41.5, size.width * 0.5, size.height * 0.6));
                    RenderContext rc{&backdrop, origin, scale, &cache};
                    rc.blendsRunsByRow = way == 0;
                    render(p, tree, rc);
                    p.end();
                    cache.endFrame();
                }
                ASSERT_TRUE(drawn[0] == drawn[1])
                    << "frame " << frame << " differs at " << whereTheyDiffer(drawn[0], drawn[1]);
            }
        }
    }
}

// A stroke's coverage blended over its runs alone (the clear stretches inside its
// outline passed over) draws the bits of its spans blended whole: in one colour and in
// a turned gradient, at full and part opacity, with columns left out for a glass over it.
TEST(RowBlendedRuns, StrokeRunsDrawTheBitsOfTheirWholeSpans)
{
    QImage ring(120, 90, QImage::Format_Alpha8);
    ring.fill(0);
    {
        QImage argb(ring.size(), QImage::Format_ARGB32_Premultiplied);
        argb.fill(Qt::transparent);
        QPainter p(&argb);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 3.5));
        p.drawEllipse(QRectF(6.3, 4.7, 105, 78));
        p.drawLine(QPointF(60, 10), QPointF(62, 80)); // a third run across the middle
        p.end();
        ring = alphaChannel(argb);
    }
    const std::vector<RowSpan> spans = paintedSpans(QImage(ring).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    const std::shared_ptr<const RowRuns> runs = paintedRuns(ring, spans, 8);
    ASSERT_TRUE(runs);
    QImage filled(40, 30, QImage::Format_Alpha8);
    filled.fill(200);
    EXPECT_FALSE(paintedRuns(filled, std::vector<RowSpan>(30, RowSpan{0, 40}), 8)) << "no row splits";

    LinearGradient g{
        {{Color(1, 0.4, 0.1, 0.9), 0}, {Color(0.1, 0.3, 1, 0.5), 1}}, Alignment::topLeading, Alignment::bottomTrailing};
    const Rect frame(0, 0, 160, 120);
    // A turned and scaled gradient: its samples along a row are placed in steps from
    // the span's first column, not from each run's.
    const QTransform toUser = QTransform().rotate(7).scale(0.37, 0.41) * QTransform::fromTranslate(31, 17);
    const struct {
        const char* name;
        Paint paint;
        double opacity;
        int from, to; // columns left out of every row (none when from >= to)
    } cases[] = {
        {"one colour", Color(0.9, 0.8, 0.2, 0.7), 1, 0, 0},
        {"one colour, faded, under a glass", Color(0.9, 0.8, 0.2, 0.7), 0.6, 30, 75},
        {"gradient", g, 1, 0, 0},
        {"gradient under a glass", g, 1, 50, 64},
        {"gradient, faded, the glass over its left edge", g, 0.45, 0, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage drawn[2];
        for (int way = 0; way < 2; ++way) {
            drawn[way] = QImage(160, 120, QImage::Format_ARGB32_Premultiplied);
            drawn[way].fill(QColor(40, 90, 30, 200));
            QPainter p(&drawn[way]);
            PictureRows rows =
                PictureRows::tinted(p, ring, QPoint(17, 13), PaintSampler(c.paint, frame), toUser, c.opacity, &spans);
            ASSERT_TRUE(rows.isValid());
            if (way == 0)
                rows.useRuns(runs);
            for (int y = 0; y < 120; ++y)
                rows.blendRowOutside(y, c.from + 17, c.to + 17);
        }
        EXPECT_TRUE(drawn[0] == drawn[1]) << whereTheyDiffer(drawn[0], drawn[1]);
    }
}
