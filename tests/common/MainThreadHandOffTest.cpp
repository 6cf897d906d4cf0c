// A service's answer reaches the main thread through the scheduler, whatever thread
// finished the future; what the caller set up is read there in an order the thread
// checker follows (under ThreadSanitizer any report ends this suite).
#include "platform/MainThreadHandOff.h"
#include "platform/Scheduler.h"
#include "platform/WorkQueue.h"

#include <QPromise>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace ambrellis;

namespace {

// Finishes the promise on a thread of its own, so the continuation runs there; joined
// before returning, so the hand-over has happened by then.
template <class T>
void finishElsewhere(QPromise<T>& promise, std::optional<T> answer)
{
    // The promise is captured by reference, which the join below makes sound: the thread cannot
    // outlive the caller's promise.
    std::thread finisher([&promise, answer] {
        if (answer)
            promise.addResult(*answer);
        else
            promise.future().cancel();
        // Needed after a cancel as well: cancelling only marks the future, and what is chained to
        // it runs once it finishes.
        promise.finish();
    });
    finisher.join();
}

// What the handler leaves for the test to check. A default thread id stands for no thread, so it
// also tells a handler that never ran.
struct Seen {
    std::vector<QString> labels;
    std::thread::id thread;
};

} // namespace

TEST(MainThreadHandOff, AnAnswerFinishedElsewhereRunsOnTheMainThreadOnlyWhenItsQueueRuns)
{
    struct Case {
        const char* name;
        bool finishedBeforeHandOff;
    };
    const Case cases[] = {{"finished on a worker after the hand-over was set up", false},
                          {"finished already when it was set up", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto scheduler = std::make_shared<ManualScheduler>();
        QPromise<std::vector<QString>> promise;
        promise.start();
        if (c.finishedBeforeHandOff)
            finishElsewhere(promise, std::optional<std::vector<QString>>({QStringLiteral("harbor")}));
        // Set up on this thread and read by whichever thread finishes the future.
        auto seen = std::make_shared<Seen>();
        const QString prefix = QStringLiteral("tab ");
        // The handler holds its own reference to seen and its own copy of the prefix, so it
        // depends on nothing in this scope when it runs later.
        deliverOnMainThread<std::vector<QString>>(promise.future(), scheduler,
                                                  [seen, prefix](std::vector<QString> labels) {
                                                      for (const QString& label : labels)
                                                          seen->labels.push_back(prefix + label);
                                                      seen->thread = std::this_thread::get_id();
                                                  });
        if (!c.finishedBeforeHandOff)
            finishElsewhere(promise, std::optional<std::vector<QString>>({QStringLiteral("harbor")}));
        EXPECT_TRUE(seen->labels.empty()) << "nothing runs before the main thread's queue does";
        // Both cases must leave exactly one job waiting: a future already finished at set-up is
        // queued too, not handed over on the spot.
        ASSERT_EQ(scheduler->pendingCount(), 1u);
        scheduler->runDue();
        EXPECT_EQ(seen->labels, std::vector<QString>{QStringLiteral("tab harbor")});
        // Had the handler run straight from the future's continuation, the finisher's id could
        // stand here instead.
        EXPECT_EQ(seen->thread, std::this_thread::get_id());
    }
}

TEST(MainThreadHandOff, ACancelledFutureDeliversNothingAndFreesWhatTheHandlerHeld)
{
    auto scheduler = std::make_shared<ManualScheduler>();
    QPromise<int> promise;
    promise.start();
    auto held = std::make_shared<int>(7);
    const std::weak_ptr<int> watch = held;
    bool ran = false;
    // Moving held in leaves the handler as the only owner, so watch expires exactly when the
    // handler's captures are destroyed.
    deliverOnMainThread<int>(promise.future(), scheduler, [held = std::move(held), &ran](int) { ran = true; });
    finishElsewhere(promise, std::optional<int>());
    scheduler->runDue();
    EXPECT_FALSE(ran);
    EXPECT_EQ(scheduler->pendingCount(), 0u);
    EXPECT_TRUE(watch.expired()) << "the handler's captures are not kept past the future";
}

TEST(MainThreadHandOff, AFutureWithoutAValueIsDeliveredToo)
{
    auto scheduler = std::make_shared<ManualScheduler>();
    QPromise<void> promise;
    promise.start();
    int ran = 0;
    deliverOnMainThread(promise.future(), scheduler, [&ran] { ++ran; });
    std::thread finisher([&promise] { promise.finish(); });
    finisher.join();
    // The finisher has been joined, so the future is finished by now, and still only the scheduler
    // may run the handler.
    EXPECT_EQ(ran, 0);
    scheduler->runDue();
    EXPECT_EQ(ran, 1);
}

TEST(MainThreadHandOff, WhatRunsWhereTheFutureFinishesSeesTheCallersSetUpAndMakesTheNextAnswer)
{
    WorkQueue queue(QStringLiteral("hand-over test"), WorkQueue::Kind::serial);
    const QString name = QStringLiteral("Editor");
    // Starts as the id of no thread; the check below shows that the handler wrote it, not which
    // thread did.
    auto ranOn = std::make_shared<std::thread::id>();
    QFuture<int> passed = whenAnswered(queue.submit([] { return 41; }), [name, ranOn](int answer) {
        EXPECT_EQ(name, QStringLiteral("Editor"));
        *ranOn = std::this_thread::get_id();
        return answer + 1;
    });
    // result() waits for the handler's return value, 41 + 1, so ranOn has been written by the time
    // it is read.
    EXPECT_EQ(passed.result(), 42) << "what the handler made is the future's answer";
    EXPECT_NE(*ranOn, std::thread::id());

    // Waited for through a lock of our own: a future's wait is inside QtCore, where
    // the thread checker would not see it.
    std::mutex mutex;
    std::condition_variable wake;
    QString logged;
    whenAnswered<QString>(queue.submit([] { return QStringLiteral("no handler"); }),
                          [name, &mutex, &wake, &logged](const QString& reason) {
                              std::lock_guard lock(mutex);
                              logged = name + QStringLiteral(": ") + reason;
                              // Notified with the lock still held, so the waiting test cannot
                              // return and destroy wake in the middle of the call.
                              wake.notify_all();
                          });
    std::unique_lock lock(mutex);
    // The condition is tested before sleeping, so a handler that ran first is not missed, and the
    // limit turns a lost answer into a failure instead of a hang.
    ASSERT_TRUE(wake.wait_for(lock, std::chrono::seconds(10), [&] { return !logged.isEmpty(); }));
    EXPECT_EQ(logged, QStringLiteral("Editor: no handler"));
}

TEST(MainThreadHandOff, ManyHandOffsFromAConcurrentQueueEachArriveOnce)
{
    auto scheduler = std::make_shared<ManualScheduler>();
    std::vector<int> arrived;
    {
        WorkQueue queue(QStringLiteral("hand-over test"), WorkQueue::Kind::concurrent, 4);
        for (int i = 0; i < 64; ++i) {
            // Made on this thread and read in the handler, after the answer has passed through a
            // worker: each answer must come back with the label set up for it.
            auto label = std::make_shared<QString>(QString::number(i));
            deliverOnMainThread<int>(queue.submit([i] { return i; }), scheduler, [label, &arrived](int answer) {
                EXPECT_EQ(*label, QString::number(answer));
                // Needs no lock, although four workers finish the futures: the handlers all run
                // inside runDue(), on this thread.
                arrived.push_back(answer);
            });
        }
        // Every answer has to be with the scheduler before the single runDue() below, so the queue
        // is drained and gone first.
        queue.drain();
    }
    scheduler->runDue();
    // Workers finish in any order, so only the set of answers is fixed. Sorted, it must read 0 to
    // 63; one lost and another delivered twice would keep the size at 64 but break the sequence.
    std::sort(arrived.begin(), arrived.end());
    ASSERT_EQ(arrived.size(), 64u);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(arrived[std::size_t(i)], i);
}
