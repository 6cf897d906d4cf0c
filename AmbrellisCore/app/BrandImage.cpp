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
#include <mutex>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void initBrandResources()
{
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(brand); });
}

namespace ambrellis {

namespace {

const QString kResourceFolder = QStringLiteral(":/brand");

std::optional<MultiScaleImage> themeImage(const QString& name, double pointSize)
{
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
        result.representations.push_back({img, {img.width() / double(scale), img.height() / double(scale)}});
    }
    if (!result.isValid())
        return std::nullopt;
    return result;
}

// Our own PNGs: without the probe for a format, which would load and ask every
// image plugin first (a fifth of the start's time).
QImage decodedPng(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

QString localPath(const QUrl& url)
{
    if (url.scheme() == QLatin1String("qrc"))
        return QLatin1Char(':') + url.path();
    return url.toLocalFile();
}

constexpr int kShippedScales = 3;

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
    return MultiScaleImage::Representation{pixels, {pixels.width() / double(scale), pixels.height() / double(scale)}};
}

} // namespace

BrandResources BrandResources::standard()
{
    initBrandResources();
    BrandResources r;
    r.directories << kResourceFolder;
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

std::optional<MultiScaleImage> BrandImage::loadToDraw(const QString& baseName, double pointSize, bool isTemplate,
                                                      double drawnPoints, double displayScale,
                                                      const BrandResources& resources)
{
    if (auto named = validNamedImage(baseName, pointSize, isTemplate, resources))
        return named;
    // Each shipped file costs its whole decode (the largest, nine times the first's):
    // the one that covers the drawn pixels, then sharper ones, then coarser ones.
    const double needed = pointSize > 0 ? drawnPoints * displayScale / pointSize : 1;
    const int first = std::clamp(int(std::ceil(needed - 1e-9)), 1, kShippedScales);
    std::vector<int> order;
    for (int scale = first; scale <= kShippedScales; ++scale)
        order.push_back(scale);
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
        for (int scale = 1; scale <= 3; ++scale) {
            const auto symbol = SymbolImages::image(name, kMenuBarMarkPointSize, description, scale);
            if (!symbol)
                return std::nullopt;
            QImage pixels = symbol->image;
            pixels.setDevicePixelRatio(1);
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
    sized.size = {size, size};
    return QPixmap::fromImage(sized.rendered(devicePixelRatio));
}

} // namespace ambrellis
