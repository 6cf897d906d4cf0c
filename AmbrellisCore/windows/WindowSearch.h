#pragma once

#include "windows/WindowEntry.h"

#include <optional>
#include <vector>

namespace ambrellis::WindowSearch {

// The matching cards, best first; equal scores keep their input (recency) order.
// An empty query (after trimming) returns the input unchanged.
std::vector<WindowEntry> filter(const std::vector<WindowEntry>& entries, const QString& query);

// 4: host or application-name prefix, 3: title prefix, 2: host or name contains,
// 1: title or page path contains, 0: empty query; absent: no match.
std::optional<int> score(const WindowEntry& entry, const QString& query);

// The page path used for matching; empty for no path or the root alone.
QString path(const QString& url);

} // namespace ambrellis::WindowSearch
