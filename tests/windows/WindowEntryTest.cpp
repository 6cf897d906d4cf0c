/*
 * Checks a card type that stands for a window, a browser tab, an application to launch or a web
 * search, depending on which optional parts are filled. Small builders make one card of each sort,
 * and the tests compare identity, precedence when several parts are set, shown texts and equality.
 * Browser tabs have further tests for host extraction, the browser table and the switch to
 * scripted window and tab numbers. The last test renders the icon of a web destination and
 * inspects its pixels.
 */
#include "windows/WindowEntry.h"

#include <gtest/gtest.h>

using namespace ambrellis;

namespace {

// Process and frame are fixed so that tests vary just the number and the texts. The equality test
// relies on this frame when it changes the height from 200 to 201.
WindowEntry window(WindowID id, QString title, QString app = QStringLiteral("Finder"))
{
    WindowEntry e;
    e.windowID = id;
    e.processID = 42;
    e.applicationName = std::move(app);
    e.title = std::move(title);
    e.frame = Rect(10, 20, 300, 200);
    return e;
}

// Window identifier 1207 and tab index 3 reappear in the expected tab identity, so a change here
// has to be made there too.
BrowserTab tab(QString title, QString url, BrowserTab::Browser b = BrowserTab::Browser::safari)
{
    BrowserTab t;
    t.browser = b;
    t.windowIdentifier = 1207;
    t.tabIndex = 3;
    t.title = std::move(title);
    t.url = std::move(url);
    return t;
}

// With window number 0 and an empty window title, what the card shows has to come from the tab.
// The application name is what the source label falls back to when the tab has no address.
WindowEntry tabCard(BrowserTab t)
{
    WindowEntry e = window(0, {}, QStringLiteral("Safari"));
    e.tab = std::move(t);
    return e;
}

// The name is used twice, so the first use must copy it and not move it. The path becomes a file
// URL, and the card's identity is expected to contain that path.
WindowEntry applicationCard(QString name, QString path, std::optional<QString> bundle = std::nullopt)
{
    WindowEntry e;
    e.applicationName = name;
    e.launchableApplication = LaunchableApplication{name, std::move(bundle), QUrl::fromLocalFile(path), {}};
    return e;
}

// No window or application is filled in, so the texts of such a card must come from the query and
// the destination.
WindowEntry webCard(QString query, WebSearch::Destination d)
{
    WindowEntry e;
    e.webSearch = WebSearchTarget{std::move(query), std::move(d)};
    return e;
}

} // namespace

TEST(WindowEntry, IdentitiesByKind)
{
    // The web cards share this URL, yet none of the expected identities contains it: they are
    // built from the kind, the provider for prompts, and the query.
    const QUrl u(QStringLiteral("https://www.google.com/search?q=harbor"));
    EXPECT_EQ(window(4711, QStringLiteral("x")).id(), QStringLiteral("window:4711"));
    EXPECT_EQ(tabCard(tab(QStringLiteral("t"), QStringLiteral("https://a.com"))).id(),
              QStringLiteral("tab:com.apple.Safari:1207:3"));
    EXPECT_EQ(applicationCard(QStringLiteral("Preview"), QStringLiteral("/usr/share/applications/preview.desktop")).id(),
              QStringLiteral("application:/usr/share/applications/preview.desktop"));
    EXPECT_EQ(webCard(QStringLiteral("harbor"), WebSearch::Destination::search(u)).id(),
              QStringLiteral("web:search:harbor"));
    // Prompts add the provider, because one query offers several prompt cards whose identities
    // would otherwise collide.
    EXPECT_EQ(
        webCard(QStringLiteral("harbor"), WebSearch::Destination::prompt(WebSearch::PromptProvider::chatGPT, u)).id(),
        QStringLiteral("web:prompt:chatGPT:harbor"));
    EXPECT_EQ(webCard(QStringLiteral("h"), WebSearch::Destination::firstResult(u)).id(),
              QStringLiteral("web:firstResult:h"));
    EXPECT_EQ(webCard(QStringLiteral("h"), WebSearch::Destination::address(u)).id(), QStringLiteral("web:address:h"));

    // Same bundle identifier, different bundles: different cards.
    EXPECT_NE(applicationCard(QStringLiteral("A"), QStringLiteral("/a/x.desktop"), QStringLiteral("x")).id(),
              applicationCard(QStringLiteral("A"), QStringLiteral("/b/x.desktop"), QStringLiteral("x")).id());
}

TEST(WindowEntry, KindPrecedenceWebOverApplicationOverTabOverWindow)
{
    // One card is filled from the weakest part to the strongest and nothing is cleared in between,
    // so each step shows the newer part overriding those already present.
    WindowEntry e = window(1, QStringLiteral("w"));
    EXPECT_TRUE(e.isWindow());
    e.tab = tab(QStringLiteral("t"), {});
    EXPECT_TRUE(e.isTab());
    EXPECT_FALSE(e.isWindow());
    e.launchableApplication =
        LaunchableApplication{QStringLiteral("A"), std::nullopt, QUrl::fromLocalFile(QStringLiteral("/a")), {}};
    EXPECT_TRUE(e.isApplication());
    EXPECT_FALSE(e.isTab());
    e.webSearch =
        WebSearchTarget{QStringLiteral("q"), WebSearch::Destination::search(QUrl(QStringLiteral("https://x.com")))};
    EXPECT_TRUE(e.isWebSearch());
    EXPECT_FALSE(e.isApplication());
    // With all parts set, exactly one kind may hold; otherwise code that branches on the kind
    // could treat one card in two ways.
    const int kinds = int(e.isWebSearch()) + int(e.isApplication()) + int(e.isTab()) + int(e.isWindow());
    EXPECT_EQ(kinds, 1);
}

// A window title made of blanks gives way to the application name, but one with text keeps its
// padding. A tab title is trimmed; if it is empty the host is shown, or the raw address when no
// host can be parsed.
TEST(WindowEntry, DisplayTitleAndSourceLabel)
{
    struct Case {
        const char* name;
        WindowEntry entry;
        QString title;
        QString source;
    };
    const QUrl site(QStringLiteral("https://www.example.com/x"));
    const Case cases[] = {
        {"spaces-only title", window(1, QStringLiteral("   ")), QStringLiteral("Finder"), QStringLiteral("Finder")},
        {"padded title kept", window(1, QStringLiteral("  Doc  ")), QStringLiteral("  Doc  "), QStringLiteral("Finder")},
        {"tab title trimmed", tabCard(tab(QStringLiteral(" News "), QStringLiteral("https://www.bbc.co.uk/"))),
         QStringLiteral("News"), QStringLiteral("bbc.co.uk")},
        {"untitled tab shows host", tabCard(tab(QString(), QStringLiteral("https://www.example.org/a"))),
         QStringLiteral("example.org"), QStringLiteral("example.org")},
        {"unparsable address shown as is", tabCard(tab(QString(), QStringLiteral("not a url"))),
         QStringLiteral("not a url"), QStringLiteral("not a url")},
        {"tab without title or address", tabCard(tab(QString(), QString())), QString(), QStringLiteral("Safari")},
        {"application", applicationCard(QStringLiteral("Preview"), QStringLiteral("/p.desktop")),
         QStringLiteral("Open application"), QStringLiteral("Preview")},
        {"address keeps www", webCard(QStringLiteral("www.example.com/x"), WebSearch::Destination::address(site)),
         QStringLiteral("www.example.com/x"), QStringLiteral("Go to www.example.com")},
        {"address without host",
         webCard(QStringLiteral("q"), WebSearch::Destination::address(QUrl(QStringLiteral("mailto:a")))),
         QStringLiteral("q"), QStringLiteral("Go to site")},
        {"search", webCard(QStringLiteral("q"), WebSearch::Destination::search(site)), QStringLiteral("q"),
         QStringLiteral("Search the web")},
        {"first result", webCard(QStringLiteral("q"), WebSearch::Destination::firstResult(site)), QStringLiteral("q"),
         QStringLiteral("Open first result")},
        {"claude", webCard(QStringLiteral("q"), WebSearch::Destination::prompt(WebSearch::PromptProvider::claude, site)),
         QStringLiteral("q"), QStringLiteral("Prompt on Claude")},
        {"grok", webCard(QStringLiteral("q"), WebSearch::Destination::prompt(WebSearch::PromptProvider::grok, site)),
         QStringLiteral("q"), QStringLiteral("Prompt on Grok")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.entry.displayTitle(), c.title) << c.name;
        EXPECT_EQ(c.entry.sourceLabel(), c.source) << c.name;
    }
}

TEST(BrowserTab, HostRules)
{
    // A leading www is dropped but other subdomains stay. Text without a host comes back
    // unchanged, so example.com/path keeps its path: without a scheme, URL parsing takes the whole
    // text as a relative path.
    struct Case {
        const char* url;
        const char* host;
    } cases[] = {
        {"https://www.example.com/a", "example.com"},
        {"https://news.example.com", "news.example.com"},
        {"example.com/path", "example.com/path"}, // no scheme: no host
        {"not a url", "not a url"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BrowserTab::host(QString::fromUtf8(c.url)), QString::fromUtf8(c.host)) << c.url;
}

TEST(BrowserTab, BrowsersTable)
{
    // The count and the two ends fix the size and order of the table, so adding a browser means
    // updating them.
    ASSERT_EQ(BrowserTab::allBrowsers().size(), 8u);
    EXPECT_EQ(BrowserTab::allBrowsers().front(), BrowserTab::Browser::chrome);
    EXPECT_EQ(BrowserTab::allBrowsers().back(), BrowserTab::Browser::terminal);
    // The round trip through the raw text must return the same browser. This also catches two
    // browsers sharing one text, since the lookup could return just one of them.
    for (auto b : BrowserTab::allBrowsers())
        EXPECT_EQ(BrowserTab::browserFromRawValue(BrowserTab::rawValue(b)), b);
    EXPECT_FALSE(BrowserTab::browserFromRawValue(QStringLiteral("firefox")).has_value());
    EXPECT_EQ(BrowserTab::displayName(BrowserTab::Browser::brave), QStringLiteral("Brave Browser"));
    EXPECT_EQ(BrowserTab::bundleIdentifier(BrowserTab::Browser::arc), QStringLiteral("company.thebrowser.Browser"));
    EXPECT_FALSE(BrowserTab::reportsWindowMode(BrowserTab::Browser::safari));
    EXPECT_FALSE(BrowserTab::reportsWindowMode(BrowserTab::Browser::terminal));
    EXPECT_TRUE(BrowserTab::reportsWindowMode(BrowserTab::Browser::comet));
}

TEST(BrowserTab, ScriptedActivationNeedsBothScriptedFields)
{
    // Plain and scripted fields get different values, 9001 against 77 for the window and 3 against
    // 5 for the tab, so the result shows which pair was used.
    BrowserTab t = tab(QStringLiteral("t"), QStringLiteral("https://a.com"), BrowserTab::Browser::chrome);
    t.windowIdentifier = 9001;
    t.usesNativeWindowIdentifier = true;
    t.groupKey = QStringLiteral("g");
    t.allowsFaviconRequest = true;
    t.scriptedWindowIdentifier = 77;
    // A scripted window number alone is not enough, because it does not say which tab to activate.
    EXPECT_FALSE(t.scriptedActivation().has_value());

    t.scriptedTabIndex = 5;
    // The copy moves the scripted numbers into the plain fields and clears the scripted ones, so
    // asking the copy again would yield nothing. The native-identifier flag is dropped because 77
    // is a scripted number, while title, group key and favicon permission carry over.
    const auto s = t.scriptedActivation();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->windowIdentifier, 77);
    EXPECT_EQ(s->tabIndex, 5);
    EXPECT_FALSE(s->usesNativeWindowIdentifier);
    EXPECT_FALSE(s->scriptedWindowIdentifier.has_value());
    EXPECT_FALSE(s->scriptedTabIndex.has_value());
    EXPECT_EQ(s->groupKey, t.groupKey);
    EXPECT_EQ(s->title, t.title);
    EXPECT_TRUE(s->allowsFaviconRequest);
}

TEST(WindowEntry, EqualityIgnoresOriginFieldsButNotWhatTheCardShows)
{
    const WindowEntry a = window(7, QStringLiteral("Doc"));
    WindowEntry b = a;
    // These fields are changed together, so the comparison below fails as soon as one of them
    // takes part in equality.
    b.processID = 99;
    b.applicationName = QStringLiteral("Other");
    b.applicationIcon = QImage(4, 4, QImage::Format_ARGB32);
    b.bundleIdentifier = QStringLiteral("x.y");
    b.isOnActiveSpace = false;
    b.lastSeenOnActiveSpace = 12.0;
    EXPECT_EQ(a, b);

    // Each call starts from a fresh copy of a, so a failing line points to the field changed there
    // and not to an earlier change.
    auto differs = [&](auto mutate) {
        WindowEntry c = a;
        mutate(c);
        return !(a == c);
    };
    EXPECT_TRUE(differs([](WindowEntry& c) { c.frame = Rect(10, 20, 300, 201); }));
    EXPECT_TRUE(differs([](WindowEntry& c) { c.title = QStringLiteral("Doc "); }));
    EXPECT_TRUE(differs([](WindowEntry& c) { c.isMinimized = true; }));
    EXPECT_TRUE(differs([](WindowEntry& c) { c.zOrder = 3; }));
    EXPECT_TRUE(differs([](WindowEntry& c) { c.windowID = 8; }));
    // An empty tab still differs from no tab, because its mere presence makes this a tab card.
    EXPECT_TRUE(differs([](WindowEntry& c) { c.tab = BrowserTab{}; }));

    // Application cards compare by name, bundle identifier and location, never by icon.
    WindowEntry p = applicationCard(QStringLiteral("P"), QStringLiteral("/p"));
    WindowEntry q = p;
    // The icon stays different through both checks, so the final inequality comes from the bundle
    // identifier: absent in p, "p" in q.
    q.launchableApplication->icon = QImage(2, 2, QImage::Format_ARGB32);
    EXPECT_EQ(p, q);
    q.launchableApplication->bundleIdentifier = QStringLiteral("p");
    EXPECT_NE(p, q);
}

TEST(WebSearchTarget, IconIsTheDestinationSymbolDescribedByItsLabel)
{
    const WebSearchTarget t{QStringLiteral("q"), WebSearch::Destination::search(QUrl(QStringLiteral("https://x.com")))};
    const auto icon = t.icon();
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->name, QStringLiteral("magnifyingglass"));
    EXPECT_EQ(icon->accessibilityDescription, QStringLiteral("Search the web"));
    EXPECT_TRUE(icon->isTemplate);
    EXPECT_EQ(icon->image.width(), 96);
    // The glyph was drawn: some pixels are opaque.
    int opaque = 0;
    // Each comparison adds 1 or 0, so the sum is the number of pixels with alpha above 128. An
    // image left fully transparent would give 0; the colour plays no part.
    for (int y = 0; y < icon->image.height(); ++y)
        for (int x = 0; x < icon->image.width(); ++x)
            opaque += qAlpha(icon->image.pixel(x, y)) > 128;
    EXPECT_GT(opaque, 100);
}
