/*
 * Gives the same raw input to the pinned list decoder and, as UTF-8 text, to the typed-link
 * parser.
 */
#include "fuzz/FuzzTarget.h"
#include "overlay/PinnedShortcut.h"

AMBRELLIS_FUZZ_TARGET(PinnedShortcuts)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    (void)ambrellis::PinnedShortcut::decodeList(bytes, &error);
    (void)ambrellis::PinnedShortcut::linkFromTypedText(QString::fromUtf8(bytes));
}
