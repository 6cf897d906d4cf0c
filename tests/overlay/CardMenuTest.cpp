/*
 * Checks what a card's menu and details show and where a window tile lands. Expected rectangles,
 * titles and rows are written out by hand, so a change of rounding, wording or order fails here.
 * The menu test builds one context and copies it with a few fields changed, so a later context
 * inherits what was set before the copy. The details take the present time as an argument, which
 * keeps the ages in them independent of the clock.
 */
#include "overlay/CardMenu.h"

#include "common/SymbolImages.h"
#include "overlay/OverlayStateFixture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ambrellis;
using Kind = CardMenuItem::Kind;

namespace {

// Reduces items to their titles in order, so one comparison covers which rows exist, how they are
// worded and how they follow each other.
QStringList titles(const std::vector<CardMenuItem>& items)
{
    QStringList out;
    for (const CardMenuItem& i : items)
        out << i.title();
    return out;
}

// Displays stand side by side by number: number 2 starts at x = 1440, number 3 at 2880. The name
// may be empty, which the menu has to make up for with the number.
DisplayInfo display(int number, const QString& name)
{
    DisplayInfo d;
    d.number = number;
    d.name = name;
    d.bounds = Rect(1440.0 * (number - 1), 0, 1440, 900);
    d.visibleBounds = d.bounds;
    return d;
}

} // namespace

TEST(WindowTile, FramesInWholeAndFractionalAreas)
{
    struct Case {
        WindowTile tile;
        Rect area;
        Rect expected;
    };
    // Odd sides make a half fall between two whole numbers. The fractional origin shows that sizes
    // are rounded but the origin's fraction is kept: 0.5 + 500 = 500.5.
    const Rect odd(0, 0, 1001, 801), even(0, 25, 1000, 875), fractional(0.5, 10.25, 1000, 600);
    // Opposite halves meet without a gap or an overlap: 1001 splits into 501 and 500, so the right
    // half starts at 501. The two-thirds tiles do overlap: two thirds of 1000 become 667, and the
    // right one starts at 1000 - 667 = 333. Of a height of 875 the top takes 438, which leaves the
    // bottom half 437.
    const Case cases[] = {
        {WindowTile::leftHalf, odd, Rect(0, 0, 501, 801)},
        {WindowTile::rightHalf, odd, Rect(501, 0, 500, 801)},
        {WindowTile::topHalf, odd, Rect(0, 0, 1001, 401)},
        {WindowTile::bottomHalf, odd, Rect(0, 401, 1001, 400)},
        {WindowTile::topLeft, odd, Rect(0, 0, 501, 401)},
        {WindowTile::leftTwoThirds, even, Rect(0, 25, 667, 875)},
        {WindowTile::rightTwoThirds, even, Rect(333, 25, 667, 875)},
        {WindowTile::bottomHalf, even, Rect(0, 25 + 438, 1000, 437)},
        {WindowTile::rightHalf, fractional, Rect(500.5, 10.25, 500, 600)},
        {WindowTile::rightTwoThirds, fractional, Rect(333.5, 10.25, 667, 600)},
        {WindowTile::fill, fractional, fractional},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowTiles::frame(c.tile, c.area), c.expected) << WindowTiles::rawValue(c.tile).toStdString();
    // Fill hands back exactly what it was given.
    const Rect odd3(0.1, 0.2, 333.3, 444.4);
    const Rect filled = WindowTiles::frame(WindowTile::fill, odd3);
    // Compared byte by byte, so a change in the last bit of a value such as 333.3, from adding and
    // subtracting the origin for instance, fails too.
    EXPECT_EQ(std::memcmp(&filled, &odd3, sizeof(Rect)), 0);
}

TEST(WindowTile, RawValuesAreExact)
{
    // Each tile must survive the way to its string and back, which also means that no two tiles
    // share a string.
    for (WindowTile t : WindowTiles::allCases)
        EXPECT_EQ(WindowTiles::fromRawValue(WindowTiles::rawValue(t)), t);
    EXPECT_EQ(WindowTiles::fromRawValue(QStringLiteral("leftHalf")), WindowTile::leftHalf);
    // Case counts, and a string that names no tile gives nothing instead of a default tile.
    EXPECT_EQ(WindowTiles::fromRawValue(QStringLiteral("lefthalf")), std::nullopt);
    EXPECT_EQ(WindowTiles::fromRawValue(QStringLiteral("LeftHalf")), std::nullopt);
    EXPECT_EQ(WindowTiles::fromRawValue(QString()), std::nullopt);
}

TEST(CardMenu, RowsByCardAndContext)
{
    const WindowEntry window = test::windowCard(7, QStringLiteral("Notes"));
    CardMenu::Context withElement;
    withElement.hasAccessibilityElement = true;

    // Tab, application and web cards: nothing at all, whatever the context says.
    CardMenu::Context everything = withElement;
    // Copied from the context with an element, so this one has the element, the browser and the
    // audio. The empty rows below therefore come from the kind of card, not from a missing
    // condition.
    everything.isBrowser = true;
    everything.isPlayingAudio = true;
    EXPECT_EQ(CardMenu::rows(test::tabCard(1, 1, QStringLiteral("t")), everything), CardMenu::Rows{});
    EXPECT_EQ(CardMenu::rows(test::applicationCard(QStringLiteral("Maps")), everything), CardMenu::Rows{});

    // Neither a browser nor audio is set here, so contents and media stay empty, and without other
    // displays the placement is the full screen row alone.
    const CardMenu::Rows plain = CardMenu::rows(window, withElement);
    EXPECT_EQ(titles(plain.windowControls), (QStringList{"Minimize window", "Close window"}));
    EXPECT_EQ(titles(plain.moveResize), (QStringList{"Left half", "Right half", "Top half", "Bottom half"}));
    EXPECT_EQ(titles(plain.fillArrange), (QStringList{"Fill", "Left two-thirds", "Right two-thirds", "Top left"}));
    EXPECT_EQ(titles(plain.placement), QStringList{"Full Screen"});
    EXPECT_TRUE(plain.contents.empty());
    EXPECT_TRUE(plain.media.empty());

    CardMenu::Context fullScreen = withElement;
    fullScreen.isFullScreen = true;
    // The display without a name is called by its number, "Screen 2"; the other by its own name.
    // Both follow the full screen row in the order given.
    fullScreen.otherDisplays = {display(2, QString()), display(3, QStringLiteral("DELL U2720Q"))};
    EXPECT_EQ(titles(CardMenu::rows(window, fullScreen).placement),
              (QStringList{"Exit Full Screen", "Move to Screen 2", "Move to DELL U2720Q"}));

    CardMenu::Context minimized = everything;
    // A minimized window still has its element and its controls, but nothing that would place it:
    // tiles, full screen and displays all go. The tab search and media rows do not depend on that.
    minimized.isMinimized = true;
    minimized.tabCount = 3;
    const CardMenu::Rows m = CardMenu::rows(window, minimized);
    EXPECT_EQ(titles(m.windowControls), (QStringList{"Minimize window", "Close window"}));
    EXPECT_TRUE(m.moveResize.empty() && m.fillArrange.empty() && m.placement.empty());
    EXPECT_EQ(titles(m.contents), QStringList{"Search through 3 Tabs"});
    EXPECT_EQ(titles(m.media), (QStringList{"Previous track", "Play/Pause", "Next track"}));

    // No element: only the browser's tab search and the media keys remain.
    CardMenu::Context noElement = everything;
    // The tab count is unset in this copy, hence the title without a number.
    noElement.hasAccessibilityElement = false;
    const CardMenu::Rows n = CardMenu::rows(window, noElement);
    EXPECT_TRUE(n.windowControls.empty() && n.moveResize.empty() && n.fillArrange.empty() && n.placement.empty());
    EXPECT_EQ(titles(n.contents), QStringList{"Search through Tabs"});
    EXPECT_EQ(n.media.size(), 3u);
}

TEST(CardMenu, TabTitlesAndEveryIconResolves)
{
    struct Case {
        std::optional<int> count;
        const char* title;
    };
    // An unknown count and zero are different cases: the first leaves the number out, the second
    // says 0. The singular is for exactly 1.
    const Case cases[] = {{std::nullopt, "Search through Tabs"},
                          {1, "Search through 1 Tab"},
                          {0, "Search through 0 Tabs"},
                          {12, "Search through 12 Tabs"}};
    for (const Case& c : cases)
        EXPECT_EQ(CardMenuItem::searchWindowTabs(c.count).title(), QString::fromUtf8(c.title));

    // These two carry a value of their own, so they are made by their own functions, and the kinds
    // without one by of().
    std::vector<CardMenuItem> all = {CardMenuItem::searchWindowTabs(std::nullopt),
                                     CardMenuItem::moveToDisplay(display(2, QString()))};
    for (WindowTile t : WindowTiles::allCases)
        all.push_back(CardMenuItem::tileWindow(t));
    // The tiles above come from allCases, but these kinds are listed by hand: a new kind has to be
    // added here to have its icon checked.
    for (Kind k : {Kind::pausePlayback, Kind::nextTrack, Kind::previousTrack, Kind::closeWindow, Kind::minimizeWindow,
                   Kind::enterFullScreen, Kind::exitFullScreen})
        all.push_back(CardMenuItem::of(k));
    for (const CardMenuItem& item : all) {
        const QString name = item.icon().symbolName;
        EXPECT_TRUE(SymbolImages::hasSymbol(name)) << name.toStdString();
        // Knowing the symbol's name is not enough: an image must also come out of it.
        EXPECT_TRUE(SymbolImages::image(name, 13, item.title(), 2).has_value()) << name.toStdString();
    }
}

TEST(CardDetails, FactsInTheirOrderAndUnderTheirConditions)
{
    const double now = 800'000'000;
    WindowEntry away = test::windowCard(5, QStringLiteral("Safari"), QStringLiteral("Docs"));
    away.isOnActiveSpace = false;
    // 90 minutes are 5400 seconds, and the age drops the rest of an hour: "1h ago".
    away.lastSeenOnActiveSpace = now - 90 * 60;
    away.isMinimized = true;

    using Row = CardDetails::Row;
    // Every condition is met at once, so the rows below fix the complete order. Playing and
    // microphone share one Audio row.
    const CardDetails d = CardDetails::make(away, QStringLiteral("example.org"), 12, CardDetails::WindowPosition{2, 3},
                                            true, true, true, now);
    EXPECT_EQ(d.source, QStringLiteral("example.org \u00B7 Safari"));
    EXPECT_EQ(d.identifyingSource, QStringLiteral("example.org"));
    EXPECT_EQ(d.rows, (std::vector<Row>{{"Desktop", "Another \u00B7 1h ago"},
                                        {"State", "Minimized"},
                                        {"Tabs", "12 tabs"},
                                        {"Session", "Private window"},
                                        {"Audio", "Playing \u00B7 microphone"},
                                        {"Window", "2 of 3"}}));

    struct AgeCase {
        std::optional<double> lastSeen;
        const char* value;
    };
    // A window never seen gives no age at all, while a time later than now gives "unknown", not a
    // negative age.
    const AgeCase ages[] = {
        {std::nullopt, "Another"}, {now + 30, "Another \u00B7 unknown"}, {now - 10, "Another \u00B7 just now"}};
    for (const AgeCase& a : ages) {
        WindowEntry e = test::windowCard(6, QStringLiteral("Notes"));
        e.isOnActiveSpace = false;
        e.lastSeenOnActiveSpace = a.lastSeen;
        const CardDetails facts =
            CardDetails::make(e, std::nullopt, std::nullopt, std::nullopt, false, false, false, now);
        // The other facts are absent, so Desktop must be the sole row; the assertion also guards
        // the index below.
        ASSERT_EQ(facts.rows.size(), 1u);
        EXPECT_EQ(facts.rows[0].value, QString::fromUtf8(a.value));
    }

    // Host equal to the application, one tab, microphone only, the only window.
    const WindowEntry here = test::windowCard(8, QStringLiteral("Slack"));
    // A host that repeats the application's name is written once and identifies nothing further.
    // Position 1 of 1 gives no Window row.
    const CardDetails s =
        CardDetails::make(here, QStringLiteral("Slack"), 1, CardDetails::WindowPosition{1, 1}, false, false, true, now);
    EXPECT_EQ(s.source, QStringLiteral("Slack"));
    EXPECT_EQ(s.identifyingSource, std::nullopt);
    EXPECT_EQ(s.rows, (std::vector<Row>{{"Tabs", "1 tab"}, {"Audio", "Microphone in use"}}));
    // Zero tabs make no row here, unlike the menu's title, which does say 0 Tabs.
    EXPECT_TRUE(CardDetails::make(here, QString(), 0, std::nullopt, false, false, false, now).rows.empty());
}
