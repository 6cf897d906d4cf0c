#include "common/GaussianBlur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ambrellis {

namespace {

// Box radii whose three passes approximate a Gaussian of the given sigma.
void boxesForGauss(double sigma, int radii[3])
{
    const int n = 3;
    const double wIdeal = std::sqrt(12 * sigma * sigma / n + 1);
    int wl = int(std::floor(wIdeal));
    if (wl % 2 == 0)
        --wl;
    const int wu = wl + 2;
    const double mIdeal = (12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4 * wl - 4);
    const int m = int(std::lround(mIdeal));
    for (int i = 0; i < n; ++i)
        radii[i] = ((i < m ? wl : wu) - 1) / 2;
}

// A pixel spread into two 64-bit words with one channel per 32-bit lane, so four
// channel sums move with two additions. A sum of up to 257 pixels times the 16-bit
// reciprocal of the box width stays within its lane.
constexpr std::uint64_t kLanes = 0x000000ff000000ffULL;
inline std::uint64_t lo(std::uint32_t px) { return (std::uint64_t(px & 0x00ff0000u) << 16) | (px & 0xffu); }
inline std::uint64_t hi(std::uint32_t px) { return (std::uint64_t(px >> 24) << 32) | ((px >> 8) & 0xffu); }
inline std::uint32_t pack(std::uint64_t l, std::uint64_t h)
{
    return std::uint32_t(l & 0xff) | std::uint32_t((l >> 32) << 16) | std::uint32_t((h & 0xff) << 8)
        | std::uint32_t((h >> 32) << 24);
}

void boxRow(const std::uint32_t* src, std::uint32_t* dst, int count, int r)
{
    const std::uint64_t inv = ((1u << 16) + unsigned(2 * r)) / unsigned(2 * r + 1); // rounded up: 255 stays 255
    std::uint64_t sl = 0, sh = 0;
    for (int i = 0; i < std::min(r, count); ++i) {
        sl += lo(src[i]);
        sh += hi(src[i]);
    }
    for (int i = 0; i < count; ++i) {
        if (i + r < count) {
            sl += lo(src[i + r]);
            sh += hi(src[i + r]);
        }
        if (i - r - 1 >= 0) {
            sl -= lo(src[i - r - 1]);
            sh -= hi(src[i - r - 1]);
        }
        dst[i] = pack(((sl * inv) >> 16) & kLanes, ((sh * inv) >> 16) & kLanes);
    }
}

// One vertical box pass, row by row, with a running sum per column.
void boxColumns(std::uint32_t* bits, int stride, int w, int h, int r, std::vector<std::uint32_t>& scratch)
{
    const std::uint64_t inv = ((1u << 16) + unsigned(2 * r)) / unsigned(2 * r + 1); // rounded up: 255 stays 255
    scratch.assign(std::size_t(w) * std::size_t(h), 0);
    std::vector<std::uint64_t> sl(static_cast<std::size_t>(w), 0), sh(static_cast<std::size_t>(w), 0);
    auto row = [&](int y) { return bits + std::size_t(y) * std::size_t(stride); };
    for (int y = 0; y < std::min(r, h); ++y) {
        const std::uint32_t* s = row(y);
        for (int x = 0; x < w; ++x) {
            sl[x] += lo(s[x]);
            sh[x] += hi(s[x]);
        }
    }
    for (int y = 0; y < h; ++y) {
        if (y + r < h) {
            const std::uint32_t* s = row(y + r);
            for (int x = 0; x < w; ++x) {
                sl[x] += lo(s[x]);
                sh[x] += hi(s[x]);
            }
        }
        if (y - r - 1 >= 0) {
            const std::uint32_t* s = row(y - r - 1);
            for (int x = 0; x < w; ++x) {
                sl[x] -= lo(s[x]);
                sh[x] -= hi(s[x]);
            }
        }
        std::uint32_t* d = scratch.data() + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x)
            d[x] = pack(((sl[x] * inv) >> 16) & kLanes, ((sh[x] * inv) >> 16) & kLanes);
    }
    for (int y = 0; y < h; ++y)
        std::copy_n(scratch.data() + std::size_t(y) * std::size_t(w), w, row(y));
}

// Halves an image by averaging 2 x 2 blocks (an odd last row or column repeats).
QImage halve(const QImage& src)
{
    const int w = (src.width() + 1) / 2, h = (src.height() + 1) / 2;
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        const auto* r0 = reinterpret_cast<const std::uint32_t*>(src.constScanLine(std::min(2 * y, src.height() - 1)));
        const auto* r1 = reinterpret_cast<const std::uint32_t*>(src.constScanLine(std::min(2 * y + 1, src.height() - 1)));
        auto* o = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int x0 = 2 * x, x1 = std::min(2 * x + 1, src.width() - 1);
            const std::uint64_t l = lo(r0[x0]) + lo(r0[x1]) + lo(r1[x0]) + lo(r1[x1]) + 0x0000000200000002ULL;
            const std::uint64_t hh = hi(r0[x0]) + hi(r0[x1]) + hi(r1[x0]) + hi(r1[x1]) + 0x0000000200000002ULL;
            o[x] = pack((l >> 2) & kLanes, (hh >> 2) & kLanes);
        }
    }
    return out;
}

// Doubles `small` back into `dst` with bilinear filtering.
void doubleInto(const QImage& small, QImage& dst)
{
    const int w = dst.width(), h = dst.height();
    const int sw = small.width(), sh = small.height();
    std::vector<int> x0(static_cast<std::size_t>(w)), x1(static_cast<std::size_t>(w));
    std::vector<std::uint64_t> wx(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x) {
        const double fx = std::clamp((x + 0.5) / 2 - 0.5, 0.0, double(sw - 1));
        x0[x] = int(fx);
        x1[x] = std::min(x0[x] + 1, sw - 1);
        wx[x] = std::uint64_t((fx - x0[x]) * 256);
    }
    for (int y = 0; y < h; ++y) {
        const double fy = std::clamp((y + 0.5) / 2 - 0.5, 0.0, double(sh - 1));
        const int y0 = int(fy), y1 = std::min(y0 + 1, sh - 1);
        const std::uint64_t wy = std::uint64_t((fy - y0) * 256);
        const auto* a = reinterpret_cast<const std::uint32_t*>(small.constScanLine(y0));
        const auto* b = reinterpret_cast<const std::uint32_t*>(small.constScanLine(y1));
        auto* o = reinterpret_cast<std::uint32_t*>(dst.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const std::uint64_t fx = wx[x], gx = 256 - fx;
            const std::uint64_t tl = lo(a[x0[x]]) * gx + lo(a[x1[x]]) * fx, th = hi(a[x0[x]]) * gx + hi(a[x1[x]]) * fx;
            const std::uint64_t bl = lo(b[x0[x]]) * gx + lo(b[x1[x]]) * fx, bh = hi(b[x0[x]]) * gx + hi(b[x1[x]]) * fx;
            const std::uint64_t l = (tl * (256 - wy) + bl * wy + 0x0000800000008000ULL) >> 16;
            const std::uint64_t hh = (th * (256 - wy) + bh * wy + 0x0000800000008000ULL) >> 16;
            o[x] = pack(l & kLanes, hh & kLanes);
        }
    }
}

} // namespace

void gaussianBlur(QImage& image, double sigma)
{
    if (image.isNull() || !(sigma > 0.2))
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (sigma > 1.5 && image.width() > 8 && image.height() > 8) {
        // A blur this wide keeps nothing a half-resolution copy cannot hold, at a
        // quarter of the cost (and again for wider ones).
        QImage small = halve(image);
        gaussianBlur(small, sigma / 2);
        doubleInto(small, image);
        return;
    }
    int radii[3];
    boxesForGauss(sigma, radii);
    const int w = image.width();
    const int h = image.height();
    const int stride = int(image.bytesPerLine() / 4);
    auto* bits = reinterpret_cast<std::uint32_t*>(image.bits());
    std::vector<std::uint32_t> line(static_cast<std::size_t>(w));
    for (int pass = 0; pass < 3; ++pass) {
        const int r = radii[pass];
        if (r <= 0)
            continue;
        for (int y = 0; y < h; ++y) {
            std::uint32_t* row = bits + std::size_t(y) * std::size_t(stride);
            std::copy(row, row + w, line.begin());
            boxRow(line.data(), row, w, r);
        }
    }
    std::vector<std::uint32_t> scratch;
    for (int pass = 0; pass < 3; ++pass)
        if (radii[pass] > 0)
            boxColumns(bits, stride, w, h, radii[pass], scratch);
}

} // namespace ambrellis

namespace ambrellis {

namespace {

void boxRow8(const std::uint8_t* src, std::uint8_t* dst, int count, int r)
{
    const std::uint32_t inv = ((1u << 16) + unsigned(2 * r)) / unsigned(2 * r + 1);
    std::uint32_t s = 0;
    for (int i = 0; i < std::min(r, count); ++i)
        s += src[i];
    for (int i = 0; i < count; ++i) {
        if (i + r < count)
            s += src[i + r];
        if (i - r - 1 >= 0)
            s -= src[i - r - 1];
        dst[i] = std::uint8_t(std::min<std::uint32_t>((s * inv) >> 16, 255));
    }
}

void boxColumns8(QImage& img, int r, std::vector<std::uint32_t>& sums, std::vector<std::uint8_t>& scratch)
{
    const int w = img.width(), h = img.height();
    const std::uint32_t inv = ((1u << 16) + unsigned(2 * r)) / unsigned(2 * r + 1);
    sums.assign(static_cast<std::size_t>(w), 0);
    scratch.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < std::min(r, h); ++y) {
        const std::uint8_t* s = img.constScanLine(y);
        for (int x = 0; x < w; ++x)
            sums[x] += s[x];
    }
    for (int y = 0; y < h; ++y) {
        if (y + r < h) {
            const std::uint8_t* s = img.constScanLine(y + r);
            for (int x = 0; x < w; ++x)
                sums[x] += s[x];
        }
        if (y - r - 1 >= 0) {
            const std::uint8_t* s = img.constScanLine(y - r - 1);
            for (int x = 0; x < w; ++x)
                sums[x] -= s[x];
        }
        std::uint8_t* d = scratch.data() + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x)
            d[x] = std::uint8_t(std::min<std::uint32_t>((sums[x] * inv) >> 16, 255));
    }
    for (int y = 0; y < h; ++y)
        std::copy_n(scratch.data() + std::size_t(y) * std::size_t(w), w, img.scanLine(y));
}

QImage halve8(const QImage& src)
{
    const int w = (src.width() + 1) / 2, h = (src.height() + 1) / 2;
    QImage out(w, h, QImage::Format_Alpha8);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* r0 = src.constScanLine(std::min(2 * y, src.height() - 1));
        const std::uint8_t* r1 = src.constScanLine(std::min(2 * y + 1, src.height() - 1));
        std::uint8_t* o = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const int x0 = 2 * x, x1 = std::min(2 * x + 1, src.width() - 1);
            o[x] = std::uint8_t((r0[x0] + r0[x1] + r1[x0] + r1[x1] + 2) >> 2);
        }
    }
    return out;
}

void doubleInto8(const QImage& small, QImage& dst)
{
    const int w = dst.width(), h = dst.height(), sw = small.width(), sh = small.height();
    std::vector<int> x0(static_cast<std::size_t>(w)), x1(static_cast<std::size_t>(w));
    std::vector<unsigned> wx(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x) {
        const double fx = std::clamp((x + 0.5) / 2 - 0.5, 0.0, double(sw - 1));
        x0[x] = int(fx);
        x1[x] = std::min(x0[x] + 1, sw - 1);
        wx[x] = unsigned((fx - x0[x]) * 256);
    }
    for (int y = 0; y < h; ++y) {
        const double fy = std::clamp((y + 0.5) / 2 - 0.5, 0.0, double(sh - 1));
        const int y0 = int(fy), y1 = std::min(y0 + 1, sh - 1);
        const unsigned wy = unsigned((fy - y0) * 256);
        const std::uint8_t* a = small.constScanLine(y0);
        const std::uint8_t* b = small.constScanLine(y1);
        std::uint8_t* o = dst.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const unsigned top = a[x0[x]] * (256 - wx[x]) + a[x1[x]] * wx[x];
            const unsigned bot = b[x0[x]] * (256 - wx[x]) + b[x1[x]] * wx[x];
            o[x] = std::uint8_t((top * (256 - wy) + bot * wy + (1u << 15)) >> 16);
        }
    }
}

} // namespace

void gaussianBlurAlpha(QImage& image, double sigma)
{
    if (image.isNull() || !(sigma > 0.2))
        return;
    if (image.format() != QImage::Format_Alpha8)
        image = image.convertToFormat(QImage::Format_Alpha8);
    if (sigma > 1.5 && image.width() > 8 && image.height() > 8) {
        QImage small = halve8(image);
        gaussianBlurAlpha(small, sigma / 2);
        doubleInto8(small, image);
        return;
    }
    int radii[3];
    boxesForGauss(sigma, radii);
    const int w = image.width(), h = image.height();
    std::vector<std::uint8_t> line(static_cast<std::size_t>(w));
    for (int pass = 0; pass < 3; ++pass) {
        if (radii[pass] <= 0)
            continue;
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = image.scanLine(y);
            std::copy(row, row + w, line.begin());
            boxRow8(line.data(), row, w, radii[pass]);
        }
    }
    std::vector<std::uint32_t> sums;
    std::vector<std::uint8_t> scratch;
    for (int pass = 0; pass < 3; ++pass)
        if (radii[pass] > 0)
            boxColumns8(image, radii[pass], sums, scratch);
}

} // namespace ambrellis

namespace ambrellis {

namespace {

// The mean of each factor × factor block, in one pass over the full picture (its
// size is a multiple of factor).
QImage averagedDown(const QImage& src, int factor)
{
    const int w = src.width() / factor, h = src.height() / factor;
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    const unsigned n = unsigned(factor * factor);
    std::vector<std::uint64_t> sl(static_cast<std::size_t>(w)), sh(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        std::fill(sl.begin(), sl.end(), 0);
        std::fill(sh.begin(), sh.end(), 0);
        for (int r = 0; r < factor; ++r) {
            const auto* s = reinterpret_cast<const std::uint32_t*>(src.constScanLine(y * factor + r));
            for (int x = 0; x < w; ++x) {
                std::uint64_t l = 0, hh = 0;
                for (int c = 0; c < factor; ++c) {
                    l += lo(s[x * factor + c]);
                    hh += hi(s[x * factor + c]);
                }
                sl[std::size_t(x)] += l;
                sh[std::size_t(x)] += hh;
            }
        }
        auto* o = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        const std::uint64_t half = (std::uint64_t(n / 2) << 32) | (n / 2);
        for (int x = 0; x < w; ++x) {
            // Lanes hold at most 255 × 4096 (a factor of 64), far below 2^32.
            const std::uint64_t l = sl[std::size_t(x)] + half, hh = sh[std::size_t(x)] + half;
            o[x] = pack(((l & 0xffffffffu) / n) | (((l >> 32) / n) << 32), ((hh & 0xffffffffu) / n) | (((hh >> 32) / n) << 32));
        }
    }
    return out;
}

} // namespace

int reducedBlurFactor(double sigma)
{
    // Three small pixels of deviation or more keep the box passes close to a Gaussian.
    int factor = 1;
    while (sigma / (2 * factor) >= 3 && factor < 64)
        factor *= 2;
    return factor;
}

ReducedBlur reducedGaussianBlur(const QImage& image, double sigma)
{
    ReducedBlur out;
    if (image.isNull())
        return out;
    QImage src = image.format() == QImage::Format_ARGB32_Premultiplied
        ? image
        : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int factor = reducedBlurFactor(sigma);
    // Padded to whole blocks of the small blur's own halvings too, so no odd last
    // row is repeated.
    const int block = 4 * factor;
    const QSize padded((src.width() + block - 1) / block * block, (src.height() + block - 1) / block * block);
    if (padded != src.size()) {
        QImage p(padded, QImage::Format_ARGB32_Premultiplied);
        p.fill(Qt::transparent);
        for (int y = 0; y < src.height(); ++y)
            std::copy_n(reinterpret_cast<const std::uint32_t*>(src.constScanLine(y)), src.width(),
                        reinterpret_cast<std::uint32_t*>(p.scanLine(y)));
        src = std::move(p);
    }
    out.factor = factor;
    out.size = padded;
    out.small = factor == 1 ? src.copy() : averagedDown(src, factor);
    // The block average and the bilinear sampling back spread the picture too (by a
    // twelfth and a sixth of a small pixel squared): the small blur leaves that out.
    const double s = sigma / factor;
    const double rest = factor == 1 ? s * s : s * s - 1.0 / 12 - 1.0 / 6;
    if (rest > 0)
        gaussianBlur(out.small, std::sqrt(rest));
    return out;
}

QImage ReducedBlur::upsampled(const QRect& rect) const
{
    if (small.isNull() || rect.isEmpty())
        return {};
    QImage out(rect.size(), QImage::Format_ARGB32_Premultiplied);
    const int sw = small.width(), sh = small.height();
    const int w = rect.width(), h = rect.height();
    const double f = factor;
    std::vector<int> x0(static_cast<std::size_t>(w)), x1(static_cast<std::size_t>(w));
    std::vector<std::uint64_t> wx(static_cast<std::size_t>(w));
    std::vector<bool> outsideX(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x) {
        const int gx = rect.x() + x;
        outsideX[std::size_t(x)] = gx < 0 || gx >= size.width();
        const double fx = std::clamp((gx + 0.5) / f - 0.5, 0.0, double(sw - 1));
        x0[std::size_t(x)] = int(fx);
        x1[std::size_t(x)] = std::min(x0[std::size_t(x)] + 1, sw - 1);
        wx[std::size_t(x)] = std::uint64_t((fx - x0[std::size_t(x)]) * 256);
    }
    for (int y = 0; y < h; ++y) {
        auto* o = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        const int gy = rect.y() + y;
        if (gy < 0 || gy >= size.height()) {
            std::fill_n(o, w, 0u);
            continue;
        }
        const double fy = std::clamp((gy + 0.5) / f - 0.5, 0.0, double(sh - 1));
        const int y0 = int(fy), y1 = std::min(y0 + 1, sh - 1);
        const std::uint64_t wy = std::uint64_t((fy - y0) * 256);
        const auto* a = reinterpret_cast<const std::uint32_t*>(small.constScanLine(y0));
        const auto* b = reinterpret_cast<const std::uint32_t*>(small.constScanLine(y1));
        for (int x = 0; x < w; ++x) {
            if (outsideX[std::size_t(x)]) {
                o[x] = 0;
                continue;
            }
            const std::size_t i = std::size_t(x);
            const std::uint64_t fx = wx[i], gx = 256 - fx;
            const std::uint64_t tl = lo(a[x0[i]]) * gx + lo(a[x1[i]]) * fx, th = hi(a[x0[i]]) * gx + hi(a[x1[i]]) * fx;
            const std::uint64_t bl = lo(b[x0[i]]) * gx + lo(b[x1[i]]) * fx, bh = hi(b[x0[i]]) * gx + hi(b[x1[i]]) * fx;
            const std::uint64_t l = (tl * (256 - wy) + bl * wy + 0x0000800000008000ULL) >> 16;
            const std::uint64_t hh = (th * (256 - wy) + bh * wy + 0x0000800000008000ULL) >> 16;
            o[x] = pack(l & kLanes, hh & kLanes);
        }
    }
    return out;
}

} // namespace ambrellis
