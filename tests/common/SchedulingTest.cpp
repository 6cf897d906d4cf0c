#include "platform/Clock.h"
#include "platform/Scheduler.h"
#include "platform/WorkQueue.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace ambrellis;

TEST(ManualScheduler, RunsDueCallsInOrderAndMovesTheClock)
{
    ManualClock clock(100.0, 0);
    ManualScheduler scheduler(&clock);
    std::vector<std::pair<int, double>> ran;
    scheduler.schedule(0.5, [&] { ran.push_back({2, clock.now()}); });
    scheduler.schedule(0.1, [&] {
        ran.push_back({1, clock.now()});
        // A call scheduled by a call runs in the same advance when it is due.
        scheduler.schedule(0.1, [&] { ran.push_back({3, clock.now()}); });
    });
    const auto cancelled = scheduler.schedule(0.3, [&] { ran.push_back({99, 0}); });
    scheduler.cancel(cancelled);

    scheduler.advance(0.25);
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0].first, 1);
    EXPECT_DOUBLE_EQ(ran[0].second, 100.1);
    EXPECT_EQ(ran[1].first, 3);
    EXPECT_DOUBLE_EQ(ran[1].second, 100.2);
    EXPECT_DOUBLE_EQ(clock.now(), 100.25);
    EXPECT_EQ(clock.uptimeNanoseconds(), 250'000'000u);

    scheduler.advance(1);
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[2].first, 2);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(MainThreadScheduler, PostsFromAWorkerThreadToTheMainThread)
{
    MainThreadScheduler scheduler;
    QEventLoop loop;
    std::thread::id ranOn;
    std::thread worker([&] {
        scheduler.post([&] {
            ranOn = std::this_thread::get_id();
            loop.quit();
        });
    });
    worker.join();
    QTimer::singleShot(5000, &loop, &QEventLoop::quit); // safety net only
    loop.exec();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(MainThreadScheduler, CancelledCallNeverRuns)
{
    MainThreadScheduler scheduler;
    bool ran = false;
    const auto token = scheduler.schedule(0, [&] { ran = true; });
    scheduler.cancel(token);
    QEventLoop loop;
    scheduler.schedule(0, [&] { loop.quit(); });
    loop.exec();
    EXPECT_FALSE(ran);
}

TEST(RepeatingTimer, ManualSchedulerRepeatsUntilCancelledEvenFromItsOwnCall)
{
    ManualClock clock;
    ManualScheduler scheduler(&clock);
    std::vector<double> ticks;
    Scheduler::Token token = 0;
    const double start = clock.now();
    token = scheduler.scheduleRepeating(0.25, [&] {
        ticks.push_back(clock.now() - start);
        if (ticks.size() == 3)
            scheduler.cancel(token);
    });
    scheduler.advance(0.6);
    EXPECT_EQ(ticks, (std::vector<double>{0.25, 0.5}));
    scheduler.advance(10);
    EXPECT_EQ(ticks.size(), 3u);
    EXPECT_EQ(scheduler.pendingCount(), 0u);

    // A zero interval still moves time forward instead of spinning.
    int zero = 0;
    const auto z = scheduler.scheduleRepeating(0, [&] { ++zero; });
    scheduler.runDue();
    EXPECT_EQ(zero, 0);
    scheduler.advance(0.0105);
    EXPECT_EQ(zero, 10);
    scheduler.cancel(z);
}

TEST(RepeatingTimer, MainThreadSchedulerRepeatsOnTheEventLoopAndStopsWhenCancelled)
{
    MainThreadScheduler scheduler;
    QEventLoop loop;
    int ticks = 0;
    Scheduler::Token token = 0;
    token = scheduler.scheduleRepeating(0.001, [&] {
        if (++ticks < 3)
            return;
        scheduler.cancel(token);
        // Cancelled from its own call: the timer is gone before the loop turns again.
        scheduler.schedule(0.005, [&] { loop.quit(); });
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit); // safety net only
    loop.exec();
    EXPECT_EQ(ticks, 3);
}

// A call given a window runs at the wake-up of another call inside it rather than
// waking the loop itself at the window's end, and never before the window opens.
TEST(MainThreadScheduler, ACallWithAWindowRunsAtAnotherCallsWakeUpInIt)
{
    using Clock = std::chrono::steady_clock;
    MainThreadScheduler scheduler;
    QEventLoop loop;
    const Clock::time_point start = Clock::now();
    std::vector<std::pair<int, double>> ran; // call, seconds after the start
    auto note = [&](int call) { ran.emplace_back(call, std::chrono::duration<double>(Clock::now() - start).count()); };
    // Opens at 0.2 s: the first plain call (at once) is too early for it, the second
    // (at 0.3 s) takes it along; its own timer (30 s) never needs to fire.
    scheduler.scheduleWithin(0.2, 30, [&] {
        note(2);
        loop.quit();
    });
    scheduler.schedule(0, [&] { note(0); });
    scheduler.schedule(0.3, [&] { note(1); });
    const auto cancelled = scheduler.scheduleWithin(0, 30, [&] { note(99); });
    scheduler.cancel(cancelled);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit); // safety net only
    loop.exec();
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[0].first, 0);
    EXPECT_EQ(ran[1].first, 1);
    EXPECT_EQ(ran[2].first, 2) << "right after the call whose wake-up it shared";
    EXPECT_GE(ran[2].second, 0.2);
    EXPECT_LT(ran[2].second, 10);
}

TEST(WorkQueue, SerialQueueKeepsOrder)
{
    WorkQueue queue(QStringLiteral("test.serial"), WorkQueue::Kind::serial);
    std::vector<int> order;
    for (int i = 0; i < 50; ++i)
        queue.async([&order, i] { order.push_back(i); });
    queue.drain();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[std::size_t(i)], i);
    EXPECT_EQ(queue.workerCount(), 1u);
}

TEST(WorkQueue, ConcurrentQueueGrowsPastBlockedTasks)
{
    WorkQueue queue(QStringLiteral("test.concurrent"), WorkQueue::Kind::concurrent);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int blocked = 0;
    // Eight tasks that block until released: a fixed small pool would starve the ninth.
    for (int i = 0; i < 8; ++i) {
        queue.async([&] {
            std::unique_lock lock(m);
            ++blocked;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        });
    }
    auto future = queue.submit([] { return 42; });
    future.waitForFinished();
    EXPECT_EQ(future.result(), 42);
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return blocked == 8; });
        release = true;
    }
    cv.notify_all();
    queue.drain();
    EXPECT_GE(queue.workerCount(), 9u);
}

namespace {

// Tasks that hold their worker until released.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int running = 0;
    int peak = 0;

    std::function<void()> task()
    {
        return [this] {
            std::unique_lock lock(m);
            peak = std::max(peak, ++running);
            cv.notify_all();
            cv.wait(lock, [this] { return open; });
            --running;
        };
    }
    void waitForRunning(int n)
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return running == n; });
    }
    void release()
    {
        {
            std::lock_guard lock(m);
            open = true;
        }
        cv.notify_all();
    }
};

// Waits, with a deadline, for the queue's idle workers to notice the time.
bool waitForWorkers(const WorkQueue& queue, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (queue.workerCount() != count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

TEST(WorkQueue, BoundedConcurrentQueueQueuesBeyondItsWorkers)
{
    WorkQueue queue(QStringLiteral("test.bounded"), WorkQueue::Kind::concurrent, 3);
    Gate gate;
    for (int i = 0; i < 10; ++i)
        queue.async(gate.task());
    gate.waitForRunning(3);
    EXPECT_EQ(queue.workerCount(), 3u);
    gate.release();
    queue.drain();
    EXPECT_EQ(gate.peak, 3);
    EXPECT_EQ(queue.workerCount(), 3u) << "idle, not yet for long";
}

TEST(WorkQueue, IdleWorkersEndAndTheNextTaskStartsOneAgain)
{
    ManualClock clock;
    for (const auto kind : {WorkQueue::Kind::serial, WorkQueue::Kind::concurrent}) {
        WorkQueue queue(QStringLiteral("test.retiring"), kind, 4, 5, &clock);
        const int workers = kind == WorkQueue::Kind::serial ? 1 : 4;
        Gate gate;
        for (int i = 0; i < workers; ++i)
            queue.async(gate.task());
        gate.waitForRunning(workers);
        // Busy past the idle time: busy workers never end.
        clock.advance(6);
        gate.release();
        queue.drain();
        EXPECT_EQ(queue.workerCount(), std::size_t(workers));

        clock.advance(4.9);
        auto answer = queue.submit([] { return 42; });
        answer.waitForFinished();
        EXPECT_EQ(answer.result(), 42);
        EXPECT_EQ(queue.workerCount(), std::size_t(workers)) << "an idle worker took it";

        // The worker that ran it counts its idle time from its return to the wait,
        // which may come after the answer did.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (queue.idleWorkerCount() != std::size_t(workers) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(queue.idleWorkerCount(), std::size_t(workers));
        clock.advance(5.1);
        ASSERT_TRUE(waitForWorkers(queue, 0));
        answer = queue.submit([] { return 7; });
        answer.waitForFinished();
        EXPECT_EQ(answer.result(), 7);
        EXPECT_EQ(queue.workerCount(), 1u);
    }
}
