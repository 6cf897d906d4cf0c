/*
 * Measures text, fits it into a width and height, and draws single lines. layoutText() answers
 * from a per-thread cache and otherwise calls setText(), which tries the full size, then smaller
 * sizes down to the style's minimum, and at last cuts the text with an ellipsis. Measuring goes
 * through one reference device, so results are in points whatever is drawn on later. With
 * monospaced digits, lineAdvance() and drawLine() step through a line in the same way, and must
 * keep doing so for drawn text to match its measured width.
 */
#include "views/kit/Text.h"

#include <QFontMetricsF>
#include <QHash>
#include <QTextLayout>

#include <algorithm>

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
    // Tracking shrinks with the text: 2 points at scale 0.5 become 1, so a shrunk line keeps its
    // proportions.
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
    // Breaks inside a word only when the word cannot fit on a line of its own, which the
    // wordTooWide check below relies on.
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    int count = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // The line past the limit is created only to learn that text is left over; it is not kept.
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
    // Blanks at a break would otherwise count towards the line's measured width.
    for (QString& l : out.lines)
        while (l.endsWith(QLatin1Char(' ')) || l.endsWith(QLatin1Char('\n')))
            l.chop(1);
    return out;
}

// ASCII digits only, the same ten that digitCellWidth() measures; QChar::isDigit() would accept
// digits of other scripts too.
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Eliding by our own measure, for monospaced digits, which Qt's eliding does not know.
QString elideMeasured(const QString& s, const QFontMetricsF& fm, Truncation t, double width)
{
    const QString ellipsis(QChar(0x2026));
    auto w = [&](const QString& x) { return lineAdvance(x, fm, true); };
    if (w(s) <= width + 1e-6)
        return s;
    // The most characters kept (n) whose elided form still fits.
    auto form = [&](int n) {
        switch (t) {
        case Truncation::tail: return s.left(n) + ellipsis;
        case Truncation::head: return ellipsis + s.right(n);
        case Truncation::middle: return s.left((n + 1) / 2) + ellipsis + s.right(n / 2);
        }
        return s.left(n) + ellipsis;
    };
    // Binary search between 0 and all but one character, as the whole string is known not to fit.
    // If even the bare ellipsis is too wide, the result is empty.
    int lo = 0, hi = int(s.size()) - 1;
    if (w(form(0)) > width + 1e-6)
        return {};
    while (lo < hi) {
        // Rounds up so that `lo = mid` always advances; with lo 3 and hi 4, rounding down would
        // try 3 forever.
        const int mid = (lo + hi + 1) / 2;
        if (w(form(mid)) <= width + 1e-6)
            lo = mid;
        else
            hi = mid - 1;
    }
    return form(lo);
}

QString elide(const QString& s, const QFontMetricsF& fm, Truncation t, double width, bool monospacedDigits = false)
{
    if (monospacedDigits)
        return elideMeasured(s, fm, t, width);
    const Qt::TextElideMode mode = t == Truncation::middle ? Qt::ElideMiddle
                                   : t == Truncation::head ? Qt::ElideLeft
                                                           : Qt::ElideRight;
    return fm.elidedText(s, mode, width);
}

} // namespace

QFont systemFont(const Font& font, double scale, double dpi)
{
    QFont f(QStringLiteral("Inter"));
    f.setStyleHint(QFont::SansSerif);
    f.setFamilies({QStringLiteral("Inter"), QStringLiteral("DejaVu Sans")});
    // Converts a size in pixels of the target to Qt's points: 16 at 96 dpi becomes 12. The floor
    // is there because Qt refuses a size of zero or less.
    f.setPointSizeF(std::max(0.1, font.size * scale) * 72.0 / dpi);
    f.setWeight(qtWeight(font.weight));
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(true);
    // Tabular digits need font features, which this Qt cannot select: see
    // lineAdvance() and drawLine() for monospaced digits.
    return f;
}

double measureWidth(const QString& text, const Font& font, double tracking)
{
    TextStyle s;
    s.font = font;
    s.tracking = tracking;
    return lineAdvance(text, QFontMetricsF(measuringFont(s, 1), textReferenceDevice()), font.monospacedDigits);
}

double digitCellWidth(const QFontMetricsF& fm)
{
    // The widest digit sets the cell, so a changing number keeps its width as long as its digit
    // count stays the same.
    double cell = 0;
    for (char d = '0'; d <= '9'; ++d)
        cell = std::max(cell, fm.horizontalAdvance(QLatin1Char(d)));
    return cell;
}

namespace {
// Calls `run(start, length, isDigit)` for each stretch of digits or non-digits.
template <class F>
void forEachRun(const QString& line, F&& run)
{
    qsizetype start = 0;
    while (start < line.size()) {
        const bool digits = isDigit(line.at(start));
        qsizetype end = start + 1;
        while (end < line.size() && isDigit(line.at(end)) == digits)
            ++end;
        run(start, end - start, digits);
        start = end;
    }
}
} // namespace

// Stretches without digits are measured whole, which keeps their kerning. With a cell of 7 and a
// colon 3 wide, "10:45" measures 14 + 3 + 14 = 31.
double lineAdvance(const QString& line, const QFontMetricsF& fm, bool monospacedDigits)
{
    if (!monospacedDigits)
        return fm.horizontalAdvance(line);
    const double cell = digitCellWidth(fm);
    double w = 0;
    forEachRun(line, [&](qsizetype start, qsizetype length, bool digits) {
        w += digits ? cell * double(length) : fm.horizontalAdvance(line.mid(start, length));
    });
    return w;
}

// The origin is the left end of the baseline. `fm` must belong to the font set on the painter,
// since it places the pieces that the painter draws.
void drawLine(QPainter& p, QPointF origin, const QString& line, const QFontMetricsF& fm, bool monospacedDigits)
{
    // drawText with a plain string never interprets markup.
    if (!monospacedDigits) {
        p.drawText(origin, line);
        return;
    }
    const double cell = digitCellWidth(fm);
    double x = origin.x();
    forEachRun(line, [&](qsizetype start, qsizetype length, bool digits) {
        if (!digits) {
            const QString part = line.mid(start, length);
            p.drawText(QPointF(x, origin.y()), part);
            x += fm.horizontalAdvance(part);
            return;
        }
        for (qsizetype i = start; i < start + length; ++i) {
            const QChar d = line.at(i);
            // Centres the digit in its cell: one 5 wide in a cell of 7 starts 1 further right.
            p.drawText(QPointF(x + (cell - fm.horizontalAdvance(d)) / 2, origin.y()), QString(d));
            x += cell;
        }
    });
}

namespace {

TextLayoutResult setText(const QString& text, const TextStyle& style, std::optional<double> width,
                         std::optional<double> maxHeight);

// Setting text shapes it (several times when it is cut to fit), and a frame asks for
// the same texts at the same widths many times over, so results are kept. Keyed by
// everything that shapes the result; the colour and alignment do not.
struct TextKey {
    QString text;
    double size, tracking, minimumScale, width, maxHeight;
    int weight, lineLimit, truncation;
    bool monospacedDigits;
    friend bool operator==(const TextKey&, const TextKey&) = default;
};

// A new field of TextKey joins the defaulted == by itself but must be added here by hand, and
// filled in by layoutText().
size_t qHash(const TextKey& k, size_t seed = 0)
{
    return qHashMulti(seed, k.text, k.size, k.tracking, k.minimumScale, k.width, k.maxHeight, k.weight, k.lineLimit,
                      k.truncation, k.monospacedDigits);
}

constexpr qsizetype kTextCacheLimit = 8192;

} // namespace

TextLayoutResult layoutText(const QString& text, const TextStyle& style, std::optional<double> width,
                            std::optional<double> maxHeight)
{
    // Per thread, since text may be measured off the main thread too.
    thread_local QHash<TextKey, TextLayoutResult> cache;
    // No limit becomes -1, and an infinite or NaN one -2; setText() treats both as unbounded. A
    // NaN left in the key would never equal itself, so its entry would never be found again.
    auto side = [](std::optional<double> v) { return v ? (std::isfinite(*v) ? *v : -2.0) : -1.0; };
    TextKey key{text,
                style.font.size,
                style.tracking,
                style.minimumScaleFactor,
                side(width),
                side(maxHeight),
                int(style.font.weight),
                style.lineLimit,
                int(style.truncation),
                style.font.monospacedDigits};
    if (const auto it = cache.constFind(key); it != cache.cend())
        return *it;
    // The whole cache goes at once. Callers hold copies of their results, so nothing they have is
    // left dangling.
    if (cache.size() >= kTextCacheLimit)
        cache.clear();
    TextLayoutResult r = setText(text, style, width, maxHeight);
    cache.insert(std::move(key), r);
    return r;
}

namespace {

TextLayoutResult setText(const QString& text, const TextStyle& style, std::optional<double> width,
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
        // The first line takes fm.height() and each further one a line spacing, the inverse of the
        // height finish() reports. With height 17 and spacing 20, an offer of 57 holds floor(40 /
        // 20) + 1 = 3 lines. The 1e-6 keeps a rounding error from losing a line, and at least one
        // line is allowed however low the offer.
        const int fit = std::max(1, int(std::floor((*maxHeight - fm.height()) / lh + 1e-6)) + 1);
        return style.lineLimit == 0 ? fit : std::min(style.lineLimit, fit);
    };

    const bool mono = style.font.monospacedDigits;
    auto finish = [&](double scale, const QStringList& lines, bool truncated) {
        const QFontMetricsF fm = metrics(scale);
        double w = 0;
        r.lineAdvances.clear();
        for (const QString& l : lines) {
            r.lineAdvances.push_back(lineAdvance(l, fm, mono));
            w = std::max(w, r.lineAdvances.back());
        }
        r.lines = lines;
        r.scale = scale;
        r.truncated = truncated;
        r.lineHeight = fm.lineSpacing();
        r.ascent = fm.ascent();
        const int n = std::max<int>(1, int(lines.size()));
        // The width is rounded up to half a point, 40.2 to 40.5, so offering it back does not cut
        // the text; it still may not exceed the width given.
        r.size = {std::ceil(w * 2) / 2, fm.height() + (n - 1) * fm.lineSpacing()};
        if (bounded)
            r.size.width = std::min(r.size.width, *width);
        if (text.isEmpty())
            r.size = {0, fm.height()};
        return r;
    };

    limit = limitAt(1);
    if (!bounded) {
        // Without a width only newlines break the text, and no shrinking is tried.
        QStringList lines = text.split(QLatin1Char('\n'));
        if (limit > 0 && lines.size() > limit) {
            lines = lines.mid(0, limit);
            return finish(1, lines, true);
        }
        return finish(1, lines, false);
    }

    const double W = std::max(0.0, *width);
    // Tells whether the text fits at `scale`. It also sets the outer `limit` for that scale and
    // fills `out` even when the answer is no, so the lines count only after a yes.
    auto fits = [&](double scale, Lines* out) {
        limit = limitAt(scale);
        const QFont f = measuringFont(style, scale);
        if (limit == 1) {
            const bool ok = lineAdvance(text, QFontMetricsF(f, textReferenceDevice()), mono) <= W + 1e-6
                            && !text.contains(QLatin1Char('\n'));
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
        // Going down from the largest size keeps the text as big as possible. The 1e-9 lets the
        // minimum itself be tried despite the errors of repeated subtraction: a minimum of 0.8
        // gives 20 sizes, 0.99 to 0.80.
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
    // The smaller size may let more lines into the same height, so the limit was worked out again
    // first.
    const QFontMetricsF fm = metrics(scale);
    const QFont f = measuringFont(style, scale);
    if (limit == 1) {
        const QString one = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
        return finish(scale, {elide(one, fm, style.truncation, W, mono)}, true);
    }
    Lines all = breakLines(text, f, W, 0);
    if (limit > 0 && all.lines.size() > limit) {
        // With a limit of 3 and five lines, the first two stay as they are and the other three are
        // joined and cut to fit the third.
        QStringList kept = all.lines.mid(0, limit - 1);
        // The last line holds the rest of the text, cut with an ellipsis.
        QString rest = all.lines.mid(limit - 1).join(QLatin1Char(' '));
        kept << elide(rest, fm, style.truncation == Truncation::middle ? Truncation::tail : style.truncation, W, mono);
        return finish(scale, kept, true);
    }
    // Reached when the line count is within the limit but a word was too wide: the word stays
    // broken across lines and nothing is cut.
    return finish(scale, all.lines, false);
}

} // namespace

} // namespace ambrellis::kit
