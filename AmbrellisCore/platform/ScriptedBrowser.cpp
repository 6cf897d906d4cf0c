#include "platform/ScriptedBrowser.h"

namespace ambrellis::ScriptedBrowsers {

namespace {

struct BrowserInfo {
    ScriptedBrowser browser;
    const char* raw;
    const char* displayName;
    const char* bundleIdentifier;
    bool reportsWindowMode;
};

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

const BrowserInfo& info(ScriptedBrowser b)
{
    return kBrowsers[static_cast<int>(b)];
}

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

std::optional<ScriptedBrowser> fromRawValue(const QString& raw)
{
    for (const auto& b : kBrowsers) {
        if (raw == QLatin1String(b.raw))
            return b.browser;
    }
    return std::nullopt;
}

std::optional<ScriptedBrowser> forBundleIdentifier(const QString& id)
{
    for (const auto& b : kBrowsers) {
        if (id == QLatin1String(b.bundleIdentifier))
            return b.browser;
    }
    return std::nullopt;
}

} // namespace ambrellis::ScriptedBrowsers
