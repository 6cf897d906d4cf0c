/*
 * Checks that the decoder refuses files that are small to store but costly to decode, and does so
 * quickly and for the logged reason. A row names a builder function, and the test builds the
 * bytes, starts the log capture and timer, decodes once, then compares the outcome. Rows just
 * inside a limit sit beside rows just past it, so a check that became too strict would fail as
 * well as one that became too loose.
 */
#include "browsers/BrowserFaviconService.h"
#include "browsers/IconDecodingWork.h"

#include "HostileIconFixtures.h"
#include "support/LogCapture.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace ambrellis {
namespace {

using namespace test::icons;

struct WorkCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. The bytes are
    // built when the case runs, not when the table is set up.
    QByteArray (*make)();
    QSize expected;     // empty: refused
    const char* reason; // part of the logged reason when refused
};

// Without the checks, the 1 MB JPEG, the GIF and the PNG of texts take seconds
// each to decode here; refused, each takes well under a millisecond.
constexpr qint64 kRefusalBudgetMs = 1000;

class SiteIconDecodingWork : public ::testing::TestWithParam<WorkCase> {};

TEST_P(SiteIconDecodingWork, RefusesFilesThatMakeTheDecoderWorkBeyondTheirSize)
{
    const WorkCase& c = GetParam();
    // Built before the timer starts, so that the cost of making a large file does not count
    // against the decoder.
    const QByteArray data = c.make();
    test::LogCapture log;
    QElapsedTimer timer;
    timer.start();
    const auto image = BrowserFaviconService::decodeBoundedRasterImage(data);
    // Read straight after decoding, which keeps the assertions and log search out of the measured
    // time.
    const qint64 elapsed = timer.elapsed();
    if (c.expected.isEmpty()) {
        EXPECT_FALSE(image.has_value()) << c.name;
        EXPECT_LT(elapsed, kRefusalBudgetMs) << c.name;
        // An empty reason leaves the log unchecked; the rows for 5000 GIF frames and 33 TIFF pages
        // test the refusal and its time alone.
        if (c.reason[0] != '\0') {
            EXPECT_TRUE(log.contains(QStringLiteral("site icon not decoded: ") + QString::fromLatin1(c.reason)))
                << c.name << "\n"
                << log.messages().join(QLatin1Char(10)).toStdString();
        }
        return;
    }
    // The captured log is printed on failure, since it tells why a file that should decode was
    // refused.
    ASSERT_TRUE(image.has_value()) << c.name << "\n" << log.messages().join(QLatin1Char(10)).toStdString();
    EXPECT_EQ(image->size(), c.expected) << c.name;
}

// Limits are tested to the unit: a 16 x 16 GIF has 256 pixels, so expanding to 512 passes and 513
// fails, and a text of (2 << 20) + 1 is one byte over 2097152. The 2000 x 2000 PNG expects the
// reason about its texts, so a change in the order of checks that reported its size first would
// fail that row.
INSTANTIATE_TEST_SUITE_P(
    Files, SiteIconDecodingWork,
    ::testing::Values(
        WorkCase{"progressive jpeg", [] { return progressiveJpeg(64); }, QSize(64, 64), ""},
        WorkCase{"jpeg of 64 scans", [] { return jpegWithScans(64, 64); }, QSize(64, 64), ""},
        WorkCase{"jpeg of 65 scans", [] { return jpegWithScans(64, 65); }, QSize(), "JPEG with more than 64 scans"},
        WorkCase{"1 MB jpeg of empty scans", [] { return jpegWithScans(1024, 0, 1 << 20); }, QSize(),
                 "JPEG with more than 64 scans"},
        WorkCase{"gif of its own area", [] { return gifExpandingTo(16, 16, 256); }, QSize(16, 16), ""},
        WorkCase{"gif of twice its area", [] { return gifExpandingTo(16, 16, 512); }, QSize(16, 16), ""},
        WorkCase{"gif beyond twice its area", [] { return gifExpandingTo(16, 16, 513); }, QSize(),
                 "GIF frame 1 expanding beyond twice its 16 x 16 pixels"},
        WorkCase{"1 MB gif expanding to billions", [] { return gifExpandingTo(1024, 1024, 2'500'000'000LL); }, QSize(),
                 "GIF frame 1 expanding"},
        WorkCase{"gif of 5000 frames", [] { return gif(5000); }, QSize(), ""},
        WorkCase{"png with data past its rows", [] { return pngWith(64, 64, 64 << 20); }, QSize(),
                 "PNG image data inflating beyond the 64 x 64 image"},
        WorkCase{"png with a little padding", [] { return pngWith(64, 64, 64); }, QSize(64, 64), ""},
        WorkCase{"png with 2 MB of compressed texts", [] { return pngWith(16, 16, 0, 32); }, QSize(16, 16), ""},
        WorkCase{"png with a text of 2 MB and a byte", [] { return pngWith(16, 16, 0, 1, (2 << 20) + 1); }, QSize(),
                 "PNG text and profile chunks inflating beyond 2097152 bytes"},
        WorkCase{"1 MB png of texts inflating to 1 GB", [] { return pngWith(16, 16, 0, 1000, 1 << 20); }, QSize(),
                 "PNG text and profile chunks inflating beyond 2097152 bytes"},
        WorkCase{"oversized png of such texts", [] { return pngWith(2000, 2000, 0, 1000, 1 << 20); }, QSize(),
                 "PNG text and profile chunks inflating beyond 2097152 bytes"},
        // Its rows times its height overflow 64 bits; refused on the header alone.
        WorkCase{"png headed far beyond the frame bounds", [] { return pngHeaded(2975904629u, 1465341783u, 15, 6); },
                 QSize(), "PNG of 2975904629 x 1465341783 beyond the frame bounds"},
        WorkCase{"png of the widest sides", [] { return pngHeaded(0xFFFFFFFFu, 0xFFFFFFFFu, 16, 6); }, QSize(),
                 "PNG of 4294967295 x 4294967295 beyond the frame bounds"},
        // Inside an icon file, its other images are still chosen from.
        WorkCase{"ico beside a png headed beyond the bounds",
                 [] {
                     // A directory side of 0 is how the format writes 256, so the oversized PNG is
                     // listed as the larger image. It must be passed over for the 32-pixel one,
                     // not sink the whole file.
                     return ico({{0, pngHeaded(2975904629u, 1465341783u, 15, 6)}, {32, png(32, 32)}});
                 },
                 QSize(32, 32), ""},
        WorkCase{"ico with a hostile png",
                 [] {
                     // With no other image to fall back on, the file is refused, and the reason
                     // names the image's position, counted from 1, ahead of the PNG's own reason.
                     return ico({{64, pngWith(64, 64, 64 << 20)}});
                 },
                 QSize(), "icon image 1: PNG image data inflating"},
        WorkCase{"ico of plain entries",
                 [] {
                     return icoWithSides({16, 32});
                 },
                 QSize(32, 32), ""},
        WorkCase{"tiff lzw", [] { return writtenTiff(true); }, QSize(12, 12), ""},
        WorkCase{"tiff jpeg", [] { return tiffWithCompression(7); }, QSize(), "TIFF page 1 with compression 7"},
        WorkCase{"tiff of 32 pages", [] { return tiffPages(32); }, QSize(1, 1), ""},
        WorkCase{"tiff of 33 pages", [] { return tiffPages(33); }, QSize(), ""}),
    [](const ::testing::TestParamInfo<WorkCase>& param) {
        // Names must stay distinct after this replacement, because two that differ just in
        // punctuation would become the same test name.
        std::string n = param.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

} // namespace
} // namespace ambrellis
