#pragma once

#include <QString>

namespace ambrellis::text {

// Leading and trailing Unicode whitespace and newlines removed.
QString trimmed(const QString& s);

// Trimmed, then case- and diacritic-folded so that matching treats "É" and "e"
// alike. Pure-ASCII input (the usual case) takes a fast path.
QString normalizedForMatching(const QString& s);

// Whether the string holds any whitespace or newline character.
bool containsWhitespace(const QString& s);

// Whether every scalar is a letter of any script.
bool allLetters(const QString& s);

// False when the text holds a control character, DEL or a special-key character:
// typed text that can start or extend a search.
bool isSearchable(const QString& s);

} // namespace ambrellis::text
