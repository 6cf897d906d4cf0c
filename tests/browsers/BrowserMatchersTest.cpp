/*
 * Checks how on-screen window cards and tabs are tied to what a browser reports through scripting,
 * which numbers its windows differently. IncognitoMatcher pairs cards with scripted windows in
 * passes from strict to loose, TabWindowMatcher finds the scripted window behind one card, and
 * TabAddressMatcher copies addresses onto tabs read from a window's strip. The builders fill in
 * Chrome and one common frame, so a test spells out only what it varies. The tests share nothing
 * but constants and can run in any order.
 */
#include "browsers/BrowserMatchers.h"

#include <gtest/gtest.h>

using namespace ambrellis;
using Browser = BrowserTab::Browser;

namespace {

const QString kChrome = BrowserTab::bundleIdentifier(Browser::chrome);
const QString kBrave = BrowserTab::bundleIdentifier(Browser::brave);

// The default frame is the same as in scripted(), so a card and a window built without one agree
// by frame. A test in which the frame must not help has to pass its own. The tab stays unset,
// which makes this a window card.
WindowEntry card(WindowID number, const QString& title, Rect frame = Rect(0, 0, 800, 600),
                 const QString& bundle = kChrome)
{
    WindowEntry e;
    e.windowID = number;
    e.title = title;
    e.frame = frame;
    e.bundleIdentifier = bundle;
    return e;
}

// Tests give scripted windows identifiers such as 10 and 11 and cards small numbers such as 1 and
// 2, so an expected map shows at once if the two kinds were swapped.
ScriptedBrowserWindow scripted(std::int64_t id, const QString& title, Rect frame = Rect(0, 0, 800, 600),
                               Browser browser = Browser::chrome)
{
    ScriptedBrowserWindow w;
    w.browser = browser;
    w.identifier = id;
    w.title = title;
    w.frame = frame;
    return w;
}

// The first number is the window and the second the tab's position in it. Leaving out the url
// gives a tab whose address is not known, as for tabs read from a strip.
BrowserTab tab(std::int64_t window, std::int64_t index, const QString& title, const QString& url = {},
               Browser browser = Browser::chrome)
{
    BrowserTab t;
    t.browser = browser;
    t.windowIdentifier = window;
    t.tabIndex = index;
    t.title = title;
    t.url = url;
    return t;
}

// Reduces each pairing to card number and scripted identifier, which lets a test compare the
// complete result, including the cards that must be missing from it.
std::map<WindowID, std::int64_t> ids(const std::map<WindowID, ScriptedBrowserWindow>& m)
{
    std::map<WindowID, std::int64_t> out;
    for (const auto& [k, v] : m)
        out[k] = v.identifier;
    return out;
}

// Keeps the order and writes an empty string for a tab without an address, so a list comparison
// also checks which tab got which address.
QStringList urls(const std::vector<BrowserTab>& tabs)
{
    QStringList out;
    for (const auto& t : tabs)
        out << t.url;
    return out;
}

} // namespace

TEST(IncognitoMatcher, TitleAndFrameTests)
{
    const Rect base(100, 100, 800, 600);
    struct Case {
        const char* name;
        QString cardTitle;
        QString windowTitle;
        Rect windowFrame;
        // The three rules are judged separately on every row. In "equal" containsTitle is still
        // false: "Inbox" has only five characters, too few for containment.
        bool sameTitle, sameFrame, containsTitle;
    };
    const QString ellipsis = QString(QChar(0x2026));
    // The frame rows mark the limits. A left edge of 102 against 100 is still a match and 102.01
    // is not. Rect(900, 700, -800, -600) starts at 900 - 800 = 100 and 700 - 600 = 100 once
    // normalised, which is the base frame. A not-a-number edge must fail, since no distance to it
    // can be within the tolerance.
    const Case cases[] = {
        {"equal", "Inbox", "Inbox", base, true, true, false},
        {"trimmed", " Inbox\n", "Inbox ", base, true, true, false},
        {"case counts", "inbox", "Inbox", base, false, true, false},
        {"blank card", "   ", "   ", base, false, true, false},
        {"2.0 apart fits", "A", "B", Rect(102, 100, 800, 600), false, true, false},
        {"2.01 apart does not", "A", "B", Rect(102.01, 100, 800, 600), false, false, false},
        {"negative size normalised", "A", "B", Rect(900, 700, -800, -600), false, true, false},
        {"not a number", "A", "B", Rect(std::nan(""), 100, 800, 600), false, false, false},
        {"pieces of five never contain", "Hello World", "Hel" + ellipsis + "lo", base, false, true, false},
        {"pieces of six can", "Hello World", "Hell" + ellipsis + "rld", base, false, true, true},
        {"pieces in order", "Quarterly report - Google Docs", "Quarterly" + ellipsis + " Docs", base, false, true, true},
        {"pieces out of order", "Quarterly report - Google Docs", "Docs" + ellipsis + "Quarterly", base, false, true,
         false},
        {"whole title contained", "Inbox (3) - mail", "Inbox (3)", base, false, true, true},
    };
    for (const auto& c : cases) {
        // The card has the base frame on every row, so only the window's frame varies.
        const WindowEntry e = card(1, c.cardTitle, base);
        const ScriptedBrowserWindow w = scripted(1, c.windowTitle, c.windowFrame);
        EXPECT_EQ(IncognitoMatcher::sameTitle(e, w), c.sameTitle) << c.name;
        EXPECT_EQ(IncognitoMatcher::sameFrame(e, w), c.sameFrame) << c.name;
        EXPECT_EQ(IncognitoMatcher::containsTitle(e, w), c.containsTitle) << c.name;
    }
}

TEST(IncognitoMatcher, StrictPassPairsFirstAndTiesStayUnpaired)
{
    // Same title twice: the frame decides in the first pass; the other card has no partner left.
    const auto m = IncognitoMatcher::matchedWindows(
        {card(1, "Mail", Rect(0, 0, 800, 600)), card(2, "Mail", Rect(50, 50, 800, 600))},
        {scripted(10, "Mail", Rect(50, 50, 800, 600))});
    // Comparing the whole map also proves that card 1 is absent. Window 10 has the title of both
    // cards, so a pass by title alone, run first, would find two candidates and could not choose.
    EXPECT_EQ(ids(m), (std::map<WindowID, std::int64_t>{{2, 10}}));

    // Two scripted windows fit one card under every rule: no pairing at all.
    EXPECT_TRUE(
        IncognitoMatcher::matchedWindows({card(1, "Mail")}, {scripted(10, "Mail"), scripted(11, "Mail")}).empty());
}

TEST(IncognitoMatcher, EarlierPairingsMakeLaterOnesUnique)
{
    // Pass 2 pairs "Docs"; that leaves one window for the untitled card in pass 5.
    const auto m = IncognitoMatcher::matchedWindows(
        {card(1, "Docs", Rect(0, 0, 800, 600)), card(2, "   ", Rect(0, 0, 800, 600)),
         card(3, "Other", Rect(0, 0, 10, 10), kBrave)},
        {scripted(10, "Docs", Rect(300, 0, 800, 600)), scripted(11, "Tab", Rect(1, 1, 801, 599))});
    // Window 11 is off by 1 on each value, within the tolerance of 2, so by frame it fits card 1
    // as well as card 2. Only after card 1 is taken by its title is the fit unique. Card 3 belongs
    // to Brave and stays out.
    EXPECT_EQ(ids(m), (std::map<WindowID, std::int64_t>{{1, 10}, {2, 11}}));
}

TEST(IncognitoMatcher, ContainedTitleWithFramePairsBeforeContainedTitleAlone)
{
    // Browsers shorten long window names with an ellipsis. The frame settles the first
    // card in pass 3, which leaves the second window to the second card in pass 4.
    const QString shortened = QStringLiteral("Quarterly") + QChar(0x2026) + QStringLiteral("Google Docs");
    // Both cards' titles hold "Quarterly" and later "Google Docs", so each shortened name fits
    // each card. Judged by contained title alone, all four combinations would be possible and
    // nothing could be paired.
    const auto m = IncognitoMatcher::matchedWindows(
        {card(1, "Quarterly report - Google Docs", Rect(0, 0, 800, 600)),
         card(2, "Quarterly summary - Google Docs", Rect(40, 40, 800, 600))},
        {scripted(10, shortened, Rect(0, 0, 800, 600)), scripted(11, shortened, Rect(500, 500, 700, 500))});
    EXPECT_EQ(ids(m), (std::map<WindowID, std::int64_t>{{1, 10}, {2, 11}}));
}

TEST(IncognitoMatcher, PairsOnlyWithinOneBrowserAndOnlyWindowCards)
{
    // Equals scripted window 10 in title, frame and browser. The tab it carries is the one thing
    // that must keep it from being paired.
    WindowEntry tabCard = card(4, "Mail");
    tabCard.tab = tab(10, 1, "Mail");
    const auto m = IncognitoMatcher::matchedWindows(
        {tabCard, card(1, "Mail", Rect(0, 0, 800, 600), kBrave),
         card(2, "Mail", Rect(0, 0, 800, 600), QStringLiteral("test.other"))},
        {scripted(10, "Mail"), scripted(20, "Mail", Rect(0, 0, 800, 600), Browser::brave)});
    // Window 10 ends up without a card: the Brave card may only take the Brave window, and
    // "test.other" is not the identifier of either scripted browser.
    EXPECT_EQ(ids(m), (std::map<WindowID, std::int64_t>{{1, 20}}));
    EXPECT_TRUE(IncognitoMatcher::matchedWindows({card(1, "Mail")}, {}).empty());
}

TEST(TabWindowMatcher, SingleWindowTitleHitsThenHostHits)
{
    // When all tabs belong to one window there is nothing to choose, so window 5 is the answer
    // although neither title nor host fits.
    const std::vector<BrowserTab> oneWindow{tab(5, 1, "Anything", "https://a.example/")};
    EXPECT_EQ(TabWindowMatcher::scriptingIdentifier(card(1, "Unrelated"), std::nullopt, oneWindow), 5);

    // Chrome has two windows here, 5 and 6, so the single-window answer above does not apply and a
    // title or host has to decide.
    const std::vector<BrowserTab> tabs{
        tab(5, 1, "Inbox - Mail", "https://www.mail.example/"),
        tab(6, 1, "Weather", "https://weather.example/"),
        tab(6, 2, "News today", "https://news.example/"),
        tab(7, 1, "Other", "https://other.example/", Browser::brave),
    };
    struct Case {
        QString cardTitle;
        std::optional<QString> host;
        std::optional<std::int64_t> expected;
    };
    // No value is expected wherever the evidence is too weak; a wrong window would be worse than
    // none for whatever is looked up by it. In the sixth row the host alone would give window 5,
    // but the title gives 6. An empty host must behave like a missing one.
    const Case cases[] = {
        {"Inbox - Mail", std::nullopt, 5},                              // equal titles
        {"News today - Chromium", std::nullopt, 6},                     // card contains the tab title
        {"Inbox", std::nullopt, std::nullopt},                          // too short to be contained in a title
        {"Untitled", QStringLiteral("MAIL.example"), 5},                // "www." dropped from the tab's host
        {"Untitled", QStringLiteral("www.mail.example"), std::nullopt}, // but not from the given host
        {"News today", QStringLiteral("mail.example"), 6},              // a title hit beats a host hit
        {"Untitled", QStringLiteral(""), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TabWindowMatcher::scriptingIdentifier(card(1, c.cardTitle), c.host, tabs), c.expected)
            << c.cardTitle.toStdString();

    // The title would hit window 5, but without a bundle identifier the card's browser is unknown
    // and its tabs cannot be singled out.
    WindowEntry unknown = card(1, "Inbox - Mail");
    unknown.bundleIdentifier.reset();
    EXPECT_FALSE(TabWindowMatcher::scriptingIdentifier(unknown, std::nullopt, tabs));
}

TEST(TabAddressMatcher, TitlesThenPositionGiveAddresses)
{
    std::vector<BrowserTab> strip{tab(900, 1, "inbox"), tab(900, 2, "A long article title"), tab(900, 3, "Docs")};
    for (auto& t : strip)
        t.usesNativeWindowIdentifier = true;
    // The first two tabs are listed against the strip's order: by position, "inbox" would get the
    // article's address. Titles come first, ignoring case or by containment, which leaves "Docs"
    // and "Spreadsheet" as the last tab on each side, paired by position.
    std::vector<BrowserTab> scripted{
        tab(5, 2, "Inbox", "https://mail.example/"),
        tab(5, 1, "A long article title - Site", "https://article.example/"),
        tab(5, 3, "Spreadsheet", "https://sheets.example/"),
    };
    // Set on one scripted tab only, to show that the permission travels with the address.
    scripted[0].allowsFaviconRequest = true;
    const auto out = TabAddressMatcher::enrich(strip, scripted);
    EXPECT_EQ(urls(out), (QStringList{"https://mail.example/", "https://article.example/", "https://sheets.example/"}));
    EXPECT_EQ(out[0].scriptedWindowIdentifier, 5);
    EXPECT_EQ(out[0].scriptedTabIndex, 2);
    EXPECT_TRUE(out[0].allowsFaviconRequest);
    EXPECT_EQ(out[0].windowIdentifier, 900); // the strip's own identity stays
    EXPECT_EQ(out[0].tabIndex, 1);
    EXPECT_EQ(out[0].title, QStringLiteral("inbox"));
    EXPECT_TRUE(out[0].usesNativeWindowIdentifier);
}

TEST(TabAddressMatcher, PositionFallbackNeedsExactlyTheWindowsTabs)
{
    // None of these titles occurs among the scripted tabs, so position is all that is left to go
    // by.
    const std::vector<BrowserTab> strip{tab(900, 1, "x"), tab(900, 2, "y"), tab(900, 3, "z")};
    // Listed out of order and with gaps. Sorted by index they are 1, 3, 5 and go to strip tabs 1,
    // 2, 3, so the rank counts and not the index itself.
    const std::vector<BrowserTab> three{tab(5, 5, "e", "https://5.example/"), tab(5, 1, "a", "https://1.example/"),
                                        tab(5, 3, "c", "https://3.example/")};
    EXPECT_EQ(urls(TabAddressMatcher::enrich(strip, three)),
              (QStringList{"https://1.example/", "https://3.example/", "https://5.example/"}));
    // With four scripted tabs for three strip tabs nobody can tell which one is extra, so no tab
    // gets an address rather than some a wrong one.
    auto four = three;
    four.push_back(tab(5, 7, "g", "https://7.example/"));
    EXPECT_EQ(urls(TabAddressMatcher::enrich(strip, four)), (QStringList{"", "", ""}));
}

TEST(TabAddressMatcher, WindowNarrowsThePoolAndAddressedTabsStayUnchanged)
{
    std::vector<BrowserTab> strip{tab(900, 1, "Mail"), tab(900, 2, "Kept", "https://kept.example/")};
    const std::vector<BrowserTab> scripted{
        tab(5, 1, "Mail", "https://other-window.example/"),          tab(6, 1, "Mail", "https://this-window.example/"),
        tab(6, 2, "Notes - Work", "https://notes.example/"),         tab(6, 3, "No address"),
        tab(7, 1, "Mail", "https://brave.example/", Browser::brave),
    };
    // This title equals the tab "Notes - Work" in window 6, so only that window's tabs remain in
    // the pool and its "Mail" is the sole candidate.
    WindowEntry window = card(900, "Notes - Work");
    const auto out = TabAddressMatcher::enrich(strip, scripted, &window);
    EXPECT_EQ(urls(out), (QStringList{"https://this-window.example/", "https://kept.example/"}));
    // A tab that already had an address is not matched again, so it gains no scripted identity
    // either.
    EXPECT_FALSE(out[1].scriptedWindowIdentifier);
    // Without the window, two scripted "Mail" tabs are ambiguous.
    EXPECT_EQ(urls(TabAddressMatcher::enrich(strip, scripted)), (QStringList{"", "https://kept.example/"}));
    EXPECT_TRUE(TabAddressMatcher::enrich({}, scripted).empty());
}
