/*
 * Checks both halves of the exchange with scriptable applications: the AppleScript text that
 * BrowserTabService writes and the way it reads the replies. A listing script joins its values
 * with three delimiters, for items, fields and records, and the parsers split a reply by the same
 * three. Window numbers and tab positions read this way go back into activationScript, so they
 * must match the application's own numbering. Nothing is run here; scripts are compared as text
 * and replies are written by hand.
 */
#include "browsers/BrowserTabService.h"

#include <gtest/gtest.h>

using namespace ambrellis;
using Browser = BrowserTab::Browser;
using Service = BrowserTabService;

namespace {

// Writes replies and expected scripts readably: '|' a field, '^' an item, '#' a record.
QString reply(QString text)
{
    // Every '|', '^' and '#' is turned into a delimiter, so a test cannot use these characters as
    // plain text in a title or an address.
    text.replace(QLatin1Char('|'), Service::fieldDelimiter);
    text.replace(QLatin1Char('^'), Service::itemDelimiter);
    text.replace(QLatin1Char('#'), Service::recordDelimiter);
    return text;
}

// Cuts off the helper handlers that follow the main part. If they were missing, indexOf would give
// -1 and left(-1) the whole script, so the text stays complete for the comparison.
QString mainPart(const QString& script) { return script.left(script.indexOf(QStringLiteral("\n\non cleaned("))); }

// Sets just what a selection script needs: the application, the window and the position of the
// tab.
BrowserTab tab(Browser b, std::int64_t window, std::int64_t index)
{
    BrowserTab t;
    t.browser = b;
    t.windowIdentifier = window;
    t.tabIndex = index;
    return t;
}

} // namespace

TEST(BrowserScripts, ChromeTabListingText)
{
    // Lists become text with whichever delimiter is set at that moment. It is therefore the item
    // delimiter while titles and addresses are joined, and is switched to the record delimiter
    // only before the final return. The word "my" is needed inside the tell block, because the
    // handlers belong to the script and not to the application.
    const QString expected =
        reply(QString::fromUtf8("set AppleScript's text item delimiters to \"^\"\n"
                                "tell application \"Google Chrome\"\n"
                                "    set collected to {}\n"
                                "    repeat with w in windows\n"
                                "        set titles to my cleanedList(title of tabs of w)\n"
                                "        set addresses to my cleanedList(URL of tabs of w)\n"
                                "        set end of collected to ((id of w as text) & \"|\" \u00ac\n"
                                "            & my cleaned(mode of w as text) & \"|\" \u00ac\n"
                                "            & (titles as text) & \"|\" & (addresses as text))\n"
                                "    end repeat\n"
                                "end tell\n"
                                "set AppleScript's text item delimiters to \"#\"\n"
                                "return collected as text"));
    EXPECT_EQ(mainPart(Service::tabListingScript(Browser::chrome)), expected);
}

TEST(BrowserScripts, ListingScriptsNameTheirApplicationAndProperties)
{
    // Only telling fragments are compared here, since the Chrome test above already fixes one
    // script in full.
    struct Case {
        QString script;
        std::vector<const char*> lines;
    };
    // Safari's tabs are asked for their name instead of a title. Safari and Terminal get the fixed
    // word "unknown" in the place of the mode, so their records keep the same number of fields as
    // Chrome's.
    const Case cases[] = {
        {Service::tabListingScript(Browser::safari),
         {"tell application \"Safari\"", "my cleanedList(name of tabs of w)", "            & \"unknown\" & \""}},
        {Service::tabListingScript(Browser::arc), {"tell application \"Arc\"", "my cleaned(mode of w as text)"}},
        {Service::windowListingScript(Browser::edge),
         {"tell application \"Microsoft Edge\"", "set activeAddress to URL of active tab of w as text",
          "& my cleaned(name of w as text) & \"", "& (item 4 of edges as text) & \"", "& my cleaned(activeAddress))"}},
        {Service::terminalTabListingScript(),
         {"tell application \"Terminal\"", "set label to custom title of t",
          "if label is \"\" then set label to tty of t", "set end of labels to my cleaned(label)",
          "& (labels as text))"}},
        {Service::windowListingScript(Browser::terminal),
         {"tell application \"Terminal\"", "& \"unknown\" & \"", "& my cleaned(name of w as text) & \""}},
    };
    for (const auto& c : cases) {
        for (const char* line : c.lines)
            EXPECT_TRUE(c.script.contains(QString::fromUtf8(line))) << line << "\n" << c.script.toStdString();
        // The handlers must come last and the main part must end with its return; otherwise the
        // reply would not be the collected records.
        EXPECT_TRUE(c.script.endsWith(QStringLiteral("end cleanedList")));
        EXPECT_TRUE(mainPart(c.script).endsWith(QStringLiteral("return collected as text")));
    }
}

TEST(BrowserScripts, ReplacementHandlerCoversAllThreeDelimiters)
{
    // A title may contain a delimiter itself. Without the replacement, a record delimiter in a
    // title would end its record early and shift everything behind it.
    const QString script = Service::windowListingScript(Browser::chrome);
    EXPECT_TRUE(
        script.contains(reply(QStringLiteral("set AppleScript's text item delimiters to {\"^\", \"|\", \"#\"}"))));
    // The handler runs while the main part is still joining lists, so it has to put the delimiter
    // back as it found it.
    EXPECT_TRUE(script.contains(QStringLiteral("set AppleScript's text item delimiters to saved")));
}

TEST(BrowserScripts, TabSelectionPerBrowser)
{
    struct Case {
        Browser browser;
        const char* app;
        const char* select;
    };
    // Terminal marks the tab as selected, Safari takes a tab as the window's current one, and
    // Chrome and Comet take a number. Safari, Chrome and Terminal thus need three different lines
    // for the same tab 3.
    const Case cases[] = {
        {Browser::terminal, "Terminal", "set selected of tab 3 of targetWindow to true"},
        {Browser::safari, "Safari", "set current tab of targetWindow to tab 3 of targetWindow"},
        {Browser::chrome, "Google Chrome", "set active tab index of targetWindow to 3"},
        {Browser::comet, "Comet", "set active tab index of targetWindow to 3"},
    };
    for (const auto& c : cases) {
        // The window is found by its id, which does not depend on the stacking order that the
        // script changes when it sets the index to 1.
        const QString expected = QStringLiteral("tell application \"%1\"\n"
                                                "    activate\n"
                                                "    set targetWindow to window id 42\n"
                                                "    %2\n"
                                                "    set index of targetWindow to 1\n"
                                                "end tell")
                                     .arg(QString::fromUtf8(c.app), QString::fromUtf8(c.select));
        EXPECT_EQ(Service::activationScript(tab(c.browser, 42, 3)), expected);
    }
}

TEST(BrowserReplies, TabsParsedWithModesIndicesAndShortAddressLists)
{
    // The mode " Normal\t" has to count as normal despite its blanks and capital. The first record
    // has two titles but one address, so "B" must stay in the list with an empty address instead
    // of being dropped or shifting the others.
    const auto tabs = Service::parseTabs(reply(QStringLiteral("12| Normal\t|A^B|https://a.example/#"
                                                              "13|incognito|Secret|https://s.example/")),
                                         Browser::chrome);
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(tabs[0].windowIdentifier, 12);
    EXPECT_EQ(tabs[0].tabIndex, 1);
    EXPECT_EQ(tabs[0].url, QStringLiteral("https://a.example/"));
    EXPECT_EQ(tabs[1].title, QStringLiteral("B"));
    // Positions start at 1 within each record, as the selection scripts expect them.
    EXPECT_EQ(tabs[1].tabIndex, 2);
    EXPECT_TRUE(tabs[1].url.isEmpty());
    EXPECT_TRUE(tabs[0].allowsFaviconRequest && tabs[1].allowsFaviconRequest);
    EXPECT_FALSE(tabs[2].allowsFaviconRequest); // a private window's tabs fetch no site icons
    EXPECT_EQ(tabs[2].windowIdentifier, 13);
    // The number comes from the browser's scripting and is not the window number of the system.
    EXPECT_FALSE(tabs[0].usesNativeWindowIdentifier);
    EXPECT_FALSE(tabs[0].groupKey);
}

TEST(BrowserReplies, MalformedRecordsAreSkippedAndTheRestRead)
{
    // Each record but the last breaks one rule: too few or too many fields, a letter or a blank in
    // the id, an id beyond 64 bits, or nothing but empty items. A negative id is a valid number
    // and is kept.
    const QString records[] = {
        QStringLiteral("1|normal|Three fields"),
        QStringLiteral("2|normal|Five|https://x.example/|extra"),
        QStringLiteral("3a|normal|Letter in id|https://x.example/"),
        QStringLiteral(" 4|normal|Padded id|https://x.example/"),
        QStringLiteral("99999999999999999999|normal|Too large|https://x.example/"),
        QStringLiteral("5|normal|^|^"), // empty positions make no tab
        QStringLiteral("-6|normal|Kept|https://k.example/"),
    };
    QStringList all;
    for (const auto& r : records)
        all << r;
    // The two delimiters at the end add empty records, which must not yield tabs or upset the
    // reading of those before them.
    const auto tabs = Service::parseTabs(reply(all.join(QLatin1Char('#')) + QStringLiteral("##")), Browser::brave);
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0].windowIdentifier, -6);
    EXPECT_EQ(tabs[0].title, QStringLiteral("Kept"));
    EXPECT_TRUE(Service::parseTabs(QString(), Browser::chrome).empty());
    EXPECT_TRUE(Service::parseWindows(QString(), Browser::chrome).empty());
    EXPECT_TRUE(Service::parseTerminalTabs(QString()).empty());
}

TEST(BrowserReplies, WindowsWithModesFramesAndActiveAddresses)
{
    // The fields are id, mode, title, left, top, right, bottom and an optional active address.
    // Records 10 and 11 are dropped, one for a bound that is not a number and one for having just
    // six fields, so 7, 8 and 9 remain.
    const auto windows =
        Service::parseWindows(reply(QStringLiteral("7|incognito|Private|10|20|410|320|https://p.example/#"
                                                   "8|unknown|Plain|100|50|80|40#"
                                                   "9| NORMAL |  Spaced title |0|0|100|100|#"
                                                   "10|normal|Bad bound|0|x|100|100|#"
                                                   "11|normal|Six|0|0|100")),
                              Browser::chrome);
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_TRUE(windows[0].isIncognito);
    EXPECT_FALSE(windows[0].allowsFaviconRequest);
    // The reply gives edges, not a size: 410 - 10 = 400 wide and 320 - 20 = 300 high.
    EXPECT_EQ(windows[0].frame, Rect(10, 20, 400, 300));
    EXPECT_EQ(windows[0].activeTabURL, QStringLiteral("https://p.example/"));
    // An unknown mode is not taken for a private window, but it does not permit icon requests
    // either. Only a mode known to be normal does that.
    EXPECT_FALSE(windows[1].isIncognito || windows[1].allowsFaviconRequest);
    EXPECT_EQ(windows[1].frame, Rect(100, 50, 0, 0)); // right and bottom before left and top
    EXPECT_FALSE(windows[1].activeTabURL);            // seven fields
    EXPECT_TRUE(windows[2].allowsFaviconRequest);
    EXPECT_EQ(windows[2].title, QStringLiteral("  Spaced title ")); // not trimmed
    EXPECT_FALSE(windows[2].activeTabURL);                          // empty eighth field
}

TEST(BrowserReplies, TerminalTabsGroupedByRoundedBounds)
{
    // The labels are zsh from window 1, vim and top from window 2 and logs from window 3, four
    // tabs in all. Window 4 has only empty labels and window 5 a bound that is not a number.
    const auto tabs = Service::parseTerminalTabs(reply(QStringLiteral("1|0|25.5|800|600|zsh#"
                                                                      "2|0|25.5|800|600|vim^top#"
                                                                      "3|-0.5|0|640|480|logs#"
                                                                      "4|0|0|1|1|^#"
                                                                      "5|0|0|x|1|bad")));
    ASSERT_EQ(tabs.size(), 4u);
    // The key is made of the four rounded bounds. Halves go away from zero, so 25.5 becomes 26 and
    // -0.5 becomes -1. Windows 1 and 2 agree on all four, so their tabs form one group.
    EXPECT_EQ(tabs[0].groupKey, QStringLiteral("0,26,800,600"));
    EXPECT_EQ(tabs[2].groupKey, QStringLiteral("0,26,800,600"));
    EXPECT_EQ(tabs[2].tabIndex, 2);
    EXPECT_FALSE(tabs[3].groupKey); // its key -1,0,640,480 is its own
    EXPECT_EQ(tabs[3].windowIdentifier, 3);
    for (const auto& t : tabs) {
        EXPECT_EQ(t.browser, Browser::terminal);
        EXPECT_TRUE(t.url.isEmpty());
        EXPECT_FALSE(t.allowsFaviconRequest);
    }
}

// Where every window comes whole, equal bounds are two maximised windows, not one
// window's tabs: only a window's own records share a key.
TEST(BrowserReplies, TerminalTabsByWindowKeepWindowsWithEqualBoundsApart)
{
    // Gives the tabs zsh, vim, logs and top in this order. Window 1 appears in two records, and
    // window 2 has the same bounds as both.
    const QString twoMaximised = QStringLiteral("1|0|0|800|600|zsh^vim#2|0|0|800|600|logs#1|0|0|800|600|top");
    const auto tabs = Service::parseTerminalTabs(reply(twoMaximised), Service::TerminalGrouping::byWindow);
    ASSERT_EQ(tabs.size(), 4u);
    EXPECT_FALSE(tabs[2].groupKey) << "window 2 shares no key";
    EXPECT_EQ(tabs[0].groupKey, QStringLiteral("1"));
    EXPECT_EQ(tabs[3].groupKey, QStringLiteral("1"));
    // Read with the default grouping, the same reply does put window 2 into the group, because
    // only the bounds are compared.
    EXPECT_EQ(Service::parseTerminalTabs(reply(twoMaximised))[2].groupKey, QStringLiteral("0,0,800,600"));
}

// Terminal's selection script addresses tabs by Terminal's own numbering, so a tab
// after an empty label keeps its position instead of taking the empty one's.
TEST(BrowserReplies, TerminalTabsKeepTheirOwnPositionsAfterAnEmptyLabel)
{
    // The four labels are empty, "/dev/ttys002", empty and "ssh", so the two that remain have
    // positions 2 and 4 and not 1 and 2.
    const auto tabs = Service::parseTerminalTabs(reply(QStringLiteral("1|0|0|800|600|^/dev/ttys002^^ssh")));
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[0].title, QStringLiteral("/dev/ttys002"));
    EXPECT_EQ(tabs[0].tabIndex, 2);
    EXPECT_EQ(tabs[1].title, QStringLiteral("ssh"));
    EXPECT_EQ(tabs[1].tabIndex, 4);
    EXPECT_TRUE(Service::activationScript(tabs[1]).contains(QStringLiteral("set selected of tab 4 of targetWindow")));
}

TEST(BrowserReplies, TerminalBoundTooLargeForAKeyStillListsItsTabs)
{
    // 1e300 is a valid number but fits no integer, so no rounded key can be made from it. The
    // equal bounds therefore do not group the two tabs, yet both are still listed.
    const auto tabs = Service::parseTerminalTabs(reply(QStringLiteral("1|0|0|1e300|600|zsh#2|0|0|1e300|600|vim")));
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_FALSE(tabs[0].groupKey);
    EXPECT_FALSE(tabs[1].groupKey);
}
