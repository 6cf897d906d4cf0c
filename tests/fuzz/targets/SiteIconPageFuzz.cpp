#include "browsers/BrowserFaviconService.h"
#include "browsers/WebOrigin.h"
#include "fuzz/FuzzTarget.h"

#include <QUrl>

#include <cstdlib>

// A page's markup, as a site serves it: the icon links found in it are on its origin.
AMBRELLIS_FUZZ_TARGET(SiteIconPage)
{
    using ambrellis::BrowserFaviconService;
    static const QUrl base(QStringLiteral("https://fuzz.example/dir/page.html"));
    static const auto origin = ambrellis::WebOrigin::fromURL(base);
    if (!origin)
        std::abort();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto candidates = BrowserFaviconService::iconCandidates(text, base, *origin);
    (void)BrowserFaviconService::orderedCandidates(candidates);
}
