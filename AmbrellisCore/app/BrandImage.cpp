/*
 * Finds, decodes and sizes the program's own pictures, with the desktop's icon theme asked before
 * the shipped files. A picture is a set of representations of one image for scales 1 to 3, each
 * carrying its size in points, so every QImage is kept at device pixel ratio 1. A base name goes
 * through BrandResources::path() to a file or embedded resource, then through a small PNG decoder
 * that hands whatever it does not accept to Qt's reader. load() gathers all the scales, while
 * loadToDraw() decodes only the one best suited to a given drawing size. Missing or unreadable
 * pictures give an empty result, and symbolFallback() can stand in with system symbols.
 */
#include "app/BrandImage.h"

#include "common/Log.h"
#include "common/SymbolImages.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <zlib.h>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void initBrandResources()
{
    // Must have run before a ":/brand" path is looked up. The once flag lets standard() be called
    // repeatedly and from several threads.
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(brand); });
}

namespace ambrellis {

namespace {

const QString kResourceFolder = QStringLiteral(":/brand");

// Renders the theme's icon at one, two and three times the point size. A scale that yields no
// pixels is skipped, and the result counts if what remains is valid.
std::optional<MultiScaleImage> themeImage(const QString& name, double pointSize)
{
    // QIcon and QPixmap need a QGuiApplication; without one the caller goes on to the shipped
    // files.
    if (!qGuiApp)
        return std::nullopt;
    const QIcon icon = QIcon::fromTheme(name);
    if (icon.isNull())
        return std::nullopt;
    MultiScaleImage result;
    result.size = {pointSize, pointSize};
    for (int scale = 1; scale <= 3; ++scale) {
        const int px = int(std::lround(pointSize * scale));
        QImage img = icon.pixmap(QSize(px, px), 1.0).toImage();
        if (img.isNull())
            continue;
        img.setDevicePixelRatio(1);
        // The size comes from the pixels received, since a theme may give a smaller icon than
        // asked: 32 pixels in answer to 36 at scale 2 are recorded as 16 points, not stretched to
        // 18.
        result.representations.push_back({img, {img.width() / double(scale), img.height() / double(scale)}});
    }
    if (!result.isValid())
        return std::nullopt;
    return result;
}

// Each byte is widened before its shift: a uchar would promote to int, and a top byte of 0x80 or
// more would shift into the sign bit. The bytes 00 00 01 00 give 256.
quint32 bigEndian32(const uchar* p) { return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]; }

// PNG's predictor: of left (a), above (b) and upper left (c), it picks the one nearest to a + b -
// c, with ties going to a, then b. For 100, 50 and 60 the estimate is 90, the distances are 10, 40
// and 30, and the answer is 100. The order of the tie-break is part of the format; changing it
// would corrupt the rows that follow.
uchar paeth(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return uchar(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

} // namespace

// Checks the chunks, inflates the joined pixel data and undoes the row filters. A null image means
// "not this shape or damaged", and decodedPng() then tries Qt's reader, so refusing is cheap and
// guessing is not needed.
QImage BrandImage::decodedPlainPng(const QByteArray& bytes)
{
    // The shape brand-art writes: 8-bit RGBA, not interlaced, with nothing but its
    // resolution beside the pixels. Anything else is left to Qt's reader.
    static constexpr uchar kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype size = bytes.size();
    if (size < 8 || std::memcmp(data, kSignature, 8) != 0)
        return {};
    quint32 width = 0, height = 0, dotsX = 0, dotsY = 0;
    bool perMetre = false, ended = false;
    QByteArray compressed;
    // Walks the chunks from just after the signature. Only IEND ends the loop normally; a file cut
    // short runs into one of the length checks instead.
    for (qsizetype at = 8; !ended;) {
        // The smallest chunk takes 12 bytes: four each for length, type and checksum.
        if (size - at < 12)
            return {};
        const quint32 length = bigEndian32(data + at);
        // Keeps the whole chunk inside the buffer before its body or checksum is read. With 100
        // bytes in all and a chunk at 33, a body may have at most 55.
        if (length > quint32(size - at - 12))
            return {};
        const uchar* type = data + at + 4;
        const uchar* body = type + 4;
        // The checksum follows the body and covers the type and the body, but not the length
        // field, hence length + 4 bytes from the type.
        if (bigEndian32(body + length) != quint32(crc32(0, type, uInt(length + 4))))
            return {};
        if (std::memcmp(type, "IHDR", 4) == 0) {
            // The header must be the first chunk, which also refuses a second one. Bytes 8 to 12
            // of the body are bit depth, colour type (6 is RGBA), compression, filter method and
            // interlacing.
            if (at != 8 || length != 13 || body[8] != 8 || body[9] != 6 || body[10] != 0 || body[11] != 0
                || body[12] != 0)
                return {};
            width = bigEndian32(body);
            height = bigEndian32(body + 4);
        } else if (width == 0) {
            // A width of zero means that no header has been read yet, or that it gave no width;
            // either way the file is refused.
            return {};
        } else if (std::memcmp(type, "pHYs", 4) == 0 && length == 9) {
            // A resolution chunk of any length but 9 falls through to the final refusal. The last
            // byte is the unit, where 1 means dots per metre.
            dotsX = bigEndian32(body);
            dotsY = bigEndian32(body + 4);
            perMetre = body[8] == 1;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // One zlib stream may be split over several IDAT chunks, even in the middle of a row,
            // so they are joined before anything is inflated.
            compressed.append(reinterpret_cast<const char*>(body), length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            ended = true;
        } else {
            // An unknown chunk might change how the pixels are to be read, so the file is left to
            // Qt.
            return {};
        }
        at += qsizetype(length) + 12;
    }
    // Checked before the buffer is allocated: the limit of 4096 each way keeps the raw data to
    // 67,112,960 bytes, whatever the header claims.
    if (width == 0 || height == 0 || width > 4096 || height > 4096 || compressed.isEmpty())
        return {};
    const qsizetype stride = qsizetype(width) * 4;
    // Each row is preceded by one filter byte. An image 20 wide and 10 high has a stride of 80 and
    // needs 810 bytes.
    QByteArray raw(qsizetype(height) * (stride + 1), Qt::Uninitialized);
    // Goes in as the room available and comes back as the length written. A stream that is too
    // long makes uncompress fail, and one that is too short is caught by the comparison after it.
    uLongf rawSize = uLongf(raw.size());
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize,
                   reinterpret_cast<const Bytef*>(compressed.constData()), uLong(compressed.size()))
            != Z_OK
        || rawSize != uLongf(raw.size()))
        return {};
    QImage image(int(width), int(height), QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    auto* rows = reinterpret_cast<uchar*>(raw.data());
    // The row above the first is zeros, as is the pixel left of a row's first.
    const QByteArray zeros(stride, '\0');
    const auto* previous = reinterpret_cast<const uchar*>(zeros.constData());
    // Rows are restored in place from top to bottom, because a filter may refer to the restored
    // bytes of the row above. All sums wrap at 256, as the format requires: 250 + 10 becomes 4.
    for (quint32 y = 0; y < height; ++y) {
        uchar* row = rows + qsizetype(y) * (stride + 1);
        const uchar filter = row[0];
        uchar* line = row + 1;
        const uchar* up = previous;
        switch (filter) {
        case 0: break;
        // Adds the byte of the pixel to the left, four bytes back. The first pixel has no left
        // neighbour and stands as it is.
        case 1:
            for (qsizetype i = 4; i < stride; ++i)
                line[i] = uchar(line[i] + line[i - 4]);
            break;
        case 2:
            for (qsizetype i = 0; i < stride; ++i)
                line[i] = uchar(line[i] + up[i]);
            break;
        // Adds the average of left and above, rounded down. The sum is made in int, so 200 and 100
        // give 150 with no wrap before the halving. For the first pixel left is zero, which leaves
        // half of the byte above.
        case 3:
            for (qsizetype i = 0; i < 4; ++i)
                line[i] = uchar(line[i] + up[i] / 2);
            for (qsizetype i = 4; i < stride; ++i)
                line[i] = uchar(line[i] + (line[i - 4] + up[i]) / 2);
            break;
        // For the first pixel left and upper left are zero, so the predictor always comes out as
        // the byte above and need not be called.
        case 4:
            for (qsizetype i = 0; i < 4; ++i)
                line[i] = uchar(line[i] + up[i]);
            for (qsizetype i = 4; i < stride; ++i)
                line[i] = uchar(line[i] + paeth(line[i - 4], up[i], up[i - 4]));
            break;
        default: return {};
        }
        // The file's bytes are in the order R, G, B, A; qRgba packs them into QRgb values, which
        // suits the format on any byte order. Alpha is not premultiplied, in the file or in
        // Format_ARGB32.
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (quint32 x = 0; x < width; ++x) {
            const uchar* px = line + x * 4;
            out[x] = qRgba(px[0], px[1], px[2], px[3]);
        }
        // The row is fully restored by now, which the next row's filters depend on.
        previous = line;
    }
    if (perMetre) {
        image.setDotsPerMeterX(int(dotsX));
        image.setDotsPerMeterY(int(dotsY));
    }
    return image;
}

namespace {

// Our own PNGs: read directly in the shape we ship them, else without the probe for a
// format. Qt's reader scans and opens every image plugin at its first use, whatever
// the format asked for: at start, for three small pictures.
QImage decodedPng(const QByteArray& bytes)
{
    if (QImage plain = BrandImage::decodedPlainPng(bytes); !plain.isNull())
        return plain;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// Undoes what BrandImage::url() did: "qrc:/brand/a.png" becomes ":/brand/a.png", the form QFile
// opens. Other addresses must be local files.
QString localPath(const QUrl& url)
{
    if (url.scheme() == QLatin1String("qrc"))
        return QLatin1Char(':') + url.path();
    return url.toLocalFile();
}

constexpr int kShippedScales = 3;

// The named source may be unset. What it returns takes the caller's template flag, whatever flag
// it came with.
std::optional<MultiScaleImage> validNamedImage(const QString& baseName, double pointSize, bool isTemplate,
                                               const BrandResources& resources)
{
    if (!resources.namedImage)
        return std::nullopt;
    auto named = resources.namedImage(baseName, pointSize);
    if (!named || !named->isValid())
        return std::nullopt;
    named->isTemplate = isTemplate;
    return named;
}

// The file of `baseName` made for `scale` ("@2x", "@3x"), decoded; none (with a log
// line when it is there but unusable) otherwise.
std::optional<MultiScaleImage::Representation> shippedRepresentation(const QString& baseName, int scale,
                                                                     const BrandResources& resources)
{
    const QString name = scale == 1 ? baseName : baseName + QStringLiteral("@%1x").arg(scale);
    const auto address = BrandImage::url(name, QStringLiteral("png"), resources);
    // A scale that was not shipped is normal and is passed over without a log line, unlike a file
    // that exists but fails below.
    if (!address)
        return std::nullopt;
    QFile file(localPath(*address));
    if (!file.open(QIODevice::ReadOnly)) {
        Log::app().info(QStringLiteral("brand image %1 could not be read; skipped").arg(name));
        return std::nullopt;
    }
    QImage pixels = decodedPng(file.readAll());
    if (pixels.isNull()) {
        Log::app().info(QStringLiteral("brand image %1 could not be decoded; skipped").arg(name));
        return std::nullopt;
    }
    pixels.setDevicePixelRatio(1);
    // The scale lives in the point size, not in the pixel ratio: 54 pixels made for scale 3 are
    // recorded as 18 points.
    return MultiScaleImage::Representation{pixels, {pixels.width() / double(scale), pixels.height() / double(scale)}};
}

} // namespace

// The folders are searched in this order, so an embedded picture hides an installed one of the
// same name.
BrandResources BrandResources::standard()
{
    initBrandResources();
    BrandResources r;
    r.directories << kResourceFolder;
    // The program's folder is known only once an application object exists. For a program in
    // /usr/bin the second folder is /usr/bin/../share/ambrellis/brand.
    if (QCoreApplication::instance()) {
        r.directories << QDir(QCoreApplication::applicationDirPath())
                             .absoluteFilePath(QStringLiteral("../share/ambrellis/brand"));
    }
    r.namedImage = themeImage;
    return r;
}

std::optional<QString> BrandResources::path(const QString& name, const QString& extension) const
{
    // A name is one file name, never a path: nothing outside the folders is reachable.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || extension.contains(QLatin1Char('/')) || name == QLatin1String("..") || name == QLatin1String("."))
        return std::nullopt;
    const QString file = extension.isEmpty() ? name : name + QLatin1Char('.') + extension;
    // The first folder holding a regular file of that name wins; a directory of the same name is
    // passed over.
    for (const QString& dir : directories) {
        const QString candidate = QDir(dir).filePath(file);
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return std::nullopt;
}

std::optional<QUrl> BrandImage::url(const QString& resource, const QString& extension, const BrandResources& resources)
{
    const auto found = resources.path(resource, extension);
    if (!found)
        return std::nullopt;
    // Embedded resources have paths beginning with a colon, which a URL cannot express, so they
    // get the qrc scheme and the rest of the path.
    if (found->startsWith(QLatin1Char(':'))) {
        QUrl u;
        u.setScheme(QStringLiteral("qrc"));
        u.setPath(found->mid(1));
        return u;
    }
    return QUrl::fromLocalFile(QFileInfo(*found).absoluteFilePath());
}

std::optional<MultiScaleImage> BrandImage::load(const QString& baseName, double pointSize, bool isTemplate,
                                                const BrandResources& resources)
{
    if (auto named = validNamedImage(baseName, pointSize, isTemplate, resources))
        return named;

    MultiScaleImage image;
    image.size = {pointSize, pointSize};
    image.isTemplate = isTemplate;
    for (int scale = 1; scale <= kShippedScales; ++scale) {
        // A gap is allowed: one usable scale is enough for a valid result.
        if (auto r = shippedRepresentation(baseName, scale, resources))
            image.representations.push_back(std::move(*r));
    }
    if (!image.representations.empty())
        return image;

    const auto address = url(baseName, QStringLiteral("png"), resources);
    if (!address)
        return std::nullopt;
    QImageReader reader(localPath(*address), "png");
    reader.setAutoDetectImageFormat(false);
    QImage pixels = reader.read();
    if (pixels.isNull())
        return std::nullopt;
    pixels.setDevicePixelRatio(1);
    MultiScaleImage whole;
    whole.size = {double(pixels.width()), double(pixels.height())};
    whole.isTemplate = isTemplate;
    whole.representations.push_back({pixels, whole.size});
    return whole;
}

// Returns a single representation, for a caller that knows how large it will draw. The image still
// reports pointSize as its size; a caller that draws at another size must set it, as
// BrandMark::pixmap() does.
std::optional<MultiScaleImage> BrandImage::loadToDraw(const QString& baseName, double pointSize, bool isTemplate,
                                                      double drawnPoints, double displayScale,
                                                      const BrandResources& resources)
{
    if (auto named = validNamedImage(baseName, pointSize, isTemplate, resources))
        return named;
    // Each shipped file costs its whole decode (the largest, nine times the first's):
    // the one that covers the drawn pixels, then sharper ones, then coarser ones.
    const double needed = pointSize > 0 ? drawnPoints * displayScale / pointSize : 1;
    // Rounds up, so the file has at least the pixels drawn, up to the largest shipped. A 64-point
    // picture drawn at 48 points on a display of scale 2 needs 1.5, so the order is 2, 3, 1. The
    // small subtraction keeps a rounding error just above 2 from asking for 3.
    const int first = std::clamp(int(std::ceil(needed - 1e-9)), 1, kShippedScales);
    std::vector<int> order;
    for (int scale = first; scale <= kShippedScales; ++scale)
        order.push_back(scale);
    // Coarser files are tried from the sharpest down, so the least blurred one is found first.
    for (int scale = first - 1; scale >= 1; --scale)
        order.push_back(scale);
    for (const int scale : order) {
        if (auto r = shippedRepresentation(baseName, scale, resources)) {
            MultiScaleImage image;
            image.size = {pointSize, pointSize};
            image.isTemplate = isTemplate;
            image.representations.push_back(std::move(*r));
            return image;
        }
    }
    return std::nullopt;
}

// Tries the names in order of preference and returns the first that can be drawn; the warning set
// is separate, so a warning is not replaced by the normal mark.
std::optional<MultiScaleImage> BrandImage::symbolFallback(bool hasWarning)
{
    static const std::array<QString, 4> normal = {QStringLiteral("rectangle.on.rectangle"),
                                                  QStringLiteral("macwindow.on.rectangle"),
                                                  QStringLiteral("square.on.square"), QStringLiteral("macwindow")};
    static const std::array<QString, 5> warning = {
        QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("exclamationmark.triangle"),
        QStringLiteral("exclamationmark.circle.fill"), QStringLiteral("exclamationmark.circle"),
        QStringLiteral("exclamationmark")};
    const QString description = hasWarning ? QStringLiteral("Ambrellis needs attention") : QStringLiteral("Ambrellis");

    auto tryName = [&](const QString& name) -> std::optional<MultiScaleImage> {
        MultiScaleImage image;
        image.size = {kMenuBarMarkPointSize, kMenuBarMarkPointSize};
        image.isTemplate = true;
        image.accessibilityDescription = description;
        // All three scales must be there or the name is given up, so a result does not mix or lack
        // scales.
        for (int scale = 1; scale <= 3; ++scale) {
            const auto symbol = SymbolImages::image(name, kMenuBarMarkPointSize, description, scale);
            if (!symbol)
                return std::nullopt;
            QImage pixels = symbol->image;
            pixels.setDevicePixelRatio(1);
            // Every scale takes the same nominal size, so symbols whose pixel sizes differ
            // slightly still occupy the same space.
            image.representations.push_back({pixels, image.size});
        }
        return image;
    };
    if (hasWarning) {
        for (const auto& name : warning)
            if (auto image = tryName(name))
                return image;
    } else {
        for (const auto& name : normal)
            if (auto image = tryName(name))
                return image;
    }
    return std::nullopt;
}

// Takes the representation best for scale 3, then lets the view fit it into the frame. The mark is
// decoration and is hidden from assistive tools; when it cannot be loaded, the view is empty.
kit::View BrandMark::body(const BrandResources& resources) const
{
    const auto mark = BrandImage::load(BrandImage::brandMark, BrandImage::kBrandMarkPointSize, false, resources);
    if (!mark)
        return kit::empty();
    return kit::image(mark->bestRepresentation(3), true, kit::ContentMode::fit, true)
        .frame(size, size)
        .accessibilityHidden();
}

QPixmap BrandMark::pixmap(double devicePixelRatio, const BrandResources& resources) const
{
    const auto mark = BrandImage::loadToDraw(BrandImage::brandMark, BrandImage::kBrandMarkPointSize, false, size,
                                             devicePixelRatio, resources);
    if (!mark || size <= 0)
        return {};
    MultiScaleImage sized = *mark;
    // The loaded image still carries the point size it was designed for; replacing it makes
    // rendered() draw at the size this mark asks for.
    sized.size = {size, size};
    return QPixmap::fromImage(sized.rendered(devicePixelRatio));
}

} // namespace ambrellis
