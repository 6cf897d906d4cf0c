/*
 * Runs a table of in-memory files through the icon decoder and checks either the size of the
 * resulting image or that none comes back. A row carries its bytes and expected size, and one
 * parameterized test handles accepted and refused files alike. The rows pin the limits from both
 * sides, such as 1024 against 1025 pixels and 32 against 33 GIF frames. A separate test checks the
 * list of allowed type identifiers.
 */
#include "browsers/BrowserFaviconService.h"

#include "IconFixtures.h"

#include <gtest/gtest.h>

namespace ambrellis {
namespace {

using namespace test::icons;

struct DecodeCase {
    const char* name;
    QByteArray data;
    QSize expected; // empty: refused
};

class SiteIconDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(SiteIconDecoding, DecodesBoundedRasterImagesOnly)
{
    const DecodeCase& c = GetParam();
    const auto image = BrowserFaviconService::decodeBoundedRasterImage(c.data);
    // A default QSize is -1 x -1, which counts as empty, so QSize() in a row means that the file
    // must be refused.
    if (c.expected.isEmpty()) {
        EXPECT_FALSE(image.has_value()) << c.name;
        return;
    }
    // The assertion must stop the test here, since the next line dereferences the optional.
    ASSERT_TRUE(image.has_value()) << c.name;
    EXPECT_EQ(image->size(), c.expected) << c.name;
}

QByteArray truncatedPng()
{
    QImage noisy(64, 64, QImage::Format_ARGB32);
    // The varied colours keep the image data large, so cutting the file in half loses pixel rows
    // and not just the closing chunk. At x = 3, y = 2 the red is 133, the green 6 and the blue 3.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            noisy.setPixel(x, y, qRgba((x * 37 + y * 11) & 0xff, (x * y) & 0xff, (x ^ y) * 3 & 0xff, 255));
    const QByteArray whole = encoded(noisy, "PNG");
    return whole.left(whole.size() / 2);
}

QByteArray icoClaimingHugeEmbeddedPng()
{
    // The directory says 16 x 16; the embedded PNG says 30000 x 30000.
    return ico({{16, pngHeaderOnly(30000, 30000)}});
}

// Accepted images are scaled to fit 256 x 256 and never enlarged: 512 x 128 halves to 256 x 64,
// 1024 x 8 quarters to 256 x 2, and 16 x 16 stays. Icon files yield their largest image whatever
// the order of entries. The 2048 entry holds just 2 x 2 pixels, so its claim is cheap to build.
INSTANTIATE_TEST_SUITE_P(
    Files, SiteIconDecoding,
    ::testing::Values(DecodeCase{"ico 16/32/48 picks 48", icoWithSides({16, 32, 48}), QSize(48, 48)},
                      DecodeCase{"ico largest first", icoWithSides({48, 16}), QSize(48, 48)},
                      DecodeCase{"ico only 2048", ico({{256, icoBitmapEntry(2, Qt::red, 2048)}}), QSize()},
                      DecodeCase{"ico embedded claim", icoClaimingHugeEmbeddedPng(), QSize()},
                      DecodeCase{"ico with png entries", ico({{16, icoBitmapEntry(16, Qt::red)}, {64, png(64, 64)}}),
                                 QSize(64, 64)},
                      DecodeCase{"png 512 downscaled", png(512, 512), QSize(256, 256)},
                      DecodeCase{"png 16 kept", png(16, 16), QSize(16, 16)},
                      DecodeCase{"png wide keeps aspect", png(512, 128), QSize(256, 64)},
                      DecodeCase{"png 1025 refused", png(1025, 8), QSize()},
                      DecodeCase{"png 1024 accepted", png(1024, 8), QSize(256, 2)},
                      DecodeCase{"png claiming 30000", pngHeaderOnly(30000, 30000), QSize()},
                      DecodeCase{"png truncated", truncatedPng(), QSize()},
                      DecodeCase{"gif one frame", gif(1), QSize(1, 1)},
                      DecodeCase{"gif 32 frames", gif(32), QSize(1, 1)}, DecodeCase{"gif 33 frames", gif(33), QSize()},
                      DecodeCase{"bmp", encoded(solid(40, 20), "BMP"), QSize(40, 20)},
                      DecodeCase{"jpeg", encoded(solid(30, 30), "JPEG"), QSize(30, 30)},
                      DecodeCase{"webp", encoded(solid(20, 10), "WEBP"), QSize(20, 10)},
                      DecodeCase{"tiff", encoded(solid(12, 12), "TIFF"), QSize(12, 12)},
                      DecodeCase{"ppm is not on the list", encoded(solid(12, 12), "PPM"), QSize()},
                      DecodeCase{"icns is not on the list", encoded(solid(16, 16), "ICNS"), QSize()},
                      DecodeCase{"svg", svg(), QSize()},
                      DecodeCase{"html", QByteArrayLiteral("<!doctype html><title>x</title>"), QSize()},
                      DecodeCase{"empty", QByteArray(), QSize()}),
    [](const ::testing::TestParamInfo<DecodeCase>& param) {
        std::string n = param.param.name;
        // Test names may not hold spaces or punctuation, so "png 16 kept" becomes png_16_kept. The
        // cast matters because isalnum is undefined for negative char values.
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// Matching ignores case, an empty type is refused, and cursors are refused although icons, a
// closely related format, are allowed.
TEST(SiteIconDecodingTypes, AllowsTheCommonRasterTypesInAnyCase)
{
    EXPECT_TRUE(BrowserFaviconService::isAllowedRasterType(QStringLiteral("PUBLIC.PNG")));
    EXPECT_TRUE(BrowserFaviconService::isAllowedRasterType(QStringLiteral("com.microsoft.ico")));
    EXPECT_FALSE(BrowserFaviconService::isAllowedRasterType(QStringLiteral("public.svg-image")));
    EXPECT_FALSE(BrowserFaviconService::isAllowedRasterType(QStringLiteral("com.microsoft.cur")));
    EXPECT_FALSE(BrowserFaviconService::isAllowedRasterType(QString()));
}

} // namespace
} // namespace ambrellis
