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

} // namespace

// Every keystroke of a typed query re-filters the whole list.
static void BM_WindowSearchFilterPerKeystroke(benchmark::State& state)
{
    const auto list = cards(int(state.range(0)));
    const QString queries[] = {QStringLiteral("d"), QStringLiteral("do"), QStringLiteral("doc"),
                               QStringLiteral("docu"), QStringLiteral("café")};
    std::size_t i = 0;
    for (auto _ : state) {
        auto result = WindowSearch::filter(list, queries[i++ % 5]);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_WindowSearchFilterPerKeystroke)->Arg(500)->Unit(benchmark::kMicrosecond);
