/*
 * Tests how brand images are found at scales 1, 2 and 3, decoded and drawn. The lookup tests write
 * their own PNGs into a temporary folder, wrap it in a BrandResources value and pass that to the
 * loader, so the files on disk decide the outcome. The tests of the shipped marks read the
 * compiled-in resources under :/brand instead, which have to be registered through
 * BrandResources::standard() before they are opened. Where broken files matter, a log capture is
 * created before the load and its messages are counted afterwards. Qt's own PNG reader is the
 * reference for the direct decoder.
 */
#include "app/BrandImage.h"
#include "common/SymbolImages.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "views/kit/Render.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ambrellis;

namespace {

// A folder of brand files the test writes itself; no named images.
struct BrandFolder {
    // The directory and its files are deleted together with this struct, so a BrandFolder has to
    // stay in scope for as long as something loads through its resources().
    QTemporaryDir dir;
    BrandResources resources() const { return BrandResources::inDirectories({dir.path()}); }

    void png(const QString& name, int px) const
    {
        QImage img(px, px, QImage::Format_ARGB32);
        img.fill(QColor(40, 120, 200));
        // A gtest ASSERT needs a function returning void and leaves that function alone: if saving
        // fails, the failure is recorded here but the calling test carries on.
        ASSERT_TRUE(img.save(dir.filePath(name + QStringLiteral(".png"))));
    }
    void corrupt(const QString& name) const
    {
        QFile f(dir.filePath(name + QStringLiteral(".png")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The eight signature bytes are genuine and the rest is text, so the file passes for a PNG
        // at first sight but has no header chunk to decode. It is flushed and closed when f goes
        // out of scope, before a test loads it.
        f.write("\x89PNG\r\n\x1a\nnot really");
    }
};

// Keeps the order of the representations, so comparing the result with {1, 2} checks the order
// from coarse to sharp as well as the values.
std::vector<double> scales(const MultiScaleImage& image)
{
    std::vector<double> out;
    for (const auto& r : image.representations)
        out.push_back(r.scale());
    return out;
}

} // namespace

TEST(BrandImage, OnlyTheDoubleScaleFileGivesOneHalfSizedRepresentation)
{
    BrandFolder folder;
    folder.png(QStringLiteral("AmbrellisMark@2x"), 64);

    const auto image = BrandImage::load(QStringLiteral("AmbrellisMark"), 256, false, folder.resources());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size, (Size{256, 256}));
    ASSERT_EQ(image->representations.size(), 1u);
    // 64 pixels in a file marked @2x are 64 / 2 = 32 points. The representation takes its size
    // from its own file, while image->size above stays at the 256 points asked for.
    EXPECT_EQ(image->representations[0].pointSize, (Size{32, 32}));
    EXPECT_EQ(image->representations[0].pixels.width(), 64);
    EXPECT_FALSE(image->isTemplate);
}

TEST(BrandImage, DrawingDecodesOnlyTheFileThatCoversTheDrawnPixels)
{
    struct Case {
        const char* name;
        double drawnPoints;
        double displayScale;
        QStringList missing; // suffixes left out ("", "@2x", "@3x")
        QStringList corrupt;
        int expectedPixels; // the one representation's width; 0: none
    };
    // The image is 8 points wide and its files are 8, 16 and 24 pixels. The pixels needed are
    // drawnPoints times displayScale, and the coarsest file that covers them is expected: 4 * 2 =
    // 8 takes the plain file, 8 * 2 = 16 the double one, 20 * 1 = 20 the 24-pixel one. 80 * 3 =
    // 240 exceeds them all and gets the sharpest. An unusable file passes the choice to a sharper
    // one first and to a coarser one last.
    const Case cases[] = {
        {"the plain file at scale 1", 8, 1, {}, {}, 8},
        {"a smaller drawing needs no sharper file", 4, 2, {}, {}, 8},
        {"the double file at scale 2", 8, 2, {}, {}, 16},
        {"a drawing larger than the image takes the sharpest", 20, 1, {}, {}, 24},
        {"far beyond the sharpest file", 80, 3, {}, {}, 24},
        {"a missing file: the next sharper one", 8, 1, {QStringLiteral("")}, {}, 16},
        {"a corrupt file: the next sharper one", 8, 2, {}, {QStringLiteral("@2x")}, 24},
        {"nothing sharper: the coarser one", 8, 3, {QStringLiteral("@3x")}, {}, 16},
        {"nothing usable", 8, 1, {QStringLiteral(""), QStringLiteral("@2x")}, {QStringLiteral("@3x")}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps files of the previous case from standing in for one
        // that should be missing.
        BrandFolder folder;
        for (int scale = 1; scale <= 3; ++scale) {
            const QString suffix = scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale);
            if (c.missing.contains(suffix))
                continue;
            if (c.corrupt.contains(suffix))
                folder.corrupt(QStringLiteral("Mark") + suffix);
            else
                folder.png(QStringLiteral("Mark") + suffix, 8 * scale);
        }
        // Created after the files are written and just before the load, so the messages counted
        // below come from this case's load.
        test::LogCapture log;
        const auto image =
            BrandImage::loadToDraw(QStringLiteral("Mark"), 8, true, c.drawnPoints, c.displayScale, folder.resources());
        if (c.expectedPixels == 0) {
            EXPECT_FALSE(image);
            continue;
        }
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size, (Size{8, 8}));
        EXPECT_TRUE(image->isTemplate);
        // A single representation shows that the search stopped at the first file that decoded;
        // load(), by contrast, collects all the usable scales.
        ASSERT_EQ(image->representations.size(), 1u);
        EXPECT_EQ(image->representations[0].pixels.width(), c.expectedPixels);
        EXPECT_EQ(image->representations[0].pointSize, (Size{8, 8}));
        // Only the files tried are read: a corrupt one is reported, the others never opened.
        EXPECT_EQ(log.messages(QStringLiteral("app")).size(), c.corrupt.size());
    }
}

TEST(BrandImage, NothingPresentLoadsNothingAndTheMarkDrawsNothing)
{
    BrandFolder folder;
    // A named image that is not valid does not count either.
    BrandResources resources = folder.resources();
    // The optional is engaged but holds a default-constructed image, so the lookup has to check
    // the image itself and not just whether the callback returned something.
    resources.namedImage = [](const QString&, double) { return std::optional<MultiScaleImage>(MultiScaleImage{}); };

    EXPECT_FALSE(BrandImage::load(QStringLiteral("AmbrellisMark"), 256, false, resources));
    EXPECT_FALSE(BrandImage::url(QStringLiteral("AmbrellisMark"), QStringLiteral("png"), resources));
    EXPECT_TRUE(BrandMark{40}.body(resources).isEmpty());
    EXPECT_TRUE(BrandMark{40}.pixmap(2, resources).isNull());
}

TEST(BrandImage, ACorruptTripleScaleFileIsSkippedWithALogLine)
{
    BrandFolder folder;
    folder.png(QStringLiteral("MenuBarMark"), 18);
    folder.png(QStringLiteral("MenuBarMark@2x"), 36);
    folder.corrupt(QStringLiteral("MenuBarMark@3x"));
    test::LogCapture log;

    const auto image = BrandImage::load(QStringLiteral("MenuBarMark"), 18, true, folder.resources());
    ASSERT_TRUE(image);
    EXPECT_EQ(scales(*image), (std::vector<double>{1, 2}));
    EXPECT_TRUE(image->isTemplate);
    const QStringList lines = log.messages(QStringLiteral("app"));
    ASSERT_EQ(lines.size(), 1);
    // The count alone would not tell which file was reported, so the message has to name the one
    // with the broken contents.
    EXPECT_TRUE(lines[0].contains(QStringLiteral("MenuBarMark@3x"))) << lines[0].toStdString();
}

TEST(BrandImage, AValidNamedImageWinsOverFiles)
{
    BrandFolder folder;
    folder.png(QStringLiteral("MenuBarMark"), 18);
    BrandResources resources = folder.resources();
    MultiScaleImage named;
    named.size = {18, 18};
    // 54 pixels over 18 points is scale 3, while the folder holds just an 18-pixel file at scale
    // 1. The scales {3} expected below therefore prove which source was used. The pixels stay
    // uninitialised because the test looks at sizes alone.
    named.representations.push_back({QImage(54, 54, QImage::Format_ARGB32), {18, 18}});
    resources.namedImage = [named](const QString& name, double) {
        return name == QLatin1String("MenuBarMark") ? std::optional(named) : std::nullopt;
    };

    const auto image = BrandImage::load(QStringLiteral("MenuBarMark"), 18, true, resources);
    ASSERT_TRUE(image);
    EXPECT_EQ(scales(*image), (std::vector<double>{3}));
    EXPECT_TRUE(image->isTemplate);
}

TEST(BrandImage, NamesThatAreNotPlainFileNamesFindNothing)
{
    BrandFolder folder;
    folder.png(QStringLiteral("MenuBarMark"), 18);
    QTemporaryDir inner;
    const auto resources = BrandResources::inDirectories({inner.path()});
    // Both temporary directories are created side by side, so going up from inner and into the
    // other folder leads to a MenuBarMark.png that really exists. The lookup must fail because of
    // the name, not because the file is absent.
    EXPECT_FALSE(BrandImage::url(QStringLiteral("../") + QFileInfo(folder.dir.path()).fileName()
                                     + QStringLiteral("/MenuBarMark"),
                                 QStringLiteral("png"), resources));
    // With no extension this name would mean the parent directory, which also exists.
    EXPECT_FALSE(BrandImage::url(QStringLiteral(".."), {}, resources));
}

TEST(BrandImage, TheShippedMarksLoadAtEveryScaleFromTheProgramsResources)
{
    const auto resources = BrandResources::inDirectories({QStringLiteral(":/brand")});
    BrandResources::standard(); // registers the resources

    struct Case {
        QString name;
        double points;
    };
    for (const Case& c : {Case{BrandImage::brandMark, 256}, Case{BrandImage::menuBarMark, 18}}) {
        SCOPED_TRACE(c.name.toStdString());
        const auto image = BrandImage::load(c.name, c.points, false, resources);
        ASSERT_TRUE(image);
        EXPECT_EQ(scales(*image), (std::vector<double>{1, 2, 3}));
        for (const auto& r : image->representations)
            EXPECT_EQ(r.pointSize, (Size{c.points, c.points}));
        // Full colour, opaque in the middle.
        const QImage px = image->bestRepresentation(1);
        // Samples the middle column nine tenths of the way down, at (128, 230) for a mark of 256
        // pixels and (9, 16) for one of 18, using integer division.
        const QColor mid = px.pixelColor(px.width() / 2, px.height() * 9 / 10);
        EXPECT_EQ(mid.alpha(), 255);
        EXPECT_GT(mid.blue(), mid.red());
    }
    const auto u = BrandImage::url(BrandImage::menuBarMark, QStringLiteral("png"), resources);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->toString(), QStringLiteral("qrc:/brand/MenuBarMark.png"));
}

namespace {

QImage readByQt(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    // Without this the reader may pick another format from the contents; the reference has to come
    // from the PNG handler or be a null image.
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

QByteArray encodedByQt(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

// Colour, transparency and detail (smooth ramps crossed by noise) that make the
// encoder use every row filter.
QImage detailed(int width, int height, QImage::Format format)
{
    QImage image(width, height, format);
    // A fixed seed makes the noise, and so the encoded bytes, repeatable from run to run. The
    // unsigned multiplication below wraps modulo 2^32 by definition, and the top byte modulo 9
    // gives an offset from 0 to 8.
    quint32 noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int n = int(noise >> 24) % 9;
            image.setPixel(x, y,
                           qRgba((x * 4 + n) % 256, (y * 5 + x * 2) % 256, (x * y + n * 3) % 256,
                                 (x + y) % 5 == 0 ? 255 : (x * 3 + y * 7 + n) % 256));
        }
    return image;
}

} // namespace

// The start reads the menu-bar mark without Qt's reader, whose first use scans every
// image plugin: the pixels, format and resolution must be the reader's own.
TEST(BrandImage, PlainPngsReadDirectlyGiveQtsReadersImage)
{
    BrandResources::standard(); // registers the resources
    QByteArray badCrc = encodedByQt(detailed(9, 9, QImage::Format_ARGB32));
    // The signature fills bytes 0 to 7 and the IHDR chunk the next 25, so the second chunk starts
    // at 33: its length takes 33 to 36 and its type name 37 to 40. Flipping this bit changes the
    // case of the last letter of that name, which the chunk's CRC covers, so the stored CRC no
    // longer matches.
    badCrc[40] = char(badCrc[40] ^ 0x20);
    struct Case {
        std::string what;
        QByteArray bytes;
        bool direct; // read without Qt's reader
    };
    std::vector<Case> cases;
    for (const QString& name :
         {QStringLiteral("AmbrellisMark"), QStringLiteral("AmbrellisMark@2x"), QStringLiteral("AmbrellisMark@3x"),
          QStringLiteral("MenuBarMark"), QStringLiteral("MenuBarMark@2x"), QStringLiteral("MenuBarMark@3x")}) {
        QFile f(QStringLiteral(":/brand/%1.png").arg(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        cases.push_back({"shipped " + name.toStdString(), f.readAll(), true});
    }
    const QByteArray wide = encodedByQt(detailed(67, 41, QImage::Format_ARGB32));
    cases.push_back({"every row filter", wide, true});
    cases.push_back({"one pixel", encodedByQt(detailed(1, 1, QImage::Format_ARGB32)), true});
    // This PNG and the palette one are valid, yet the direct decoder must decline them with a null
    // image, just as it does the damaged bytes after them.
    cases.push_back({"no alpha channel", encodedByQt(detailed(8, 8, QImage::Format_RGB32)), false});
    cases.push_back({"a palette",
                     encodedByQt(detailed(8, 8, QImage::Format_ARGB32).convertToFormat(QImage::Format_Indexed8)),
                     false});
    cases.push_back({"a damaged chunk", badCrc, false});
    // The closing IEND chunk is 12 bytes long, so dropping 20 also removes the last 8 bytes of the
    // chunk before it.
    cases.push_back({"cut short", wide.left(wide.size() - 20), false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage direct = BrandImage::decodedPlainPng(c.bytes);
        ASSERT_EQ(!direct.isNull(), c.direct);
        if (direct.isNull())
            continue;
        const QImage qt = readByQt(c.bytes);
        ASSERT_FALSE(qt.isNull());
        EXPECT_EQ(direct.format(), qt.format());
        EXPECT_EQ(direct, qt);
        // Comparing two QImages covers size, format and pixels but not resolution or text, so
        // these are checked separately.
        EXPECT_EQ(direct.dotsPerMeterX(), qt.dotsPerMeterX());
        EXPECT_EQ(direct.dotsPerMeterY(), qt.dotsPerMeterY());
        EXPECT_EQ(direct.textKeys(), qt.textKeys());
    }
}

TEST(BrandImage, TheMarkFitsItsSquare)
{
    const QPixmap px = BrandMark{40}.pixmap(2);
    ASSERT_FALSE(px.isNull());
    EXPECT_EQ(px.size(), QSize(80, 80));
    EXPECT_EQ(px.devicePixelRatio(), 2);

    // A 22-point square centred in 40 points leaves 9 on each side and covers 9 to 31, so x = 20
    // falls inside it and x = 5 outside.
    const QImage drawn = kit::renderImage(BrandMark{22}.body(), {40, 40});
    EXPECT_EQ(qAlpha(drawn.pixel(20, 20)), 255);
    EXPECT_EQ(qAlpha(drawn.pixel(5, 20)), 0); // outside the 22-point square
}

TEST(BrandImage, SymbolFallbacksAreTemplatesDescribedForTheirCase)
{
    struct Case {
        bool warning;
        QString symbol; // the first of the list the symbol table has
        QString description;
    };
    for (const Case& c :
         {Case{false, QStringLiteral("rectangle.on.rectangle"), QStringLiteral("Ambrellis")},
          Case{true, QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("Ambrellis needs attention")}}) {
        SCOPED_TRACE(c.symbol.toStdString());
        const auto image = BrandImage::symbolFallback(c.warning);
        ASSERT_TRUE(image);
        EXPECT_TRUE(image->isTemplate);
        EXPECT_EQ(image->accessibilityDescription, c.description);
        // Asking the symbol table for the same name at the menu bar's size ties the fallback to
        // that exact drawing; checking the template flag and description would accept the wrong
        // symbol.
        const auto expected = SymbolImages::image(c.symbol, BrandImage::kMenuBarMarkPointSize);
        ASSERT_TRUE(expected);
        QImage one = image->bestRepresentation(1);
        QImage want = expected->image;
        want.setDevicePixelRatio(1);
        EXPECT_EQ(one, want);
    }
}
