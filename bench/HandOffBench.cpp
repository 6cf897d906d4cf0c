// One answer from a service's queue to the main thread: the continuation set up, the
// promise finished (the continuation runs there), the post, and the main thread's run.
// Beside it the same through a plain .then() lambda, which the thread checker cannot
// follow, for the cost of the hand-over's own steps.
#include "platform/MainThreadHandOff.h"
#include "platform/Scheduler.h"

#include <QPromise>
#include <QString>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace ambrellis;

namespace {

std::vector<QString> tabTitles()
{
    std::vector<QString> titles;
    for (int i = 0; i < 40; ++i)
        titles.push_back(QStringLiteral("Tab %1").arg(i));
    return titles;
}

void BM_HandOffToMainThread(benchmark::State& state)
{
    auto scheduler = std::make_shared<ManualScheduler>();
    const std::vector<QString> titles = tabTitles();
    std::size_t seen = 0;
    for (auto _ : state) {
        QPromise<std::vector<QString>> promise;
        promise.start();
        deliverOnMainThread<std::vector<QString>>(promise.future(), scheduler,
                                                  [&seen](std::vector<QString> got) { seen += got.size(); });
        promise.addResult(titles);
        promise.finish();
        scheduler->runDue();
    }
    benchmark::DoNotOptimize(seen);
}

void BM_PlainThenToMainThread(benchmark::State& state)
{
    auto scheduler = std::make_shared<ManualScheduler>();
    const std::vector<QString> titles = tabTitles();
    std::size_t seen = 0;
    for (auto _ : state) {
        QPromise<std::vector<QString>> promise;
        promise.start();
        std::function<void(std::vector<QString>)> onMain = [&seen](std::vector<QString> got) { seen += got.size(); };
        promise.future().then([scheduler, onMain](std::vector<QString> got) {
            scheduler->post([onMain, got = std::move(got)]() mutable { onMain(std::move(got)); });
        });
        promise.addResult(titles);
        promise.finish();
        scheduler->runDue();
    }
    benchmark::DoNotOptimize(seen);
}

} // namespace

BENCHMARK(BM_HandOffToMainThread)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainThenToMainThread)->Unit(benchmark::kMicrosecond);
