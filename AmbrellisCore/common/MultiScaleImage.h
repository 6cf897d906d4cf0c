#pragma once

#include "common/Geometry.h"

#include <QIcon>
#include <QImage>
#include <QString>

#include <vector>

namespace ambrellis {

// An image of a given size in points made of bitmaps for several display scales.
// A template image carries only its shape (alpha); whoever draws it supplies the
// colour.
struct MultiScaleImage {
    struct Representation {
        QImage pixels;
        Size pointSize; // pixel size divided by the scale it was made for

        double scale() const { return pointSize.width > 0 ? pixels.width() / pointSize.width : 1; }
        friend bool operator==(const Representation&, const Representation&) = default;
    };

    Size size;
    std::vector<Representation> representations;
    bool isTemplate = false;
    QString accessibilityDescription;

    friend bool operator==(const MultiScaleImage&, const MultiScaleImage&) = default;

    bool isValid() const { return size.width > 0 && size.height > 0 && !representations.empty(); }

    // The representation with the most pixels per point up to `scale`, else the
    // smallest one above it; null when there is none.
    QImage bestRepresentation(double scale) const;
    // `size` at `scale`: the best representation scaled smoothly to fit, centred.
    QImage rendered(double scale) const;
    // A copy drawn at another point size, one representation per scale it had.
    MultiScaleImage resized(Size newSize) const;
    // One pixmap per representation, for the platform's icon lookups.
    QIcon icon() const;
};

} // namespace ambrellis
