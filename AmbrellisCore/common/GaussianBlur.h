#pragma once

#include "common/RowSpan.h"

#include <QImage>

#include <functional>
#include <vector>

namespace ambrellis {

// Blurs a premultiplied ARGB image in place with a Gaussian of standard deviation
// `sigma` pixels: a sampled kernel below four pixels, wider ones at reduced
// resolution as reducedGaussianBlur() does. Pixels beyond the edges count as
// transparent, so content spreads into any transparent margin the image has.
void gaussianBlur(QImage& image, double sigma);

// The parts of a premultiplied ARGB picture within `margin` pixels of any colour, as
// disjoint rectangles inside it (bands of rows, each cut into runs of columns), found
// at a grain of 8 pixels: a thin ring in its box is a few pieces along the ring.
std::vector<QRect> occupiedPieces(const QImage& image, int margin = 0);

// gaussianBlur() handed over in pieces: every pixel its blur may leave coloured lies
// in exactly one piece, and each piece's pixels are the bits the whole image's blur
// has there, blurred from the piece's neighbourhood alone (so a sparse picture costs
// its pieces, not its box). `image` is left as it was. The pixels handed over are
// the taker's to read until it returns. False, with nothing handed over, for a blur
// wide enough to run at reduced resolution, or a picture whose pieces would read
// most of it: blur the whole image then.
using BlurredPiece = std::function<void(const QRect& piece, const QImage& pixels)>;
bool gaussianBlurInPieces(const QImage& image, double sigma, const BlurredPiece& piece);

// The same blur at full resolution however wide (three box passes each way from four
// pixels on): slower for wide deviations; what the reduced blurs are held to.
void fullResolutionGaussianBlur(QImage& image, double sigma);

} // namespace ambrellis

namespace ambrellis {

// The same blur for a single coverage channel (Format_Alpha8): a quarter of the
// work, for silhouettes that are coloured afterwards (shadows, one-colour strokes).
void gaussianBlurAlpha(QImage& alpha, double sigma);

} // namespace ambrellis

namespace ambrellis {

// A Gaussian blur kept at reduced resolution: the picture is averaged down by
// `factor` (a power of two) until the deviation left is a few small pixels, blurred
// there with the box passes, and sampled back up bilinearly only where it is drawn.
// Wide blurs (the backdrop's) keep nothing finer than the small picture holds.
struct ReducedBlur {
    QImage small;   // premultiplied ARGB; each pixel covers factor × factor pixels
    int factor = 1; // full-resolution pixels per small pixel, each way
    QSize size;     // the full-resolution size blurred (a multiple of factor)

    bool isNull() const { return small.isNull(); }
    // The blurred pixels of `rect` (full-resolution coordinates; outside the blurred
    // size counts as transparent). Written into `into` when it is an unshared premultiplied
    // picture of the rectangle's size (every pixel is written), else into a new one.
    QImage upsampled(const QRect& rect, QImage into = QImage()) const;
    // The same pixels handed to `row` a row at a time, only over `spans` (one for
    // each row of `rect`, columns counted from its left; empty ones are passed over):
    // what a mask leaves of the picture, without the picture. Rows are handed over
    // top to bottom.
    void upsampledRows(const QRect& rect, const RowSpan* spans, const RowSink& row) const;
};

// The factor reducedGaussianBlur() works at for `sigma`. Blurs of pictures whose
// origins lie on a common grid of four times it give equal pixels where both reach.
int reducedBlurFactor(double sigma);

// Blurs `image` with a Gaussian of `sigma` pixels at reduced resolution. Pixels beyond
// the edges count as transparent, as with gaussianBlur().
ReducedBlur reducedGaussianBlur(const QImage& image, double sigma);
// The same for the part `area` of `image` (which may reach beyond it), read in place:
// the result equals that of a copy of the area, transparent where the image ends.
ReducedBlur reducedGaussianBlur(const QImage& image, const QRect& area, double sigma);

} // namespace ambrellis
