#pragma once

#include <QImage>

namespace ambrellis {

// Blurs a premultiplied ARGB image in place with a Gaussian of standard deviation
// `sigma` pixels (three box passes each way). Pixels beyond the edges count as
// transparent, so content spreads into any transparent margin the image has.
void gaussianBlur(QImage& image, double sigma);

} // namespace ambrellis
