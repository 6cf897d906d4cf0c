#include "common/GaussianBlur.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace ambrellis;

namespace {

// The blur by the book: a sampled Gaussian out to four deviations, in floating point,
// each channel of the premultiplied pixels on its own, nothing beyond the edges.
std::vector<double> referenceBlur(const QImage& image, double sigma, int channels)
{
    const int w = image.width(), h = image.height(), r = int(std::ceil(4 * sigma));
    std::vector<double> kernel(std::size_t(2 * r + 1));
    double total = 0;
    for (int k = -r; k <= r; ++k)
        total += kernel[std::size_t(k + r)] = std::exp(-double(k * k) / (2 * sigma * sigma));
    for (double& k : kernel)
        k /= total;
    std::vector<double> a(std::size_t(w * h * channels)), b(a.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                a[std::size_t((y * w + x) * channels + c)] = image.constScanLine(y)[x * channels + c];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                double s = 0;
                for (int k = std::max(-r, -x); k <= std::min(r, w - 1 - x); ++k)
                    s += kernel[std::size_t(k + r)] * a[std::size_t((y * w + x + k) * channels + c)];
                b[std::size_t((y * w + x) * channels + c)] = s;
            }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                double s = 0;
                for (int k = std::max(-r, -y); k <= std::min(r, h - 1 - y); ++k)
                    s += kernel[std::size_t(k + r)] * b[std::size_t(((y + k) * w + x) * channels + c)];
                a[std::size_t((y * w + x) * channels + c)] = s;
            }
    return a;
}

int largestDifference(const QImage& blurred, const std::vector<double>& reference, int channels)
{
    const int w = blurred.width();
    int worst = 0;
    for (int y = 0; y < blurred.height(); ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                const double want = reference[std::size_t((y * w + x) * channels + c)];
                worst = std::max(worst, int(std::lround(std::abs(blurred.constScanLine(y)[x * channels + c] - want))));
            }
    return worst;
}

// Hard edges and fine lines on transparency: a shadow's silhouette, a rim's stroke.
QImage testPicture(QSize size)
{
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(size.width() / 5, size.height() / 4, size.width() / 2, size.height() / 2),
               QColor(30, 160, 240, 230));
    p.setPen(QPen(QColor(250, 240, 20), 1.5));
    p.drawEllipse(QRectF(size.width() * 0.45, size.height() * 0.1, size.width() * 0.5, size.height() * 0.8));
    p.fillRect(QRect(0, size.height() - 6, size.width(), 6), QColor(200, 30, 60)); // against the edge
    p.end();
    return img;
}

} // namespace

TEST(GaussianBlur, StaysCloseToTheSampledGaussian)
{
    // Below four pixels the sampled kernel, cut three deviations out (the reference
    // goes to four); wider blurs at reduced resolution.
    const struct {
        double sigma;
        int colour, alpha;
    } cases[] = {
        {0.4, 1, 1}, {0.8, 1, 1}, {1.25, 2, 2}, {1.9, 2, 2}, {2.5, 1, 1},
        {3.5, 1, 1}, {5, 2, 2},   {10, 2, 2},   {20, 3, 3},
    };
    const QImage picture = testPicture({160, 110});
    const QImage coverage = picture.convertToFormat(QImage::Format_Alpha8);
    for (const auto& c : cases) {
        QImage colour = picture;
        gaussianBlur(colour, c.sigma);
        EXPECT_LE(largestDifference(colour, referenceBlur(picture, c.sigma, 4), 4), c.colour) << "sigma " << c.sigma;
        QImage alpha = coverage;
        gaussianBlurAlpha(alpha, c.sigma);
        EXPECT_LE(largestDifference(alpha, referenceBlur(coverage, c.sigma, 1), 1), c.alpha) << "sigma " << c.sigma;
    }
}

TEST(ReducedGaussianBlur, AnAreaBlursAsTheWholePictureWhereBothReach)
{
    // The whole picture is large enough to be read in bands at once; the area, on the
    // common grid, in one. Three deviations in from the area's edges they agree.
    const double sigma = 24;
    const QImage picture = testPicture({2048, 2048});
    const QRect area(512, 512, 1024, 1024);
    const ReducedBlur whole = reducedGaussianBlur(picture, sigma);
    const ReducedBlur part = reducedGaussianBlur(picture, area, sigma);
    ASSERT_EQ(part.factor, whole.factor);
    const int reach = int(std::ceil(3 * sigma));
    const QRect inner = area.adjusted(reach, reach, -reach, -reach);
    EXPECT_EQ(part.upsampled(inner.translated(-area.topLeft())), whole.upsampled(inner));
    // Beyond the picture the area counts as transparent.
    const ReducedBlur corner = reducedGaussianBlur(picture, QRect(-512, -512, 1024, 1024), sigma);
    EXPECT_EQ(corner.upsampled(QRect(512 + reach, 512 + reach, 100, 100)),
              whole.upsampled(QRect(reach, reach, 100, 100)));
}

// A picture whose reduced copy outgrows what the blur's scratch keeps between blurs
// (1 MB) blurs as a small one does where both hold the same pixels.
TEST(GaussianBlur, ALargePictureBlursReducedAsASmallOne)
{
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "alpha" : "colour");
        const auto dotted = [alpha](int side) {
            QImage image(side, side, alpha ? QImage::Format_Alpha8 : QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.fillRect(QRect(96, 96, 10, 10), Qt::white);
            p.end();
            return image;
        };
        // 2200 pixels a side: reduced by 2, 1102 × 1102, over 1 MB even of alpha.
        QImage large = dotted(2200), small = dotted(300);
        (alpha ? gaussianBlurAlpha : gaussianBlur)(large, 5);
        (alpha ? gaussianBlurAlpha : gaussianBlur)(small, 5);
        EXPECT_EQ(large.copy(0, 0, 300, 300), small);
    }
}

// A picture kept from an earlier showing is drawn into whatever it held, and only
// when nobody else holds it.
TEST(ReducedGaussianBlur, SamplesUpIntoAKeptPictureOnlyWhenItIsFreeAndFits)
{
    const ReducedBlur blur = reducedGaussianBlur(testPicture({512, 512}), 24);
    // Reaching past the blurred size: the transparent edge is written too.
    const QRect rect(-20, 30, 300, 200);
    const QImage fresh = blur.upsampled(rect);

    QImage kept(rect.size(), QImage::Format_ARGB32_Premultiplied);
    kept.fill(qRgba(200, 10, 90, 255));
    const uchar* memory = kept.constBits();
    const QImage into = blur.upsampled(rect, std::move(kept));
    EXPECT_EQ(into.constBits(), memory) << "drawn in place";
    EXPECT_EQ(into, fresh);

    struct Case {
        QSize size;
        QImage::Format format;
        bool shared;
    } cases[] = {
        {rect.size(), QImage::Format_ARGB32_Premultiplied, true},
        {QSize(300, 201), QImage::Format_ARGB32_Premultiplied, false},
        {rect.size(), QImage::Format_ARGB32, false},
    };
    for (const Case& c : cases) {
        QImage other(c.size, c.format);
        other.fill(qRgba(1, 2, 3, 255));
        const QImage holder = c.shared ? other : QImage();
        const QImage out = blur.upsampled(rect, other);
        EXPECT_NE(out.constBits(), other.constBits()) << c.size.height() << " " << c.format << " " << c.shared;
        EXPECT_EQ(out, fresh);
        if (c.shared) {
            EXPECT_EQ(holder.pixel(0, 0), qRgba(1, 2, 3, 255)) << "the other holder's picture is left alone";
        }
    }
}

// A reduced picture is sampled back up bilinearly in fixed point: across each small row
// into 8.8 (weights in 256ths), then between two such rows, rounded to the byte. Every
// factor, width (tails of the wide steps included, and the last small pixels of a row,
// which the eight-column steps read only as far as the row goes) and place gives those
// bytes, whole or a row at a time over spans starting anywhere.
TEST(GaussianBlur, ReducedPicturesSampleUpAsTheirFixedPointWeights)
{
    std::uint32_t seed = 31337;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    // Where full-resolution coordinate g falls on the small grid: the small pixel at or
    // before its centre and the next one's weight, clamped at the last.
    auto locate = [](int g, int f, int count, int& at, unsigned& weight) {
        const int num = 2 * g + 1 - f;
        at = num <= 0 ? 0 : num / (2 * f);
        weight = num <= 0 ? 0 : unsigned(num % (2 * f)) * 128u / unsigned(f);
        if (at >= count - 1) {
            at = count - 1;
            weight = 0;
        }
    };
    for (const int f : {2, 4, 8})
        for (int width = 1; width <= 69; width += 2)
            for (const QPoint origin : {QPoint(0, 0), QPoint(3, 5), QPoint(f + 1, 2 * f - 1)})
                // A small picture wider than the rectangle needs, and one it runs past.
                for (const int smallWidth : {width / f + 4, std::max(1, width / f - 1)}) {
                    SCOPED_TRACE(testing::Message() << "factor " << f << " width " << width << " at " << origin.x()
                                                    << "," << origin.y() << " small width " << smallWidth);
                    ReducedBlur blur;
                    blur.factor = f;
                    blur.small = QImage(smallWidth, 6, QImage::Format_ARGB32_Premultiplied);
                    for (int y = 0; y < blur.small.height(); ++y)
                        for (int x = 0; x < blur.small.bytesPerLine(); ++x)
                            blur.small.scanLine(y)[x] = std::uint8_t(next());
                    blur.size = QSize(4096, 4096);
                    const QRect rect(origin, QSize(width, 3 * f));
                    QImage expected(rect.size(), QImage::Format_ARGB32_Premultiplied);
                    const int sw = blur.small.width(), sh = blur.small.height();
                    for (int y = 0; y < rect.height(); ++y)
                        for (int x = 0; x < rect.width(); ++x)
                            for (int c = 0; c < 4; ++c) {
                                int x0, y0;
                                unsigned wx, wy;
                                locate(rect.x() + x, f, sw, x0, wx);
                                locate(rect.y() + y, f, sh, y0, wy);
                                auto across = [&](int sy) {
                                    const std::uint8_t* row = blur.small.constScanLine(sy);
                                    const unsigned p = row[x0 * 4 + c], q = row[std::min(x0 + 1, sw - 1) * 4 + c];
                                    return p * (256 - wx) + q * wx;
                                };
                                const unsigned a = across(y0);
                                expected.scanLine(y)[x * 4 + c] = std::uint8_t(
                                    wy == 0 ? (a + 128) >> 8
                                            : (a * (256 - wy) + across(std::min(y0 + 1, sh - 1)) * wy + 32768) >> 16);
                            }
                    EXPECT_EQ(blur.upsampled(rect), expected);
                    std::vector<RowSpan> spans(std::size_t(rect.height()), RowSpan{0, width});
                    QImage rows(rect.size(), QImage::Format_ARGB32_Premultiplied);
                    rows.fill(0);
                    blur.upsampledRows(rect, spans.data(), [&](int y, RowSpan span, std::uint32_t* pixels) {
                        std::memcpy(rows.scanLine(y) + span.begin * 4, pixels, std::size_t(span.width()) * 4);
                    });
                    EXPECT_EQ(rows, expected);
                    // Spans of their own in each row: a small row is sampled across over the
                    // columns of all the rows that read it, from wherever they begin.
                    QImage within(rect.size(), QImage::Format_ARGB32_Premultiplied);
                    within.fill(0);
                    QImage expectedWithin = within;
                    for (int y = 0; y < rect.height(); ++y) {
                        const int begin = std::min(width - 1, (y * 5) % 11);
                        spans[std::size_t(y)] = {begin, std::max(begin + 1, width - (y * 3) % 7)};
                        const RowSpan r = spans[std::size_t(y)];
                        std::memcpy(expectedWithin.scanLine(y) + r.begin * 4, expected.constScanLine(y) + r.begin * 4,
                                    std::size_t(r.width()) * 4);
                    }
                    blur.upsampledRows(rect, spans.data(), [&](int y, RowSpan span, std::uint32_t* pixels) {
                        std::memcpy(within.scanLine(y) + span.begin * 4, pixels, std::size_t(span.width()) * 4);
                    });
                    EXPECT_EQ(within, expectedWithin);
                }
}

namespace {

// A thin anti-aliased ring in a gradient, and a few specks, in a box mostly clear:
// what the hub's strokes hand the blur.
QImage sparsePicture(QSize size, QPointF centre, double radius, double width)
{
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QConicalGradient g(centre, 30);
    g.setColorAt(0, QColor(255, 200, 40, 250));
    g.setColorAt(0.5, QColor(40, 90, 255, 120));
    g.setColorAt(1, QColor(255, 200, 40, 250));
    p.setPen(QPen(QBrush(g), width));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, radius, radius);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawRect(QRectF(0, 0, 1, 1));                                  // a corner of the picture
    p.drawRect(QRectF(size.width() - 1, size.height() / 2.0, 1, 1)); // an edge
    p.drawRect(QRectF(centre.x() + 0.3, centre.y() + 0.6, 2, 3));    // the hole's middle
    return img;
}

} // namespace

TEST(GaussianBlur, InPiecesGivesTheWholeBlursBitsAndLeavesNothingOut)
{
    struct Case {
        QSize size;
        double radius, width, sigma;
    };
    // Deviations of the hub's strokes at both scales, the kernel's widest, none worth a tap.
    const Case cases[] = {{{301, 297}, 120, 1.6, 0.5}, {{301, 297}, 120, 1.2, 0.45}, {{598, 602}, 240, 3.2, 1.0},
                          {{598, 602}, 240, 2.3, 0.9}, {{600, 560}, 80, 2.0, 3.9},   {{97, 64}, 25, 1.0, 0.15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << ", " << c.size.width() << "x" << c.size.height());
        const QImage src = sparsePicture(c.size, QPointF(c.size.width() / 2.0 + 0.4, c.size.height() / 2.0 - 0.3),
                                         c.radius, c.width);
        QImage whole = src.copy();
        gaussianBlur(whole, c.sigma);
        QImage assembled(c.size, QImage::Format_ARGB32_Premultiplied);
        assembled.fill(Qt::transparent);
        std::vector<int> handed(std::size_t(c.size.width()) * std::size_t(c.size.height()), 0);
        qint64 area = 0;
        ASSERT_TRUE(gaussianBlurInPieces(src, c.sigma, [&](const QRect& piece, const QImage& pixels) {
            ASSERT_EQ(pixels.size(), piece.size());
            ASSERT_TRUE(src.rect().contains(piece));
            area += qint64(piece.width()) * piece.height();
            for (int y = 0; y < piece.height(); ++y) {
                std::memcpy(assembled.scanLine(piece.top() + y) + piece.left() * 4, pixels.constScanLine(y),
                            std::size_t(piece.width()) * 4);
                for (int x = 0; x < piece.width(); ++x)
                    ++handed[std::size_t((piece.top() + y) * c.size.width() + piece.left() + x)];
            }
        }));
        // Each pixel at most once (the pieces are drawn source over), and the same bits
        // everywhere: those left out are clear in the whole blur.
        EXPECT_EQ(*std::max_element(handed.begin(), handed.end()), 1);
        EXPECT_EQ(assembled, whole);
        // The point of it: the ring's box is mostly left out (by the hub's narrow blurs).
        if (c.sigma <= 1) {
            EXPECT_LT(area, qint64(c.size.width()) * c.size.height() * 6 / 10);
        }
        EXPECT_EQ(src, sparsePicture(c.size, QPointF(c.size.width() / 2.0 + 0.4, c.size.height() / 2.0 - 0.3),
                                     c.radius, c.width));
    }
}

TEST(GaussianBlur, InPiecesLeavesAWideBlurOrADensePictureToTheWholeBlur)
{
    const QImage src = sparsePicture({200, 200}, {100, 100}, 70, 2);
    int pieces = 0;
    EXPECT_FALSE(gaussianBlurInPieces(src, 4.5, [&](const QRect&, const QImage&) { ++pieces; }));
    // So does a picture coloured nearly all over: its pieces would read it all and more.
    QImage dense(120, 90, QImage::Format_ARGB32_Premultiplied);
    dense.fill(Qt::transparent);
    QPainter(&dense).fillRect(QRect(4, 3, 100, 80), QColor(20, 40, 200, 180));
    EXPECT_FALSE(gaussianBlurInPieces(dense, 0.5, [&](const QRect&, const QImage&) { ++pieces; }));
    EXPECT_EQ(pieces, 0);
}

TEST(OccupiedPieces, CoverEveryPixelNearColourOnceAndNoneFar)
{
    QImage img(100, 70, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    const QPoint dots[] = {{0, 0}, {40, 33}, {99, 69}, {70, 5}};
    for (const QPoint& d : dots)
        img.setPixel(d, qRgba(10, 0, 0, 10));
    for (const int margin : {0, 3, 16, 20}) {
        SCOPED_TRACE(margin);
        std::vector<int> count(100 * 70, 0);
        for (const QRect& r : occupiedPieces(img, margin)) {
            ASSERT_TRUE(img.rect().contains(r));
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    ++count[std::size_t(y * 100 + x)];
        }
        for (int y = 0; y < 70; ++y)
            for (int x = 0; x < 100; ++x) {
                int nearest = 1 << 20;
                for (const QPoint& d : dots)
                    nearest = std::min(nearest, std::max(std::abs(d.x() - x), std::abs(d.y() - y)));
                const int n = count[std::size_t(y * 100 + x)];
                ASSERT_LE(n, 1) << x << "," << y;
                if (nearest <= margin) {
                    ASSERT_EQ(n, 1) << x << "," << y;
                }
                // Found at a grain of 8: nothing farther than two cells past the margin.
                if (nearest > margin + 16) {
                    ASSERT_EQ(n, 0) << x << "," << y;
                }
            }
    }
    img.fill(Qt::transparent);
    EXPECT_TRUE(occupiedPieces(img, 5).empty());
}
