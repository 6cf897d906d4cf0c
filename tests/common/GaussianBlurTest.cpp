#include "common/GaussianBlur.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
