/*
 * Exercises bounded collection of indexed results, and a gate that admits a key once at a time.
 * Each collector case passes a count, a time budget, a way to submit work and an operation, then
 * checks that every index ends up either among the values or among the missing ones. The cases
 * with a manual clock decide themselves when the budget runs out; the real-clock case relies on
 * all the work finishing early. The gate is tested separately and shares no state with the
 * collector.
 */
#include "windows/BoundedConcurrentCollector.h"
#include "windows/SingleFlightGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace ambrellis;

namespace {

using Result = BoundedConcurrentResult<int>;

// Runs every work item at once on the submitting thread.
const BoundedConcurrentCollector::Submit inlineSubmit = [](std::function<void()> item) { item(); };

} // namespace

TEST(BoundedConcurrentCollector, NothingToCollectOrNoTimeLeft)
{
    // The manual clock does not move here, so a call that waited for time to pass would never
    // return.
    ManualClock clock;
    for (const int count : {0, -3}) {
        int submitted = 0;
        Result r = BoundedConcurrentCollector::collect(
            count, 1.0, [&](std::function<void()>) { ++submitted; }, [](int i, quint64) { return i; }, clock);
        EXPECT_TRUE(r.valuesByIndex.empty());
        EXPECT_TRUE(r.missingIndices.empty());
        EXPECT_EQ(submitted, 0);
    }
    for (const double timeout : {0.0, -1.0}) {
        // With inline submission an operation would run before collect returns, so a zero count
        // proves that none started. All three indices are then reported missing, unlike an empty
        // count, which reports none.
        std::atomic<int> calls = 0;
        Result r = BoundedConcurrentCollector::collect(
            3, timeout, inlineSubmit,
            [&](int i, quint64) {
                ++calls;
                return i;
            },
            clock);
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(r.valuesByIndex.empty());
        EXPECT_EQ(r.missingIndices, (std::set<int>{0, 1, 2}));
    }
}

TEST(BoundedConcurrentCollector, ReturnsAsSoonAsEveryOperationHasFinished)
{
    // A long budget on the real clock: a collector that waited it out would time the test out.
    WorkQueue queue(QStringLiteral("test.collector"), WorkQueue::Kind::concurrent);
    Result r = BoundedConcurrentCollector::collect(8, 600.0, queue, [](int i, quint64) { return i * i; });
    EXPECT_TRUE(r.missingIndices.empty());
    ASSERT_EQ(r.valuesByIndex.size(), 8u);
    EXPECT_EQ(r.valuesByIndex.at(7), 49);
}

TEST(BoundedConcurrentCollector, LateOperationIsMissingAndItsValueDropped)
{
    ManualClock clock;
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> lateFinished = false;
    std::thread lateThread;
    // Item 0 runs inline (so it certainly beats the deadline); item 1 runs on a thread and blocks.
    int submitted = 0;
    // Both submissions happen one after the other on the collecting thread, so the plain counter
    // needs no lock.
    BoundedConcurrentCollector::Submit submit = [&](std::function<void()> item) {
        if (submitted++ == 0)
            item();
        else
            lateThread = std::thread(std::move(item));
    };
    auto collecting = std::async(std::launch::async, [&] {
        return BoundedConcurrentCollector::collect(
            2, 0.05, submit,
            [&](int i, quint64 deadline) {
                if (i == 1) {
                    // The operation receives an absolute deadline in nanoseconds: the clock's
                    // start of 1,000,000,000 plus 0.05 s, which is 50,000,000.
                    EXPECT_EQ(deadline, 1'000'000'000ULL + 50'000'000ULL);
                    started.set_value();
                    released.wait();
                    lateFinished = true;
                }
                return i + 10;
            },
            clock);
    });
    // Waiting for item 1 to start guarantees that the deadline was computed before the clock
    // moves. Advancing by 0.06 s then passes the 0.05 s budget while item 1 is still blocked.
    started.get_future().wait();
    clock.advance(0.06);
    Result r = collecting.get();
    EXPECT_EQ(r.missingIndices, std::set<int>{1});
    EXPECT_EQ(r.valuesByIndex, (std::map<int, int>{{0, 10}}));

    release.set_value(); // the late operation ends on its own, touching only shared state
    // The join must come before the promise, the flag and the thread object go out of scope,
    // because the late item uses the first two by reference.
    lateThread.join();
    EXPECT_TRUE(lateFinished);
}

TEST(SingleFlightGate, AKeyIsAdmittedOnceUntilItEnds)
{
    SingleFlightGate<int> gate;
    EXPECT_TRUE(gate.begin(7));
    EXPECT_FALSE(gate.begin(7));
    // Keys are independent: 8 is admitted while 7 is still active.
    EXPECT_TRUE(gate.begin(8));
    gate.end(7);
    EXPECT_FALSE(gate.isActive(7));
    EXPECT_TRUE(gate.begin(7));
}
