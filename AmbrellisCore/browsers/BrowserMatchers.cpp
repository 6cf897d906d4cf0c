/*
 * Links the window server's view of browser windows with what scripting reports about them, using
 * titles, frames and hosts. Tests run from strict to loose, and a candidate normally counts only
 * when it is the sole one that fits, so doubtful cases stay unmatched. Window pairing compares
 * cards and scripted windows directly. Tab enrichment first asks the tab-window matcher to narrow
 * the scripted tabs to one window, then hands them out to strip tabs by title and finally by
 * position. Nothing is kept between calls, and the inputs are left unchanged.
 */
#include "browsers/BrowserMatchers.h"

#include "common/Text.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

namespace ambrellis {

namespace {

// A card without a bundle identifier yields no browser, which leaves it out of the matching below.
std::optional<BrowserTab::Browser> browserOf(const WindowEntry& card)
{
    if (!card.bundleIdentifier)
        return std::nullopt;
    return BrowserTab::browserForBundleIdentifier(*card.bundleIdentifier);
}

// Both non-empty and equal, or the longer (above 5 characters) contains the other.
bool titlesOverlap(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    // The length test applies to the contained title: "GitHub" (6 characters) matches inside
    // "GitHub - Issues", while "News" (4) matches nothing but an equal title, since short words
    // turn up in unrelated titles.
    return a == b || (b.size() > 5 && a.contains(b)) || (a.size() > 5 && b.contains(a));
}

// The tolerance is inclusive: 100 and 102 agree, 100 and 102.5 do not. A NaN on either side
// compares false.
bool within(double a, double b) { return std::abs(a - b) <= 2.0; }

using Rule = std::function<bool(const WindowEntry&, const ScriptedBrowserWindow&)>;

} // namespace

// --- IncognitoMatcher ---------------------------------------------------------

bool IncognitoMatcher::sameTitle(const WindowEntry& card, const ScriptedBrowserWindow& window)
{
    const QString c = text::trimmed(card.title);
    // Two blank titles do not count as equal; otherwise untitled windows would pair with one
    // another.
    return !c.isEmpty() && c == text::trimmed(window.title);
}

bool IncognitoMatcher::sameFrame(const WindowEntry& card, const ScriptedBrowserWindow& window)
{
    const Rect a = card.frame.standardized();
    const Rect b = window.frame.standardized();
    // Origin and size are compared separately, so the far edges may differ by up to 4 while the
    // frames still agree.
    return within(a.minX(), b.minX()) && within(a.minY(), b.minY()) && within(a.width(), b.width())
           && within(a.height(), b.height());
}

bool IncognitoMatcher::containsTitle(const WindowEntry& card, const ScriptedBrowserWindow& window)
{
    const QString c = text::trimmed(card.title);
    const QString w = text::trimmed(window.title);
    if (c.isEmpty() || w.isEmpty())
        return false;
    // The scripted title may be shortened with an ellipsis, so its pieces must appear in the card
    // title in order. "Annual rep…2024" gives "Annual rep" and "2024"; in "Annual report 2024 -
    // Private" the first is found at 0, the search resumes at 10 and the second is found at 14. A
    // title without an ellipsis is a single piece.
    QStringList pieces;
    qsizetype total = 0;
    for (const QString& raw : w.split(QChar(0x2026), Qt::SkipEmptyParts)) {
        const QString piece = text::trimmed(raw);
        if (piece.isEmpty())
            continue;
        pieces << piece;
        total += piece.size();
    }
    // The pieces need six characters together, so that a title such as "A…b" does not fit almost
    // any card.
    if (total <= 5)
        return false;
    qsizetype from = 0;
    for (const QString& piece : pieces) {
        const qsizetype at = c.indexOf(piece, from);
        if (at < 0)
            return false;
        // Searching on from the end of this piece keeps the pieces in order and stops two of them
        // from matching the same characters.
        from = at + piece.size();
    }
    return true;
}

std::map<WindowID, ScriptedBrowserWindow>
IncognitoMatcher::matchedWindows(const std::vector<WindowEntry>& entries,
                                 const std::vector<ScriptedBrowserWindow>& scripted)
{
    std::map<WindowID, ScriptedBrowserWindow> matched;
    if (scripted.empty())
        return matched;
    // Cards of browsers that reported no windows are dropped early, as no rule can pair them.
    std::set<BrowserTab::Browser> browsers;
    for (const auto& w : scripted)
        browsers.insert(w.browser);
    struct Card {
        const WindowEntry* entry;
        BrowserTab::Browser browser;
    };
    std::vector<Card> cards;
    for (const auto& e : entries) {
        if (!e.isWindow())
            continue;
        if (const auto browser = browserOf(e); browser && browsers.count(*browser))
            cards.push_back({&e, *browser});
    }
    if (cards.empty())
        return matched;
    // A working copy, because paired windows are removed from it as the passes go on.
    std::vector<ScriptedBrowserWindow> windows = scripted;

    // The order matters: a strong match made early takes its card and window out of the looser
    // passes. Two windows both titled "Start" are told apart by frame in the first pass, where the
    // title alone would be ambiguous. The frame alone comes last, for cards whose title gives no
    // match.
    const Rule passes[] = {
        [](const WindowEntry& c, const ScriptedBrowserWindow& w) { return sameTitle(c, w) && sameFrame(c, w); },
        [](const WindowEntry& c, const ScriptedBrowserWindow& w) { return sameTitle(c, w); },
        [](const WindowEntry& c, const ScriptedBrowserWindow& w) { return containsTitle(c, w) && sameFrame(c, w); },
        [](const WindowEntry& c, const ScriptedBrowserWindow& w) { return containsTitle(c, w); },
        [](const WindowEntry& c, const ScriptedBrowserWindow& w) { return sameFrame(c, w); },
    };
    for (const Rule& fits : passes) {
        while (!windows.empty() && !cards.empty()) {
            std::vector<std::pair<const Card*, const ScriptedBrowserWindow*>> pairs;
            for (const Card& card : cards) {
                // Holds the last window that fits, which is the sole one when the count is exactly
                // 1.
                const ScriptedBrowserWindow* only = nullptr;
                int fitting = 0;
                for (const auto& w : windows) {
                    if (w.browser == card.browser && fits(*card.entry, w)) {
                        ++fitting;
                        only = &w;
                    }
                }
                if (fitting != 1)
                    continue;
                // Uniqueness is required in the other direction too. If two cards fit the same
                // window, neither gets it in this pass, and a later rule may still tell them
                // apart.
                int claimants = 0;
                for (const Card& other : cards) {
                    if (other.browser == only->browser && fits(*other.entry, *only))
                        ++claimants;
                }
                if (claimants == 1)
                    pairs.emplace_back(&card, only);
            }
            if (pairs.empty())
                break;
            // The pairs point into `cards` and `windows`, so results are copied out before either
            // vector is erased from. Each round that finds pairs removes at least one card, which
            // guarantees that the loop ends.
            std::set<WindowID> pairedCards;
            std::vector<ScriptedBrowserWindow> pairedWindows;
            for (const auto& [card, window] : pairs) {
                matched[card->entry->windowID] = *window;
                pairedCards.insert(card->entry->windowID);
                pairedWindows.push_back(*window);
            }
            std::erase_if(cards, [&](const Card& c) { return pairedCards.count(c.entry->windowID) > 0; });
            std::erase_if(windows, [&](const ScriptedBrowserWindow& w) {
                return std::find(pairedWindows.begin(), pairedWindows.end(), w) != pairedWindows.end();
            });
        }
    }
    return matched;
}

// --- TabWindowMatcher ---------------------------------------------------------

std::optional<std::int64_t> TabWindowMatcher::scriptingIdentifier(const WindowEntry& card,
                                                                  const std::optional<QString>& siteHost,
                                                                  const std::vector<BrowserTab>& tabs)
{
    const auto browser = browserOf(card);
    if (!browser)
        return std::nullopt;
    // Gathers the browser's tabs by scripting window id, since a single tab that matches is enough
    // to vote for its whole window.
    std::map<std::int64_t, std::vector<const BrowserTab*>> groups;
    for (const auto& t : tabs) {
        if (t.browser == *browser)
            groups[t.windowIdentifier].push_back(&t);
    }
    if (groups.empty())
        return std::nullopt;
    // With one candidate window there is nothing to tell apart, so it is returned without
    // comparing titles or hosts.
    if (groups.size() == 1)
        return groups.begin()->first;

    const QString cardTitle = text::trimmed(card.title);
    const bool useHost = siteHost && !siteHost->isEmpty();
    std::vector<std::int64_t> titleHits;
    std::vector<std::int64_t> hostHits;
    for (const auto& [id, group] : groups) {
        const bool titleHit = std::any_of(group.begin(), group.end(), [&](const BrowserTab* t) {
            return titlesOverlap(cardTitle, text::trimmed(t->title));
        });
        if (titleHit)
            titleHits.push_back(id);
        if (useHost && std::any_of(group.begin(), group.end(), [&](const BrowserTab* t) {
                return t->host().compare(*siteHost, Qt::CaseInsensitive) == 0;
            }))
            hostHits.push_back(id);
    }
    // Titles take precedence over the host. If two windows have an overlapping title but just one
    // holds a tab on the site's host, the host decides; if both signals are ambiguous or empty, no
    // id is returned.
    if (titleHits.size() == 1)
        return titleHits.front();
    if (hostHits.size() == 1)
        return hostHits.front();
    return std::nullopt;
}

// --- TabAddressMatcher --------------------------------------------------------

std::vector<BrowserTab> TabAddressMatcher::enrich(const std::vector<BrowserTab>& stripTabs,
                                                  const std::vector<BrowserTab>& scripted, const WindowEntry* window)
{
    if (stripTabs.empty() || scripted.empty())
        return stripTabs;
    // The first tab's browser stands for the whole strip, so the strip must not mix browsers.
    const BrowserTab::Browser browser = stripTabs.front().browser;
    std::vector<BrowserTab> pool;
    for (const auto& t : scripted) {
        if (t.browser == browser && !t.url.isEmpty())
            pool.push_back(t);
    }
    if (pool.empty())
        return stripTabs;
    // Narrowing keeps equal titles in other windows from making a match ambiguous. When the window
    // cannot be identified, the full pool stays in use.
    if (window) {
        if (auto id = TabWindowMatcher::scriptingIdentifier(*window, std::nullopt, pool)) {
            std::vector<BrowserTab> narrowed;
            for (const auto& t : pool) {
                if (t.windowIdentifier == *id)
                    narrowed.push_back(t);
            }
            if (!narrowed.empty())
                pool = std::move(narrowed);
        }
    }

    const auto sameTab = [](const BrowserTab& a, const BrowserTab& b) {
        return a.browser == b.browser && a.windowIdentifier == b.windowIdentifier && a.tabIndex == b.tabIndex;
    };
    // A scripted tab leaves `available` once assigned, so it gives its address to one strip tab at
    // most. `pool` stays whole because the position step needs the complete order.
    std::vector<BrowserTab> available = pool;
    std::vector<std::optional<BrowserTab>> assigned(stripTabs.size());
    const auto take = [&](const BrowserTab& tab, std::size_t position) {
        assigned[position] = tab;
        std::erase_if(available, [&](const BrowserTab& t) { return sameTab(t, tab); });
    };
    // Two open tabs with the same title give a count of 2 and therefore no match here; they are
    // left to the position step.
    const auto uniqueMatch = [&](auto&& fits) -> std::optional<BrowserTab> {
        std::optional<BrowserTab> found;
        int count = 0;
        for (const auto& t : available) {
            if (fits(t)) {
                ++count;
                found = t;
            }
        }
        return count == 1 ? found : std::nullopt;
    };

    // Exact titles, ignoring case.
    for (std::size_t j = 0; j < stripTabs.size(); ++j) {
        const BrowserTab& strip = stripTabs[j];
        if (!strip.url.isEmpty())
            continue;
        if (auto m =
                uniqueMatch([&](const BrowserTab& t) { return t.title.compare(strip.title, Qt::CaseInsensitive) == 0; }))
            take(*m, j);
    }
    // Titles that contain one another (browsers shorten long titles in the strip).
    for (std::size_t j = 0; j < stripTabs.size(); ++j) {
        const BrowserTab& strip = stripTabs[j];
        if (!strip.url.isEmpty() || assigned[j])
            continue;
        const QString a = text::trimmed(strip.title);
        if (auto m = uniqueMatch([&](const BrowserTab& t) { return titlesOverlap(text::trimmed(t.title), a); }))
            take(*m, j);
    }
    // Position: a strip that holds exactly the window's tabs lists them in order.
    const auto assignedCount =
        std::count_if(assigned.begin(), assigned.end(), [](const auto& a) { return a.has_value(); });
    // Scripted tabs without an address are not in the pool, so one of them usually makes the sizes
    // differ and turns this step off. For a strip "A", "B", "B", the title step settles "A", and
    // the two "B" tabs then take the second and third scripted tabs by index.
    if (static_cast<std::size_t>(assignedCount) < stripTabs.size() && stripTabs.size() == pool.size()) {
        std::vector<BrowserTab> sorted = pool;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const BrowserTab& a, const BrowserTab& b) { return a.tabIndex < b.tabIndex; });
        for (std::size_t j = 0; j < stripTabs.size(); ++j) {
            if (!stripTabs[j].url.isEmpty() || assigned[j])
                continue;
            const BrowserTab& candidate = sorted[j];
            // The tab at this position may already have gone to another strip tab by title; the
            // strip tab then stays without an address.
            if (std::any_of(available.begin(), available.end(),
                            [&](const BrowserTab& t) { return sameTab(t, candidate); }))
                take(candidate, j);
        }
    }

    std::vector<BrowserTab> out;
    out.reserve(stripTabs.size());
    for (std::size_t j = 0; j < stripTabs.size(); ++j) {
        BrowserTab tab = stripTabs[j];
        // A tab that came with an address is passed through as it is. The scripting ids go into
        // their own fields, so the strip's window number and tab position survive.
        if (tab.url.isEmpty() && assigned[j]) {
            const BrowserTab& from = *assigned[j];
            tab.url = from.url;
            tab.scriptedWindowIdentifier = from.windowIdentifier;
            tab.scriptedTabIndex = from.tabIndex;
            tab.allowsFaviconRequest = from.allowsFaviconRequest;
        }
        out.push_back(std::move(tab));
    }
    return out;
}

} // namespace ambrellis
