#include "windows/WindowSearch.h"

#include "common/Text.h"
#include "common/Url.h"

#include <algorithm>

namespace ambrellis::WindowSearch {

namespace {

std::optional<int> scoreNormalized(const WindowEntry& entry, const QString& q)
{
    if (q.isEmpty())
        return 0;
    const QString name = text::normalizedForMatching(entry.applicationName);
    const QString title = text::normalizedForMatching(entry.displayTitle());

    QString host;
    QString pagePath;
    if (entry.tab) {
        // One parse serves both the host and the path.
        const auto parsed = url::parse(entry.tab->url);
        host = text::normalizedForMatching(BrowserTab::host(entry.tab->url, parsed));
        if (parsed) {
            const QString p = parsed->path(QUrl::FullyDecoded);
            if (p.size() > 1)
                pagePath = text::normalizedForMatching(p);
        }
        if (host.startsWith(q))
            return 4;
        if (host.contains(q))
            return 2;
    }
    if (name.startsWith(q))
        return 4;
    if (entry.isApplication())
        return name.contains(q) ? std::optional<int>(2) : std::nullopt;
    if (title.startsWith(q))
        return 3;
    if (name.contains(q))
        return 2;
    if (title.contains(q))
        return 1;
    if (!pagePath.isEmpty() && pagePath.contains(q))
        return 1;
    return std::nullopt;
}

} // namespace

std::optional<int> score(const WindowEntry& entry, const QString& query)
{
    return scoreNormalized(entry, text::normalizedForMatching(query));
}

std::vector<WindowEntry> filter(const std::vector<WindowEntry>& entries, const QString& query)
{
    const QString q = text::normalizedForMatching(query);
    if (q.isEmpty())
        return entries;

    struct Scored {
        int score;
        std::size_t index;
    };
    std::vector<Scored> scored;
    scored.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (auto s = scoreNormalized(entries[i], q))
            scored.push_back({*s, i});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });

    std::vector<WindowEntry> out;
    out.reserve(scored.size());
    for (const Scored& s : scored)
        out.push_back(entries[s.index]);
    return out;
}

QString path(const QString& urlText)
{
    const auto u = url::parse(urlText);
    if (!u)
        return {};
    const QString p = u->path(QUrl::FullyDecoded);
    return p.size() > 1 ? p : QString();
}

} // namespace ambrellis::WindowSearch
