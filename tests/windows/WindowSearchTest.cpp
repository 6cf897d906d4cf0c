/*
 * Fixes the scores of WindowSearch, the order in which filter() returns cards, and the agreement
 * of the incremental SearchIndex with that order. The two card tables serve both the plain tests
 * and the index test, which replays typing step by step and takes filter() as the reference, so a
 * row added to a table is also tried against the index. The last two tests cover the path taken
 * from a URL and the characters accepted as search text.
 */
#include "windows/WindowSearch.h"

#include "common/Text.h"

#include <gtest/gtest.h>

using namespace ambrellis;

namespace {

WindowEntry window(WindowID id, const char* app, const char* title)
{
    WindowEntry e;
    e.windowID = id;
    e.applicationName = QString::fromUtf8(app);
    e.title = QString::fromUtf8(title);
    return e;
}

// The title goes on the tab while the entry's own title stays empty, so a title match has to come
// from the tab.
WindowEntry tabCard(WindowID id, const char* title, const char* url)
{
    WindowEntry e = window(id, "Google Chrome", "");
    BrowserTab t;
    t.title = QString::fromUtf8(title);
    t.url = QString::fromUtf8(url);
    t.tabIndex = id;
    e.tab = t;
    return e;
}

// The window number keeps its default, so cards made here cannot be told apart by it.
WindowEntry applicationCard(const char* name)
{
    WindowEntry e;
    e.applicationName = QString::fromUtf8(name);
    e.launchableApplication = LaunchableApplication{
        e.applicationName, std::nullopt, QUrl::fromLocalFile(QStringLiteral("/apps/") + e.applicationName), {}};
    return e;
}

std::vector<WindowID> ids(const std::vector<WindowEntry>& v)
{
    std::vector<WindowID> out;
    for (const auto& e : v)
        out.push_back(e.windowID);
    return out;
}

// An empty score means that the card does not match and is filtered out; 0 is a match, given for a
// blank query.
struct ScoreCase {
    const char* name;
    WindowEntry entry;
    const char* query;
    std::optional<int> score;
};

std::vector<ScoreCase> scoreCases()
{
    return {
        {"name prefix", window(1, "Safari", "Start"), "saf", 4},
        {"title prefix", window(1, "Notes", "Safety plan"), "saf", 3},
        {"name contains", window(1, "Unsafe App", "x"), "saf", 2},
        {"title contains", window(1, "Notes", "Unsafe"), "saf", 1},
        {"no match", window(1, "Notes", "Plan"), "saf", std::nullopt},
        {"diacritics in title", window(1, "Notes", "Café menu"), "cafe", 3},
        {"diacritics in query", applicationCard("école"), "ÉCOLE", 4},
        {"application by name", applicationCard("Preview"), "view", 2},
        {"application never by title", applicationCard("Preview"), "open", std::nullopt},
        {"host prefix", tabCard(1, "Docs", "https://www.github.com/x"), "git", 4},
        {"host contains beats title", tabCard(1, "hub page", "https://www.github.com/x"), "hub", 2},
        {"path contains", tabCard(1, "Results", "https://example.org/search"), "search", 1},
        {"root path never matches", tabCard(1, "Results", "https://example.org/"), "/", std::nullopt},
        {"empty query", window(1, "A", "B"), "   ", 0},
    };
}

// Equal scores keep this order.
std::vector<WindowEntry> rankingCards()
{
    return {
        window(1, "Notes", "Unsafe"),      // 1
        window(2, "Mail", "Safari tips"),  // 3
        window(3, "Safari", "Start page"), // 4
        window(4, "Terminal", "bash"),     // none
        window(5, "Notes", "Safe house"),  // 3, after 2 by input order
        window(6, "Safari", "Other"),      // 4, after 3
    };
}

} // namespace

TEST(WindowSearch, Scores)
{
    for (const auto& c : scoreCases())
        EXPECT_EQ(WindowSearch::score(c.entry, QString::fromUtf8(c.query)), c.score) << c.name;
}

TEST(WindowSearch, FilterRanksStablyByScore)
{
    const std::vector<WindowEntry> cards = rankingCards();
    // The cards score 1, 3, 4, none, 3 and 4 in input order. That puts 3 and 6 first, then 2 and
    // 5, then 1, with equal scores in input order and card 4 dropped.
    EXPECT_EQ(ids(WindowSearch::filter(cards, QStringLiteral("saf"))), (std::vector<WindowID>{3, 6, 2, 5, 1}));
    // White space alone counts as an empty query: every card stays, in input order.
    EXPECT_EQ(ids(WindowSearch::filter(cards, QStringLiteral("  \n"))), (std::vector<WindowID>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(WindowSearch::filter(cards, QStringLiteral("zzz")).empty());
}

namespace {

// The queries a user produces by typing `script` one character at a time; '<' is a
// backspace (one character here).
std::vector<QString> typed(const QString& script)
{
    // Intermediate states are kept too: "ab<c" gives "a", "ab", "a", "ac". A backspace on an empty
    // query leaves it empty.
    std::vector<QString> queries;
    QString query;
    for (QChar c : script) {
        if (c == QLatin1Char('<'))
            query.chop(1);
        else
            query.append(c);
        queries.push_back(query);
    }
    return queries;
}

// Every card tagged with its position, so results name the cards they hold.
std::vector<WindowEntry> tagged(std::vector<WindowEntry> cards)
{
    // The window numbers repeat across the score cases, so zOrder serves as the unique tag.
    for (std::size_t i = 0; i < cards.size(); ++i)
        cards[i].zOrder = std::int64_t(i);
    return cards;
}

std::vector<std::int64_t> positions(const std::vector<WindowEntry>& cards)
{
    std::vector<std::int64_t> out;
    for (const WindowEntry& e : cards)
        out.push_back(e.zOrder);
    return out;
}

} // namespace

TEST(WindowSearch, IndexRanksLikeThePlainRanking)
{
    std::vector<WindowEntry> cards = rankingCards();
    for (const auto& c : scoreCases())
        cards.push_back(c.entry);
    // A longer typed query whose folded form does not extend the shorter one: the
    // conjoining vowel joins the consonant into one syllable once the accent makes
    // the text recompose, so "e" + U+1100 is not inside "e" + U+AC00.
    cards.push_back(window(7, "Notes", "Cafe\u00EA\uAC00 recipes"));
    // These two checks make sure that the card does what it was added for: the shorter query
    // misses it and the longer one finds it. An index that merely narrowed its previous result
    // would lose it here.
    ASSERT_FALSE(WindowSearch::score(cards.back(), QString::fromUtf8("\u00EA\u1100")));
    ASSERT_TRUE(WindowSearch::score(cards.back(), QString::fromUtf8("\u00EA\u1100\u1161")));
    // Tagging comes after the last card is added and before the index is built, so that the index
    // and the plain filter work on the same tags.
    cards = tagged(std::move(cards));

    std::vector<QString> scripts;
    for (const auto& c : scoreCases()) {
        // For "saf" the script is "saf<<<saf", nine queries that grow, shrink to nothing and grow
        // again.
        const QString q = QString::fromUtf8(c.query);
        scripts.push_back(q + QString(q.size(), QLatin1Char('<')) + q); // typed, erased, retyped
    }
    // Goes back partway and continues differently: "safe", "s", "safari t", "sa", "sa s".
    scripts.push_back(QStringLiteral("safe<<<afari t<<<<<< s"));
    scripts.push_back(QString::fromUtf8("caf\u00E9 me<<< menu"));
    scripts.push_back(QString::fromUtf8("\u00EA\u1100\u1161"));
    scripts.push_back(QStringLiteral("  SAF  e<<<<ety"));
    scripts.push_back(QStringLiteral("view<<<<open"));

    // One index serves all the scripts, so whatever it keeps from the end of one script is still
    // there when the next, unrelated one starts.
    WindowSearch::SearchIndex index(cards);
    for (const QString& script : scripts) {
        for (const QString& query : typed(script))
            EXPECT_EQ(positions(index.filter(query)), positions(WindowSearch::filter(cards, query)))
                << script.toStdString() << " at " << query.toStdString();
    }
}

TEST(WindowSearch, PathOfURL)
{
    // The query string is not part of the path. A root path comes back empty, like a missing one,
    // which is why searching for "/" finds no tab.
    EXPECT_EQ(WindowSearch::path(QStringLiteral("https://a.com/search?q=x")), QStringLiteral("/search"));
    EXPECT_EQ(WindowSearch::path(QStringLiteral("https://a.com/")), QString());
    EXPECT_EQ(WindowSearch::path(QStringLiteral("https://a.com")), QString());
    EXPECT_EQ(WindowSearch::path(QStringLiteral("not a url")), QString());
}

TEST(WindowSearch, IsSearchable)
{
    struct Case {
        QString text;
        bool searchable;
    };
    // One unsuitable character spoils the whole text, as the last case shows, while an empty text
    // passes. The emoji takes two UTF-16 units, so a check by unit must not reject surrogates.
    const Case cases[] = {
        {QStringLiteral("abc"), true},
        {QStringLiteral("123.,-!"), true},
        {QString::fromUtf8("\xF0\x9F\x98\x80"), true}, // emoji
        {QString(), true},
        {QStringLiteral("\t"), false},
        {QStringLiteral("\x1b"), false},
        {QString(QChar(0x7F)), false},
        {QString(QChar(0xF700)), false}, // up arrow
        {QString(QChar(0xF703)), false},
        {QStringLiteral("a") + QChar(0xF8FF), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::isSearchable(c.text), c.searchable) << c.text.toStdString();
}
