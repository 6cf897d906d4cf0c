/*
 * Translates between the browser cases and the names the outside world uses for them, from two
 * constant tables. The first holds the stored text, display name, bundle identifier and
 * window-mode flag of each case in all(); the second lists the names that some of them go by on
 * the Linux desktop. Lookups by text scan for the first match and give none when nothing fits. A
 * case absent from the second table counts as having no Linux counterpart.
 */
#include "platform/ScriptedBrowser.h"

#include <QLatin1String>

namespace ambrellis::ScriptedBrowsers {

namespace {

struct BrowserInfo {
    ScriptedBrowser browser;
    const char* raw;
    const char* displayName;
    const char* bundleIdentifier;
    bool reportsWindowMode;
};

// info() uses the enumerator's value as the index, so the rows must stay in the enumerators'
// order, counted from 0, with none left out. Otherwise a lookup reads another case's row or runs
// past the end.
constexpr BrowserInfo kBrowsers[] = {
    {ScriptedBrowser::chrome, "chrome", "Google Chrome", "com.google.Chrome", true},
    {ScriptedBrowser::safari, "safari", "Safari", "com.apple.Safari", false},
    {ScriptedBrowser::edge, "edge", "Microsoft Edge", "com.microsoft.edgemac", true},
    {ScriptedBrowser::brave, "brave", "Brave Browser", "com.brave.Browser", true},
    {ScriptedBrowser::chromium, "chromium", "Chromium", "org.chromium.Chromium", true},
    {ScriptedBrowser::arc, "arc", "Arc", "company.thebrowser.Browser", true},
    {ScriptedBrowser::comet, "comet", "Comet", "ai.perplexity.comet", true},
    {ScriptedBrowser::terminal, "terminal", "Terminal", "com.apple.Terminal", false},
};

// Who takes each case on the Linux desktop. The system browser's place (the case whose
// scripting reports no window mode) goes to Firefox; the Terminal case to the
// terminals whose tab strips the accessibility bus exposes. Desktop-file ids are
// given without ".desktop"; the first is the one a window without an entry gets.
struct LinuxIdentity {
    ScriptedBrowser browser;
    const char* name; // what the Linux desktop calls it
    std::vector<const char*> desktopFileIDs;
    std::vector<const char*> windowClasses;
};

// Built at first use and shared by later callers, which get a reference instead of a copy. There
// is no row for arc or comet.
const std::vector<LinuxIdentity>& linuxTable()
{
    static const std::vector<LinuxIdentity> table = {
        {ScriptedBrowser::chrome,
         "Google Chrome",
         {"google-chrome", "google-chrome-stable", "google-chrome-beta", "google-chrome-unstable", "com.google.Chrome"},
         {"google-chrome", "google-chrome-beta", "google-chrome-unstable"}},
        {ScriptedBrowser::safari,
         "Firefox",
         {"firefox", "firefox-esr", "org.mozilla.firefox", "firefox_firefox", "firefox-developer-edition"},
         {"firefox", "firefox-esr", "firefox-developer-edition", "navigator"}},
        {ScriptedBrowser::edge,
         "Microsoft Edge",
         {"microsoft-edge", "microsoft-edge-stable", "microsoft-edge-beta", "microsoft-edge-dev", "com.microsoft.Edge"},
         {"microsoft-edge", "microsoft-edge-beta", "microsoft-edge-dev"}},
        {ScriptedBrowser::brave,
         "Brave",
         {"brave-browser", "brave-browser-beta", "brave-browser-nightly", "com.brave.Browser", "brave_brave"},
         {"brave-browser", "brave-browser-beta", "brave-browser-nightly"}},
        {ScriptedBrowser::chromium,
         "Chromium",
         {"chromium", "chromium-browser", "org.chromium.Chromium", "chromium_chromium"},
         {"chromium", "chromium-browser"}},
        {ScriptedBrowser::terminal,
         "Terminal",
         {"org.gnome.Terminal", "gnome-terminal", "org.gnome.Console", "xfce4-terminal", "mate-terminal",
          "org.kde.konsole", "com.gexperts.Tilix", "lxterminal"},
         {"gnome-terminal", "gnome-terminal-server", "kgx", "xfce4-terminal", "mate-terminal", "konsole", "tilix",
          "lxterminal"}},
    };
    return table;
}

// 8 is the length of ".desktop": "firefox.desktop" has 15 characters and leaves the 7 of
// "firefox". An id without the suffix comes back as it is.
QString withoutDesktopSuffix(const QString& id)
{
    return id.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive) ? id.chopped(8) : id;
}

const BrowserInfo& info(ScriptedBrowser b) { return kBrowsers[static_cast<int>(b)]; }

} // namespace

const std::vector<ScriptedBrowser>& all()
{
    static const std::vector<ScriptedBrowser> browsers = [] {
        std::vector<ScriptedBrowser> v;
        for (const auto& b : kBrowsers)
            v.push_back(b.browser);
        return v;
    }();
    return browsers;
}

QString rawValue(ScriptedBrowser b) { return QString::fromLatin1(info(b).raw); }
QString displayName(ScriptedBrowser b) { return QString::fromLatin1(info(b).displayName); }
QString bundleIdentifier(ScriptedBrowser b) { return QString::fromLatin1(info(b).bundleIdentifier); }
bool reportsWindowMode(ScriptedBrowser b) { return info(b).reportsWindowMode; }

// Undoes rawValue(). The comparison is exact, so "chrome" is found and "Chrome" is not.
std::optional<ScriptedBrowser> fromRawValue(const QString& raw)
{
    for (const auto& b : kBrowsers) {
        if (raw == QLatin1String(b.raw))
            return b.browser;
    }
    return std::nullopt;
}

// Tries the bundle identifiers exactly, then the desktop-file ids, ignoring case and an ending
// ".desktop". "Firefox.desktop" fails the first pass, becomes "Firefox" and matches "firefox",
// giving the safari case.
std::optional<ScriptedBrowser> forBundleIdentifier(const QString& id)
{
    for (const auto& b : kBrowsers) {
        if (id == QLatin1String(b.bundleIdentifier))
            return b.browser;
    }
    const QString bare = withoutDesktopSuffix(id);
    // Reached with an empty id or with ".desktop" alone.
    if (bare.isEmpty())
        return std::nullopt;
    for (const auto& l : linuxTable()) {
        for (const char* known : l.desktopFileIDs) {
            if (bare.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
                return l.browser;
        }
    }
    return std::nullopt;
}

// The whole class must match, ignoring case: "Navigator" gives the safari case, while a longer
// text such as "navigator-2" gives none.
std::optional<ScriptedBrowser> forWindowClass(const QString& windowClass)
{
    if (windowClass.isEmpty())
        return std::nullopt;
    for (const auto& l : linuxTable()) {
        for (const char* known : l.windowClasses) {
            if (windowClass.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
                return l.browser;
        }
    }
    return std::nullopt;
}

// Falls back to the name in the first table, so arc still gets "Arc".
QString linuxName(ScriptedBrowser b)
{
    for (const auto& l : linuxTable()) {
        if (l.browser == b)
            return QLatin1String(l.name);
    }
    return displayName(b);
}

QString desktopFileID(ScriptedBrowser b)
{
    for (const auto& l : linuxTable()) {
        // front() needs a non-empty list, so each row has to name at least one id. Reordering a
        // list changes the result: chrome gives "google-chrome.desktop" because that id stands
        // first.
        if (l.browser == b)
            return QLatin1String(l.desktopFileIDs.front()) + QLatin1String(".desktop");
    }
    return {};
}

// With the present tables this gives arc and comet, in that order, as desktopFileID() is empty for
// them.
std::vector<ScriptedBrowser> withoutLinuxCounterpart()
{
    std::vector<ScriptedBrowser> out;
    for (const auto& b : kBrowsers) {
        if (desktopFileID(b.browser).isEmpty())
            out.push_back(b.browser);
    }
    return out;
}

} // namespace ambrellis::ScriptedBrowsers
