#pragma once

#include <QImage>

namespace ambrellis {

// Blurs a premultiplied ARGB image in place with a Gaussian of standard deviation
// `sigma` pixels (three box passes each way). Pixels beyond the edges count as
// transparent, so content spreads into any transparent margin the image has.
void gaussianBlur(QImage& image, double sigma);

} // namespace ambrellis

namespace ambrellis {

// The same blur for a single coverage channel (Format_Alpha8): a quarter of the
// work, for silhouettes that are coloured afterwards (shadows, one-colour strokes).
void gaussianBlurAlpha(QImage& alpha, double sigma);

} // namespace ambrellis
