// The suppressions leave out races inside Qt's own pool and continuation plumbing; a
// race in the code we hand to QtConcurrent::run, to QFuture::then or to our hand-over
// to the main thread must still be reported.
#include "platform/MainThreadHandOff.h"
#include "platform/Scheduler.h"

#include <gtest/gtest.h>

#include <QFuture>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define AMBRELLIS_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define AMBRELLIS_UNDER_TSAN 1
#endif
#endif

#ifdef AMBRELLIS_UNDER_TSAN
namespace {

using namespace ambrellis;

// Written from two threads with nothing ordering them: a plain data race.
int plantedCounter = 0;

void raceFromPooledTask()
{
    std::atomic<bool> started{false};
    QFuture<void> task = QtConcurrent::run([&started] {
        started.store(true, std::memory_order_relaxed);
        for (int i = 0; i < 1000; ++i)
            ++plantedCounter;
    });
    while (!started.load(std::memory_order_relaxed))
        std::this_thread::yield();
    for (int i = 0; i < 1000; ++i)
        ++plantedCounter;
    task.waitForFinished();
}

void plantRace(std::atomic<bool>& started)
{
    started.store(true, std::memory_order_relaxed);
    for (int i = 0; i < 1000; ++i)
        ++plantedCounter;
}

// Where each kind of body runs once the future is finished on a thread of its own.
enum class Body { then, whenAnswered, deliverOnMainThread };

void raceFromContinuation(Body body)
{
    std::atomic<bool> started{false};
    auto scheduler = std::make_shared<ManualScheduler>();
    QPromise<int> promise;
    promise.start();
    switch (body) {
    case Body::then: promise.future().then([&started](int) { plantRace(started); }); break;
    case Body::whenAnswered: whenAnswered<int>(promise.future(), [&started](int) { plantRace(started); }); break;
    case Body::deliverOnMainThread:
        deliverOnMainThread<int>(promise.future(), scheduler, [&started](int) { plantRace(started); });
        break;
    }
    std::atomic<bool> finished{false};
    std::thread finisher([&] {
        promise.addResult(1);
        promise.finish();
        finished.store(true, std::memory_order_relaxed);
        // Nothing orders this after the body that runs on the main thread.
        if (body == Body::deliverOnMainThread)
            plantRace(started);
    });
    if (body == Body::deliverOnMainThread) {
        while (!finished.load(std::memory_order_relaxed))
            std::this_thread::yield();
        scheduler->runDue();
    } else {
        while (!started.load(std::memory_order_relaxed))
            std::this_thread::yield();
        for (int i = 0; i < 1000; ++i)
            ++plantedCounter;
    }
    finisher.join();
}

} // namespace
#endif

TEST(ThreadSanitizerSuppressionsDeathTest, RacesInOurPooledTasksAreReported)
{
#ifndef AMBRELLIS_UNDER_TSAN
    GTEST_SKIP() << "only meaningful under ThreadSanitizer";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(raceFromPooledTask(), "ThreadSanitizer: data race");
#endif
}

TEST(ThreadSanitizerSuppressionsDeathTest, RacesInOurContinuationsAreReported)
{
#ifndef AMBRELLIS_UNDER_TSAN
    GTEST_SKIP() << "only meaningful under ThreadSanitizer";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        Body body;
    } cases[] = {{"a body handed to QFuture::then", Body::then},
                 {"a body run where the future finished", Body::whenAnswered},
                 {"a body handed over to the main thread", Body::deliverOnMainThread}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(raceFromContinuation(c.body), "ThreadSanitizer: data race");
    }
#endif
}
