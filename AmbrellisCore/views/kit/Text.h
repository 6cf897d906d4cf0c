#pragma once

#include "common/Geometry.h"
#include "views/kit/Node.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QStringList>

#include <optional>
#include <vector>

namespace ambrellis::kit {

// The system font (Inter) at a fractional size in points. Qt sizes pixel fonts in
// whole pixels, so the size is given in points for a device of `dpi`.
QFont systemFont(const Font& font, double scale = 1, double dpi = 72);

// A 72-dpi device (one pixel per point) that text is measured on; images the kit
// paints into use the same resolution so measured and drawn text agree.
QPaintDevice* textReferenceDevice();

// Text set into lines for a width: the lines as they will be drawn (with any
// ellipsis), the factor the font was shrunk by, and the size they take.
struct TextLayoutResult {
    QStringList lines;
    double scale = 1;
    bool truncated = false;
    Size size;
    double lineHeight = 0; // distance between baselines
    double ascent = 0;
    // The advance of each line as measured when it was set (one a line): a centred
    // or trailing line is placed without measuring it again.
    std::vector<double> lineAdvances;
};

// `width` absent or infinite: the text's ideal width. `maxHeight` limits the number
// of lines (at least one) unless absent.
TextLayoutResult layoutText(const QString& text, const TextStyle& style, std::optional<double> width,
                            std::optional<double> maxHeight = std::nullopt);

// Width of one line of text in the style's font, unshrunk.
double measureWidth(const QString& text, const Font& font, double tracking = 0);

// Monospaced digits: the font's own figures are proportional and this Qt cannot
// select tabular ones, so every ASCII digit is given a cell as wide as the widest
// digit and drawn centred in it. Measuring and drawing both go through these two,
// so a laid-out line and its drawing agree.
double digitCellWidth(const QFontMetricsF& metrics);
double lineAdvance(const QString& line, const QFontMetricsF& metrics, bool monospacedDigits);
// Draws one line with its baseline starting at `origin` in the painter's font;
// `metrics` are that font's on the text reference device.
void drawLine(QPainter& painter, QPointF origin, const QString& line, const QFontMetricsF& metrics,
              bool monospacedDigits);

} // namespace ambrellis::kit
