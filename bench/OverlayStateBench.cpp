/*
 * Times OverlayState while a query is typed and cleared and while a set of cards is loaded, with
 * the bare ranking timed beside it as a floor. The cards are built once, on first use, and the
 * benchmarks read the same constant set. Each benchmark makes its own objects around that set, so
 * no search or loaded state passes from one to another. The typing benchmark loads the model
 * before its timed loop and clears the search at the end of each iteration, so the next one starts
 * from an empty query again.
 */
#include "overlay/OverlayState.h"
#include "platform/Clock.h"
#include "platform/InMemoryConfigStore.h"
#include "windows/WindowSearch.h"

#include <benchmark/benchmark.h>

#include <QColor>

#include <vector>

using namespace ambrellis;

namespace {

// 30 applications with 10 windows each, 400 browser tabs and 200 installed applications.
struct Scenario {
    std::vector<WindowEntry> windows, tabs, applications;

    // Everything is derived from the loop counters, with nothing random, so two runs search the
    // same text and their figures can be compared.
    Scenario()
    {
        for (int a = 0; a < 30; ++a) {
            // One icon per application: QImage shares its pixels on copy, so the ten windows of an
            // application hold a single 64 × 64 picture between them.
            QImage icon(64, 64, QImage::Format_ARGB32);
            // The divisor must be a double. Hues then run from 0 to 29/30, within the range
            // fromHsvF accepts; integer division would give every application hue 0.
            icon.fill(QColor::fromHsvF(a / 30.0, 0.8, 0.9));
            for (int w = 0; w < 10; ++w) {
                WindowEntry e;
                // Unique and never zero: application 0 has windows 1 to 10, application 29 has 291
                // to 300.
                e.windowID = WindowID(a * 10 + w + 1);
                e.processID = 100 + a;
                e.applicationName = QStringLiteral("Application %1").arg(a);
                e.bundleIdentifier = QStringLiteral("org.example.app%1").arg(a);
                e.applicationIcon = icon;
                e.title = QStringLiteral("Document %1 of project %2").arg(w).arg(a);
                e.frame = {double(w * 20), double(a * 10), 800, 600};
                windows.push_back(e);
            }
        }
        for (int t = 0; t < 400; ++t) {
            BrowserTab tab;
            // Twenty tabs to a browser window, with the tab index counted from 1: t = 399 is tab
            // 20 of window 19.
            tab.windowIdentifier = t / 20;
            tab.tabIndex = t % 20 + 1;
            tab.title = QStringLiteral("Article number %1 about topic %2").arg(t).arg(t % 17);
            tab.url = QStringLiteral("https://site%1.example/path/%2").arg(t % 40).arg(t);
            WindowEntry e;
            e.applicationName = QStringLiteral("Google Chrome");
            e.bundleIdentifier = BrowserTab::bundleIdentifier(BrowserTab::Browser::chrome);
            e.title = tab.title;
            e.tab = tab;
            tabs.push_back(e);
        }
        for (int i = 0; i < 200; ++i) {
            LaunchableApplication app;
            app.name = QStringLiteral("Installed %1").arg(i);
            app.bundleURL = QUrl::fromLocalFile(QStringLiteral("/usr/share/applications/app%1.desktop").arg(i));
            WindowEntry e;
            e.applicationName = app.name;
            e.title = app.name;
            e.launchableApplication = app;
            applications.push_back(e);
        }
    }
};

const Scenario& scenario()
{
    // Initialised on the first call and kept until the process ends, so the returned reference
    // stays valid for every benchmark.
    static const Scenario s;
    return s;
}

// 900 cards: typing "article 1" one character at a time, then clearing. Every step
// searches windows and tabs and republishes when the result changed.
void BM_OverlayStateTyping(benchmark::State& state)
{
    InMemoryConfigStore defaults;
    ManualClock clock;
    OverlayState model(defaults, clock);
    model.setLayoutStyle(OverlayLayoutStyle::spiral);
    model.setIsVisible(true);
    model.load(scenario().windows, std::nullopt, 0);
    model.setTabs(scenario().tabs);
    model.setApplications(scenario().applications);
    const QString query = QStringLiteral("article 1");
    for (auto _ : state) {
        for (const QChar c : query)
            benchmark::DoNotOptimize(model.appendToSearch(QString(c)));
        benchmark::DoNotOptimize(model.clearSearch());
        // Flushed inside the loop, so what the ten steps left pending is paid for in the iteration
        // that caused it.
        model.flushNotifications();
    }
    // Nine characters and one clearing make ten steps an iteration. The inverted rate below
    // divides by the same ten: an iteration of 50 µs reads as 5 µs a keystroke.
    state.SetItemsProcessed(state.iterations() * (query.size() + 1));
    // Shown as the time of one keystroke.
    state.counters["per_keystroke"] = benchmark::Counter(
        double(query.size() + 1), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor: the same searches through the ranking alone.
void BM_WindowSearchTypingBaseline(benchmark::State& state)
{
    // A copy, since the shared cards are constant: 300 windows followed by 400 tabs, without the
    // installed applications.
    std::vector<WindowEntry> all = scenario().windows;
    all.insert(all.end(), scenario().tabs.begin(), scenario().tabs.end());
    const QString query = QStringLiteral("article 1");
    for (auto _ : state) {
        // Starts at 1 so that the empty query is never ranked; each round searches one prefix
        // more, from "a" up to the whole text.
        for (qsizetype n = 1; n <= query.size(); ++n)
            benchmark::DoNotOptimize(WindowSearch::filter(all, query.left(n)));
    }
    state.SetItemsProcessed(state.iterations() * (query.size() + 1));
}

// Loading a presentation: counts, displays, tints (cached after the first round),
// viewport and ring.
void BM_OverlayStateLoad(benchmark::State& state)
{
    InMemoryConfigStore defaults;
    ManualClock clock;
    OverlayState model(defaults, clock);
    model.setLayoutStyle(OverlayLayoutStyle::spiral);
    for (auto _ : state) {
        // The same model is loaded again each time, so from the second iteration on a load
        // replaces cards that are already there.
        model.load(scenario().windows, std::nullopt, 0);
        model.flushNotifications();
    }
}

} // namespace

BENCHMARK(BM_OverlayStateTyping)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowSearchTypingBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlayStateLoad)->Unit(benchmark::kMicrosecond);
