/*
 * Measures two steps of browser support on made-up data: parsing a reply that lists tabs, and
 * pairing window cards with the windows a browser reports. The inputs are built before the timed
 * loops, so building strings and cards is not counted. The two benchmarks share no state.
 */
#include "browsers/BrowserMatchers.h"
#include "browsers/BrowserTabService.h"

#include <benchmark/benchmark.h>

using namespace ambrellis;

namespace {

// Each window becomes one record of four fields: identifier, mode, titles, URLs. Titles and URLs
// are two parallel lists, so tab 3 is the fourth item of both; they must keep the same length and
// order.
QString tabReply(int windows, int tabsPerWindow)
{
    QStringList records;
    for (int w = 0; w < windows; ++w) {
        QStringList titles;
        QStringList urls;
        for (int t = 0; t < tabsPerWindow; ++t) {
            titles << QStringLiteral("Article %1 of window %2 - Example News").arg(t).arg(w);
            urls << QStringLiteral("https://news%1.example.com/articles/%2?ref=home").arg(w).arg(t);
        }
        records << QString::number(1000 + w) + BrowserTabService::fieldDelimiter + QStringLiteral("normal")
                       + BrowserTabService::fieldDelimiter + titles.join(BrowserTabService::itemDelimiter)
                       + BrowserTabService::fieldDelimiter + urls.join(BrowserTabService::itemDelimiter);
    }
    return records.join(BrowserTabService::recordDelimiter);
}

} // namespace

// One tab search parses every browser's reply once.
static void BM_ParseTabReply(benchmark::State& state)
{
    const QString reply = tabReply(int(state.range(0)), 20);
    for (auto _ : state) {
        auto tabs = BrowserTabService::parseTabs(reply, BrowserTab::Browser::chrome);
        benchmark::DoNotOptimize(tabs);
    }
    // Counts tabs, so 5 windows give 100 items an iteration and 30 give 600. The 20 must match the
    // one passed to tabReply().
    state.SetItemsProcessed(state.iterations() * state.range(0) * 20);
}
BENCHMARK(BM_ParseTabReply)->Arg(5)->Arg(30);

// Browser-window inspection pairs every browser card with every scripted window;
// the worst case is when nothing pairs by title and every pass runs to the end.
static void BM_IncognitoMatcherPairing(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::vector<WindowEntry> cards;
    std::vector<ScriptedBrowserWindow> scripted;
    for (int i = 0; i < n; ++i) {
        WindowEntry e;
        e.windowID = WindowID(100 + i);
        e.bundleIdentifier = BrowserTab::bundleIdentifier(BrowserTab::Browser::chrome);
        e.title = QStringLiteral("Window %1 - Google Chrome").arg(i);
        e.frame = Rect(30.0 * i, 20.0 * i, 1200, 800);
        cards.push_back(e);
        ScriptedBrowserWindow w;
        w.identifier = 5000 + i;
        // An odd window keeps its card's title without the browser suffix, an even one shares only
        // the number with it. The frame below equals the card's in both cases.
        w.title = i % 2 ? QStringLiteral("Window %1").arg(i) : QStringLiteral("Renamed %1").arg(i);
        w.frame = e.frame;
        scripted.push_back(w);
    }
    for (auto _ : state) {
        auto m = IncognitoMatcher::matchedWindows(cards, scripted);
        benchmark::DoNotOptimize(m);
    }
}
// Four times the windows makes sixteen times the combinations, 1600 against 100, so the two
// figures show how the cost grows.
BENCHMARK(BM_IncognitoMatcherPairing)->Arg(10)->Arg(40);
