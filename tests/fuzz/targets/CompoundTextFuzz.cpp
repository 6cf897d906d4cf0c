/*
 * Runs the compound text decoder over raw input and ignores what it returns.
 */
#include "fuzz/FuzzTarget.h"
#include "platform/linux/x11/CompoundText.h"

AMBRELLIS_FUZZ_TARGET(CompoundText)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    bool malformed = false;
    (void)ambrellis::decodeCompoundText(bytes, &malformed);
}
