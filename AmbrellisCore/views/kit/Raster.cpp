#include "views/kit/Raster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ambrellis::kit {

namespace {
inline std::uint32_t scalePixel(std::uint32_t px, unsigned a) // a in 0...256
{
    const std::uint32_t rb = ((px & 0x00ff00ffu) * a >> 8) & 0x00ff00ffu;
    const std::uint32_t ag = (((px >> 8) & 0x00ff00ffu) * a) & 0xff00ff00u;
    return rb | ag;
}
} // namespace

void keepWhereMasked(QImage& content, const QImage& mask, QPoint origin)
{
    if (content.format() != QImage::Format_ARGB32_Premultiplied)
        content = content.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage m = mask.format() == QImage::Format_ARGB32_Premultiplied
        ? mask
        : mask.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = content.width(), h = content.height(), mw = m.width(), mh = m.height();
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(content.scanLine(y));
        const int my = y - origin.y();
        if (my < 0 || my >= mh) {
            std::fill(row, row + w, 0u);
            continue;
        }
        const auto* mrow = reinterpret_cast<const std::uint32_t*>(m.constScanLine(my));
        for (int x = 0; x < w; ++x) {
            const int mx = x - origin.x();
            const unsigned a = (mx < 0 || mx >= mw) ? 0 : (mrow[mx] >> 24);
            row[x] = a == 255 ? row[x] : scalePixel(row[x], a + (a >> 7));
        }
    }
}

void recolor(QImage& image, const Color& color)
{
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const std::uint32_t c = qPremultiply(color.toQColor().rgba());
    const int w = image.width(), h = image.height();
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const unsigned a = row[x] >> 24;
            row[x] = a == 0 ? 0u : scalePixel(c, a + (a >> 7));
        }
    }
}

QImage alphaChannel(const QImage& image)
{
    QImage out(image.size(), QImage::Format_Alpha8);
    const int w = image.width(), h = image.height();
    for (int y = 0; y < h; ++y) {
        const auto* s = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        std::uint8_t* d = out.scanLine(y);
        for (int x = 0; x < w; ++x)
            d[x] = std::uint8_t(s[x] >> 24);
    }
    return out;
}

QImage colorized(const QImage& alpha, const Color& color)
{
    QImage out(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    const std::uint32_t c = qPremultiply(color.toQColor().rgba());
    const int w = alpha.width(), h = alpha.height();
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = alpha.constScanLine(y);
        auto* d = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const unsigned a = s[x];
            d[x] = a == 0 ? 0u : scalePixel(c, a + (a >> 7));
        }
    }
    return out;
}

std::vector<RowSpan> paintedSpans(const QImage& img)
{
    std::vector<RowSpan> out(std::size_t(std::max(0, img.height())));
    if (img.format() != QImage::Format_ARGB32_Premultiplied)
        return std::vector<RowSpan>(out.size(), RowSpan{0, img.width()});
    for (int y = 0; y < img.height(); ++y) {
        const auto* s = reinterpret_cast<const std::uint32_t*>(img.constScanLine(y));
        int b = 0, e = img.width();
        while (b < e && s[b] == 0)
            ++b;
        while (e > b && s[e - 1] == 0)
            --e;
        out[std::size_t(y)] = {b, e};
    }
    return out;
}

bool compositeOnto(QPainter& painter, const QImage& src, QPoint at, BlendMode mode, double opacity,
                   const std::vector<RowSpan>* spans)
{
    QPaintDevice* dev = painter.device();
    if (!dev || dev->devType() != QInternal::Image || painter.hasClipping())
        return false;
    auto* dst = static_cast<QImage*>(dev);
    if (dst->format() != QImage::Format_ARGB32_Premultiplied || src.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    const unsigned k = unsigned(std::lround(std::clamp(opacity, 0.0, 1.0) * 256));
    const QRect area = QRect(at, src.size()).intersected(dst->rect());
    if (spans && int(spans->size()) != src.height())
        spans = nullptr;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* d = reinterpret_cast<std::uint32_t*>(dst->scanLine(y));
        const auto* s = reinterpret_cast<const std::uint32_t*>(src.constScanLine(y - at.y()));
        int x0 = area.left(), x1 = area.right();
        if (spans) {
            const RowSpan& r = (*spans)[std::size_t(y - at.y())];
            x0 = std::max(x0, at.x() + r.begin);
            x1 = std::min(x1, at.x() + r.end - 1);
        }
        for (int x = x0; x <= x1; ++x) {
            std::uint32_t sp = s[x - at.x()];
            if (sp == 0)
                continue;
            if (k < 256)
                sp = scalePixel(sp, k);
            const std::uint32_t dp = d[x];
            if (mode == BlendMode::normal) {
                const unsigned sa = sp >> 24;
                d[x] = sa == 255 ? sp : sp + scalePixel(dp, 256 - (sa + (sa >> 7)));
                continue;
            }
            std::uint32_t out = 0;
            for (int c = 0; c < 32; c += 8) {
                const unsigned sc = (sp >> c) & 0xff, dc = (dp >> c) & 0xff;
                unsigned v = 0;
                switch (mode) {
                case BlendMode::plusLighter: v = std::min(255u, sc + dc); break;
                case BlendMode::screen: v = sc + dc - (sc * dc + 127) / 255; break;
                case BlendMode::normal: v = sc + dc * (255 - (sp >> 24)) / 255; break;
                }
                out |= std::uint32_t(v) << c;
            }
            d[x] = out;
        }
    }
    return true;
}

} // namespace ambrellis::kit

namespace ambrellis::kit {

namespace {
constexpr int kLutSteps = 512;

std::vector<std::uint32_t> rampOf(std::vector<GradientStop> stops)
{
    std::stable_sort(stops.begin(), stops.end(),
                     [](const GradientStop& a, const GradientStop& b) { return a.location < b.location; });
    std::vector<std::uint32_t> lut(kLutSteps + 1, 0);
    if (stops.empty())
        return lut;
    for (int i = 0; i <= kLutSteps; ++i) {
        const double t = double(i) / kLutSteps;
        Color c = stops.front().color;
        if (t > stops.front().location) {
            c = stops.back().color;
            // The first stop at or past t ends the segment t lies in; at an equal
            // location the later stop wins, which makes a hard edge.
            for (std::size_t j = 1; j < stops.size(); ++j) {
                if (t <= stops[j].location) {
                    const double span = stops[j].location - stops[j - 1].location;
                    const double f = span > 0 ? std::clamp((t - stops[j - 1].location) / span, 0.0, 1.0) : 1;
                    c = Color::mix(stops[j - 1].color, stops[j].color, f);
                    break;
                }
            }
        }
        auto byte = [](double v) { return std::uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
        const double a = std::clamp(c.alpha, 0.0, 1.0);
        lut[std::size_t(i)] = (byte(a) << 24) | (byte(c.red * a) << 16) | (byte(c.green * a) << 8) | byte(c.blue * a);
    }
    return lut;
}
} // namespace

PaintSampler::PaintSampler(const Paint& paint, const Rect& r)
{
    auto unitPt = [&](UnitPoint u, double& x, double& y) {
        x = r.minX() + u.x * r.width();
        y = r.minY() + u.y * r.height();
    };
    if (const auto* c = std::get_if<Color>(&paint)) {
        color_ = qPremultiply(c->toQColor().rgba());
        return;
    }
    solid_ = false;
    if (const auto* g = std::get_if<LinearGradient>(&paint)) {
        kind_ = Kind::linear;
        lut_ = rampOf(g->stops);
        double ex, ey;
        unitPt(g->start, ax, ay);
        unitPt(g->end, ex, ey);
        const double len2 = (ex - ax) * (ex - ax) + (ey - ay) * (ey - ay);
        bx = len2 > 0 ? (ex - ax) / len2 : 0;
        by = len2 > 0 ? (ey - ay) / len2 : 0;
    } else if (const auto* rg = std::get_if<RadialGradient>(&paint)) {
        kind_ = Kind::radial;
        lut_ = rampOf(rg->stops);
        unitPt(rg->center, ax, ay);
        r0 = std::max(0.0, rg->startRadius);
        r1 = std::max(rg->endRadius, r0);
    } else {
        const auto& ag = std::get<AngularGradient>(paint);
        kind_ = Kind::angular;
        lut_ = rampOf(ag.stops);
        unitPt(ag.center, ax, ay);
        start = ag.startAngle;
    }
}

std::uint32_t PaintSampler::lookup(double t) const
{
    if (!(t > 0))
        return lut_.front();
    if (t >= 1)
        return lut_.back();
    return lut_[std::size_t(t * kLutSteps + 0.5)];
}

std::uint32_t PaintSampler::at(double x, double y) const
{
    switch (kind_) {
    case Kind::solid:
        return color_;
    case Kind::linear:
        return lookup((x - ax) * bx + (y - ay) * by);
    case Kind::radial: {
        const double d = std::sqrt((x - ax) * (x - ax) + (y - ay) * (y - ay));
        const double span = r1 - r0;
        return lookup(span > 0 ? (d - r0) / span : (d >= r1 ? 1.0 : 0.0));
    }
    case Kind::angular: {
        // Clockwise on screen: y grows downwards, so atan2 already turns that way.
        constexpr double twoPi = 6.283185307179586;
        double a = std::atan2(y - ay, x - ax) - start;
        a = std::fmod(a, twoPi);
        if (a < 0)
            a += twoPi;
        return lookup(a / twoPi);
    }
    }
    return 0;
}

bool drawShapeFast(QPainter& p, const QPainterPath& path, const QPen* pen, const Paint& paint, const Rect& frame)
{
    QPaintDevice* dev = p.device();
    if (!dev || dev->devType() != QInternal::Image || p.hasClipping()
        || p.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    auto* dst = static_cast<QImage*>(dev);
    if (dst->format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    const QTransform t = p.transform();
    if (!t.isInvertible())
        return true;
    QRectF logical = path.controlPointRect();
    if (pen) {
        const double w = pen->widthF() * std::max(1.0, pen->miterLimit()) + 2;
        logical.adjust(-w, -w, w, w);
    }
    const QRect area = t.mapRect(logical).toAlignedRect().adjusted(-1, -1, 1, 1).intersected(dst->rect());
    if (area.isEmpty())
        return true;

    // Coverage: an opaque white drawing, which Qt fills on its fast path.
    thread_local QImage coverage;
    if (coverage.width() < area.width() || coverage.height() < area.height())
        coverage = QImage(std::max(area.width(), coverage.width()), std::max(area.height(), coverage.height()),
                          QImage::Format_ARGB32_Premultiplied);
    {
        for (int y = 0; y < area.height(); ++y)
            std::fill_n(reinterpret_cast<std::uint32_t*>(coverage.scanLine(y)), area.width(), 0u);
        QPainter cp(&coverage);
        cp.setRenderHint(QPainter::Antialiasing);
        cp.setTransform(t * QTransform::fromTranslate(-area.x(), -area.y()));
        if (pen) {
            QPen white = *pen;
            white.setBrush(Qt::white);
            cp.setPen(white);
            cp.setBrush(Qt::NoBrush);
        } else {
            cp.setPen(Qt::NoPen);
            cp.setBrush(Qt::white);
        }
        cp.drawPath(path);
    }

    const PaintSampler sampler(paint, frame);
    const unsigned k = unsigned(std::lround(std::clamp(p.opacity(), 0.0, 1.0) * 256));
    const QTransform inv = t.inverted();
    for (int y = 0; y < area.height(); ++y) {
        const auto* cov = reinterpret_cast<const std::uint32_t*>(coverage.constScanLine(y));
        auto* d = reinterpret_cast<std::uint32_t*>(dst->scanLine(area.y() + y)) + area.x();
        const QPointF left = inv.map(QPointF(area.x() + 0.5, area.y() + y + 0.5));
        const QPointF step = inv.map(QPointF(area.x() + 1.5, area.y() + y + 0.5)) - left;
        for (int x = 0; x < area.width(); ++x) {
            unsigned a = cov[x] >> 24;
            if (a == 0)
                continue;
            a = (a + (a >> 7)) * k >> 8;
            std::uint32_t s = sampler.isSolid() ? sampler.solid()
                                                : sampler.at(left.x() + step.x() * x, left.y() + step.y() * x);
            if (a < 256)
                s = scalePixel(s, a);
            const unsigned sa = s >> 24;
            if (sa == 0)
                continue;
            d[x] = sa == 255 ? s : s + scalePixel(d[x], 256 - (sa + (sa >> 7)));
        }
    }
    return true;
}

} // namespace ambrellis::kit
