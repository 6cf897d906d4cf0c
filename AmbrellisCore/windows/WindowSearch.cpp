/*
 * Turns window cards into normalised search keys, scores them against a query and returns the
 * matches best first, equal scores keeping their input order. The free functions build the keys
 * anew on each call, while SearchIndex builds them once and also remembers which entries matched
 * the last query, so typing further letters rescans only those. Both routes share
 * SearchKeys::score, which expects a query already normalised the way the keys are.
 */
#include "windows/WindowSearch.h"

#include "common/Text.h"
#include "common/Url.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace ambrellis::WindowSearch {

SearchKeys SearchKeys::of(const WindowEntry& entry)
{
    SearchKeys keys;
    keys.name = text::normalizedForMatching(entry.applicationName);
    keys.title = text::normalizedForMatching(entry.displayTitle());
    keys.isApplication = entry.isApplication();
    if (entry.tab) {
        keys.hasTab = true;
        // One parse serves both the host and the path.
        const auto parsed = url::parse(entry.tab->url);
        keys.host = text::normalizedForMatching(BrowserTab::host(entry.tab->url, parsed));
        // A URL that does not parse, or whose path is just "/", leaves pagePath empty, and score()
        // then skips it.
        if (parsed) {
            const QString p = parsed->path(QUrl::FullyDecoded);
            if (p.size() > 1)
                keys.pagePath = text::normalizedForMatching(p);
        }
    }
    return keys;
}

// The tests run in a fixed order and the first hit decides, so scores are not added up. Absent
// means no match, whereas 0 is returned only for an empty query.
std::optional<int> SearchKeys::score(const QString& q) const
{
    if (q.isEmpty())
        return 0;
    if (hasTab) {
        if (host.startsWith(q))
            return 4;
        if (host.contains(q))
            return 2;
    }
    if (name.startsWith(q))
        return 4;
    // An application card is settled by its name alone; its title is never consulted.
    if (isApplication)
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

std::optional<int> score(const WindowEntry& entry, const QString& query)
{
    return SearchKeys::of(entry).score(text::normalizedForMatching(query));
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
        if (auto s = SearchKeys::of(entries[i]).score(q))
            scored.push_back({*s, i});
    }
    // Stability matters: scores 2, 4, 2 at indices 0, 1, 2 come out as 1, 0, 2.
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

SearchIndex::SearchIndex(std::vector<WindowEntry> entries) : entries_(std::move(entries))
{
    keys_.reserve(entries_.size());
    // Keys are stored in entry order, so one index addresses both keys_ and entries_.
    for (const WindowEntry& entry : entries_)
        keys_.push_back(SearchKeys::of(entry));
}

std::vector<std::size_t> SearchIndex::rank(const QString& query)
{
    const QString q = text::normalizedForMatching(query);
    if (q.isEmpty()) {
        // Forgetting the last matches makes the next non-empty query scan every entry.
        candidates_.reset();
        narrowedBy_.clear();
        std::vector<std::size_t> all(entries_.size());
        std::iota(all.begin(), all.end(), std::size_t(0));
        return all;
    }

    // Any key containing the longer query also contains the earlier one, so after "ma" the query
    // "mai" cannot match an entry that "ma" rejected. Going from "mai" back to "ma" needs the full
    // scan.
    const bool narrows = candidates_ && q.contains(narrowedBy_);
    std::vector<std::size_t> matched;
    // Scores are 1 to 4 here; one bucket per score, filled in input order, is the
    // stable sort by score.
    std::array<std::vector<std::size_t>, 5> byScore;
    const auto consider = [&](std::size_t i) {
        if (auto s = keys_[i].score(q)) {
            matched.push_back(i);
            byScore[std::size_t(*s)].push_back(i);
        }
    };
    if (narrows) {
        for (std::size_t i : *candidates_)
            consider(i);
    } else {
        for (std::size_t i = 0; i < keys_.size(); ++i)
            consider(i);
    }

    std::vector<std::size_t> ranked;
    ranked.reserve(matched.size());
    for (std::size_t s = byScore.size(); s-- > 0;)
        ranked.insert(ranked.end(), byScore[s].begin(), byScore[s].end());
    // The matches are kept in input order, not ranked order, because the next narrowed pass fills
    // its buckets from them and ties must still follow the input.
    candidates_ = std::move(matched);
    narrowedBy_ = q;
    return ranked;
}

std::vector<WindowEntry> SearchIndex::filter(const QString& query, std::size_t spare)
{
    const std::vector<std::size_t> ranked = rank(query);
    std::vector<WindowEntry> out;
    // The spare capacity lets the caller append that many entries without a reallocation.
    out.reserve(ranked.size() + spare);
    for (std::size_t i : ranked)
        out.push_back(entries_[i]);
    return out;
}

} // namespace ambrellis::WindowSearch
