/*
 * Runs the desktop entry parser over raw input and ignores what it returns.
 */
#include "fuzz/FuzzTarget.h"
#include "platform/linux/system/XdgApplicationSource.h"

AMBRELLIS_FUZZ_TARGET(DesktopEntry)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)ambrellis::XdgApplicationSource::parseDesktopEntry(bytes);
}
