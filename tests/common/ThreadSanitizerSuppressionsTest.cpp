// The suppressions leave out races inside Qt's own pool plumbing; a race in the code
// we hand to QtConcurrent::run must still be reported.
#include <gtest/gtest.h>

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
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
