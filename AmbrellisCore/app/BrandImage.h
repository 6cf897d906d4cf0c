#pragma once

#include "common/MultiScaleImage.h"
#include "views/kit/Node.h"

#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace ambrellis {

// Where brand images are looked for. The standard places are the platform's named
// images (the icon theme), then the program's Qt resources, then the installation's
// data directory; tests point it at folders of their own.
struct BrandResources {
    // Searched in order; a path starting with ":" is inside the Qt resources.
    QStringList directories;
    // The platform's named-image lookup at a point size; unset: no named images.
    std::function<std::optional<MultiScaleImage>(const QString& name, double pointSize)> namedImage;

    static BrandResources standard();
    static BrandResources inDirectories(QStringList directories) { return {std::move(directories), {}}; }

    // The path of `name`.`extension` in the first directory that has it.
    std::optional<QString> path(const QString& name, const QString& extension) const;
};

// The brand images the program ships (bitmaps at scales 1, 2 and 3) and the symbol
// the menu-bar item falls back on.
class BrandImage final {
public:
    BrandImage() = delete;

    static inline const QString brandMark = QStringLiteral("AmbrellisMark");
    static inline const QString menuBarMark = QStringLiteral("MenuBarMark");
    static constexpr double kBrandMarkPointSize = 256;
    static constexpr double kMenuBarMarkPointSize = 18;

    // The image of `baseName` at pointSize × pointSize points, with a representation
    // for each scale whose file is present and decodes; none when nothing loads.
    static std::optional<MultiScaleImage> load(const QString& baseName, double pointSize, bool isTemplate,
                                               const BrandResources& resources = BrandResources::standard());
    // Only the one representation that drawing at `drawnPoints` on a display of
    // `displayScale` needs: the smallest file whose pixels cover it, else the
    // sharpest that decodes. A named image is taken whole, as `load` takes it.
    static std::optional<MultiScaleImage> loadToDraw(const QString& baseName, double pointSize, bool isTemplate,
                                                     double drawnPoints, double displayScale,
                                                     const BrandResources& resources = BrandResources::standard());
    // "qrc:" for the program's resources, "file:" for the installation's.
    static std::optional<QUrl> url(const QString& resource, const QString& extension,
                                   const BrandResources& resources = BrandResources::standard());
    // A template symbol described for the case, or none without symbols.
    static std::optional<MultiScaleImage> symbolFallback(bool hasWarning);
    // The pixels and resolution Qt's PNG reader gives, for a PNG in the one shape the
    // shipped files have (8-bit RGBA, not interlaced, no chunk but the resolution);
    // null for any other file, which Qt's reader then reads.
    static QImage decodedPlainPng(const QByteArray& bytes);
};

// The brand mark drawn in a square of `size` points, scaled to fit; nothing (and no
// space taken) when the mark cannot be loaded. Hidden from accessibility.
struct BrandMark {
    double size = 40;

    kit::View body(const BrandResources& resources = BrandResources::standard()) const;
    // For widgets: the mark at size × size points for the device pixel ratio; null
    // when it cannot be loaded.
    QPixmap pixmap(double devicePixelRatio, const BrandResources& resources = BrandResources::standard()) const;
};

} // namespace ambrellis
