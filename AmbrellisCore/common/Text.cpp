#include "common/Text.h"

#include <QLocale>

namespace ambrellis::text {

namespace {

bool isSpaceOrNewline(char32_t c)
{
    return QChar::isSpace(c) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

} // namespace

QString trimmed(const QString& s)
{
    // QString::trimmed() only knows QChar::isSpace in the BMP; that covers every
    // Unicode whitespace and newline character, none of which lie outside it.
    return s.trimmed();
}

QString normalizedForMatching(const QString& input)
{
    const QString s = trimmed(input);
    bool ascii = true;
    for (QChar c : s) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        QString out = s;
        for (QChar& c : out) {
            const ushort u = c.unicode();
            if (u >= 'A' && u <= 'Z')
                c = QChar(u + 32);
        }
        return out;
    }
    // Decompose, drop the combining marks, then fold case with the user's locale
    // (which matters for Turkish dotted and dotless i).
    const QString decomposed = s.normalized(QString::NormalizationForm_KD);
    QString stripped;
    stripped.reserve(decomposed.size());
    for (QChar c : decomposed) {
        const auto cat = c.category();
        if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_Enclosing
            || cat == QChar::Mark_SpacingCombining)
            continue;
        stripped.append(c);
    }
    return QLocale().toLower(stripped).toCaseFolded().normalized(QString::NormalizationForm_C);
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

} // namespace ambrellis::text
