#include "common/Text.h"

#include <QLocale>

namespace ambrellis::text {

namespace {

bool isSpaceOrNewline(char32_t c) { return QChar::isSpace(c) || c == 0x85 || c == 0x2028 || c == 0x2029; }

} // namespace

QString trimmed(const QString& s)
{
    // QString::trimmed() only knows QChar::isSpace in the BMP; that covers every
    // Unicode whitespace and newline character, none of which lie outside it.
    return s.trimmed();
}

QString normalizedForMatching(const QString& input)
{
    QString s = trimmed(input);
    // One scan decides how much work the text needs: most titles are ASCII, and
    // most non-ASCII text (dashes, quotes, CJK) has nothing to decompose.
    bool hasUpper = false;
    bool nonAscii = false;
    bool decomposes = false;
    for (QChar c : std::as_const(s)) {
        const ushort u = c.unicode();
        if (u < 0x80) {
            hasUpper |= (u >= 'A' && u <= 'Z');
            continue;
        }
        nonAscii = true;
        if (c.isSurrogate() || c.decompositionTag() != QChar::NoDecomposition || c.isMark()) {
            decomposes = true;
            break;
        }
    }
    if (!nonAscii) {
        if (!hasUpper)
            return s;
        for (QChar& c : s) {
            const ushort u = c.unicode();
            if (u >= 'A' && u <= 'Z')
                c = QChar(u + 32);
        }
        return s;
    }
    if (decomposes) {
        // Decompose, then drop the combining marks: "É" becomes "E".
        const QString decomposed = s.normalized(QString::NormalizationForm_KD);
        s.clear();
        s.reserve(decomposed.size());
        for (QChar c : decomposed) {
            if (!c.isMark())
                s.append(c);
        }
    }
    // Turkish and Azeri fold the dotted and dotless i their own way.
    static const bool turkic = [] {
        const auto lang = QLocale().language();
        return lang == QLocale::Turkish || lang == QLocale::Azerbaijani;
    }();
    if (turkic) {
        s = QLocale().toLower(s);
    } else {
        // Simple case folding, one scalar at a time (much cheaper than the general
        // string routine for mostly-ASCII text).
        const QList<uint> scalars = s.toUcs4();
        QString folded;
        folded.reserve(s.size());
        for (uint c : scalars) {
            const char32_t f = (c < 0x80) ? ((c >= 'A' && c <= 'Z') ? c + 32 : c) : QChar::toCaseFolded(char32_t(c));
            if (QChar::requiresSurrogates(f)) {
                folded.append(QChar(QChar::highSurrogate(f)));
                folded.append(QChar(QChar::lowSurrogate(f)));
            } else {
                folded.append(QChar(char16_t(f)));
            }
        }
        s = std::move(folded);
    }
    return decomposes ? s.normalized(QString::NormalizationForm_C) : s;
}

bool containsWhitespace(const QString& s)
{
    for (char32_t c : s.toUcs4()) {
        if (isSpaceOrNewline(c))
            return true;
    }
    return false;
}

bool allLetters(const QString& s)
{
    for (char32_t c : s.toUcs4()) {
        if (!QChar::isLetter(c))
            return false;
    }
    return true;
}

bool isSearchable(const QString& s)
{
    for (char32_t c : s.toUcs4()) {
        if (c <= 0x1F || c == 0x7F || (c >= 0xF700 && c <= 0xF8FF))
            return false;
    }
    return true;
}

} // namespace ambrellis::text
