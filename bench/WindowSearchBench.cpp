#include "windows/WindowSearch.h"

#include <benchmark/benchmark.h>

using namespace ambrellis;

namespace {

std::vector<WindowEntry> cards(int count)
{
    const char* apps[] = {"Safari", "Mail", "Terminal", "Notes", "Google Chrome", "Finder", "Xcode", "Café Noir"};
    std::vector<WindowEntry> out;
    for (int i = 0; i < count; ++i) {
        WindowEntry e;
        e.windowID = WindowID(i + 1);
        e.applicationName = QString::fromUtf8(apps[i % 8]);
        e.title = QStringLiteral("Document %1 — project notes and drafts").arg(i);
        if (i % 3 == 0) {
            BrowserTab t;
            t.title = QStringLiteral("Result page %1").arg(i);
            t.url = QStringLiteral("https://www.example%1.com/search/results?q=x").arg(i);
            e.tab = t;
        }
        out.push_back(e);
    }
    return out;
}

// A typed session: a query typed, corrected with backspaces and retyped, then a
// second one with an accent. Each step is one keystroke's search.
const std::vector<QString>& keystrokes()
{
    static const std::vector<QString> queries = [] {
        std::vector<QString> out;
        for (const QString& script : {QStringLiteral("document 42<<< 7"), QString::fromUtf8("café n")}) {
            QString query;
            for (QChar c : script) {
                if (c == QLatin1Char('<'))
                    query.chop(1);
                else
                    query.append(c);
                out.push_back(query);
            }
        }
        return out;
    }();
    return queries;
}

void countKeystrokes(benchmark::State& state)
{
    // Shown as the time of one keystroke.
    state.counters["per_keystroke"] = benchmark::Counter(
        double(keystrokes().size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

// The plain ranking: every keystroke folds and scores every card.
static void BM_WindowSearchFilterPerKeystroke(benchmark::State& state)
{
    const auto list = cards(int(state.range(0)));
    for (auto _ : state) {
        for (const QString& query : keystrokes())
            benchmark::DoNotOptimize(WindowSearch::filter(list, query));
    }
    countKeystrokes(state);
}
BENCHMARK(BM_WindowSearchFilterPerKeystroke)->Arg(500)->Unit(benchmark::kMicrosecond);

// The same keystrokes over keys folded once, narrowing while the query grows.
static void BM_SearchIndexPerKeystroke(benchmark::State& state)
{
    WindowSearch::SearchIndex index(cards(int(state.range(0))));
    for (auto _ : state) {
        for (const QString& query : keystrokes())
            benchmark::DoNotOptimize(index.filter(query));
    }
    countKeystrokes(state);
}
BENCHMARK(BM_SearchIndexPerKeystroke)->Arg(500)->Unit(benchmark::kMicrosecond);

// Folding the keys, once per change of the card list.
static void BM_SearchIndexFolding(benchmark::State& state)
{
    const auto list = cards(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(WindowSearch::SearchIndex(list));
}
BENCHMARK(BM_SearchIndexFolding)->Arg(500)->Unit(benchmark::kMicrosecond);
