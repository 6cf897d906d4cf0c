/*
 * Derives what a switcher card shows and how it is told apart (id, title, source label, symbol)
 * from the data the card carries. WindowEntry tests for web search, application and tab, treats
 * the rest as a window, and leaves most of the wording to the web target or the tab. Everything is
 * computed on each call except the drawn symbols, which are kept per thread.
 */
#include "windows/WindowEntry.h"

#include "common/SymbolImages.h"
#include "common/Text.h"
#include "common/Url.h"

#include <QHash>

namespace ambrellis {

// The identity is positional: a tab that moves from index 2 to 3 gets a new one, as in
// "org.example.browser:12:3".
QString BrowserTab::identity() const
{
    return bundleIdentifier(browser) + QLatin1Char(':') + QString::number(windowIdentifier) + QLatin1Char(':')
           + QString::number(tabIndex);
}

QString BrowserTab::host(const QString& urlText) { return host(urlText, url::parse(urlText)); }

QString BrowserTab::host(const QString& urlText, const std::optional<QUrl>& u)
{
    if (!u)
        return urlText;
    const QString h = url::host(*u);
    if (h.isEmpty())
        return urlText;
    if (h.startsWith(QLatin1String("www.")))
        return h.mid(4);
    return h;
}

// Both scripted numbers are needed. They replace the copy's own and are then cleared, so the copy
// has a different identity() and a second call on it gives nullopt.
std::optional<BrowserTab> BrowserTab::scriptedActivation() const
{
    if (!scriptedWindowIdentifier || !scriptedTabIndex)
        return std::nullopt;
    BrowserTab t = *this;
    t.windowIdentifier = *scriptedWindowIdentifier;
    t.tabIndex = *scriptedTabIndex;
    t.usesNativeWindowIdentifier = false;
    t.scriptedWindowIdentifier.reset();
    t.scriptedTabIndex.reset();
    return t;
}

// The provider is part of the kind so that prompt cards for the same query get different ids.
QString WebSearchTarget::kind() const
{
    using K = WebSearch::Destination::Kind;
    switch (destination.kind) {
    case K::address: return QStringLiteral("address");
    case K::search: return QStringLiteral("search");
    case K::firstResult: return QStringLiteral("firstResult");
    case K::prompt: return QStringLiteral("prompt:") + WebSearch::rawValue(destination.provider);
    }
    return {};
}

QString WebSearchTarget::sourceLabel() const
{
    using K = WebSearch::Destination::Kind;
    switch (destination.kind) {
    case K::address: {
        const QString h = url::host(destination.url);
        return h.isEmpty() ? QStringLiteral("Go to site") : QStringLiteral("Go to ") + h;
    }
    case K::search: return QStringLiteral("Search the web");
    case K::firstResult: return QStringLiteral("Open first result");
    case K::prompt: return QStringLiteral("Prompt on ") + WebSearch::displayName(destination.provider);
    }
    return {};
}

std::optional<SymbolImage> WebSearchTarget::icon() const
{
    using K = WebSearch::Destination::Kind;
    QString name;
    switch (destination.kind) {
    case K::address: name = QStringLiteral("arrow.up.forward.square"); break;
    case K::search: name = QStringLiteral("magnifyingglass"); break;
    case K::firstResult: name = QStringLiteral("arrow.up.forward.app"); break;
    case K::prompt: name = QStringLiteral("sparkles"); break;
    }
    // Drawing a glyph costs more than ranking a keystroke's cards, and every keystroke
    // makes new destination cards: draw each symbol once per thread.
    thread_local QHash<QString, SymbolImage> drawn;
    auto known = drawn.constFind(name);
    if (known == drawn.cend()) {
        // A symbol that cannot be drawn is not stored, so the next call tries again.
        auto symbol = SymbolImages::image(name, 96);
        if (!symbol)
            return std::nullopt;
        known = drawn.insert(name, *symbol);
    }
    // The description goes on a copy, because addresses with different hosts share one drawn
    // symbol.
    SymbolImage symbol = *known;
    symbol.accessibilityDescription = sourceLabel();
    return symbol;
}

// The prefix keeps the kinds apart, so window 12 is "window:12" whatever the other ids hold. A web
// card's id contains the query and changes as the query is edited.
QString WindowEntry::id() const
{
    if (isWebSearch())
        return QStringLiteral("web:") + webSearch->kind() + QLatin1Char(':') + webSearch->query;
    if (isApplication())
        return QStringLiteral("application:") + launchableApplication->bundleURL.toLocalFile();
    if (isTab())
        return QStringLiteral("tab:") + tab->identity();
    return QStringLiteral("window:") + QString::number(windowID);
}

// A tab's title is shown trimmed. A window's title is trimmed only to test for blankness and is
// shown as read.
QString WindowEntry::displayTitle() const
{
    if (isWebSearch())
        return webSearch->query;
    if (isTab()) {
        const QString t = text::trimmed(tab->title);
        return t.isEmpty() ? tab->host() : t;
    }
    if (isApplication())
        return QStringLiteral("Open application");
    return text::trimmed(title).isEmpty() ? applicationName : title;
}

// A tab with an empty URL has an empty host too, so its title and then the application's name
// stand in.
QString WindowEntry::sourceLabel() const
{
    if (isWebSearch())
        return webSearch->sourceLabel();
    if (isTab()) {
        const QString h = tab->host();
        if (!h.isEmpty())
            return h;
        const QString t = text::trimmed(tab->title);
        return t.isEmpty() ? applicationName : t;
    }
    return applicationName;
}

} // namespace ambrellis
