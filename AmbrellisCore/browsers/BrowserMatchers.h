#pragma once

#include "browsers/ScriptedBrowserWindow.h"
#include "windows/WindowEntry.h"

#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace ambrellis {

// Scripting names browser windows by the browser's own ids, while window cards carry
// window-server numbers, titles and frames. These matchers bridge the two on titles
// and frames alone, and pair only when the pairing is unambiguous.

// Pairs window cards with scripted browser windows (private windows, site-icon
// permission, front address).
class IncognitoMatcher final {
public:
    IncognitoMatcher() = delete;

    static std::map<WindowID, ScriptedBrowserWindow> matchedWindows(const std::vector<WindowEntry>& entries,
                                                                    const std::vector<ScriptedBrowserWindow>& scripted);

    // The three tests of the pairing passes (exposed for their edge cases).
    static bool sameTitle(const WindowEntry& card, const ScriptedBrowserWindow& window);
    static bool sameFrame(const WindowEntry& card, const ScriptedBrowserWindow& window);
    static bool containsTitle(const WindowEntry& card, const ScriptedBrowserWindow& window);
};

// Finds the scripting window id whose tabs belong to one window card.
class TabWindowMatcher final {
public:
    TabWindowMatcher() = delete;

    static std::optional<std::int64_t> scriptingIdentifier(const WindowEntry& card,
                                                           const std::optional<QString>& siteHost,
                                                           const std::vector<BrowserTab>& tabs);
};

// Gives tabs read from a tab strip the address, scripting identifiers and site-icon
// permission of the matching scripted tabs.
class TabAddressMatcher final {
public:
    TabAddressMatcher() = delete;

    // Same length and order as `stripTabs`; `window` is the window the strip
    // belongs to, when known.
    static std::vector<BrowserTab> enrich(const std::vector<BrowserTab>& stripTabs,
                                          const std::vector<BrowserTab>& scripted, const WindowEntry* window = nullptr);
};

} // namespace ambrellis
