/*
 * Runs the update feed parser over raw input, ignoring the result.
 */
#include "app/UpdateChecker.h"
#include "fuzz/FuzzTarget.h"

AMBRELLIS_FUZZ_TARGET(UpdateFeed)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)ambrellis::UpdateChecker::parseFeed(bytes);
}
