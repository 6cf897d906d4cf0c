/*
 * Runs the site icon image decoder over raw input, ignoring the result.
 */
#include "browsers/BrowserFaviconService.h"
#include "fuzz/FuzzTarget.h"

AMBRELLIS_FUZZ_TARGET(SiteIconImage)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)ambrellis::BrowserFaviconService::decodeBoundedRasterImage(bytes);
}
