#include "views/kit/Text.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <cmath>

namespace ambrellis::kit {

QPaintDevice* textReferenceDevice()
{
    static QImage device = [] {
        QImage img(1, 1, QImage::Format_ARGB32_Premultiplied);
        img.setDotsPerMeterX(2835); // 72 dots per inch: one pixel per point
        img.setDotsPerMeterY(2835);
        return img;
    }();
    return &device;
}

namespace {

QFont::Weight qtWeight(FontWeight w)
{
    switch (w) {
    case FontWeight::light: return QFont::Light;
    case FontWeight::regular: return QFont::Normal;
    case FontWeight::medium: return QFont::Medium;
    case FontWeight::semibold: return QFont::DemiBold;
    case FontWeight::bold: return QFont::Bold;
    }
    return QFont::Normal;
}

QFont measuringFont(const TextStyle& style, double scale)
{
    QFont f = systemFont(style.font, scale);
    if (style.tracking != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, style.tracking * scale);
    return f;
}

struct Lines {
    QStringList lines;
    bool overflow = false; // more text than the lines hold
    bool wordTooWide = false;
};

// Breaks text into at most `limit` lines (0: unlimited) of `width`.
Lines breakLines(const QString& text, const QFont& font, double width, int limit)
{
    Lines out;
    QTextLayout layout(text, font, textReferenceDevice());
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    int count = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (limit > 0 && count == limit) {
            out.overflow = true;
            break;
        }
        const QString part = text.mid(line.textStart(), line.textLength());
        // A line broken inside a word means the word alone is wider than the line.
        const int end = line.textStart() + line.textLength();
        if (end < text.size() && !text.at(end - 1).isSpace() && !text.at(end).isSpace())
            out.wordTooWide = true;
        out.lines << part;
        ++count;
    }
    layout.endLayout();
    for (QString& l : out.lines)
        while (l.endsWith(QLatin1Char(' ')) || l.endsWith(QLatin1Char('\n')))
            l.chop(1);
    return out;
}

QString elide(const QString& s, const QFontMetricsF& fm, Truncation t, double width)
{
    const Qt::TextElideMode mode = t == Truncation::middle ? Qt::ElideMiddle
        : t == Truncation::head                            ? Qt::ElideLeft
                                                           : Qt::ElideRight;
    return fm.elidedText(s, mode, width);
}

} // namespace

QFont systemFont(const Font& font, double scale, double dpi)
{
    QFont f(QStringLiteral("Inter"));
    f.setStyleHint(QFont::SansSerif);
    f.setFamilies({QStringLiteral("Inter"), QStringLiteral("DejaVu Sans")});
    f.setPointSizeF(std::max(0.1, font.size * scale) * 72.0 / dpi);
    f.setWeight(qtWeight(font.weight));
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(true);
    // Tabular digits need font features, which this Qt cannot select; Inter's
    // proportional digits differ by a fraction of a point.
    return f;
}

double measureWidth(const QString& text, const Font& font, double tracking)
{
    TextStyle s;
    s.font = font;
    s.tracking = tracking;
    return QFontMetricsF(measuringFont(s, 1), textReferenceDevice()).horizontalAdvance(text);
}

TextLayoutResult layoutText(const QString& text, const TextStyle& style, std::optional<double> width,
                            std::optional<double> maxHeight)
{
    TextLayoutResult r;
    const bool bounded = width && std::isfinite(*width);
    auto metrics = [&](double scale) { return QFontMetricsF(measuringFont(style, scale), textReferenceDevice()); };

    // The lines a height holds depend on the size the text is set at: a text shrunk
    // onto two lines must keep both when it is offered the height it measured.
    int limit = style.lineLimit;
    auto limitAt = [&](double scale) {
        if (!maxHeight || !std::isfinite(*maxHeight))
            return style.lineLimit;
        const QFontMetricsF fm = metrics(scale);
        const double lh = fm.lineSpacing();
        const int fit = std::max(1, int(std::floor((*maxHeight - fm.height()) / lh + 1e-6)) + 1);
        return style.lineLimit == 0 ? fit : std::min(style.lineLimit, fit);
    };

    auto finish = [&](double scale, const QStringList& lines, bool truncated) {
        const QFontMetricsF fm = metrics(scale);
        double w = 0;
        for (const QString& l : lines)
            w = std::max(w, fm.horizontalAdvance(l));
        r.lines = lines;
        r.scale = scale;
        r.truncated = truncated;
        r.lineHeight = fm.lineSpacing();
        r.ascent = fm.ascent();
        const int n = std::max<int>(1, int(lines.size()));
        r.size = {std::ceil(w * 2) / 2, fm.height() + (n - 1) * fm.lineSpacing()};
        if (bounded)
            r.size.width = std::min(r.size.width, *width);
        if (text.isEmpty())
            r.size = {0, fm.height()};
        return r;
    };

    limit = limitAt(1);
    if (!bounded) {
        QStringList lines = text.split(QLatin1Char('\n'));
        if (limit > 0 && lines.size() > limit) {
            lines = lines.mid(0, limit);
            return finish(1, lines, true);
        }
        return finish(1, lines, false);
    }

    const double W = std::max(0.0, *width);
    auto fits = [&](double scale, Lines* out) {
        limit = limitAt(scale);
        const QFont f = measuringFont(style, scale);
        if (limit == 1) {
            const bool ok = QFontMetricsF(f, textReferenceDevice()).horizontalAdvance(text) <= W + 1e-6 && !text.contains(QLatin1Char('\n'));
            if (out)
                out->lines = QStringList{text};
            return ok;
        }
        Lines l = breakLines(text, f, W, limit);
        const bool ok = !l.overflow && !l.wordTooWide;
        if (out)
            *out = l;
        return ok;
    };

    Lines lines;
    if (fits(1, &lines))
        return finish(1, lines.lines, false);

    double scale = 1;
    const double minScale = std::clamp(style.minimumScaleFactor, 0.01, 1.0);
    if (minScale < 1) {
        // Shrink in small steps down to the minimum; the first size that fits wins.
        bool found = false;
        for (double s = 1 - 0.01; s >= minScale - 1e-9; s -= 0.01) {
            if (fits(s, &lines)) {
                scale = s;
                found = true;
                break;
            }
        }
        if (found)
            return finish(scale, lines.lines, false);
        scale = minScale;
    }

    // Still too long at the smallest size: truncate.
    limit = limitAt(scale);
    const QFontMetricsF fm = metrics(scale);
    const QFont f = measuringFont(style, scale);
    if (limit == 1) {
        const QString one = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
        return finish(scale, {elide(one, fm, style.truncation, W)}, true);
    }
    Lines all = breakLines(text, f, W, 0);
    if (limit > 0 && all.lines.size() > limit) {
        QStringList kept = all.lines.mid(0, limit - 1);
        // The last line holds the rest of the text, cut with an ellipsis.
        QString rest = all.lines.mid(limit - 1).join(QLatin1Char(' '));
        kept << elide(rest, fm, style.truncation == Truncation::middle ? Truncation::tail : style.truncation, W);
        return finish(scale, kept, true);
    }
    return finish(scale, all.lines, false);
}

} // namespace ambrellis::kit
