#include "views/kit/Render.h"

#include "views/kit/PolygonCoverage.h"

#include "common/SymbolImages.h"
#include "common/GaussianBlur.h"
#include "views/kit/LayerKey.h"
#include "views/kit/Raster.h"
#include "views/kit/Text.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <QConicalGradient>
#include <QLinearGradient>
#include <QRadialGradient>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <numbers>

namespace ambrellis::kit {

namespace {

// Asked within a render, bounds are kept on the laid-out nodes.
struct BoundsMemo {};
Rect boundsOf(const LayoutNode& n, BoundsMemo* memo = nullptr);

constexpr double kBlurReach = 3; // a Gaussian has faded out three deviations away
// The largest blurred shape kept whole, in device pixels.
constexpr qint64 kWholeBlurPixels = 2ll * 1024 * 1024;
// A soft blur works at the smallest resolution that leaves it this many small pixels
// of deviation.
constexpr double kSoftDeviation = 1.75;

// Qt replaces a stop at an equal location instead of keeping both (a hard edge), so
// later stops at a used location are nudged forward, or the earlier ones back at 1.
QGradientStops qtStops(std::vector<GradientStop> stops, bool reversed)
{
    std::stable_sort(stops.begin(), stops.end(),
                     [](const GradientStop& a, const GradientStop& b) { return a.location < b.location; });
    constexpr double eps = 1e-6;
    std::vector<double> loc;
    for (const auto& s : stops)
        loc.push_back(std::clamp(s.location, 0.0, 1.0));
    for (std::size_t i = 1; i < loc.size(); ++i)
        if (loc[i] <= loc[i - 1])
            loc[i] = loc[i - 1] + eps;
    if (!loc.empty() && loc.back() > 1) {
        loc.back() = 1;
        for (std::size_t i = loc.size() - 1; i-- > 0;)
            if (loc[i] >= loc[i + 1])
                loc[i] = loc[i + 1] - eps;
    }
    QGradientStops out;
    for (std::size_t i = 0; i < stops.size(); ++i)
        out.append({reversed ? 1 - loc[i] : loc[i], stops[i].color.toQColor()});
    if (reversed)
        std::reverse(out.begin(), out.end());
    return out;
}

QPointF unit(const Rect& r, UnitPoint u) { return {r.minX() + u.x * r.width(), r.minY() + u.y * r.height()}; }

// Qt's radial gradients are slow (and fan out to threads): draw the ramp into a
// texture over `area` (root points) at `k` device pixels per point instead.
QBrush radialBrush(const RadialGradient& g, const Rect& r, const QRectF& area, double k)
{
    const QGradientStops stops = qtStops(g.stops, false);
    constexpr int kSteps = 1024;
    std::vector<QRgb> lut(kSteps + 1);
    for (int i = 0; i <= kSteps; ++i) {
        const double t = double(i) / kSteps;
        QColor c = stops.isEmpty() ? QColor(Qt::transparent) : stops.front().second;
        for (int j = 1; j < stops.size(); ++j) {
            if (t <= stops[j].first) {
                const auto& a = stops[j - 1];
                const auto& b = stops[j];
                const double span = b.first - a.first;
                const double f = span > 0 ? std::clamp((t - a.first) / span, 0.0, 1.0) : 1;
                c = QColor::fromRgbF(float(a.second.redF() + (b.second.redF() - a.second.redF()) * f),
                                     float(a.second.greenF() + (b.second.greenF() - a.second.greenF()) * f),
                                     float(a.second.blueF() + (b.second.blueF() - a.second.blueF()) * f),
                                     float(a.second.alphaF() + (b.second.alphaF() - a.second.alphaF()) * f));
                break;
            }
            c = stops[j].second;
        }
        lut[std::size_t(i)] = qPremultiply(c.rgba());
    }
    const QRect px = QRectF(area.x() * k, area.y() * k, area.width() * k, area.height() * k).toAlignedRect();
    if (px.isEmpty())
        return QBrush(Qt::NoBrush);
    QImage tex(px.size(), QImage::Format_ARGB32_Premultiplied);
    const QPointF c = unit(r, g.center);
    const double r0 = std::max(0.0, g.startRadius), r1 = std::max(g.endRadius, r0);
    const double span = r1 - r0;
    for (int y = 0; y < tex.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(tex.scanLine(y));
        const double dy = (px.y() + y + 0.5) / k - c.y();
        for (int x = 0; x < tex.width(); ++x) {
            const double dx = (px.x() + x + 0.5) / k - c.x();
            const double d = std::sqrt(dx * dx + dy * dy);
            const double t = span > 0 ? std::clamp((d - r0) / span, 0.0, 1.0) : (d >= r1 ? 1.0 : 0.0);
            line[x] = lut[std::size_t(t * kSteps + 0.5)];
        }
    }
    QBrush b(tex);
    b.setTransform(QTransform(1 / k, 0, 0, 1 / k, px.x() / k, px.y() / k));
    return b;
}

QBrush brushFor(const Paint& paint, const Rect& r, const QRectF& area = {}, double k = 1)
{
    if (const auto* g = std::get_if<RadialGradient>(&paint); g && !area.isEmpty())
        return radialBrush(*g, r, area, k);
    if (const auto* c = std::get_if<Color>(&paint))
        return QBrush(c->toQColor());
    if (const auto* g = std::get_if<LinearGradient>(&paint)) {
        QLinearGradient q(unit(r, g->start), unit(r, g->end));
        q.setStops(qtStops(g->stops, false));
        return QBrush(q);
    }
    if (const auto* g = std::get_if<RadialGradient>(&paint)) {
        const QPointF c = unit(r, g->center);
        QRadialGradient q(c, std::max(g->endRadius, 1e-3), c, std::max(0.0, g->startRadius));
        q.setStops(qtStops(g->stops, false));
        return QBrush(q);
    }
    const auto& g = std::get<AngularGradient>(paint);
    // Qt sweeps counter-clockwise in degrees; ours sweep clockwise in radians.
    const double degrees = -g.startAngle * 180 / std::numbers::pi;
    QConicalGradient q(unit(r, g.center), std::fmod(degrees + 720, 360));
    q.setStops(qtStops(g.stops, true));
    return QBrush(q);
}

QPen penFor(const Paint& paint, const Rect& r, const StrokeStyle& s, const QRectF& area = {}, double k = 1)
{
    QPen pen(brushFor(paint, r, area, k), s.lineWidth);
    pen.setCapStyle(s.cap == LineCap::round ? Qt::RoundCap : s.cap == LineCap::square ? Qt::SquareCap : Qt::FlatCap);
    pen.setJoinStyle(s.join == LineJoin::round   ? Qt::RoundJoin
                     : s.join == LineJoin::bevel ? Qt::BevelJoin
                                                 : Qt::MiterJoin);
    // Qt measures the limit from the join point in line widths: half the ratio.
    pen.setMiterLimit(s.miterLimit / 2);
    if (!s.dash.empty() && s.lineWidth > 0) {
        // Qt dash lengths are in units of the line width.
        QList<qreal> pattern;
        for (double d : s.dash)
            pattern << std::max(1e-3, d / s.lineWidth);
        if (pattern.size() % 2)
            pattern << pattern;
        pen.setDashPattern(pattern);
        pen.setDashOffset(s.dashPhase / s.lineWidth);
    }
    pen.setCosmetic(false);
    return pen;
}

double transformScale(const QTransform& t) { return std::sqrt(std::abs(t.determinant())); }

// The single shape a subtree draws behind layout-only wrappers, or null.
const ShapeDrawing* soleShape(const LayoutNode& n)
{
    const Node& node = *n.node;
    if (const auto* d = node.as<ShapeDrawing>())
        return d;
    const bool passThrough = node.is<Identity>() || node.is<ZIndex>() || node.is<AccessibilityInfo>()
                             || node.is<Tooltip>() || node.is<HitTesting>() || node.is<FixedFrame>()
                             || node.is<FlexibleFrame>() || node.is<Padding>() || node.is<Offset>()
                             || node.is<Position>() || node.is<FixedSize>();
    if (passThrough && n.children.size() == 1)
        return soleShape(n.children[0]);
    return nullptr;
}

// The one colour a subtree paints with, when it is a single solid shape behind
// layout-only wrappers: its blur can then run on coverage alone.
std::optional<Color> soleColor(const LayoutNode& n)
{
    const ShapeDrawing* d = soleShape(n);
    if (const Color* c = d ? std::get_if<Color>(&d->paint) : nullptr)
        return *c;
    return std::nullopt;
}

// The one hue of a gradient fill whose stops differ only in opacity (the ring's core
// and sheen), behind the same wrappers, as an opaque colour: its blur can run on
// coverage alone too, each pixel's alpha the gradient's there.
std::optional<Color> soleHue(const LayoutNode& n)
{
    const ShapeDrawing* d = soleShape(n);
    if (!d)
        return std::nullopt;
    const std::vector<GradientStop>* stops = nullptr;
    if (const auto* linear = std::get_if<LinearGradient>(&d->paint))
        stops = &linear->stops;
    else if (const auto* radial = std::get_if<RadialGradient>(&d->paint))
        stops = &radial->stops;
    else if (const auto* angular = std::get_if<AngularGradient>(&d->paint))
        stops = &angular->stops;
    if (!stops || stops->empty())
        return std::nullopt;
    const Color& first = stops->front().color;
    for (const GradientStop& stop : *stops)
        if (stop.color.red != first.red || stop.color.green != first.green || stop.color.blue != first.blue)
            return std::nullopt;
    return Color{first.red, first.green, first.blue, 1};
}

bool isLeaf(const Node& n)
{
    return n.is<ShapeDrawing>() || n.is<TextContent>() || n.is<ImageContent>() || n.is<SymbolContent>();
}

} // namespace

// Clears a new picture on this thread: Qt fills large images through its thread
// pool, which costs more in waking the threads than a layer's fill saves.
static void clearPixels(QImage& image)
{
    if (!image.isNull())
        std::memset(image.bits(), 0, std::size_t(image.sizeInBytes()));
}

// Pictures kept across frames, up to a budget of bytes. Animations make new sizes
// every frame, and a live preview a new source every pass: what the frames go on
// drawing stays, the rest goes at the end of each pass (endPass()), so a shown
// overlay holds about what it shows rather than the budget.
class ImageStore {
public:
    ImageStore(qint64 budget, quint64 stalePasses) : budget_(budget), stalePasses_(stalePasses) {}
    const QImage* find(const QString& key)
    {
        const auto it = images_.find(key);
        if (it == images_.end())
            return nullptr;
        it->pass = pass_;
        return &it->image;
    }
    // `source`, when given, is the image this picture was made from: the picture goes
    // once nothing else holds it (no frame can ask for it again), and other sizes of
    // it not drawn in this pass make way for this one.
    const QImage& insert(const QString& key, QImage image, const QImage& source = {})
    {
        if (!source.isNull()) {
            for (auto it = images_.begin(); it != images_.end();) {
                if (it->pass != pass_ && it->source.cacheKey() == source.cacheKey())
                    it = erase(it);
                else
                    ++it;
            }
        }
        if (bytes_ + image.sizeInBytes() > budget_) {
            for (auto it = images_.begin(); it != images_.end();)
                it = it->pass != pass_ ? erase(it) : std::next(it);
            if (bytes_ + image.sizeInBytes() > budget_)
                clear();
        }
        bytes_ += image.sizeInBytes();
        return images_.insert(key, Kept{std::move(image), source, pass_, surfacePass_})->image;
    }
    // After a top-level pass: drops pictures of sources nobody else holds and, when
    // the pass drew a kept surface (one with kept layers: the overlay, a window),
    // pictures none of the last `stalePasses_` such passes drew.
    void endPass(bool keptSurface)
    {
        if (keptSurface)
            ++surfacePass_;
        for (auto it = images_.begin(); it != images_.end();) {
            if (it->pass == pass_)
                it->surfacePass = surfacePass_;
            const bool orphaned = !it->source.isNull() && it->source.isDetached();
            const bool stale = stalePasses_ > 0 && it->pass != kPinned && surfacePass_ - it->surfacePass >= stalePasses_;
            it = orphaned || stale ? erase(it) : std::next(it);
        }
        ++pass_;
    }
    void clear()
    {
        images_.clear();
        bytes_ = 0;
    }
    // Drops every picture larger than `eachBytes`, and more while the rest hold more
    // than `totalBytes`; the rest wait for their next use whatever is drawn meanwhile.
    void keepSmall(qint64 eachBytes, qint64 totalBytes)
    {
        bytes_ = 0;
        for (auto it = images_.begin(); it != images_.end();) {
            const qint64 b = it->image.sizeInBytes();
            if (b > eachBytes || bytes_ + b > totalBytes) {
                it = images_.erase(it);
            } else {
                bytes_ += b;
                it->pass = kPinned;
                ++it;
            }
        }
    }
    PicturesHeld held() const { return {std::size_t(images_.size()), std::size_t(bytes_)}; }

private:
    static constexpr quint64 kPinned = std::numeric_limits<quint64>::max();
    struct Kept {
        QImage image;
        QImage source;
        quint64 pass = 0;        // the pass that last drew it
        quint64 surfacePass = 0; // the kept surface's pass that last drew it
    };
    QHash<QString, Kept>::iterator erase(QHash<QString, Kept>::iterator it)
    {
        bytes_ -= it->image.sizeInBytes();
        return images_.erase(it);
    }

    QHash<QString, Kept> images_;
    qint64 bytes_ = 0;
    qint64 budget_;
    quint64 stalePasses_;
    quint64 pass_ = 0;
    quint64 surfacePass_ = 0;
};

constexpr qint64 kStoreBudget = 32ll * 1024 * 1024;

// Scaled copies go with their source or a newer size of it.
ImageStore& scaledImages()
{
    thread_local ImageStore store(kStoreBudget, 0);
    return store;
}

// A blurred shape's key holds its place to a fraction of a pixel, so each frame of a
// move makes new ones: kept only while the last few frames drew them.
ImageStore& blurredShapes()
{
    thread_local ImageStore store(kStoreBudget, 3);
    return store;
}

// Copies of images at the device sizes they were last drawn at.
const QImage& scaledImage(const QImage& image, QSize size)
{
    ImageStore& store = scaledImages();
    LayerKey k(32);
    const QString key =
        k.integer(image.cacheKey()).sep(':').integer(size.width()).sep('x').integer(size.height()).take();
    if (const QImage* kept = store.find(key))
        return *kept;
    return store.insert(key,
                        image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                            .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                        image);
}

// The blurred picture of one solid shape depends only on the shape, its size, the
// blur, the colour and where it falls within a device pixel, so it is kept across
// frames: card shadows cost a copy instead of a blur.
QString solidBlurKey(const LayoutNode& n, const QTransform& t, const QRect& deviceRect, double sigma)
{
    const LayoutNode* leaf = &n;
    while (leaf->children.size() == 1 && !leaf->node->is<ShapeDrawing>())
        leaf = &leaf->children[0];
    const auto* d = leaf->node->as<ShapeDrawing>();
    if (!d || d->shape.kind == Shape::Kind::custom || t.type() > QTransform::TxScale)
        return {};
    const auto* c = std::get_if<Color>(&d->paint);
    if (!c)
        return {};
    // The shape's place relative to the layer, to a 64th of a pixel.
    const QPointF shapeAt = t.map(leaf->frame.origin.toQPointF()) - QPointF(deviceRect.topLeft());
    LayerKey key(96);
    key.integer(int(d->shape.kind)).number(d->shape.cornerRadius).integer(int(d->shape.continuousCorners));
    key.integer(int(d->mode)).number(d->stroke.lineWidth).sep('|').number(leaf->frame.width());
    key.number(leaf->frame.height()).sep('|').number(t.m11()).number(t.m22()).sep('|');
    key.integer(deviceRect.width()).sep('x').integer(deviceRect.height()).sep('|');
    key.integer(std::lround(shapeAt.x() * 64)).sep(',').integer(std::lround(shapeAt.y() * 64)).sep('|');
    key.color(*c).sep('|').number(sigma);
    return key.take();
}

namespace {
// The painted span of each row, and white or black when every painted pixel is that
// at its own coverage: one pass over the picture.
std::optional<Color> spansAndSoleGrey(const QImage& img, std::vector<RowSpan>& spans)
{
    spans.assign(std::size_t(std::max(0, img.height())), RowSpan{});
    bool white = true, black = true;
    for (int y = 0; y < img.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(img.constScanLine(y));
        int b = 0, e = img.width();
        // Clear pixels passed over eight at a time.
        auto clear8 = [row](int x) {
            return (row[x] | row[x + 1] | row[x + 2] | row[x + 3] | row[x + 4] | row[x + 5] | row[x + 6] | row[x + 7])
                   == 0;
        };
        while (b + 8 <= e && clear8(b))
            b += 8;
        while (b < e && row[b] == 0)
            ++b;
        while (e - 8 >= b && clear8(e - 8))
            e -= 8;
        while (e > b && row[e - 1] == 0)
            --e;
        spans[std::size_t(y)] = {b, e};
        for (int x = b; x < e && (white || black); ++x) {
            const std::uint32_t px = row[x];
            const unsigned a = px >> 24, r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, bl = px & 0xff;
            white = white && r == a && g == a && bl == a;
            black = black && (px & 0xffffff) == 0;
        }
    }
    if (white)
        return Color::white(1);
    if (black)
        return Color::black(1);
    return std::nullopt;
}

// The device pixels wholly inside a rectangle, rounded rectangle or capsule on `frame`
// between its corners, across its whole width. Empty when the clip is another shape,
// the painter's transform turns or mirrors, or the corners leave no such band.
QRect roundedClipInterior(const QPainter& p, const Rect& frame, const Shape& shape)
{
    const QTransform t = p.transform();
    if ((shape.kind != Shape::Kind::rectangle && shape.kind != Shape::Kind::roundedRectangle
         && shape.kind != Shape::Kind::capsule)
        || t.type() > QTransform::TxScale || t.m11() <= 0 || t.m22() <= 0 || frame.isEmpty())
        return {};
    const double limit = std::min(frame.width(), frame.height()) / 2;
    // How far along each edge a corner curves: a continuous corner reaches about
    // 1.53 radii, a circular one (and every corner cut to half the side) its radius.
    double reach = shape.kind == Shape::Kind::rectangle ? 0 : limit;
    if (shape.kind == Shape::Kind::roundedRectangle)
        reach = std::min(shape.continuousCorners ? 1.53 * shape.cornerRadius : shape.cornerRadius, limit);
    const QRectF d = t.mapRect(frame.toQRectF());
    const QPoint topLeft(int(std::ceil(d.left())), int(std::ceil(d.top() + reach * t.m22())));
    const QPoint bottomRight(int(std::floor(d.right())) - 1, int(std::floor(d.bottom() - reach * t.m22())) - 1);
    const QRect band(topLeft, bottomRight);
    return band.isValid() ? band : QRect();
}

// Runs `draw` with the painter clipped to `device` pixels as well.
template <class F>
void withinDevice(QPainter& p, const QRect& device, F&& draw)
{
    if (device.isEmpty())
        return;
    const QTransform t = p.transform();
    p.save();
    p.resetTransform();
    p.setClipRect(device, Qt::IntersectClip);
    p.setTransform(t);
    const std::optional<QRect> known = KnownRectClip::of(p);
    const KnownRectClip cut(&p, known ? std::optional<QRect>(known->intersected(device)) : std::nullopt);
    draw();
    p.restore();
}

// The rim of `outer` device pixels around `inside`: the rows above and below it,
// and the columns beside it.
std::array<QRect, 4> rimAround(const QRect& outer, const QRect& inside)
{
    return {QRect(QPoint(outer.left(), outer.top()), QPoint(outer.right(), inside.top() - 1)),
            QRect(QPoint(outer.left(), inside.bottom() + 1), QPoint(outer.right(), outer.bottom())),
            QRect(QPoint(outer.left(), inside.top()), QPoint(inside.left() - 1, inside.bottom())),
            QRect(QPoint(inside.right() + 1, inside.top()), QPoint(outer.right(), inside.bottom()))};
}

// A border ring covers nothing inside its inner outline: it is blended only over the
// rim around that, so a card's 1-point border costs its edges, not its area.
bool drawRingInParts(QPainter& p, const QPainterPath& ring, const ShapeDrawing& d, const Rect& r)
{
    const double w = d.stroke.lineWidth;
    Shape inner = d.shape;
    inner.cornerRadius = std::max(0.0, d.shape.cornerRadius - w);
    const QRect hole = roundedClipInterior(p, r.insetBy(w, w), inner);
    if (hole.isEmpty())
        return false;
    const QRect outer = p.transform().mapRect(r.toQRectF()).toAlignedRect().adjusted(-1, -1, 1, 1);
    const std::array<QRect, 4> rim = rimAround(outer, hole);
    const std::vector<QRect> parts(rim.begin(), rim.end());
    return drawShapeFast(p, ring, nullptr, d.paint, r, &parts);
}

} // namespace

// What a layer holding `n` (passed-through wrappers down to one fill of a straight-edged
// outline in a translucent colour) drawn under `t` would hold as coverage, as
// alphaChannel() reads it: each pixel the colour's alpha blended over clear at the
// outline's coverage, as drawShapeFast() blends it. Null when `n` is not such a fill.
QImage polygonAlpha(const LayoutNode& n, const QTransform& t, QSize size)
{
    const LayoutNode* leaf = &n;
    while (leaf->children.size() == 1 && !leaf->node->is<ShapeDrawing>())
        leaf = &leaf->children[0];
    const auto* d = leaf->node->as<ShapeDrawing>();
    const Color* c = d ? std::get_if<Color>(&d->paint) : nullptr;
    // A gradient gives each pixel its alpha where the fill samples it (at the pixel's
    // centre), as the fill into a layer would.
    const bool gradient = d && !c;
    if ((!gradient && (!c || !(c->alpha < 1))) || !d || d->mode != ShapeDrawing::Mode::fill
        || d->shape.kind != Shape::Kind::custom || size.isEmpty())
        return {};
    const QPainterPath path = d->shape.path(leaf->frame);
    constexpr int kFewestCorners = 16; // as drawShapeFast() takes them
    thread_local PolygonCoverage polygon;
    if (path.elementCount() < kFewestCorners || !polygon.build(path, t))
        return {};
    QImage out(size, QImage::Format_Alpha8);
    out.fill(0);
    const unsigned solid = c ? qPremultiply(c->toQColor().rgba()) >> 24 : 0;
    const std::optional<PaintSampler> sampler =
        gradient ? std::optional(PaintSampler(d->paint, leaf->frame)) : std::nullopt;
    const QTransform inv = t.inverted();
    thread_local std::vector<std::uint8_t> cov;
    if (cov.size() < std::size_t(size.width()))
        cov.resize(std::size_t(size.width()));
    const int top = std::max(0, polygon.top()), bottom = std::min(size.height(), polygon.bottom());
    for (int y = top; y < bottom; ++y) {
        std::uint8_t* row = out.scanLine(y);
        const QPointF left = inv.map(QPointF(0.5, y + 0.5));
        const QPointF step = inv.map(QPointF(1.5, y + 0.5)) - left;
        polygon.row(y, 0, size.width(), cov.data(), [&](int b, int e) {
            for (int x = b; x < e; ++x) {
                const unsigned ca =
                    sampler ? sampler->at(left.x() + step.x() * x, left.y() + step.y() * x) >> 24 : solid;
                const unsigned a = cov[std::size_t(x)] + (cov[std::size_t(x)] >> 7);
                row[x] = std::uint8_t(a < 256 ? ca * a >> 8 : ca);
            }
        });
    }
    return out;
}

// Pixels for layers that live only while their node is drawn (masks, blurs, fades),
// kept per thread: a fresh picture per layer costs, every frame, its allocation and
// the page faults of its first touch (large ones are mappings of their own). A slot
// is lent to one layer at a time; larger layers are allocated on their own.
class ScratchLayers {
public:
    static constexpr std::size_t kLargestBytes = 4u * 1024 * 1024;
    struct Lease {
        Lease() = default;
        explicit Lease(bool* busy) : busy_(busy) {}
        Lease(Lease&& o) noexcept : busy_(std::exchange(o.busy_, nullptr)) {}
        Lease& operator=(Lease&& o) noexcept
        {
            if (this != &o) {
                release();
                busy_ = std::exchange(o.busy_, nullptr);
            }
            return *this;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { release(); }

    private:
        void release()
        {
            if (busy_)
                *busy_ = false;
            busy_ = nullptr;
        }
        bool* busy_ = nullptr;
    };
    // A cleared picture of `size` over a free slot, or null when it is too large.
    QImage take(QSize size, Lease& lease)
    {
        const std::size_t bytes = std::size_t(size.width()) * 4 * std::size_t(size.height());
        if (bytes == 0 || bytes > kLargestBytes)
            return {};
        // The smallest free slot that holds it, else the smallest free one, grown:
        // larger ones stay for larger layers.
        Slot* fit = nullptr;
        Slot* smallest = nullptr;
        for (auto& s : slots_) {
            if (s->busy)
                continue;
            if (s->capacity >= bytes && (!fit || s->capacity < fit->capacity))
                fit = s.get();
            if (!smallest || s->capacity < smallest->capacity)
                smallest = s.get();
        }
        Slot* free = fit ? fit : smallest;
        if (!free)
            free = slots_.emplace_back(std::make_unique<Slot>()).get();
        if (free->capacity < bytes) {
            free->allocate(bytes);
            ++made_.count;
            made_.bytes += bytes;
        }
        // Only what a lease since the allocation may have drawn on needs clearing:
        // the rest is still the zeroes calloc handed out (pages not yet touched).
        std::memset(free->pixels.get(), 0, std::min(free->dirty, bytes));
        free->dirty = std::max(free->dirty, bytes);
        free->busy = true;
        free->firstFrame = free->firstFrame || recordingFirstFrame_;
        lease = Lease(&free->busy);
        return QImage(reinterpret_cast<uchar*>(free->pixels.get()), size.width(), size.height(), size.width() * 4,
                      QImage::Format_ARGB32_Premultiplied);
    }
    // From `on` until it is called off, the slots lent are those a surface's first
    // frame draws through; the marks of the first frame before go.
    void recordFirstFrame(bool on)
    {
        if (on)
            for (auto& s : slots_)
                s->firstFrame = false;
        recordingFirstFrame_ = on;
    }
    bool firstFrameRecorded() const
    {
        return std::any_of(slots_.begin(), slots_.end(), [](const auto& s) { return s->firstFrame; });
    }
    // Gives back the slots no layer holds but, with `keepFirstFrame`, those the last
    // recorded first frame drew through (at most kKeptScratchBytes of them), and the
    // `keepCount` largest of the others that fit in `keepBytes` together.
    void release(std::size_t keepCount = 0, std::size_t keepBytes = 0, bool keepFirstFrame = false)
    {
        std::vector<Slot*> free;
        for (auto& s : slots_)
            if (!s->busy)
                free.push_back(s.get());
        std::stable_sort(free.begin(), free.end(),
                         [](const Slot* a, const Slot* b) { return a->capacity > b->capacity; });
        std::size_t kept = 0, bytes = 0, firstFrameBytes = 0;
        std::vector<const Slot*> dropped;
        for (const Slot* s : free) {
            if (keepFirstFrame && s->firstFrame && firstFrameBytes + s->capacity <= kKeptScratchBytes) {
                firstFrameBytes += s->capacity;
            } else if (kept < keepCount && bytes + s->capacity <= keepBytes) {
                ++kept;
                bytes += s->capacity;
            } else {
                dropped.push_back(s);
            }
        }
        slots_.erase(std::remove_if(slots_.begin(), slots_.end(),
                                    [&](const auto& s) {
                                        return std::find(dropped.begin(), dropped.end(), s.get()) != dropped.end();
                                    }),
                     slots_.end());
    }
    PicturesHeld made() const { return made_; }
    PicturesHeld held() const
    {
        PicturesHeld h;
        for (const auto& s : slots_) {
            ++h.count;
            h.bytes += s->capacity;
        }
        return h;
    }

private:
    struct Slot {
        struct Free {
            void operator()(std::uint32_t* p) const { std::free(p); }
        };
        void allocate(std::size_t bytes)
        {
            pixels.reset();
            pixels.reset(static_cast<std::uint32_t*>(std::calloc(bytes / 4, 4)));
            if (!pixels)
                throw std::bad_alloc();
            capacity = bytes;
            dirty = 0;
        }
        std::unique_ptr<std::uint32_t[], Free> pixels;
        std::size_t capacity = 0;
        std::size_t dirty = 0; // the leading bytes a lease may have drawn on
        bool busy = false;
        bool firstFrame = false; // lent while the last recorded first frame was drawn
    };
    std::vector<std::unique_ptr<Slot>> slots_;
    PicturesHeld made_;
    bool recordingFirstFrame_ = false;
};

ScratchLayers& scratchLayers()
{
    thread_local ScratchLayers store;
    return store;
}

class Renderer {
public:
    explicit Renderer(const RenderContext& c) : ctx_(c) {}
    void paint(QPainter& p, const LayoutNode& n);
    // The key and the picture of a resampled kept layer at the context's scale.
    static QString resampledKey(const CachedLayer& c, double scale, const Rect& bounds);
    LayerCache::Entry renderResampled(const LayoutNode& n, const Rect& bounds, QPainter::RenderHints hints);
    int backdropsPainted() const { return backdrops_; }
    QStringList keysOf(QPainter& p, const LayoutNode& n)
    {
        QStringList keys;
        keys_ = &keys;
        keep(p, n);
        keys_ = nullptr;
        return keys;
    }
    // Paints only within `part` (root device pixels) of the painter `root`: what
    // falls wholly outside it is passed over, its kept pictures kept.
    void limitTo(QPainter* root, const QRect& part)
    {
        root_ = root;
        part_ = part;
    }
    QStringList* nestedKeys_ = nullptr; // the resampled keys drawn into the layer being made
    // The kept resampled picture of `n`, made now if missing; null when it covers nothing.
    const LayerCache::Entry* resampledEntry(QPainter& p, const LayoutNode& n, const CachedLayer& c);
    // A fill masked by a kept resampled picture: the picture's coverage painted in the
    // fill's paint in one pass. False when the node is not that (or cannot be drawn so).
    bool paintTintedPicture(QPainter& p, const LayoutNode& n);
    // The backdrop under solid washes, masked by a kept resampled picture: the material
    // washed and masked row by row onto the target, as drawing them into a layer and
    // masking that would, without the layer. False when the node is not that.
    bool paintMaskedBackdrop(QPainter& p, const LayoutNode& n);

    // The glass of paintMaskedBackdrop() made ready to draw: the material's rows, the
    // washes and the mask. Held where it stays put (MaskedRows points into it).
    struct GlassRows {
        const LayoutNode* node = nullptr;
        const BackdropRequest* request = nullptr;
        std::vector<std::uint32_t> washes;
        QImage mask;
        std::optional<MaskedRows> target;
        Rect area;                 // the material's area, global points
        QRect dev;                 // the device pixels it covers
        std::vector<RowSpan> rows; // the mask's covered span of each row of dev
        QPoint maskAt;             // where the mask lies, device pixels
        // The mask's wholly covered run of each row (empty: not known). A copy: later
        // pictures of the run may add entries to the cache, which moves them.
        std::vector<RowSpan> interior;
    };
    enum class Prepared { notThis, nothingToDraw, rows };
    Prepared prepareMaskedBackdrop(QPainter& p, const LayoutNode& n, GlassRows& out);
    // The same for the pictures drawn by rows (a kept resampled picture, a tinted
    // picture); `out` is valid when rows are answered.
    Prepared prepareKeptPicture(QPainter& p, const LayoutNode& n, PictureRows& out);
    Prepared prepareTintedPicture(QPainter& p, const LayoutNode& n, PictureRows& out);
    static void useKeptTint(PictureRows& rows, const QString& key, QPoint at, const QTransform& toUser,
                            const PaintSampler& paint);
    // The masked layer a mask effect draws through when no fast path takes it.
    void paintMaskLayered(QPainter& p, const LayoutNode& n);

private:
    void paintChildren(QPainter& p, const LayoutNode& n);
    // Children drawn in order, runs of kept pictures and glass among them blended a
    // row at a time in one walk (see PictureRows).
    void paintInRows(QPainter& p, const std::vector<const LayoutNode*>& order);
    struct RowRun;
    void gatherRows(QPainter& p, const LayoutNode& n, RowRun& run);
    void flushRows(QPainter& p, RowRun& run);
    void paintShape(QPainter& p, const LayoutNode& n, const ShapeDrawing& d);
    void paintText(QPainter& p, const LayoutNode& n, const TextContent& t);
    void paintImage(QPainter& p, const LayoutNode& n, const ImageContent& im);
    void paintSymbol(QPainter& p, const LayoutNode& n, const SymbolContent& s);
    void paintBackdrop(QPainter& p, const LayoutNode& n, const BackdropContent& b);

    struct Layer {
        QImage image;
        QRect deviceRect;
        const std::vector<RowSpan>* spans = nullptr; // known painted spans of the rows
        ScratchLayers::Lease lease;                  // the scratch slot `image` lies in, if any
    };
    // Paints `content` into an offscreen image covering `bounds` (root points), in
    // device pixels of the painter's current transform.
    // `reach`: device pixels beyond a clip that still count (a blur draws them in).
    // `kept`: the picture outlives the drawing of its node (a cached layer), so it
    // gets pixels of its own rather than a scratch slot.
    template <class F>
    Layer layer(QPainter& p, const Rect& bounds, F&& content, int reach = 0, bool kept = false);
    // The device pixels layer() covers.
    static QRect layerDeviceRect(QPainter& p, const Rect& bounds, int reach);
    void drawLayer(QPainter& p, const Layer& l, QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver,
                   QPoint offset = {});

    // Whether a node draws as one kept picture in this painter state.
    bool keptPicture(const Node& node) const
    {
        const auto* c = node.as<CachedLayer>();
        return c && ctx_.layerCache;
    }

    // Whether `n`, drawn now, would leave every pixel outside the part repainted as
    // it is. Only asked of the root painter: inside a layer, what lies past the
    // clip may still blur or fade into what it keeps.
    bool missesPart(const QPainter& p, const LayoutNode& n)
    {
        if (&p != root_)
            return false;
        const Rect b = boundsOf(n, &bounds_);
        if (b.isNull() || b.isEmpty())
            return true;
        return !p.transform().mapRect(b.toQRectF()).toAlignedRect().adjusted(-1, -1, 1, 1).intersects(part_);
    }
    // What `n` would use of the kept layers, marked as used, without drawing.
    void keep(QPainter& p, const LayoutNode& n);
    void keepResampled(const LayoutNode& n);
    void markUsed(const QString& key);

    const RenderContext& ctx_;
    // Where the layer being painted sits in the root's device pixels: a backdrop
    // inside a layer still shows the part of the desktop behind its own place.
    QPoint layerOrigin_;
    int backdrops_ = 0;
    QPainter* root_ = nullptr;
    QRect part_;
    QStringList* keys_ = nullptr; // keep() gathers the keys it finds here
    BoundsMemo bounds_;
};

namespace {
// The picture depends on where the layout put the subtree too, not only on what
// its key says it draws. The caller's key is kept out of the placeholders, since
// it may carry outside text.
QString cacheKey(const QString& content, const Rect& frame, const QPainter& p, const RenderContext& ctx)
{
    // To the hundredth of a point and the ten-thousandth of a scale, as fine as a
    // rounding step shows; numbers as their bits, no decimal text.
    const auto hundredths = [](double v) { return std::llround(v * 100); };
    const auto tenThousandths = [](double v) { return std::llround(v * 10000); };
    const QTransform t = p.transform();
    LayerKey key(content.size() + 64);
    key.text(content).sep('|').integer(hundredths(frame.minX())).sep(',').integer(hundredths(frame.minY())).sep('|');
    key.integer(tenThousandths(t.m11())).sep(',').integer(tenThousandths(t.m12())).sep(',');
    key.integer(tenThousandths(t.m21())).sep(',').integer(tenThousandths(t.m22())).sep(',');
    key.integer(hundredths(t.dx())).sep(',').integer(hundredths(t.dy())).sep('|');
    key.number(ctx.panelOrigin.x).sep(',').number(ctx.panelOrigin.y).sep('|');
    key.integer(p.device()->width()).sep('x').integer(p.device()->height());
    return key.take();
}
} // namespace

// The device pixels a layer over `bounds` (root points) covers: what the device and
// the clip, grown by `reach`, leave of them.
QRect layerRect(const QPainter& p, const Rect& bounds, int reach = 0)
{
    if (bounds.isNull() || bounds.isEmpty())
        return {};
    QRect dev = p.transform().mapRect(bounds.toQRectF()).toAlignedRect();
    const QRect deviceBounds(0, 0, p.device()->width(), p.device()->height());
    dev = dev.intersected(deviceBounds);
    if (p.hasClipping()) {
        const std::optional<QRect> known = KnownRectClip::of(p);
        const QRect clip = known ? *known : p.transform().map(p.clipRegion()).boundingRect();
        dev = dev.intersected(clip.adjusted(-1 - reach, -1 - reach, 1 + reach, 1 + reach));
    }
    return dev;
}

QRect Renderer::layerDeviceRect(QPainter& p, const Rect& bounds, int reach)
{
    QRect dev = layerRect(p, bounds, reach);
    if (!dev.isEmpty() && reach > 0 && p.hasClipping()) {
        // A blur halves its layer on a grid anchored at the layer's corner: a layer cut
        // by a clip keeps the grid of the whole one, so that both blur alike.
        const QRect whole = layerRect(p, bounds, std::numeric_limits<int>::max() / 4);
        constexpr int grid = 32;
        const int left = whole.left() + (dev.left() - whole.left()) / grid * grid;
        const int top = whole.top() + (dev.top() - whole.top()) / grid * grid;
        const int right = std::min(whole.right(), left + ((dev.right() - left) / grid + 1) * grid - 1);
        const int bottom = std::min(whole.bottom(), top + ((dev.bottom() - top) / grid + 1) * grid - 1);
        dev = QRect(QPoint(left, top), QPoint(right, bottom));
    }
    return dev;
}

template <class F>
Renderer::Layer Renderer::layer(QPainter& p, const Rect& bounds, F&& content, int reach, bool kept)
{
    Layer l;
    const QRect dev = layerDeviceRect(p, bounds, reach);
    if (dev.isEmpty())
        return l;
    l.deviceRect = dev;
    if (!kept)
        l.image = scratchLayers().take(dev.size(), l.lease);
    if (l.image.isNull()) {
        l.image = QImage(dev.size(), QImage::Format_ARGB32_Premultiplied);
        clearPixels(l.image);
    }
    l.image.setDotsPerMeterX(2835);
    l.image.setDotsPerMeterY(2835);
    QPainter lp(&l.image);
    lp.setRenderHints(p.renderHints());
    lp.setTransform(p.transform() * QTransform::fromTranslate(-dev.x(), -dev.y()));
    lp.setOpacity(1);
    const QPoint outer = layerOrigin_;
    layerOrigin_ += dev.topLeft();
    content(lp);
    layerOrigin_ = outer;
    return l;
}

void Renderer::drawLayer(QPainter& p, const Layer& l, QPainter::CompositionMode mode, QPoint offset)
{
    if (l.image.isNull())
        return;
    // Qt hands large image draws to worker threads, which costs more than it saves
    // for layers this size: blend by hand when the target allows it.
    if (mode == QPainter::CompositionMode_SourceOver && p.compositionMode() == QPainter::CompositionMode_SourceOver
        && compositeOnto(p, l.image, l.deviceRect.topLeft() + offset, BlendMode::normal, p.opacity(), l.spans))
        return;
    p.save();
    p.resetTransform();
    p.setCompositionMode(mode);
    p.drawImage(l.deviceRect.topLeft() + offset, l.image);
    p.restore();
}

void Renderer::paintChildren(QPainter& p, const LayoutNode& n)
{
    if (n.children.size() <= 1) {
        for (const auto& c : n.children)
            paint(p, c);
        return;
    }
    std::vector<const LayoutNode*> order;
    for (const auto& c : n.children)
        order.push_back(&c);
    std::stable_sort(order.begin(), order.end(),
                     [](const LayoutNode* a, const LayoutNode* b) { return a->zIndex() < b->zIndex(); });
    if (ctx_.layerCache && ctx_.blendsRunsByRow && PictureRows::canDraw(p))
        return paintInRows(p, order);
    for (const auto* c : order)
        paint(p, *c);
}

void Renderer::paintShape(QPainter& p, const LayoutNode& n, const ShapeDrawing& d)
{
    const Rect& r = n.frame;
    const double k = transformScale(p.transform());
    const bool radial = std::holds_alternative<RadialGradient>(d.paint);
    p.save();
    switch (d.mode) {
    case ShapeDrawing::Mode::fill: {
        if (const auto* c = std::get_if<Color>(&d.paint);
            c && d.shape.kind == Shape::Kind::rectangle && fillRectFast(p, r, *c))
            break;
        const QPainterPath path = d.shape.path(r);
        if (drawShapeFast(p, path, nullptr, d.paint, r))
            break;
        p.setPen(Qt::NoPen);
        p.setBrush(brushFor(d.paint, r, radial ? path.boundingRect() : QRectF(), k));
        p.drawPath(path);
        break;
    }
    case ShapeDrawing::Mode::stroke:
    case ShapeDrawing::Mode::strokeBorder: {
        // A solid border inside a plain shape is the ring between the shape and
        // the shape inset by the line width: filling it is much cheaper than
        // stroking, and draws the same.
        if (d.mode == ShapeDrawing::Mode::strokeBorder && d.shape.canInset() && d.stroke.dash.empty()
            && d.stroke.lineWidth > 0
            && (d.shape.kind != Shape::Kind::roundedRectangle || d.shape.cornerRadius >= d.stroke.lineWidth)) {
            QPainterPath ring = d.shape.path(r);
            ring.addPath(d.shape.insetPath(r, d.stroke.lineWidth));
            ring.setFillRule(Qt::OddEvenFill);
            if (drawRingInParts(p, ring, d, r) || drawShapeFast(p, ring, nullptr, d.paint, r))
                break;
        }
        const QPainterPath path =
            d.mode == ShapeDrawing::Mode::stroke ? d.shape.path(r) : d.shape.insetPath(r, d.stroke.lineWidth / 2);
        const QPen shapePen = penFor(Color::white(1), r, d.stroke);
        if (drawShapeFast(p, path, &shapePen, d.paint, r))
            break;
        const double w = d.stroke.lineWidth * std::max(1.0, d.stroke.miterLimit / 2) + 1;
        p.setBrush(Qt::NoBrush);
        p.setPen(penFor(d.paint, r, d.stroke, radial ? path.boundingRect().adjusted(-w, -w, w, w) : QRectF(), k));
        p.drawPath(path);
        break;
    }
    }
    p.restore();
}

void Renderer::paintText(QPainter& p, const LayoutNode& n, const TextContent& t)
{
    if (!n.text || n.text->lines.isEmpty())
        return;
    const TextLayoutResult& tl = *n.text;
    p.save();
    const double dpi = p.device()->logicalDpiY() > 0 ? p.device()->logicalDpiY() : 72;
    QFont f = systemFont(t.style.font, tl.scale, dpi);
    if (t.style.tracking != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, t.style.tracking * tl.scale);
    p.setFont(f);
    p.setPen(t.style.color.toQColor());
    // Measured as laid out, one pixel a point, whatever the device's resolution: a
    // line drawn on the panel sits where it sits in a kept layer.
    QFont measuring = dpi == 72 ? f : systemFont(t.style.font, tl.scale, 72);
    if (t.style.tracking != 0)
        measuring.setLetterSpacing(QFont::AbsoluteSpacing, t.style.tracking * tl.scale);
    const QFontMetricsF fm(measuring, textReferenceDevice());
    double y = n.frame.minY() + tl.ascent;
    const bool mono = t.style.font.monospacedDigits;
    // The lines' advances as setting them measured them, in this font: placing a line
    // needs no measuring.
    const bool measured = tl.lineAdvances.size() == std::size_t(tl.lines.size());
    for (qsizetype i = 0; i < tl.lines.size(); ++i) {
        const QString& line = tl.lines[i];
        double x = n.frame.minX();
        // Leading text needs no measuring to be placed.
        const double w = t.style.alignment == TextAlignment::leading ? 0
                         : measured                                  ? tl.lineAdvances[std::size_t(i)]
                                                                     : lineAdvance(line, fm, mono);
        if (t.style.alignment == TextAlignment::center)
            x += (n.frame.width() - w) / 2;
        else if (t.style.alignment == TextAlignment::trailing)
            x += n.frame.width() - w;
        drawLine(p, QPointF(x, y), line, fm, mono);
        y += tl.lineHeight;
    }
    p.restore();
}

void Renderer::paintImage(QPainter& p, const LayoutNode& n, const ImageContent& im)
{
    if (im.image.isNull())
        return;
    const Rect& r = n.frame;
    QRectF target = r.toQRectF();
    if (im.contentMode == ContentMode::fit || !im.resizable) {
        const double k = std::min(r.width() / im.image.width(), r.height() / im.image.height());
        const double w = im.image.width() * k, h = im.image.height() * k;
        target = QRectF(r.midX() - w / 2, r.midY() - h / 2, w, h);
    }
    p.save();
    const KnownRectClip cut(&p, std::nullopt); // cut to the frame below
    p.setRenderHint(QPainter::SmoothPixmapTransform, im.highQuality || im.resizable);
    if (im.contentMode == ContentMode::fill && im.resizable) {
        const double k = std::max(r.width() / im.image.width(), r.height() / im.image.height());
        const double w = im.image.width() * k, h = im.image.height() * k;
        p.setClipRect(r.toQRectF(), Qt::IntersectClip);
        target = QRectF(r.midX() - w / 2, r.midY() - h / 2, w, h);
    }
    const QTransform t = p.transform();
    if (t.type() <= QTransform::TxScale && t.m11() > 0 && t.m22() > 0) {
        // Scaled afresh every frame, big images cost far more (Qt fans the smooth
        // scaling out to threads) than blitting a copy already at the drawn size.
        const QRectF dev = t.mapRect(target);
        const QSize px(int(std::lround(dev.width())), int(std::lround(dev.height())));
        if (px.width() > 0 && px.height() > 0 && px != im.image.size() && px.width() <= 8192 && px.height() <= 8192) {
            const QImage& scaled = scaledImage(im.image, px);
            const QPoint at(int(std::lround(dev.x())), int(std::lround(dev.y())));
            if (!(scaled.format() == QImage::Format_ARGB32_Premultiplied
                  && compositeOnto(p, scaled, at, BlendMode::normal, p.opacity()))) {
                p.resetTransform();
                p.drawImage(at, scaled);
            }
            p.restore();
            return;
        }
    }
    p.drawImage(target, im.image);
    p.restore();
}

void Renderer::paintSymbol(QPainter& p, const LayoutNode& n, const SymbolContent& s)
{
    const auto g = SymbolImages::glyph(s.name);
    const QString family = SymbolImages::iconFontFamily();
    if (!g || family.isEmpty())
        return;
    p.save();
    QFont f(family);
    const double dpi = p.device()->logicalDpiY() > 0 ? p.device()->logicalDpiY() : 72;
    f.setPointSizeF(std::max(0.1, n.frame.height()) * 72.0 / dpi);
    f.setHintingPreference(QFont::PreferNoHinting);
    p.setFont(f);
    p.setPen(s.color.toQColor());
    p.drawText(n.frame.toQRectF(), Qt::AlignCenter, QString::fromUcs4(&*g, 1));
    p.restore();
}

const LayerCache::Entry* Renderer::resampledEntry(QPainter& p, const LayoutNode& n, const CachedLayer& c)
{
    LayerCache& cache = *ctx_.layerCache;
    const double s = ctx_.scale > 0 ? ctx_.scale : 1;
    const Rect bounds = boundsOf(n, &bounds_);
    const QString key = resampledKey(c, s, bounds);
    if (nestedKeys_)
        nestedKeys_->append(key);
    auto it = cache.entries_.find(key);
    if (it == cache.entries_.end()) {
        const QRect dev = QTransform::fromScale(s, s).mapRect(bounds.toQRectF()).toAlignedRect();
        if (bounds.isNull() || dev.isEmpty())
            return nullptr;
        it = cache.entries_.insert(key, renderResampled(n, bounds, p.renderHints()));
        ++cache.misses_;
    } else {
        it->used = true;
        ++cache.hits_;
    }
    return &*it;
}

namespace {
const LayoutNode& throughWrappers(const LayoutNode& n)
{
    const Node& node = *n.node;
    const bool passThrough = node.is<Identity>() || node.is<ZIndex>() || node.is<AccessibilityInfo>()
                             || node.is<Tooltip>() || node.is<HitTesting>() || node.is<FixedFrame>()
                             || node.is<FlexibleFrame>() || node.is<Offset>() || node.is<Position>()
                             || node.is<FixedSize>();
    return passThrough && n.children.size() == 1 ? throughWrappers(n.children[0]) : n;
}
} // namespace

bool Renderer::paintTintedPicture(QPainter& p, const LayoutNode& n)
{
    if (!ctx_.layerCache)
        return false;
    const LayoutNode& content = throughWrappers(n.children[0]);
    const auto* d = content.node->as<ShapeDrawing>();
    if (!d || d->mode != ShapeDrawing::Mode::fill || d->shape.kind != Shape::Kind::rectangle)
        return false;
    const LayoutNode& mask = throughWrappers(n.children[1]);
    const auto* c = mask.node->as<CachedLayer>();
    if (!c || !c->resampled)
        return false;
    const double s = ctx_.scale > 0 ? ctx_.scale : 1;
    const QTransform t = QTransform::fromScale(1 / s, 1 / s) * p.transform();
    const bool turned =
        t.type() > QTransform::TxTranslate || t.dx() != std::round(t.dx()) || t.dy() != std::round(t.dy());
    // Under a scale or rotation only a plain colour: the picture is then resampled once.
    const Color* solid = std::get_if<Color>(&d->paint);
    if (turned && !solid)
        return false;
    // Only where the fill covers all the picture is this what masking draws.
    if (!content.frame.contains(boundsOf(mask, &bounds_)))
        return false;
    const LayerCache::Entry* e = resampledEntry(p, mask, *c);
    if (!e)
        return true;
    if (turned) {
        // A mask keeps by alpha alone: a one-colour picture's colour counts by its opacity.
        const Color tint = e->soleColor ? solid->opacity(e->soleColor->alpha) : *solid;
        const QTransform toDevice = QTransform::fromTranslate(e->deviceRect.x(), e->deviceRect.y()) * t;
        const PaintSampler paint(tint, {});
        if (compositeTransformedTinted(p, e->image, toDevice, paint.solid(), p.opacity()))
            return true;
        QImage tinted(e->image.size(), QImage::Format_ARGB32_Premultiplied);
        tinted.fill(Qt::transparent);
        {
            QPainter tp(&tinted);
            compositeTinted(tp, e->image, {}, paint, {}, 1);
        }
        p.save();
        p.setTransform(t);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(e->deviceRect.topLeft(), tinted);
        p.restore();
        return true;
    }
    const QPoint at = e->deviceRect.topLeft() + QPoint(int(t.dx()), int(t.dy()));
    const PaintSampler paint(d->paint, content.frame);
    if (compositeTinted(p, e->image, at, paint, p.transform().inverted(), p.opacity(), &e->spans))
        return true;
    QImage tinted(e->image.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(Qt::transparent);
    {
        QPainter tp(&tinted);
        compositeTinted(tp, e->image, {}, paint, QTransform::fromTranslate(at.x(), at.y()) * p.transform().inverted(),
                        1, &e->spans);
    }
    drawLayer(p, Layer{tinted, QRect(at, tinted.size())});
    return true;
}

Renderer::Prepared Renderer::prepareTintedPicture(QPainter& p, const LayoutNode& n, PictureRows& out)
{
    // What paintTintedPicture() draws without a turn, as rows.
    if (!ctx_.layerCache || !n.node->is<MaskEffect>() || n.children.size() != 2)
        return Prepared::notThis;
    const LayoutNode& content = throughWrappers(n.children[0]);
    const auto* d = content.node->as<ShapeDrawing>();
    if (!d || d->mode != ShapeDrawing::Mode::fill || d->shape.kind != Shape::Kind::rectangle)
        return Prepared::notThis;
    const LayoutNode& mask = throughWrappers(n.children[1]);
    const auto* c = mask.node->as<CachedLayer>();
    if (!c || !c->resampled)
        return Prepared::notThis;
    const double s = ctx_.scale > 0 ? ctx_.scale : 1;
    const QTransform t = QTransform::fromScale(1 / s, 1 / s) * p.transform();
    if (t.type() > QTransform::TxTranslate || t.dx() != std::round(t.dx()) || t.dy() != std::round(t.dy()))
        return Prepared::notThis;
    if (!content.frame.contains(boundsOf(mask, &bounds_)))
        return Prepared::notThis;
    const LayerCache::Entry* e = resampledEntry(p, mask, *c);
    if (!e)
        return Prepared::nothingToDraw;
    const QPoint at = e->deviceRect.topLeft() + QPoint(int(t.dx()), int(t.dy()));
    const PaintSampler paint(d->paint, content.frame);
    const QTransform toUser = p.transform().inverted();
    out = PictureRows::tinted(p, e->image, at, paint, toUser, p.opacity(), &e->spans);
    out.useRuns(e->runs);
    if (!paint.isSolid())
        useKeptTint(out, resampledKey(*c, s, boundsOf(mask, &bounds_)), at, toUser, paint);
    out.holdSpans();
    return Prepared::rows;
}

void Renderer::useKeptTint(PictureRows& rows, const QString& key, QPoint at, const QTransform& toUser,
                           const PaintSampler& paint)
{
    // A gradient rim's coverage, place and gradient are the same in every showing of a
    // wheel: its tinted pixels are worked out the first time and kept per thread.
    struct Kept {
        QPoint at;
        QTransform toUser;
        PaintSampler paint;
        std::shared_ptr<const TintedRuns> runs;
    };
    constexpr qsizetype kKeptTints = 256;
    thread_local QHash<QString, Kept> kept;
    const auto sameTransform = [](const QTransform& a, const QTransform& b) {
        return a.m11() == b.m11() && a.m12() == b.m12() && a.m13() == b.m13() && a.m21() == b.m21()
               && a.m22() == b.m22() && a.m23() == b.m23() && a.m31() == b.m31() && a.m32() == b.m32()
               && a.m33() == b.m33();
    };
    if (const auto it = kept.constFind(key);
        it != kept.cend() && it->at == at && sameTransform(it->toUser, toUser) && it->paint.samplesAs(paint)) {
        rows.useTinted(it->runs);
        if (rows.usesTinted())
            return;
    }
    std::shared_ptr<const TintedRuns> runs = rows.tint();
    if (!runs)
        return;
    if (kept.size() >= kKeptTints)
        kept.clear();
    kept.insert(key, Kept{at, toUser, paint, runs});
    rows.useTinted(std::move(runs));
}

Renderer::Prepared Renderer::prepareKeptPicture(QPainter& p, const LayoutNode& n, PictureRows& out)
{
    // What paint() draws of a resampled kept picture on whole pixels, as rows.
    const auto* c = n.node->as<CachedLayer>();
    if (!c || !c->resampled || !ctx_.layerCache)
        return Prepared::notThis;
    const double s = ctx_.scale > 0 ? ctx_.scale : 1;
    const QTransform t = QTransform::fromScale(1 / s, 1 / s) * p.transform();
    if (t.type() > QTransform::TxTranslate || t.dx() != std::round(t.dx()) || t.dy() != std::round(t.dy()))
        return Prepared::notThis;
    const LayerCache::Entry* it = resampledEntry(p, n, *c);
    if (!it)
        return Prepared::nothingToDraw;
    const QPoint at = it->deviceRect.topLeft() + QPoint(int(t.dx()), int(t.dy()));
    out = it->soleColor
              ? PictureRows::tinted(p, it->image, at, PaintSampler(*it->soleColor, {}), {}, p.opacity(), &it->spans)
              : PictureRows::onto(p, it->image, at, p.opacity(), &it->spans);
    out.useRuns(it->runs);
    out.holdSpans();
    return Prepared::rows;
}

// A run of pictures and at most one glass, in drawing order, blended by rows.
struct Renderer::RowRun {
    struct Item {
        PictureRows rows;
        bool glass = false;
    };
    std::vector<Item> items;
    GlassRows glass;
    bool hasGlass = false;
};

void Renderer::paintInRows(QPainter& p, const std::vector<const LayoutNode*>& order)
{
    RowRun run;
    for (const LayoutNode* c : order)
        gatherRows(p, *c, run);
    flushRows(p, run);
}

namespace {
// Nodes whose drawing is only their children's, in order (or nothing).
bool drawsOnlyChildren(const Node& node)
{
    return node.is<EmptyContent>() || node.is<Spacer>() || node.is<Stack>() || node.is<Identity>() || node.is<ZIndex>()
           || node.is<AccessibilityInfo>() || node.is<Tooltip>() || node.is<HitTesting>() || node.is<FixedFrame>()
           || node.is<FlexibleFrame>() || node.is<Padding>() || node.is<Offset>() || node.is<Position>()
           || node.is<FixedSize>();
}
} // namespace

void Renderer::gatherRows(QPainter& p, const LayoutNode& n, RowRun& run)
{
    // As paint() would pass over it.
    if (root_ && missesPart(p, n))
        return keep(p, n);
    const Node& node = *n.node;
    if (drawsOnlyChildren(node)) {
        if (n.children.size() == 1)
            return gatherRows(p, n.children[0], run);
        std::vector<const LayoutNode*> order;
        for (const auto& c : n.children)
            order.push_back(&c);
        std::stable_sort(order.begin(), order.end(),
                         [](const LayoutNode* a, const LayoutNode* b) { return a->zIndex() < b->zIndex(); });
        for (const LayoutNode* c : order)
            gatherRows(p, *c, run);
        return;
    }
    PictureRows rows;
    Prepared prepared = Prepared::notThis;
    if (node.is<CachedLayer>()) {
        prepared = prepareKeptPicture(p, n, rows);
    } else if (node.is<MaskEffect>()) {
        prepared = prepareTintedPicture(p, n, rows);
        if (prepared == Prepared::notThis && !run.hasGlass) {
            prepared = prepareMaskedBackdrop(p, n, run.glass);
            if (prepared == Prepared::rows) {
                run.hasGlass = true;
                run.items.push_back({PictureRows(), true});
                return;
            }
        }
    }
    if (prepared == Prepared::nothingToDraw)
        return;
    if (prepared == Prepared::rows && rows.isValid()) {
        run.items.push_back({std::move(rows), false});
        return;
    }
    // Anything else is drawn as it is, over what the run drew so far.
    flushRows(p, run);
    paint(p, n);
}

namespace {
// The longest run of whole coverage in each row of a kept coverage picture, worked out
// once (null when the picture is not coverage alone).
const std::vector<RowSpan>* wholeCoverage(const LayerCache::Entry& e)
{
    const QImage& img = e.image;
    if (img.format() != QImage::Format_Alpha8)
        return nullptr;
    if (e.interior.size() == std::size_t(img.height()))
        return &e.interior;
    e.interior.assign(std::size_t(img.height()), RowSpan{});
    const bool known = e.spans.size() == std::size_t(img.height());
    for (int y = 0; y < img.height(); ++y) {
        const std::uint8_t* row = img.constScanLine(y);
        const RowSpan painted = known ? e.spans[std::size_t(y)] : RowSpan{0, img.width()};
        RowSpan best;
        // Eight bytes at a time through the long runs: clear ones outside an outline,
        // whole ones inside it.
        auto eight = [row](int x) {
            std::uint64_t v;
            std::memcpy(&v, row + x, 8);
            return v;
        };
        // Whether eight bytes hold one of 255 (a zero byte in their complement).
        auto anyWhole = [](std::uint64_t v) {
            const std::uint64_t c = ~v;
            return ((c - 0x0101010101010101ull) & ~c & 0x8080808080808080ull) != 0;
        };
        for (int x = painted.begin; x < painted.end;) {
            while (x + 8 <= painted.end && !anyWhole(eight(x)))
                x += 8;
            while (x < painted.end && row[x] != 255)
                ++x;
            const int b = x;
            while (x + 8 <= painted.end && eight(x) == ~std::uint64_t(0))
                x += 8;
            while (x < painted.end && row[x] == 255)
                ++x;
            if (x - b > best.width())
                best = {b, x};
        }
        e.interior[std::size_t(y)] = best;
    }
    return &e.interior;
}

// Whether every pixel of a run covers what lies under it wholly when blended source
// over: alpha 254 leaves the pixel under it a factor of 1/256, which comes to nothing
// in every channel (washes over an opaque material often leave 254).
bool replacesUnder(const std::uint32_t* px, int n)
{
    std::uint32_t all = 0xff000000u;
    int i = 0;
#ifdef __SSE2__
    // Sixteen pixels a step: the run is most of a wedge's row.
    __m128i v = _mm_set1_epi32(-1);
    for (; i + 16 <= n; i += 16) {
        const auto* q = reinterpret_cast<const __m128i*>(px + i);
        v = _mm_and_si128(v, _mm_and_si128(_mm_and_si128(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)),
                                           _mm_and_si128(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3))));
    }
    v = _mm_and_si128(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_and_si128(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    all &= std::uint32_t(_mm_cvtsi128_si32(v)) | 0x01000000u;
#endif
    for (; i < n; ++i)
        all &= px[i] | 0x01000000u;
    return (all >> 24) == 255;
}
} // namespace

void Renderer::flushRows(QPainter& p, RowRun& run)
{
    if (run.items.empty())
        return;
    int top = std::numeric_limits<int>::max(), bottom = std::numeric_limits<int>::min();
    std::size_t glassAt = run.items.size();
    for (std::size_t i = 0; i < run.items.size(); ++i) {
        if (run.items[i].glass) {
            glassAt = i;
            continue;
        }
        const QRect a = run.items[i].rows.area();
        if (a.isEmpty())
            continue;
        top = std::min(top, a.top());
        bottom = std::max(bottom, a.bottom());
    }
    auto blendRows = [&](std::size_t from, std::size_t to, int y) {
        for (std::size_t i = from; i < to; ++i)
            run.items[i].rows.blendRow(y);
    };
    const std::size_t count = run.items.size();
    if (glassAt == count) {
        for (int y = top; y <= bottom; ++y)
            blendRows(0, count, y);
        run.items.clear();
        return;
    }
    GlassRows& g = run.glass;
    int next = top;
    bool handed = false;
    const double s = ctx_.scale > 0 ? ctx_.scale : 1;
    // The backdrop hands its rows over in order: the rows above each are finished
    // first, and each of its rows gets the pictures below the glass, the glass, and
    // the pictures over it.
    const bool drawn = ctx_.backdrop->materialRows(
        g.area, *g.request, s, g.dev.size(), g.rows.data(), [&](int y, RowSpan span, std::uint32_t* pixels) {
            handed = true;
            const int row = g.dev.top() + y;
            Q_ASSERT(row >= next || next == top);
            for (; next < row; ++next)
                blendRows(0, count, next);
            const int x = g.dev.left() + span.begin;
            g.target->wash(pixels, span.width());
            // Where the mask covers wholly and the washed glass is opaque (or all but),
            // the glass replaces what lies under it: the pictures below need not be
            // blended there.
            RowSpan replaced;
            if (glassAt > 0 && g.target->replacesWhereOpaque()) {
                const int my = row - g.maskAt.y();
                if (my >= 0 && my < int(g.interior.size())) {
                    const RowSpan in = g.interior[std::size_t(my)];
                    const int from = std::max(x, g.maskAt.x() + in.begin);
                    const int to = std::min(x + span.width(), g.maskAt.x() + in.end);
                    if (from < to && replacesUnder(pixels + (from - x), to - from))
                        replaced = {from, to};
                }
            }
            for (std::size_t i = 0; i < glassAt; ++i)
                run.items[i].rows.blendRowOutside(row, replaced.begin, replaced.end);
            g.target->blendWashed(x, row, pixels, span.width());
            blendRows(glassAt + 1, count, row);
            next = std::max(next, row + 1);
        });
    if (drawn) {
        ++backdrops_;
        for (; next <= bottom; ++next)
            blendRows(0, count, next);
    } else {
        // Nothing handed over: the glass goes through its layer (the flat colour).
        Q_ASSERT(!handed);
        for (int y = top; y <= bottom; ++y)
            blendRows(0, glassAt, y);
        paintMaskLayered(p, *g.node);
        for (int y = top; y <= bottom; ++y)
            blendRows(glassAt + 1, count, y);
    }
    run.items.clear();
    run.hasGlass = false;
    g.target.reset();
    g.mask = QImage();
}

Renderer::Prepared Renderer::prepareMaskedBackdrop(QPainter& p, const LayoutNode& n, GlassRows& g)
{
    if (!ctx_.layerCache || !ctx_.backdrop || p.compositionMode() != QPainter::CompositionMode_SourceOver)
        return Prepared::notThis;
    const LayoutNode& content = throughWrappers(n.children[0]);
    const auto* stack = content.node->as<Stack>();
    if (!stack || stack->axis != Stack::Axis::depth || content.children.empty())
        return Prepared::notThis;
    const Rect& frame = content.frame;
    const LayoutNode& first = throughWrappers(content.children[0]);
    const auto* b = first.node->as<BackdropContent>();
    if (!b || first.frame != frame)
        return Prepared::notThis;
    // The washes as a layer's fills of the whole frame would lay them.
    g.washes.clear();
    for (std::size_t i = 1; i < content.children.size(); ++i) {
        const LayoutNode& w = throughWrappers(content.children[i]);
        const auto* d = w.node->as<ShapeDrawing>();
        const Color* c = d ? std::get_if<Color>(&d->paint) : nullptr;
        if (!c || d->mode != ShapeDrawing::Mode::fill || d->shape.kind != Shape::Kind::rectangle || w.frame != frame)
            return Prepared::notThis;
        g.washes.push_back(qPremultiply(c->toQColor().rgba()));
    }
    const LayoutNode& mask = throughWrappers(n.children[1]);
    const auto* c = mask.node->as<CachedLayer>();
    const double s = ctx_.scale > 0 ? ctx_.scale : 1;
    const QTransform t = QTransform::fromScale(1 / s, 1 / s) * p.transform();
    if (!c || !c->resampled || t.type() > QTransform::TxTranslate || t.dx() != std::round(t.dx())
        || t.dy() != std::round(t.dy()))
        return Prepared::notThis;
    // Washes are filled fast only on whole device pixels.
    const QRectF exact = p.transform().mapRect(frame.toQRectF());
    for (double v : {exact.left(), exact.top(), exact.right(), exact.bottom()})
        if (std::abs(v - std::round(v)) > 1e-4)
            return Prepared::notThis;
    // The pixels the layer would have covered, and the material over them.
    const QRect dev = layerRect(p, boundsOf(content, &bounds_)).intersected(exact.toAlignedRect());
    if (dev.isEmpty())
        return Prepared::nothingToDraw;
    const QPoint root = dev.topLeft() + layerOrigin_;
    g.area =
        Rect(ctx_.panelOrigin.x + root.x() / s, ctx_.panelOrigin.y + root.y() / s, dev.width() / s, dev.height() / s);
    const LayerCache::Entry* e = resampledEntry(p, mask, *c);
    if (!e) {
        ++backdrops_;
        return Prepared::nothingToDraw;
    }
    const QPoint maskAt = e->deviceRect.topLeft() + QPoint(int(t.dx()), int(t.dy()));
    g.maskAt = maskAt;
    if (const std::vector<RowSpan>* in = wholeCoverage(*e))
        g.interior.assign(in->begin(), in->end());
    else
        g.interior.clear();
    g.mask = e->image;
    g.target.emplace(p, g.mask, maskAt, p.opacity(), &g.washes);
    if (!g.target->isValid())
        return Prepared::notThis; // a target the fast path cannot draw on (a clip of many rectangles): through a layer
    // Only the mask's covered span of each row is asked for and blended: a wedge covers
    // little more than half of its bounding box.
    const QRect drawn = g.target->area().intersected(dev);
    g.rows.assign(std::size_t(dev.height()), RowSpan{});
    const bool known = e->spans.size() == std::size_t(e->image.height());
    for (int y = drawn.top(); y <= drawn.bottom(); ++y) {
        const RowSpan m = known ? e->spans[std::size_t(y - maskAt.y())] : RowSpan{0, e->image.width()};
        const int from = std::max(drawn.left(), maskAt.x() + m.begin);
        const int to = std::min(drawn.right() + 1, maskAt.x() + m.end);
        if (from < to)
            g.rows[std::size_t(y - dev.top())] = {from - dev.left(), to - dev.left()};
    }
    g.node = &n;
    g.request = &b->request;
    g.dev = dev;
    return Prepared::rows;
}

bool Renderer::paintMaskedBackdrop(QPainter& p, const LayoutNode& n)
{
    thread_local GlassRows kept; // its buffers serve every wedge; one glass is drawn at a time
    GlassRows g;
    std::swap(g, kept);
    const Prepared prepared = prepareMaskedBackdrop(p, n, g);
    bool drawn = prepared == Prepared::nothingToDraw;
    if (prepared == Prepared::rows) {
        const double s = ctx_.scale > 0 ? ctx_.scale : 1;
        drawn = ctx_.backdrop->materialRows(
            g.area, *g.request, s, g.dev.size(), g.rows.data(), [&](int y, RowSpan span, std::uint32_t* pixels) {
                g.target->blend(g.dev.left() + span.begin, g.dev.top() + y, pixels, span.width());
            });
        if (drawn)
            ++backdrops_;
        // Otherwise the layer draws the flat colour.
    }
    g.target.reset();
    g.mask = QImage();
    std::swap(g, kept);
    return drawn;
}

QString Renderer::resampledKey(const CachedLayer& c, double s, const Rect& bounds)
{
    // Kept in root points at the display's scale: only where it is laid out
    // matters, not the transforms it is drawn under. Bounds to the thousandth.
    const auto thousandths = [](double v) { return std::llround(v * 1000); };
    LayerKey key(c.key.size() + 48);
    key.text(c.key).text(u"|resampled|").number(s).sep('|').integer(thousandths(bounds.minX())).sep(',');
    key.integer(thousandths(bounds.minY())).sep(',').integer(thousandths(bounds.width())).sep(',');
    key.integer(thousandths(bounds.height()));
    return key.take();
}

LayerCache::Entry Renderer::renderResampled(const LayoutNode& n, const Rect& bounds, QPainter::RenderHints hints)
{
    const double s = ctx_.scale > 0 ? ctx_.scale : 1;
    const QRect dev = QTransform::fromScale(s, s).mapRect(bounds.toQRectF()).toAlignedRect();
    QImage img(dev.size(), QImage::Format_ARGB32_Premultiplied);
    img.setDotsPerMeterX(2835);
    img.setDotsPerMeterY(2835);
    clearPixels(img);
    const int before = backdrops_;
    {
        QPainter lp(&img);
        lp.setRenderHints(hints);
        lp.setTransform(QTransform::fromScale(s, s) * QTransform::fromTranslate(-dev.x(), -dev.y()));
        paintChildren(lp, n);
    }
    LayerCache::Entry e{img, dev, {}, true};
    e.resampled = true;
    if (const std::optional<Color> c = spansAndSoleGrey(img, e.spans)) {
        e.image = alphaChannel(img);
        e.soleColor = c;
    }
    e.showsBackdrop = backdrops_ != before;
    return e;
}

void Renderer::paintBackdrop(QPainter& p, const LayoutNode& n, const BackdropContent& b)
{
    ++backdrops_;
    // Only the part the device and the clip leave is fetched: a wedge's layer, say,
    // upsamples the shared blur over its own pixels alone.
    QRect dev = p.transform().mapRect(n.frame.toQRectF()).toAlignedRect();
    if (p.transform().type() <= QTransform::TxScale)
        dev = dev.intersected(layerRect(p, n.frame));
    QImage img;
    if (ctx_.backdrop && !dev.isEmpty()) {
        const double s = ctx_.scale > 0 ? ctx_.scale : 1;
        const QPoint root = dev.topLeft() + layerOrigin_;
        const Rect area(ctx_.panelOrigin.x + root.x() / s, ctx_.panelOrigin.y + root.y() / s, dev.width() / s,
                        dev.height() / s);
        img = ctx_.backdrop->material(area, b.request, s);
    }
    if (img.isNull()) {
        // Nothing to show through: the material's flat colour.
        p.fillRect(n.frame.toQRectF(), backdropFlatColor(b.request.dark));
        return;
    }
    if (img.format() == QImage::Format_ARGB32_Premultiplied
        && compositeOnto(p, img, dev.topLeft(), BlendMode::normal, p.opacity()))
        return;
    p.save();
    p.resetTransform();
    p.drawImage(QRect(dev.topLeft(), img.size()), img);
    p.restore();
}

void Renderer::markUsed(const QString& key)
{
    LayerCache& cache = *ctx_.layerCache;
    const auto it = cache.entries_.find(key);
    if (it == cache.entries_.end())
        return;
    if (keys_)
        keys_->append(key);
    it->used = true;
    for (const QString& k : it->nested)
        if (auto kept = cache.entries_.find(k); kept != cache.entries_.end())
            kept->used = true;
}

void Renderer::keepResampled(const LayoutNode& n)
{
    if (const auto* c = n.node->as<CachedLayer>(); c && c->resampled) {
        markUsed(resampledKey(*c, ctx_.scale > 0 ? ctx_.scale : 1, boundsOf(n, &bounds_)));
        return;
    }
    for (const LayoutNode& child : n.children)
        keepResampled(child);
}

void Renderer::keep(QPainter& p, const LayoutNode& n)
{
    if (!ctx_.layerCache)
        return;
    const Node& node = *n.node;
    if (const auto* c = node.as<CachedLayer>()) {
        if (c->resampled)
            keepResampled(n);
        else
            markUsed(cacheKey(c->key, n.frame, p, ctx_));
        return;
    }
    if (node.is<ScaleEffect>() || node.is<RotationEffect>()) {
        p.save();
        if (const auto* s = node.as<ScaleEffect>()) {
            const QPointF a = unit(n.frame, s->anchor);
            p.translate(a);
            p.scale(s->x, s->y);
            p.translate(-a);
        } else {
            const auto* r = node.as<RotationEffect>();
            const QPointF a = unit(n.frame, r->anchor);
            p.translate(a);
            p.rotate(r->radians * 180 / std::numbers::pi);
            p.translate(-a);
        }
        for (const LayoutNode& child : n.children)
            keep(p, child);
        p.restore();
        return;
    }
    // Below a node drawn through a layer of its own, only the pictures kept apart
    // from any transform are known without drawing.
    const auto* o = node.as<OpacityEffect>();
    const bool ownLayer =
        (o && o->value < 1
         && !(n.children.size() == 1 && (isLeaf(*n.children[0].node) || keptPicture(*n.children[0].node))))
        || node.is<BlurEffect>() || node.is<ShadowEffect>() || node.is<MaskEffect>() || node.is<ClipEffect>()
        || node.is<CompositingGroup>() || (node.is<BlendEffect>() && node.as<BlendEffect>()->mode != BlendMode::normal);
    if (ownLayer)
        return keepResampled(n);
    for (const LayoutNode& child : n.children)
        keep(p, child);
}

void Renderer::paint(QPainter& p, const LayoutNode& n)
{
    if (root_ && missesPart(p, n))
        return keep(p, n);
    const Node& node = *n.node;
    if (const auto* d = node.as<ShapeDrawing>())
        return paintShape(p, n, *d);
    // Text, images and symbols outside what can be drawn on (cards scrolled out of
    // the strip) cost their shaping and scaling for nothing.
    if (isLeaf(node) && !node.is<ShapeDrawing>() && layerRect(p, n.frame.insetBy(-2, -2)).isEmpty())
        return;
    if (const auto* t = node.as<TextContent>())
        return paintText(p, n, *t);
    if (const auto* im = node.as<ImageContent>())
        return paintImage(p, n, *im);
    if (const auto* s = node.as<SymbolContent>())
        return paintSymbol(p, n, *s);
    if (const auto* b = node.as<BackdropContent>())
        return paintBackdrop(p, n, *b);
    if (const auto* o = node.as<OpacityEffect>()) {
        if (o->value <= 0)
            return;
        // A leaf, or a kept picture, is one draw: it can take the opacity directly.
        const bool single = n.children.size() == 1 && (isLeaf(*n.children[0].node) || keptPicture(*n.children[0].node));
        if (single || o->value >= 1) {
            const double before = p.opacity();
            p.setOpacity(before * std::min(1.0, o->value));
            paintChildren(p, n);
            p.setOpacity(before);
            return;
        }
        // A group fades as one picture, so overlapping children do not show through.
        Layer l = layer(p, boundsOf(n, &bounds_), [&](QPainter& lp) { paintChildren(lp, n); });
        const double before = p.opacity();
        p.setOpacity(before * o->value);
        drawLayer(p, l);
        p.setOpacity(before);
        return;
    }
    if (const auto* s = node.as<ScaleEffect>()) {
        const QPointF a = unit(n.frame, s->anchor);
        p.save();
        p.translate(a);
        p.scale(s->x, s->y);
        p.translate(-a);
        paintChildren(p, n);
        p.restore();
        return;
    }
    if (const auto* r = node.as<RotationEffect>()) {
        const QPointF a = unit(n.frame, r->anchor);
        p.save();
        p.translate(a);
        p.rotate(r->radians * 180 / std::numbers::pi); // Qt's positive rotation is clockwise on screen
        p.translate(-a);
        paintChildren(p, n);
        p.restore();
        return;
    }
    if (const auto* b = node.as<BlurEffect>()) {
        // Under half a device pixel a blur changes nothing anyone can see.
        if (b->radius * transformScale(p.transform()) < 0.5)
            return paintChildren(p, n);
        const double sigma = b->radius * transformScale(p.transform());
        const auto c = soleColor(n.children[0]);
        // What lies past a clip still blurs into what it keeps.
        const int reach = int(std::ceil(sigma * kBlurReach)) + 4;
        QString key;
        ImageStore& blurred = blurredShapes();
        if (c) {
            // A clip, or the edge of the layer being painted, only cuts what is drawn: the
            // blurred picture is made whole, so it is reused wherever the shape falls alike
            // (a card's shadow drawn in parts, a glow cut to its card).
            const Rect bounds = boundsOf(n, &bounds_);
            const QRect whole = p.transform().mapRect(bounds.toQRectF()).toAlignedRect();
            // The device pixels, within the picture, that content over it hides.
            QRect hidden;
            if (b->covered && p.transform().type() <= QTransform::TxScale) {
                const QRectF d = p.transform().mapRect(b->covered->offsetBy(n.frame.minX(), n.frame.minY()).toQRectF());
                hidden = QRect(QPoint(int(std::ceil(d.left())), int(std::ceil(d.top()))),
                               QPoint(int(std::floor(d.right())) - 1, int(std::floor(d.bottom())) - 1))
                             .translated(-whole.topLeft())
                             .intersected(QRect(QPoint(0, 0), whole.size()));
            }
            if (!whole.isEmpty() && qint64(whole.width()) * whole.height() <= kWholeBlurPixels
                && !layerRect(p, bounds, reach).isEmpty())
                key = solidBlurKey(n.children[0], p.transform(), whole, sigma);
            if (!key.isEmpty() && !hidden.isEmpty())
                key = LayerKey(key.size() + 48)
                          .text(key)
                          .text(u"|hidden ")
                          .integer(hidden.x())
                          .sep(',')
                          .integer(hidden.y())
                          .sep(',')
                          .integer(hidden.width())
                          .sep(',')
                          .integer(hidden.height())
                          .take();
            if (!key.isEmpty()) {
                const QImage* kept = blurred.find(key);
                if (!kept) {
                    QImage img(whole.size(), QImage::Format_ARGB32_Premultiplied);
                    clearPixels(img);
                    {
                        QPainter lp(&img);
                        lp.setRenderHints(p.renderHints());
                        lp.setTransform(p.transform() * QTransform::fromTranslate(-whole.x(), -whole.y()));
                        paintChildren(lp, n);
                    }
                    QImage a = alphaChannel(img);
                    gaussianBlurAlpha(a, sigma);
                    // Left clear, the hidden part costs a skip instead of a blend.
                    for (int y = hidden.top(); y <= hidden.bottom() && !hidden.isEmpty(); ++y)
                        std::memset(a.scanLine(y) + hidden.left(), 0, std::size_t(hidden.width()));
                    kept = &blurred.insert(key, colorized(a, Color{c->red, c->green, c->blue, 1}));
                }
                if (hidden.isEmpty() || kept->format() != QImage::Format_ARGB32_Premultiplied) {
                    drawLayer(p, Layer{*kept, whole});
                    return;
                }
                // Only the rim around the hidden part is visited, each piece read in
                // place from the kept picture.
                for (const QRect& piece : rimAround(QRect(QPoint(0, 0), kept->size()), hidden)) {
                    if (piece.isEmpty())
                        continue;
                    const QImage view(kept->constScanLine(piece.top()) + piece.left() * 4, piece.width(),
                                      piece.height(), kept->bytesPerLine(), QImage::Format_ARGB32_Premultiplied);
                    drawLayer(p, Layer{view, piece.translated(whole.topLeft())});
                }
                return;
            }
        }
        if (c && b->soft && p.transform().type() <= QTransform::TxScale) {
            // A soft glow: its coverage made straight at the reduced resolution the
            // blur works at (each small pixel the mean of the pixels it covers), blurred
            // there, and sampled up only where it is drawn.
            const Rect bounds = boundsOf(n, &bounds_);
            const QRect dev = layerDeviceRect(p, bounds, reach);
            if (dev.isEmpty())
                return;
            int f = 1;
            while (sigma / (2 * f) >= kSoftDeviation && f < 16)
                f *= 2;
            std::optional<QRect> clip = KnownRectClip::of(p);
            if (!clip)
                clip = p.hasClipping() ? exactRectClip(p)
                                       : std::optional<QRect>(QRect(0, 0, p.device()->width(), p.device()->height()));
            const QSize small((dev.width() + f - 1) / f, (dev.height() + f - 1) / f);
            QImage a;
            if (f > 1 && clip)
                a = polygonAlpha(n.children[0],
                                 p.transform() * QTransform::fromTranslate(-dev.x(), -dev.y())
                                     * QTransform::fromScale(1.0 / f, 1.0 / f),
                                 small);
            if (!a.isNull()) {
                const QRect drawn = dev.intersected(*clip);
                if (drawn.isEmpty())
                    return;
                // The block mean and the sampling back up spread it too (by a twelfth and
                // a sixth of a small pixel squared): the small blur leaves that out.
                const double s = sigma / f, rest = s * s - 1.0 / 12 - 1.0 / 6;
                if (rest > 0)
                    gaussianBlurAlpha(a, std::sqrt(rest));
                const ReducedBlur glow{colorized(a, Color{c->red, c->green, c->blue, 1}), f, small * f};
                drawLayer(p, Layer{glow.upsampled(drawn.translated(-dev.topLeft())), drawn});
                return;
            }
        }
        // One straight-edged outline in one colour (the ring's glow), or in a gradient of
        // one hue (the ring's core and sheen): its coverage straight into the blur's
        // plane, as alphaChannel() reads it from the layer, blurred there and coloured as
        // it is blended. For a gradient that is not a layer of premultiplied colour
        // blurred in its four channels: each channel is within a level or two of that.
        if (const std::optional<Color> hue =
                c ? std::optional<Color>(Color{c->red, c->green, c->blue, 1}) : soleHue(n.children[0])) {
            const Rect bounds = boundsOf(n, &bounds_);
            const QRect dev = layerDeviceRect(p, bounds, reach);
            if (dev.isEmpty())
                return;
            QImage a =
                polygonAlpha(n.children[0], p.transform() * QTransform::fromTranslate(-dev.x(), -dev.y()), dev.size());
            if (!a.isNull()) {
                gaussianBlurAlpha(a, sigma);
                if (compositeCoverageOnto(p, a, dev.topLeft(), qPremultiply(hue->toQColor().rgba())))
                    return;
                drawLayer(p, Layer{colorized(a, *hue), dev});
                return;
            }
        }
        Layer l = layer(
            p, boundsOf(n, &bounds_), [&](QPainter& lp) { paintChildren(lp, n); }, reach);
        if (l.image.isNull())
            return;
        if (c) {
            QImage a = alphaChannel(l.image);
            gaussianBlurAlpha(a, sigma);
            const Color opaque{c->red, c->green, c->blue, 1};
            if (compositeCoverageOnto(p, a, l.deviceRect.topLeft(), qPremultiply(opaque.toQColor().rgba())))
                return;
            drawLayer(p, Layer{colorized(a, opaque), l.deviceRect});
            return;
        }
        // A thin outline (the ring's core and sheen) fills little of its box: only the
        // pieces around it are blurred and drawn, the same bits as the whole box.
        if (gaussianBlurInPieces(l.image, sigma, [&](const QRect& piece, const QImage& pixels) {
                drawLayer(p, Layer{pixels, piece.translated(l.deviceRect.topLeft())});
            }))
            return;
        gaussianBlur(l.image, sigma);
        drawLayer(p, l);
        return;
    }
    if (const auto* sh = node.as<ShadowEffect>()) {
        const double k = transformScale(p.transform());
        const int reach =
            int(std::ceil((sh->shadow.radius * kBlurReach / 2 + std::abs(sh->shadow.x) + std::abs(sh->shadow.y)) * k))
            + 4;
        Layer l = layer(
            p, boundsOf(n, &bounds_), [&](QPainter& lp) { paintChildren(lp, n); }, reach);
        if (l.image.isNull())
            return;
        QImage silhouette = alphaChannel(l.image);
        gaussianBlurAlpha(silhouette, sh->shadow.radius * k / 2);
        const QImage shadow = colorized(silhouette, sh->shadow.color);
        const QPointF off = p.transform().map(QPointF(sh->shadow.x, sh->shadow.y)) - p.transform().map(QPointF(0, 0));
        drawLayer(p, Layer{shadow, l.deviceRect}, QPainter::CompositionMode_SourceOver, off.toPoint());
        drawLayer(p, l);
        return;
    }
    if (const auto* bl = node.as<BlendEffect>()) {
        if (bl->mode == BlendMode::normal)
            return paintChildren(p, n);
        Layer l = layer(p, boundsOf(n, &bounds_), [&](QPainter& lp) { paintChildren(lp, n); });
        if (l.image.isNull())
            return;
        // Clear pixels change nothing under either mode: only the coloured pieces are
        // blended (a ring's sheen is a thin line in its box).
        bool blended = true;
        std::vector<QRect> pieces = occupiedPieces(l.image);
        qint64 area = 0;
        for (const QRect& piece : pieces)
            area += qint64(piece.width()) * piece.height();
        // A layer coloured nearly all over is blended in one go.
        if (2 * area > qint64(l.image.width()) * l.image.height())
            pieces = {QRect(QPoint(0, 0), l.image.size())};
        for (const QRect& piece : pieces) {
            const QImage view(l.image.constScanLine(piece.top()) + std::size_t(piece.left()) * 4, piece.width(),
                              piece.height(), l.image.bytesPerLine(), QImage::Format_ARGB32_Premultiplied);
            if (!(blended = compositeOnto(p, view, l.deviceRect.topLeft() + piece.topLeft(), bl->mode, p.opacity())))
                break;
        }
        if (blended)
            return;
        drawLayer(p, l,
                  bl->mode == BlendMode::screen ? QPainter::CompositionMode_Screen : QPainter::CompositionMode_Plus);
        return;
    }
    if (const auto* c = node.as<ClipEffect>()) {
        const QPainterPath path = c->shape.path(n.frame);
        if (!c->antialiased || c->shape.kind == Shape::Kind::rectangle) {
            p.save();
            const KnownRectClip cut(&p, std::nullopt);
            p.setClipPath(path, Qt::IntersectClip);
            paintChildren(p, n);
            p.restore();
            return;
        }
        // Clip paths are not anti-aliased in the raster engine: mask with a
        // filled, anti-aliased outline instead.
        auto masked = [&] {
            Layer l = layer(p, boundsOf(n, &bounds_).intersected(n.frame.insetBy(-1, -1)),
                            [&](QPainter& lp) { paintChildren(lp, n); });
            if (l.image.isNull())
                return;
            {
                // The outline's coverage, anti-aliased, then kept from the content.
                ScratchLayers::Lease maskLease;
                QImage mask = scratchLayers().take(l.image.size(), maskLease);
                if (mask.isNull()) {
                    mask = QImage(l.image.size(), QImage::Format_ARGB32_Premultiplied);
                    clearPixels(mask);
                }
                QPainter mp(&mask);
                mp.setRenderHint(QPainter::Antialiasing);
                mp.setTransform(p.transform() * QTransform::fromTranslate(-l.deviceRect.x(), -l.deviceRect.y()));
                mp.setPen(Qt::NoPen);
                mp.setBrush(Qt::black);
                mp.drawPath(path);
                mp.end();
                keepWhereMasked(l.image, mask);
            }
            drawLayer(p, l);
        };
        // A backdrop comes out the same asked for in pieces (its blur is anchored to
        // the desktop), so it too is drawn straight inside the corners.
        const QRect inside = roundedClipInterior(p, n.frame, c->shape);
        if (inside.isEmpty())
            return masked();
        // A rounded rectangle cuts only at its edges and corners: the band between the
        // corners is drawn straight onto the target, and only the rows of the corners
        // above and below it, and the edge pixels beside it, go through masked layers.
        const QRect outer = p.transform().mapRect(n.frame.toQRectF()).toAlignedRect();
        withinDevice(p, inside, [&] { paintChildren(p, n); });
        for (const QRect& piece : rimAround(outer, inside))
            withinDevice(p, piece, masked);
        return;
    }
    if (node.is<MaskEffect>()) {
        if (paintTintedPicture(p, n) || paintMaskedBackdrop(p, n))
            return;
        return paintMaskLayered(p, n);
    }
    if (const auto* c = node.as<CachedLayer>(); c && c->resampled) {
        if (!ctx_.layerCache)
            return paintChildren(p, n);
        const double s = ctx_.scale > 0 ? ctx_.scale : 1;
        const LayerCache::Entry* it = resampledEntry(p, n, *c);
        if (!it)
            return;
        const QTransform t = QTransform::fromScale(1 / s, 1 / s) * p.transform();
        if (t.type() <= QTransform::TxTranslate && t.dx() == std::round(t.dx()) && t.dy() == std::round(t.dy())) {
            const QRect at = it->deviceRect.translated(int(t.dx()), int(t.dy()));
            if (it->soleColor) {
                if (compositeTinted(p, it->image, at.topLeft(), PaintSampler(*it->soleColor, {}), {}, p.opacity(),
                                    &it->spans))
                    return;
                drawLayer(p, Layer{colorized(it->image, *it->soleColor), at});
                return;
            }
            drawLayer(p, Layer{it->image, at, &it->spans});
            return;
        }
        const QImage picture = it->soleColor ? colorized(it->image, *it->soleColor) : it->image;
        // Qt hands transformed image draws to worker threads; blend by hand where we can.
        const QTransform toDevice = QTransform::fromTranslate(it->deviceRect.x(), it->deviceRect.y()) * t;
        if (compositeTransformed(p, picture, toDevice, p.opacity()))
            return;
        p.save();
        p.setTransform(t);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(it->deviceRect.topLeft(), picture);
        p.restore();
        return;
    }
    if (const auto* c = node.as<CachedLayer>()) {
        if (!ctx_.layerCache)
            return paintChildren(p, n);
        LayerCache& cache = *ctx_.layerCache;
        const Rect bounds = boundsOf(n, &bounds_);
        const QString key = cacheKey(c->key, n.frame, p, ctx_);
        auto it = cache.entries_.find(key);
        if (c->keptFromSecondFrame && cache.straightFirst_ && cache.firstFrame_ && it == cache.entries_.end()
            && !nestedKeys_) {
            // Nothing kept yet on a presentation's first frame: drawn straight, made
            // by the next frame, which repaints these pixels. (Not inside a picture
            // being kept: that would keep the straight drawing.)
            cache.straightThisFrame_.push_back(layerRect(p, bounds).translated(layerOrigin_));
            ++cache.misses_;
            return paintChildren(p, n);
        }
        if (c->keptWhenRepeated && (it == cache.entries_.end() || it->drawnStraight)) {
            // A frame makes a few pictures of keys it sees first and some more of keys
            // an earlier frame drew; the rest are drawn straight and their keys
            // remembered for a later frame that draws them alike.
            constexpr int kNewMadePerFrame = 3, kRepeatedMadePerFrame = 8;
            const bool seen = it != cache.entries_.end();
            int& made = seen ? cache.repeatedMadeThisFrame_ : cache.newMadeThisFrame_;
            if (made >= (seen ? kRepeatedMadePerFrame : kNewMadePerFrame)) {
                if (seen)
                    it->used = true;
                else
                    cache.entries_.insert(key, {})->drawnStraight = true;
                ++cache.misses_;
                return paintChildren(p, n);
            }
            ++made;
            if (seen)
                cache.entries_.erase(it);
            it = cache.entries_.end();
        }
        if (it == cache.entries_.end()) {
            // Under a clip (a partial repaint) the layer is still made whole, so it
            // can be kept; only its drawing is clipped.
            p.save();
            p.setClipping(false);
            const int before = backdrops_;
            QStringList nested;
            QStringList* outer = nestedKeys_;
            nestedKeys_ = &nested;
            Layer l = layer(
                p, bounds, [&](QPainter& lp) { paintChildren(lp, n); }, 0, true);
            nestedKeys_ = outer;
            if (outer)
                *outer += nested;
            p.restore();
            it = cache.entries_.insert(key, {l.image, l.deviceRect, paintedSpans(l.image), true});
            it->showsBackdrop = backdrops_ != before;
            it->nested = std::move(nested);
            ++cache.misses_;
        } else {
            it->used = true;
            ++cache.hits_;
            // What it was made from is kept with it, for when it changes again.
            for (const QString& k : it->nested) {
                if (nestedKeys_)
                    nestedKeys_->append(k);
                if (auto kept = cache.entries_.find(k); kept != cache.entries_.end())
                    kept->used = true;
            }
        }
        drawLayer(p, Layer{it->image, it->deviceRect, &it->spans});
        return;
    }
    if (node.is<CompositingGroup>()) {
        Layer l = layer(p, boundsOf(n, &bounds_), [&](QPainter& lp) { paintChildren(lp, n); });
        drawLayer(p, l);
        return;
    }
    if (const auto* d = node.as<Decoration>(); d && !d->inFront) {
        // A background draws behind the view it decorates.
        paint(p, n.children[1]);
        paint(p, n.children[0]);
        return;
    }
    paintChildren(p, n);
}

void Renderer::paintMaskLayered(QPainter& p, const LayoutNode& n)
{
    const LayoutNode& content = n.children[0];
    const LayoutNode& mask = n.children[1];
    const Rect bounds = boundsOf(content, &bounds_);
    Layer l = layer(p, bounds, [&](QPainter& lp) { paint(lp, content); });
    if (l.image.isNull())
        return;
    // A kept picture masks as it is, without a copy.
    const LayoutNode& kept = throughWrappers(mask);
    const auto* c = kept.node->as<CachedLayer>();
    const double s = ctx_.scale > 0 ? ctx_.scale : 1;
    const QTransform t = QTransform::fromScale(1 / s, 1 / s) * p.transform();
    if (c && c->resampled && ctx_.layerCache && t.type() <= QTransform::TxTranslate && t.dx() == std::round(t.dx())
        && t.dy() == std::round(t.dy())) {
        const LayerCache::Entry* e = resampledEntry(p, kept, *c);
        if (!e)
            return;
        const QPoint maskAt = e->deviceRect.topLeft() + QPoint(int(t.dx()), int(t.dy()));
        if (compositeMasked(p, l.image, l.deviceRect.topLeft(), e->image, maskAt, p.opacity()))
            return;
        keepWhereMasked(l.image, e->image, maskAt - l.deviceRect.topLeft());
        drawLayer(p, l);
        return;
    }
    Layer m = layer(p, bounds, [&](QPainter& lp) { paint(lp, mask); });
    if (m.image.isNull())
        l.image.fill(Qt::transparent);
    else
        keepWhereMasked(l.image, m.image, m.deviceRect.topLeft() - l.deviceRect.topLeft());
    drawLayer(p, l);
}

namespace {

Rect boundsOfUnkept(const LayoutNode& n, BoundsMemo* memo)
{
    const auto boundsOf = [memo](const LayoutNode& c) { return ambrellis::kit::boundsOf(c, memo); };
    const Node& node = *n.node;
    Rect r = n.frame;
    if (const auto* d = node.as<ShapeDrawing>()) {
        if (d->shape.kind == Shape::Kind::custom)
            r = pathBounds(d->shape.path(n.frame));
        if (d->mode == ShapeDrawing::Mode::stroke)
            r = r.isNull() ? r : r.insetBy(-d->stroke.lineWidth * 2 - 1, -d->stroke.lineWidth * 2 - 1);
        return r;
    }
    if (n.text) {
        // Glyphs may reach a little beyond the measured box.
        return r.insetBy(-2, -2);
    }
    Rect u = Rect::null();
    if (!node.is<MaskEffect>() && !node.is<ClipEffect>())
        for (const auto& c : n.children)
            u = u.united(boundsOf(c));
    if (node.is<MaskEffect>() || node.is<ClipEffect>())
        u = n.children.empty() ? r : boundsOf(n.children[0]);
    // Nothing shows outside the mask.
    if (node.is<MaskEffect>() && n.children.size() == 2 && !u.isNull())
        u = u.intersected(boundsOf(n.children[1]));
    if (!n.children.empty())
        r = u;
    if (const auto* b = node.as<BlurEffect>(); b && !r.isNull())
        r = r.insetBy(-b->radius * kBlurReach - 1, -b->radius * kBlurReach - 1);
    if (const auto* s = node.as<ShadowEffect>(); s && !r.isNull()) {
        const double reach = s->shadow.radius * kBlurReach / 2 + 1;
        r = r.united(r.offsetBy(s->shadow.x, s->shadow.y).insetBy(-reach, -reach));
    }
    if (const auto* s = node.as<ScaleEffect>(); s && !r.isNull()) {
        const QPointF a = unit(n.frame, s->anchor);
        QTransform t;
        t.translate(a.x(), a.y());
        t.scale(s->x, s->y);
        t.translate(-a.x(), -a.y());
        r = Rect::from(t.mapRect(r.toQRectF()));
    }
    if (const auto* rot = node.as<RotationEffect>(); rot && !r.isNull()) {
        const QPointF a = unit(n.frame, rot->anchor);
        QTransform t;
        t.translate(a.x(), a.y());
        t.rotate(rot->radians * 180 / std::numbers::pi);
        t.translate(-a.x(), -a.y());
        const Rect turned = Rect::from(t.mapRect(r.toQRectF()));
        if (rot->round) {
            // The inscribed circle turns about the anchor into a circle of its size.
            const double radius = std::min(r.width(), r.height()) / 2 + 1;
            const QPointF c = t.map(QPointF(r.midX(), r.midY()));
            r = Rect(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius).intersected(turned);
        } else {
            r = turned;
        }
    }
    return r;
}

// Kept: a damaged repaint asks for the bounds of every node it passes, and the next
// tick's over the same tree asks again.
Rect boundsOf(const LayoutNode& n, BoundsMemo* memo)
{
    if (!memo)
        return boundsOfUnkept(n, nullptr);
    if (n.keptPaintBounds)
        return *n.keptPaintBounds;
    const Rect r = boundsOfUnkept(n, memo);
    n.keptPaintBounds = r;
    return r;
}

} // namespace

void LayerCache::endFrame()
{
    // Erasing from a QHash may move a later entry into a slot the loop has passed,
    // or an earlier one into a slot it has yet to reach (seen twice, so dropped
    // though used): find the unused keys first, then drop them.
    QStringList unused;
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it)
        if (!it->used && !it->warm)
            unused << it.key();
    for (const QString& key : unused)
        entries_.remove(key);
    for (auto& entry : entries_)
        entry.used = false;
    endFrameKeepingAll();
}

void LayerCache::endFrameKeepingAll()
{
    newMadeThisFrame_ = repeatedMadeThisFrame_ = 0;
    firstFrame_ = false;
    drawnStraight_ = std::move(straightThisFrame_);
    straightThisFrame_.clear();
}

void releaseKeptPictures(KeptScratch keep)
{
    blurredShapes().clear();
    if (keep != KeptScratch::none) {
        scaledImages().keepSmall(kKeptScaledImageBytes, kKeptScaledBytes);
        ScratchLayers& scratch = scratchLayers();
        if (keep == KeptScratch::forNextShowing)
            scratch.release(kKeptScratchLayers, kKeptScratchBytes);
        else if (scratch.firstFrameRecorded())
            scratch.release(0, 0, true);
        else
            scratch.release(kKeptScratchLayers, kFirstFrameScratchBytes);
    } else {
        scaledImages().clear();
        scratchLayers().release();
    }
    releaseShapeScratch();
}

PicturesHeld scratchLayersHeld() { return scratchLayers().held(); }

PicturesHeld scratchLayersMade() { return scratchLayers().made(); }

PicturesHeld scaledImagesHeld() { return scaledImages().held(); }

PicturesHeld blurredShapesHeld() { return blurredShapes().held(); }

void LayerCache::clearPresentation()
{
    QStringList dropped;
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it)
        if (!it->resampled || it->showsBackdrop)
            dropped << it.key();
    for (const QString& key : dropped)
        entries_.remove(key);
}

std::vector<Rect> LayerCache::drawnStraight(double scale) const
{
    std::vector<Rect> out;
    if (scale <= 0)
        return out;
    for (const QRect& px : drawnStraight_)
        out.push_back(Rect(px.x() / scale, px.y() / scale, px.width() / scale, px.height() / scale).insetBy(-1, -1));
    return out;
}

bool LayerCache::beginPresentation(qint64 presentationID)
{
    if (presentation_ == presentationID)
        return false;
    presentation_ = presentationID;
    clearPresentation();
    firstFrame_ = true;
    return true;
}

void LayerCache::adoptWarm(LayerCache&& warmed, bool replacesEarlier)
{
    QStringList stale;
    for (auto it = entries_.cbegin(); it != entries_.cend() && replacesEarlier; ++it)
        if (it->warm && !warmed.entries_.contains(it.key()))
            stale << it.key();
    for (const QString& key : stale)
        entries_.remove(key);
    for (auto it = warmed.entries_.begin(); it != warmed.entries_.end(); ++it) {
        // One this cache drew itself is the same picture, and in use.
        if (!replacesEarlier && entries_.contains(it.key()))
            continue;
        Entry e = std::move(*it);
        e.warm = true;
        e.used = false;
        entries_.emplace(it.key(), std::move(e)); // moved: insert() would copy its row spans
    }
    warmed.entries_.clear();
}

void LayerCache::dropUnusedWarm()
{
    QStringList unused;
    std::size_t warm = 0;
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
        if (!it->warm)
            continue;
        ++warm;
        if (!it->used)
            unused << it.key();
    }
    if (std::size_t(unused.size()) * 2 <= warm)
        return;
    for (const QString& key : unused)
        entries_.remove(key);
}

std::size_t LayerCache::bytes() const
{
    std::size_t total = 0;
    for (const Entry& e : entries_)
        total += std::size_t(e.image.sizeInBytes());
    return total;
}

std::size_t LayerCache::warmSize() const
{
    return std::size_t(std::count_if(entries_.cbegin(), entries_.cend(), [](const Entry& e) { return e.warm; }));
}

namespace {
void prerenderNode(Renderer& r, const LayoutNode& n, LayerCache& into, double scale,
                   QHash<QString, LayerCache::Entry>& out, const std::atomic<bool>* cancelled)
{
    if (cancelled && cancelled->load(std::memory_order_relaxed))
        return;
    if (const auto* c = n.node->as<CachedLayer>(); c && c->resampled) {
        const Rect bounds = paintBounds(n);
        const QRect dev = QTransform::fromScale(scale, scale).mapRect(bounds.toQRectF()).toAlignedRect();
        if (bounds.isNull() || dev.isEmpty())
            return;
        const QString key = Renderer::resampledKey(*c, scale, bounds);
        if (out.contains(key))
            return;
        LayerCache::Entry e = r.renderResampled(
            n, bounds, QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        // A white coverage picture may mask a glass: its wholly covered runs are found
        // here, off the frame (a frame finds them for the glass masks it meets alone).
        if (e.soleColor && e.soleColor->red > 0)
            wholeCoverage(e);
        // And a stroke's runs, which the frames blend alone.
        if (e.soleColor)
            e.runs = paintedRuns(e.image, e.spans);
        if (!e.showsBackdrop)
            out.insert(key, std::move(e));
        return;
    }
    for (const auto& child : n.children)
        prerenderNode(r, child, into, scale, out, cancelled);
}
} // namespace

Rect paintBounds(const LayoutNode& node) { return boundsOf(node); }

namespace {

void renderPass(QPainter& painter, const LayoutNode& tree, const RenderContext& context)
{
    Renderer renderer(context);
    if (!painter.hasClipping())
        return renderer.paint(painter, tree);
    // A repaint of damaged parts: each part on its own under a clip of one rectangle,
    // which the fast paths need, passing over what misses it.
    const QRegion clip = painter.transform().map(painter.clipRegion());
    if (clip.rectCount() <= 1 || painter.transform().type() > QTransform::TxScale) {
        const std::optional<QRect> exact = exactRectClip(painter);
        // A part that is the whole picture (a first frame) misses nothing: no node's
        // bounds need working out, a wheel's wedge outlines among them.
        const QPaintDevice* device = painter.device();
        if (exact && !(device && exact->contains(QRect(0, 0, device->width(), device->height()))))
            renderer.limitTo(&painter, *exact);
        const KnownRectClip known(&painter, exact);
        return renderer.paint(painter, tree);
    }
    for (const QRect& part : clip) {
        painter.save();
        const QTransform t = painter.transform();
        painter.resetTransform();
        painter.setClipRect(part, Qt::ReplaceClip); // within the region: the same as cutting it
        painter.setTransform(t);
        renderer.limitTo(&painter, part);
        const KnownRectClip known(&painter, part);
        renderer.paint(painter, tree);
        painter.restore();
    }
}

} // namespace

void render(QPainter& painter, const LayoutNode& tree, const RenderContext& context)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // What a kept surface's first frame draws through is what its next first frame,
    // after a long pause, needs kept (releaseKeptPictures(KeptScratch::forFirstFrame)).
    const bool firstFrame = context.layerCache && context.layerCache->isFirstFrame();
    if (firstFrame)
        scratchLayers().recordFirstFrame(true);
    renderPass(painter, tree, context);
    if (firstFrame)
        scratchLayers().recordFirstFrame(false);
    const bool keptSurface = context.layerCache != nullptr;
    scaledImages().endPass(keptSurface);
    blurredShapes().endPass(keptSurface);
}

QStringList keptLayerKeys(QPainter& painter, const LayoutNode& tree, const RenderContext& context)
{
    if (!context.layerCache)
        return {};
    return Renderer(context).keysOf(painter, tree);
}

void LayerCache::keep(const QStringList& keys)
{
    for (const QString& key : keys) {
        const auto it = entries_.find(key);
        if (it == entries_.end())
            continue;
        it->used = true;
        for (const QString& k : it->nested)
            if (auto kept = entries_.find(k); kept != entries_.end())
                kept->used = true;
    }
}

void prerender(const LayoutNode& tree, double scale, LayerCache& into, const std::atomic<bool>* cancelled)
{
    const double s = scale > 0 ? scale : 1;
    RenderContext context;
    context.scale = s;
    context.layerCache = &into;
    Renderer r(context);
    prerenderNode(r, tree, into, s, into.entries_, cancelled);
}

QImage renderImage(const View& view, Size size, const RenderContext& context, Color background)
{
    const double s = context.scale > 0 ? context.scale : 1;
    QImage img(std::max(1, int(std::ceil(size.width * s))), std::max(1, int(std::ceil(size.height * s))),
               QImage::Format_ARGB32_Premultiplied);
    img.setDotsPerMeterX(2835);
    img.setDotsPerMeterY(2835);
    img.fill(background.toQColor());
    const LayoutNode tree = layout(view, size);
    QPainter p(&img);
    p.scale(s, s);
    render(p, tree, context);
    p.end();
    return img;
}

} // namespace ambrellis::kit
