/*
 * Checks the composed window icons by painting them and reading single pixels at positions worked
 * out from the layout. Most inputs are plain coloured squares, so a pixel's colour tells which
 * layer painted it. A brightness sample of the site icon decides whether a light plate goes behind
 * it, and the tests cover the sample, the decision and the painted result in turn. The rest covers
 * the private-window badge and the glyph taken from the icon font.
 */
#include "browsers/ComposedIcons.h"

#include "IconFixtures.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace ambrellis {
namespace {

using test::icons::solid;

// The canvas starts transparent, so zero alpha in the result means that no layer reached that
// pixel.
QImage render(const ComposedIcon& icon, QSize canvas = QSize(256, 256))
{
    QImage out(canvas, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    EXPECT_TRUE(icon.draw(p, QRectF(QPointF(0, 0), QSizeF(canvas))));
    // The return value is made before locals are destroyed, so the painter has to let go of the
    // image here.
    p.end();
    return out;
}

// A black square covering the middle third of a transparent 96 px icon.
QImage darkLogo()
{
    QImage logo(96, 96, QImage::Format_ARGB32_Premultiplied);
    logo.fill(Qt::transparent);
    // The temporary painter ends with this statement, before the logo is returned.
    QPainter(&logo).fillRect(QRect(32, 0, 32, 96), Qt::black);
    return logo;
}

TEST(ComposedIcons, LayersTheSiteIconOverTheBrowserIconAtTheirCorners)
{
    // The expected edges follow from the squares' sides: 0.66 x 256 = 168.96 for the site icon and
    // 0.64 x 256 = 163.84 for the browser icon. Pixels cut by an edge, such as x = 87, are blended
    // and therefore not tested.
    const ComposedIcon icon = BrowserWindowIcon::layered(solid(64, 64, Qt::red), solid(64, 64, Qt::blue));
    EXPECT_EQ(icon.size(), QSizeF(256, 256));
    EXPECT_FALSE(icon.isTemplate());
    const QImage img = render(icon);
    // Site square x 87.04..256, y 0..168.96 (top right); browser x 0..163.84, y 92.16..256.
    EXPECT_EQ(img.pixel(88, 1), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixel(255, 167), qRgb(255, 0, 0));
    EXPECT_EQ(qAlpha(img.pixel(86, 1)), 0);
    EXPECT_EQ(qAlpha(img.pixel(255, 170)), 0);
    EXPECT_EQ(img.pixel(1, 93), qRgb(0, 0, 255));
    EXPECT_EQ(img.pixel(162, 255), qRgb(0, 0, 255));
    EXPECT_EQ(img.pixel(120, 120), qRgb(0, 0, 255)); // the browser icon lies on top
    EXPECT_EQ(qAlpha(img.pixel(1, 91)), 0);
    EXPECT_EQ(qAlpha(img.pixel(200, 200)), 0);

    // A wider rectangle: the shorter side sets the squares, the corners anchor them.
    const QImage wide = render(icon, QSize(400, 256));
    // The site square is still 168.96 wide, so its left edge is at 400 - 168.96 = 231.04: pixel
    // 232 is painted and 230 is clear.
    EXPECT_EQ(wide.pixel(232, 1), qRgb(255, 0, 0));
    EXPECT_EQ(qAlpha(wide.pixel(230, 1)), 0);
    EXPECT_EQ(wide.pixel(162, 255), qRgb(0, 0, 255));
    EXPECT_EQ(qAlpha(wide.pixel(165, 255)), 0);

    QImage none(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&none);
    // A rectangle without width leaves nothing to draw, which is reported as false.
    EXPECT_FALSE(icon.draw(p, QRectF(0, 0, 0, 10)));
}

TEST(ComposedIcons, SamplesCoverageAndLuminance)
{
    const auto logo = BrowserWindowIcon::luminanceSample(darkLogo());
    ASSERT_TRUE(logo);
    // The ink fills 32 of 96 columns, hence one third; the tolerance allows for sampling at a
    // coarser size.
    EXPECT_NEAR(logo->coverage, 1.0 / 3, 0.05);
    EXPECT_NEAR(logo->luminance, 0.0, 0.01);
    const auto white = BrowserWindowIcon::luminanceSample(solid(40, 40, Qt::white));
    ASSERT_TRUE(white);
    EXPECT_DOUBLE_EQ(white->coverage, 1.0);
    EXPECT_NEAR(white->luminance, 1.0, 0.001);
    QImage clear(32, 32, QImage::Format_ARGB32_Premultiplied);
    clear.fill(Qt::transparent);
    // An image without ink gives no sample at all, and so does a null image.
    EXPECT_FALSE(BrowserWindowIcon::luminanceSample(clear));
    EXPECT_FALSE(BrowserWindowIcon::luminanceSample(QImage()));
}

TEST(ComposedIcons, DrawsThePlateOnlyBehindDarkIconsThatLeaveRoom)
{
    using S = BrowserWindowIcon::LuminanceSample;
    // Coverage comes first, then luminance. 0.42 is dark enough and 0.43 is not, while coverage of
    // 0.92 leaves too little room however dark the icon is.
    EXPECT_TRUE(BrowserWindowIcon::wantsPlate(S{0.5, 0.42}));
    EXPECT_FALSE(BrowserWindowIcon::wantsPlate(S{0.92, 0.1}));
    EXPECT_FALSE(BrowserWindowIcon::wantsPlate(S{0.5, 0.43}));
    EXPECT_FALSE(BrowserWindowIcon::wantsPlate(std::nullopt));

    const QImage browser = solid(8, 8, Qt::blue);
    // Drawn across the whole site square, the logo's ink would start at 87.04 + 168.96 / 3 =
    // 143.36, so x = 100 shows only the plate.
    const QRgb plate = qRgb(240, 240, 240);
    // (100, 20) is inside the plate's rounded square and outside the logo's ink.
    EXPECT_EQ(render(BrowserWindowIcon::layered(darkLogo(), browser)).pixel(100, 20), plate);
    // This icon is dark too, but it fills its square, so its own colour shows and no plate is
    // drawn.
    EXPECT_EQ(render(BrowserWindowIcon::layered(solid(96, 96, QColor(30, 30, 30)), browser)).pixel(100, 20),
              qRgb(30, 30, 30));
    QImage clear(32, 32, QImage::Format_ARGB32_Premultiplied);
    clear.fill(Qt::transparent);
    EXPECT_EQ(qAlpha(render(BrowserWindowIcon::layered(clear, browser)).pixel(100, 20)), 0);
}

TEST(ComposedIcons, BadgesPrivateWindowsAtTheBottomRight)
{
    // A glyph twice as wide as high: 0.62 d wide, 0.31 d high, centred on the badge.
    const QImage glyph = solid(40, 20, Qt::white);
    const QImage img = render(PrivateWindowIcon::badged(solid(64, 64, Qt::green), glyph));
    // Badge square x and y 138.24..256, centre 197.12, inner disc radius about 50.
    EXPECT_EQ(img.pixel(140, 140), qRgb(0, 255, 0));     // outside the disc
    EXPECT_EQ(img.pixel(197, 141), qRgb(255, 255, 255)); // the white rim
    EXPECT_EQ(img.pixel(197, 160), qRgb(31, 31, 31));    // the dark face
    // The badge is 117.76 wide, so the glyph is 0.62 x 117.76 = 73 by 36.5. It spans x 160.6 to
    // 233.6 and y 178.9 to 215.4, which puts 162 and 180 inside it and 158 and 176 outside.
    EXPECT_EQ(img.pixel(162, 197), qRgb(255, 255, 255)); // glyph, 73 x 36.5
    EXPECT_EQ(img.pixel(158, 197), qRgb(31, 31, 31));
    EXPECT_EQ(img.pixel(197, 180), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(197, 176), qRgb(31, 31, 31));
    EXPECT_EQ(img.pixel(100, 100), qRgb(0, 255, 0));

    // With a null glyph the badge is still drawn, and its centre shows the dark face.
    const QImage bare = render(PrivateWindowIcon::badged(solid(64, 64, Qt::green), QImage()));
    EXPECT_EQ(bare.pixel(197, 197), qRgb(31, 31, 31));
}

TEST(ComposedIcons, TakesTheEyeglassesFromTheIconFont)
{
    const auto glyph = PrivateWindowIcon::glyphImage();
    if (!glyph)
        GTEST_SKIP() << "icon font not installed";
    EXPECT_GT(glyph->width(), glyph->height()); // cropped to the ink
    // One pure white pixel is enough, as the edges of the glyph may be blended.
    bool white = false;
    for (int y = 0; y < glyph->height() && !white; ++y)
        for (int x = 0; x < glyph->width() && !white; ++x)
            white = glyph->pixel(x, y) == qRgb(255, 255, 255);
    EXPECT_TRUE(white);
    const QImage badge = PrivateWindowIcon::badged(solid(64, 64, Qt::green)).image(2);
    // Scale 2 doubles the 256-point icon to 512 pixels.
    EXPECT_EQ(badge.size(), QSize(512, 512));
}

} // namespace
} // namespace ambrellis
