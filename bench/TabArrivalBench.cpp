// Browser tabs arriving in a search on the shown overlay: the main thread's work when
// the list lands (the results, the panel fitted to them), and the frame drawn after
// the panel took its new size. A Chromium with two windows and an editor, as the
// controller's tab tests; range(0) is the number of tabs that arrive.
#include "BenchSwitcher.h"

#include "browsers/BrowserTabService.h"
#include "controller/OverlayHostView.h"
#include "support/SwitcherControllerPeer.h"
#include "windows/WebSearch.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <thread>

using namespace ambrellis;

namespace {

using Browser = BrowserTab::Browser;
using Peer = test::SwitcherControllerPeer;

struct Arrival {
    Arrival()
    {
        sim->desktop().setRecordsRequests(false);
        chrome = sim->browsers.launch(Browser::chrome);
        scriptingID = sim->browsers
                          .window(chrome, Browser::chrome,
                                  {{QStringLiteral("Harbor tides"), QStringLiteral("https://harbor.example/")}})
                          .scriptingID;
        sim->platform().windows(sim->platform().app(QStringLiteral("Editor")), 1);
        sim->inputTaps.setPointerLocation({720, 450});
        controller = SwitcherController::create(settings, permissions, registry, mruTracker, thumbnails, triggerMonitor,
                                                hotKeyMonitor, sim->bundle());
        controller->start();
        settle();
    }
    ~Arrival()
    {
        controller.reset();
        sim->scheduler.runDue();
        sim->desktop().stopDelaying();
        thumbnails.waitForCaptures();
    }
    void settle()
    {
        controller->drainQueues();
        sim->scheduler.runDue();
    }
    std::vector<BrowserTab> tabs(int count) const
    {
        std::vector<BrowserTab> out;
        for (int i = 0; i < count; ++i) {
            BrowserTab t;
            t.browser = Browser::chrome;
            t.windowIdentifier = scriptingID + (i % 2);
            t.tabIndex = i / 2 + 1;
            t.title = QStringLiteral("Harbor tab %1").arg(i);
            t.url = QStringLiteral("https://site%1.example/").arg(i);
            out.push_back(std::move(t));
        }
        return out;
    }
    OverlayHostView* host() const
    {
        const auto panel = sim->overlayPanels.lastPanel();
        return panel ? dynamic_cast<OverlayHostView*>(panel->content().get()) : nullptr;
    }
    // A whole frame as the panel's window draws it at its current size: device pixels,
    // the painter scaled to them.
    void draw()
    {
        const Size size = sim->overlayPanels.lastPanel()->frame().size;
        const HostedDrawContext context{{100, 100}, 2};
        const QSize pixels(int(std::ceil(size.width * 2)), int(std::ceil(size.height * 2)));
        if (picture.size() != pixels)
            picture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        OverlayHostView* h = host();
        h->prepareFrame(size, context);
        QPainter painter(&picture);
        painter.scale(2, 2);
        h->paint(painter, size, context);
    }
    // Shows the overlay, types a search and draws its frame: the tabs are then asked for.
    bool present()
    {
        controller->handlePress(TriggerSource::keyboard);
        settle();
        if (!controller->state().isVisible() || !host())
            return false;
        controller->searchCharactersTyped(QStringLiteral("tab"));
        controller->state().flushNotifications();
        // The shown overlay has drawn a few frames before the tabs come (its first
        // draws the kept pictures straight, the next makes them).
        draw();
        draw();
        // The tabs take a while to come (each browser's strip read over the accessibility
        // bus): what the overlay draws ahead meanwhile is done by then.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (host()->isWarmingUp() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return true;
    }
    void dismiss()
    {
        Peer::dismiss(*controller, std::nullopt, 0);
        settle();
        // Published, the hide lets the host give back what it drew, as the program's does.
        controller->state().flushNotifications();
    }

    std::shared_ptr<test::SimulatedBundle> sim = test::SimulatedBundle::make();
    SettingsStore settings{sim->defaults, &sim->keyboardLayout};
    PermissionsManager permissions{sim->permissions, sim->scheduler};
    WindowRegistry registry{sim->platform().windowServer, sim->platform().accessibility, sim->workspace(), sim->clock()};
    MRUTracker mruTracker{sim->workspace(), sim->platform().accessibility, sim->platform().windowServer, sim->clock()};
    ThumbnailService thumbnails{sim->screenCapture, sim->scheduler, sim->clock()};
    TriggerMonitor triggerMonitor{sim->inputTaps, sim->hidDevices, sim->clock(), sim->scheduler};
    HotKeyMonitor hotKeyMonitor{sim->hotKeys, sim->clock(), sim->scheduler};
    std::shared_ptr<SwitcherController> controller;
    ProcessID chrome = 0;
    std::int64_t scriptingID = 0;
    QImage picture;
};

void warmWebSearchSymbols()
{
    // Drawn once per run, at the first search that shows them: not the tabs' cost.
    for (const WebSearch::Destination& d : WebSearch::destinations(QStringLiteral("tab")))
        (void)WebSearchTarget{QStringLiteral("tab"), d}.icon();
}

// The main thread's work from the list's delivery to the published state (results,
// panel resized and placed); the frame is the next benchmark's. Target: 16.7 ms.
void BM_TabArrivalMainThread(benchmark::State& state)
{
    bench::silenceLogs();
    warmWebSearchSymbols();
    Arrival a;
    const std::vector<BrowserTab> tabs = a.tabs(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        if (!a.present()) {
            state.SkipWithError("the presentation did not show the panel");
            return;
        }
        const quint64 request = Peer::browserTabRequestID(*a.controller);
        const int presentation = a.controller->state().presentationID();
        state.ResumeTiming();
        Peer::finishTabLoad(*a.controller, tabs, request, presentation);
        a.controller->state().flushNotifications();
        state.PauseTiming();
        a.dismiss();
        state.ResumeTiming();
    }
    state.counters["target_ms"] = 16.7;
}
BENCHMARK(BM_TabArrivalMainThread)->Arg(10)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(8);

// The frame drawn after the tabs arrived and the panel took its new size, against the
// frame drawn at an unchanged size just after it (the normal frame it should cost).
// The tabs come once what the overlay draws ahead while it waits for them is done.
void BM_TabArrivalResizeFrame(benchmark::State& state)
{
    bench::silenceLogs();
    warmWebSearchSymbols();
    Arrival a;
    const std::vector<BrowserTab> tabs = a.tabs(int(state.range(0)));
    double normal = 0, keptBytes = 0;
    int frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!a.present()) {
            state.SkipWithError("the presentation did not show the panel");
            return;
        }
        Peer::finishTabLoad(*a.controller, tabs, Peer::browserTabRequestID(*a.controller),
                            a.controller->state().presentationID());
        a.controller->state().flushNotifications();
        state.ResumeTiming();
        a.draw();
        state.PauseTiming();
        keptBytes = std::max(keptBytes, double(a.host()->keptLayers().bytes()));
        state.ResumeTiming();
        state.PauseTiming();
        const auto start = std::chrono::steady_clock::now();
        a.draw();
        normal += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++frames;
        a.dismiss();
        state.ResumeTiming();
    }
    state.counters["normal_frame_ms"] = frames ? normal / frames : 0;
    // What the overlay keeps drawn once the tabs are shown (the full wheel drawn ahead included).
    state.counters["kept_MB"] = keptBytes / 1e6;
}
BENCHMARK(BM_TabArrivalResizeFrame)->Arg(10)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(8);

} // namespace
