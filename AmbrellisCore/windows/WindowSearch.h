#pragma once

#include "windows/WindowEntry.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace ambrellis::WindowSearch {

// The matching cards, best first; equal scores keep their input (recency) order.
// An empty query (after trimming) returns the input unchanged. Folds every card
// afresh; SearchIndex ranks the same way with the folding done once.
std::vector<WindowEntry> filter(const std::vector<WindowEntry>& entries, const QString& query);

// 4: host or application-name prefix, 3: title prefix, 2: host or name contains,
// 1: title or page path contains, 0: empty query; absent: no match.
std::optional<int> score(const WindowEntry& entry, const QString& query);

// The page path used for matching; empty for no path or the root alone.
QString path(const QString& url);

// The folded texts one card is matched by.
struct SearchKeys {
    QString name;
    QString title;
    QString host;     // tab cards only
    QString pagePath; // tab cards only; empty for no path or the root alone
    bool hasTab = false;
    bool isApplication = false;

    static SearchKeys of(const WindowEntry& entry);
    // `query` is already normalised.
    std::optional<int> score(const QString& query) const;
};

// One card list with its keys folded once. Ranking answers exactly what filter()
// answers over the same list. While the query only grows, only the cards that
// matched the previous query are scored again: every rule is a prefix or
// containment test, so a card whose texts do not contain a query cannot contain
// any longer query that contains it.
class SearchIndex {
public:
    SearchIndex() = default;
    explicit SearchIndex(std::vector<WindowEntry> entries);

    const std::vector<WindowEntry>& entries() const { return entries_; }

    // Positions in entries() of the matching cards, best first; every position, in
    // order, for an empty query.
    std::vector<std::size_t> rank(const QString& query);
    // `spare`: room kept at the end for cards the caller appends.
    std::vector<WindowEntry> filter(const QString& query, std::size_t spare = 0);

private:
    std::vector<WindowEntry> entries_;
    std::vector<SearchKeys> keys_;
    // The cards (positions, input order) that matched narrowedBy_; absent: all.
    std::optional<std::vector<std::size_t>> candidates_;
    QString narrowedBy_;
};

} // namespace ambrellis::WindowSearch
