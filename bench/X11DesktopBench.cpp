#include "platform/linux/system/ProcProcessTable.h"
#include "platform/linux/x11/X11WindowElements.h"
#include "platform/linux/x11/X11Backdrop.h"
#include "platform/linux/x11/X11WindowServer.h"
#include "platform/linux/x11/X11Workspace.h"
#include "platform/linux/system/XdgApplicationSource.h"
#include "support/XDesktop.h"
#include "windows/WindowRegistry.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace ambrellis {
namespace {

using test::XDesktop;

// Twenty xterms under Xvfb and openbox, started once for the benchmarks below.
XDesktop* desktopWithTerminals()
{
    static XDesktop* desk = [] {
        XDesktop* d = XDesktop::shared(nullptr);
        if (d) {
            QStringList titles;
            for (int i = 0; i < 20; ++i)
                titles.append(QStringLiteral("bench %1").arg(i));
            d->startTerminals(titles);
        }
        return d;
    }();
    return desk;
}

// The window-server part of an enumeration: one batch of reads over the client list.
void BM_X11WindowList20Terminals(benchmark::State& state)
{
    XDesktop* desk = desktopWithTerminals();
    if (!desk) {
        state.SkipWithError("no X desktop (Xvfb, openbox, xterm)");
        return;
    }
    X11WindowServer server(desk->connection());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            server.windowList(WindowListOption::onScreenOnly | WindowListOption::excludeDesktopElements));
}
BENCHMARK(BM_X11WindowList20Terminals)->Unit(benchmark::kMillisecond);

// A whole registry enumeration, Accessibility reads included (they finish well
// inside the 50 ms budget, so no deadline is waited for).
void BM_X11RegistryEnumerate20Terminals(benchmark::State& state)
{
    XDesktop* desk = desktopWithTerminals();
    if (!desk) {
        state.SkipWithError("no X desktop (Xvfb, openbox, xterm)");
        return;
    }
    QTemporaryDir empty;
    X11WindowServer server(desk->connection());
    X11WindowElements accessibility(desk->connection());
    auto installed =
        std::make_shared<XdgApplicationSource>(QStringList{empty.path()}, QStringLiteral("C"), QStringList{});
    ProcProcessTable processes;
    X11Workspace workspace(desk->connection(), installed, processes);
    WindowRegistry registry(server, accessibility, workspace);
    std::size_t cards = 0;
    for (auto _ : state)
        cards = registry.enumerate(std::nullopt, 0.05).size();
    state.counters["cards"] = double(cards);
}
BENCHMARK(BM_X11RegistryEnumerate20Terminals)->Unit(benchmark::kMillisecond);

// The backdrop's capture step over a 1440 x 900 screen.
void BM_X11BackdropCaptureStep1440x900(benchmark::State& state)
{
    XDesktop* desk = desktopWithTerminals();
    if (!desk) {
        state.SkipWithError("no X desktop (Xvfb, openbox, xterm)");
        return;
    }
    X11Backdrop backdrop(desk->connection());
    for (auto _ : state) {
        backdrop.captureBehind(Rect(400, 300, 640, 300), 1);
        benchmark::DoNotOptimize(backdrop.capturedArea());
    }
}
BENCHMARK(BM_X11BackdropCaptureStep1440x900)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace ambrellis
