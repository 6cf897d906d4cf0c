// Window enumeration over a simulated desktop of 30 applications with 10 windows
// each. The simulated applications answer at once, so the figures are the
// registry's own work: window-list readings, the parallel fan-out and card building.
#include "common/Log.h"
#include "platform/simulated/SimulatedAccessibility.h"
#include "platform/simulated/SimulatedDesktop.h"
#include "platform/simulated/SimulatedWindowServer.h"
#include "platform/simulated/SimulatedWorkspace.h"
#include "windows/BoundedConcurrentCollector.h"
#include "windows/WindowRegistry.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace ambrellis;

namespace {

class QuietSink final : public LogSink {
public:
    bool isEnabled(const QString&, LogLevel) const override { return false; }
    void write(const LogRecord&) override {}
};

// The registry is declared last because it is built from the three simulated services, and these
// from the desktop. The constructor's body runs after all of them exist, so it can fill the
// desktop and then warm the registry.
struct Desktop {
    explicit Desktop(bool lookupAvailable, bool trusted = true)
    {
        desktop.setRecordsRequests(false);
        desktop.setWindowNumberLookupAvailable(lookupAvailable);
        desktop.setAccessibilityTrusted(trusted);
        const SpaceID elsewhere = desktop.addSpace();
        for (int a = 0; a < 30; ++a) {
            SimulatedDesktop::Application app;
            app.localizedName = QStringLiteral("App %1").arg(a);
            app.bundleIdentifier = QStringLiteral("bench.app%1").arg(a);
            const ProcessID pid = desktop.addApplication(std::move(app));
            for (int w = 0; w < 10; ++w) {
                SimulatedDesktop::Window window;
                window.title = QStringLiteral("Document %1").arg(w);
                // The frame depends on w alone: windows of one application are 10 points apart,
                // while window 3 of every application has exactly the same frame.
                window.frame = Rect(10.0 * w, 10.0 * w, 800, 600);
                // Of each ten windows, number 8 is minimised and number 9 lies on the second
                // space. Over 30 applications that makes 240 ordinary windows, 30 minimised and 30
                // elsewhere.
                window.isMinimized = w == 8;
                if (w == 9)
                    window.space = elsewhere;
                desktop.addWindow(pid, std::move(window));
            }
        }
        registry.warmCaches();
        // Runs only after the last window is added, with the same arguments as the timed calls, so
        // that these measure a repeated enumeration and not the first one.
        registry.enumerate(std::nullopt, 0.05); // fills the element caches
    }

    // The system clock, not a manual one, so time really passes for the simulated desktop during a
    // run.
    SimulatedDesktop desktop{Clock::system()};
    SimulatedWindowServer windowServer{desktop};
    SimulatedAccessibility accessibility{desktop};
    SimulatedWorkspace workspace{desktop};
    WindowRegistry registry{windowServer, accessibility, workspace};
};

// The sink is static, so repeated calls install the same object instead of making a new one for
// each benchmark.
void quietLogs()
{
    static auto sink = std::make_shared<QuietSink>();
    Log::setSink(sink);
}

// Shared by the three enumeration benchmarks. The desktop is built and warmed before the loop; the
// result is destroyed within it, so freeing the cards is part of the figure. The card count is
// reported so that a faster path that returns fewer cards can be told apart.
void enumerate(benchmark::State& state, bool lookupAvailable, bool trusted)
{
    quietLogs();
    Desktop d(lookupAvailable, trusted);
    std::size_t cards = 0;
    for (auto _ : state) {
        auto result = d.registry.enumerate(std::nullopt, 0.05);
        cards = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["cards"] = double(cards);
}

// The three variants differ in two switches only: both on here, then the window number lookup off,
// then accessibility trust off with the lookup left on.
void BM_EnumerateWithLookup(benchmark::State& state) { enumerate(state, true, true); }
void BM_EnumerateGeometryMatching(benchmark::State& state) { enumerate(state, false, true); }
void BM_EnumerateWindowListOnly(benchmark::State& state) { enumerate(state, true, false); }

void BM_CaptureZOrder(benchmark::State& state)
{
    quietLogs();
    Desktop d(true);
    std::unordered_set<ProcessID> pids;
    // Collected before the loop, so that only the capture is timed; the set holds each process
    // once.
    for (const auto& app : d.registry.switchableApplications())
        pids.insert(app.processIdentifier);
    for (auto _ : state)
        benchmark::DoNotOptimize(d.registry.captureZOrder(pids));
}

// The fan-out alone: 30 operations that return at once, on a warmed queue.
void BM_CollectorFanOut30(benchmark::State& state)
{
    // One queue serves all iterations, so its workers are not made anew for each fan-out. Each
    // operation just returns its index, which leaves the handing out and the collecting as the
    // cost.
    WorkQueue queue(QStringLiteral("bench.collector"), WorkQueue::Kind::concurrent);
    for (auto _ : state)
        benchmark::DoNotOptimize(BoundedConcurrentCollector::collect(30, 0.05, queue, [](int i, quint64) { return i; }));
    // Read after the loop, so it shows the workers the queue has once the fan-outs are done.
    state.counters["workers"] = double(queue.workerCount());
}

} // namespace

// Benchmarks run in the order they are registered, from the fan-out alone up to full enumerations.
BENCHMARK(BM_CollectorFanOut30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureZOrder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnumerateWindowListOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnumerateWithLookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnumerateGeometryMatching)->Unit(benchmark::kMicrosecond);
