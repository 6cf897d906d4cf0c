#pragma once

#include <QByteArray>
#include <QString>

namespace ambrellis {

// Decodes X compound text (COMPOUND_TEXT): ISO 2022 designations of GL and GR, UTF-8
// segments and extended segments. Characters of a set it cannot decode become
// U+FFFD and set `malformed`; a sequence cut at the end is dropped.
QString decodeCompoundText(const QByteArray& bytes, bool* malformed = nullptr);

} // namespace ambrellis
